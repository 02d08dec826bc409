// The colour tool's image work: balance conventions, setter maxima, the
// pixel steps as tables, and whole jobs on small synthetic fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "image/colour/channel_inherit.h"
#include "image/filters/blur.h"
#include "image/tone/levels.h"
#include "tool_test_support.h"
#include "tools/color/color.h"

namespace {

// Tests the colour tool from single functions up to Velmora_Color_RunJob. The balance tests follow
// the path from masked reference pixels to levels and on to multipliers, and a later job test
// feeds those multipliers into a run to check that a cast disappears. The step tests call one
// function at a time with values small enough to work out by hand. PlainJob supplies a mostly
// neutral job, so that a test sets just what it looks at. Results returned by the job belong to
// the caller, as do the images it was given.
typedef Velmora_VIB_Sample Sample;

Velmora_VIB* Flat(int32_t w, int32_t h, Sample r, Sample g, Sample b) {
  Velmora_VIB* img = Velmora_VIB_New(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Goes through the index function because a row may occupy more samples than the width.
      const uint32_t i = Velmora_VIB_Index(img, x, y);
      img->red[i] = r;
      img->green[i] = g;
      img->blue[i] = b;
    }
  return img;
}

void SetRgb(Velmora_VIB* img, int32_t x, int32_t y, Sample r, Sample g, Sample b) {
  const uint32_t i = Velmora_VIB_Index(img, x, y);
  img->red[i] = r;
  img->green[i] = g;
  img->blue[i] = b;
}

TEST(ColorBalance, BiasConventionsAndNormalisation) {
  // Reduce <-> Increase keeps the balance, both ways.
  struct Conv {
    int32_t in[3], out[3];
  };
  // Converting takes each level from the largest one: {100, 0, 0} has 100 as its largest and
  // becomes {0, 100, 100}. Doing it twice restores the input whenever one of the levels is 0.
  for (const Conv& c : {Conv{{0, 50, 0}, {50, 0, 50}}, Conv{{50, 0, 50}, {0, 50, 0}}, Conv{{0, 0, 0}, {0, 0, 0}},
                        Conv{{100, 0, 0}, {0, 100, 100}}}) {
    int32_t l[3] = {c.in[0], c.in[1], c.in[2]};
    Velmora_Color_ConvertBiasLevels(l);
    EXPECT_EQ(l[0], c.out[0]) << c.in[0] << "," << c.in[1] << "," << c.in[2];
    EXPECT_EQ(l[1], c.out[1]);
    EXPECT_EQ(l[2], c.out[2]);
  }
  // Reduce: max(b) / b_c; Increase: b_c.
  double m[3];
  // A level adds its hundredth to a factor of 1, so b = (1, 2, 1). Mode 0 gives 2 / 1, 2 / 2, 2 /
  // 1, and mode 1 gives b itself.
  const int32_t levels[3] = {0, 100, 0};
  Velmora_Color_BiasMultipliers(levels, 0, m);
  EXPECT_DOUBLE_EQ(m[0], 2.0);
  EXPECT_DOUBLE_EQ(m[1], 1.0);
  EXPECT_DOUBLE_EQ(m[2], 2.0);
  Velmora_Color_BiasMultipliers(levels, 1, m);
  EXPECT_DOUBLE_EQ(m[1], 2.0);
  EXPECT_DOUBLE_EQ(m[0], 1.0);
  // The job divides by max(m_R, min(m_G, m_B)): 1, 2, 3 -> 0.5, 1, 1.5; a
  // source pixel touching max - 1 enters as neutral max - 1.
  Velmora_VIB* src = Flat(2, 1, 1000, 1000, 1000);
  SetRgb(src, 1, 0, 10, M - 1, 20);
  Velmora_VIB* out = Velmora_VIB_New(2, 1);
  // The divisor is max(1, min(2, 3)) = 2.
  const double mult[3] = {1, 2, 3};
  Velmora_Color_ApplyBias(out, src, mult);
  EXPECT_EQ(out->red[0], 500);
  EXPECT_EQ(out->green[0], 1000);
  EXPECT_EQ(out->blue[0], 1500);
  // The source pixel was (10, M - 1, 20). Its own red and blue play no part: the three results are
  // M - 1 times 0.5, 1 and 1.5.
  EXPECT_EQ(out->red[1], Sample(double(M - 1) * 0.5));
  EXPECT_EQ(out->green[1], M - 1);
  // This lies above the sample range on purpose: the step itself does not clamp.
  EXPECT_EQ(out->blue[1], Sample(double(M - 1) * 1.5));
  Velmora_VIB_Free(src);
  Velmora_VIB_Free(out);
}

TEST(ColorBalance, SetterMaximaFromTheData) {
  struct Sat {
    double s;
    uint32_t max;
  };
  // In this table the maximum falls as s grows and stays within 1000 to 4700; 0.01 lands between
  // the two with 1700. Zero, denormal and NaN inputs take the upper end, so callers get a usable
  // maximum even where a plain reciprocal would be infinite or undefined.
  const Sat sats[] = {{0.0, 4700},         {1.0, 1000},   {0.5, 1000},
                      {0.05, 1000},        {0.01, 1700},  {0.001, 4700},
                      {0.0005, 4700},      {1e-30, 4700}, {std::numeric_limits<double>::denorm_min(), 4700},
                      {std::nan(""), 4700}};
  for (const Sat& c : sats) EXPECT_EQ(Velmora_Color_SaturationMaximum(c.s), c.max) << c.s;
  struct Bias {
    double g;
    uint32_t max;
  };
  // The factor is cut down to tenths, not rounded, and kept within 1 to 2: 1.37 gives 1300, 1.999
  // gives 1900, 3.0 gives 2000 and 0.5 gives 1000.
  for (const Bias& c :
       {Bias{1.0, 1000}, Bias{1.37, 1300}, Bias{1.999, 1900}, Bias{2.0, 2000}, Bias{3.0, 2000}, Bias{0.5, 1000}})
    EXPECT_EQ(Velmora_Color_BiasMaximum(c.g), c.max) << c.g;

  // Starts at -1, a value neither expectation accepts, so that an output left unwritten fails the
  // checks.
  double s = -1, g = -1;
  Velmora_VIB* grey = Flat(8, 8, 5000, 5000, 5000);
  Velmora_Color_Analyse(grey, &s, &g);
  EXPECT_EQ(s, 0.0);
  EXPECT_EQ(g, 1.0);
  Velmora_VIB_Free(grey);
  // The strongest channel against the weakest is 13700 / 10000 = 1.37, well inside its step of a
  // tenth, so the tiny error allowed for g cannot change the maximum of 1300.
  Velmora_VIB* cast = Flat(8, 8, 10000, 13700, 11000);
  Velmora_Color_Analyse(cast, &s, &g);
  EXPECT_NEAR(g, 1.37, 1e-9);
  EXPECT_EQ(Velmora_Color_BiasMaximum(g), 1300u);
  EXPECT_GT(s, 0.0);
  Velmora_VIB_Free(cast);
}

TEST(ColorBalance, WhiteReferenceFromMaskedPixels) {
  Velmora_VIB* src = Flat(4, 4, 2000, 4000, 3000);
  SetRgb(src, 0, 0, M, M, M);        // too bright: ignored
  SetRgb(src, 1, 0, 0, 100, 100);    // a zero channel: ignored
  // Bright enough in red and green to shift the means if the mask were ignored, since the 13
  // counted pixels are all (2000, 4000, 3000).
  SetRgb(src, 3, 3, 9000, 9000, 1);  // outside the mask
  Velmora_VIB* mask = Flat(4, 4, M, M, M);
  SetRgb(mask, 3, 3, 0, 0, 0);
  // A level is 100 * (mean / smallest mean - 1): 4000 / 2000 gives 100 and 3000 / 2000 gives 50.
  // Turned into Reduce multipliers these are 2, 1 and 2 / 1.5, which bring all three means to
  // 4000.
  int32_t l[3] = {-1, -1, -1};
  ASSERT_TRUE(Velmora_Color_WhiteReferenceLevels(src, mask, 4, 4, M, l));
  // Means 2000, 4000, 3000: r = 0.5, 1, 0.75 -> Reduce levels 0, 100, 50.
  EXPECT_EQ(l[0], 0);
  EXPECT_EQ(l[1], 100);
  EXPECT_EQ(l[2], 50);
  // Nothing masked: nothing changes.
  Velmora_VIB* empty = Velmora_VIB_New(4, 4);
  // Marker values: a call that finds no usable pixel has to return false and leave the caller's
  // levels as they were.
  int32_t k[3] = {7, 8, 9};
  EXPECT_FALSE(Velmora_Color_WhiteReferenceLevels(src, empty, 4, 4, M, k));
  EXPECT_EQ(k[0], 7);
  Velmora_VIB_Free(empty);
  Velmora_VIB_Free(mask);
  Velmora_VIB_Free(src);
}

TEST(ColorSteps, RatioMapCases) {
  struct Case {
    Sample y2, ya;
    double factor;
  };
  // The factor is ya / y2 where ya is larger and y2 is above 0, and 1 in the other cases, so no
  // factor here falls below 1. The last row shows ya limited to M - 2 before the division.
  const Case cases[] = {{100, 200, 2.0},
                        {100, 100, 1.0},
                        {0, 50, 1.0},
                        {200, 100, 1.0},
                        {-5, 100, 1.0},
                        {M, M, 1.0},
                        {M / 2, M + 7, double(M - 2) / double(M / 2)}};
  const int32_t n = int32_t(std::size(cases));
  Velmora_VIB* tracked = Velmora_VIB_New(n, 1);
  Velmora_VIB* other = Velmora_VIB_New(n, 1);
  for (int32_t k = 0; k < n; ++k) {
    tracked->red[k] = cases[k].y2;
    other->red[k] = cases[k].ya;
  }
  // Sized by stride and not by width, because the map is laid out like an image plane. The -1
  // reveals entries that were not written.
  std::vector<double> map(size_t(tracked->stride) * tracked->height, -1);
  ASSERT_TRUE(Velmora_Color_RatioMap(tracked, other, map.data()));
  for (int32_t k = 0; k < n; ++k) EXPECT_DOUBLE_EQ(map[k], cases[k].factor) << k;
  Velmora_VIB* small = Velmora_VIB_New(2, 1);
  EXPECT_FALSE(Velmora_Color_RatioMap(tracked, small, map.data()));
  // On a size mismatch the call fails but still fills the map with 1, so no factor from the
  // earlier successful call remains.
  for (int32_t k = 0; k < n; ++k) EXPECT_EQ(map[k], 1.0);
  Velmora_VIB_Free(small);
  Velmora_VIB_Free(tracked);
  Velmora_VIB_Free(other);
}

TEST(ColorSteps, PaletteRowsTruncateEachProduct) {
  struct Case {
    int row;
    Sample in[3], out[3];
  };
  const Case cases[] = {
      {1, {3, 3, 3}, {2, 2, 3}},  // 4000x3/10000 = 1, 6000x3/10000 = 1 (not 3 from the sum)
      {31, {1, 2, 3}, {3, 2, 1}},
      {22, {10, 20, 31}, {10, 25, 25}},
      {35, {30000, 100, 7}, {210000, 450, 7}},  // weights above 10000; the job clamps afterwards
  };
  for (const Case& c : cases) {
    Velmora_VIB* img = Flat(1, 1, c.in[0], c.in[1], c.in[2]);
    // Weights are in ten-thousandths: in row 35 red is 30000 * 70000 / 10000 = 210000 and green is
    // 100 * 45000 / 10000 = 450.
    Velmora_Color_ApplyPalette(img, &OrbColor_UniversalRGBMatrices[c.row]);
    EXPECT_EQ(img->red[0], c.out[0]) << c.row;
    EXPECT_EQ(img->green[0], c.out[1]) << c.row;
    EXPECT_EQ(img->blue[0], c.out[2]) << c.row;
    Velmora_VIB_Free(img);
  }
}

TEST(ColorSteps, HistogramCurvesOfTheMaskedPixels) {
  Velmora_VIB* img = Flat(4, 2, 0, M / 2, M - 2);
  SetRgb(img, 3, 1, M - 2, 0, 0);  // unmasked
  Velmora_VIB* mask = Flat(4, 2, M, M, M);
  SetRgb(mask, 3, 1, 0, 0, 0);
  double curves[3][256];
  // Filled with -1 so that the bins expected to be 0 must really have been written.
  for (auto& c : curves) std::fill(c, c + 256, -1.0);
  ASSERT_TRUE(Velmora_Color_HistogramCurves(img, mask, curves));
  struct Expect {
    int channel, bin;
    double value;
  };
  // Seven of the eight pixels are masked and share one bin per channel, and that bin is expected
  // at 7 / 8, not at 1. The eighth pixel has M - 2 in red, so bin 255 of red would show it if the
  // mask were ignored. M / 2 falls in bin 127, just below the middle.
  for (const Expect& e : {Expect{0, 0, 7.0 / 8.0}, Expect{0, 255, 0.0}, Expect{1, 127, 7.0 / 8.0}, Expect{1, 0, 0.0},
                          Expect{2, 255, 7.0 / 8.0}, Expect{2, 128, 0.0}})
    EXPECT_DOUBLE_EQ(curves[e.channel][e.bin], e.value) << e.channel << " " << e.bin;
  // Nothing masked: the curves stay.
  Velmora_VIB* none = Velmora_VIB_New(4, 2);
  curves[0][0] = 0.25;
  EXPECT_FALSE(Velmora_Color_HistogramCurves(img, none, curves));
  EXPECT_EQ(curves[0][0], 0.25);
  Velmora_VIB_Free(none);
  Velmora_VIB_Free(mask);
  Velmora_VIB_Free(img);
}

TEST(ColorSteps, HighlightRepairBlendsOnlyAroundClippedPixels) {
  const Sample T = Sample(0.996 * double(M));
  for (int32_t r : {1, 2}) {
    // Seeded inside the loop, so both radii work on the same field.
    std::mt19937 rng(7);
    Velmora_VIB* img = Velmora_VIB_New(9, 9);
    // The background stays below M / 2, far under the threshold, so the two pixels set next are
    // the only centres.
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t x = 0; x < 9; ++x) SetRgb(img, x, y, rng() % (M / 2), rng() % (M / 2), rng() % (M / 2));
    SetRgb(img, 4, 4, M - 2, M / 3, M / 4);  // one channel clipped: the window's centre
    SetRgb(img, 5, 4, M - 2, M - 2, M - 2);  // all clipped: kept, though it is a centre itself
    Velmora_VIB* before = Velmora_VIB_Clone(img);
    // The blurred picture the repair blends with.
    Velmora_VIB* blurred = Velmora_VIB_FractionalGaussianBlur(img, nullptr, nullptr, double(r));
    Velmora_VIB_Channel_InheritLuminanceCIELAB(blurred, img);
    Velmora_VIB_Cap(blurred, M - 1);
    ASSERT_TRUE(Velmora_Color_HighlightRepair(img, r, nullptr, nullptr, nullptr));
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t x = 0; x < 9; ++x) {
        const uint32_t i = Velmora_VIB_Index(img, x, y);
        // Windows of rows/columns c - r + 1 .. c + r - 1 around (4,4) and (5,4).
        const int covered = (std::abs(y - 4) <= r - 1) * ((std::abs(x - 4) <= r - 1) + (std::abs(x - 5) <= r - 1));
        const bool clipped = before->red[i] >= T && before->green[i] >= T && before->blue[i] >= T;
        Sample expect = before->green[i];
        if (!clipped)
          for (int k = 0; k < covered; ++k) expect = (expect * r + blurred->green[i]) / (r + 1);
        EXPECT_EQ(img->green[i], expect) << "r " << r << " at " << x << "," << y;
      }
    Velmora_VIB_Free(blurred);
    Velmora_VIB_Free(before);
    Velmora_VIB_Free(img);
  }
}

// The job only points at the images, so they must stay alive until the run is over. Members not
// set here are zero, which means no ratio map, no cancel callback and matrix row 0, the identity.
Velmora_ColorJob PlainJob(const Velmora_VIB* image, const Velmora_VIB* mask, const Velmora_VIB* lumaRef) {
  Velmora_ColorJob job{};
  job.base = job.source = job.image = image;
  job.mask = mask;
  job.lumaRef = lumaRef;
  job.multipliers[0] = job.multipliers[1] = job.multipliers[2] = 1.0;
  job.highlightPower = job.shadowPower = 10.0;  // no luminance masks
  job.feather = 0.5;
  job.saturation = 100;
  job.style = 0;
  job.compositeMode = 0;
  return job;
}

// The upper bounds are exclusive, and the area must not be empty because the sum is divided by its
// pixel count.
double Mean(const Velmora_VIB* img, const Sample* plane, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  double s = 0;
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) s += double(plane[Velmora_VIB_Index(img, x, y)]);
  return s / double((x1 - x0) * (y1 - y0));
}

// A white reference of more than a million pixels is summed in row bands: any
// number of workers gives the levels of one.
TEST(ColorBalance, WhiteReferenceLevelsAreTheSameForAnyWorkerCount) {
  // 1100 * 1000 = 1.1 million pixels, just over the size from which the sum is banded. A smaller
  // field would no longer test the bands.
  const int32_t W = 1100, H = 1000;
  std::mt19937 rng(11);
  Velmora_VIB* img = Velmora_VIB_New(W, H);
  Velmora_VIB* mask = Velmora_VIB_New(W, H);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      // Some samples are 0 or at the top, which the sums leave out.
      auto sample = [&] { return rng() % 50 == 0 ? Sample(rng() % 2 ? 0 : M) : Sample(rng() % M); };
      const Sample r = sample(), g = sample(), b = sample();
      SetRgb(img, x, y, r, g, b);
      // Roughly two thirds of the pixels are masked, scattered at random, so bands hold different
      // numbers of counted pixels.
      if (rng() % 3) SetRgb(mask, x, y, M, M, M);
    }
  int32_t one[3];
  {
    // The inner block ends this setting before the loop below asks for other worker counts.
    Workers single(1);
    ASSERT_TRUE(Velmora_Color_WhiteReferenceLevels(img, mask, W, H, M, one));
  }
  for (int32_t n : {2, 5, 16}) {
    Workers several(n);
    int32_t levels[3];
    ASSERT_TRUE(Velmora_Color_WhiteReferenceLevels(img, mask, W, H, M, levels));
    EXPECT_EQ(std::vector<int32_t>(levels, levels + 3), std::vector<int32_t>(one, one + 3)) << n << " workers";
  }
  Velmora_VIB_Free(img);
  Velmora_VIB_Free(mask);
}

TEST(ColorJob, WhiteReferenceFromAGreyPatchNeutralisesACast) {
  // A dim field with stars and a grey patch, seen through a cast.
  const int32_t W = 64, H = 48;
  std::mt19937 rng(3);
  Velmora_VIB* img = Velmora_VIB_New(W, H);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      Sample v = Sample(M / 40 + rng() % (M / 200));
      if (rng() % 97 == 0) v = M / 2;
      const bool patch = x >= 20 && x < 36 && y >= 16 && y < 28;
      if (patch) v = M / 5;
      // The cast scales the channels by 1, 0.8 and 0.6. On the patch, levels come out near 67, 33
      // and 0, and the Reduce multipliers near 1, 1.25 and 1.67, the inverse of the cast.
      SetRgb(img, x, y, Sample(double(v) * 1.0), Sample(double(v) * 0.8), Sample(double(v) * 0.6));
    }
  Velmora_VIB* patchMask = Velmora_VIB_New(W, H);
  for (int32_t y = 16; y < 28; ++y)
    for (int32_t x = 20; x < 36; ++x) SetRgb(patchMask, x, y, M, M, M);
  int32_t levels[3];
  ASSERT_TRUE(Velmora_Color_WhiteReferenceLevels(img, patchMask, W, H, M, levels));
  // The patch mask serves the measurement alone; the job runs under a full mask, so the correction
  // reaches the whole image.
  Velmora_VIB* full = Flat(W, H, M, M, M);
  Velmora_VIB* lumaRef = Velmora_VIB_Clone(img);
  Velmora_ColorJob job = PlainJob(img, full, lumaRef);
  Velmora_Color_BiasMultipliers(levels, 0, job.multipliers);
  double curves[3][256] = {};
  Velmora_VIB* out = Velmora_Color_RunJob(job, curves);
  ASSERT_NE(out, nullptr);
  const double r = Mean(out, out->red, 20, 16, 36, 28), g = Mean(out, out->green, 20, 16, 36, 28),
               b = Mean(out, out->blue, 20, 16, 36, 28);
  const double lo = std::min({r, g, b}), hi = std::max({r, g, b});
  // Levels are whole numbers, so the correction is not exact: 1.67 / 1.33 is about 1.256 where
  // 1.25 is needed. The 1 % margin leaves room for that.
  EXPECT_LT(hi / lo, 1.01) << r << " " << g << " " << b;
  // Before: 1 : 0.8 : 0.6.
  EXPECT_GT(Mean(img, img->red, 20, 16, 36, 28) / Mean(img, img->blue, 20, 16, 36, 28), 1.6);
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(lumaRef);
  Velmora_VIB_Free(full);
  Velmora_VIB_Free(patchMask);
  Velmora_VIB_Free(img);
}

TEST(ColorJob, MatrixRowGoesToTheCameraOrThePaletteTable) {
  const Sample v = M / 4;
  Velmora_VIB* img = Flat(4, 4, v, v, v);
  // One coloured pixel in the corner, because grey alone could not show whether red and blue were
  // exchanged. The factors are measured at (2, 2), which is grey.
  SetRgb(img, 0, 0, v, v / 2, v / 3);
  Velmora_VIB* full = Flat(4, 4, M, M, M);
  struct Case {
    bool tracking, bayer;
    int32_t row;
    double r, g, b;  // of the grey pixels, as factors of v
  };
  const Case cases[] = {
      {true, true, 279, 1.2048, 0.9484, 0.9087},  // camera to sRGB
      {true, true, 0, 1, 1, 1},                   // identity row: skipped
      {false, true, 31, 1, 1, 1},                 // palette BGR on grey: grey
      {true, false, 279, 1, 1, 1},                // no palette row 279: skipped
      {false, false, 35, 7, 4.5, 1},              // clamped below
  };
  for (const Case& c : cases) {
    Velmora_ColorJob job = PlainJob(img, full, img);
    job.style = -1;          // no saturation, no tracked luminance
    job.compositeMode = -1;  // keep the result's own luminance
    job.tracking = c.tracking;
    job.bayer = c.bayer;
    job.matrixIndex = c.row;
    Velmora_VIB* out = Velmora_Color_RunJob(job, nullptr);
    ASSERT_NE(out, nullptr);
    const uint32_t i = Velmora_VIB_Index(out, 2, 2);
    // For row 35 red would be 7 * M / 4 = 1.75 M and green 4.5 * M / 4 = 1.125 M, so both are
    // expected at the clamp, M - 2, while blue stays at v.
    auto expect = [&](double f) { return std::min(double(M - 2), f * double(v)); };
    EXPECT_NEAR(double(out->red[i]), expect(c.r), 1e-5 * M + 1) << c.row;    // + 1: truncation
    EXPECT_NEAR(double(out->green[i]), expect(c.g), 1e-5 * M + 1) << c.row;  // + 1: truncation
    EXPECT_NEAR(double(out->blue[i]), expect(c.b), 1e-5 * M + 1) << c.row;   // + 1: truncation
    if (c.row == 31 && !c.tracking) {
      EXPECT_EQ(out->red[0], v / 3);  // the coloured pixel's channels swapped
      EXPECT_EQ(out->blue[0], v);
    }
    Velmora_VIB_Free(out);
  }
  Velmora_VIB_Free(full);
  Velmora_VIB_Free(img);
}

TEST(ColorJob, StopRequestsAndMismatchedImagesLeaveNoResult) {
  Velmora_VIB* img = Flat(8, 8, 1000, 2000, 3000);
  Velmora_VIB* full = Flat(8, 8, M, M, M);
  Velmora_ColorJob job = PlainJob(img, full, img);
  // Asks to stop from the very first query, so the run must end with null and there is nothing to
  // free.
  job.cancelled = [](void*) { return true; };
  EXPECT_EQ(Velmora_Color_RunJob(job, nullptr), nullptr);
  // Differs from the image in width alone. It is tried first as the mask and then as the source,
  // since either one has to be refused.
  Velmora_VIB* small = Flat(4, 8, M, M, M);
  Velmora_ColorJob other = PlainJob(img, small, img);
  EXPECT_EQ(Velmora_Color_RunJob(other, nullptr), nullptr);
  other = PlainJob(img, full, img);
  other.source = small;
  EXPECT_EQ(Velmora_Color_RunJob(other, nullptr), nullptr);
  // An empty mask gives back the current image.
  Velmora_VIB* empty = Velmora_VIB_New(8, 8);
  Velmora_ColorJob masked = PlainJob(img, empty, img);
  // Strong settings that would visibly change this coloured image, so the unchanged samples below
  // show that the mask held them back.
  masked.greenRemoval = 100;
  masked.saturation = 300;
  Velmora_VIB* out = Velmora_Color_RunJob(masked, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->red[0], 1000);
  EXPECT_EQ(out->green[0], 2000);
  EXPECT_EQ(out->blue[0], 3000);
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(empty);
  Velmora_VIB_Free(small);
  Velmora_VIB_Free(full);
  Velmora_VIB_Free(img);
}

}  // namespace
