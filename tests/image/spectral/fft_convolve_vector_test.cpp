// The vector butterflies, the column strips and the narrow division of the
// FFT convolution give the same bits as the plain arithmetic they replaced
// (one butterfly at a time, transposes, 128-bit division): kernels of both
// tile sizes, planes smaller and larger than a tile, odd sizes, transforms
// narrower than a strip and one column wide, flat and noisy samples (large
// and negative ones too, and sums on both sides of 2^53, where the division
// goes through doubles below), several worker counts, at every
// instruction-set level up to the one in force.
#include <gtest/gtest.h>

#include <cstring>

#include "band_test_images.h"
#include "image/spectral/fft_convolve.h"
#include "simd_levels.h"

namespace {

using bandtest::Sample;

// A kernel of the given size: a streak with a soft falloff, off-centre, or
// every tap at the given level.
Velmora_VIB* StreakKernel(int32_t side, Sample level) {
  return bandtest::MakeImage(side, side, [side, level](int32_t x, int32_t y, int) {
    const double d = double(x - y) * double(x - y) + 0.2 * (x - side / 3.0) * (x - side / 3.0);
    return level != 0 ? level : Sample(double(bandtest::kMax) / (1 + d));
  });
}

// Samples to 2^53 and to 2^62 where they are 64 bits wide.
const Sample kWide = Sample(sizeof(Sample) == 8 ? (int64_t(1) << 53) : int64_t(bandtest::kMax));
const Sample kHuge = Sample(sizeof(Sample) == 8 ? (int64_t(1) << 62) : int64_t(bandtest::kMax));

TEST(FFTConvolveVector, SameBitsAsThePlainArithmetic) {
  const struct {
    int32_t w, h, kernel, workers;
    Sample low, high;  // sample range of the plane
    Sample level = 0;  // of every tap (0: a streak)
  } cases[] = {
      {97, 61, 11, 1, 0, bandtest::kMax},                    // one tile pair, 128 x 128 transforms
      {301, 263, 47, 3, 0, bandtest::kMax},                  // several 256 x 256 tiles, odd sizes
      {130, 45, 33, 8, -bandtest::kMax, bandtest::kMax},     // signed samples
      {64, 200, 19, 5, bandtest::kMax - 3, bandtest::kMax},  // nearly flat
      {517, 300, 47, 1, 0, Sample(1) << 20},                 // sums about 2^53, tiles one after another
      {40, 33, 11, 2, -(Sample(1) << 21), Sample(1) << 21},  // 64 x 64 transforms, signed sums about 2^53
      {7, 5, 11, 1, 0, bandtest::kMax},                      // 16 x 16: one strip
      {3, 260, 3, 3, 0, bandtest::kMax},                     // 8 columns, narrower than a strip
      {1, 40, 1, 1, 0, bandtest::kMax},                      // one column
      {50, 40, 11, 2, -12345, -12345},                       // flat and negative: sums of 0 under negative totals
      {60, 50, 11, 3, -bandtest::kMax, 3 - bandtest::kMax},  // nearly flat, large and negative
      {90, 70, 19, 2, -40, 40},                              // totals about 0
      {300, 70, 1, 2, 0, kWide, 16},                         // one tap of weight 1: the sums are the samples
      {200, 30, 1, 1, -kHuge, kHuge, 16},                    // sums past 2^62 and 9e18
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " kernel " << c.kernel);
    bandtest::WorkerCount workers(c.workers);
    uint64_t state = uint64_t(c.w) * 7919 + uint64_t(c.kernel);
    Velmora_VIB* image = bandtest::MakeImage(c.w, c.h, [&](int32_t, int32_t, int) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      return Sample(int64_t(uint64_t(int64_t(c.low)) +
                            (state >> 11) % (uint64_t(int64_t(c.high)) - uint64_t(int64_t(c.low)) + 1)));
    });
    Velmora_VIB* psf = StreakKernel(c.kernel, c.level);
    Velmora_PSFConvolver* convolver = Velmora_PSFConvolver_New(psf, VELMORA_PSF_PATH_FFT);
    const Sample* planes[3] = {image->red, image->green, image->blue};
    for (const Sample* plane : planes) {
      Velmora_PSFConvolver_SetPlainArithmetic(true);
      Sample* before = Velmora_PSFConvolver_Run(convolver, image, plane, nullptr, nullptr);
      Velmora_PSFConvolver_SetPlainArithmetic(false);
      for (Velmora_SimdLevel level : simdtest::EachLevel()) {
        const simdtest::Scope scope(level);
        Sample* now = Velmora_PSFConvolver_Run(convolver, image, plane, nullptr, nullptr);
        ASSERT_EQ(std::memcmp(now, before, Velmora_VIB_PlaneSamples(image) * sizeof(Sample)), 0)
            << Velmora_Simd_LevelName(level);
        Velmora_VIB_PlaneFree(now);
      }
      Velmora_VIB_PlaneFree(before);
    }
    Velmora_PSFConvolver_Free(convolver);
    Velmora_VIB_Free(psf);
    Velmora_VIB_Free(image);
  }
}

}  // namespace
