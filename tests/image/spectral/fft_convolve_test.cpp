#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "band_test_images.h"
#include "image/filters/convolve.h"
#include "image/spectral/fft_convolve.h"

namespace {

using bandtest::Sample;

// A PSF image whose red plane is a smooth bump of the given size, off-centre
// (so that a mirrored or shifted kernel shows), at the working depth.
Velmora_VIB* Bump(int32_t w, int32_t h) {
  return bandtest::MakeImage(w, h, [w, h](int32_t x, int32_t y, int) {
    const double dx = x - w / 3.0, dy = y - h / 2.0;
    return Sample(double(VELMORA_VIB_WORKING_MAX) / (1 + (dx * dx + dy * dy) / 4.0));
  });
}

// The direct form, written out plainly (in the OpenCL build the library's
// direct form runs on the GPU in single precision): weights red >> 4, taps
// outside the image in neither sum, the sum divided and truncated.
std::vector<Sample> DirectConvolution(const Velmora_VIB* image, const Sample* plane, const Velmora_VIB* psf) {
#if defined(__SIZEOF_INT128__)
  typedef __int128 Wide;
#else
  typedef int64_t Wide;
#endif
  std::vector<Sample> out(size_t(image->stride) * size_t(image->height));
  const int32_t hx = psf->width / 2, hy = psf->height / 2;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      Wide sum = 0;
      int64_t weight = 0;
      for (int32_t j = 0; j < psf->height; ++j)
        for (int32_t i = 0; i < psf->width; ++i) {
          const int32_t sx = x - hx + i, sy = y - hy + j;
          if (sx < 0 || sy < 0 || sx >= image->width || sy >= image->height) continue;
          const int64_t w = int64_t(psf->red[Velmora_VIB_Index(psf, i, j)] >> 4);
          sum += Wide(w) * Wide(plane[Velmora_VIB_Index(image, sx, sy)]);
          weight += w;
        }
      if (weight != 0) sum /= weight;
      out[Velmora_VIB_Index(image, x, y)] = Sample(sum);
    }
  return out;
}

// The FFT form against the direct form on random planes, stars on black and
// sizes around the tile edges: borders (where only part of the kernel lies
// inside) included, every sample within 1.
TEST(FftPsfConvolution, MatchesTheDirectFormWithinOne) {
  struct Case {
    int32_t w, h, pw, ph, workers;
    bool stars;
  } cases[] = {
      {37, 23, 5, 5, 1, false},      // one tile, small kernel forced through the FFT
      {300, 190, 17, 15, 3, false},  // many tiles and several transforms, odd worker count
      {140, 9, 27, 27, 2, true},     // image lower than the kernel
      {1, 40, 9, 4, 1, false},       // one column, even kernel height
      {129, 130, 81, 81, 4, true},   // the largest synthetic kernel
      {450, 230, 47, 47, 1, true},   // tile pairs one after another on one worker, partial tiles among them
  };
  for (const Case& c : cases) {
    bandtest::WorkerCount workers(c.workers);
    uint32_t seed = uint32_t(c.w * 7 + c.h);
    Velmora_VIB* image =
        c.stars ? bandtest::MakeImage(c.w, c.h,
                                      [&](int32_t x, int32_t y, int) {
                                        seed = seed * 1103515245u + 12345u;
                                        return (x * 13 + y * 7) % 29 == 0 ? VELMORA_VIB_WORKING_MAX : Sample(seed % 64);
                                      })
                : bandtest::Random(c.w, c.h, seed);
    Velmora_VIB* psf = Bump(c.pw, c.ph);
    const std::vector<Sample> direct = DirectConvolution(image, image->red, psf);
    Sample* fft = Velmora_VIB_ConvolveChannelWithPSFByFFT(image, image->red, psf, nullptr, nullptr);
    int64_t worst = 0;
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x)
        worst = std::max<int64_t>(worst, std::llabs(int64_t(bandtest::At(image, direct.data(), x, y)) -
                                                    int64_t(bandtest::At(image, fft, x, y))));
    EXPECT_LE(worst, 1) << c.w << "x" << c.h << " kernel " << c.pw << "x" << c.ph;
    Velmora_VIB_PlaneFree(fft);
    Velmora_VIB_Free(psf);
    Velmora_VIB_Free(image);
  }
}

// The automatic choice: direct below the tap threshold, FFT from it; one
// prepared kernel serves images of different sizes in turn.
TEST(FftPsfConvolution, ChoiceAndReuseAcrossSizes) {
  Velmora_VIB* small = Bump(7, 7);
  Velmora_VIB* large = Bump(17, 17);
  Velmora_PSFConvolver* a = Velmora_PSFConvolver_New(small, VELMORA_PSF_PATH_AUTO);
  Velmora_PSFConvolver* b = Velmora_PSFConvolver_New(large, VELMORA_PSF_PATH_AUTO);
  EXPECT_FALSE(Velmora_PSFConvolver_UsesFFT(a));
  EXPECT_TRUE(Velmora_PSFConvolver_UsesFFT(b));
  Velmora_VIB_Free(large);  // the convolver keeps its own copy
  for (int32_t size : {50, 200, 50}) {
    Velmora_VIB* image = bandtest::Random(size, size / 2, uint32_t(size));
    Velmora_VIB* psf = Bump(17, 17);
    const std::vector<Sample> direct = DirectConvolution(image, image->green, psf);
    Sample* fft = Velmora_PSFConvolver_Run(b, image, image->green, nullptr, nullptr);
    for (int32_t y = 0; y < image->height; ++y)
      for (int32_t x = 0; x < image->width; ++x)
        ASSERT_NEAR(double(bandtest::At(image, direct.data(), x, y)), double(bandtest::At(image, fft, x, y)), 1.0)
            << size << " at " << x << "," << y;
    Velmora_VIB_PlaneFree(fft);
    Velmora_VIB_Free(psf);
    Velmora_VIB_Free(image);
  }
  Velmora_PSFConvolver_Free(a);
  Velmora_PSFConvolver_Free(b);
  Velmora_VIB_Free(small);
}

// A callback that stops at once leaves the plane zero; a single pixel is copied.
TEST(FftPsfConvolution, CancelAndTinyImages) {
  Velmora_VIB* image = bandtest::Constant(64, 64, 1000);
  Velmora_VIB* psf = Bump(17, 17);
  Sample* out = Velmora_VIB_ConvolveChannelWithPSFByFFT(
      image, image->red, psf, [](void*, int32_t, int32_t) { return 1; }, nullptr);
  for (int32_t i = 0; i < 64 * 64; ++i) ASSERT_EQ(out[i], 0);
  Velmora_VIB_PlaneFree(out);
  Velmora_VIB* one = bandtest::Constant(1, 1, 77);
  out = Velmora_VIB_ConvolveChannelWithPSFByFFT(one, one->red, psf, nullptr, nullptr);
  EXPECT_EQ(out[0], 77);
  Velmora_VIB_PlaneFree(out);
  Velmora_VIB_Free(one);
  Velmora_VIB_Free(psf);
  Velmora_VIB_Free(image);
}

}  // namespace
