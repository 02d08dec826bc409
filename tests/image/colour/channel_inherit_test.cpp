// Channel inheritance: plane copies and their size test, luminance by the
// largest channel, weighted luminance and colour differences, HSL, colour
// ratios, CIELAB on the workers, and the standard-deviation measures.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>

#include "band_test_images.h"
#include "cpu_body_only.h"
#include "image/colour/channel_inherit.h"
#include "image/colour/colour.h"

using namespace bandtest;

namespace {

// Runs the channel inheritance functions on small images with known answers, on random planes and
// on a megapixel image, and checks the samples they leave. The functions write into their first
// argument, so a test that needs the old samples clones the target before the call. Hand-computed
// cases use one-pixel images and compare pixel 0; larger images are compared by their largest
// sample difference, by whole planes or by a checksum. Where work is split over workers, a
// WorkerCount scope fixes their number around the call, and the results for different numbers must
// agree exactly. Each test frees the images it made.
void ExpectPixel(const Velmora_VIB* image, Sample r, Sample g, Sample b) {
  EXPECT_EQ(image->red[0], r);
  EXPECT_EQ(image->green[0], g);
  EXPECT_EQ(image->blue[0], b);
}

// Walks the red, green and blue planes as width x height contiguous samples, sized by a alone, so
// b must be at least as large. Alpha and luminance planes are not compared. Samples are widened to
// 64 bits before the subtraction, because a negative sample against a large one could overflow a
// 32-bit type.
int64_t LargestDifference(const Velmora_VIB* a, const Velmora_VIB* b) {
  int64_t worst = 0;
  const Sample* pa[3] = {a->red, a->green, a->blue};
  const Sample* pb[3] = {b->red, b->green, b->blue};
  for (int c = 0; c < 3; ++c)
    for (size_t i = 0; i < size_t(a->width) * size_t(a->height); ++i)
      worst = std::max<int64_t>(worst, std::llabs(int64_t(pa[c][i]) - int64_t(pb[c][i])));
  return worst;
}

}  // namespace

TEST(ChannelInherit, PlaneCopiesTestTheSize) {
  Velmora_VIB* target = Random(5, 4, 1);
  Velmora_VIB* source = Random(5, 4, 2);
  Velmora_VIB* shorter = Random(5, 3, 3);
  // The calls below change target in place, so this clone is the only record of its first samples.
  Velmora_VIB* before = Velmora_VIB_Clone(target);
  Velmora_VIB_Channel_InheritGreen(target, shorter);  // one row short: nothing changes
  Velmora_VIB_Channel_InheritLuminance(target, shorter);
  EXPECT_EQ(LargestDifference(target, before), 0);

  // Green goes first and alone, so that red can be shown untouched; red and blue then complete the
  // copy, and the whole image must equal the source.
  Velmora_VIB_Channel_InheritGreen(target, source);
  EXPECT_EQ(Plane(target, target->green), Plane(source, source->green));
  EXPECT_EQ(Plane(target, target->red), Plane(before, before->red));
  Velmora_VIB_Channel_InheritRed(target, source);
  Velmora_VIB_Channel_InheritBlue(target, source);
  EXPECT_EQ(LargestDifference(target, source), 0);

  // The clone is no longer needed as a reference from here on and serves as the image to be
  // overwritten.
  Velmora_VIB_Channel_BlueToAll(before);
  EXPECT_EQ(Plane(before, before->red), Plane(before, before->blue));
  EXPECT_EQ(Plane(before, before->green), Plane(before, before->blue));
  Velmora_VIB_AttachLumChannel(source);
  // 5 x 4 = 20 pixels, each with its own value 0 to 19, so a shifted or partly copied plane would
  // show.
  for (int i = 0; i < 20; ++i) source->lum[i] = i;
  Velmora_VIB_Channel_LumToAll(source);
  EXPECT_EQ(Plane(source, source->green), Plane(source, source->lum));
  for (Velmora_VIB* v : {before, shorter, source, target}) Velmora_VIB_Free(v);
}

TEST(ChannelInherit, LuminanceByTheLargestChannel) {
  Velmora_VIB* grey200 = OnePixel(200, 200, 200);
  Velmora_VIB* target = OnePixel(100, 50, 25);
  // The largest channels are 200 and 100, so every target channel is doubled: 100, 50, 25 become
  // 200, 100, 50.
  Velmora_VIB_Channel_InheritLuminance(target, grey200);
  ExpectPixel(target, 200, 100, 50);
  Velmora_VIB* black = OnePixel(0, 0, 0);
  Velmora_VIB* white = OnePixel(kMax, kMax, kMax);
  // The target's largest channel is 0 here, so no scale factor can be formed; black must stay
  // black even under a white source.
  Velmora_VIB_Channel_InheritLuminance(black, white);
  ExpectPixel(black, 0, 0, 0);
  Velmora_VIB_Free(white);
  Velmora_VIB_Free(black);
  Velmora_VIB_Free(target);
  Velmora_VIB_Free(grey200);
}

TEST(ChannelInherit, WeightedLuminanceAndColourDifferences) {
  Velmora_VIB* image = Random(16, 8, 4);
  // Each pair holds the red and blue weights. Green takes the rest of 1, which is the 0.587 used
  // in the expected values further down.
  for (const double* w : {(const double[]){0.299, 0.114}, (const double[]){0.333, 0.333}}) {
    Velmora_VIB* target = Velmora_VIB_Clone(image);
    Velmora_VIB_Channel_InheritLuminanceYCbYCr(target, image, w[0], w[1]);
    EXPECT_LE(LargestDifference(target, image), 1);
    // The target is not reset between the two calls, so the rounding of the first pass carries
    // into the second; that is why the bound grows from 1 to 2.
    Velmora_VIB_Channel_InheritChromaYCbYCr(target, image, w[0], w[1]);
    EXPECT_LE(LargestDifference(target, image), 2);
    Velmora_VIB_Free(target);
  }
  // A saturated green target at a dark source's luminance: red and blue go
  // below 0 and are stored as they are.
  Velmora_VIB* target = OnePixel(0, kMax, 0);
  Velmora_VIB* dark = OnePixel(10, 10, 10);
  // Red minus luminance is -0.587 x maximum for this target. Added to the new luminance 10 it
  // stays far below 0, and the same holds for blue.
  Velmora_VIB_Channel_InheritLuminanceYCbYCr(target, dark, 0.299, 0.114);
  EXPECT_LT(target->red[0], 0);
  EXPECT_LT(target->blue[0], 0);
  // Colour differences from a grey source: the target turns grey at its own luminance.
  Velmora_VIB* colour = OnePixel(1000, 2000, 3000);
  Velmora_VIB_Channel_InheritChromaYCbYCr(colour, dark, 0.299, 0.114);
  // 299 + 1174 + 342 = 1815. The tolerance of 1 allows for a sum that falls just under the whole
  // number before truncation.
  const Sample y = Sample(0.299 * 1000 + 0.587 * 2000 + 0.114 * 3000);
  for (Sample s : {colour->red[0], colour->green[0], colour->blue[0]}) EXPECT_NEAR(double(s), double(y), 1.0);
  for (Velmora_VIB* v : {colour, dark, target, image}) Velmora_VIB_Free(v);
}

TEST(ChannelInherit, WipeStyleCopiesBlackAndFullSources) {
  Velmora_VIB* target = OnePixel(500, 600, 700);
  Velmora_VIB* black = OnePixel(0, 0, 0);
  Velmora_VIB* zero = OnePixel(0, 0, 0);
  // A ratio of the two luminances would be 0 / 0 here, so the result must come from a branch of
  // its own.
  Velmora_VIB_Channel_InheritLuminanceYCbYCrWipeStyle(zero, black, 0.299, 0.114);  // both luminances 0
  ExpectPixel(zero, 0, 0, 0);
  Velmora_VIB* white = OnePixel(kMax, kMax, kMax);
  // The target's 500, 600, 700 leave no trace: a source at full scale gives full white whatever
  // colour it lands on.
  Velmora_VIB_Channel_InheritLuminanceYCbYCrWipeStyle(target, white, 0.299, 0.114);
  ExpectPixel(target, kMax, kMax, kMax);
  // A dark source keeps the target's colour, darkened to the source's luminance.
  Velmora_VIB* colour = OnePixel(kMax / 2, kMax / 4, kMax / 8);
  Velmora_VIB* dim = OnePixel(kMax / 100, kMax / 100, kMax / 100);
  Velmora_VIB_Channel_InheritLuminanceYCbYCrWipeStyle(colour, dim, 0.299, 0.114);
  EXPECT_GT(colour->red[0], colour->green[0]);
  EXPECT_GT(colour->green[0], colour->blue[0]);
  // The luminance is recomputed from the stored samples. Each of them has been rounded, hence a
  // tolerance of a few units rather than equality.
  const double y = 0.299 * double(colour->red[0]) + 0.587 * double(colour->green[0]) + 0.114 * double(colour->blue[0]);
  EXPECT_NEAR(y, double(kMax / 100), 3.0);
  for (Velmora_VIB* v : {target, black, zero, white, colour, dim}) Velmora_VIB_Free(v);
}

TEST(ChannelInherit, HslComponents) {
  const Sample q = kMax / 4;
  // A grey source: a grey pixel at the target's lightness.
  Velmora_VIB* target = OnePixel(2 * q, q, q);  // lightness 1.5 q / max
  Velmora_VIB* grey = OnePixel(q, q, q);
  // Lightness is half the sum of the largest and smallest channel, (2q + q) / 2 = 1.5q. Without
  // saturation all three channels take that value.
  Velmora_VIB_Channel_InheritHueSaturation(target, grey);
  EXPECT_EQ(target->red[0], target->green[0]);
  EXPECT_EQ(target->red[0], target->blue[0]);
  EXPECT_NEAR(double(target->red[0]), 1.5 * double(q), 2.0);
  // Lightness from the source keeps the hue: a red target stays red.
  Velmora_VIB* red = OnePixel(2 * q, q, q);
  Velmora_VIB* light = OnePixel(3 * q, 3 * q, 3 * q);
  Velmora_VIB_Channel_InheritLuminanceHSL(red, light);
  // Picks the largest and smallest channel on the understanding that red leads and green equals
  // blue, which the next two checks confirm. By the usual HSL formulas saturation 1/3 at lightness
  // 3q gives about 3.33q for red and 2.67q for the others.
  EXPECT_NEAR(0.5 * double(std::max(red->red[0], red->green[0]) + std::min(red->green[0], red->blue[0])),
              3.0 * double(q), 2.0);
  EXPECT_GT(red->red[0], red->green[0]);
  EXPECT_EQ(red->green[0], red->blue[0]);
  // Saturation alone: a grey target has hue 0 and turns towards red.
  Velmora_VIB* g2 = OnePixel(q, q, q);
  // The source is green on purpose: if its hue were taken along with its saturation, the result
  // would lean to green instead of red.
  Velmora_VIB* saturated = OnePixel(0, 2 * q, 0);
  Velmora_VIB_Channel_InheritSaturation(g2, saturated);
  EXPECT_GT(g2->red[0], g2->green[0]);
  EXPECT_EQ(g2->green[0], g2->blue[0]);
  for (Velmora_VIB* v : {target, grey, red, light, g2, saturated}) Velmora_VIB_Free(v);
}

TEST(ChannelInherit, ColourRatios) {
  Velmora_VIB* target = OnePixel(1000, 2000, 3000);
  Velmora_VIB* black = OnePixel(0, 0, 0);
  // With a black source the largest channel is 0 and no ratio exists, so both functions must leave
  // the target as it is.
  Velmora_VIB_Channel_InheritChromaRGBColorRatio(target, black);
  Velmora_VIB_Channel_InheritLuminanceRGBColorRatio(target, black);
  ExpectPixel(target, 1000, 2000, 3000);
  // Ratios 1 : 0.5 : 0.25 at the target's luminance trunc(0.587*2000 + 0.299*1000 + 0.114*3000) = 1815.
  Velmora_VIB* source = OnePixel(400, 200, 100);
  // The target's luminance goes to the source's largest channel and the others follow by ratio,
  // cut to whole numbers: 907.5 gives 907 and 453.75 gives 453.
  Velmora_VIB_Channel_InheritChromaRGBColorRatio(target, source);
  ExpectPixel(target, 1815, 907, 453);
  // Scaled by the source's luminance / largest channel: trunc(0.587*200 + 0.299*400 + 0.114*100) / 400.
  Velmora_VIB* other = OnePixel(1000, 2000, 3000);
  Velmora_VIB_Channel_InheritLuminanceRGBColorRatio(other, source);
  // The luminance 248.4 is cut to 248 before the division, so the factor is 0.62 and the pixel
  // becomes 620, 1240, 1860.
  ExpectPixel(other, Sample(1000.0 / 400 * 248), Sample(2000.0 / 400 * 248), Sample(3000.0 / 400 * 248));
  for (Velmora_VIB* v : {target, black, source, other}) Velmora_VIB_Free(v);
}

// From a megapixel on, the inheritances run a band of rows per worker: every
// one gives the samples of one worker at 3 and 8 workers, grey and black
// pixels (their own branches) included.
TEST(ChannelInherit, MegapixelImagesOnTheWorkersMatchOneWorker) {
  // 1031 x 1021 = 1052651 pixels against 1048576. The 1021 rows divide evenly by neither 3 nor 8,
  // so the bands cannot all be the same height.
  constexpr int32_t w = 1031, h = 1021;  // just above 2^20 pixels
  Velmora_VIB* target = Random(w, h, 11);
  Velmora_VIB* source = Random(w, h, 12);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; x += 5) {
      const size_t i = size_t(y) * size_t(w) + size_t(x);
      // The parity of x + y decides which image gets the grey pixel, so at these places one side
      // is grey while the other keeps its random colour. On every seventh row the chosen pixel is
      // black instead.
      Velmora_VIB* grey = (x + y) % 2 ? target : source;
      grey->green[i] = grey->blue[i] = grey->red[i];
      if (y % 7 == 0) grey->red[i] = grey->green[i] = grey->blue[i] = 0;
    }
  // Lambdas without captures convert to this plain function pointer, which lets the functions with
  // weights and those with a single image share one table.
  typedef void (*Op)(Velmora_VIB*, const Velmora_VIB*);
  const struct {
    const char* name;
    Op op;
  } ops[] = {
      {"red", Velmora_VIB_Channel_InheritRed},
      {"luminance", Velmora_VIB_Channel_InheritLuminance},
      {"luminance YCbYCr",
       [](Velmora_VIB* t, const Velmora_VIB* s) { Velmora_VIB_Channel_InheritLuminanceYCbYCr(t, s, 0.299, 0.114); }},
      {"chroma YCbYCr",
       [](Velmora_VIB* t, const Velmora_VIB* s) { Velmora_VIB_Channel_InheritChromaYCbYCr(t, s, 0.333, 0.333); }},
      {"wipe style",
       [](Velmora_VIB* t, const Velmora_VIB* s) {
         Velmora_VIB_Channel_InheritLuminanceYCbYCrWipeStyle(t, s, 0.299, 0.114);
       }},
      {"hue and saturation", Velmora_VIB_Channel_InheritHueSaturation},
      {"HSL lightness", Velmora_VIB_Channel_InheritLuminanceHSL},
      {"saturation", Velmora_VIB_Channel_InheritSaturation},
      {"chroma ratio", Velmora_VIB_Channel_InheritChromaRGBColorRatio},
      {"luminance ratio", Velmora_VIB_Channel_InheritLuminanceRGBColorRatio},
      {"green to all", [](Velmora_VIB* t, const Velmora_VIB*) { Velmora_VIB_Channel_GreenToAll(t); }},
      {"to YCbYCr", [](Velmora_VIB* t, const Velmora_VIB*) { Velmora_VIB_Channel_RGB2YCbYCr(t, 0.299, 0.114); }},
  };
  for (const auto& o : ops) {
    Velmora_VIB* outs[3];
    const int32_t counts[3] = {1, 3, 8};
    for (int k = 0; k < 3; ++k) {
      // Lives for one pass of the loop; its destructor removes the override before the next count
      // is set.
      WorkerCount workers(counts[k]);
      outs[k] = Velmora_VIB_Clone(target);
      o.op(outs[k], source);
    }
    // Without this check a function that did nothing would pass, since unchanged clones agree at
    // any number of workers.
    EXPECT_GT(LargestDifference(outs[0], target), 0) << o.name;
    for (int k = 1; k < 3; ++k) EXPECT_EQ(LargestDifference(outs[0], outs[k]), 0) << o.name << " at " << counts[k];
    for (Velmora_VIB* out : outs) Velmora_VIB_Free(out);
  }
  Velmora_VIB_Free(target);
  Velmora_VIB_Free(source);
}

TEST(ChannelInherit, CielabOntoItselfWithinRounding) {
  Velmora_VIB* image = Random(23, 9, 5);
  // Set before the clones are made, so pixel 0 is black in target and source alike and tests the
  // conversion at zero.
  image->red[0] = image->green[0] = image->blue[0] = 0;
  // The way to CIELAB and back is not exact, so the allowance grows with the working depth; the
  // added 1 covers the cut to a whole number.
  const int64_t tolerance = int64_t(3e-4 * double(kMax)) + 1;
  for (auto op : {Velmora_VIB_Channel_InheritLuminanceCIELAB, Velmora_VIB_Channel_InheritChromaCIELAB}) {
    Velmora_VIB* one = Velmora_VIB_Clone(image);
    {
      // The inner braces end the override right after the call, so the checks below run with the
      // default number of workers.
      WorkerCount workers(1);
      op(one, image);
    }
    EXPECT_LE(LargestDifference(one, image), tolerance);
    ExpectPixel(one, 0, 0, 0);  // black stays black
    Velmora_VIB* three = Velmora_VIB_Clone(image);
    {
      WorkerCount workers(3);
      op(three, image);
    }
    EXPECT_EQ(LargestDifference(one, three), 0);  // every column done once, the same way
    Velmora_VIB_Free(three);
    Velmora_VIB_Free(one);
  }
  Velmora_VIB_Free(image);
}

// Two images of different lightness and colour: the result's lightness must
// be the one image's and its a and b the other's.
TEST(ChannelInherit, CielabTakesEachComponentFromItsImage) {
  // Every pixel of such an image is the same, so the CIELAB value of pixel 0 stands for the whole
  // image and any difference between result pixels comes from the call.
  auto flat = [](double r, double g, double b) {
    return MakeImage(5, 3, [=](int32_t, int32_t, int c) {
      return Sample(std::llround((c == 0 ? r : c == 1 ? g : b) * double(kMax)));
    });
  };
  auto lab = [](const Velmora_VIB* v, int i) {
    std::array<double, 3> out{};
    Velmora_VIB_Channel_RGB2CIELAB(&out[0], &out[1], &out[2], double(v->red[i]) / double(kMax),
                                   double(v->green[i]) / double(kMax), double(v->blue[i]) / double(kMax));
    return out;
  };
  Velmora_VIB* warm = flat(0.6, 0.4, 0.3);    // darker, red and yellow
  Velmora_VIB* cool = flat(0.55, 0.7, 0.75);  // lighter, green and blue
  Velmora_VIB* coolCopy = Velmora_VIB_Clone(cool);
  const std::array<double, 3> warmLab = lab(warm, 0), coolLab = lab(cool, 0);
  // The images must lie more than 10 apart in each component; otherwise a component taken from the
  // wrong image could slip through the 0.2 tolerance below.
  for (int k = 0; k < 3; ++k) ASSERT_GT(std::fabs(warmLab[k] - coolLab[k]), 10.0) << "component " << k;
  for (bool lightness : {true, false}) {
    SCOPED_TRACE(lightness ? "lightness from the source" : "a and b from the source");
    Velmora_VIB* target = Velmora_VIB_Clone(warm);
    {
      WorkerCount workers(3);
      (lightness ? Velmora_VIB_Channel_InheritLuminanceCIELAB : Velmora_VIB_Channel_InheritChromaCIELAB)(target, cool);
    }
    const std::array<double, 3> want = {lightness ? coolLab[0] : warmLab[0], lightness ? warmLab[1] : coolLab[1],
                                        lightness ? warmLab[2] : coolLab[2]};
    // All 15 pixels of the 5 x 3 image are read, so a part that a worker skipped would still show
    // the warm image's values.
    for (int i = 0; i < 15; ++i) {
      const std::array<double, 3> got = lab(target, i);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 0.2) << "pixel " << i << " component " << k;
    }
    EXPECT_EQ(LargestDifference(cool, coolCopy), 0);  // the source is left alone
    Velmora_VIB_Free(target);
  }
  for (Velmora_VIB* v : {warm, cool, coolCopy}) Velmora_VIB_Free(v);
}

// Random targets and sources, with samples a little outside the range, through
// both CIELAB inheritances: the results' checksums are pinned and do not
// depend on the number of workers.
TEST(ChannelInherit, CielabRandomPlanesKeepTheirChecksum) {
  VELMORA_CPU_BODY_ONLY("the exact integer result");
  struct Case {
    bool lightness;
    uint32_t seed;
    uint64_t sum64, sum32;  // 64-bit and 32-bit builds
  };
  const Case cases[] = {{true, 21, 0x2151cf096cd5df98ull, 0x81f105a0c544ae1eull},
                        {false, 22, 0x3a47db85fc9a1a23ull, 0x829b743dbe873ab5ull}};
  for (const Case& c : cases) {
    Velmora_VIB* target = Random(53, 29, c.seed);
    // The offset of 100 gives target and source different streams, seeds 21 and 121 in the first
    // case.
    Velmora_VIB* source = Random(53, 29, c.seed + 100);
    // One sample below 0, one above the maximum by a ninth, and a blue of 0 in both images at
    // pixel 7. Changing these changes the pinned sums.
    target->red[3] = -kMax / 7;
    source->green[5] = kMax + kMax / 9;
    target->blue[7] = source->blue[7] = 0;
    for (int32_t workers : {1, 3, 8}) {
      Velmora_VIB* out = Velmora_VIB_Clone(target);
      {
        WorkerCount count(workers);
        (c.lightness ? Velmora_VIB_Channel_InheritLuminanceCIELAB : Velmora_VIB_Channel_InheritChromaCIELAB)(out,
                                                                                                             source);
      }
      // One running sum passes through red, green and blue in that order, so swapped planes would
      // alter it. SampleChecksum starts afresh on each call and cannot chain planes. Negative
      // samples are sign-extended to 64 bits before they are mixed in.
      uint64_t sum = 1469598103934665603ull;
      for (const Sample* p : {out->red, out->green, out->blue})
        for (int32_t i = 0; i < 53 * 29; ++i) sum = (sum ^ uint64_t(int64_t(p[i]))) * 1099511628211ull;
      EXPECT_EQ(sum, sizeof(Sample) == 8 ? c.sum64 : c.sum32)
          << std::hex << "0x" << sum << std::dec << " seed " << c.seed << " workers " << workers;
      Velmora_VIB_Free(out);
    }
    Velmora_VIB_Free(target);
    Velmora_VIB_Free(source);
  }
}

// Sources of at most 16 bits: every level of every channel (and a few outside
// the range in the target) gives exactly the per-pixel conversions' result.
TEST(ChannelInherit, CielabShallowSourcesMatchThePerPixelConversions) {
  VELMORA_CPU_BODY_ONLY("the exact integer result");
  const int bits = VELMORA_VIB_WORKING_BITS < 16 ? VELMORA_VIB_WORKING_BITS : 16;
  // Width times height equals the number of levels, 256 x 256 = 65536 at 16 bits, so each pixel
  // index stands for one level.
  const int32_t levels = int32_t(1) << bits, w = 256, h = levels / 256;
  Velmora_VIB* source = MakeImage(w, h, [w, levels](int32_t x, int32_t y, int c) {
    const int32_t i = y * w + x;
    // Red rises, blue jumps about and green falls, each meeting every level once. For blue this
    // holds because 7919 is odd and the number of levels is a power of two; at 65536 levels, pixel
    // 9 gets 71271 - 65536 = 5735.
    return Sample(c == 0 ? i : c == 1 ? levels - 1 - i : (i * 7919) % levels);
  });
  Velmora_VIB* target = Random(w, h, 31);
  for (Velmora_VIB* v : {source, target}) {  // the samples are already of that depth
    v->bitsPerChannel = uint16_t(bits);
    v->maxValue = Velmora_VIB_MaxForBits(bits);
  }
  for (Sample* p : {target->red, target->green, target->blue})
    for (int32_t i = 0; i < w * h; ++i) p[i] = i % 97 == 3 ? -p[i] % 1000 : i % 89 == 5 ? p[i] + levels : p[i] % levels;
  // The comparison below is exact, so the order of arithmetic matters: multiplying by q can differ
  // in the last bit from dividing by scale.
  const double scale = double(source->maxValue - 1), q = 1.0 / scale;
  for (bool lightness : {true, false}) {
    Velmora_VIB* out = Velmora_VIB_Clone(target);
    {
      WorkerCount count(3);
      (lightness ? Velmora_VIB_Channel_InheritLuminanceCIELAB : Velmora_VIB_Channel_InheritChromaCIELAB)(out, source);
    }
    // Mismatches are counted and reported once, rather than with a failure for each of up to 65536
    // pixels.
    int64_t mismatches = 0;
    for (int32_t i = 0; i < w * h; ++i) {
      double t[3], s[3], rgb[3];
      // Reads target, not out, because out already holds the result and its old components are
      // gone.
      Velmora_VIB_Channel_RGB2CIELAB(&t[0], &t[1], &t[2], double(target->red[i]) * q, double(target->green[i]) * q,
                                     double(target->blue[i]) * q);
      Velmora_VIB_Channel_RGB2CIELAB(&s[0], &s[1], &s[2], double(source->red[i]) * q, double(source->green[i]) * q,
                                     double(source->blue[i]) * q);
      if (lightness) t[0] = s[0];
      else t[1] = s[1], t[2] = s[2];
      Velmora_VIB_Channel_CIELAB2RGB(&rgb[0], &rgb[1], &rgb[2], t[0], t[1], t[2]);
      // The expected sample is truncated, not rounded; rounding here would differ by 1 wherever
      // the fraction is a half or more.
      mismatches += out->red[i] != Velmora_VIB_Trunc(scale * rgb[0]) ||
                    out->green[i] != Velmora_VIB_Trunc(scale * rgb[1]) ||
                    out->blue[i] != Velmora_VIB_Trunc(scale * rgb[2]);
    }
    EXPECT_EQ(mismatches, 0) << (lightness ? "lightness" : "chroma");
    Velmora_VIB_Free(out);
  }
  Velmora_VIB_Free(source);
  Velmora_VIB_Free(target);
}

TEST(ChannelInherit, CielabComponents) {
  // Chroma of a grey source: every target pixel grey at its own lightness.
  Velmora_VIB* target = Random(7, 3, 6);
  Velmora_VIB* original = Velmora_VIB_Clone(target);
  Velmora_VIB* grey = Constant(7, 3, kMax / 3);
  Velmora_VIB_Channel_InheritChromaCIELAB(target, grey);
  // The three channels come out of separate conversions, so grey is tested as near equality,
  // within 0.2 percent of the maximum.
  const double slack = 2e-3 * double(kMax);
  for (int i = 0; i < 21; ++i) {
    EXPECT_NEAR(double(target->red[i]), double(target->green[i]), slack) << i;
    EXPECT_NEAR(double(target->blue[i]), double(target->green[i]), slack) << i;
    // ... at the lightness of the target as it was, not the grey's.
    double before = 0, after = 0;
    // Only lightness is compared, so the a and b outputs are passed as null.
    Velmora_VIB_Channel_RGB2CIELAB(&before, nullptr, nullptr, double(original->red[i]) / double(kMax),
                                   double(original->green[i]) / double(kMax), double(original->blue[i]) / double(kMax));
    Velmora_VIB_Channel_RGB2CIELAB(&after, nullptr, nullptr, double(target->red[i]) / double(kMax),
                                   double(target->green[i]) / double(kMax), double(target->blue[i]) / double(kMax));
    EXPECT_NEAR(after, before, 0.2) << i;
  }
  // Lightness of a white source lifts a saturated blue out of the gamut, unclamped.
  Velmora_VIB* blue = OnePixel(0, 0, kMax);
  Velmora_VIB* white = OnePixel(kMax, kMax, kMax);
  Velmora_VIB_Channel_InheritLuminanceCIELAB(blue, white);
  // Any one channel outside the range is enough, as the test does not depend on which one
  // overshoots. A result clamped to 0 and the maximum would fail all three conditions.
  EXPECT_TRUE(blue->red[0] < 0 || blue->green[0] < 0 || blue->blue[0] > kMax);
  for (Velmora_VIB* v : {target, original, grey, blue, white}) Velmora_VIB_Free(v);
}

TEST(ChannelInherit, StandardDeviations) {
  Velmora_VIB* flat = Constant(8, 8, kMax / 3);
  EXPECT_EQ(Velmora_VIB_Channel_StandardDeviationChannel(flat, flat->green), 0.0f);
  EXPECT_EQ(Velmora_VIB_Channel_StandardDeviationLuminance(flat), 0.0f);
  EXPECT_EQ(Velmora_VIB_Channel_StandardDeviationChannelG2(flat, flat->red), 0.0f);
  // Half 0, half the maximum: values 0 and 4095, mean 2047, variance 4192256.
  Velmora_VIB* half = MakeImage(8, 8, [](int32_t x, int32_t, int) { return x < 4 ? Sample(0) : kMax; });
  // The mean 2047.5 is cut to 2047, so the squared distances are 2047 x 2047 and 2048 x 2048,
  // whose average 4192256.5 is cut again. The factor is 1 / 4096.
  const float expected = std::sqrt(4192256.0f) * 0.000244140625f;
  EXPECT_EQ(Velmora_VIB_Channel_StandardDeviationChannel(half, half->red), expected);
  // The same result as a plain decimal, which guards against a slip in the formula for expected.
  EXPECT_NEAR(Velmora_VIB_Channel_StandardDeviationChannel(half, half->red), 0.49988f, 1e-5f);
  EXPECT_EQ(Velmora_VIB_Channel_StandardDeviationLuminance(half), expected);
  // (s / max)^2.2 * 4096: values 0 and 4096, mean 2048, variance 2048^2.
  EXPECT_EQ(Velmora_VIB_Channel_StandardDeviationChannelG2(half, half->blue), 0.5f);
  Velmora_VIB_Free(half);
  Velmora_VIB_Free(flat);
}
