// The star repair run: mask growth, blob ids, the multi-core test, and whole
// runs on synthetic fields with elongated, doubled and bloomed stars.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "image/repair/resynth.h"
#include "image/stars/star_repair.h"
#include "star_field.h"

using namespace starfield;

namespace {

Velmora_VIB* StarMask(int32_t w, int32_t h, const std::vector<std::pair<int, int>>& on) {
  Velmora_VIB* m = Velmora_VIB_New(w, h);
  for (auto [x, y] : on) {
    const uint32_t i = Velmora_VIB_Index(m, x, y);
    m->red[i] = m->green[i] = m->blue[i] = kMax;
  }
  return m;
}

int CountSet(const Velmora_VIB* m) {
  int n = 0;
  for (int32_t y = 0; y < m->height; ++y)
    for (int32_t x = 0; x < m->width; ++x) n += m->red[Velmora_VIB_Index(m, x, y)] != 0;
  return n;
}

// Elongated stars (sigma 3.2 across, 1.4 down) well apart.
const std::vector<Star> kElongated = {
    {20, 18, 3.2, 1.4, 0.6, 0}, {60, 20, 3.0, 1.5, 0.5, 0}, {25, 52, 1.4, 3.0, 0.55, 0}, {70, 55, 3.0, 1.4, 0.65, 0}};

}  // namespace

TEST(StarRepair, GrowMaskDilatesAwayFromTheBorder) {
  struct Case {
    int32_t passes;
    std::vector<std::pair<int, int>> on;
    int expected;
  };
  const Case cases[] = {
      {0, {{5, 5}}, 1},  {1, {{5, 5}}, 5},
      {2, {{5, 5}}, 13}, {1, {{1, 1}}, 3},  // (0, 1) and (1, 0) lie on the border: only (2, 1) and (1, 2) join
      {1, {{0, 0}}, 1},                     // a border pixel grows nothing
  };
  for (const Case& c : cases) {
    Velmora_VIB* m = StarMask(12, 12, c.on);
    Velmora_VIB* g = Velmora_Stars_GrowMask(m, c.passes);
    EXPECT_EQ(CountSet(g), c.expected) << c.passes << " from " << c.on[0].first;
    // The outermost rows and columns never gain a pixel.
    for (int32_t k = 0; k < 12; ++k)
      for (auto [x, y] : {std::pair{k, 0}, std::pair{k, 11}, std::pair{0, k}, std::pair{11, k}}) {
        const bool was = std::find(c.on.begin(), c.on.end(), std::pair<int, int>{x, y}) != c.on.end();
        EXPECT_EQ(g->red[Velmora_VIB_Index(g, x, y)] != 0, was) << x << "," << y;
      }
    Velmora_VIB_Free(m);
    Velmora_VIB_Free(g);
  }
}

TEST(StarRepair, BlobIdsAndMultiCoreTest) {
  // Blob 1: (2..6, 2); blob 2: (2..3, 5..6); (8, 8) and (9, 9) touch only at a corner.
  std::vector<std::pair<int, int>> on = {{2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {2, 5},
                                         {3, 5}, {2, 6}, {3, 6}, {8, 8}, {9, 9}};
  Velmora_VIB* m = StarMask(12, 12, on);
  const std::vector<int32_t> ids = Velmora_Stars_AssignIDToMask(m);
  auto id = [&](int x, int y) { return ids[size_t(y) * 12 + size_t(x)]; };
  EXPECT_EQ(id(2, 2), 1);
  EXPECT_EQ(id(6, 2), 1);
  EXPECT_EQ(id(3, 6), 2);
  EXPECT_EQ(id(8, 8), 3);
  EXPECT_EQ(id(9, 9), 4);
  EXPECT_EQ(id(0, 0), 0);

  // Two cores (green ids 1 and 2) in blob 1, one core in blob 2.
  Velmora_VIB* labels = Velmora_VIB_New(12, 12);
  labels->green[Velmora_VIB_Index(labels, 2, 2)] = 1;
  labels->green[Velmora_VIB_Index(labels, 6, 2)] = 2;
  labels->green[Velmora_VIB_Index(labels, 2, 5)] = 3;
  for (int round = 0; round < 2; ++round) {  // the second round answers from the marks
    EXPECT_EQ(Velmora_Stars_BlobHasMultiCore(m, labels, 4, 2), 1) << round;
    EXPECT_EQ(Velmora_Stars_BlobHasMultiCore(m, labels, 3, 6), 0) << round;
    EXPECT_EQ(Velmora_Stars_BlobHasMultiCore(m, labels, 0, 0), 0) << round;
  }
  EXPECT_EQ(labels->blue[Velmora_VIB_Index(labels, 6, 2)], kVelmora_StarsMultiCoreMark);
  EXPECT_EQ(labels->blue[Velmora_VIB_Index(labels, 3, 5)], kVelmora_StarsVisitedMark);
  Velmora_VIB_Free(m);
  Velmora_VIB_Free(labels);
}

TEST(StarRepair, ElongatedStarsComeOutRoundInEveryMode) {
  Velmora_VIB_HealResynth_SetSeed(77);
  Velmora_VIB* im = Field(96, 72, kElongated);
  Velmora_VIB* mask = Mask(96, 72, kElongated);
  for (const Star& s : kElongated) ASSERT_GT(Ellipticity(im, s.x, s.y, 9, 0.3), 0.45);
  for (int32_t mode = 0; mode < 4; ++mode) {
    const Velmora_StarRepairParams params{1, 32, 4, mode};
    int32_t n = 0;
    Velmora_VIB* out = Velmora_Stars_Repair(im, mask, params, nullptr, nullptr, nullptr, &n);
    ASSERT_NE(out, nullptr) << "mode " << mode;
    EXPECT_GE(n, 4) << "mode " << mode;
    // The core (the light above 30 % of the peak) comes out round in every
    // mode; the blob modes rebuild the whole star from rings, the radial warp
    // of core fit maps the rim at half maximum onto a circle and only
    // squeezes the wings between that circle and the box's outer circle.
    for (const Star& s : kElongated) {
      EXPECT_LT(Ellipticity(out, s.x, s.y, 9, 0.3), 0.15) << "mode " << mode << " star at " << s.x;
      EXPECT_LT(Ellipticity(out, s.x, s.y, 9), mode == 0 ? 0.4 : 0.05) << "mode " << mode << " star at " << s.x;
    }
    // Every sample below the maximum.
    for (int32_t y = 0; y < 72; ++y)
      for (int32_t x = 0; x < 96; ++x) ASSERT_LT(out->red[Velmora_VIB_Index(out, x, y)], kMax);
    Velmora_VIB_Free(out);
  }
  Velmora_VIB_Free(im);
  Velmora_VIB_Free(mask);
}

TEST(StarRepair, DebloomRemovesAVerticalStreak) {
  Velmora_VIB_HealResynth_SetSeed(78);
  const std::vector<Star> stars = {{30, 30, 2.0, 2.0, 0.8, 16}};
  Velmora_VIB* im = Field(60, 60, stars);
  Velmora_VIB* mask = Mask(60, 60, stars, 0.02);
  Velmora_VIB* out = Velmora_Stars_Repair(im, mask, Velmora_StarRepairParams{1, 32, 4, VELMORA_STARS_DEBLOOM}, nullptr,
                                          nullptr, nullptr, nullptr);
  ASSERT_NE(out, nullptr);
  // Along the streak, away from the star, the column is back to background.
  for (int32_t y : {16, 20, 40, 44}) {
    const double before = double(im->red[Velmora_VIB_Index(im, 30, y)]) / double(kMax);
    const double after = double(out->red[Velmora_VIB_Index(out, 30, y)]) / double(kMax);
    EXPECT_GT(before, 0.4) << y;
    EXPECT_LT(after, kBackground + 0.05) << y;
  }
  // The star itself is still there.
  EXPECT_GT(double(out->red[Velmora_VIB_Index(out, 30, 30)]) / double(kMax), 0.3);
  Velmora_VIB_Free(im);
  Velmora_VIB_Free(mask);
  Velmora_VIB_Free(out);
}

TEST(StarRepair, NothingToRepairGivesNoResult) {
  Velmora_VIB* im = Field(40, 30, {});
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> on;
  };
  const Case cases[] = {{"empty mask", {}}, {"mask on the outermost row only", {{3, 0}, {4, 0}, {5, 0}}}};
  for (const Case& c : cases) {
    Velmora_VIB* m = StarMask(40, 30, c.on);
    int32_t n = -1;
    EXPECT_EQ(Velmora_Stars_Repair(im, m, Velmora_StarRepairParams{0, 32, 4, 1}, nullptr, nullptr, nullptr, &n),
              nullptr)
        << c.what;
    EXPECT_EQ(n, 0) << c.what;
    Velmora_VIB_Free(m);
  }
  Velmora_VIB* small = StarMask(20, 30, {});
  EXPECT_EQ(Velmora_Stars_Repair(im, small, Velmora_StarRepairParams{0, 32, 4, 0}, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  Velmora_VIB_Free(small);
  Velmora_VIB_Free(im);
}

TEST(StarRepair, StarLoopIsOrderFreeAndStopsAfterOneStar) {
  // A doubled star (two cores in one blob) and a star at the border whose box
  // leaves the image; overlapping boxes combine by the maximum.
  const std::vector<Star> stars = {{20, 20, 2.0, 2.0, 0.6, 0}, {25, 21, 2.0, 2.0, 0.5, 0}, {2, 30, 2.0, 2.0, 0.6, 0}};
  Velmora_VIB* im = Field(48, 40, stars);
  Velmora_VIB* mask = Mask(48, 40, stars, 0.02);
  Velmora_VIB* source = WithMaskAlpha(im, mask);
  for (int32_t mode = 0; mode < 4; ++mode) {
    const Velmora_StarRepairParams params{0, 32, 4, mode};
    Velmora_VIB* labels = Velmora_VIB_Clone(source);
    std::vector<Velmora_Star> found;
    ASSERT_GE(Velmora_Stars_Detect(mode, source, labels, found), 2) << mode;
    Velmora_VIB* healed = Field(48, 40, {});
    Velmora_VIB* labels2 = Velmora_VIB_Clone(labels);
    Velmora_VIB* a = Velmora_Stars_ModifyStars(im, found, healed, labels, mask, params, nullptr, nullptr);
    std::vector<Velmora_Star> reversed(found.rbegin(), found.rend());
    Velmora_VIB* b = Velmora_Stars_ModifyStars(im, reversed, healed, labels2, mask, params, nullptr, nullptr);
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 48; ++x)
        ASSERT_EQ(a->red[Velmora_VIB_Index(a, x, y)], b->red[Velmora_VIB_Index(b, x, y)])
            << mode << " " << x << "," << y;

    // A stop at the first report: one star rebuilt, the others not.
    struct Count {
      int calls = 0;
    } count;
    auto stop = [](void* c, int32_t, int32_t) {
      ++static_cast<Count*>(c)->calls;
      return 1;
    };
    Velmora_VIB* labels3 = Velmora_VIB_Clone(source);
    Velmora_Stars_Detect(mode, source, labels3, found);
    Velmora_VIB* one = Velmora_Stars_ModifyStars(im, found, healed, labels3, mask, params, stop, &count);
    EXPECT_EQ(count.calls, 1) << mode;
    int changed = 0;
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 48; ++x)
        changed += one->red[Velmora_VIB_Index(one, x, y)] != healed->red[Velmora_VIB_Index(healed, x, y)];
    EXPECT_GT(changed, 0) << mode;
    for (auto* p : {labels, labels2, labels3, healed, a, b, one}) Velmora_VIB_Free(p);
  }
  for (auto* p : {im, mask, source}) Velmora_VIB_Free(p);
}
