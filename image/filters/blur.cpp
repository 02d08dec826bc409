// The image-level blurs: every colour plane through the one-plane blur (and
// its second-order companion for the anti-alias blur).
#include "image/filters/blur.h"

#include <cmath>
#include <cstdlib>

namespace {

// Builds a new image by blurring red, green and blue one after another into a zeroed result. The
// anti-alias blur also adds a scaled second-order plane to each blurred one, and the Nyquist blur
// only derives a sigma and calls it. A blur stopped by its progress callback still returns a
// plane, so the remaining colours are processed all the same.
typedef Velmora_VIB_Sample Sample;
typedef Velmora_VIB_USample USample;

Velmora_VIB* NewBlurResult(const Velmora_VIB* image) {
  // Zeroed memory leaves every plane pointer null until its colour is done, so a result given up
  // halfway holds no stray pointers.
  Velmora_VIB* result = static_cast<Velmora_VIB*>(std::calloc(1, sizeof(Velmora_VIB)));
  if (!result) Velmora_VIB_OutOfMemory();
  result->width = image->width;
  result->height = image->height;
  result->stride = image->width;
  result->bitsPerChannel = image->bitsPerChannel;
  result->maxValue = image->maxValue;
  return result;
}

}  // namespace

Velmora_VIB* Velmora_VIB_FractionalGaussianBlurNoCheck(const Velmora_VIB* image, Velmora_VIB_ProgressFn progress,
                                                       void* context, double sigma) {
  // Held until returned: a channel's pass may give up.
  Velmora_VIB_Held result(NewBlurResult(image));
  result.get()->red = Velmora_VIB_FractionalGaussianBlurChannel(image, image->red, progress, context, sigma);
  result.get()->green = Velmora_VIB_FractionalGaussianBlurChannel(image, image->green, progress, context, sigma);
  result.get()->blue = Velmora_VIB_FractionalGaussianBlurChannel(image, image->blue, progress, context, sigma);
  return result.Take();
}

Velmora_VIB* Velmora_VIB_FractionalGaussianBlur(const Velmora_VIB* image, Velmora_VIB_ProgressFn progress,
                                                void* context, double sigma) {
  // Only 0 and NaN clone the whole image here. A small sigma goes on: 0.3 gives radius
  // trunc(1.865) = 1, below 2, so each colour plane is copied instead.
  if (sigma == 0 || std::isnan(sigma)) return Velmora_VIB_Clone(image);
  return Velmora_VIB_FractionalGaussianBlurNoCheck(image, progress, context, sigma);
}

Velmora_VIB* Velmora_VIB_FractionalAntiAliasingBlur(const Velmora_VIB* image, Velmora_VIB_ProgressFn progress,
                                                    void* context, double sigma) {
  if (sigma == 0 || std::isnan(sigma)) return Velmora_VIB_Clone(image);
  // Held until returned: a channel's pass may give up.
  Velmora_VIB_Held result(NewBlurResult(image));
  Sample** dst[3] = {&result.get()->red, &result.get()->green, &result.get()->blue};
  const Sample* src[3] = {image->red, image->green, image->blue};
  const size_t count = size_t(uint32_t(image->stride)) * size_t(uint32_t(image->height));
  for (int c = 0; c < 3; ++c) {
    Velmora_VIB_HeldPlane blurred(Velmora_VIB_FractionalGaussianBlurChannel(image, src[c], progress, context, sigma));
    const Velmora_VIB_HeldPlane second(
        Velmora_VIB_FractionalGaussianSecondOrderChannel(image, src[c], progress, context, sigma));
    Sample* b = blurred.get();
    const Sample* o = second.get();
    for (size_t i = 0; i < count; ++i) {
      // The factor is 1/24 and the cast truncates toward zero: 100 gives 4, -100 gives -4, and 10
      // gives 0.
      const Sample s = Sample(double(o[i]) * 0.041666666666666664);
      // Added as unsigned because signed overflow would be undefined. Nothing is clamped, so a
      // sample may leave the range 0 to maxValue.
      b[i] = Sample(USample(b[i]) + USample(s));
    }
    *dst[c] = blurred.Take();
  }
  return result.Take();
}

Velmora_VIB* Velmora_VIB_NyquistBlur(const Velmora_VIB* image, Velmora_VIB_ProgressFn progress, void* context,
                                     double percent) {
  // The factor is 1 / ln 2, which turns the natural logarithm into base 2: 50 percent gives sigma
  // 1, 25 gives 2, and 100 gives 0, hence a clone.
  const double sigma = std::log(100.0 / percent) * 1.4426950408889634;
  return Velmora_VIB_FractionalAntiAliasingBlur(image, progress, context, sigma);
}
