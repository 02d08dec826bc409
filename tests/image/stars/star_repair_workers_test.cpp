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

}  // namespace star_workers_test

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
