// Patch resynthesis against the serial code it replaced (repair/
// resynth_reference.h), bit for bit: grey and colour images of odd sizes,
// holes in the middle and on every border, with one worker (the workers of a
// shared hole race each other) and, on holes no patch links, with several.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "band_test_images.h"
#include "cpu_body_only.h"
#include "image/repair/resynth.h"
#include "repair/resynth_reference.h"

namespace resynth_workers_test {

using bandtest::kMax;
typedef Velmora_VIB_Sample Sample;

enum class Holes { kBlock, kBorders, kSeparated };

// Fine noise over a gradient; `narrow` keeps the levels in a small range,
// otherwise they span the whole scale (a large cost table).
Velmora_VIB* Textured(int32_t w, int32_t h, bool grey, bool narrow, uint64_t seed) {
  Velmora_VIB* im = bandtest::MakeImage(w, h, [&seed, w, h, grey, narrow](int32_t x, int32_t y, int c) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const int ch = grey ? 0 : c;
    if (!narrow) return Sample(((seed >> 20) + uint64_t(x * 7 + y * 3 + ch)) % uint64_t(kMax));
    const Sample base =
        kMax / 4 + Sample(int64_t(kMax / 64) * x / w) + Sample(int64_t(kMax / 128) * y / h) + ch * (kMax / 256);
    return base + Sample((seed >> 33) % uint64_t(kMax / 512 + 1));
  });
  if (grey) {
    // One noise value per pixel for the three planes.
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t i = Velmora_VIB_Index(im, x, y);
        im->green[i] = im->blue[i] = im->red[i];
      }
    im->singlePlane = 1;
  }
  return im;
}

std::vector<uint8_t> HoleMap(int32_t w, int32_t h, Holes holes) {
  std::vector<uint8_t> map(size_t(w) * size_t(h), 255);
  auto hole = [&](int32_t x, int32_t y) {
    if (x >= 0 && y >= 0 && x < w && y < h) map[size_t(y) * size_t(w) + size_t(x)] = 0;
  };
  switch (holes) {
    case Holes::kBlock:
      for (int32_t y = h / 3; y < h / 3 + h / 4; ++y)
        for (int32_t x = w / 4; x < w / 4 + w / 3; ++x) hole(x, y);
      break;
    case Holes::kBorders:
      for (int32_t k = 3; k < 9; ++k) {
        hole(k, 0), hole(k, 1), hole(w - 1 - k, h - 1), hole(0, k), hole(w - 1, h - 1 - k), hole(w - 2, h - 1 - k);
      }
      hole(0, 0), hole(w - 1, 0), hole(0, h - 1), hole(w - 1, h - 1);
      break;
    case Holes::kSeparated:
      for (int32_t y = 4; y < h; y += 9)
        for (int32_t x = 4; x < w; x += 9) hole(x, y);
      break;
  }
  return map;
}

bool SameHealPlanes(const Velmora_VIB* a, const Velmora_VIB* b) {
  if (a->width != b->width || a->height != b->height || a->stride != b->stride) return false;
  const Sample* pa[5] = {a->red, a->green, a->blue, a->alpha, a->lum};
  const Sample* pb[5] = {b->red, b->green, b->blue, b->alpha, b->lum};
  for (int c = 0; c < 5; ++c) {
    if (!pa[c] != !pb[c]) return false;
    if (pa[c] && bandtest::Plane(a, pa[c]) != bandtest::Plane(b, pb[c])) return false;
  }
  return true;
}

struct HealParams {
  int32_t a, p;
  double s, g;
  int32_t k;
  int constrain;
  int32_t q;
};

}  // namespace resynth_workers_test

TEST(HealResynthWorkers, MatchesTheSerialCodeBitForBit) {
  VELMORA_CPU_BODY_ONLY("the reference is the CPU body");
  using namespace resynth_workers_test;
  struct Case {
    int32_t w, h;
    bool grey, narrow;
    Holes holes;
    HealParams params;
  };
  const HealParams stars = {3, 1, 0.5, 1.0, 0, 1, 0};    // the star repair's settings
  const HealParams heal = {3, 2, 0.5, 1.0, 12, 0, 10};   // propagation and random search
  const HealParams limited = {1, 0, 0.8, 0.6, 5, 1, 3};  // brightness limit, narrow patches
  const HealParams steep = {2, 1, 0.01, 1.0, 0, 0, 0};   // a cost table too steep to pack in bytes
  // The last two put the darker-source test on a full-range colour image whose
  // holes touch the borders and on a grey strip three rows high.
  const Case cases[] = {
      {61, 47, false, false, Holes::kBlock, stars},     {61, 47, true, true, Holes::kBlock, heal},
      {37, 23, false, true, Holes::kBorders, stars},    {37, 23, true, false, Holes::kBorders, limited},
      {64, 9, false, true, Holes::kBorders, heal},      {1, 17, false, true, Holes::kBorders, stars},
      {53, 41, false, false, Holes::kSeparated, stars}, {53, 41, true, true, Holes::kSeparated, stars},
      {29, 31, false, false, Holes::kBorders, stars},   {45, 3, true, false, Holes::kBorders, stars},
      {41, 33, false, false, Holes::kBlock, steep},     {53, 41, true, false, Holes::kSeparated, steep},
  };
  int index = 0;
  for (const Case& c : cases) {
    Velmora_VIB* im = Textured(c.w, c.h, c.grey, c.narrow, uint64_t(11 + index));
    const std::vector<uint8_t> map = HoleMap(c.w, c.h, c.holes);
    const HealParams& p = c.params;
    // Pixels no patch links do not depend on the workers' order.
    const std::vector<int32_t> counts =
        c.holes == Holes::kSeparated ? std::vector<int32_t>{1, 2, 3, 8} : std::vector<int32_t>{1};
    for (int32_t workers : counts) {
      bandtest::WorkerCount scope(workers);
      resynth_reference::SetSeed(500 + index);
      Velmora_VIB* want =
          resynth_reference::HealResynth(im, nullptr, nullptr, map.data(), p.a, p.p, p.s, p.g, p.k, p.constrain, p.q);
      Velmora_VIB_HealResynth_SetSeed(500 + index);
      Velmora_VIB* got =
          Velmora_VIB_HealResynth(im, nullptr, nullptr, map.data(), p.a, p.p, p.s, p.g, p.k, p.constrain, p.q);
      EXPECT_TRUE(SameHealPlanes(want, got)) << "case " << index << ", " << workers << " workers";
      Velmora_VIB_Free(want);
      Velmora_VIB_Free(got);
    }
    Velmora_VIB_Free(im);
    ++index;
  }
}
