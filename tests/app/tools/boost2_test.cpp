/*
 * Checks the building blocks of the boost against values worked out by hand, then the entropy map
 * and the full composite by their properties. The weight table, relative weights, boosted grey and
 * mid-grey mask run on tiny uniform or one-row images, where a pixel can be followed through the
 * arithmetic. The composite runs on a patterned field and is judged by range, grey staying grey, a
 * visible change and the direction of the balance. Last come the refusals: missing or wrongly
 * sized input and a requested cancel. Tests own the images they create or receive and free them at
 * the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "app/state/state.h"
#include "tool_test_support.h"
#include "tools/boost2/boost2.h"

namespace {

// The table is compared without tolerance, so this must be the exact double the weights use. Three
// times it rounds to exactly 1.
constexpr double T = 0.3333333333333333;

// Gives a test a zeroed state: no cancel request and no current image. The destructor frees the
// block on early returns too, such as a failed ASSERT, but nothing the state points to.
struct StateBlock {
  Velmora_State* s = static_cast<Velmora_State*>(std::calloc(1, sizeof(Velmora_State)));
  ~StateBlock() { std::free(s); }
};

// A small coloured field with structure in each channel at a different scale.
Velmora_VIB* Field(int32_t w, int32_t h, bool grey) {
  Velmora_VIB* img = Velmora_VIB_NewNoClear(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = Velmora_VIB_Index(img, x, y);
      // The base stays under 0.43 M, since the remainder is at most 60 steps of M / 200. With the
      // added patterns no channel passes about 0.63 M, so the input itself is not clipped.
      const Velmora_VIB_Sample base = M / 8 + Velmora_VIB_Sample((x * 37 + y * 11) % 61) * (M / 200);
      img->red[i] = base + ((x / 3 + y / 3) % 2) * (M / 6);
      img->green[i] = grey ? img->red[i] : base + ((x / 7) % 2) * (M / 5);
      // The spots fall where x * y is a multiple of 13, which includes the whole first row and
      // first column.
      img->blue[i] = grey ? img->red[i] : base / 2 + (((x * y) % 13) == 0) * (M / 3);
    }
  return img;
}

Velmora_VIB* Uniform(int32_t w, int32_t h, Velmora_VIB_Sample r, Velmora_VIB_Sample g, Velmora_VIB_Sample b) {
  Velmora_VIB* img = Velmora_VIB_NewNoClear(w, h);
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(img); ++i) img->red[i] = r, img->green[i] = g, img->blue[i] = b;
  return img;
}

TEST(Boost2, ChannelWeightTable) {
  struct Case {
    int32_t mode;
    double r, g, b;
  } cases[] = {{0, T, T, T}, {1, T, 0, 0}, {2, T, 0, T}, {3, T, T, 0},  {4, 0, T, 0},
               {5, 0, T, T}, {6, 0, 0, T}, {7, T, T, T}, {-1, T, T, T}, {1000, T, T, T}};
  for (const Case& c : cases) {
    // Starting from -1, which is no valid weight, reveals an entry the function leaves unwritten.
    // Modes outside the table, such as -1 and 1000, must act like mode 0.
    double w[3] = {-1, -1, -1};
    Velmora_Boost2_ChannelWeights(c.mode, w);
    EXPECT_EQ(w[0], c.r) << c.mode;
    EXPECT_EQ(w[1], c.g) << c.mode;
    EXPECT_EQ(w[2], c.b) << c.mode;
  }
  EXPECT_EQ(Velmora_Boost2_MapScale(0), 0.125f);
  EXPECT_EQ(Velmora_Boost2_MapScale(1), 0.25f);
  EXPECT_EQ(Velmora_Boost2_MapScale(2), 0.5f);
  // An index past the three scales gives the same scale as 0.
  EXPECT_EQ(Velmora_Boost2_MapScale(3), 0.125f);
}

TEST(Boost2, RelativeWeightsShareOfThePixel) {
  struct Case {
    Velmora_VIB_Sample r, g, b;
  } cases[] = {
      {M / 4, M / 4, M / 4},  // equal shares: each a third, reads max (clamped below it)
      {M / 2, M / 4, M / 4},  // red holds half
      {0, 0, 0},              // no entropy: max / 3 each
      {M / 2, 0, 0},          // one channel holds all: 3 x max, clamped
      {3, 2, 1},              // tiny values
  };
  Velmora_VIB* map = Velmora_VIB_NewNoClear(int32_t(std::size(cases)), 1);
  for (size_t k = 0; k < std::size(cases); ++k)
    map->red[k] = cases[k].r, map->green[k] = cases[k].g, map->blue[k] = cases[k].b;
  Velmora_Boost2_RelativeWeights(map);
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    const int64_t t = int64_t(c.r) + c.g + c.b;
    const Velmora_VIB_Sample in[3] = {c.r, c.g, c.b};
    const Velmora_VIB_Sample out[3] = {map->red[k], map->green[k], map->blue[k]};
    for (int ch = 0; ch < 3; ++ch) {
      // The factor is formed first and then multiplied, since another grouping could round
      // differently and shift the truncated result by one. For 3, 2, 1 the sum is 6 and the factor
      // M / 2, so the channels want 1.5 M, M and M / 2; the first two end at M - 1.
      Velmora_VIB_Sample want = t == 0 ? M / 3 : Velmora_VIB_Sample(double(in[ch]) * (3.0 * double(M) / double(t)));
      if (want > M - 1) want = M - 1;
      EXPECT_EQ(out[ch], want) << "case " << k << " channel " << ch;
    }
  }
  Velmora_VIB_Free(map);
}

TEST(Boost2, BoostedGreyFollowsTheDrivingChannels) {
  // Map: red carries all the entropy, green none. Driving by red gives
  // entropy x red-luma / max; driving by green gives 0.
  Velmora_VIB* img = Uniform(2, 2, M / 2, M / 4, M / 8);
  Velmora_VIB* map = Uniform(2, 2, M - 1, 0, M / 2);
  Velmora_VIB* byRed = Velmora_Boost2_BoostedGrey(img, map, 1);
  // Weighting, truncating and dividing by the same weight can lose a little, so the expected value
  // repeats these steps instead of using M - 1 directly.
  const int64_t e = int64_t(double(int64_t(double(M - 1) * T)) / T);
  const int64_t luma = int64_t(double(int64_t(double(M / 2) * T)) / T);
  EXPECT_EQ(byRed->red[0], Velmora_VIB_Sample(std::min<int64_t>(e * luma / M, M - 1)));
  EXPECT_EQ(byRed->green[3], byRed->red[3]);
  EXPECT_EQ(byRed->blue[3], byRed->red[3]);
  // Mode 4 weighs green alone, and green has no entropy in this map, so the product is 0 whatever
  // the luminance.
  Velmora_VIB* byGreen = Velmora_Boost2_BoostedGrey(img, map, 4);
  EXPECT_EQ(byGreen->red[0], 0);
  // All three: the largest weighted entropy (red) with the mean luminance.
  Velmora_VIB* all = Velmora_Boost2_BoostedGrey(img, map, 0);
  const double lum = double(M / 2) * T + double(M / 4) * T + double(M / 8) * T;
  // The divisor is the sum of the weights, which is 1 here, so the luminance is the mean of the
  // channels, about 7 M / 24. Driven by red alone it was about M / 2. The entropy e can be reused
  // because the largest weight is T in both modes.
  const int64_t lumaAll = int64_t(double(int64_t(lum)) / (3 * T));
  EXPECT_EQ(all->red[1], Velmora_VIB_Sample(e * lumaAll / M));
  for (Velmora_VIB* v : {img, map, byRed, byGreen, all}) Velmora_VIB_Free(v);
}

TEST(Boost2, NearerMidMask) {
  // Mid-grey is M / 2, so the image lies 0.4 M away. The first pixel moves to about 0.17 M away,
  // the second to 0.5 M, and the third keeps its distance.
  Velmora_VIB* image = Uniform(3, 1, M / 10, M / 10, M / 10);
  Velmora_VIB* processed = Velmora_VIB_Clone(image);
  processed->red[0] = processed->green[0] = processed->blue[0] = M / 3;  // nearer mid-grey
  processed->red[1] = processed->green[1] = processed->blue[1] = 0;      // farther
  Velmora_VIB* k = Velmora_Boost2_NearerMidMask(processed, image);
  EXPECT_EQ(k->red[0], M);
  EXPECT_EQ(k->blue[0], M);
  EXPECT_EQ(k->red[1], 0);
  EXPECT_EQ(k->red[2], 0);  // equal distance is not nearer
  for (Velmora_VIB* v : {image, processed, k}) Velmora_VIB_Free(v);
}

struct Run {
  Velmora_Boost2_Params p;
  bool grey;
};

TEST(Boost2, EntropyMapAndCompositeOnASmallImage) {
  StateBlock sb;
  for (bool grey : {false, true}) {
    Velmora_VIB* img = Field(96, 64, grey);
    Velmora_VIB* map = Velmora_Boost2_EntropyMap(img, img, 1, sb.s);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->width, img->width);
    ASSERT_EQ(map->height, img->height);
    for (size_t i = 0; i < Velmora_VIB_PlaneSamples(map); ++i) {
      ASSERT_GE(map->red[i], 0);
      ASSERT_LT(map->green[i], M);
    }
    const Velmora_Boost2_Params runs[] = {
        {100, 50, 10, 50, 0, uint8_t(grey), 0},  // defaults with the SNR step
        {100, 100, 10, 0, 1, uint8_t(grey), 1},  // brighten, no mask, tracked
        {250, 0, 1, 100, 4, uint8_t(grey), 1},   // darken, extrapolated strength
    };
    for (const Velmora_Boost2_Params& p : runs) {
      Velmora_VIB* out = Velmora_Boost2_Composite(img, map, p, sb.s);
      ASSERT_NE(out, nullptr);
      // Counts red samples that differ from the input, so a composite that merely returned a copy
      // would fail.
      int64_t changed = 0;
      for (size_t i = 0; i < Velmora_VIB_PlaneSamples(out); ++i) {
        ASSERT_GE(out->red[i], 0);
        ASSERT_LT(out->red[i], M);
        ASSERT_LT(out->blue[i], M);
        // Grey input with the grey flag set must come out with equal channels, although the
        // luminance and chroma steps work in a colour space.
        if (grey) {
          ASSERT_EQ(out->red[i], out->green[i]);
          ASSERT_EQ(out->green[i], out->blue[i]);
        }
        changed += out->red[i] != img->red[i];
      }
      EXPECT_GT(changed, 0) << "balance " << p.balance;
      Velmora_VIB_Free(out);
    }
    Velmora_VIB_Free(map);
    Velmora_VIB_Free(img);
  }
}

TEST(Boost2, BalanceDirections) {
  // Above 50 the lightened copy is blended in (never darker than the plain
  // result), below 50 the darkened one (never lighter).
  StateBlock sb;
  Velmora_VIB* img = Field(48, 40, false);
  Velmora_VIB* map = Velmora_Boost2_EntropyMap(img, img, 2, sb.s);
  ASSERT_NE(map, nullptr);
  // Mask strength 0 and tracking 1 leave out the mask and the SNR step, so the three results
  // differ through the balance alone. The ends 100 and 0 both give a blend share of 100 percent.
  auto at = [&](int32_t balance) {
    return Velmora_Boost2_Composite(img, map, Velmora_Boost2_Params{100, balance, 1, 0, 0, 0, 1}, sb.s);
  };
  Velmora_VIB *mid = at(50), *light = at(100), *dark = at(0);
  // Totals are compared because many pixels may be equal between two results; they are summed in
  // 64 bits to leave room for large samples.
  int64_t sumMid = 0, sumLight = 0, sumDark = 0;
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(img); ++i) {
    sumMid += mid->green[i], sumLight += light->green[i], sumDark += dark->green[i];
  }
  EXPECT_GT(sumLight, sumMid);
  EXPECT_LT(sumDark, sumMid);
  for (Velmora_VIB* v : {img, map, mid, light, dark}) Velmora_VIB_Free(v);
}

TEST(Boost2, CompositeRefusesAMapOfAnotherSizeAndStopsWhenCancelled) {
  StateBlock sb;
  Velmora_VIB* img = Field(40, 30, false);
  // Half the width with the same height, so the refusal has to come from comparing widths.
  Velmora_VIB* small = Uniform(20, 30, M / 3, M / 3, M / 3);
  const Velmora_Boost2_Params p{100, 50, 10, 50, 0, 0, 0};
  EXPECT_EQ(Velmora_Boost2_Composite(img, small, p, sb.s), nullptr);
  EXPECT_EQ(Velmora_Boost2_Composite(img, nullptr, p, sb.s), nullptr);
  EXPECT_EQ(Velmora_Boost2_EntropyMap(nullptr, img, 0, sb.s), nullptr);
  Velmora_VIB* map = Uniform(40, 30, M / 3, M / 3, M / 3);
  // The flag is set after the refusals above, so those cannot be put down to it. The map now has
  // the right size, which leaves the cancel request as the reason for null.
  sb.s->bCancelRequested = 1;
  EXPECT_EQ(Velmora_Boost2_Composite(img, map, p, sb.s), nullptr);
  EXPECT_EQ(Velmora_Boost2_EntropyMap(img, img, 0, sb.s), nullptr);
  for (Velmora_VIB* v : {img, small, map}) Velmora_VIB_Free(v);
}

}  // namespace
