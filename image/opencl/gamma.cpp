// GPU body of the gamma correction: samples as v / M in single precision,
// x^(1 / gamma) on the device (k9 for one plane, k10 for interleaved R, G, B),
// back as trunc(x * M).
#include <cstdlib>

#include "image/opencl/gpu_buffers.h"
#include "image/tone/tone.h"

namespace {

// Gamma-corrects one plane, or red, green and blue together, on the GPU and writes the result back
// in place. The public calls check their planes and pass them to Correct, which packs them into
// one float array, lets the kernel overwrite a device copy of it, reads that back and scales it up
// again. The OpenCL layer is held only between the two conversion loops.
constexpr uint32_t kPlane = 9, kRGB = 10;

void Correct(const Velmora_VIB* image, Velmora_VIB_Sample* const* planes, int count, double gamma) {
  // Past this check the division by maxValue is defined and there is at least one pixel.
  if (!image || image->maxValue <= 0 || image->width <= 0 || image->height <= 0) return;
  const size_t w = size_t(image->width), h = size_t(image->height), stride = size_t(uint32_t(image->stride));
  const size_t n = w * h, values = n * size_t(count);
  const double inverse = 1.0 / double(image->maxValue);
  // Rows lose their stride padding and channels lie side by side: with w = 10 and count = 3, green
  // of pixel (2, 1) is at (10 + 2) * 3 + 1 = 37.
  float* staging = Velmora_OpenCL_Floats(values);
  for (int c = 0; c < count; ++c)
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x)
        staging[(y * w + x) * size_t(count) + size_t(c)] = float(double(planes[c][y * stride + x]) * inverse);
  {
    Velmora_OpenCL_Session cl;
    const uint32_t k = count == 1 ? kPlane : kRGB;
    cl_mem buffer =
        Velmora_OpenCL_NewBuffer(cl.get(), CL_MEM_READ_WRITE, values * sizeof(float), kVelmora_OpenCL_NoInputBuffer);
    Velmora_OpenCL_Write(cl.get(), buffer, staging, values * sizeof(float), kVelmora_OpenCL_SendImageFailed);
    // SetArgs takes each argument's size from its type, so these casts decide how many bytes the
    // kernel receives.
    Velmora_OpenCL_SetArgs(cl.get(), k, buffer, int32_t(w), int32_t(h), float(gamma));
    // There is one work item per pixel, but count floats per pixel come back.
    Velmora_OpenCL_Function_Run(cl.get(), k, n, staging, buffer, values);
    Velmora_OpenCL_Release(buffer);
  }
  const double M = double(image->maxValue);
  for (int c = 0; c < count; ++c)
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x)
        planes[c][y * stride + x] = Velmora_VIB_Trunc(double(staging[(y * w + x) * size_t(count) + size_t(c)]) * M);
  std::free(staging);
}

}  // namespace

void Velmora_VIB_GammaCorrect_Channel(const Velmora_VIB* image, Velmora_VIB_Sample* plane, double gamma) {
  if (!plane) return;
  Velmora_VIB_Sample* planes[1] = {plane};
  Correct(image, planes, 1, gamma);
}

void Velmora_VIB_GammaCorrect_RGB(Velmora_VIB* image, double gamma) {
  // The image is tested here as well because its planes are read before Correct runs.
  if (!image || !image->red || !image->green || !image->blue) return;
  Velmora_VIB_Sample* planes[3] = {image->red, image->green, image->blue};
  Correct(image, planes, 3, gamma);
}

void Velmora_VIB_GammaAdjust(Velmora_VIB* image, double gamma) { Velmora_VIB_GammaCorrect_RGB(image, gamma); }
