// The star repair against the serial code it replaced (stars/
// star_repair_reference.h), bit for bit: the mask growth and the star loop
// with several worker counts, the whole run with one worker (the healing's
// workers race each other on a shared hole), grey and colour fields of odd
// sizes with stars on the border, doubled and streaked.
#include <gtest/gtest.h>

#include <vector>

#include "cpu_body_only.h"
#include "image/repair/resynth.h"
#include "image/stars/star_repair.h"
#include "star_field.h"
#include "stars/star_repair_reference.h"

namespace star_workers_test {

using starfield::Star;
typedef Velmora_VIB_Sample Sample;

bool SameImage(const Velmora_VIB* a, const Velmora_VIB* b) {
  if (!a || !b) return a == b;
  if (a->width != b->width || a->height != b->height || a->stride != b->stride) return false;
  const Sample* pa[5] = {a->red, a->green, a->blue, a->alpha, a->lum};
  const Sample* pb[5] = {b->red, b->green, b->blue, b->alpha, b->lum};
  for (int c = 0; c < 5; ++c) {
    if (!pa[c] != !pb[c]) return false;
    if (pa[c] && bandtest::Plane(a, pa[c]) != bandtest::Plane(b, pb[c])) return false;
  }
  return true;
}

struct FieldCase {
  int32_t w, h;
  bool grey;
  std::vector<Star> stars;
};

// The grey field as it is, or tinted (green and blue scaled down) for colour.
Velmora_VIB* MakeFieldImage(const FieldCase& f) {
  Velmora_VIB* im = starfield::Field(f.w, f.h, f.stars);
  if (f.grey) {
    im->singlePlane = 1;
    return im;
  }
  for (int32_t y = 0; y < f.h; ++y)
    for (int32_t x = 0; x < f.w; ++x) {
      const uint32_t i = Velmora_VIB_Index(im, x, y);
      im->green[i] = im->green[i] / 10 * 9;
      im->blue[i] = im->blue[i] / 4 * 3;
    }
  return im;
}

const FieldCase kFields[] = {
    // Two stars in one blob, one whose box leaves the image on the left.
    {61, 47, false, {{20, 20, 2.0, 2.0, 0.6, 0}, {25, 21, 2.0, 2.0, 0.5, 0}, {2, 30, 2.0, 2.0, 0.6, 0}}},
    // Elongated and streaked stars, one at the bottom right corner.
    {53, 45, true, {{14, 12, 3.0, 1.4, 0.6, 0}, {34, 22, 2.0, 2.0, 0.8, 9}, {50, 42, 1.6, 1.6, 0.7, 0}}},
    // A narrow strip with a star on the top row.
    {71, 13, false, {{10, 1, 1.5, 1.5, 0.7, 0}, {40, 6, 1.8, 1.2, 0.5, 0}, {66, 8, 1.4, 1.4, 0.4, 0}}},
};

// Blob ids as the serial flood numbered them: 4-connected blobs of nonzero
// red samples in the raster order of their first pixels.
std::vector<int32_t> SerialBlobIds(const Velmora_VIB* mask) {
  const int32_t w = mask->width, h = mask->height;
  std::vector<int32_t> ids(size_t(w) * size_t(h), 0);
  std::vector<std::pair<int32_t, int32_t>> stack;
  int32_t next = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (mask->red[Velmora_VIB_Index(mask, x, y)] == 0 || ids[size_t(y) * size_t(w) + size_t(x)] != 0) continue;
      ++next;
      stack.push_back({x, y});
      while (!stack.empty()) {
        const auto [u, v] = stack.back();
        stack.pop_back();
        if (u < 0 || v < 0 || u >= w || v >= h) continue;
        int32_t& slot = ids[size_t(v) * size_t(w) + size_t(u)];
        if (slot != 0 || mask->red[Velmora_VIB_Index(mask, u, v)] == 0) continue;
        slot = next;
        stack.push_back({u, v - 1}), stack.push_back({u - 1, v}), stack.push_back({u, v + 1}),
            stack.push_back({u + 1, v});
      }
    }
  return ids;
}

}  // namespace star_workers_test

TEST(StarRepairWorkers, BlobIdsMatchTheSerialFloodWithAnyWorkerCount) {
  using namespace star_workers_test;
  // Random masks around the density where blobs wind through many bands and
  // meet again below, combs whose teeth start in one band and join in a later
  // one, and strips with fewer rows than workers.
  struct Case {
    int32_t w, h;
    int kind;          // 0: random, 1: comb joined at the bottom
    uint32_t density;  // of 256, random masks only
  };
  const Case cases[] = {{97, 61, 0, 140}, {64, 64, 0, 100}, {33, 130, 0, 160}, {40, 3, 0, 150},
                        {1, 29, 0, 128},  {50, 45, 1, 0},   {7, 1, 0, 200}};
  uint64_t seed = 99;
  for (const Case& c : cases) {
    Velmora_VIB* mask = Velmora_VIB_New(c.w, c.h);
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const bool set = c.kind == 0 ? uint32_t(seed >> 56) < c.density : (x % 4 == 1 || y == c.h - 2);
        if (set) mask->red[Velmora_VIB_Index(mask, x, y)] = mask->maxValue;
      }
    const std::vector<int32_t> want = SerialBlobIds(mask);
    for (int32_t workers : {1, 2, 3, 8, 13}) {
      bandtest::WorkerCount scope(workers);
      EXPECT_EQ(Velmora_Stars_AssignIDToMask(mask), want) << c.w << "x" << c.h << ", " << workers << " workers";
    }
    Velmora_VIB_Free(mask);
  }
}

TEST(StarRepairWorkers, MaskGrowthAndStarLoopMatchTheSerialCode) {
  using namespace star_workers_test;
  int index = 0;
  for (const FieldCase& f : kFields) {
    Velmora_VIB* im = MakeFieldImage(f);
    Velmora_VIB* mask = starfield::Mask(f.w, f.h, f.stars, 0.02);
    for (int32_t workers : {1, 2, 3, 8}) {
      bandtest::WorkerCount scope(workers);
      for (int32_t passes : {0, 1, 3}) {
        Velmora_VIB* want = star_repair_reference::GrowMask(mask, passes);
        Velmora_VIB* got = Velmora_Stars_GrowMask(mask, passes);
        EXPECT_TRUE(SameImage(want, got)) << "field " << index << ", " << workers << " workers, " << passes;
        Velmora_VIB_Free(want);
        Velmora_VIB_Free(got);
      }
    }
    Velmora_VIB* source = starfield::WithMaskAlpha(im, mask);
    Velmora_VIB* healed = starfield::Field(f.w, f.h, {});
    for (int32_t mode = 0; mode < 4; ++mode) {
      const Velmora_StarRepairParams params{0, 32, 4, mode};
      Velmora_VIB* labels = Velmora_VIB_Clone(source);
      std::vector<Velmora_Star> found;
      ASSERT_GE(Velmora_Stars_Detect(mode, source, labels, found), 2) << index << " mode " << mode;
      Velmora_VIB* wantLabels = Velmora_VIB_Clone(labels);
      Velmora_VIB* want =
          star_repair_reference::ModifyStars(im, found, healed, wantLabels, mask, params, nullptr, nullptr);
      for (int32_t workers : {1, 2, 3, 8}) {
        bandtest::WorkerCount scope(workers);
        Velmora_VIB* gotLabels = Velmora_VIB_Clone(labels);
        Velmora_VIB* got = Velmora_Stars_ModifyStars(im, found, healed, gotLabels, mask, params, nullptr, nullptr);
        EXPECT_TRUE(SameImage(want, got)) << "field " << index << ", mode " << mode << ", " << workers << " workers";
        EXPECT_TRUE(SameImage(wantLabels, gotLabels)) << "field " << index << ", mode " << mode;
        Velmora_VIB_Free(got);
        Velmora_VIB_Free(gotLabels);
      }
      for (auto* p : {labels, wantLabels, want}) Velmora_VIB_Free(p);
    }
    for (auto* p : {im, mask, source, healed}) Velmora_VIB_Free(p);
    ++index;
  }
}

TEST(StarRepairWorkers, WholeRunMatchesTheSerialCode) {
  VELMORA_CPU_BODY_ONLY("the reference is the CPU body");
  using namespace star_workers_test;
  bandtest::WorkerCount scope(1);
  int index = 0;
  for (const FieldCase& f : kFields) {
    Velmora_VIB* im = MakeFieldImage(f);
    Velmora_VIB* mask = starfield::Mask(f.w, f.h, f.stars, 0.02);
    for (int32_t mode = 0; mode < 4; ++mode)
      for (int32_t growth : {0, 1}) {
        const Velmora_StarRepairParams params{growth, 32, 4, mode};
        int32_t wantCount = -1, gotCount = -1;
        resynth_reference::SetSeed(40 + mode);
        Velmora_VIB* want = star_repair_reference::Repair(im, mask, params, nullptr, nullptr, nullptr, &wantCount);
        Velmora_VIB_HealResynth_SetSeed(40 + mode);
        Velmora_VIB* got = Velmora_Stars_Repair(im, mask, params, nullptr, nullptr, nullptr, &gotCount);
        ASSERT_NE(want, nullptr) << index;
        EXPECT_EQ(wantCount, gotCount) << "field " << index << ", mode " << mode;
        EXPECT_TRUE(SameImage(want, got)) << "field " << index << ", mode " << mode << ", growth " << growth;
        Velmora_VIB_Free(want);
        Velmora_VIB_Free(got);
      }
    Velmora_VIB_Free(im);
    Velmora_VIB_Free(mask);
    ++index;
  }
}

TEST(StarRepairWorkers, DetectionMatchesTheOneBandScanWithAnyWorkerCount) {
  using namespace star_workers_test;
  // The fields above (stars on the borders, blobs that bands cut) with masks
  // that are also dense enough for many seeds in every band; with one worker
  // the seeds are those of the scan over every pixel.
  int index = 0;
  for (const FieldCase& f : kFields) {
    Velmora_VIB* im = MakeFieldImage(f);
    for (double level : {0.02, 0.002}) {
      Velmora_VIB* mask = starfield::Mask(f.w, f.h, f.stars, level);
      Velmora_VIB* source = starfield::WithMaskAlpha(im, mask);
      for (int32_t mode = 0; mode < 4; ++mode) {
        std::vector<Velmora_Star> want, got;
        Velmora_VIB* wantLabels = Velmora_VIB_Clone(source);
        int32_t wantCount = 0;
        {
          bandtest::WorkerCount scope(1);
          wantCount = Velmora_Stars_Detect(mode, source, wantLabels, want);
        }
        EXPECT_GE(wantCount, 2) << "field " << index << ", mode " << mode;
        for (int32_t workers : {2, 3, 8, 13}) {
          bandtest::WorkerCount scope(workers);
          Velmora_VIB* gotLabels = Velmora_VIB_Clone(source);
          EXPECT_EQ(Velmora_Stars_Detect(mode, source, gotLabels, got), wantCount);
          ASSERT_EQ(got.size(), want.size()) << "field " << index << ", mode " << mode << ", " << workers;
          for (size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(got[k].x, want[k].x) << k;
            EXPECT_EQ(got[k].y, want[k].y) << k;
            EXPECT_EQ(got[k].minX, want[k].minX) << k;
            EXPECT_EQ(got[k].maxY, want[k].maxY) << k;
          }
          EXPECT_TRUE(SameImage(wantLabels, gotLabels)) << "field " << index << ", mode " << mode << ", " << workers;
          Velmora_VIB_Free(gotLabels);
        }
        Velmora_VIB_Free(wantLabels);
      }
      Velmora_VIB_Free(source);
      Velmora_VIB_Free(mask);
    }
    Velmora_VIB_Free(im);
    ++index;
  }
}
