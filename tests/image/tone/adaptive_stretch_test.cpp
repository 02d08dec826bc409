// Adaptive stretch: the tone curve from hand-made level histograms (bins,
// shares of the output range, shared levels, no bin at all, weights whose
// scaled sums pass 64 bits) and the whole operation on small images.
#include <gtest/gtest.h>

#include "cpu_body_only.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "band_test_images.h"
#include "image/tone/adaptive_stretch.h"
#include "refused_allocation.h"

using namespace bandtest;

namespace {

constexpr int64_t kLevels = int64_t(1) << kVelmora_AdaptiveStretchBits;
constexpr int64_t kTop = kLevels - 1;

struct Histogram {
  Velmora_VIB_LevelTable* count = Velmora_VIB_LevelTable_New();
  Velmora_VIB_LevelTable* weight = Velmora_VIB_LevelTable_New();
  void Add(int64_t level, int64_t pixels, int64_t contrast) {
    Velmora_VIB_LevelTable_At(count, level) += pixels;
    Velmora_VIB_LevelTable_At(weight, level) += contrast;
  }
  // The curve; the histogram is consumed.
  Velmora_VIB_ToneCurve* Curve(int64_t threshold) {
    return Velmora_VIB_AdaptiveStretch_ToneCurve(count, weight, threshold);
  }
};

// The general form with the whole image as region, or the given one.
Velmora_VIB* Stretch(const Velmora_VIB* image, double blend = 0, double weight = 50, int32_t w = -1, int32_t h = -1) {
  return Velmora_VIB_AdaptiveStretch(image, 0, 0, w < 0 ? image->width : w, h < 0 ? image->height : h, 1.0, 2.2, blend,
                                     weight, 0);
}

// A linear sky: a faint ramp with a bright blob and a little texture, levels in
// the lowest 1/64 of the range, contrast that differs between them.
Velmora_VIB* StretchScene(int32_t w, int32_t h) {
  return MakeImage(w, h, [w, h](int32_t x, int32_t y, int c) {
    const double dx = x - w / 3.0, dy = y - h / 2.0;
    const double v = 0.2 * x / w + 0.7 * std::exp(-(dx * dx + dy * dy) / 40.0) + 0.02 * ((x * 7 + y * 13 + c) % 5);
    return Sample(std::min(v, 1.0) * double(kMax / 64));
  });
}

bool Equal(const Velmora_VIB* a, const Velmora_VIB* b) {
  return Plane(a, a->red) == Plane(b, b->red) && Plane(a, a->green) == Plane(b, b->green) &&
         Plane(a, a->blue) == Plane(b, b->blue);
}

}  // namespace

TEST(AdaptiveStretchCurve, BinsShareTheRangeByWeight) {
  Histogram hist;
  hist.Add(0, 10, 0);      // a bin with start = end = 0 and no weight
  hist.Add(100, 10, 30);   // closes the bin 0 .. 100
  hist.Add(9000, 10, 10);  // closes 100 .. 9000, stretched to the top level
  hist.Add(9100, 2, 99);   // too few pixels: no bin, its weight counts nowhere
  Velmora_VIB_ToneCurve* curve = hist.Curve(5);
  ASSERT_EQ(curve->bins, 3);
  auto at = [curve](int64_t v) { return Velmora_VIB_ToneCurve_Level(curve, v); };
  const int64_t share = (30 * kLevels) / 40, width = kTop - 100;
  EXPECT_EQ(at(0), 0);  // the empty first bin leaves level 0 at 0
  EXPECT_EQ(at(50), 50 * share / 100);
  EXPECT_EQ(at(100), share);  // the shared level takes the end of the first bin
  EXPECT_EQ(at(101), ((width - 1) * share + kLevels) / width);
  EXPECT_EQ(at(9000), ((width - 8900) * share + 8900 * kLevels) / width);
  EXPECT_EQ(at(kTop), kLevels);
  for (int64_t v = 1; v < 3 * 4096; ++v) ASSERT_GE(at(v), at(v - 1)) << v;
  Velmora_VIB_ToneCurve_Free(curve);
}

TEST(AdaptiveStretchCurve, NoBinGivesTheIdentityAndWideWeightsStayExact) {
  Histogram top;
  top.Add(kTop, 50, 1000);  // every pixel on the top level: nothing closes
  Velmora_VIB_ToneCurve* identity = top.Curve(0);
  EXPECT_EQ(identity->bins, 0);
  for (int64_t v : {int64_t(0), int64_t(1), int64_t(4097), kTop})
    EXPECT_EQ(Velmora_VIB_ToneCurve_Level(identity, v), v);
  Velmora_VIB_ToneCurve_Free(identity);

  // Weights whose products with the level count pass 2^63: shares stay exact.
  Histogram wide;
  const int64_t big = int64_t(1) << 50;
  wide.Add(10, 3, big);
  wide.Add(20, 3, 3 * big);
  Velmora_VIB_ToneCurve* curve = wide.Curve(2);
  EXPECT_EQ(Velmora_VIB_ToneCurve_Level(curve, 10), kLevels / 4);
  EXPECT_EQ(Velmora_VIB_ToneCurve_Level(curve, kTop), kLevels);
  Velmora_VIB_ToneCurve_Free(curve);
}

TEST(AdaptiveStretch, KnownAnswers) {
  const Sample expectedTop = std::min<Sample>(Sample(kLevels), kMax - 1);
  // Black and white: the one bin closes at 0 and takes the whole output range.
  Velmora_VIB* pair = MakeImage(2, 1, [](int32_t x, int32_t, int) { return x ? kMax : Sample(0); });
  Velmora_VIB* out = Stretch(pair);
  EXPECT_EQ(out->width, 2);
  EXPECT_EQ(out->bitsPerChannel, pair->bitsPerChannel);
  EXPECT_EQ(Plane(out, out->red), (std::vector<Sample>{0, expectedTop}));
  Velmora_VIB_Free(out);
  out = Velmora_VIB_AdaptiveStretch(pair, 2, 1);  // the fixed form
  EXPECT_EQ(Plane(out, out->blue), (std::vector<Sample>{0, expectedTop}));
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(pair);

  // A flat image has no contrast: every level maps to 0.
  Velmora_VIB* flat = Constant(12, 10, kMax / 3);
  out = Stretch(flat);
  EXPECT_EQ(Plane(out, out->green), std::vector<Sample>(120, 0));
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(flat);
}

TEST(AdaptiveStretch, RegionAndOutsideWeight) {
  Velmora_VIB* scene = StretchScene(40, 30);
  Velmora_VIB* whole = Stretch(scene, 0, 50);
  Velmora_VIB* whole2 = Stretch(scene, 0, 0.5);  // no pixel lies outside: the weight does nothing
  EXPECT_TRUE(Equal(whole, whole2));
  // An empty region gives every pixel the outside weight as passed: weight 1 is
  // the whole region, and weight 3 scales every share's numerator and denominator alike.
  Velmora_VIB* empty1 = Stretch(scene, 0, 1, 0, 30);
  Velmora_VIB* empty3 = Stretch(scene, 0, 3, 40, 0);
  EXPECT_TRUE(Equal(whole, empty1));
  EXPECT_TRUE(Equal(whole, empty3));
  // A region with a heavy outside differs, and its tone curve never falls.
  Velmora_VIB* part = Velmora_VIB_AdaptiveStretch(scene, 20, 0, 20, 30, 1.0, 2.2, 0, 200, 0);
  EXPECT_FALSE(Equal(whole, part));
  for (const Velmora_VIB* r : {whole, part}) {
    std::vector<std::pair<Sample, Sample>> pairs;
    for (size_t i = 0; i < 1200; ++i) pairs.emplace_back(scene->red[i], r->red[i]);
    std::sort(pairs.begin(), pairs.end());
    for (size_t i = 1; i < pairs.size(); ++i) EXPECT_LE(pairs[i - 1].second, pairs[i].second) << i;
    for (Sample s : Plane(r, r->green)) EXPECT_LE(s, std::min<Sample>(Sample(kLevels), kMax - 1));
  }
  for (Velmora_VIB* v : {scene, whole, whole2, empty1, empty3, part}) Velmora_VIB_Free(v);
}

TEST(AdaptiveStretch, SamplesOutsideTheRangeCountAsItsEnds) {
  for (int bits : {VELMORA_VIB_WORKING_BITS, 12}) {
    Velmora_VIB* scene = StretchScene(24, 16);
    Velmora_VIB_SetBitsPerChannel(scene, bits);
    const Sample M = scene->maxValue;
    const Sample hostile[] = {-5000, M + 12345, M * 8, std::numeric_limits<Sample>::max(),
                              std::numeric_limits<Sample>::min()};
    Velmora_VIB* clamped = Velmora_VIB_Clone(scene);
    for (int k = 0; k < 10; ++k)
      for (int c = 0; c < 3; ++c) {
        Sample* planes[2][3] = {{scene->red, scene->green, scene->blue}, {clamped->red, clamped->green, clamped->blue}};
        const Sample v = hostile[k < 5 ? k : (k + c) % 5];  // grey pixels, then coloured ones
        planes[0][c][size_t(37 * k + 5)] = v;
        planes[1][c][size_t(37 * k + 5)] = v < 0 ? 0 : M;
      }
    Velmora_VIB* a = Stretch(scene);
    Velmora_VIB* b = Stretch(clamped);
    EXPECT_TRUE(Equal(a, b)) << bits;
    for (Sample s : Plane(a, a->red)) {
      EXPECT_GE(s, 0);
      EXPECT_LT(s, M);
    }
    for (Velmora_VIB* v : {scene, clamped, a, b}) Velmora_VIB_Free(v);
  }
}

TEST(AdaptiveStretch, BlendAndDepths) {
  VELMORA_CPU_BODY_ONLY("the final blend in double precision (within one unit)");
  Velmora_VIB* scene = StretchScene(30, 20);
  Velmora_VIB* plain = Stretch(scene, 0);
  Velmora_VIB* encoded = Stretch(scene, 1);
  // Blend 1: each mapped sample's sRGB-decoded value, re-encoded with gamma 2.2.
  const double M = double(kMax);
  for (size_t i = 0; i < 600; i += 7) {
    const double t = std::clamp(double(plain->red[i]) / M, 0.0, 1.0);
    const double lin = t <= 0.04045 ? t / 12.92 : std::pow((t + 0.055) / 1.055, 2.4);
    EXPECT_NEAR(double(encoded->red[i]), std::pow(lin, 1 / 2.2) * M, 1.0) << i;
  }
  // Bits below the table's level scale do not change the result.
  const int extra = VELMORA_VIB_WORKING_BITS - kVelmora_AdaptiveStretchBits;
  Velmora_VIB* noisy = Velmora_VIB_Clone(scene);
  for (size_t i = 0; i < 600; ++i) noisy->green[i] ^= (Sample(i) & ((Sample(1) << extra) - 1));
  Velmora_VIB* fromNoisy = Stretch(noisy, 0);
  EXPECT_EQ(Plane(fromNoisy, fromNoisy->red), Plane(plain, plain->red));
  // A shallower image maps onto the table's scale and is capped at its maximum - 1.
  Velmora_VIB* shallow = Velmora_VIB_Clone(scene);
  Velmora_VIB_SetBitsPerChannel(shallow, 12);
  Velmora_VIB* fromShallow = Stretch(shallow, 0);
  EXPECT_EQ(fromShallow->maxValue, 4095);
  Sample top = 0;
  for (Sample s : Plane(fromShallow, fromShallow->red)) {
    EXPECT_GE(s, 0);
    EXPECT_LE(s, 4094);
    top = std::max(top, s);
  }
  EXPECT_EQ(top, 4094);
  for (Velmora_VIB* v : {scene, plain, encoded, noisy, fromNoisy, shallow, fromShallow}) Velmora_VIB_Free(v);
}

// Noisy images (many levels in use), through the whole-image and the region forms, both blends and
// shallower depths, small and over the banding size: the result's checksum is pinned and does not
// depend on the number of workers.
TEST(AdaptiveStretch, RandomPlanesKeepTheirChecksum) {
  VELMORA_CPU_BODY_ONLY("the exact integer result");
  struct Case {
    int32_t w, h;
    uint32_t seed;
    int bits;
    int32_t x0, y0, rw, rh;
    double weight, sigma, blend;
    uint64_t sum64, sum32;  // 64-bit and 32-bit builds
  };
  const Case cases[] = {
      {97, 61, 11, VELMORA_VIB_WORKING_BITS, 0, 0, 97, 61, 50, 2.5, 0, 0x032e1ec519218846ull, 0x5fbdb9c54138ccd3ull},
      {97, 61, 11, VELMORA_VIB_WORKING_BITS, 0, 0, 97, 61, 50, 2.5, 1, 0xe0a19c5e8bd1bb31ull, 0xfc226b4c86a14af4ull},
      {64, 70, 12, VELMORA_VIB_WORKING_BITS, 10, 5, 30, 40, 50, 1.0, 0, 0xc053f6058ad2e3b7ull, 0x75f32f89a7815181ull},
      {64, 70, 13, VELMORA_VIB_WORKING_BITS, 0, 0, 0, 0, 2, 1.5, 0.5, 0x989e333b899729e6ull, 0xc0e1709275c21c88ull},
      {80, 33, 14, 12, 0, 0, 80, 33, 50, 2.5, 0, 0xf8943933ee7eb1bdull, 0x33e5fbb69904aecdull},
      // Over the size at which the contrast map runs in bands; levels over the whole range.
      {613, 459, 15, VELMORA_VIB_WORKING_BITS, 0, 0, 613, 459, 50, 2.5, 0, 0xa7767a5f47189d86ull,
       0x544d2c4d11c4ed0cull},
      {613, 459, 15, VELMORA_VIB_WORKING_BITS, 101, 37, 300, 250, 80, 2.5, 1, 0x09fd241e3f2146f7ull,
       0x3c21b355f2e6b2dbull},
      {521, 517, 16, 16, 3, 0, 517, 400, 0.3, 1.5, 0, 0x2e5f8ab21ce0e0f8ull, 0xbf86732d50fc0543ull},
      // Large and dark: thousands of levels in use in every page of the sky.
      {613, 459, 17, VELMORA_VIB_WORKING_BITS, 0, 0, 613, 459, 50, 2.5, 0, 0xf74f1d98f77c7d4cull,
       0xee96715351e71718ull},
  };
  for (const Case& c : cases) {
    // The small cases and the last: a dark noisy sky over the lowest 1/64 of the range with a few bright stars.
    Velmora_VIB* image = Random(c.w, c.h, c.seed);
    if (c.bits != VELMORA_VIB_WORKING_BITS) Velmora_VIB_SetBitsPerChannel(image, c.bits);
    const Sample M = image->maxValue;
    const bool dark = c.w * c.h < 100000 || c.seed == 17;
    for (Sample* p : {image->red, image->green, image->blue})
      for (int32_t i = 0; dark && i < c.w * c.h; ++i) p[i] = i % 331 == 7 ? M - p[i] % (M / 4) : p[i] % (M / 64 + 1);
    for (int32_t workers : {1, 3, 5, 8}) {
      WorkerCount count(workers);
      Velmora_VIB* out = Velmora_VIB_AdaptiveStretch(image, c.x0, c.y0, c.rw, c.rh, c.sigma, 2.2, c.blend, c.weight, 0);
      uint64_t sum = 1469598103934665603ull;
      for (const Sample* p : {out->red, out->green, out->blue})
        for (int32_t i = 0; i < c.w * c.h; ++i) sum = (sum ^ uint64_t(int64_t(p[i]))) * 1099511628211ull;
      EXPECT_EQ(sum, sizeof(Sample) == 8 ? c.sum64 : c.sum32)
          << std::hex << "0x" << sum << std::dec << " seed " << c.seed << " workers " << workers;
      Velmora_VIB_Free(out);
    }
    Velmora_VIB_Free(image);
  }
}

namespace {

// The stretch's stop checks, counted; the check numbered `at` (from 1) asks
// it to stop, 0 never.
struct StretchStops {
  int32_t calls = 0, at = 0;
};
int CountStretchStop(void* context, int32_t, int32_t) {
  StretchStops* s = static_cast<StretchStops*>(context);
  return ++s->calls == s->at ? 1 : 0;
}

}  // namespace

// A stop check that never stops leaves the result as without one, bit for bit;
// a stop at any of its checks gives null.
TEST(AdaptiveStretch, StopsBetweenStagesOrGivesTheSameImage) {
  VELMORA_CPU_BODY_ONLY("the GPU body is compared within a tolerance");
  struct Case {
    int32_t w, h;
    bool grey;
    int32_t x0, y0, rw, rh;
    double blend;
  };
  const Case cases[] = {
      {1, 1, false, 0, 0, 1, 1, 0},     {7, 5, true, 0, 0, 7, 5, 0},          {33, 17, false, 3, 2, 11, 9, 1.0},
      {64, 48, true, 10, 0, 20, 48, 0}, {129, 67, false, 0, 0, 129, 67, 0.5},
  };
  for (const Case& c : cases) {
    Velmora_VIB* image = StretchScene(c.w, c.h);
    if (c.grey) {
      const size_t n = size_t(image->stride) * size_t(c.h);
      std::copy(image->red, image->red + n, image->green);
      std::copy(image->red, image->red + n, image->blue);
      image->singlePlane = 1;
    }
    for (int32_t workers : {1, 3, 8}) {
      WorkerCount count(workers);
      Velmora_VIB* reference = Velmora_VIB_AdaptiveStretch(image, c.x0, c.y0, c.rw, c.rh, 1.0, 2.2, c.blend, 50, 0);
      StretchStops never;
      Velmora_VIB* out = Velmora_VIB_AdaptiveStretch(image, c.x0, c.y0, c.rw, c.rh, 1.0, 2.2, c.blend, 50, 0,
                                                     CountStretchStop, &never);
      ASSERT_NE(out, nullptr);
      EXPECT_TRUE(Equal(out, reference)) << c.w << " x " << c.h << " workers " << workers;
      EXPECT_GE(never.calls, 3);
      for (int32_t at = 1; at <= never.calls; ++at) {
        StretchStops stop{0, at};
        EXPECT_EQ(Velmora_VIB_AdaptiveStretch(image, c.x0, c.y0, c.rw, c.rh, 1.0, 2.2, c.blend, 50, 0, CountStretchStop,
                                              &stop),
                  nullptr)
            << "stop at check " << at;
        EXPECT_EQ(stop.calls, at);
      }
      Velmora_VIB_Free(out);
      Velmora_VIB_Free(reference);
    }
    Velmora_VIB_Free(image);
  }
}

namespace {

// A stretch, or the curve of a histogram, whose allocation fails gives up
// (inside a give-up scope) and hands back all it had, its tables included;
// the next has the same result.
TEST(AdaptiveStretchGiveUp, AFailedAllocationHandsBackWhatTheStepHad) {
  VELMORA_CPU_BODY_ONLY("the allocations the CPU body makes; an OpenCL failure ends the process");
  if (!velmora_test::AllocationRefusalsAvailable()) GTEST_SKIP() << "the allocator is the sanitizer's";
  // The bands on this thread: a worker thread's own records live as long as it.
  Velmora_VIB_Workers_OverrideCount(1);
  Velmora_VIB* scene = StretchScene(48, 32);
  Velmora_VIB* want = Stretch(scene);
  Velmora_VIB* out = nullptr;
  long givenUp = 0;
  auto giveUp = [&](const std::function<void()>& step) {
    try {
      const Velmora_VIB_GiveUpScope scope;
      step();
    } catch (const std::bad_alloc&) {
      ++givenUp;
    }
  };
  EXPECT_GE(velmora_test::ForEachRefusedAllocation([&] { giveUp([&] { out = Stretch(scene); }); },
                                                   [&] {
                                                     EXPECT_TRUE(!out || Equal(out, want));
                                                     Velmora_VIB_Free(out);
                                                     out = nullptr;
                                                   },
                                                   24),
            8);
  Velmora_VIB_ToneCurve* curve = nullptr;
  EXPECT_GE(velmora_test::ForEachRefusedAllocation(
                [&] {
                  // The histogram is made with nothing refused.
                  const long left = velmora_test::RefuseAllocationAfter(-1);
                  Histogram hist;
                  for (int64_t level = 0; level < kLevels; level += kLevels / 7) hist.Add(level, 10, 3);
                  velmora_test::RefuseAllocationAfter(left);
                  giveUp([&] { curve = hist.Curve(5); });
                },
                [&] {
                  Velmora_VIB_ToneCurve_Free(curve);
                  curve = nullptr;
                },
                24),
            2);
  EXPECT_GT(givenUp, 0);
  Velmora_VIB_Workers_OverrideCount(0);
  Velmora_VIB_Free(want);
  Velmora_VIB_Free(scene);
}

}  // namespace
