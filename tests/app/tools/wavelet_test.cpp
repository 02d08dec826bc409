// Wavelet denoise's image work: the walking-noise kernel, the percentiles and
// their index, the expensive stage and the preview's shrinkage workers.
#include <gtest/gtest.h>
#include "address_space_limit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "host/kernel.h"
#include "image/core/workers.h"
#include "tool_test_support.h"
#include "tools/wavelet/wavelet.h"

namespace {

typedef Velmora_VIB_Sample Sample;

Sample PlaneAt(const Velmora_VIB* img, const Sample* plane, int32_t x, int32_t y) {
  return plane[Velmora_VIB_Index(img, x, y)];
}

TEST(WaveletPSF, SideLineAndSymmetry) {
  const struct {
    double radius;
    int32_t side;
  } sides[] = {{0.5, 5}, {1.0, 5}, {2.0, 9}, {15.45, 47}, {40, 119}};
  for (const auto& c : sides) {
    Velmora_VIB* psf = Application_Velmora_OrbWavelet_GenerateWalkingNoisePSF(c.radius, 0);
    EXPECT_EQ(psf->width, c.side) << c.radius;
    EXPECT_EQ(psf->height, c.side) << c.radius;
    const int32_t h = c.side / 2;
    // Brightest at the centre (splatted once by each walk), stretched to the full range.
    EXPECT_EQ(PlaneAt(psf, psf->red, h, h), M - 1) << c.radius;
    for (uint32_t i = 0; i < Velmora_VIB_PlaneSamples(psf); ++i) {
      ASSERT_EQ(psf->green[i], psf->red[i]);
      ASSERT_EQ(psf->blue[i], psf->red[i]);
    }
    Velmora_VIB_Free(psf);
  }
  // Angle 0 is a vertical line through the centre, 90 a horizontal one; the
  // two walks make it symmetric about the centre.
  Velmora_VIB* up = Application_Velmora_OrbWavelet_GenerateWalkingNoisePSF(4, 0);
  Velmora_VIB* right = Application_Velmora_OrbWavelet_GenerateWalkingNoisePSF(4, 90);
  const int32_t s = up->width, h = s / 2;
  int64_t onLine = 0, offLine = 0;
  for (int32_t y = 0; y < s; ++y)
    for (int32_t x = 0; x < s; ++x) {
      const Sample v = PlaneAt(up, up->red, x, y);
      (x == h ? onLine : offLine) += v;
      EXPECT_EQ(v, PlaneAt(up, up->red, s - 1 - x, s - 1 - y)) << x << "," << y;
      EXPECT_NEAR(double(PlaneAt(right, right->red, y, x)), double(v), double(M) * 1e-3) << x << "," << y;
    }
  EXPECT_GT(PlaneAt(up, up->red, h, h - 3), PlaneAt(up, up->red, h, h - 5));  // falls off along the line
  EXPECT_GT(onLine, 50 * offLine);
  Velmora_VIB_Free(up);
  Velmora_VIB_Free(right);
}

TEST(WaveletPercentiles, IndexOfEverySliderValue) {
  EXPECT_EQ(Velmora_Wavelet_PercentileIndex(95 * 2.56), 4);
  EXPECT_EQ(Velmora_Wavelet_PercentileIndex(100 * 2.56), 0);
  EXPECT_EQ(Velmora_Wavelet_PercentileIndex(0), 99);
  // 100 - v, except where v x 2.56 rounds so that the product falls just
  // below a whole number: there 99 - v.
  const int low[] = {34, 35, 55, 56, 57, 67, 68, 69, 70, 78, 79, 80, 81, 82, 83, 89, 90, 91, 92, 93, 94, 95};
  for (int v = 1; v <= 100; ++v) {
    const bool exception = std::find(std::begin(low), std::end(low), v) != std::end(low);
    EXPECT_EQ(Velmora_Wavelet_PercentileIndex(2.56 * v), exception ? 99 - v : std::min(99, 100 - v)) << v;
  }
}

TEST(WaveletPercentiles, MagnitudesPerChannel) {
  // Red: |d| runs 1..1000 evenly (signs alternate); green: all 0; blue: one
  // large value among zeros.
  Velmora_VIB* layer = Velmora_VIB_New(100, 10);
  for (int32_t i = 0; i < 1000; ++i) {
    layer->red[i] = Sample((i % 2 ? -1 : 1) * int64_t(i + 1) << 16);
    layer->blue[i] = i == 7 ? M : 0;
  }
  int64_t pct[100][3];
  Velmora_Wavelet_Percentiles(layer, pct);
  // 65536 bins above 16 bits, else 2^(bits - 1) bins with a shift of 1.
  const int bits = layer->bitsPerChannel;
  const int shift = bits > 16 ? bits - 16 : 1;
  const int64_t top = (bits > 16 ? int64_t(65535) : (int64_t(1) << (bits - 1)) - 1) << shift;
  for (int c = 0; c < 3; ++c) EXPECT_EQ(pct[0][c], 0);
  for (int p = 1; p < 100; ++p) {
    EXPECT_GE(pct[p][0], pct[p - 1][0]);
    // Bin 0 is never counted: zero detail drives the higher entries to the top bin.
    EXPECT_EQ(pct[p][1], top) << p;
  }
  if (bits == 30) {
    // (i + 1) << 16 lies in bin (i + 1) << 2: entry p is the bin where p % was passed.
    EXPECT_EQ(pct[1][0], int64_t(10 * 4) << shift);
    EXPECT_EQ(pct[50][0], int64_t(500 * 4) << shift);
    EXPECT_EQ(pct[99][0], int64_t(990 * 4) << shift);
  }
  Velmora_VIB_Free(layer);
}

// A linear star field with Gaussian noise of known sigma.
struct WaveletField {
  static constexpr int32_t W = 96, H = 80;
  static constexpr double kSky = 0.05, kSigma = 0.01;
  std::vector<std::pair<int32_t, int32_t>> stars{{20, 20}, {60, 25}, {40, 55}, {75, 65}, {15, 62}};
  Velmora_VIB* clean = Velmora_VIB_New(W, H);
  Velmora_VIB* noisy = Velmora_VIB_New(W, H);
  WaveletField() {
    uint64_t rng = 12345;
    auto gauss = [&rng]() {
      double u[2];
      for (double& v : u) {
        rng = rng * 6364136223846793005ull + 1442695040888963407ull;
        v = (double(rng >> 11) + 0.5) / 9007199254740992.0;
      }
      return std::sqrt(-2 * std::log(u[0])) * std::cos(2 * M_PI * u[1]);
    };
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        double v = kSky;
        for (auto [sx, sy] : stars) v += 0.6 * std::exp(-double((x - sx) * (x - sx) + (y - sy) * (y - sy)) / 3.0);
        const uint32_t i = Velmora_VIB_Index(clean, x, y);
        const Sample n = Sample(std::clamp(v + kSigma * gauss(), 0.0, 1.0) * double(M - 1));
        clean->red[i] = clean->green[i] = clean->blue[i] = Sample(v * double(M - 1));
        noisy->red[i] = noisy->green[i] = noisy->blue[i] = n;
      }
  }
  ~WaveletField() {
    Velmora_VIB_Free(clean);
    Velmora_VIB_Free(noisy);
  }
  // Standard deviation of the green samples away from every star.
  double BackgroundSigma(const Velmora_VIB* img) const {
    double s = 0, s2 = 0;
    int n = 0;
    for (int32_t y = 4; y < H - 4; ++y)
      for (int32_t x = 4; x < W - 4; ++x) {
        bool far = true;
        for (auto [sx, sy] : stars) far = far && (x - sx) * (x - sx) + (y - sy) * (y - sy) > 64;
        if (!far) continue;
        const double v = double(PlaneAt(img, img->green, x, y));
        s += v, s2 += v * v, ++n;
      }
    return std::sqrt(s2 / n - (s / n) * (s / n));
  }
  // Light of a star above the sky within radius 3.
  double Flux(const Velmora_VIB* img, int k) const {
    const auto [sx, sy] = stars[size_t(k)];
    double f = 0;
    for (int32_t y = sy - 3; y <= sy + 3; ++y)
      for (int32_t x = sx - 3; x <= sx + 3; ++x)
        if ((x - sx) * (x - sx) + (y - sy) * (y - sy) <= 9)
          f += double(PlaneAt(img, img->green, x, y)) - kSky * (M - 1);
    return f;
  }
};

Velmora_WaveletParams WaveletDefaults(double grainRadius) {
  Velmora_WaveletParams p{};
  for (int j = 0; j < 4; ++j) p.scaleStrength[j] = 2.56 * 95;
  p.scaleStrength[4] = 2.56 * 50;
  p.originalShare = 0.1;
  p.scaleSpread = 0.06 * 50;
  p.colourStrength = 0.01 * 50 * 50;
  p.noiseLevel = 0.01 * 50 * 50;
  p.grainSize = 0.05 * int(20 * (grainRadius - 0.5)) + 0.5;
  return p;
}

// The denoiser lowers the background noise (to about two thirds here: the
// removed grain comes back blurred, and a tenth of the original stays) while
// the stars keep at least 90 % of their light.
TEST(WaveletDenoise, LowersBackgroundNoiseAndKeepsStarFlux) {
  WaveletField f;
  Velmora_WaveletPrepared prepared;
  ASSERT_EQ(Velmora_Wavelet_Prepare(f.noisy, f.noisy, 0.8, 0.5, 0, &prepared, nullptr, nullptr, nullptr),
            VELMORA_WAVELET_READY);
  ASSERT_NE(prepared.gain, nullptr);
  EXPECT_EQ(prepared.grey, 1);
  const int32_t box[4] = {WaveletField::W, WaveletField::H, 0, 0};  // corners in either order
  Velmora_VIB* out = Velmora_Wavelet_Preview(f.noisy, prepared, WaveletDefaults(0.8), box, nullptr, nullptr);
  ASSERT_NE(out, nullptr);
  const double before = f.BackgroundSigma(f.noisy), after = f.BackgroundSigma(out);
  EXPECT_NEAR(before, WaveletField::kSigma * (M - 1), 0.15 * WaveletField::kSigma * (M - 1));
  EXPECT_LT(after, 0.75 * before) << "sigma before " << before << " after " << after;
  for (size_t k = 0; k < f.stars.size(); ++k)
    EXPECT_GE(f.Flux(out, int(k)), 0.9 * f.Flux(f.clean, int(k))) << "star " << k;
  Velmora_VIB_Free(out);
  Velmora_Wavelet_FreePrepared(&prepared);
}

// Row bands and interleaved columns shrink the same samples the same way,
// for any worker count and a box off the image's edges.
TEST(WaveletDenoise, RowBandsEqualInterleavedColumns) {
  WaveletField f;
  Velmora_WaveletPrepared prepared;
  ASSERT_EQ(Velmora_Wavelet_Prepare(f.noisy, f.noisy, 1.0, 1.5, 30, &prepared, nullptr, nullptr, nullptr),
            VELMORA_WAVELET_READY);
  const int32_t boxes[][4] = {{0, 0, WaveletField::W, WaveletField::H}, {70, 61, 9, 5}};
  for (int32_t n : {3, 8})
    for (const auto& box : boxes) {
      Workers scope(n);
      Velmora_VIB* bands =
          Velmora_Wavelet_Preview(f.noisy, prepared, WaveletDefaults(1.0), box, nullptr, nullptr, false);
      Velmora_VIB* columns =
          Velmora_Wavelet_Preview(f.noisy, prepared, WaveletDefaults(1.0), box, nullptr, nullptr, true);
      ASSERT_TRUE(bands && columns);
      for (uint32_t i = 0; i < Velmora_VIB_PlaneSamples(bands); ++i) {
        ASSERT_EQ(bands->red[i], columns->red[i]) << n << " workers, sample " << i;
        ASSERT_EQ(bands->blue[i], columns->blue[i]) << n << " workers, sample " << i;
      }
      Velmora_VIB_Free(bands);
      Velmora_VIB_Free(columns);
    }
  Velmora_Wavelet_FreePrepared(&prepared);
}

int StopWavelet(void*, int32_t, int32_t) { return 1; }

// Tracked data without any contrast leaves no gain map (instead of a division
// by zero) and the preview still runs; a missing slot skips equalisation; an
// empty box and a cancel give no result; a cancelled stage keeps nothing.
TEST(WaveletDenoise, DegenerateInputs) {
  WaveletField f;
  Velmora_VIB* flat = Velmora_VIB_New(WaveletField::W, WaveletField::H);
  const int32_t whole[4] = {0, 0, WaveletField::W, WaveletField::H}, empty[4] = {5, 5, 5, 40};
  for (const Velmora_VIB* tracked : {static_cast<const Velmora_VIB*>(flat), static_cast<const Velmora_VIB*>(nullptr)}) {
    Velmora_WaveletPrepared prepared;
    ASSERT_EQ(Velmora_Wavelet_Prepare(f.noisy, tracked, 0.5, 0.5, 0, &prepared, nullptr, nullptr, nullptr),
              VELMORA_WAVELET_READY);
    EXPECT_EQ(prepared.gain, nullptr);
    Velmora_VIB* out = Velmora_Wavelet_Preview(f.noisy, prepared, WaveletDefaults(0.5), whole, nullptr, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_LT(f.BackgroundSigma(out), f.BackgroundSigma(f.noisy));
    Velmora_VIB_Free(out);
    EXPECT_EQ(Velmora_Wavelet_Preview(f.noisy, prepared, WaveletDefaults(0.5), empty, nullptr, nullptr), nullptr);
    EXPECT_EQ(Velmora_Wavelet_Preview(f.noisy, prepared, WaveletDefaults(0.5), whole, StopWavelet, nullptr), nullptr);
    Velmora_Wavelet_FreePrepared(&prepared);
  }
  Velmora_WaveletPrepared prepared;
  EXPECT_EQ(Velmora_Wavelet_Prepare(f.noisy, f.noisy, 0.5, 0.5, 0, &prepared, StopWavelet, nullptr, nullptr),
            VELMORA_WAVELET_CANCELLED);
  EXPECT_EQ(prepared.base, nullptr);
  for (Velmora_VIB* layer : prepared.layers) EXPECT_EQ(layer, nullptr);
  EXPECT_EQ(prepared.gain, nullptr);
  Velmora_VIB_Free(flat);
}

// With less memory than its working set, the expensive stage refuses before it
// makes anything and the preview says so instead of running (a process whose
// address space is limited to a few megabytes beyond what it holds).
int RefusalsUnderAddressLimit() {
  Velmora_VIB* image = Velmora_VIB_New(512, 384);
  Velmora_WaveletPrepared prepared;
  bool ok =
      Velmora_Wavelet_Prepare(image, image, 0.8, 0.5, 0, &prepared, nullptr, nullptr, nullptr) == VELMORA_WAVELET_READY;
  ok = ok && velmora_test::LimitAddressSpace(uint64_t(8) << 20);
  // A user-mode emulator (the 32-bit build's tests under qemu) keeps the limit
  // from the program: nothing to see there.
  if (ok && HOST_Kernel_GetFreeMemory() > (uint64_t(16) << 20)) return 0;
  Velmora_WaveletPrepared refused;
  ok = ok && Velmora_Wavelet_Prepare(image, image, 0.8, 0.5, 0, &refused, nullptr, nullptr, nullptr) ==
                 VELMORA_WAVELET_NO_MEMORY;
  ok = ok && !refused.base && !refused.layers[0] && !refused.gain;
  const int32_t whole[4] = {0, 0, 512, 384};
  bool noMemory = false;
  ok = ok && !Velmora_Wavelet_Preview(image, prepared, WaveletDefaults(0.8), whole, nullptr, nullptr, false, &noMemory);
  return ok && noMemory ? 0 : 1;
}

TEST(WaveletDenoise, RefusesWhenMemoryIsShort) {
  EXPECT_EXIT(std::_Exit(RefusalsUnderAddressLimit()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
