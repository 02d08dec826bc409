#include <gtest/gtest.h>

#include "cpu_body_only.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "band_test_images.h"
#include "image/analysis/contrast_map.h"
#include "image/core/workers.h"
#include "image/filters/snr.h"

using bandtest::At;
using bandtest::Sample;

namespace {

// Noise around a mid level, a flat block (zero contrast) and a few saturated samples.
Velmora_VIB* Noisy(int32_t w, int32_t h, uint32_t seed) {
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 7;
  return bandtest::MakeImage(w, h, [&s](int32_t x, int32_t y, int) -> Sample {
    const Sample max = VELMORA_VIB_WORKING_MAX;
    if (x < 5 && y < 5) return max / 3;  // flat: both maps 0 well inside
    if ((x * 7 + y * 3) % 29 == 0) return max;
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return max / 2 + Sample((s >> 33) % uint64_t(max / 8)) - max / 16;
  });
}

// The Gaussian mean of the plane around (x, y) with weights exp(-(dx^2 + dy^2) / s^2)
// over radius r, the sum truncated at every tap.
Sample SnrReference(const Velmora_VIB* image, const Sample* p, int32_t x, int32_t y, double s, int32_t r) {
  int64_t acc = 0;
  double wsum = 0;
  for (int32_t dy = -r; dy <= r; ++dy)
    for (int32_t dx = -r; dx <= r; ++dx) {
      if (x + dx < 0 || x + dx >= image->width || y + dy < 0 || y + dy >= image->height) continue;
      const double w = std::exp(double(dx * dx + dy * dy) * (-1.0 / (s * s)));
      acc = int64_t(double(At(image, p, x + dx, y + dy)) * w + double(acc));
      wsum += w;
    }
  return Sample(double(acc) / wsum);
}

int Stop(void*, int32_t, int32_t) { return 0x101; }  // only the lowest byte counts

}  // namespace

TEST(SnrEqualisation, PlaneAgainstItself) {
  VELMORA_CPU_BODY_ONLY("the sum truncated after every tap");
  Velmora_VIB* image = Noisy(21, 17, 3);
  const Sample* p = image->green;
  Sample* map =
      Velmora_VIB_GenerateVisualContrastMapChannel(image->width, image->height, image->stride, image->maxValue, p);
  for (int32_t workers : {1, 3}) {
    bandtest::WorkerCount count(workers);
    for (float strength : {1.0f, 0.5f}) {  // r = 1: log2(strength) <= 0, an exact copy
      Sample* out = Velmora_VIB_EqualizeSNRChannel(image, p, p, nullptr, nullptr, strength, 1000.0);
      EXPECT_EQ(bandtest::Plane(image, out), bandtest::Plane(image, p));
      Velmora_VIB_PlaneFree(out);
    }
    // Strength 2: sigma 1, radius 3, weights exp(-(dx^2 + dy^2)).
    Sample* out = Velmora_VIB_EqualizeSNRChannel(image, p, p, nullptr, nullptr, 2.0f, 1000.0);
    int smoothed = 0;
    for (int32_t y = 0; y < image->height; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        const Sample v = At(image, p, x, y);
        const bool copy = v >= image->maxValue - 1 || At(image, map, x, y) == 0;
        const Sample want = copy ? v : SnrReference(image, p, x, y, 1.0, 3);
        smoothed += copy ? 0 : 1;
        ASSERT_EQ(At(image, out, x, y), want) << x << "," << y << " workers " << workers;
      }
    EXPECT_GT(smoothed, 200);
    EXPECT_EQ(At(image, out, 1, 1), image->maxValue / 3);  // flat block
    Velmora_VIB_PlaneFree(out);
  }
  Velmora_VIB_PlaneFree(map);
  Velmora_VIB_Free(image);
}

TEST(SnrEqualisation, CapBoundsAndDisablesSmoothing) {
  VELMORA_CPU_BODY_ONLY("the sum truncated after every tap");
  Velmora_VIB* image = Noisy(16, 12, 5);
  Velmora_VIB* flat = bandtest::Constant(16, 12, image->maxValue / 2);
  // Against a flat reference every ratio is large; a cap of 1 stops all smoothing.
  Sample* out = Velmora_VIB_EqualizeSNRChannel(image, image->red, flat->red, nullptr, nullptr, 1e6f, 1.0);
  EXPECT_EQ(bandtest::Plane(image, out), bandtest::Plane(image, image->red));
  Velmora_VIB_PlaneFree(out);
  // A cap of 4 gives sigma 2 (radius 6) wherever the reference has contrast of
  // at most a quarter of the plane's; the flat reference (map 0) copies.
  out = Velmora_VIB_EqualizeSNRChannel(image, image->red, flat->red, nullptr, nullptr, 1e6f, 4.0);
  EXPECT_EQ(bandtest::Plane(image, out), bandtest::Plane(image, image->red));
  Velmora_VIB_PlaneFree(out);
  Velmora_VIB* faint = bandtest::MakeImage(16, 12, [&](int32_t x, int32_t y, int) {
    return image->maxValue / 2 + (image->maxValue / 3000 + 1) * ((x + y) % 2);  // faint contrast everywhere
  });
  out = Velmora_VIB_EqualizeSNRChannel(image, image->red, faint->red, nullptr, nullptr, 1e6f, 4.0);
  Sample* map = Velmora_VIB_GenerateVisualContrastMapChannel(16, 12, 16, image->maxValue, image->red);
  Sample* faintMap = Velmora_VIB_GenerateVisualContrastMapChannel(16, 12, 16, image->maxValue, faint->red);
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      const Sample v = At(image, image->red, x, y);
      ASSERT_GT(At(image, faintMap, x, y), 0);
      ASSERT_TRUE(At(image, map, x, y) == 0 || At(image, map, x, y) >= 4 * At(image, faintMap, x, y));
      const bool copy = v >= image->maxValue - 1 || At(image, map, x, y) == 0;
      ASSERT_EQ(At(image, out, x, y), copy ? v : SnrReference(image, image->red, x, y, 2.0, 6)) << x << "," << y;
    }
  for (Sample* s : {out, map, faintMap}) Velmora_VIB_PlaneFree(s);
  for (Velmora_VIB* v : {image, flat, faint}) Velmora_VIB_Free(v);
}

TEST(SnrEqualisation, ImageLevelCopiesAndPlanes) {
  Velmora_VIB* image = Noisy(12, 10, 8);
  Velmora_VIB_AttachAlphaChannel(image);
  for (auto [strength, cap] : {std::pair{0.0f, 100.0}, std::pair{NAN, 100.0}, std::pair{2.0f, 1.0}}) {
    Velmora_VIB* out = Velmora_VIB_EqualizeSNR(image, image, nullptr, nullptr, strength, cap);
    EXPECT_EQ(bandtest::Plane(image, out->green), bandtest::Plane(image, image->green));
    EXPECT_NE(out->alpha, nullptr);  // a clone
    Velmora_VIB_Free(out);
  }
  Velmora_VIB* reference = Velmora_VIB_Clone(image);
  Velmora_VIB_DetachAndDestroyAlphaChannel(reference);
  Velmora_VIB* out = Velmora_VIB_EqualizeSNR(image, reference, nullptr, nullptr, 2.0f, 100.0);
  EXPECT_EQ(out->alpha, nullptr);  // only planes both images have
  EXPECT_EQ(out->lum, nullptr);
  Sample* blue = Velmora_VIB_EqualizeSNRChannel(image, image->blue, reference->blue, nullptr, nullptr, 2.0f, 100.0);
  EXPECT_EQ(bandtest::Plane(image, out->blue), bandtest::Plane(image, blue));
  Velmora_VIB_PlaneFree(blue);
  Velmora_VIB* small = bandtest::Constant(4, 4, 1);  // another size: a clone
  Velmora_VIB* same = Velmora_VIB_EqualizeSNR(image, small, nullptr, nullptr, 2.0f, 100.0);
  EXPECT_EQ(bandtest::Plane(image, same->red), bandtest::Plane(image, image->red));
  for (Velmora_VIB* v : {image, reference, out, small, same}) Velmora_VIB_Free(v);
}

TEST(SnrEqualisation, VariantsAgreeWhereTheyShould) {
  VELMORA_CPU_BODY_ONLY("bit-equal results of the CPU-only variants");
  Velmora_VIB* image = Noisy(15, 13, 21);
  const Sample* p = image->red;
  const Sample top = image->maxValue;
  Sample* v2 = Velmora_VIB_EqualizeSNRChannel(image, p, image->green, nullptr, nullptr, 3.0f, 100.0);
  // No modulation: the strength is unchanged; full modulation: no smoothing.
  Velmora_VIB* zero = bandtest::Constant(15, 13, 0);
  Velmora_VIB* full = bandtest::Constant(15, 13, top - 1);
  Sample* m0 = Velmora_VIB_EqualizeSNRWithGainModulationChannel(image, p, image->green, zero->red, nullptr, nullptr,
                                                                2.0f, 3.0f, 100.0);
  Sample* m1 = Velmora_VIB_EqualizeSNRWithGainModulationChannel(image, p, image->green, full->red, nullptr, nullptr,
                                                                2.0f, 3.0f, 100.0);
  EXPECT_EQ(bandtest::Plane(image, m0), bandtest::Plane(image, v2));
  EXPECT_EQ(bandtest::Plane(image, m1), bandtest::Plane(image, p));
  // Per-pixel reference with the identity transform against itself: gain 1,
  // ratio 1, so strength 4 gives sigma ln(4) / (2 ln 2) = 1 with weights
  // 2^-(dx^2 + dy^2); strength 1 copies.
  std::vector<float> ones(15 * 13, 1.0f);
  Sample* same = Velmora_VIB_EqualizeSNRChannelWithPerPixelReference(image, p, p, ones.data(), 0, 0, 1.0f, 100.0,
                                                                     nullptr, nullptr);
  EXPECT_EQ(bandtest::Plane(image, same), bandtest::Plane(image, p));
  Sample* four = Velmora_VIB_EqualizeSNRChannelWithPerPixelReference(image, p, p, ones.data(), 0, 0, 4.0f, 100.0,
                                                                     nullptr, nullptr);
  Sample* map = Velmora_VIB_GenerateVisualContrastMapChannel(15, 13, 15, top, p);
  for (int32_t y = 0; y < 13; ++y)
    for (int32_t x = 0; x < 15; ++x) {
      const Sample v = At(image, p, x, y);
      const bool copy = v >= top - 1 || At(image, map, x, y) == 0;
      ASSERT_EQ(At(image, four, x, y), copy ? v : SnrReference(image, p, x, y, 1.0 / std::sqrt(0.6931471805599453), 3))
          << x << "," << y;
    }
  // Plain maps with the plane as its own comparison and reference: strength 1 copies.
  Sample* plain = Velmora_VIB_EqualizeSNRChannelWithReference(image, p, p, p, nullptr, nullptr, 1.0f, 100.0);
  EXPECT_EQ(bandtest::Plane(image, plain), bandtest::Plane(image, p));
  // A one-pixel plane is copied before any map is made.
  Velmora_VIB* one = bandtest::Constant(1, 1, 42);
  Sample* single = Velmora_VIB_EqualizeSNRChannelWithPerPixelReference(one, one->red, one->red, ones.data(), 0, 0, 4.0f,
                                                                       100.0, nullptr, nullptr);
  EXPECT_EQ(single[0], 42);
  Sample* single2 = Velmora_VIB_EqualizeSNRChannel(one, one->red, one->red, nullptr, nullptr, 4.0f, 100.0);
  EXPECT_EQ(single2[0], 42);
  for (Sample* s : {v2, m0, m1, same, four, map, plain, single, single2}) Velmora_VIB_PlaneFree(s);
  for (Velmora_VIB* v : {image, zero, full, one}) Velmora_VIB_Free(v);
}

TEST(SnrEqualisation, CancelAtTheFirstRow) {
  VELMORA_CPU_BODY_ONLY("cancellation");
  Velmora_VIB* image = Noisy(9, 7, 4);
  Sample* out = Velmora_VIB_EqualizeSNRChannel(image, image->red, image->red, Stop, nullptr, 4.0f, 100.0);
  for (Sample v : bandtest::Plane(image, out)) EXPECT_EQ(v, 0);
  Velmora_VIB_PlaneFree(out);
  EXPECT_EQ(Velmora_VIB_GenerateFloatGainMap(image, image->red, image->green, Stop, nullptr), nullptr);
  EXPECT_EQ(Velmora_VIB_GenerateGainMap(image, image->red, image->green, Stop, nullptr, 1.0f), nullptr);
  EXPECT_EQ(Velmora_VIB_GenerateVisualGainMap(image, image->red, image->green, Stop, nullptr, 1.0f), nullptr);
  Velmora_VIB_Free(image);
}

// A cancel part-way through: the workers take their rows a few at a time, so
// a row is either equalised whole, as in the uncancelled run, or left 0.
TEST(SnrEqualisation, CancelPartWayLeavesWholeRows) {
  VELMORA_CPU_BODY_ONLY("cancellation");
  Velmora_VIB* image = Noisy(41, 97, 5);
  Sample* whole = Velmora_VIB_EqualizeSNRChannel(image, image->red, image->green, nullptr, nullptr, 4.0f, 100.0);
  std::atomic<int> calls{0};
  auto stopLater = [](void* context, int32_t, int32_t) -> int {
    return static_cast<std::atomic<int>*>(context)->fetch_add(1) >= 30 ? 1 : 0;
  };
  for (int32_t workers : {1, 3, 8}) {
    SCOPED_TRACE(workers);
    calls = 0;
    Velmora_VIB_Workers_OverrideCount(workers);
    Sample* part = Velmora_VIB_EqualizeSNRChannel(image, image->red, image->green, stopLater, &calls, 4.0f, 100.0);
    int32_t done = 0, left = 0;
    for (int32_t y = 0; y < image->height; ++y) {
      bool same = true, zero = true;
      for (int32_t x = 0; x < image->width; ++x) {
        same = same && At(image, part, x, y) == At(image, whole, x, y);
        zero = zero && At(image, part, x, y) == 0;
      }
      EXPECT_TRUE(same || zero) << "row " << y;
      done += same ? 1 : 0;
      left += zero && !same ? 1 : 0;
    }
    // Each row started had one call answered 0: 30 rows, none twice.
    EXPECT_EQ(done, 30);
    EXPECT_EQ(left, image->height - 30);
    Velmora_VIB_PlaneFree(part);
  }
  Velmora_VIB_Workers_OverrideCount(0);
  Velmora_VIB_PlaneFree(whole);
  Velmora_VIB_Free(image);
}

TEST(GainMaps, IdenticalPlanes) {
  Velmora_VIB* image = Noisy(11, 9, 6);
  float* g = Velmora_VIB_GenerateFloatGainMap(image, image->red, image->red, nullptr, nullptr);
  for (size_t i = 0; i < 99; ++i) EXPECT_EQ(g[i], 1.0f);
  std::free(g);
  // Every pixel with contrast gets the same gain, scaled so that the mean over
  // all pixels is about the maximum; flat pixels get 0.
  Sample* map = Velmora_VIB_GenerateContrastMapChannel(11, 9, 11, image->maxValue, image->red);
  Sample* gains = Velmora_VIB_GenerateGainMap(image, image->red, image->red, nullptr, nullptr, 2.0f);
  int64_t withContrast = 0;
  for (size_t i = 0; i < 99; ++i) withContrast += map[i] != 0 ? 1 : 0;
  const Sample expected = Sample(double(65536) * ((double(image->maxValue) / double(65536 * withContrast)) * 99.0));
  for (size_t i = 0; i < 99; ++i) EXPECT_EQ(gains[i], map[i] != 0 ? expected : 0) << i;
  for (Sample* s : {map, gains}) Velmora_VIB_PlaneFree(s);
  Velmora_VIB_Free(image);
}

TEST(SnrEqualisation, DeconvolutionWorkerRadius) {
  // Equal maps (ratio 1) and strength 4: sigma ln(4) / (2 ln 2) = 1, weights
  // 2^-(dx^2 + dy^2); the first radius whose weight is at most 2^-12 is 4.
  const int32_t w = 11, h = 11;
  std::vector<Sample> src(size_t(w * h), 0), maps(size_t(w * h), 5), dst(size_t(w * h), -1);
  src[5 * w + 5] = Sample(1) << 20;
  Velmora_VIB_ChannelJob job{};
  job.stride = w;
  job.width = w;
  job.height = h;
  job.count = 1;
  job.src = src.data();
  job.aux1 = maps.data();
  job.aux2 = maps.data();
  job.dst = dst.data();
  job.maxMinusOne = VELMORA_VIB_WORKING_MAX - 1;
  job.f = 4.0f;
  job.d = 100.0;
  Velmora_VIB_EqualizeSNRChannelThreadForDeconV2(&job);
  EXPECT_EQ(dst[5 * w + 9], 3);   // 2^20 * 2^-16 = 16 at distance 4, over a weight sum of about 4.53
  EXPECT_EQ(dst[5 * w + 10], 0);  // beyond the radius
  EXPECT_EQ(dst[9 * w + 9], 0);   // distance^2 = 32: weight 2^-32
}
