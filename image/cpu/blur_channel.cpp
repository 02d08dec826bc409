// CPU body of the one-plane fractional Gaussian blur (builds without OpenCL):
// the integer weights floor(256 * 2^(-d^2/sigma^2)) for d = 1-r .. r-1 run
// along the rows and then along the columns on the band workers. A wide
// kernel (its radius is clamped to the image) runs as a stack of boxes over
// running sums, which gives the same samples at a cost that does not grow
// with the radius.
#include <cstdlib>

#include "image/filters/blur.h"
#include "image/filters/blur_steps.h"

Velmora_VIB_Sample* Velmora_VIB_FractionalGaussianBlurChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                              Velmora_VIB_ProgressFn progress, void* context,
                                                              double sigma) {
  if (Velmora_VIB_BlurRadius(sigma) < 2 || int64_t(image->width) * int64_t(image->height) < 2)
    return Velmora_VIB_PlaneClone(image, plane);
  const int32_t r = Velmora_VIB_BlurRadiusFor(image, sigma);
  Velmora_VIB_Sample* weights =
      static_cast<Velmora_VIB_Sample*>(std::malloc(size_t(2 * r - 1) * sizeof(Velmora_VIB_Sample)));
  if (!weights) Velmora_VIB_OutOfMemory();
  const Velmora_VIB_HeldBlock heldWeights(weights);
  const int32_t taps = Velmora_VIB_BlurWeights(sigma, r, weights);
  Velmora_VIB_BlurBoxes boxes;
  Velmora_VIB_Sample* out = Velmora_VIB_BlurBoxes_From(weights, taps, &boxes) && Velmora_VIB_BlurBoxes_Pay(boxes, taps)
                                ? Velmora_VIB_BoxStackFilterChannel(image, plane, boxes, progress, context)
                                : Velmora_VIB_SeparableFilterChannel(image, plane, weights, taps, progress, context);
  return out;
}
