#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "image/core/workers.h"
#include "tool_test_support.h"
#include "tools/wipe/wipe_banding.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// Straight sequential voting over rows of a w x h grid (row-major), as the
// correctors must behave: rows top to bottom, edge rows copied after each pass.
int32_t ReferenceRows(std::vector<Sample>& o, const std::vector<Sample>& w, int32_t W, int32_t H, Sample f) {
  if (H < 9) return 0;
  auto at = [&](std::vector<Sample>& v, int32_t x, int32_t y) -> Sample& { return v[size_t(y) * W + x]; };
  std::vector<Sample> wc = w;
  for (int32_t pass = 0; pass < 100; ++pass) {
    bool allStable = true;
    for (int32_t y = 4; y <= H - 5; ++y) {
      int64_t nK = 0, nR = 0, nL = 0;
      for (int32_t x = 0; x < W; ++x) {
        const Sample d = at(wc, x, y) - at(o, x, y);
        Sample c0 = 0, cR = 0, cL = 0;
        for (int32_t k = y - 3; k <= y + 3; ++k) {
          if (k == y) continue;
          const Sample dk = at(wc, x, k) - at(o, x, k);
          c0 += std::llabs(d - dk);
          cR += std::llabs(d - f - dk);
          cL += std::llabs(d + f - dk);
        }
        if (c0 < cR && c0 < cL) ++nK;
        else if (cR <= cL) ++nR;
        else ++nL;
      }
      float a;
      if (nR >= nK && nR > nL) a = float(f) * float(nR) / float(nR + nL);
      else if (nL >= nK && nL > nR) a = -(float(f) * float(nL) / float(nR + nL));
      else continue;
      allStable = false;
      for (int32_t x = 0; x < W; ++x) at(o, x, y) = Sample(float(at(o, x, y)) + a);
    }
    for (int32_t x = 0; x < W; ++x) {
      for (int32_t r = 0; r < 4; ++r) at(o, x, r) = at(o, x, 4);
      for (int32_t r = H - 4; r < H; ++r) at(o, x, r) = at(o, x, H - 5);
    }
    if (allStable) return pass + 1;
  }
  return 100;
}

std::vector<Sample> Plane(const Velmora_VIB* img, const Sample* p, bool transpose) {
  std::vector<Sample> v(size_t(img->width) * img->height);
  for (int32_t y = 0; y < img->height; ++y)
    for (int32_t x = 0; x < img->width; ++x)
      v[transpose ? size_t(x) * img->height + y : size_t(y) * img->width + x] = p[Velmora_VIB_Index(img, x, y)];
  return v;
}

// A flat noisy field with per-row (or per-column) offsets and a model whose
// range sets the step.
Velmora_VIB* Banded(int32_t w, int32_t h, bool columns, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 2000);
  std::vector<Sample> offset(size_t(columns ? w : h));
  for (auto& v : offset) v = Sample(rng() % 3 == 0 ? 30000 + rng() % 20000 : 0);
  Velmora_VIB* img = Velmora_VIB_New(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const Sample v = Sample(M / 8 + noise(rng)) + offset[size_t(columns ? x : y)];
      const uint32_t i = Velmora_VIB_Index(img, x, y);
      img->red[i] = v;
      img->green[i] = v / 2 + Sample(x);
      img->blue[i] = v / 3;
    }
  return img;
}

Velmora_VIB* RangeModel(int32_t w, int32_t h, Sample hi) {
  Velmora_VIB* o = Velmora_VIB_New(w, h);
  o->red[0] = o->green[0] = o->blue[0] = hi;  // range 0 .. hi: step hi / 99
  return o;
}

// The defective row (column) corrector on W against the sequential loop, at
// several worker counts.
void ExpectSequentialVotes(const Velmora_VIB* w, bool columns, Sample hi) {
  const Sample* wp[3] = {w->red, w->green, w->blue};
  std::vector<std::vector<Sample>> want(3);
  int32_t wantPasses = 0;
  for (int p = 0; p < 3; ++p) {
    const int32_t W = columns ? w->height : w->width, H = columns ? w->width : w->height;
    want[p].assign(size_t(W) * H, 0);
    wantPasses = std::max(wantPasses, ReferenceRows(want[p], Plane(w, wp[p], columns), W, H, hi / 99));
  }
  for (int32_t workers : {1, 2, 3, 8}) {
    SCOPED_TRACE(testing::Message() << w->width << "x" << w->height << (columns ? " columns" : " rows") << ", workers "
                                    << workers);
    Velmora_VIB_Workers_OverrideCount(workers);
    Velmora_VIB* o = RangeModel(w->width, w->height, hi);
    const int32_t passes = columns ? Application_OrbWipe_Banding_BiasCorrect_DefectiveSensorColumn(o, w, true)
                                   : Application_OrbWipe_Banding_BiasCorrect_DefectiveSensorRow(o, w, true);
    EXPECT_EQ(passes, wantPasses);
    const Sample* op[3] = {o->red, o->green, o->blue};
    for (int p = 0; p < 3; ++p) EXPECT_EQ(Plane(o, op[p], columns), want[p]) << "plane " << p;
    Velmora_VIB_Free(o);
  }
  Velmora_VIB_Workers_OverrideCount(0);
}

TEST(WipeDefectVoting, MatchesTheSequentialLoopForEveryWorkerCount) {
  struct Case {
    int32_t w, h;
    bool columns;
    Sample hi;
  } cases[] = {{40, 37, false, 99 * 3000}, {37, 40, true, 99 * 3000},   {23, 9, false, 99 * 5000},
               {9, 23, true, 99 * 700},    {64, 48, false, 99 * 16000}, {48, 64, true, 99 * 16000}};
  for (const Case& c : cases) {
    Velmora_VIB* w = Banded(c.w, c.h, c.columns, uint32_t(c.w * 7 + c.h));
    ExpectSequentialVotes(w, c.columns, c.hi);
    Velmora_VIB_Free(w);
  }
}

// The votes run on 32-bit rows (W less its minimum) while W's range, the
// step and each row's offset differences allow, else on 64 bits: W's range
// just inside 2^31 with a step whose moves leave that margin on some rows
// and not others, ranges past it, below zero, and steps past 2^31 / 6; row
// lengths around the vector widths.
TEST(WipeDefectVoting, MatchesTheSequentialLoopAtTheLimitsOfThe32BitVotes) {
  const bool wide = sizeof(Sample) == 8;
  struct Case {
    int32_t w, h;
    bool columns;
    int64_t low, range;  // W's smallest sample and its range (two pixels pin them)
    int64_t hi;          // the model's range: the step is hi / 99
  } cases[] = {
      {17, 33, false, 0, INT32_MAX - 500, 99 * 2000},
      {33, 17, true, -(int64_t(1) << 30), INT32_MAX - 500, 99 * 2000},
      {31, 20, false, -(int64_t(1) << 30), INT32_MAX, 99 * 1500},
      {20, 31, true, 1000, int64_t(1) << 31, 99 * 3000},
      {41, 24, false, -(int64_t(1) << 40), int64_t(1) << 33, 99 * 3000},
      {24, 41, true, 0, 200000, 99 * int64_t(400000000)},
  };
  for (const Case& c : cases) {
    if (!wide && (c.range > INT32_MAX / 2 || c.hi > INT32_MAX || c.low < INT32_MIN / 2)) continue;
    Velmora_VIB* w = Banded(c.w, c.h, c.columns, uint32_t(c.w * 5 + c.h));
    for (Sample* p : {w->red, w->green, w->blue}) {
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x) p[Velmora_VIB_Index(w, x, y)] += Sample(c.low);
      p[Velmora_VIB_Index(w, 3, 5)] = Sample(c.low);
      p[Velmora_VIB_Index(w, c.w - 2, c.h - 3)] = Sample(c.low + c.range);
    }
    ExpectSequentialVotes(w, c.columns, Sample(c.hi));
    Velmora_VIB_Free(w);
  }
}

TEST(WipeDefectVoting, FindsTheBandsAndLeavesFlatPlanesAlone) {
  // Rows 10 and 11 are 40000 brighter; the model must lift them against the
  // others by about that much, and a plane with a constant model stays cleared
  // through all passes (its step is 0).
  const int32_t w = 48, h = 32;
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0, 500);
  Velmora_VIB* img = Velmora_VIB_New(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(img, x, y);
      img->red[i] = Sample(M / 10 + noise(rng)) + ((y == 10 || y == 11) ? 40000 : 0);
      img->green[i] = img->blue[i] = M / 10;
    }
  Velmora_VIB* o = Velmora_VIB_New(w, h);
  o->red[0] = 99 * 1000;
  EXPECT_EQ(Application_OrbWipe_Banding_BiasCorrect_DefectiveSensorRow(o, img, true), 100);
  const Sample base = o->red[Velmora_VIB_Index(o, 0, 20)];
  for (int32_t y : {10, 11}) EXPECT_NEAR(double(o->red[Velmora_VIB_Index(o, 5, y)] - base), 40000.0, 4000.0);
  for (int32_t y = 0; y < h; ++y) {
    if (y == 10 || y == 11) continue;
    EXPECT_NEAR(double(o->red[Velmora_VIB_Index(o, 5, y)] - base), 0.0, 3000.0) << "row " << y;
    EXPECT_EQ(o->green[Velmora_VIB_Index(o, 7, y)], 0);
  }
  Velmora_VIB_Free(o);
  Velmora_VIB_Free(img);
}

TEST(WipeDefectVoting, SplitVoteIsStableAndShortImagesKeepTheClearedModel) {
  // Every row alternates between pixels that want to go up and down in equal
  // numbers: no row moves, the first pass ends the voting.
  const int32_t w = 20, h = 16;
  Velmora_VIB* img = Velmora_VIB_New(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(img, x, y);
      const Sample v = ((x & 1) ? 1 : -1) * ((y & 1) ? 5000 : -5000);
      img->red[i] = img->green[i] = img->blue[i] = M / 2 + v;
    }
  Velmora_VIB* o = RangeModel(w, h, 99 * 4000);
  EXPECT_EQ(Application_OrbWipe_Banding_BiasCorrect_DefectiveSensorRow(o, img, true), 1);
  for (int32_t y = 0; y < h; ++y) EXPECT_EQ(o->red[Velmora_VIB_Index(o, 3, y)], 0);
  Velmora_VIB_Free(o);
  Velmora_VIB_Free(img);

  Velmora_VIB* shortImg = Banded(30, 8, false, 3);
  Velmora_VIB* so = RangeModel(30, 8, 99 * 3000);
  EXPECT_EQ(Application_OrbWipe_Banding_BiasCorrect_DefectiveSensorRow(so, shortImg, true), 0);
  for (int32_t y = 0; y < 8; ++y) EXPECT_EQ(so->red[Velmora_VIB_Index(so, 2, y)], 0);
  EXPECT_EQ(so->alpha, nullptr);
  Velmora_VIB_Free(so);
  Velmora_VIB_Free(shortImg);
}

TEST(WipeLimitContrast, ReplacesOnlyColumnsThatAStrictMajorityMakesWorse) {
  // W is flat. The model has a bar in column 5 over rows 0..5 (6 of 12 rows:
  // a tie, kept) and in column 12 over rows 0..6 (a majority, replaced by
  // the horizontal median, which is the flat 0). Rows for columns through the
  // horizontal corrector on the transposed case.
  const int32_t w = 20, h = 12;
  Velmora_VIB* img = Velmora_VIB_New(w, h);
  Velmora_VIB* imgT = Velmora_VIB_New(h, w);
  for (Velmora_VIB* i : {img, imgT})
    for (Sample* p : {i->red, i->green, i->blue})
      for (size_t k = 0; k < Velmora_VIB_PlaneSamples(i); ++k) p[k] = M / 4;
  Velmora_VIB* o = Velmora_VIB_New(w, h);
  Velmora_VIB* oT = Velmora_VIB_New(h, w);
  for (int32_t y = 0; y < 7; ++y) {
    if (y < 6) o->red[Velmora_VIB_Index(o, 5, y)] = oT->red[Velmora_VIB_Index(oT, y, 5)] = 9000;
    o->red[Velmora_VIB_Index(o, 12, y)] = oT->red[Velmora_VIB_Index(oT, y, 12)] = 9000;
  }
  for (int32_t workers : {1, 3}) {
    Velmora_VIB_Workers_OverrideCount(workers);
    Velmora_VIB* a = Velmora_VIB_Clone(o);
    Velmora_VIB* b = Velmora_VIB_Clone(oT);
    Application_OrbWipe_Banding_BiasCorrect_VerticalLimitContrast(a, img, nullptr, nullptr);
    Application_OrbWipe_Banding_BiasCorrect_HorizontalLimitContrast(b, imgT, nullptr, nullptr);
    for (int32_t y = 0; y < h; ++y) {
      EXPECT_EQ(a->red[Velmora_VIB_Index(a, 5, y)], y < 6 ? 9000 : 0);
      EXPECT_EQ(a->red[Velmora_VIB_Index(a, 12, y)], 0);
      EXPECT_EQ(b->red[Velmora_VIB_Index(b, y, 5)], y < 6 ? 9000 : 0);
      EXPECT_EQ(b->red[Velmora_VIB_Index(b, y, 12)], 0);
    }
    Velmora_VIB_Free(a);
    Velmora_VIB_Free(b);
  }
  Velmora_VIB_Workers_OverrideCount(0);
  // A stop request leaves the model as it was.
  Velmora_VIB* c = Velmora_VIB_Clone(o);
  Application_OrbWipe_Banding_BiasCorrect_VerticalLimitContrast(
      c, img, [](void*, int32_t, int32_t) { return 1; }, nullptr);
  EXPECT_EQ(c->red[Velmora_VIB_Index(c, 12, 0)], 9000);
  for (Velmora_VIB* i : {img, imgT, o, oT, c}) Velmora_VIB_Free(i);
}

}  // namespace
