// The mask generator's operators on small synthetic images.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "image/core/workers.h"
#include "image/rank/rank_median.h"
#include "tool_test_support.h"
#include "tools/extract/extract.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;

// Collects the coordinates of the lit pixels and checks the mask's form on the way: grey
// throughout, and each sample either 0 or maxValue. The checks are EXPECTs, so a malformed mask
// fails the running test but still yields its set. After they hold, reading red alone decides
// whether a pixel is set.
Pixels SetPixelsOf(const Velmora_VIB* m) {
  Pixels out;
  for (int32_t y = 0; y < m->height; ++y)
    for (int32_t x = 0; x < m->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(m, x, y);
      EXPECT_EQ(m->red[i], m->green[i]);
      EXPECT_EQ(m->red[i], m->blue[i]);
      EXPECT_TRUE(m->red[i] == 0 || m->red[i] == m->maxValue) << x << "," << y;
      if (m->red[i]) out.insert({x, y});
    }
  return out;
}

// The caller owns the returned image and has to free it. The tests start from this flat field and
// plant single pixels with Put, so whatever an operator selects can be traced to those pixels.
Velmora_VIB* FlatExtract(int32_t w, int32_t h, Velmora_VIB_Sample v) {
  Velmora_VIB* img = Velmora_VIB_New(w, h);
  for (uint32_t i = 0; i < uint32_t(w * h); ++i) img->red[i] = img->green[i] = img->blue[i] = v;
  return img;
}

void Put(Velmora_VIB* img, int32_t x, int32_t y, Velmora_VIB_Sample r, Velmora_VIB_Sample g, Velmora_VIB_Sample b) {
  const uint32_t i = Velmora_VIB_Index(img, x, y);
  img->red[i] = r, img->green[i] = g, img->blue[i] = b;
}

// The braces fill the struct by position, and the struct's order differs from this parameter list:
// size, offset, channel, op, combine, threshold. A field added or moved in Velmora_ExtractParams
// has to be followed here, since neighbouring int32_t values would swap without a compile error.
Velmora_ExtractParams Params(int32_t op, int32_t size, int32_t offset, Velmora_VIB_Sample threshold,
                             int32_t channel = 0, int32_t combine = 0) {
  return Velmora_ExtractParams{size, offset, channel, op, combine, threshold};
}

// Runs one operator without progress or status callbacks and reduces the mask to its set of lit
// pixels, freeing the mask itself. Callers can therefore compare the result directly with a
// literal set.
Pixels Generate(const Velmora_VIB* src, const Velmora_ExtractParams& p, const Velmora_VIB* previous = nullptr) {
  Velmora_VIB* m = Velmora_Extract_Generate(src, previous, p, nullptr, nullptr, nullptr);
  EXPECT_NE(m, nullptr);
  // The empty set alone would satisfy a test that wants no pixels; it is the EXPECT_NE above that
  // makes a null mask fail there too.
  if (!m) return {};
  EXPECT_EQ(m->width, src->width);
  EXPECT_EQ(m->height, src->height);
  Pixels out = SetPixelsOf(m);
  Velmora_VIB_Free(m);
  return out;
}

// Shared with the callback below, which ignores its context pointer. A test has to clear it before
// each run, or the entries of the previous run stay in front.
std::vector<std::string> gStatus;
void RecordStatus(void*, int32_t i, int32_t n) { gStatus.push_back(std::to_string(i) + "/" + std::to_string(n)); }

// A uniform field gives no stars even though it is not black, and a single lit pixel gives exactly
// itself, with none of its neighbours.
TEST(ExtractGenerate, StarExtractionSelectsAPointNotAFlatField) {
  Velmora_VIB* flat = FlatExtract(40, 30, M / 10);
  EXPECT_TRUE(Generate(flat, Params(VELMORA_GEN_STARS, 8, 8, M)).empty());
  Velmora_VIB* star = FlatExtract(40, 30, 0);
  Put(star, 20, 15, M, M, M);
  EXPECT_EQ(Generate(star, Params(VELMORA_GEN_STARS, 8, 8, M)), (Pixels{{20, 15}}));
  Velmora_VIB_Free(flat);
  Velmora_VIB_Free(star);
}

TEST(ExtractGenerate, IterationsRunOnlyWhileTheLimitFits) {
  Velmora_VIB* img = FlatExtract(16, 12, 0);
  // The limits quoted beside the cases fit k x (k + offset), with k falling from size to 1: 8 x 16
  // = 128 down to 1 x 9 = 9, and 6 x 36 = 216 down to 1 x 31 = 31. With size 20, k = 7 would need
  // 7 x 37 = 259 and is skipped. Skipped steps still count in the number reported, so k = 6
  // appears as 20 - 6 + 1 = 15. Size 0 reports nothing.
  struct Case {
    int32_t size, offset;
    std::vector<std::string> want;
  } cases[] = {
      {8, 8, {"1/8", "2/8", "3/8", "4/8", "5/8", "6/8", "7/8", "8/8"}},  // limits 128 .. 9
      {20, 30, {"15/20", "16/20", "17/20", "18/20", "19/20", "20/20"}},  // only k = 6 .. 1 (216 .. 31)
      {0, 0, {}},
  };
  for (const Case& c : cases) {
    gStatus.clear();
    Velmora_VIB* m = Velmora_Extract_Generate(img, nullptr, Params(VELMORA_GEN_STARS, c.size, c.offset, M), nullptr,
                                              nullptr, RecordStatus);
    EXPECT_EQ(gStatus, c.want) << c.size << " " << c.offset;
    Velmora_VIB_Free(m);
  }
  Velmora_VIB_Free(img);
}

TEST(ExtractGenerate, HighlightTaggingByChannelSelector) {
  // Pixels at the top of one channel each, and one just below the threshold.
  Velmora_VIB* img = FlatExtract(5, 1, 0);
  Put(img, 0, 0, M, 0, 0);
  // With a threshold of M, a sample of M - 1 still counts as a highlight, while the M - 2 of pixel
  // 3 does not. The two pixels together fix that one-step margin.
  Put(img, 1, 0, 0, M - 1, 0);
  Put(img, 2, 0, 0, 0, M);
  Put(img, 3, 0, M - 2, M - 2, M - 2);
  // Selectors 0 and 1 both accept a highlight in any channel, 2 to 4 look at red, green or blue
  // alone, and 5 to 7 at the pairs red-green, red-blue and green-blue. An unknown selector such as
  // 9 tags nothing but still returns a mask.
  struct Case {
    int32_t channel;
    Pixels want;
  } cases[] = {
      {0, {{0, 0}, {1, 0}, {2, 0}}}, {1, {{0, 0}, {1, 0}, {2, 0}}}, {2, {{0, 0}}},         {3, {{1, 0}}}, {4, {{2, 0}}},
      {5, {{0, 0}, {1, 0}}},         {6, {{0, 0}, {2, 0}}},         {7, {{1, 0}, {2, 0}}}, {9, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Generate(img, Params(VELMORA_GEN_HIGHLIGHTS, 8, 8, M, c.channel)), c.want) << c.channel;
  Velmora_VIB_Free(img);
}

TEST(ExtractGenerate, PeaksByColourAndBrightness) {
  // A red and a white point on black; a dim white point below the threshold.
  Velmora_VIB* img = FlatExtract(30, 20, 0);
  Put(img, 8, 10, M - 1, M / 20, M / 20);
  Put(img, 20, 10, M - 1, M - 1, M - 1);
  Put(img, 25, 5, M / 10, M / 10, M / 10);
  // The white point is as bright as the red one, so only its lack of colour keeps it out here. The
  // brightness operator below takes both, and takes the point at M / 10 as well once the threshold
  // falls to M / 20.
  EXPECT_EQ(Generate(img, Params(VELMORA_GEN_COLOURED_PEAKS, 4, 4, M / 2)), (Pixels{{8, 10}}));
  EXPECT_EQ(Generate(img, Params(VELMORA_GEN_BRIGHT_PEAKS, 4, 4, M / 2)), (Pixels{{8, 10}, {20, 10}}));
  EXPECT_EQ(Generate(img, Params(VELMORA_GEN_BRIGHT_PEAKS, 4, 4, M / 20)), (Pixels{{8, 10}, {20, 10}, {25, 5}}));
  Velmora_VIB_Free(img);
}

TEST(ExtractGenerate, DarkAnomaliesAgainstTheMedian) {
  const Velmora_VIB_Sample bg = M / 4 * 3;
  // One dark pixel cannot move the median of a 3-wide window, so the median stays at bg and the
  // pixel lies about M / 4 below it. Offset 1 tolerates M / 30, which that drop exceeds; offset 10
  // tolerates M / 3, which covers it.
  Velmora_VIB* img = FlatExtract(12, 10, bg);
  Put(img, 5, 5, M / 2, M / 2, M / 2);   // a dark pixel
  Put(img, 8, 3, bg - M / 100, bg, bg);  // slightly dark: within the tolerance of M / 30
  for (int32_t op : {VELMORA_GEN_DARK, VELMORA_GEN_DARK_MINIMA})
    EXPECT_EQ(Generate(img, Params(op, 3, 1, M)), (Pixels{{5, 5}})) << op;
  // A wider tolerance lets it pass; pixels brighter than the threshold in all
  // channels are never dark anomalies.
  EXPECT_TRUE(Generate(img, Params(VELMORA_GEN_DARK, 3, 10, M)).empty());
  // Here even the dark pixel, at M / 2, is above the threshold of M / 4 in all channels, so it is
  // excluded despite its distance from the median.
  EXPECT_TRUE(Generate(img, Params(VELMORA_GEN_DARK, 3, 1, M / 4)).empty());
  Velmora_VIB_Free(img);
}

TEST(ExtractGenerate, CentreDisc) {
  Velmora_VIB* img = FlatExtract(100, 60, 0);
  // The radius is the width times threshold / M, truncated. Rounding the half up matters for an
  // odd M: with M = 255, 100 x 127 / 255 truncates to 49, while 100 x 128 / 255 gives the 50
  // wanted here.
  Velmora_VIB* m =
      Velmora_Extract_Generate(img, nullptr, Params(VELMORA_GEN_DISC, 8, 8, (M + 1) / 2), nullptr, nullptr, nullptr);
  ASSERT_NE(m, nullptr);
  auto on = [&](int32_t x, int32_t y) { return m->red[Velmora_VIB_Index(m, x, y)] != 0; };
  // Radius 50 around (50, 30), clipped by the image.
  EXPECT_TRUE(on(50, 30));
  EXPECT_TRUE(on(50, 0));
  EXPECT_TRUE(on(50, 59));
  EXPECT_TRUE(on(1, 30));
  // This pixel is exactly 50 from the centre and is off, while (1, 30) at 49 is on: the radius
  // itself is excluded.
  EXPECT_FALSE(on(0, 30));
  EXPECT_TRUE(on(99, 30));
  EXPECT_FALSE(on(0, 0));
  EXPECT_FALSE(on(99, 59));
  Velmora_VIB_Free(m);
  Velmora_VIB_Free(img);
}

TEST(ExtractGenerate, CombineWithThePreviousMask) {
  // New mask: the disc of radius 1 at the centre of a 5 x 1 row, i.e. pixel 2.
  Velmora_VIB* img = FlatExtract(5, 1, 0);
  // The + 1 keeps the radius from truncating to 0 when M is not a multiple of 5. With M = 1023, 5
  // x 204 / 1023 gives 0 and 5 x 205 / 1023 gives 1.
  const Velmora_VIB_Sample oneFifth = M / 5 + 1;  // radius trunc(5 x T / M) = 1
  Velmora_VIB* prev = Velmora_VIB_New(5, 1);
  for (int32_t x : {1, 2}) prev->red[x] = prev->green[x] = prev->blue[x] = M;
  // The previous mask holds pixels 1 and 2, the new one pixel 2. Mode 0 takes the new mask alone,
  // 1 the union, 2 the previous mask minus the new one, and 3 the pixels in both.
  struct Case {
    int32_t combine;
    Pixels want;
  } cases[] = {
      {0, {{2, 0}}},
      {1, {{1, 0}, {2, 0}}},
      {2, {{1, 0}}},
      {3, {{2, 0}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Generate(img, Params(VELMORA_GEN_DISC, 8, 8, oneFifth, 0, c.combine), prev), c.want) << c.combine;
  // Subtracting an identical mask leaves nothing.
  Velmora_VIB* same = Velmora_VIB_New(5, 1);
  same->red[2] = same->green[2] = same->blue[2] = M;
  EXPECT_TRUE(Generate(img, Params(VELMORA_GEN_DISC, 8, 8, oneFifth, 0, 2), same).empty());
  Velmora_VIB_Free(same);
  Velmora_VIB_Free(prev);
  Velmora_VIB_Free(img);
}

TEST(ExtractGenerate, EveryOperatorGivesATwoLevelMask) {
  // A noisy field with a bright streak, a dark spot and a bright column.
  Velmora_VIB* img = Velmora_VIB_New(48, 40);
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 48; ++x) {
      // The pattern stays between M / 8 and roughly M / 6, so the column at M / 2 and the two
      // points stand clear of it.
      const Velmora_VIB_Sample v = M / 8 + ((x * 7 + y * 13) % 17) * (M / 400);
      Put(img, x, y, v, v + (x % 3) * (M / 500), v);
    }
  for (int32_t y = 0; y < 40; ++y) Put(img, 30, y, M / 2, M / 2, M / 2);
  Put(img, 10, 10, M - 1, M - 1, M - 1);
  Put(img, 20, 25, 0, 0, 0);
  for (int32_t op = 0; op <= 13; ++op) {
    Velmora_VIB* m = Velmora_Extract_Generate(img, nullptr, Params(op, 4, 4, M / 2), nullptr, nullptr, nullptr);
    ASSERT_NE(m, nullptr) << op;
    // The returned set is dropped on purpose: the expectations inside the helper are the test.
    SetPixelsOf(m);
    Velmora_VIB_Free(m);
  }
  // The star extraction finds the bright point.
  EXPECT_TRUE(Generate(img, Params(VELMORA_GEN_STARS, 8, 8, M)).count({10, 10}));
  Velmora_VIB_Free(img);
}

// The dark operators as whole-image steps: the median image of the source,
// the per-pixel test against it, and the local-minimum rule of operator 3.
Pixels ReferenceDark(const Velmora_VIB* src, const Velmora_ExtractParams& p) {
  Velmora_VIB* d = Velmora_VIB_Median(src, p.size, nullptr, nullptr);
  // The tolerance is offset thirtieths of the maximum. A negative offset makes it negative; the
  // difference tested below cannot be less than 0, so every pixel then starts as dark and only the
  // threshold can clear it.
  const Velmora_VIB_Sample t = Velmora_VIB_Trunc(double(src->maxValue) * double(p.offset) * (1.0 / 30));
  const Velmora_VIB_Sample* in[3] = {src->red, src->green, src->blue};
  const Velmora_VIB_Sample* med[3] = {d->red, d->green, d->blue};
  std::vector<uint8_t> set(size_t(src->width) * size_t(src->height));
  for (int32_t y = 0; y < src->height; ++y)
    for (int32_t x = 0; x < src->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(src, x, y);
      bool dark = false;
      // Taking the maximum first turns a pixel brighter than its median into a difference of 0.
      // One channel beyond the tolerance is enough.
      for (int c = 0; c < 3; ++c) dark |= std::max(in[c][i], med[c][i]) - in[c][i] > t;
      uint8_t& v = set[size_t(y) * size_t(src->width) + size_t(x)];
      if (dark) v = 1;
      // This comes after the dark test so that it overrides it. All three channels have to exceed
      // the threshold; a pixel with one channel at or below it stays set.
      if (in[0][i] > p.threshold && in[1][i] > p.threshold && in[2][i] > p.threshold) v = 0;
    }
  Velmora_VIB_Free(d);
  Pixels out;
  for (int32_t y = 0; y < src->height; ++y)
    for (int32_t x = 0; x < src->width; ++x) {
      if (!set[size_t(y) * size_t(src->width) + size_t(x)]) continue;
      // Pixels on the image's border lack some of the four neighbours, so the minimum rule is not
      // applied to them and they stay as the dark test left them.
      if (p.op == VELMORA_GEN_DARK_MINIMA && y >= 1 && x >= 1 && y + 1 < src->height && x + 1 < src->width) {
        const uint32_t i = Velmora_VIB_Index(src, x, y);
        const uint32_t n[4] = {i - 1, i + 1, Velmora_VIB_Index(src, x, y - 1), Velmora_VIB_Index(src, x, y + 1)};
        // Only channels equal to the pixel's lowest value are compared with the neighbours. For
        // (5, 9, 5), red and blue are tested: a neighbour with blue 4 clears the pixel, one with
        // blue 5 does not, so flat dark patches survive. The neighbours are read from the source
        // rather than from the set, so the order of the scan does not matter.
        const Velmora_VIB_Sample lo = std::min({in[0][i], in[1][i], in[2][i]});
        bool clear = false;
        for (int c = 0; c < 3 && !clear; ++c)
          if (in[c][i] == lo)
            for (uint32_t k : n) clear |= in[c][k] < lo;
        if (clear) continue;
      }
      out.insert({x, y});
    }
  return out;
}

// Random noisy fields with bright and dark spots, window sizes and offsets
// that leave few or many pixels to the median (both ways of taking it), a
// negative offset, and windows wider than the image.
TEST(ExtractGenerate, DarkOperatorsMatchTheMedianImage) {
  Velmora_VIB_Workers_OverrideCount(2);  // small images: two bands are enough
  uint32_t seed = 7;
  // A fixed seed makes a failure repeatable. The shift drops the low bits of the generator, which
  // have short periods. The range must not be 0.
  auto next = [&seed](uint32_t range) { return ((seed = seed * 1664525u + 1013904223u) >> 8) % range; };
  // Offset and noise together decide how many pixels can be dark. Offset 8 tolerates about 0.27 M,
  // far more than noise of M / 50, whereas offset 0 with noise of M / 3 makes any sample below its
  // median count.
  struct Case {
    int32_t w, h, size, offset;
    Velmora_VIB_Sample noise;
  } cases[] = {{40, 31, 8, 8, M / 50}, {40, 31, 8, 0, M / 3}, {37, 23, 3, 2, M / 20}, {13, 9, 5, 1, M / 4},
               {6, 5, 12, 4, M / 10},  {29, 17, 1, 3, M / 5}, {21, 19, 0, 2, M / 5},  {24, 16, 6, -3, M / 8}};
  for (const Case& c : cases) {
    Velmora_VIB* img = FlatExtract(c.w, c.h, M / 5);
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        const uint32_t i = Velmora_VIB_Index(img, x, y);
        img->red[i] += Velmora_VIB_Sample(next(uint32_t(c.noise)));
        img->green[i] += Velmora_VIB_Sample(next(uint32_t(c.noise)));
        img->blue[i] += Velmora_VIB_Sample(next(uint32_t(c.noise)));
      }
    for (int k = 0; k < 6; ++k) {
      // Odd k plants a nearly full spot, even k a nearly black one. For k = 0 and 3 blue is set to
      // M / 2 instead, so that the channels disagree.
      const Velmora_VIB_Sample v = k % 2 ? M - 1 - Velmora_VIB_Sample(next(1000)) : Velmora_VIB_Sample(next(1000));
      Put(img, int32_t(next(uint32_t(c.w))), int32_t(next(uint32_t(c.h))), v, v, k % 3 ? v : M / 2);
    }
    for (int32_t op : {VELMORA_GEN_DARK, VELMORA_GEN_DARK_MINIMA})
      for (Velmora_VIB_Sample threshold : {M * 9 / 10, M / 4}) {
        const Velmora_ExtractParams p = Params(op, c.size, c.offset, threshold);
        EXPECT_EQ(Generate(img, p), ReferenceDark(img, p))
            << c.w << "x" << c.h << " size " << c.size << " offset " << c.offset << " op " << op;
      }
    Velmora_VIB_Free(img);
  }
  // A patch of random bright and dark pixels in a dark field: many windows
  // split close to their middle sample, few pixels of the field need a median.
  Velmora_VIB* img = FlatExtract(64, 48, M / 10);
  for (int32_t y = 20; y < 32; ++y)
    for (int32_t x = 26; x < 38; ++x)
      if (next(2)) Put(img, x, y, M / 2, M / 2, M / 2);
  const Velmora_ExtractParams p = Params(VELMORA_GEN_DARK, 8, 3, M * 9 / 10);
  EXPECT_EQ(Generate(img, p), ReferenceDark(img, p));
  // Two empty sets would compare equal, so this makes sure that the patch really produces dark
  // pixels.
  EXPECT_FALSE(ReferenceDark(img, p).empty());
  Velmora_VIB_Free(img);
  Velmora_VIB_Workers_OverrideCount(0);
}

int gCalls;
// Counts the call before comparing, so a limit of 0 cancels at the first call and a limit of 3 at
// the fourth. gCalls has to be reset before each run.
int CancelAfter(void* context, int32_t, int32_t) { return ++gCalls > *static_cast<int*>(context); }

TEST(ExtractGenerate, CancellationGivesNoMask) {
  Velmora_VIB* img = FlatExtract(32, 24, M / 4);
  Put(img, 10, 10, M - 1, M - 1, M - 1);
  // (operator, progress calls answered before the cancellation)
  const std::pair<int32_t, int> cases[] = {
      {VELMORA_GEN_STARS, 0}, {VELMORA_GEN_STARS, 3}, {VELMORA_GEN_STARS_HIGHLIGHTS, 0},
      {VELMORA_GEN_DARK, 0},  {VELMORA_GEN_NOISE, 0}, {VELMORA_GEN_NOISE, 1},
      {VELMORA_GEN_DISC, 0}};
  for (auto [op, after] : cases) {
    gCalls = 0;
    int limit = after;
    Velmora_VIB* m = Velmora_Extract_Generate(img, nullptr, Params(op, 4, 4, M / 2), CancelAfter, &limit, nullptr);
    // An expectation rather than an assertion, so that a mask returned by mistake is still freed
    // and the remaining operators still run.
    EXPECT_EQ(m, nullptr) << op << " after " << after;
    Velmora_VIB_Free(m);
  }
  Velmora_VIB_Free(img);
}

}  // namespace
