// Image statistics, levels, normalisation, clipping and dither.
#include <gtest/gtest.h>

#include "cpu_body_only.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "band_test_images.h"
#include "image/analysis/stats.h"
#include "image/tone/levels.h"

using namespace bandtest;

namespace {
const int kShift16 = VELMORA_VIB_WORKING_BITS - 16;  // working depth to the 16-bit bins (negative at 15 bits)

// Gives the lowest sample of a 16-bit bin. Only the chosen branch is evaluated, so the shift count
// is never negative. At 15 bits two neighbouring bins share a sample (10 and 11 both give 5), so
// the bins used below are even and survive the round trip.
Sample FromBin(int32_t bin) { return kShift16 >= 0 ? Sample(int64_t(bin) << kShift16) : Sample(bin >> -kShift16); }
}  // namespace

TEST(Stats, ConstantImagesOfEverySizeIncludingUnder256Pixels) {
  const Sample v = kMax / 3;
  for (int32_t side : {16, 1, 2, 4, 15, 32, 40}) {
    // The sum of v >> 8 over the pixels, divided by the pixel count in whole
    // 256ths (40 x 40 = 6.25 of them: the integer count 6 makes the mean larger).
    const int64_t pixels = int64_t(side) * side;
    // Side 40 gives 1600 * (v >> 8) / 6, about 4% above v. The other sides reduce to 256 * (v >>
    // 8), and counts under 256 must take that branch because pixels >> 8 would be a zero divisor.
    const Sample mean = pixels % 256 == 0 || pixels < 256 ? 256 * (v / 256) : Sample(pixels * (v >> 8) / (pixels >> 8));
    Velmora_VIB* image = Constant(side, side, v);
    // The level is not negative, so an output still at -1 was not written.
    Sample lo = -1, hi = -1, mu = -1;
    double sd = -1;
    Velmora_VIB_Stats(image, &lo, &hi, &mu, &sd);
    EXPECT_EQ(lo, v) << side;
    EXPECT_EQ(hi, v) << side;
    EXPECT_EQ(mu, mean) << side;
    // Every pixel lies v - mean above the truncated mean, so the deviation is that same difference
    // as a fraction of kMax. With a 30-bit kMax, v is 357913941, the mean 357913856 and the
    // difference 85.
    if (pixels % 256 == 0 || pixels < 256) {
      EXPECT_NEAR(sd, double(v - mean) / double(kMax), 1e-12) << side;
    }
    Velmora_VIB_StatsChannel(image, image->green, &lo, &hi, &mu, &sd);
    EXPECT_EQ(mu, mean) << side;
    Velmora_VIB_Free(image);
  }
  // With no pixels the mean must still be written, as 0, and the outputs passed as null are
  // skipped.
  Velmora_VIB* empty = Constant(0, 0, 0);
  Sample mu = -1;
  Velmora_VIB_Stats(empty, nullptr, nullptr, &mu, nullptr);
  EXPECT_EQ(mu, 0);
  Velmora_VIB_Free(empty);
}

TEST(Stats, RangeNullsAndMissingPlanes) {
  // The lowest sample is red at x = 0, y = 3 (-3) and the highest is blue at x = 4, y = 0 (40 +
  // 200 = 240), so the range must cover all planes and keep negatives.
  Velmora_VIB* image = MakeImage(5, 4, [](int32_t x, int32_t y, int c) { return Sample(x * 10 - y + c * 100); });
  Sample lo = 0, hi = 0;
  Velmora_VIB_Stats(image, &lo, &hi, nullptr, nullptr);
  EXPECT_EQ(lo, -3);
  EXPECT_EQ(hi, 240);
  Velmora_VIB_Stats(nullptr, &lo, &hi, nullptr, nullptr);  // no crash, nothing written
  // The pointer is kept so the plane can be put back before the image is freed. While it is
  // missing, the call must leave lo at 77.
  Sample* blue = image->blue;
  image->blue = nullptr;
  lo = 77;
  Velmora_VIB_Stats(image, &lo, nullptr, nullptr, nullptr);
  EXPECT_EQ(lo, 77);
  image->blue = blue;
  Velmora_VIB_Free(image);
}

TEST(Stats, FilteredRangeIgnoresAHotPixel) {
  VELMORA_CPU_BODY_ONLY("the integer blur, which keeps a constant level exactly");
  Velmora_VIB* image = Constant(21, 21, 1000);
  // Row 10, column 10 is the centre; the index relies on a stride of 21.
  image->red[10 * 21 + 10] = kMax;
  Sample lo = 0, hi = 0;
  Velmora_VIB_StatsFiltered(image, &lo, &hi, 0);
  EXPECT_EQ(hi, kMax);
  // Radius 0 left the spike in the range. Radius 3 spreads it over its neighbours, which brings
  // the maximum below an eighth of full scale, while pixels out of its reach stay at exactly 1000.
  Velmora_VIB_StatsFiltered(image, &lo, &hi, 3);
  EXPECT_LT(hi, kMax / 8);
  EXPECT_EQ(lo, 1000);
  Sample r[6];
  Velmora_VIB_GetMinMaxValuesRGBFiltered(image, &r[0], &r[1], &r[2], &r[3], &r[4], &r[5], 3, nullptr, nullptr);
  // The outputs go minimum then maximum, for red, green and blue in turn. Only red holds the
  // spike, so its maximum equals the overall one.
  EXPECT_EQ(r[1], hi);
  EXPECT_EQ(r[2], 1000);
  EXPECT_EQ(r[3], 1000);
  Velmora_VIB_Free(image);
}

TEST(Stats, MeanMedianModeCasesFromTheDefinition) {
  // Luminance in one bin k: mean k, median k + 1, mode k + 3 (all / 65535).
  const int32_t k = 1234;
  // Half a bin is added so the level sits inside bin k and not on its edge; at 16 bits or fewer
  // there is nothing to add.
  Velmora_VIB* image = Constant(7, 9, FromBin(k) + (kShift16 > 0 ? (Sample(1) << kShift16) / 2 : 0));
  double mean = 0, median = 0, mode = 0;
  Velmora_VIB_MeanMedianMode(image, &mean, &median, &mode);
  EXPECT_DOUBLE_EQ(mean * 65535, k);
  EXPECT_DOUBLE_EQ(median * 65535, k + 1);
  // This agrees with the estimate 3 * median - 2 * mean: 3 * 1235 - 2 * 1234 = 1237, which is k +
  // 3.
  EXPECT_NEAR(mode * 65535, k + 3, 1e-9);
  Velmora_VIB_MeanMedianModeChannel(image, image->red, &mean, &median, &mode);
  EXPECT_NEAR(median * 65535, k + 1, 1e-9);
  Velmora_VIB_MeanMedianModeRange(image, &mean, &median, &mode, 0.0, 1.0);
  EXPECT_NEAR(mean * 65535, k, 1e-9);
  EXPECT_NEAR(median * 65535, k + 1, 1e-9);
  Velmora_VIB_Free(image);

  // One pixel: median 0, the estimate is negative, so the mode is its bin.
  Velmora_VIB* one = Constant(1, 1, FromBin(500));
  // Here 3 * 0 - 2 * 500 would be -1000, which is no bin.
  Velmora_VIB_MeanMedianMode(one, &mean, &median, &mode);
  EXPECT_EQ(median, 0);
  EXPECT_NEAR(mode * 65535, 500, 1e-9);
  Velmora_VIB_Free(one);

  // Two equally full bins far apart: the fallback mode is the lower.
  Velmora_VIB* two = MakeImage(2, 1, [](int32_t x, int32_t, int) { return FromBin(x ? 60000 : 10); });
  Velmora_VIB_MeanMedianMode(two, &mean, &median, &mode);
  EXPECT_NEAR(mode * 65535, 10, 1e-9);
  // A range holding fewer than two bins falls back to its low end.
  Velmora_VIB_MeanMedianModeRange(two, &mean, &median, &mode, 0.5, 0.5);
  // The low end 0.5 * 65535 = 32767.5 comes out as bin 32768.
  EXPECT_NEAR(median * 65535, 32768, 1e-9);
  Velmora_VIB_Free(two);
}

TEST(Stats, ChannelBinsAt15BitsAreTwiceTheSample) {
  Velmora_VIB* image = Constant(3, 3, 1000);
  // Only the declared depth changes; the samples stay 1000. The bins span 16 bits, so a 15-bit
  // sample counts double.
  image->bitsPerChannel = 15;
  image->maxValue = 32767;
  double mean = 0;
  Velmora_VIB_MeanMedianModeChannel(image, image->blue, &mean, nullptr, nullptr);
  EXPECT_NEAR(mean * 65535, 2000, 1e-9);
  Velmora_VIB_Free(image);
}

TEST(Stats, MaxRGBMapAndTagging) {
  Velmora_VIB* image = MakeImage(2, 1, [](int32_t x, int32_t, int c) {
    if (x == 1) return kMax / 2;  // grey: every channel ties
    return c == 2 ? kMax / 4 : kMax / 2;
  });
  // Each channel equal to the pixel's maximum becomes kMax and the others 0. Red and green tie in
  // the first pixel, so both are marked; in the grey one blue is marked too.
  Velmora_VIB* map = Velmora_VIB_MaxRGBMap(image);
  EXPECT_EQ(map->red[0], kMax);
  EXPECT_EQ(map->green[0], kMax);
  EXPECT_EQ(map->blue[0], 0);
  EXPECT_EQ(map->blue[1], kMax);
  Velmora_VIB_Free(map);
  Velmora_VIB_Free(image);

  auto ramp = [] { return MakeImage(16, 1, [](int32_t x, int32_t, int) { return Sample(x) * (kMax / 16); }); };
  Velmora_VIB* none = ramp();
  // A fraction of 1.0 gives a target of 1.0 * 16 pixels. No pixel lies above the resulting level,
  // so the whole ramp turns black.
  EXPECT_DOUBLE_EQ(Velmora_VIB_TagPercentileOfBrightestPixels(none, 1.0), 16.0);
  for (int32_t x = 0; x < 16; ++x) EXPECT_EQ(none->red[x], 0);
  Velmora_VIB_Free(none);
  Velmora_VIB* all = ramp();
  Velmora_VIB_TagPercentileOfBrightestPixels(all, 0.0);
  EXPECT_EQ(all->red[0], 0);  // the lowest non-empty bin sets the level
  for (int32_t x = 1; x < 16; ++x) EXPECT_EQ(all->green[x], kMax) << x;
  Velmora_VIB_Free(all);
}

// The tagging's count and the threshold run a band of rows per worker: the
// same bins and pixels at 1, 3 and 8 workers.
TEST(Stats, TaggingAtAnyWorkerCount) {
  // 59 rows divide evenly by neither 3 nor 8, so the bands differ in height.
  Velmora_VIB* image = Random(67, 59, 21);
  std::vector<Sample> first;
  double firstTarget = 0;
  for (int32_t n : {1, 3, 8}) {
    WorkerCount workers(n);
    Velmora_VIB* tagged = Velmora_VIB_Clone(image);
    const double target = Velmora_VIB_TagPercentileOfBrightestPixels(tagged, 0.7);
    std::vector<Sample> planes = Plane(tagged, tagged->red);
    const std::vector<Sample> blue = Plane(tagged, tagged->blue);
    planes.insert(planes.end(), blue.begin(), blue.end());
    // The single-worker pass supplies the reference for the later passes, so 1 must come first in
    // the list.
    if (n == 1) first = planes, firstTarget = target;
    EXPECT_EQ(planes, first) << n;
    EXPECT_EQ(target, firstTarget) << n;
    // Both black and white must occur; otherwise an image tagged all one way would pass the
    // comparison at every worker count.
    EXPECT_NE(std::count(planes.begin(), planes.end(), Sample(0)), 0) << n;
    EXPECT_NE(std::count(planes.begin(), planes.end(), tagged->maxValue), 0) << n;
    Velmora_VIB_Free(tagged);
  }
  Velmora_VIB_Free(image);
}

TEST(Levels, NormalisationTable) {
  VELMORA_CPU_BODY_ONLY("the integer blur, which keeps a constant level exactly");
  Velmora_VIB* image = MakeImage(4, 1, [](int32_t x, int32_t, int) { return Sample(100 + 100 * x); });
  // 200 maps to 0 and 400 to kMax - 1. The sample 100 lies below the range and goes negative,
  // since this form does not clamp.
  Velmora_VIB_NormalizeByValue(image, 200, 400);
  EXPECT_LT(image->red[0], 0);
  EXPECT_EQ(image->red[1], 0);
  EXPECT_EQ(image->red[3], kMax - 1);
  Velmora_VIB_Free(image);

  // A flat image has an empty range to divide by, so it must come back unchanged, whether black or
  // not.
  for (Sample v : {Sample(0), Sample(777)}) {
    Velmora_VIB* flat = Constant(3, 3, v);
    Velmora_VIB_Normalize(flat);
    for (Sample s : Plane(flat, flat->red)) EXPECT_EQ(s, v);
    Velmora_VIB_Free(flat);
  }

  Velmora_VIB* rgb = MakeImage(2, 1, [](int32_t x, int32_t, int c) { return Sample(x * 10 + c); });
  // The arguments are a minimum and maximum per channel. Red holds 0 and 10, green 1 and 11, blue
  // 2 and 12, so red and blue fill their ranges exactly.
  Velmora_VIB_NormalizeByValueRGB(rgb, 0, 10, 5, 5, 2, 12);
  EXPECT_EQ(rgb->red[1], kMax - 1);
  EXPECT_EQ(rgb->green[0], 0);  // empty range: the channel becomes 0
  EXPECT_EQ(rgb->green[1], 0);
  EXPECT_EQ(rgb->blue[0], 0);
  Velmora_VIB_Free(rgb);

  Velmora_VIB* chans = MakeImage(2, 1, [](int32_t x, int32_t, int c) { return Sample(x * 10 + c * 3); });
  Velmora_VIB_AttachAlphaChannel(chans);
  chans->alpha[0] = 0;
  Velmora_VIB_NormalizeChannels(chans);
  EXPECT_EQ(chans->blue[0], 0);
  // This form stretches to kMax itself, one above the top of NormalizeByValue. Blue holds 6 and
  // 16, its own range.
  EXPECT_EQ(chans->blue[1], kMax);
  EXPECT_EQ(chans->alpha[1], kMax);
  Velmora_VIB_Free(chans);

  Velmora_VIB* hot = Constant(9, 9, 5000);
  // Index 40 is row 4, column 4, the centre of the 9 x 9 image.
  hot->red[40] = kMax;
  Velmora_VIB_NormalizeFiltered(hot, 2);
  EXPECT_EQ(hot->red[40], kMax - 1);  // brighter than the blurred maximum
  EXPECT_EQ(hot->red[0], 0);
  Velmora_VIB_Free(hot);
}

TEST(Levels, FitUnityForms) {
  Velmora_VIB* image = MakeImage(2, 1, [](int32_t x, int32_t, int) { return x ? 2 * kMax : kMax / 2; });
  // The largest red sample is 2 * kMax, so the factor is 0.5. A second call finds the maximum at
  // kMax and returns 1.0.
  EXPECT_DOUBLE_EQ(Velmora_VIB_FitUnityChannelNoScaleUp(image, image->red), 0.5);
  EXPECT_EQ(image->red[1], kMax);
  EXPECT_DOUBLE_EQ(Velmora_VIB_FitUnityChannelNoScaleUp(image, image->red), 1.0);
  EXPECT_DOUBLE_EQ(Velmora_VIB_FitUnityChannelNoScaleUp(nullptr, nullptr), 1.0);
  Velmora_VIB_FitUnity(image);
  EXPECT_EQ(image->green[1], kMax);
  Velmora_VIB_FitUnityChannels(image);
  EXPECT_EQ(image->blue[1], kMax - 1);
  Velmora_VIB_Free(image);

  Velmora_VIB* zeros = Constant(2, 2, 0);
  // An all-zero channel has no maximum to divide by and stays 0. A lone sample of 1 is scaled up
  // to kMax, which the NoScaleUp form would not do.
  Velmora_VIB_FitUnityChannel(zeros, zeros->red);
  EXPECT_EQ(zeros->red[0], 0);
  zeros->red[0] = 1;
  Velmora_VIB_FitUnityChannel(zeros, zeros->red);
  EXPECT_EQ(zeros->red[0], kMax);
  Velmora_VIB_Free(zeros);
}

TEST(Levels, ClampingAndThreshold) {
  Velmora_VIB* image = MakeImage(3, 1, [](int32_t x, int32_t, int) { return x == 0 ? kMax : (x == 1 ? -5 : 10); });
  Velmora_VIB_AttachAlphaChannel(image);
  Velmora_VIB_AttachLumChannel(image);
  image->lum[1] = -5;
  Velmora_VIB* capped = Velmora_VIB_Clone(image);
  Velmora_VIB_Cap(capped, kMax);
  // Cap treats its limit as exclusive, raises negatives to 0, and covers alpha and luminance too.
  EXPECT_EQ(capped->red[0], kMax - 1);
  EXPECT_EQ(capped->red[1], 0);
  EXPECT_EQ(capped->alpha[0], kMax - 1);
  EXPECT_EQ(capped->lum[1], 0);
  Velmora_VIB_Free(capped);

  // CapChannel has an inclusive limit and no lower bound, so 10 and -5 both stay.
  Velmora_VIB_CapChannel(image, image->green, 10);
  EXPECT_EQ(image->green[0], 10);
  EXPECT_EQ(image->green[1], -5);
  EXPECT_EQ(image->green[2], 10);
  Velmora_VIB_ClipTopEnd(image, 7);
  EXPECT_EQ(image->red[2], 7);
  EXPECT_EQ(image->alpha[0], kMax);
  Velmora_VIB_Free(image);

  Velmora_VIB* t = MakeImage(2, 1, [](int32_t x, int32_t, int c) { return Sample(c == 1 ? 100 + x : 0); });
  Velmora_VIB_Threshold(t, 100);
  EXPECT_EQ(t->red[0], 0);  // exactly at the level stays black
  // Green alone is above the level (101 against 100), yet the whole pixel turns white.
  EXPECT_EQ(t->red[1], kMax);
  EXPECT_EQ(t->blue[1], kMax);
  Velmora_VIB_Free(t);
}

TEST(Levels, SoftClipCurves) {
  Velmora_VIB* image =
      MakeImage(3, 1, [](int32_t x, int32_t, int) { return x == 0 ? kMax / 4 : (x == 1 ? kMax / 2 : kMax); });
  Velmora_VIB* top = Velmora_VIB_Clone(image);
  Velmora_VIB_SoftClipTopEnd(top);
  EXPECT_NEAR(double(top->red[0]), double(kMax / 4), 1);
  EXPECT_NEAR(double(top->red[1]), double(kMax / 2), 1);
  // Full scale comes down to 0.5 * (0.7071 + 1) = 0.8536 of kMax, while samples up to the middle
  // keep their value.
  EXPECT_EQ(top->red[2], Sample(0.5 * (1 / std::sqrt(2.0) + 1) * double(kMax)));
  Velmora_VIB_Free(top);
  Velmora_VIB* both = Velmora_VIB_Clone(image);
  Velmora_VIB_SoftClip(both);
  EXPECT_NEAR(double(both->red[1]), double(kMax / 2), 1);
  EXPECT_NEAR(double(both->red[2]) / double(kMax), 0.854, 0.001);
  Velmora_VIB_Free(both);
  Velmora_VIB* bottom = Velmora_VIB_Clone(image);
  Velmora_VIB_SoftClipBottomEnd(bottom);
  EXPECT_NEAR(double(bottom->red[2]), double(kMax), 1);
  EXPECT_GT(bottom->red[0], kMax / 4);
  Velmora_VIB_Free(bottom);
  Velmora_VIB_Free(image);
}

TEST(Levels, Dither) {
  Velmora_VIB* image = Random(13, 11, 2);
  Velmora_VIB* same = Velmora_VIB_Clone(image);
  Velmora_VIB_Dither(same, 0);
  EXPECT_EQ(Plane(same, same->red), Plane(image, image->red));
  Velmora_VIB_Free(same);
  Velmora_VIB_Free(image);

  const int drop = VELMORA_VIB_WORKING_BITS - 8;
  // An exact multiple of the 8-bit step leaves no error to diffuse, so every pixel must be 77.
  Velmora_VIB* flat = Constant(9, 7, Sample(77) << drop);
  Velmora_VIB_Dither(flat, drop);
  EXPECT_EQ(flat->bitsPerChannel, 8);
  EXPECT_EQ(flat->maxValue, 255);
  for (Sample s : Plane(flat, flat->blue)) EXPECT_EQ(s, 77);
  Velmora_VIB_Free(flat);

  // A level between two steps diffuses: the mean is kept.
  Velmora_VIB* half = Constant(64, 64, (Sample(77) << drop) + (Sample(1) << (drop - 1)));
  Velmora_VIB_Dither(half, drop);
  double sum = 0;
  for (Sample s : Plane(half, half->green)) {
    EXPECT_TRUE(s == 77 || s == 78) << s;
    sum += double(s);
  }
  // Over 4096 pixels the tolerance lets the sum drift by about 205 steps.
  EXPECT_NEAR(sum / (64 * 64), 77.5, 0.05);
  Velmora_VIB_Free(half);
}
