// Develop's job against the stepwise job it replaced (kept here as the
// reference): the same samples, planes and display histogram for random
// images (samples beyond the range, extra planes) and settings, with the kept
// source data reused and renewed. AutoDev's job against fingerprints of the
// results before its steps ran on the workers.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/tool/progress_job.h"
#include "app_fixture.h"
#include "image/analysis/stats.h"
#include "image/colour/desaturate.h"
#include "image/compose/paste.h"
#include "image/core/workers.h"
#include "image/tone/inherit_stretch.h"
#include "image/tone/levels.h"
#include "tool_test_support.h"
#include "tools/autodev/autodev.h"
#include "tools/curve/curve.h"

namespace develop_job_test {

// The job as it ran step by step on its own copy (consumed).
Velmora_VIB* ReferenceStretch(Velmora_State* state, Velmora_VIB* img) {
  Velmora_OrbCurve_State& cu = state->tools.OrbCurve;
  const Velmora_VIB_Sample M = img->maxValue;
  Velmora_VIB_Cap(img, M);
  const double p = Velmora_Curve_Exponent(cu.curveGammaLevel);
  const double maxPow = std::pow(double(M), p);
  Velmora_VIB_Sample mnR = 0, mxR = 0, mnG = 0, mxG = 0, mnB = 0, mxB = 0;
  Velmora_VIB_GetMinMaxValuesRGBFiltered(img, &mnR, &mxR, &mnG, &mxG, &mnB, &mxB, cu.curveRangeRadius, nullptr,
                                         nullptr);
  // One low and one high serve all three channels, so they are rescaled alike. Range mode 0
  // ignores the measured maxima and takes M - 1 as the high.
  const Velmora_VIB_Sample low = std::min({mnR, mnG, mnB});
  const Velmora_VIB_Sample high = cu.curveRangeMode == 0 ? M - 1 : std::max({mxR, mxG, mxB});
  if (high != 0) Velmora_VIB_NormalizeByValue(img, low, high);
  for (Velmora_VIB_Sample* plane : {img->red, img->green, img->blue})
    for (int32_t y = 0; y < img->height; ++y) {
      Velmora_VIB_Sample* row = plane + size_t(y) * size_t(img->stride);
      for (int32_t x = 0; x < img->width; ++x) {
        // The low is the least of the filtered minima, so single samples can lie below it and come
        // out negative here. They are shrunk by the shadow factor, not clipped: with 0.05, -1010
        // becomes -50, as the cast drops the fraction. Samples above M are cut to M.
        if (row[x] < 0) row[x] = Velmora_VIB_Sample(double(row[x]) * cu.curveShadowFactor);
        else if (row[x] > M) row[x] = M;
      }
    }
  Velmora_VIB_Normalize(img);
  // Only the first record is filled in. It carries all three plane pointers, and RunIndexed gets
  // the count of 3 and the index member with which the runs tell their planes apart.
  Velmora_CurveRecord records[3] = {};
  records[0].maxValue = M;
  records[0].width = img->width, records[0].height = img->height, records[0].stride = img->stride;
  records[0].exponent = p, records[0].maxPow = maxPow;
  const double x = cu.curveDdpLevel;
  // The level is a percentage turned into a squared remainder: 50 gives 0.25 and 99.99 gives about
  // 0.00000001. At 0 it is 1, and the plain gamma thread is chosen below instead.
  records[0].ddp = (1.0 - 0.01 * x) * (1.0 - 0.01 * x);
  records[0].planes[0] = img->red, records[0].planes[1] = img->green, records[0].planes[2] = img->blue;
  Velmora_VIB_Workers_RunIndexed(
      x != 0 ? Application_Velmora_OrbCurve_GammaDDPThread : Application_Velmora_OrbCurve_GammaThread, records, 3,
      &Velmora_CurveRecord::index);
  Velmora_Curve_ColourWeights(img, cu.curveWeightRed, cu.curveWeightGreen, cu.curveWeightBlue);
  Velmora_VIB_Normalize(img);
  const double E = cu.curvePedestal;
  if (E > 0) {
    Velmora_VIB_AddValue(img, Velmora_VIB_Sample(double(M) * E));
    Velmora_VIB_FitUnity(img);
  }
  // The histogram is taken before the redo step, so it describes the fresh stretch with its
  // pedestal and not the image with inherited detail that may be returned.
  Velmora_Curve_Histogram(img, cu.curveHistogram);
  // The redo needs the flag, the previous stretch, the linear data and the current image together;
  // if one is missing, the stretch above is the result.
  if (cu.bCurveRedoGlobal && cu.hCurvePreviousStretch && cu.hCurveLinear && state->hImage) {
    Velmora_VIB_Cap(img, M);
    Velmora_VIB_Free(cu.hCurveJobTracking);
    // The tracking copy must be made before the detail is inherited, because that call rewrites
    // img. The state owns the copy, and the one it held before is freed first.
    cu.hCurveJobTracking = Velmora_VIB_Clone(img);
    if (cu.bCurveGrey) Velmora_VIB_Desaturate(cu.hCurveJobTracking, 0.0, 0.299, 0.114);
    Velmora_VIB_InheritDetailWithLinearReference(img, cu.hCurvePreviousStretch, state->hImage, cu.hCurveLinear);
    Velmora_VIB_Normalize(img);
    // The image has just been normalised anew, so the pedestal is put in a second time, in the
    // same way as above.
    if (E > 0) {
      Velmora_VIB_AddValue(img, Velmora_VIB_Sample(E * double(M)));
      Velmora_VIB_FitUnity(img);
    }
    if (cu.bCurveGrey) Velmora_VIB_Desaturate(img, 0.0, 0.299, 0.114);
  }
  // This is the image that was passed in, changed in place, so the caller frees one image and not
  // two.
  return img;
}

// A small linear congruential generator: each draw steps the 64-bit state and returns its upper 31
// bits, so a seed fixes the whole sequence.
struct DevelopRng {
  uint64_t s;
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(s >> 33);
  }
  // A sample in [lo, hi).
  Velmora_VIB_Sample In(int64_t lo, int64_t hi) {
    // Two 31-bit draws make a 62-bit number, wide enough for the ranges of 64-bit samples. hi must
    // be greater than lo, as the remainder is taken by their difference.
    const uint64_t r = (uint64_t(Next()) << 31) ^ Next();
    return Velmora_VIB_Sample(lo + int64_t(r % uint64_t(hi - lo)));
  }
};

// A sky with stars; `spill` puts samples below 0 and above M, `extra` adds
// alpha and luminance planes.
Velmora_VIB* DevelopField(int32_t w, int32_t h, uint64_t seed, bool spill, bool extra) {
  Velmora_VIB* img = Velmora_VIB_NewNoClear(w, h);
  if (extra) {
    Velmora_VIB_AttachAlphaChannel(img);
    Velmora_VIB_AttachLumChannel(img);
  }
  // One generator runs on through all the planes, so they differ from each other, while the same
  // arguments give the same image again.
  DevelopRng rng{seed};
  Velmora_VIB_Sample* planes[5];
  Velmora_VIB_EnumerateChannels(img, planes);
  for (Velmora_VIB_Sample* plane : planes) {
    if (!plane) continue;
    // The loop covers the plane's full sample count, row padding included. The image was made
    // without clearing, and ExpectSame compares the padding too.
    for (size_t i = 0; i < Velmora_VIB_PlaneSamples(img); ++i) {
      // Later draws replace earlier ones: background first, then a star for about one sample in
      // 23, then with spill a value from -M/8 up to M + M/8 for about one in 17. Without spill
      // that last draw is not made, so the rest of the sequence differs as well.
      plane[i] = rng.In(M / 40, M / 20);
      if (rng.Next() % 23 == 0) plane[i] = rng.In(M / 4, M);
      if (spill && rng.Next() % 17 == 0) plane[i] = rng.In(-M / 8, M + M / 8);
    }
  }
  return img;
}

// Compares the layout first, since the byte comparison of the planes is only meaningful with equal
// sizes and strides. A failed ASSERT leaves this function but not the calling test, which goes on
// to free its images.
void ExpectSame(const Velmora_VIB* want, const Velmora_VIB* got, const char* what) {
  ASSERT_NE(got, nullptr) << what;
  ASSERT_EQ(want->width, got->width);
  ASSERT_EQ(want->height, got->height);
  ASSERT_EQ(want->stride, got->stride);
  ASSERT_EQ(want->maxValue, got->maxValue);
  Velmora_VIB_Sample *a[5], *b[5];
  Velmora_VIB_EnumerateChannels(want, a);
  Velmora_VIB_EnumerateChannels(got, b);
  const size_t n = Velmora_VIB_PlaneSamples(want);
  for (int c = 0; c < 5; ++c) {
    ASSERT_EQ(a[c] == nullptr, b[c] == nullptr) << what << " plane " << c;
    if (!a[c]) continue;
    EXPECT_EQ(std::memcmp(a[c], b[c], n * sizeof(Velmora_VIB_Sample)), 0) << what << " plane " << c;
  }
}

struct DevelopJob : apptest::ShellTest {};

// Runs each case three times on one unchanged source and compares every result with
// ReferenceStretch on a fresh copy, which has nothing kept from earlier runs to lean on.
TEST_F(DevelopJob, MatchesTheStepwiseJob) {
  struct Case {
    int32_t w, h;
    bool spill, extra, colourOnly;
    int32_t gamma, gamma2;
    double ddp, pedestal, shadow, radius, radius2;
    int32_t range, wR, wG, wB;
  };
  // The cases reach for the edges: a DDP level just short of 100, zero weights and weights of 500,
  // shadow factors 0 and 1, and a radius of 9.5 on an image of 7 by 5.
  const Case cases[] = {
      {37, 23, false, false, true, 250, 100, 0, 0, 0.05, 2.0, 2.0, 0, 100, 100, 100},
      {41, 19, true, true, false, 5, 400, 50, 0.1, 0.3, 0.5, 1.2, 1, 100, 100, 100},
      {16, 29, true, false, true, 1000, 37, 99.99, 0.5, 1.0, 3.7, 3.7, 1, 150, 60, 500},
      {90, 60, false, true, true, 100, 250, 0, 0.2, 0, 0.5, 0.5, 0, 0, 100, 250},
      {7, 5, true, false, false, 250, 100, 10, 0, 0.5, 9.5, 1.0, 1, 100, 0, 100},
      {23, 17, false, false, true, 40, 100, 0, 0, 0.05, 0.5, 0.5, 0, 500, 500, 500},
  };
  Velmora_OrbCurve_State& cu = state()->tools.OrbCurve;
  // The seed moves on with every case and is not reset between worker counts: one worker gets
  // seeds 8 to 13, four workers get 14 to 19.
  uint64_t seed = 7;
  for (int workers : {1, 4}) {
    Workers hold(workers);
    for (const Case& c : cases) {
      std::memset(&cu, 0, sizeof cu);
      Velmora_VIB* source = DevelopField(c.w, c.h, ++seed, c.spill, c.extra);
      cu.curveShadowFactor = c.shadow, cu.curveDdpLevel = c.ddp, cu.curvePedestal = c.pedestal;
      cu.curveRangeMode = c.range, cu.curveWeightRed = c.wR, cu.curveWeightGreen = c.wG, cu.curveWeightBlue = c.wB;
      // Each run after the first reuses what was kept of the source, or renews it when the radius moved.
      const int32_t gammas[3] = {c.gamma, c.gamma2, c.gamma};
      // The radius moves only in the second and fifth cases, on the third run; elsewhere all three
      // runs share it. The gamma returns to its first value on the third run.
      const double radii[3] = {c.radius, c.radius, c.radius2};
      for (int run = 0; run < 3; ++run) {
        cu.curveGammaLevel = gammas[run], cu.curveRangeRadius = radii[run];
        SCOPED_TRACE(testing::Message() << "workers " << workers << " case " << (&c - cases) << " run " << run);
        Velmora_VIB* got = Velmora_Curve_Stretch(state(), source, c.colourOnly);
        double histogram[256];
        // Both jobs write their histogram to the same array in the state, so the first must be
        // saved before the reference overwrites it.
        std::memcpy(histogram, cu.curveHistogram, sizeof histogram);
        Velmora_VIB* want =
            ReferenceStretch(state(), c.colourOnly ? Velmora_VIB_CloneRGB(source) : Velmora_VIB_Clone(source));
        ExpectSame(want, got, "develop");
        EXPECT_EQ(std::memcmp(histogram, cu.curveHistogram, sizeof histogram), 0);
        Velmora_VIB_Free(want);
        Velmora_VIB_Free(got);
      }
      // This comes before the source is freed and before the next case's memset wipes the struct,
      // and with it the record of what was kept.
      Velmora_Curve_ForgetSource(state());
      Velmora_VIB_Free(source);
    }
  }
}

// The colour weights of bright pixels at 500 %: v x L passes 2^63 with 30-bit
// samples, and the quotient is still the exact one.
TEST(DevelopWeights, BrightPixelsAtTheHighestWeightsGetTheExactQuotient) {
  Velmora_VIB* img = Velmora_VIB_New(4, 1);
  const Velmora_VIB_Sample M = img->maxValue;
  // A white pixel, two uneven ones with a channel at M, and a black one, whose sums are zero
  // before the 1 is added.
  const Velmora_VIB_Sample px[4][3] = {{M, M, M}, {M, M - 1, M / 2}, {M / 3, M, 0}, {0, 0, 0}};
  for (int x = 0; x < 4; ++x) img->red[x] = px[x][0], img->green[x] = px[x][1], img->blue[x] = px[x][2];
  Velmora_Curve_ColourWeights(img, 500, 500, 500);
  for (int x = 0; x < 4; ++x) {
    const int64_t R = px[x][0], G = px[x][1], B = px[x][2];
    // A weight of 500 counts as a factor of 5. The added 1 keeps the divisor above zero for black,
    // where L and K are both 1 and the result is 0. White gives M x (15M + 1) / (3M + 1), which is
    // 5M - 2 in whole numbers.
    const int64_t L = R * 5 + G * 5 + B * 5 + 1, K = R + G + B + 1;
    const int64_t got[3] = {img->red[x], img->green[x], img->blue[x]};
    for (int c = 0; c < 3; ++c) {
      const int64_t v = px[x][c];
#if defined(__SIZEOF_INT128__)
      // The product is formed in 128 bits, as 15 x M x M does not fit in 64 with M near 2^30. The
      // quotient, at most about 5M, fits again.
      const int64_t want = int64_t(static_cast<__int128>(v) * L / K);
#else
      const int64_t want = v * L / K;
#endif
      EXPECT_EQ(got[c], want) << "pixel " << x << " channel " << c;
      EXPECT_GE(got[c], 0);
    }
  }
  Velmora_VIB_Free(img);
}

// With "Redo global stretch" the detail carried over and the stretch kept for
// tracking are the reference's too.
TEST_F(DevelopJob, RedoMatchesTheStepwiseJob) {
  Velmora_OrbCurve_State& cu = state()->tools.OrbCurve;
  std::memset(&cu, 0, sizeof cu);
  cu.curveGammaLevel = 250, cu.curveRangeRadius = 1.0, cu.curveShadowFactor = 0.05, cu.curvePedestal = 0.05;
  cu.curveWeightRed = cu.curveWeightGreen = cu.curveWeightBlue = 100;
  cu.bCurveRedoGlobal = 1, cu.bCurveGrey = 1;
  // Three different seeds, so that mixing up the linear data, the previous stretch and the current
  // image would change the result. All three have the same size.
  cu.hCurveLinear = DevelopField(33, 21, 91, false, false);
  cu.hCurvePreviousStretch = DevelopField(33, 21, 92, false, false);
  Velmora_VIB_Free(state()->hImage);
  state()->hImage = DevelopField(33, 21, 93, false, false);
  Velmora_VIB* got = Velmora_Curve_Stretch(state(), cu.hCurveLinear, false);
  Velmora_VIB* gotTracking = cu.hCurveJobTracking;
  // ReferenceStretch frees the tracking image it finds in the state before storing its own. Taking
  // the first one out of the field keeps gotTracking valid for the comparison.
  cu.hCurveJobTracking = nullptr;
  Velmora_VIB* want = ReferenceStretch(state(), Velmora_VIB_Clone(cu.hCurveLinear));
  ExpectSame(want, got, "redo");
  ExpectSame(cu.hCurveJobTracking, gotTracking, "tracking");
  for (Velmora_VIB* v : {want, got, gotTracking, cu.hCurveJobTracking, cu.hCurveLinear, cu.hCurvePreviousStretch})
    Velmora_VIB_Free(v);
  // The struct still points to images that were just freed, so it is cleared before the fixture's
  // state is used again.
  std::memset(&cu, 0, sizeof cu);
}

}  // namespace develop_job_test

namespace autodev_job_test {

// FNV-1a over every plane of the image.
uint64_t DevelopFingerprint(const Velmora_VIB* img) {
  uint64_t h = 1469598103934665603ull;
  if (!img) return 0;
  Velmora_VIB_Sample* planes[5];
  Velmora_VIB_EnumerateChannels(img, planes);
  for (const Velmora_VIB_Sample* p : planes) {
    if (!p) continue;
    // Hashing bytes ties the value to the sample's width, which is why the stored fingerprints are
    // checked only where a sample has 8 bytes.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
    for (size_t i = 0; i < Velmora_VIB_PlaneSamples(img) * sizeof(Velmora_VIB_Sample); ++i)
      h = (h ^ b[i]) * 1099511628211ull;
  }
  return h;
}

struct AutodevJob : apptest::ShellTest {};

// AutoDev's job against fingerprints of today's results (64-bit builds), on
// one worker and on several.
TEST_F(AutodevJob, MatchesTodaysResults) {
  struct Case {
    bool grey, spill;
    int32_t roi[4];
    double sigma, gamma, amount, outside;
    uint64_t want;
  };
  // The regions are nearly the whole 45 by 31 field, one with its x corners in reverse order, and
  // one without width.
  const Case cases[] = {
      {false, false, {0, 0, 44, 30}, 0.5, 1.0, 0.5, 0.15, 0x951c1288d7009f2dull},
      {true, true, {40, 3, 5, 27}, 2.0, 2.2, 1.0, 0.5, 0xd610ac6edac16a6bull},
      {false, true, {7, 7, 7, 20}, 1.0, 0.5, 0.0, 0.0, 0x30a1deebc167d163ull},
  };
  Velmora_OrbAutodev_State& ad = state()->tools.OrbAutodev;
  for (const Case& c : cases) {
    uint64_t got[2];
    for (int k = 0; k < 2; ++k) {
      Workers hold(k == 0 ? 1 : 5);
      std::memset(&ad, 0, sizeof ad);
      ad.bAutodevGrey = c.grey;
      ad.autodevDetailSigma = c.sigma, ad.autodevGamma = c.gamma, ad.autodevFinalPassAmount = c.amount;
      ad.autodevOutsideRoIWeight = c.outside;
      // The seed is the same for both worker counts, so any difference between the two
      // fingerprints comes from how the work was split.
      Velmora_VIB* source = develop_job_test::DevelopField(45, 31, 77, c.spill, false);
      if (c.grey)
        for (size_t i = 0; i < Velmora_VIB_PlaneSamples(source); ++i)
          source->red[i] = source->blue[i] = source->green[i];
      Velmora_VIB* out = Velmora_Autodev_Stretch(state(), source, c.roi, nullptr);
      got[k] = DevelopFingerprint(out);
      Velmora_VIB_Free(out);
    }
    const int index = int(&c - cases);
    // This check holds on every build, as it compares two results of the same run and needs no
    // stored value.
    EXPECT_EQ(got[0], got[1]) << "case " << index;
    if (sizeof(Velmora_VIB_Sample) == 8) {
      EXPECT_EQ(got[0], c.want) << "case " << index;
    }
  }
}

}  // namespace autodev_job_test
