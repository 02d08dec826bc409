// GPU body of the one-plane fractional Gaussian blur: the 2r + 1 weights
// 2^(-x^2 / sigma^2) (centre 1, not normalised), a row pass (k5) into an
// intermediate buffer and a column pass (k6); each output is the weighted
// mean of the taps inside the plane.
#include <cmath>
#include <cstdlib>

#include "image/filters/blur.h"
#include "image/opencl/gpu_buffers.h"

namespace {
// Blurs one plane into a newly allocated one and leaves the source unchanged. Both passes share
// one weight buffer, and splitting the blur into rows and columns keeps the work per sample linear
// in the radius: r = 10 reads 21 + 21 taps instead of 441.
constexpr uint32_t kRows = 5, kColumns = 6;
}

Velmora_VIB_Sample* Velmora_VIB_FractionalGaussianBlurChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                              Velmora_VIB_ProgressFn, void*, double sigma) {
  // Too small a radius, or a plane of at most one pixel, yields an exact copy without opening a
  // session. The product is taken in 64 bits so that large dimensions cannot overflow.
  if (Velmora_VIB_BlurRadius(sigma) < 2 || int64_t(image->width) * int64_t(image->height) < 2)
    return Velmora_VIB_PlaneClone(image, plane);
  const int32_t r = Velmora_VIB_BlurRadiusFor(image, sigma);
  const int32_t w = image->width, h = image->height;
  const size_t n = size_t(w) * size_t(h), taps = size_t(2 * r + 1);

  float* weights = Velmora_OpenCL_Floats(taps);
  const float g = -float(0.6931471805599453 / (sigma * sigma));
  // Tap i lies i - r samples from the centre. With sigma 2, a distance of 2 weighs 0.5 and a
  // distance of 4 weighs 0.0625.
  for (int32_t i = 0; i < int32_t(taps); ++i) weights[i] = std::exp(float((i - r) * (i - r)) * g);
  float* values = Velmora_OpenCL_PlaneToFloats(image, plane);

  {
    Velmora_OpenCL_Session cl;
    cl_mem in = Velmora_OpenCL_NewBuffer(cl.get(), CL_MEM_READ_ONLY, n * sizeof(float), kVelmora_OpenCL_NoInputBuffer);
    cl_mem wt =
        Velmora_OpenCL_NewBuffer(cl.get(), CL_MEM_READ_ONLY, taps * sizeof(float), kVelmora_OpenCL_NoKernelBuffer);
    // Written by the row pass and read by the column pass, so it needs both kinds of access,
    // unlike in and out.
    cl_mem mid =
        Velmora_OpenCL_NewBuffer(cl.get(), CL_MEM_READ_WRITE, n * sizeof(float), kVelmora_OpenCL_NoOutputBuffer);
    cl_mem out =
        Velmora_OpenCL_NewBuffer(cl.get(), CL_MEM_WRITE_ONLY, n * sizeof(float), kVelmora_OpenCL_NoOutputBuffer);
    Velmora_OpenCL_Write(cl.get(), in, values, n * sizeof(float), kVelmora_OpenCL_SendImageFailed);
    Velmora_OpenCL_Write(cl.get(), wt, weights, taps * sizeof(float), kVelmora_OpenCL_SendKernelFailed);
    Velmora_OpenCL_SetArgs(cl.get(), kRows, in, wt, w, h, r, mid);
    Velmora_OpenCL_Function_Run(cl.get(), kRows, n);
    Velmora_OpenCL_SetArgs(cl.get(), kColumns, mid, wt, w, h, r, out);
    // The result replaces the source floats in values, which were already uploaded.
    Velmora_OpenCL_Function_Run(cl.get(), kColumns, n, values, out, n);
    Velmora_OpenCL_Release(in);
    Velmora_OpenCL_Release(wt);
    Velmora_OpenCL_Release(mid);
    Velmora_OpenCL_Release(out);
  }
  std::free(weights);
  Velmora_VIB_Sample* result = Velmora_VIB_PlaneNew(image);
  Velmora_OpenCL_FloatsToPlane(image, values, result);
  std::free(values);
  return result;
}
