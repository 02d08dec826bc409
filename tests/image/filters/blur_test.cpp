// The fractional Gaussian blur, its second-order companion, the anti-alias and
// Nyquist blurs, and the worker frame they run on.
#include <gtest/gtest.h>

#include "cpu_body_only.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "band_test_images.h"
#include "image/filters/blur.h"

using namespace bandtest;

namespace {

// The blur exactly as written down: one pass along the rows with the column
// interleave of one worker, a quarter turn, the same pass, and the turn back.
void ReferencePass(const Sample* src, Sample* dst, int32_t w, int32_t h, const std::vector<Sample>& wt) {
  // Taps reach from -e to e around the sample, which takes an odd number of weights.
  const int32_t e = int32_t(wt.size()) / 2;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // s gathers the weighted samples and ws the weights of the taps inside the row. Dividing by
      // ws, not by the full sum, keeps edges from darkening: with weights 16, 256, 16 the first
      // sample is divided by 272, an inner one by 288.
      Sample s = 0, ws = 0;
      for (int32_t d = -e; d <= e; ++d)
        if (x + d >= 0 && x + d < w) {
          // Rows are read exactly w samples apart, so src has to be a packed plane without
          // padding.
          s += wt[size_t(d + e)] * src[size_t(y) * size_t(w) + size_t(x + d)];
          ws += wt[size_t(d + e)];
        }
      // The division truncates towards zero. Weights of mixed sign can add up to 0, and the sample
      // is then defined as 0.
      dst[size_t(y) * size_t(w) + size_t(x)] = ws != 0 ? s / ws : 0;
    }
}

// Expected result of a separable filter for a packed plane. The first pass already truncates its
// samples before the second reads them, so the two passes can't be merged or swapped without
// changing values.
std::vector<Sample> ReferenceSeparable(const Sample* src, int32_t w, int32_t h, const std::vector<Sample>& wt) {
  std::vector<Sample> d(size_t(w) * size_t(h)), t(d.size());
  ReferencePass(src, d.data(), w, h, wt);
  // The turned plane is h wide and w high: column x becomes row w - 1 - x. With w = 3 and h = 2,
  // the sample at x = 2, y = 0 lands at index 0.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) t[size_t(w - 1 - x) * size_t(h) + size_t(y)] = d[size_t(y) * size_t(w) + size_t(x)];
  // Width and height are swapped here, because the rows of t are the columns of the image.
  ReferencePass(t.data(), d.data(), h, w, wt);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) t[size_t(y) * size_t(w) + size_t(x)] = d[size_t(w - 1 - x) * size_t(h) + size_t(y)];
  return t;
}

// Gives the blur weights cut to the number of taps reported: sigma 1 has radius 3, so seven places
// are reserved and five remain. The radius must not be negative, as it is for sigma -2, or the
// size would wrap to a huge number.
std::vector<Sample> Weights(double sigma) {
  std::vector<Sample> w(size_t(2 * Velmora_VIB_BlurRadius(sigma) + 1));
  w.resize(size_t(Velmora_VIB_BlurWeights(sigma, Velmora_VIB_BlurRadius(sigma), w.data())));
  return w;
}

// The same for the second-order weights, which take negative values around the centre.
std::vector<Sample> SecondOrder(double sigma) {
  std::vector<Sample> w(size_t(2 * Velmora_VIB_BlurRadius(sigma) + 1));
  w.resize(size_t(Velmora_VIB_SecondOrderWeights(sigma, Velmora_VIB_BlurRadius(sigma), w.data())));
  return w;
}

// Copies the filter's output into a vector and frees the plane, so that tests can compare results
// without owning them.
std::vector<Sample> BlurPlane(const Velmora_VIB* image, const Sample* plane, double sigma) {
  Sample* out = Velmora_VIB_FractionalGaussianBlurChannel(image, plane, nullptr, nullptr, sigma);
  std::vector<Sample> v = Plane(image, out);
  Velmora_VIB_PlaneFree(out);
  return v;
}

// A progress callback that asks for a stop at its first call. It ignores its context, so null may
// be passed.
int StopAlways(void*, int32_t, int32_t) { return 1; }

// The counts are atomic because bands on several workers may report at once; total is set before
// the run and only read during it.
struct Counter {
  std::atomic<int> calls{0};
  std::atomic<int> badTotal{0};
  int32_t total = 0;
};
// Tallies a report whose total is not the expected one or whose row lies outside 0 to total - 1,
// and returns 0 so that the blur goes on.
int Count(void* context, int32_t done, int32_t total) {
  Counter* c = static_cast<Counter*>(context);
  c->calls++;
  if (total != c->total || done < 0 || done >= total) c->badTotal++;
  return 0;
}

}  // namespace

TEST(BlurWeights, RadiusAndTapsFollowTheRule) {
  struct Case {
    double sigma;
    // 0.3467 and 0.3468 lie on either side of the step from radius 1 to 2, and a negative sigma
    // gives a negative radius.
    int32_t radius;
  } cases[] = {{1, 3}, {0.75, 3}, {1.5, 5}, {8, 24}, {0, 1}, {-2, -4}, {0.3467, 1}, {0.3468, 2}, {2, 6}};
  for (const Case& c : cases) EXPECT_EQ(Velmora_VIB_BlurRadius(c.sigma), c.radius) << c.sigma;
  // For a sigma that is not a number any radius below 2 will do, as the blur then copies the
  // plane.
  EXPECT_LT(Velmora_VIB_BlurRadius(std::nan("")), 2);

  EXPECT_EQ(Weights(1), (std::vector<Sample>{16, 128, 256, 128, 16}));
  EXPECT_EQ(Weights(0.5), (std::vector<Sample>{16, 256, 16}));
  EXPECT_EQ(Weights(2), (std::vector<Sample>{3, 16, 53, 128, 215, 256, 215, 128, 53, 16, 3}));
  // At distance 1 the weight is about 0.8, which truncates to 0, so radius 2 still leaves only the
  // centre tap with any weight.
  EXPECT_EQ(Weights(0.3468), (std::vector<Sample>{0, 256, 0}));
  EXPECT_EQ(SecondOrder(1), (std::vector<Sample>{48, 0, -256, 0, 48}));
  // Worked out by hand: 256 * 2^(-d^2 / sigma^2), and for the second order
  // 256 / sigma^2 * (d^2 - sigma^2) * 2^(-d^2 / sigma^2), truncated.
  EXPECT_EQ(Weights(2.5), (std::vector<Sample>{1, 4, 16, 43, 94, 164, 229, 256, 229, 164, 94, 43, 16, 4, 1}));
  EXPECT_EQ(Weights(3), (std::vector<Sample>{1, 5, 16, 37, 74, 128, 188, 237, 256, 237, 188, 128, 74, 37, 16, 5, 1}));
  // Truncation is towards zero for negative weights too: at distance 1 the value is 64 * (1 - 4) *
  // 2^(-1/4), about -161.45, and becomes -161, not -162.
  EXPECT_EQ(SecondOrder(2), (std::vector<Sample>{17, 48, 67, 0, -161, -256, -161, 0, 67, 48, 17}));
  EXPECT_EQ(SecondOrder(3),
            (std::vector<Sample>{11, 26, 48, 66, 58, 0, -104, -210, -256, -210, -104, 0, 58, 66, 48, 26, 11}));
}

TEST(Blur, MatchesTheTwoPassDefinitionForAnyShapeAndWorkerCount) {
  VELMORA_CPU_BODY_ONLY("the integer weights floor(256 w) and truncation after each pass");
  struct Case {
    int32_t w, h;
    // Includes single rows and columns, and kernels wider than the image, such as 3x3 with radius
    // 24, where the edge rule applies to each sample.
    double sigma;
  } cases[] = {{37, 23, 1}, {23, 37, 2}, {64, 5, 3.3}, {5, 64, 0.5}, {1, 40, 2},
               {40, 1, 2},  {3, 3, 8},   {2, 1, 1},    {17, 13, 20}, {9, 300, 1.2}};
  for (const Case& c : cases) {
    Velmora_VIB* image = Random(c.w, c.h, uint32_t(c.w * 131 + c.h));
    const std::vector<Sample> want = ReferenceSeparable(image->green, c.w, c.h, Weights(c.sigma));
    for (int32_t workers : {1, 2, 8}) {
      WorkerCount scope(workers);
      EXPECT_EQ(BlurPlane(image, image->green, c.sigma), want)
          << c.w << "x" << c.h << " sigma " << c.sigma << " workers " << workers;
    }
    Velmora_VIB_Free(image);
  }
}

TEST(Blur, ConstantPlanesStayConstantUpToTheEdges) {
  VELMORA_CPU_BODY_ONLY(
      "exact samples; the float round trip of a 30-bit sample moves it by up to 2^-24 of the maximum");
  const Sample v = VELMORA_VIB_WORKING_MAX - 7;
  for (double sigma : {0.5, 1.0, 2.0, 7.5, 40.0}) {
    Velmora_VIB* image = Constant(31, 19, v);
    Velmora_VIB* blurred = Velmora_VIB_FractionalGaussianBlur(image, nullptr, nullptr, sigma);
    for (Sample s : Plane(blurred, blurred->red)) ASSERT_EQ(s, v) << sigma;
    // The second-order filter also divides by its own weight sum, so a flat plane keeps its value
    // instead of going to 0. For sigma 0.5 the weights 48, -256, 48 add up to -160, and -160 * v /
    // -160 is v.
    Sample* second = Velmora_VIB_FractionalGaussianSecondOrderChannel(image, image->blue, nullptr, nullptr, sigma);
    for (Sample s : Plane(image, second)) ASSERT_EQ(s, v) << sigma;
    Velmora_VIB_PlaneFree(second);
    Velmora_VIB_Free(blurred);
    Velmora_VIB_Free(image);
  }
}

TEST(Blur, CopiesBelowRadiusTwoAndForSinglePixels) {
  VELMORA_CPU_BODY_ONLY("integer weights that floor to 0 at radius 2; the GPU weights 2^(-x^2/sigma^2) do not");
  Velmora_VIB* image = Random(9, 7, 5);
  // Sigma 0.3 and -1 have radii below 2. The third case does have a kernel, but 256 * s / 256
  // gives the sample back.
  EXPECT_EQ(BlurPlane(image, image->red, 0.3), Plane(image, image->red));
  EXPECT_EQ(BlurPlane(image, image->red, -1), Plane(image, image->red));
  EXPECT_EQ(BlurPlane(image, image->red, 0.3468), Plane(image, image->red));  // weights 0, 256, 0
  // In a single pixel only the centre tap is inside the image, so its weight cancels whatever
  // sigma is.
  Velmora_VIB* one = Constant(1, 1, 12345);
  EXPECT_EQ(BlurPlane(one, one->red, 5), (std::vector<Sample>{12345}));
  Velmora_VIB_Free(one);
  Velmora_VIB_Free(image);
}

TEST(Blur, ImageLevelHeaderCloneAndPlanes) {
  VELMORA_CPU_BODY_ONLY("the integer two-pass reference");
  Velmora_VIB* image = Random(12, 10, 9);
  Velmora_VIB_AttachAlphaChannel(image);
  Velmora_VIB_AttachLumChannel(image);
  const uint8_t blob[3] = {1, 2, 3};
  ASSERT_TRUE(Velmora_VIB_SetMetadata(image, blob, 3));

  // Sigma 0 has radius 1, so the image comes back as a full clone, with its alpha and luminance
  // planes and its metadata.
  Velmora_VIB* same = Velmora_VIB_FractionalGaussianBlur(image, nullptr, nullptr, 0);
  ASSERT_NE(same->alpha, nullptr);
  ASSERT_NE(same->lum, nullptr);
  EXPECT_EQ(same->metadataLength, 3u);
  EXPECT_EQ(Plane(same, same->red), Plane(image, image->red));
  Velmora_VIB_Free(same);

  // A real blur makes a new image instead: it takes over the header values but leaves out the
  // extra planes and the metadata, which callers must not expect to find.
  Velmora_VIB* blurred = Velmora_VIB_FractionalGaussianBlur(image, nullptr, nullptr, 1.5);
  EXPECT_EQ(blurred->alpha, nullptr);
  EXPECT_EQ(blurred->lum, nullptr);
  EXPECT_EQ(blurred->metadata, nullptr);
  EXPECT_EQ(blurred->bitsPerChannel, image->bitsPerChannel);
  EXPECT_EQ(blurred->maxValue, image->maxValue);
  EXPECT_EQ(Plane(blurred, blurred->blue), ReferenceSeparable(image->blue, 12, 10, Weights(1.5)));
  Velmora_VIB_Free(blurred);
  Velmora_VIB_Free(image);
}

TEST(Blur, ProgressReportsRowsAndCancellationStillReturnsAWholeRecord) {
  VELMORA_CPU_BODY_ONLY("progress and cancellation");
  Velmora_VIB* image = Random(40, 30, 3);
  {
    WorkerCount scope(4);
    Counter counter;
    // The expected total is the height. A report from a pass over the 40 columns would therefore
    // show up in badTotal.
    counter.total = 30;
    Sample* out = Velmora_VIB_FractionalGaussianBlurChannel(image, image->red, Count, &counter, 2);
    EXPECT_EQ(counter.calls.load(), 30);  // once per row, across the bands
    EXPECT_EQ(counter.badTotal.load(), 0);
    Velmora_VIB_PlaneFree(out);
  }
  for (int32_t workers : {1, 3, 8}) {
    WorkerCount scope(workers);
    // Cancelling doesn't return null: the caller gets an image of full size with all three colour
    // planes, and still has to free it.
    Velmora_VIB* cancelled = Velmora_VIB_FractionalGaussianBlur(image, StopAlways, nullptr, 2);
    ASSERT_NE(cancelled, nullptr);
    EXPECT_NE(cancelled->red, nullptr);
    EXPECT_NE(cancelled->green, nullptr);
    EXPECT_NE(cancelled->blue, nullptr);
    EXPECT_EQ(cancelled->width, 40);
    EXPECT_EQ(cancelled->height, 30);
    Velmora_VIB_Free(cancelled);
    Velmora_VIB* aa = Velmora_VIB_FractionalAntiAliasingBlur(image, StopAlways, nullptr, 1);
    ASSERT_NE(aa, nullptr);
    Velmora_VIB_Free(aa);
  }
  Velmora_VIB_Free(image);
}

// A stop leaves every row either as the whole blur makes it or 0, and the
// rows after a zero row 0 too, whatever the block held before: a cancelled
// job's caller may still read the plane (a mask blend does).
TEST(Blur, AStoppedBlurLeavesTheRowsNotReachedZero) {
  VELMORA_CPU_BODY_ONLY("progress and cancellation");
  Velmora_VIB* image = Random(96, 70, 21);
  Velmora_VIB* mask = Velmora_VIB_New(96, 70);
  // The mask holds just 0 and the maximum, the two levels the two-level blur is given. 7919 leaves
  // 4 when divided by 5, so the maximum falls on each index divisible by 5.
  for (size_t i = 0; i < size_t(mask->stride) * 70; ++i) mask->red[i] = (i * 7919) % 5 == 0 ? mask->maxValue : 0;
  struct Stop {
    std::atomic<int> calls{0};
    // Number of reports answered with 0 before the stop. With 5, the sixth call returns 1, and so
    // do the later ones.
    int after = 0;
  };
  auto stop = [](void* c, int32_t, int32_t) {
    Stop& s = *static_cast<Stop*>(c);
    return ++s.calls > s.after ? 1 : 0;
  };
  for (const bool twoLevel : {false, true})
    for (const double sigma : {2.0, 6.0})
      for (const int32_t workers : {1, 3})
        for (const int after : {0, 5, 17}) {
          const Velmora_VIB* source = twoLevel ? mask : image;
          WorkerCount scope(workers);
          // The ordinary blur, run to its end, is the reference for both variants, so the
          // two-level form has to give the same samples.
          const std::vector<Sample> want = BlurPlane(source, source->red, sigma);
          // The block the blur is likely to get back holds something else.
          Sample* junk = Velmora_VIB_PlaneNew(source);
          // Bytes of 0x41 make each sample nonzero, so a row that the stopped blur neither wrote
          // nor cleared counts as bad below.
          std::memset(static_cast<void*>(junk), 0x41, Velmora_VIB_PlaneSamples(source) * sizeof(Sample));
          Velmora_VIB_PlaneFree(junk);
          Stop s;
          s.after = after;
          Sample* out = twoLevel
                            ? Velmora_VIB_FractionalGaussianBlurTwoLevelChannel(source, source->red, stop, &s, sigma)
                            : Velmora_VIB_FractionalGaussianBlurChannel(source, source->red, stop, &s, sigma);
          ASSERT_NE(out, nullptr);
          const std::vector<Sample> got = Plane(source, out);
          Velmora_VIB_PlaneFree(out);
          int32_t bad = 0, zeroRows = 0;
          for (int32_t y = 0; y < 70; ++y) {
            const auto row = got.begin() + y * 96;
            const bool zero = std::all_of(row, row + 96, [](Sample v) { return v == 0; });
            // A row is bad when it is neither all zero nor equal to the finished blur, for example
            // when only its first pass was done. Which rows were reached depends on timing, so it
            // isn't checked.
            bad += !zero && !std::equal(row, row + 96, want.begin() + y * 96);
            zeroRows += zero;
          }
          EXPECT_EQ(bad, 0) << "two-level " << twoLevel << " sigma " << sigma << ", " << workers
                            << " workers, stop after " << after;
          // With one worker the first report already stops the blur, so no row may hold a result.
          if (after == 0 && workers == 1) {
            EXPECT_EQ(zeroRows, 70);
          }
        }
  Velmora_VIB_Free(mask);
  Velmora_VIB_Free(image);
}

TEST(Blur, ImagesShorterThanTheWorkerCount) {
  VELMORA_CPU_BODY_ONLY("the integer two-pass reference");
  Velmora_VIB* image = Random(50, 3, 17);
  const std::vector<Sample> want = ReferenceSeparable(image->red, 50, 3, Weights(1));
  // With fewer rows than workers, Velmora_VIB_Workers_Band gives all three rows to the last of the
  // eight and none to the others.
  WorkerCount scope(8);
  EXPECT_EQ(BlurPlane(image, image->red, 1), want);
  Velmora_VIB_Free(image);
}

TEST(SecondOrder, MatchesTheDefinitionAndWritesEverySample) {
  Velmora_VIB* image = Random(29, 21, 11);
  for (double sigma : {1.0, 2.5}) {
    Sample* out = Velmora_VIB_FractionalGaussianSecondOrderChannel(image, image->red, nullptr, nullptr, sigma);
    EXPECT_EQ(Plane(image, out), ReferenceSeparable(image->red, 29, 21, SecondOrder(sigma))) << sigma;
    Velmora_VIB_PlaneFree(out);
  }
  // Sigma 0.2 has a radius below 2, where the second-order filter copies the plane as the blur
  // does.
  Sample* copy = Velmora_VIB_FractionalGaussianSecondOrderChannel(image, image->red, nullptr, nullptr, 0.2);
  EXPECT_EQ(Plane(image, copy), Plane(image, image->red));
  Velmora_VIB_PlaneFree(copy);
  Velmora_VIB_Free(image);
}

TEST(SecondOrder, SamplesWithoutInImageWeightAreZeroNotLeftOver) {
  // Weights 1, -2, 1 sum to 0 wherever all three taps are inside.
  const int32_t w = 8, h = 6;
  // The fill value marks samples that were never written. The source stays below 101 and the
  // weights are tiny, so no real result can reach it.
  std::vector<Sample> src(size_t(w * h)), dst(size_t(w * h), 0x5a5a5a5a);
  for (size_t i = 0; i < src.size(); ++i) src[i] = Sample(i * 37 % 101);
  const Sample weights[3] = {1, -2, 1};
  // The job is filled in by hand and run on this thread as the only one of its count, which tests
  // the band body without the worker frame. Fields not set below stay zero.
  Velmora_VIB_BlurJob job{};
  job.taps = 3;
  job.stride = w;
  job.width = w;
  job.height = h;
  job.count = 1;
  job.src = src.data();
  job.dst = dst.data();
  job.weights = weights;
  // At x = 0 only the taps -2 and 1 are inside and add up to -1, so there is something to divide
  // by. From x = 1 to 6 the sum is 0, and the body must store a 0 there instead of skipping the
  // sample.
  Velmora_VIB_FractionalGaussianBlurChannelThreadHorizontal(&job);
  // Inside rows and columns both weight sums are 0.
  for (int32_t y = 1; y < h - 1; ++y)
    for (int32_t x = 1; x < w - 1; ++x) EXPECT_EQ(dst[size_t(y * w + x)], 0) << x << "," << y;
  for (Sample s : dst) EXPECT_NE(s, 0x5a5a5a5a);
}

TEST(AntiAlias, TinySigmaAddsOneTwentyFourthAndNyquistRules) {
  VELMORA_CPU_BODY_ONLY("the integer blur it adds to");
  // The samples near the first corner are negative, down to -3, so truncation is tested on both
  // sides of zero.
  Velmora_VIB* image = MakeImage(6, 5, [](int32_t x, int32_t y, int c) { return Sample(1000 * x + 77 * y + c - 3); });
  // At this sigma the blur and the second-order filter both return the plane itself, so the result
  // is v plus v / 24, truncated: 998 gives 998 + 41 = 1039.
  Velmora_VIB* aa = Velmora_VIB_FractionalAntiAliasingBlur(image, nullptr, nullptr, 0.2);
  for (size_t i = 0; i < 30; ++i) {
    const Sample v = image->green[i];
    EXPECT_EQ(aa->green[i], v + Sample(double(v) * 0.041666666666666664)) << i;
  }
  Velmora_VIB_Free(aa);

  // At 100 the Nyquist blur leaves the samples as they are; at 50 it equals the anti-aliasing blur
  // with sigma 1.
  Velmora_VIB* clone = Velmora_VIB_NyquistBlur(image, nullptr, nullptr, 100);
  EXPECT_EQ(Plane(clone, clone->red), Plane(image, image->red));
  Velmora_VIB_Free(clone);

  Velmora_VIB* half = Velmora_VIB_NyquistBlur(image, nullptr, nullptr, 50);
  Velmora_VIB* sigma1 = Velmora_VIB_FractionalAntiAliasingBlur(image, nullptr, nullptr, 1);
  EXPECT_EQ(Plane(half, half->blue), Plane(sigma1, sigma1->blue));
  // The anti-aliasing blur is the Gaussian plus 1/24 of the second-order result. The product is
  // truncated before it is added, so computing the sum in floating point could differ by one.
  const std::vector<Sample> blur = ReferenceSeparable(image->blue, 6, 5, Weights(1));
  const std::vector<Sample> second = ReferenceSeparable(image->blue, 6, 5, SecondOrder(1));
  for (size_t i = 0; i < 30; ++i)
    EXPECT_EQ(sigma1->blue[i], blur[i] + Sample(double(second[i]) * 0.041666666666666664)) << i;
  Velmora_VIB_Free(half);
  Velmora_VIB_Free(sigma1);
  Velmora_VIB_Free(image);
}

TEST(Workers, BandsCoverEveryRowOnce) {
  for (int32_t h : {0, 1, 5, 8, 9, 100}) {
    for (int32_t n : {1, 3, 8}) {
      std::vector<int> seen(size_t(h), 0);
      int32_t prevEnd = 0;
      for (int32_t i = 0; i < n; ++i) {
        int32_t first = 0, end = 0;
        Velmora_VIB_Workers_Band(h, n, i, &first, &end);
        // Empty bands are passed over and don't move prevEnd; the others must follow each other
        // without gap or overlap.
        if (first < end) {
          EXPECT_EQ(first, prevEnd);
          prevEnd = end;
        }
        for (int32_t y = first; y < end; ++y) seen[size_t(y)]++;
      }
      for (int s : seen) EXPECT_EQ(s, 1);
      // With fewer rows than workers the last band takes them all: for 5 rows and 8 workers, bands
      // 0 to 6 are empty and band 7 is 0 to 5.
      if (h < n && h > 0) {
        int32_t first = 0, end = 0;
        Velmora_VIB_Workers_Band(h, n, n - 1, &first, &end);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(end, h);
      }
    }
  }
}

namespace {
struct Tally {
  int32_t index;
  int32_t* out;
};
// Writes to its own slot only, so records need no lock. The value is never 0, so a record that did
// not run is told apart from the initial fill.
void Record(void* p) {
  Tally* t = static_cast<Tally*>(p);
  t->out[t->index] = t->index * 10 + 1;
}
}  // namespace

TEST(Workers, RunsEveryRecordAndWaits) {
  for (int32_t n : {1, 2, 8, 33}) {
    std::vector<int32_t> out(size_t(n), 0);
    Tally* jobs = Velmora_VIB_Workers_NewRecords<Tally>(n);
    // Only the first record is filled in. Velmora_VIB_Workers_RunIndexed gives the others its
    // contents and sets each one's index through the member pointer.
    jobs[0].out = out.data();
    Velmora_VIB_Workers_RunIndexed(Record, jobs, n, &Tally::index);
    // The records and the output are used straight after the call, so the run must not return
    // before its last record has ended.
    std::free(jobs);
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(out[size_t(i)], i * 10 + 1);
  }
}
