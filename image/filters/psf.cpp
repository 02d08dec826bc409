// Point-spread-function generators.
#include "image/filters/psf.h"

#include <cmath>
#include <cstdlib>

#include "image/core/app_progress.h"
#include "image/spectral/fft.h"

namespace {

// Draws a disk into an image, transforms it and writes the windowed magnitudes back into the same
// planes; separately, scales the columns of an image to a common sum. The disk is built from one
// run per sub-row and copied to interleaved float buffers, after which the planes are free to take
// the result. The column scaling shares only the sample type with that path: it reads its source
// and writes to a clone.
typedef Velmora_VIB_Sample Sample;

// Largest m with m * m < t (t >= 1).
int64_t RootBelow(int64_t t) {
  // The double root is only a first guess and the two loops settle it in integers. For t = 256 the
  // guess 16 steps down to 15, since 16 * 16 is not below 256.
  int64_t m = int64_t(std::sqrt(double(t)));
  while (m > 0 && m * m >= t) --m;
  while ((m + 1) * (m + 1) < t) ++m;
  return m;
}

// The aperture: every subsample (j, i) of the 16 x 16 grid per pixel with
// (j - 16 (w / 2))^2 + (i - 16 (h / 2))^2 < (16 r)^2 adds max / 16 to its pixel.
// Each sub-row's inside run is found once instead of testing every subsample.
void DrawAperture(Velmora_VIB* image, int32_t radius) {
  const int64_t w = image->width, h = image->height;
  const int64_t r2 = (16 * int64_t(radius)) * (16 * int64_t(radius));
  const int64_t cx = 16 * (w / 2), cy = 16 * (h / 2);
  // A fully covered pixel collects 256 parts, about 16 times maxValue.
  const Sample part = image->maxValue / 16;
  for (int64_t i = 0; i < 16 * h; ++i) {
    const int64_t t = r2 - (i - cy) * (i - cy);
    if (t <= 0) continue;
    const int64_t m = RootBelow(t);
    const int64_t lo = cx - m < 0 ? 0 : cx - m;
    const int64_t hi = cx + m > 16 * w - 1 ? 16 * w - 1 : cx + m;
    for (int64_t p = lo / 16; p <= hi / 16 && lo <= hi; ++p) {
      // With w = 4 and radius 1 the middle sub-row has m = 15 and the run 17 .. 47: pixel 1 gets
      // 15 parts (17 .. 31), pixel 2 gets 16 (32 .. 47).
      const int64_t a = lo > 16 * p ? lo : 16 * p, b = hi < 16 * p + 15 ? hi : 16 * p + 15;
      const uint32_t idx = Velmora_VIB_Index(image, int32_t(p), int32_t(i / 16));
      const Sample add = Sample(b - a + 1) * part;
      image->red[idx] += add;
      image->green[idx] += add;
      image->blue[idx] += add;
    }
  }
}

float* NewFloats(size_t n) {
  float* p = static_cast<float*>(std::calloc(n ? n : 1, sizeof(float)));
  if (!p) Velmora_VIB_OutOfMemory();
  return p;
}

}  // namespace

Velmora_VIB* Velmora_VIB_GenerateAiryDisk(int32_t width, int32_t height, int32_t bits, int32_t radius) {
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  Velmora_VIB* image = Velmora_VIB_NewNoClear(width, height);
  Velmora_VIB_Clear(image);
  const int depth = VELMORA_VIB_WORKING_BITS;
  image->bitsPerChannel = uint16_t(depth);
  image->maxValue = Velmora_VIB_MaxForBits(depth);
  DrawAperture(image, radius);

  const size_t n = size_t(width) * size_t(height) * 3;
  float* inRe = NewFloats(n);
  float* inIm = NewFloats(n);
  float* outRe = NewFloats(n);
  float* outIm = NewFloats(n);
  const float unit = std::ldexp(1.0f, -depth);
  Sample* planes[3] = {image->red, image->green, image->blue};
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      for (int ch = 0; ch < 3; ++ch)
        inRe[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(ch)] =
            float(planes[ch][Velmora_VIB_Index(image, x, y)]) * unit;
  // Rows of width pixels: height rows of width columns (one and the same for
  // the square sizes the tools ask for).
  void* state = nullptr;
  const Velmora_VIB_ProgressFn progress = Velmora_VIB_ApplicationProgress(&state);
  FFT2Df(height, uintptr_t(width), 0, inRe, inIm, outRe, outIm, progress, state);

  const float top = std::ldexp(1.0f, bits);
  const float r0 = float(width / 2);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // Index 0 moves to width / 2: for width 8, x = 0 lands at 4 and x = 4 at 0. Each target is
      // hit once.
      const int32_t X = (x + width / 2) % width, Y = (y + height / 2) % height;
      const int32_t dx = X - width / 2, dy = Y - height / 2;
      const double d = std::sqrt(double(float(dx * dx + dy * dy)));
      // u is 1 at the centre and 0 from distance width / 2 outwards, so the window falls from 1 to
      // exp(-4), about 0.018, and stays there in the corners.
      float u = float((double(r0) - d) / double(r0));
      if (!(u > 0)) u = 0;  // also the 0 / 0 of a one-pixel width
      const float window = std::exp(-float(4 * (1 - u)));
      const uint32_t idx = Velmora_VIB_Index(image, X, Y);
      for (int ch = 0; ch < 3; ++ch) {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(ch);
        const float re = outRe[i], im = outIm[i];
        planes[ch][idx] = Velmora_VIB_Trunc(double(std::sqrt(re * re + im * im) * window * top));
      }
    }
  image->bitsPerChannel = uint16_t(bits < 0 ? 0 : bits);
  image->maxValue = Velmora_VIB_MaxForBits(bits);
  std::free(inRe);
  std::free(inIm);
  std::free(outRe);
  std::free(outIm);
  return image;
}

Velmora_VIB* Velmora_VIB_GenerateMotionBlurPSF(const Velmora_VIB* image) {
  Velmora_VIB* out = Velmora_VIB_Clone(image);
  const int bits = image->bitsPerChannel;
  for (int32_t x = 0; x < image->width; ++x) {
    int64_t sum = 0;
    for (int32_t y = 0; y < image->height; ++y) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      sum += (int64_t(image->red[i]) + int64_t(image->green[i]) + int64_t(image->blue[i])) / 3;
    }
    if (sum == 0) sum = 1;
    for (int32_t y = 0; y < image->height; ++y) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      const int64_t grey = (int64_t(image->red[i]) + int64_t(image->green[i]) + int64_t(image->blue[i])) / 3;
      // Greys 1, 1, 2 at 8 bits have the sum 4 and give 64, 64, 128. Greys 1, 1, 1 give 85 each,
      // 255 in all, as the division truncates.
      const Sample v = Sample(int64_t(uint64_t(grey) << (bits & 63)) / sum);
      out->red[i] = out->green[i] = out->blue[i] = v;
    }
  }
  return out;
}
