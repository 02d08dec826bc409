// GPU body of the adaptive stretch: the grey working copy as floats of
// level / top; on the device its blur (k5, k6), the brightness-weighted mix
// with it (k11), the gamma (k9) and the region-weighted contrast (k12); on the
// host the level histograms, the shared curve and its application; the final
// blend (k13) on the device again.
#include <cmath>
#include <cstdlib>

#include "image/filters/blur.h"
#include "image/opencl/gpu_buffers.h"
#include "image/tone/adaptive_stretch.h"

namespace {

// Produces the stretched image in alternating device and host stages.
// Velmora_VIB_AdaptiveStretch_Body makes the grey working copy, Contrast turns its floats into one
// weight per pixel, and the body sums pixel counts and weights per level to derive a single tone
// curve for the whole image. The curve is applied to the original image, not to the grey copy, and
// FinalBlend then changes that result in place. Each device stage has its own session scope, which
// closes before the host work that follows it.
typedef Velmora_VIB_Sample Sample;

constexpr uint32_t kRows = 5, kColumns = 6, kGamma = 9, kMix = 11, kContrast = 12, kBlend = 13;
// The largest value of that many bits: a depth of 16, for example, would give 65535. Shifting a
// 64-bit one keeps the shift defined for depths of 31 and 32 too.
constexpr Sample kTop = Sample((int64_t(1) << kVelmora_AdaptiveStretchBits) - 1);

// The weighted contrast of every pixel (width x height, packed), from the
// grey plane as floats.
uint32_t* Contrast(Velmora_OpenCL* cl, const Velmora_VIB* work, float* grey, const Velmora_VIB_StretchRegion& region,
                   double sigma, double gamma) {
  const int32_t w = work->width, h = work->height;
  const size_t n = size_t(w) * size_t(h), bytes = n * sizeof(float);
  // A radius below 2 leaves the plane as it is, as the blur does.
  const int32_t r = Velmora_VIB_BlurRadius(sigma) < 2 ? 0 : Velmora_VIB_BlurRadiusFor(work, sigma);
  const size_t taps = size_t(2 * r + 1);
  float* weights = Velmora_OpenCL_Floats(taps);
  // exp(-ln 2 * d * d / sigma^2) equals 2^(-(d / sigma)^2), so a tap at distance sigma weighs one
  // half: with sigma 4, d = 4 gives 0.5 and d = 8 gives 0.0625.
  const float q = -float(0.6931471805599453 * (1 / (sigma * sigma)));
  // The centre is set directly because a sigma of 0 makes q minus infinity, and 0 * q would then
  // be NaN.
  for (int32_t i = 0; i < int32_t(taps); ++i) weights[i] = i == r ? 1.0f : std::exp(float((i - r) * (i - r)) * q);

  cl_mem in = Velmora_OpenCL_NewBuffer(cl, CL_MEM_READ_WRITE, bytes, kVelmora_OpenCL_NoInputBuffer);
  cl_mem wt = Velmora_OpenCL_NewBuffer(cl, CL_MEM_READ_ONLY, taps * sizeof(float), kVelmora_OpenCL_NoKernelBuffer);
  cl_mem b1 = Velmora_OpenCL_NewBuffer(cl, CL_MEM_READ_WRITE, bytes, kVelmora_OpenCL_NoOutputBuffer);
  cl_mem b2 = Velmora_OpenCL_NewBuffer(cl, CL_MEM_READ_WRITE, bytes, kVelmora_OpenCL_NoOutputBuffer);
  Velmora_OpenCL_Write(cl, in, grey, bytes, kVelmora_OpenCL_SendImageFailed);
  Velmora_OpenCL_Write(cl, wt, weights, taps * sizeof(float), kVelmora_OpenCL_SendKernelFailed);
  // The blur goes from in through b1 to b2 and leaves in as it was, since the mix below needs the
  // sharp and the blurred plane side by side.
  Velmora_OpenCL_SetArgs(cl, kRows, in, wt, w, h, r, b1);
  Velmora_OpenCL_Function_Run(cl, kRows, n);
  Velmora_OpenCL_SetArgs(cl, kColumns, b1, wt, w, h, r, b2);
  Velmora_OpenCL_Function_Run(cl, kColumns, n);
  Velmora_OpenCL_Release(wt);
  Velmora_OpenCL_Release(b1);
  std::free(weights);

  Velmora_OpenCL_SetArgs(cl, kMix, in, b2, w, h, 2.2f);
  Velmora_OpenCL_Function_Run(cl, kMix, n);
  Velmora_OpenCL_Release(b2);
  // The gamma gets no buffer but in, so it works on what the mix left there; the order mix, gamma,
  // contrast therefore matters.
  Velmora_OpenCL_SetArgs(cl, kGamma, in, w, h, float(gamma));
  Velmora_OpenCL_Function_Run(cl, kGamma, n);

  cl_mem con = Velmora_OpenCL_NewBuffer(cl, CL_MEM_READ_WRITE, n * sizeof(uint32_t), kVelmora_OpenCL_NoOutputBuffer);
  // The kernel takes 32-bit integers, so region values are saturated instead of wrapped:
  // 5000000000 becomes 2147483647. Width and height are clipped after the subtraction, from the
  // full 64-bit corners.
  auto clip = [](int64_t v) { return int32_t(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v)); };
  const int32_t x0 = clip(region.x0), y0 = clip(region.y0);
  const int32_t rw = clip(region.x1 - region.x0), rh = clip(region.y1 - region.y0);
  Velmora_OpenCL_SetArgs(cl, kContrast, in, int32_t(kTop), x0, y0, rw, rh, float(region.outside), w, h, con);
  Velmora_OpenCL_Function_Run(cl, kContrast, n);
  uint32_t* contrast = static_cast<uint32_t*>(std::malloc(n * sizeof(uint32_t)));
  if (!contrast) Velmora_VIB_OutOfMemory();
  Velmora_OpenCL_Read(cl, con, contrast, n * sizeof(uint32_t));
  Velmora_OpenCL_Release(con);
  Velmora_OpenCL_Release(in);
  // The array comes from malloc and belongs to the caller, who releases it with std::free.
  return contrast;
}

// Packs the three planes into R, G, B triples without the stride's padding, blends them on the
// device and unpacks them into the same planes. With a width of 4, pixel x = 1, y = 2 starts at
// float 3 * (2 * 4 + 1) = 27.
void FinalBlend(Velmora_VIB* image, double blend) {
  const size_t w = size_t(image->width), h = size_t(image->height), stride = size_t(uint32_t(image->stride));
  const size_t n = w * h, bytes = n * 3 * sizeof(float);
  const float scale = 1.0f / float(image->maxValue), M = float(image->maxValue);
  Sample* planes[3] = {image->red, image->green, image->blue};
  float* rgb = Velmora_OpenCL_Floats(n * 3);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) rgb[3 * (y * w + x) + size_t(c)] = float(planes[c][y * stride + x]) * scale;
  {
    Velmora_OpenCL_Session cl;
    cl_mem buffer = Velmora_OpenCL_NewBuffer(cl.get(), CL_MEM_READ_WRITE, bytes, kVelmora_OpenCL_NoInputBuffer);
    Velmora_OpenCL_Write(cl.get(), buffer, rgb, bytes, kVelmora_OpenCL_SendImageFailed);
    Velmora_OpenCL_SetArgs(cl.get(), kBlend, buffer, int32_t(w), int32_t(h), float(blend));
    // The extra arguments read the n * 3 blended floats back into rgb, from which the loop below
    // fills the planes.
    Velmora_OpenCL_Function_Run(cl.get(), kBlend, n, rgb, buffer, n * 3);
    Velmora_OpenCL_Release(buffer);
  }
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        planes[c][y * stride + x] = Velmora_VIB_Trunc(double(rgb[3 * (y * w + x) + size_t(c)] * M));
  std::free(rgb);
}

}  // namespace

// Returns a new image for the caller to free, or null when a progress call asks to stop; image
// itself is not changed. Stops are noticed at two points, after the contrast and after the curve,
// and each exit frees the buffers that are still held there.
Velmora_VIB* Velmora_VIB_AdaptiveStretch_Body(const Velmora_VIB* image, const Velmora_VIB_StretchRegion& region,
                                              double sigma, double gamma, double blend, Velmora_VIB_ProgressFn stop,
                                              void* context) {
  const int32_t W = image->width, H = image->height;
  Velmora_VIB* work = Velmora_VIB_AdaptiveStretch_Grey(image);
  // Points into work, so work has to live until the level loop is done.
  const Sample* grey = work->red;
  float* values = Velmora_OpenCL_PlaneToFloats(work, grey);
  uint32_t* contrast;
  {
    Velmora_OpenCL_Session cl;
    contrast = Contrast(cl.get(), work, values, region, sigma, gamma);
  }
  std::free(values);
  if (Velmora_VIB_ReportProgress(stop, context, 0, 0)) {
    std::free(contrast);
    Velmora_VIB_Free(work);
    return nullptr;
  }

  Velmora_VIB_LevelTable* count = Velmora_VIB_LevelTable_New();
  Velmora_VIB_LevelTable* weight = Velmora_VIB_LevelTable_New();
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const Sample level = grey[Velmora_VIB_Index(work, x, y)];
      Velmora_VIB_LevelTable_At(count, level) += 1;
      int64_t& w = Velmora_VIB_LevelTable_At(weight, level);
      // The contrast is packed by W while the grey plane is indexed through its stride. Weights
      // are not negative, so a sum that overflows is pinned at INT64_MAX and stays there for the
      // remaining pixels.
      if (__builtin_add_overflow(w, int64_t(contrast[size_t(y) * size_t(W) + size_t(x)]), &w)) w = INT64_MAX;
    }
  std::free(contrast);
  Velmora_VIB_Free(work);

  // The last argument is the pixel count divided by 4096, rounded down: 4096 x 4096 pixels give
  // 4096, and an image of fewer than 4096 pixels gives 0.
  Velmora_VIB_ToneCurve* curve = Velmora_VIB_AdaptiveStretch_ToneCurve(count, weight, (int64_t(W) * int64_t(H)) >> 12);
  if (Velmora_VIB_ReportProgress(stop, context, 0, 0)) {
    Velmora_VIB_ToneCurve_Free(curve);
    return nullptr;
  }
  Velmora_VIB* out = Velmora_VIB_AdaptiveStretch_Apply(image, curve);
  Velmora_VIB_ToneCurve_Free(curve);
  // A blend of 0 skips the device and the round trip through floats, so the samples stay exactly
  // as the curve left them.
  if (blend != 0) FinalBlend(out, blend);
  return out;
}
