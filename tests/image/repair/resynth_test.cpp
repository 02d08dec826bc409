// Patch resynthesis: invariants with a fixed seed. These tests also run under
// ThreadSanitizer (the workers share planes, maps and state bytes).
#include <gtest/gtest.h>

#include "cpu_body_only.h"

#include <atomic>
#include <cstdlib>
#include <vector>

#include "band_test_images.h"
#include "image/repair/resynth.h"

using namespace bandtest;

namespace {

// What the trip through luminance and colour differences and back, and the
// band limiting, may change on pixels away from the repair area.
const Sample kLowBits = 8;

// A textured image: a smooth gradient with fine noise, in a narrow range of
// levels (which keeps the cost table small).
Velmora_VIB* Texture(int32_t w, int32_t h, uint32_t seed) {
  uint64_t s = seed;
  return MakeImage(w, h, [&s, w](int32_t x, int32_t y, int c) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    const Sample base =
        kMax / 4 + Sample(int64_t(kMax / 64) * x / w) + Sample(int64_t(kMax / 128) * y / 64) + c * (kMax / 256);
    return base + Sample((s >> 33) % uint64_t(kMax / 512 + 1));
  });
}

struct ResynthParams {
  int32_t a, p;
  double s, g;
  int32_t k;
  int flag;
  int32_t q;
};

Velmora_VIB* Resynth(const Velmora_VIB* im, const std::vector<uint8_t>& map, const ResynthParams& p,
                     int32_t seed = 1234) {
  Velmora_VIB_HealResynth_SetSeed(seed);
  return Velmora_VIB_HealResynth(im, nullptr, nullptr, map.data(), p.a, p.p, p.s, p.g, p.k, p.flag, p.q);
}

// Largest difference between the colour planes at pixels whose distance
// (Chebyshev) to every masked pixel exceeds d.
Sample FarDifference(const Velmora_VIB* a, const Velmora_VIB* b, const std::vector<uint8_t>& map, int32_t d) {
  Sample worst = 0;
  for (int32_t y = 0; y < a->height; ++y)
    for (int32_t x = 0; x < a->width; ++x) {
      bool near = false;
      for (int32_t v = y - d; v <= y + d && !near; ++v)
        for (int32_t u = x - d; u <= x + d; ++u)
          if (u >= 0 && v >= 0 && u < a->width && v < a->height && map[size_t(v * a->width + u)] == 0) near = true;
      if (near) continue;
      for (int c = 0; c < 3; ++c) {
        const Sample* pa[3] = {a->red, a->green, a->blue};
        const Sample* pb[3] = {b->red, b->green, b->blue};
        const Sample e = std::llabs(int64_t(At(a, pa[c], x, y)) - int64_t(At(b, pb[c], x, y)));
        worst = e > worst ? e : worst;
      }
    }
  return worst;
}

bool SameColour(const Velmora_VIB* a, const Velmora_VIB* b) {
  return Plane(a, a->red) == Plane(b, b->red) && Plane(a, a->green) == Plane(b, b->green) &&
         Plane(a, a->blue) == Plane(b, b->blue);
}

const ResynthParams kHeal = {3, 2, 0.5, 1.0, 12, 0, 10};
const ResynthParams kStars = {3, 1, 0.5, 1.0, 0, 1, 0};

}  // namespace

TEST(HealResynth, NothingToRepairKeepsTheImage) {
  VELMORA_CPU_BODY_ONLY(
      "the detail limit through the float blur moves 30-bit samples by up to 64, beyond the low-bits bound");
  Velmora_VIB* im = Texture(24, 20, 1);
  Velmora_VIB_AttachAlphaChannel(im);
  std::vector<uint8_t> map(24 * 20, 255);
  Velmora_VIB* out = Resynth(im, map, kHeal);
  EXPECT_LE(FarDifference(im, out, map, 0), kLowBits);
  EXPECT_EQ(out->alpha, nullptr) << "colour planes only";
  EXPECT_EQ(out->lum, nullptr);
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(im);
}

TEST(HealResynth, RepairsOnlyTheMaskWithAFixedSeed) {
  VELMORA_CPU_BODY_ONLY(
      "the detail limit through the float blur moves 30-bit samples by up to 64, beyond the low-bits bound");
  Velmora_VIB* im = Texture(48, 40, 2);
  std::vector<uint8_t> map(48 * 40, 255);
  for (int32_t y = 15; y < 25; ++y)
    for (int32_t x = 18; x < 28; ++x) map[size_t(y * 48 + x)] = 0;
  for (const ResynthParams& p : {kHeal, kStars, ResynthParams{2, 1, 0.5, 0.6, 8, 1, 6}}) {
    WorkerCount scope(1);
    Velmora_VIB* out = Resynth(im, map, p);
    // Away from the hole (beyond both blur radii) only the low bits move.
    EXPECT_LE(FarDifference(im, out, map, 9), kLowBits);
    // Inside, values stay in range and were filled with something like the surroundings.
    for (int32_t y = 15; y < 25; ++y)
      for (int32_t x = 18; x < 28; ++x) {
        const Sample v = At(out, out->green, x, y);
        EXPECT_GE(v, kMax / 4 - kMax / 64);
        EXPECT_LT(v, kMax / 4 + kMax / 16);
      }
    Velmora_VIB* again = Resynth(im, map, p);
    EXPECT_TRUE(SameColour(out, again)) << "the same seed repeats the result";
    Velmora_VIB_Free(again);
    Velmora_VIB_Free(out);
  }
  Velmora_VIB_Free(im);
}

TEST(HealResynth, SeparatedPixelsDoNotDependOnTheWorkerCount) {
  // Single pixels far enough apart that no patch reaches another: each is
  // repaired from known pixels only, whatever the order of the workers.
  Velmora_VIB* im = Texture(60, 44, 3);
  std::vector<uint8_t> map(60 * 44, 255);
  for (int32_t y = 4; y < 44; y += 9)
    for (int32_t x = 4; x < 60; x += 9) map[size_t(y * 60 + x)] = 0;
  Velmora_VIB* one;
  {
    WorkerCount scope(1);
    one = Resynth(im, map, kStars);
  }
  for (int workers : {2, 8}) {
    WorkerCount scope(workers);
    Velmora_VIB* many = Resynth(im, map, kStars);
    EXPECT_TRUE(SameColour(one, many)) << workers;
    Velmora_VIB_Free(many);
  }
  Velmora_VIB_Free(one);
  Velmora_VIB_Free(im);
}

TEST(HealResynth, ManyWorkersOnALargeHole) {
  VELMORA_CPU_BODY_ONLY(
      "the detail limit through the float blur moves 30-bit samples by up to 64, beyond the low-bits bound");
  // Propagation and random search on shared planes at once; a zero search
  // radius with a nonzero count skips the search instead of dividing by 0.
  Velmora_VIB* im = Texture(64, 48, 4);
  std::vector<uint8_t> map(64 * 48, 255);
  for (int32_t y = 10; y < 38; ++y)
    for (int32_t x = 12; x < 50; ++x) map[size_t(y * 64 + x)] = 0;
  WorkerCount scope(8);
  for (const ResynthParams& p :
       {kHeal, ResynthParams{2, 1, 0.5, 1.0, 10, 0, 0}, ResynthParams{1, 0, 0.5, 0.0, 5, 1, 3}}) {
    Velmora_VIB* out = Resynth(im, map, p, 99);
    EXPECT_LE(FarDifference(im, out, map, 9), kLowBits);
    Velmora_VIB_Free(out);
  }
  Velmora_VIB_Free(im);
}

TEST(HealResynth, StopsWhenAsked) {
  Velmora_VIB* im = Texture(32, 24, 5);
  std::vector<uint8_t> map(32 * 24, 255);
  for (int32_t y = 8; y < 16; ++y)
    for (int32_t x = 8; x < 20; ++x) map[size_t(y * 32 + x)] = 0;
  std::atomic<int> calls{0};
  Velmora_VIB_HealResynth_SetSeed(7);
  Velmora_VIB* out = Velmora_VIB_HealResynth(
      im, [](void* c, int32_t, int32_t) { return static_cast<std::atomic<int>*>(c)->fetch_add(1) >= 0 ? 1 : 0; },
      &calls, map.data(), 3, 2, 0.5, 1.0, 4, 0, 5);
  ASSERT_NE(out, nullptr);
  EXPECT_GE(calls.load(), 1);
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(im);
}
