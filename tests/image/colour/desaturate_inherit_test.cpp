// Desaturation and colour balance; stretch and detail inheritance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "band_test_images.h"
#include "image/colour/desaturate.h"
#include "image/compose/paste.h"
#include "image/tone/inherit_stretch.h"

using namespace bandtest;

namespace {

// Runs operations that change an image in place and compares the resulting samples with worked
// numbers, bounds or a reference run. Each test builds small synthetic images, usually clones or
// rebuilds the target because the call overwrites it, and frees what it made. Levels are often
// written as fractions of kMax, since the sample range differs between builds. This helper looks
// at the first pixel only and takes three expected values, because some operations leave a colour
// rather than a grey.
void ExpectGreyPixel(const Velmora_VIB* image, Sample r, Sample g, Sample b, const char* what) {
  EXPECT_EQ(image->red[0], r) << what;
  EXPECT_EQ(image->green[0], g) << what;
  EXPECT_EQ(image->blue[0], b) << what;
}
}  // namespace

TEST(Desaturate, WorkedExamples) {
  struct Case {
    const char* name;
    // A plain function pointer: the lambdas below capture nothing, so they convert to it and can
    // fix the extra arguments of an operation.
    void (*op)(Velmora_VIB*);
    // The grey is 0.299 * 1000 + 0.587 * 2000 + 0.114 * 3000 = 1815, green's weight being what the
    // other two leave of 1. The averages truncate towards zero: 4 / 3 gives 1 and -4 / 3 gives -1.
    // A negative multiplier yields a negative sample, as nothing is clamped at 0.
    Sample in[3], out[3];
  } cases[] = {
      {"grey 0.299/0.114",
       [](Velmora_VIB* i) { Velmora_VIB_Desaturate(i, 0, 0.299, 0.114); },
       {1000, 2000, 3000},
       {1815, 1815, 1815}},
      {"old amount 1",
       [](Velmora_VIB* i) { Velmora_VIB_DesaturateOLD(i, 1, 0.299, 0.114); },
       {1000, 2000, 3000},
       {1000, 2000, 3000}},
      {"old amount 0",
       [](Velmora_VIB* i) { Velmora_VIB_DesaturateOLD(i, 0, 0.299, 0.114); },
       {1000, 2000, 3000},
       {1815, 1815, 1815}},
      {"average", Velmora_VIB_DesaturateAverage, {1, 1, 2}, {1, 1, 1}},
      {"average negative", Velmora_VIB_DesaturateAverage, {-1, -1, -2}, {-1, -1, -1}},
      {"max", Velmora_VIB_DesaturateMax, {5, 9, 7}, {9, 9, 9}},
      {"no green", Velmora_VIB_NoGreen, {100, 200, 50}, {156, 156, 117}},
      {"no green unchanged", Velmora_VIB_NoGreen, {100, 90, 50}, {100, 90, 50}},
      {"no green dark", Velmora_VIB_NoGreen, {0, 10, 0}, {5, 5, 5}},
      {"no yellow", Velmora_VIB_NoYellow, {100, 90, 10}, {127, 63, 63}},
      {"multiply", [](Velmora_VIB* i) { Velmora_VIB_MultiplyChannels(i, 0, 0.5, -1); }, {100, 90, 10}, {0, 45, -10}},
  };
  for (const Case& c : cases) {
    Velmora_VIB* image = OnePixel(c.in[0], c.in[1], c.in[2]);
    c.op(image);
    ExpectGreyPixel(image, c.out[0], c.out[1], c.out[2], c.name);
    Velmora_VIB_Free(image);
  }
  // A null image must be accepted; these calls pass simply by returning.
  Velmora_VIB_Desaturate(nullptr, 0.5, 0.3, 0.1);
  Velmora_VIB_NoGreen(nullptr);
}

TEST(Desaturate, CielabAmountsAndPerceivedLuminance) {
  Velmora_VIB* image = MakeImage(
      4, 3, [](int32_t x, int32_t y, int c) { return Sample((x * 3 + y * 5 + c * 7) % 11) * (kMax / 12) + 1000; });
  Velmora_VIB* same = Velmora_VIB_Clone(image);
  Velmora_VIB_Desaturate(same, 1, 0.299, 0.114);
  // Amount 1 keeps the colour, but only within a tolerance, so an exact comparison would be too
  // strict here.
  for (size_t i = 0; i < 12; ++i) EXPECT_NEAR(double(same->red[i]), double(image->red[i]), 3e-4 * double(kMax));
  Velmora_VIB_Free(same);

  // amount 0.5 halves a and b: the chroma distance of a saturated pixel drops.
  Velmora_VIB* red = OnePixel(kMax * 3 / 4, kMax / 4, kMax / 4);
  Velmora_VIB_Desaturate(red, 0.5, 0.299, 0.114);
  // Red and green start kMax / 2 apart. The gap has to shrink, yet stay above zero, since half the
  // chroma remains.
  EXPECT_LT(red->red[0] - red->green[0], kMax / 2);
  EXPECT_GT(red->red[0] - red->green[0], 0);
  Velmora_VIB_Free(red);

  Velmora_VIB* white = OnePixel(kMax, kMax, kMax);
  Velmora_VIB_DesaturatePerceivedSRGBLuminance(white);
  EXPECT_NEAR(double(white->green[0]), double(kMax), 1e-4 * double(kMax));  // the weights sum to 0.99996
  Velmora_VIB_Free(white);
  Velmora_VIB* black = OnePixel(0, 0, 0);
  Velmora_VIB_DesaturatePerceivedSRGBLuminance(black);
  EXPECT_EQ(black->blue[0], 0);
  Velmora_VIB_Free(black);
  Velmora_VIB_Free(image);
}

TEST(ColourBalance, AutoWB) {
  Velmora_VIB* image = MakeImage(2, 1, [](int32_t x, int32_t, int) { return x ? kMax : kMax / 2; });
  Velmora_VIB* same = Velmora_VIB_Clone(image);
  // The brightest sample is already kMax and 0 percent is given up, so the stretch factor is 1.
  Velmora_VIB_AutoWB(same, 0);
  EXPECT_EQ(Plane(same, same->red), Plane(image, image->red));
  Velmora_VIB_AutoWB(same, 100);  // nothing left to stretch by: unchanged
  EXPECT_EQ(Plane(same, same->red), Plane(image, image->red));
  Velmora_VIB_Free(same);
  Velmora_VIB* ten = MakeImage(2, 1, [](int32_t x, int32_t, int) { return Sample(x ? 1000 : 450); });
  Velmora_VIB_AutoWB(ten, 10);  // maxima 1000 -> 900
  EXPECT_EQ(ten->red[0], Sample(int64_t(450) * kMax / 900));
  // 1000 / 900 puts this sample about 11% above kMax: levels over the lowered maximum are not
  // clamped.
  EXPECT_EQ(ten->green[1], Sample(int64_t(1000) * kMax / 900));
  Velmora_VIB_Free(ten);
  Velmora_VIB_Free(image);
}

TEST(InheritStretch, SelfInheritanceMovesLessThanABin) {
  // The number of low bits a sample loses when it is turned into a curve bin, so 1 << sh is the
  // width of one bin in sample units.
  const int sh = VELMORA_VIB_WORKING_BITS - kVelmora_StretchCurveBits;
  Velmora_VIB* image = MakeImage(256, 256, [](int32_t x, int32_t y, int) {
    return Sample((int64_t(y) * 256 + x) * (kMax / 65536));  // every bin holds pixels
  });
  Velmora_VIB* target = Velmora_VIB_Clone(image);
  Velmora_VIB_InheritStretch(target, image, image);
  // A step of 97 shares no factor with the row length of 256, so the checked pixels move through
  // different columns.
  for (size_t i = 0; i < 65536; i += 97)
    EXPECT_LE(std::llabs(int64_t(target->red[i] - image->red[i])), int64_t(1) << sh) << i;
  Velmora_VIB_Free(target);
  Velmora_VIB_Free(image);
}

TEST(InheritStretch, TheCurveNeverFalls) {
  // Second reference falls where the first rises: the target keeps its order.
  Velmora_VIB* first = MakeImage(64, 4, [](int32_t x, int32_t, int) { return Sample(x) * (kMax / 64); });
  // Falls from 64 * (kMax / 80), about 0.8 of kMax, as x grows. Matching each level of the first
  // reference to its partner here would give a falling curve.
  Velmora_VIB* second = MakeImage(64, 4, [](int32_t x, int32_t, int) { return Sample(64 - x) * (kMax / 80); });
  Velmora_VIB* target = Velmora_VIB_Clone(first);
  Velmora_VIB_InheritStretch(target, first, second);
  // The target is a copy of the rising ramp, so its order along a row shows the curve's direction.
  // Equal neighbours are allowed: the curve may go flat.
  for (int32_t x = 1; x < 64; ++x) EXPECT_GE(target->red[size_t(x)], target->red[size_t(x - 1)]);
  for (Sample s : Plane(target, target->green)) {
    EXPECT_GE(s, 0);
    EXPECT_LE(s, kMax - 2);
  }
  Velmora_VIB_Free(target);
  Velmora_VIB_Free(second);
  Velmora_VIB_Free(first);
}

TEST(InheritStretch, CrowdedBinsOfBrightLevelsKeepTheirMean) {
  // 98304 pixels of one bin whose second level is near the maximum: their sum
  // passes 2^31 in the 32-bit builds (15-bit samples) and must not wrap.
  const int32_t w = 512, h = 256;
  // Two levels far apart, so the dark and the bright rows fall into different bins. The bright
  // part has 192 rows of 512 pixels, and 98304 * 32765 is about 3.2e9, against 2^31 = 2147483648.
  const Sample low = kMax / 8, high = kMax / 2, bright = kMax - 2;
  Velmora_VIB* first = MakeImage(w, h, [=](int32_t, int32_t y, int) { return y < 64 ? low : high; });
  Velmora_VIB* second = MakeImage(w, h, [=](int32_t, int32_t y, int) { return y < 64 ? Sample(100) : bright; });
  Velmora_VIB* target = Velmora_VIB_Clone(first);
  Velmora_VIB_InheritStretch(target, first, second);
  // Row 200 belongs to the bright part. A wrapped sum would give a mean far from the bright level.
  EXPECT_NEAR(double(target->red[size_t(200) * w]), double(bright), double(kMax) / 1000);
  EXPECT_LT(target->red[0], target->red[size_t(200) * w]);
  Velmora_VIB_Free(target);
  Velmora_VIB_Free(second);
  Velmora_VIB_Free(first);
}

TEST(InheritDetail, Cases) {
  Velmora_VIB* base = MakeImage(3, 1, [](int32_t x, int32_t, int) { return Sample(1000 + x); });
  // Equal detailed and base: only the final cap acts.
  Velmora_VIB* target = MakeImage(3, 1, [](int32_t x, int32_t, int) { return x == 2 ? kMax : Sample(500); });
  // The detail is the difference between detailed and base, here zero at each pixel, so 500 stays
  // as it is while kMax is still lowered to kMax - 2.
  Velmora_VIB_InheritDetail(target, base, base);
  EXPECT_EQ(target->red[0], 500);
  EXPECT_EQ(target->red[2], kMax - 2);
  Velmora_VIB_Free(target);

  // In range: the detail is added unchanged.
  Velmora_VIB* detailed =
      MakeImage(3, 1, [](int32_t x, int32_t, int) { return Sample(1000 + x + (x == 1 ? -50 : 70)); });
  target = Constant(3, 1, 5000);
  Velmora_VIB_InheritDetail(target, base, detailed);
  EXPECT_EQ(target->red[0], 5070);
  EXPECT_EQ(target->red[1], 4950);
  Velmora_VIB_Free(target);

  // hi = 100 and over = 100: positive detail halved.
  Velmora_VIB* up =
      MakeImage(3, 1, [](int32_t x, int32_t, int) { return Sample(1000 + x + (x == 0 ? 100 : (x == 1 ? 40 : 0))); });
  // Pixel 0 is full already, so its detail of 100 would pass kMax by 100.
  target = MakeImage(3, 1, [](int32_t x, int32_t, int) { return x == 0 ? kMax : Sample(10); });
  Velmora_VIB_InheritDetail(target, base, up);
  EXPECT_EQ(target->red[0], kMax - 2);  // kMax + 50, capped
  // The scale is shared by the whole image: this pixel was nowhere near the maximum, yet its
  // detail of 40 is halved as well.
  EXPECT_EQ(target->red[1], 10 + 20);
  Velmora_VIB_Free(target);

  // With a linear reference: gain target / base where the reference allows it.
  Velmora_VIB* linear = MakeImage(3, 1, [](int32_t x, int32_t, int) { return x == 2 ? Sample(0) : Sample(500); });
  target = Constant(3, 1, 4000);
  Velmora_VIB_InheritDetailWithLinearReference(target, base, detailed, linear);
  // The gain is (4000 / 500) / (1000 / 500) = 4, so the detail of 70 grows to 280 and the sample
  // becomes 4280.
  EXPECT_EQ(target->red[0], 4000 + Sample(((4000.0 / 500.0) / (1000.0 / 500.0)) * 70.0));
  // A zero reference cannot be divided by, so the detail is added as it is.
  EXPECT_EQ(target->red[2], 4000 + 70);  // reference 0: no gain
  Velmora_VIB_Free(target);
  Velmora_VIB_Free(linear);
  Velmora_VIB_Free(up);
  Velmora_VIB_Free(detailed);
  Velmora_VIB_Free(base);
}

// The detail transfer runs a band of rows per worker, its extremes merged
// after: with a reference or without, large detail that the scales must pull
// back, the same samples at 1, 3 and 8 workers; so for the value added after.
TEST(InheritDetail, TheSameAtAnyWorkerCount) {
  // 53 rows divide evenly among neither 3 nor 8 workers, so the bands differ in height.
  Velmora_VIB* base = Random(71, 53, 1);
  Velmora_VIB* detailed = Random(71, 53, 2);
  Velmora_VIB* linear = Random(71, 53, 3);
  Velmora_VIB* start = Random(71, 53, 4);
  const Velmora_VIB* references[] = {nullptr, linear};
  for (const Velmora_VIB* reference : references) {
    std::vector<Sample> first;
    for (int32_t n : {1, 3, 8}) {
      // Holds for the rest of the loop body, so both the transfer and the added value run with n
      // workers.
      WorkerCount workers(n);
      Velmora_VIB* target = Velmora_VIB_Clone(start);
      if (reference) Velmora_VIB_InheritDetailWithLinearReference(target, base, detailed, reference);
      else Velmora_VIB_InheritDetail(target, base, detailed);
      Velmora_VIB_AddValue(target, kMax / 9);
      std::vector<Sample> got;
      for (const Sample* p : {target->red, target->green, target->blue}) {
        const std::vector<Sample> plane = Plane(target, p);
        got.insert(got.end(), plane.begin(), plane.end());
      }
      // The one-worker result is the reference for the other counts, so 1 has to stay first in the
      // list.
      if (n == 1) first = got;
      EXPECT_EQ(got, first) << n << (reference ? " with the reference" : "");
      Velmora_VIB_Free(target);
    }
    EXPECT_NE(first, Plane(start, start->red));
  }
  for (Velmora_VIB* v : {base, detailed, linear, start}) Velmora_VIB_Free(v);
}

TEST(InheritStretch, TransformTableOfAnImageWithItself) {
  const int T = kVelmora_TransformTableBits;
  const int64_t bins = int64_t(1) << T;
  // 256 levels, each held by one pixel per plane and spaced kMax / 300 apart, reaching about 0.85
  // of kMax. Many bins may therefore hold no pixel.
  Velmora_VIB* image = MakeImage(32, 8, [](int32_t x, int32_t y, int) { return Sample(y * 32 + x) * (kMax / 300); });
  double* table = Velmora_VIB_ExtractHistogramTransformTable(image, image);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[bins - 1], 1);
  // An image matched to itself should map each level to itself. The tolerance is four steps of the
  // ramp, because the levels are sparse; about 97 bins are sampled.
  for (int64_t i = 1; i < bins; i += bins / 97) EXPECT_NEAR(table[i], double(i) / double(bins), 4.0 / 300) << i;
  int64_t falls = 0;  // the ramp's table rises everywhere
  // Counts the falls so that a bad table gives one failure rather than one per bin; 1e-12 absorbs
  // rounding.
  for (int64_t i = 1; i < bins; ++i) falls += table[i] + 1e-12 < table[i - 1];
  EXPECT_EQ(falls, 0);
  // The caller owns the table and releases it with std::free, unlike the images.
  std::free(table);
  Velmora_VIB_Free(image);
}
