// The mask blend: exact at an empty and a full mask, which feathers blur how
// often, and when nothing happens; the filled share and filling a mask.
#include <gtest/gtest.h>

#include <cstring>

#include "app/mask/apply_mask.h"
#include "app/mask/mask.h"
#include "image/core/workers.h"
#include "tracking_fixture.h"
#include "ui/kit/trelk.h"

using tracking_test::Pattern;
using tracking_test::SamePlanes;

namespace {

Velmora_Mask* MaskOf(int32_t w, int32_t h, Velmora_VIB_Sample value) {
  Velmora_Mask* mask = Velmora_VIB_NewNoClear(w, h);
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(mask); ++i) mask->red[i] = mask->green[i] = mask->blue[i] = value;
  return mask;
}

// The filled share as the window counted it before the count went onto the
// workers: the reference for the banded count.
int32_t SerialFilledPercentage(const Velmora_Mask* mask) {
  if (!mask || !mask->red || mask->width <= 0 || mask->height <= 0) return 0;
  uint64_t n = 0;
  for (int32_t y = 0; y < mask->height; ++y) {
    const Velmora_VIB_Sample* row = mask->red + size_t(y) * size_t(uint32_t(mask->stride));
    for (int32_t x = 0; x < mask->width; ++x) n += row[x] != 0;
  }
  uint64_t N = uint64_t(mask->width) * uint64_t(mask->height);
  if (99 * N <= 100 * n && 100 * n < 100 * N) return int32_t(100 * n / N);
  return int32_t((100 * n + N - 1) / N);
}

uint64_t SerialTaggedCount(const Velmora_Mask* mask) {
  uint64_t n = 0;
  for (int32_t y = 0; y < mask->height; ++y)
    for (int32_t x = 0; x < mask->width; ++x) n += mask->red[Velmora_VIB_Index(mask, x, y)] != 0;
  return n;
}

}  // namespace

// Full mask: the processed image stays; empty mask: the unprocessed one comes
// back; for the sharp and the single-blur forms exactly, sample for sample
// (samples at the maximum included, which a weight of max / 2^b would darken
// by one unit at every commit).
TEST(mask_blend, ExactAtEmptyAndFullMask) {
  const struct {
    double luma, chroma;
    bool exactGreen;
  } feathers[] = {{0, 0, true}, {0.5, 0.5, true}, {0.6, 0.6, true}, {3, 3, true}, {1, 4, false}};
  for (const auto& f : feathers) {
    SCOPED_TRACE(testing::Message() << "feathers " << f.luma << ", " << f.chroma);
    Velmora_VIB* processed = Pattern(23, 19, 1);
    Velmora_VIB* unprocessed = Pattern(23, 19, 2);
    processed->red[5] = processed->green[5] = processed->blue[5] = VELMORA_VIB_WORKING_MAX;
    unprocessed->red[6] = unprocessed->green[6] = unprocessed->blue[6] = VELMORA_VIB_WORKING_MAX;
    for (Velmora_VIB_Sample level : {Velmora_VIB_Sample(0), VELMORA_VIB_WORKING_MAX}) {
      Velmora_Mask* mask = MaskOf(23, 19, level);
      Velmora_VIB* result = Velmora_VIB_Clone(processed);
      Velmora_Mask_Apply(result, unprocessed, mask, f.luma, f.chroma, nullptr, nullptr, false);
      const Velmora_VIB* expected = level ? processed : unprocessed;
      if (f.exactGreen) {
        EXPECT_TRUE(SamePlanes(result, expected)) << "mask level " << level;
      } else {
        // Red and blue come back exactly; green is rebuilt from the
        // truncated luminance and may move by a unit or two.
        for (size_t i = 0; i < Velmora_VIB_PlaneSamples(result); ++i) {
          ASSERT_EQ(result->red[i], expected->red[i]) << i;
          ASSERT_EQ(result->blue[i], expected->blue[i]) << i;
          ASSERT_LE(std::abs(result->green[i] - expected->green[i]), 2) << i;
        }
      }
      Velmora_VIB_Free(result);
      Velmora_VIB_Free(mask);
    }
    Velmora_VIB_Free(processed);
    Velmora_VIB_Free(unprocessed);
  }
}

// One set pixel: the sharp form changes only that pixel; 0.6 blurs the mask
// once (its neighbours take part); 1 and 4 feather the colour wider than the
// luminance.
TEST(mask_blend, FeathersChooseSharpOneBlurOrTwo) {
  Velmora_VIB* processed = MaskOf(15, 15, 1 << 20);
  Velmora_VIB* unprocessed = MaskOf(15, 15, 0);
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(processed); ++i) processed->red[i] = 3 << 20;
  Velmora_Mask* mask = MaskOf(15, 15, 0);
  const uint32_t centre = 7 * 15 + 7;
  mask->red[centre] = VELMORA_VIB_WORKING_MAX;
  auto changed = [&](double l, double c, Velmora_VIB** out) {
    *out = Velmora_VIB_Clone(processed);
    Velmora_Mask_Apply(*out, unprocessed, mask, l, c, nullptr, nullptr, false);
    int n = 0;
    for (size_t i = 0; i < Velmora_VIB_PlaneSamples(*out); ++i) n += (*out)->red[i] != 0 || (*out)->green[i] != 0;
    return n;
  };
  Velmora_VIB *sharp, *once, *equal, *twice;
  EXPECT_EQ(changed(0.5, 0.5, &sharp), 1);
  EXPECT_EQ(sharp->red[centre], 3 << 20);
  EXPECT_GT(changed(0.6, 0.6, &once), 1);
  EXPECT_GT(changed(1, 4, &twice), changed(1, 1, &equal));
  for (Velmora_VIB* v : {sharp, once, equal, twice}) Velmora_VIB_Free(v);
  Velmora_VIB_Free(mask);
  Velmora_VIB_Free(processed);
  Velmora_VIB_Free(unprocessed);
}

TEST(mask_blend, CancelMissingImagesOrOtherSizesChangeNothing) {
  Velmora_VIB* processed = Pattern(8, 8, 1);
  Velmora_VIB* unprocessed = Pattern(8, 8, 2);
  Velmora_Mask* mask = MaskOf(8, 8, 0);
  Velmora_Mask* other = MaskOf(8, 7, 0);
  Velmora_VIB* before = Velmora_VIB_Clone(processed);
  Velmora_Mask_Apply(processed, unprocessed, mask, 0, 0, nullptr, nullptr, true);
  Velmora_Mask_Apply(processed, nullptr, mask, 0, 0, nullptr, nullptr, false);
  Velmora_Mask_Apply(processed, unprocessed, nullptr, 0, 0, nullptr, nullptr, false);
  Velmora_Mask_Apply(processed, unprocessed, other, 0, 0, nullptr, nullptr, false);
  EXPECT_TRUE(SamePlanes(processed, before));
  Velmora_State state = {};
  state.bCancelRequested = 1;
  Application_Velmora_ApplyMask(&state, processed, unprocessed, mask, 0, 0);
  EXPECT_TRUE(SamePlanes(processed, before));
  state.bCancelRequested = 0;
  Application_Velmora_ApplyMask(&state, processed, unprocessed, mask, 0, 0);
  EXPECT_TRUE(SamePlanes(processed, unprocessed));
  for (Velmora_VIB* v : {processed, unprocessed, mask, other, before}) Velmora_VIB_Free(v);
}

// 0 only for an empty mask and 100 only for a full one; everything else
// rounds up, except 99.x %.
TEST(mask_share, FilledPercentageRounding) {
  const struct {
    int set;
    int32_t percent;
  } rows[] = {{0, 0},       {1, 1},       {9999, 1},    {10000, 1},   {10001, 2},   {500000, 50},
              {500001, 51}, {989999, 99}, {990000, 99}, {995000, 99}, {999999, 99}, {1000000, 100}};
  Velmora_Mask* mask = MaskOf(1000, 1000, 0);
  int filled = 0;
  for (const auto& row : rows) {
    for (; filled < row.set; ++filled) mask->red[filled] = 1;
    EXPECT_EQ(Application_Velmora_GetMaskFilledPercentage(mask), row.percent) << row.set << " of a million";
  }
  EXPECT_EQ(Application_Velmora_GetMaskFilledPercentage(nullptr), 0);
  Velmora_VIB_Free(mask);
}

// Small masks are counted here, large ones in row bands: the same count and
// share as the serial count on any worker count, with tagged samples spread
// over the band edges and in the first and last rows and columns.
TEST(mask_share, BandedCountMatchesTheSerialCount) {
  const struct {
    int32_t w, h, step;
  } rows[] = {{1031, 1019, 7}, {1, 1048577, 3}, {1048579, 1, 5}, {1237, 851, 1}, {1100, 1000, 1000003}, {33, 17, 2}};
  for (const auto& row : rows) {
    Velmora_Mask* mask = MaskOf(row.w, row.h, 0);
    const size_t samples = Velmora_VIB_PlaneSamples(mask);
    for (size_t i = 0; i < samples; i += size_t(row.step)) mask->red[i] = Velmora_VIB_Sample(i % 3) - 1;
    mask->red[0] = mask->red[samples - 1] = 1;
    for (int32_t y = 0; y < row.h; y += 97) mask->red[Velmora_VIB_Index(mask, row.w - 1, y)] = -5;
    for (int32_t workers : {1, 3, 8, 16}) {
      Velmora_VIB_Workers_OverrideCount(workers);
      EXPECT_EQ(Application_Velmora_MaskTagged(mask), SerialTaggedCount(mask)) << row.w << " x " << row.h;
      EXPECT_EQ(Application_Velmora_GetMaskFilledPercentage(mask), SerialFilledPercentage(mask))
          << row.w << " x " << row.h << " on " << workers << " workers";
      Velmora_VIB_Workers_OverrideCount(0);
    }
    Velmora_VIB_Free(mask);
  }
  EXPECT_EQ(Application_Velmora_MaskTagged(nullptr), 0u);
}

TEST(mask_share, FillSetsEveryColourSampleToTheMaximum) {
  Velmora_Mask* mask = MaskOf(5, 3, 7);
  Application_Velmora_MaskFill(mask);
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(mask); ++i) {
    EXPECT_EQ(mask->red[i], mask->maxValue);
    EXPECT_EQ(mask->green[i], mask->maxValue);
    EXPECT_EQ(mask->blue[i], mask->maxValue);
  }
  EXPECT_EQ(Application_Velmora_GetMaskFilledPercentage(mask), 100);
  Velmora_VIB_Free(mask);
}

TEST(mask_share, IdentityDisplayTable) {
  Velmora_State state = {};
  TRELK_Root root{};
  root.user_data = &state;
  state.bScreenStretch = 1;
  Application_Velmora_ResetScreenStretchLUT(&root);
  ASSERT_NE(state.hScreenStretchLUT, nullptr);
  EXPECT_EQ(state.bScreenStretch, 0);
  const uint32_t in[] = {0, 255, 256, 65535};
  const uint8_t out[] = {0, 0, 1, 255};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(state.hScreenStretchLUT[in[i]], out[i]) << in[i];
  std::free(state.hScreenStretchLUT);
}
