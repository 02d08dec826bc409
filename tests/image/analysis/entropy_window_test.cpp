/*
 * Checks the entropy-window filters by rebuilding their results in a slow, direct way. BruteWindow
 * measures one window, Reference turns those entropies into channel weights and a new lightness,
 * and kForms lists the settings that tell the three filter forms apart, so one test body serves
 * them all. The later tests fix single properties: the level a sample falls in, repeated borders,
 * grey input, images too small to bin, and exact agreement of the table form with the plain
 * window.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "cpu_body_only.h"
#include "image/analysis/entropy_window.h"
#include "image/colour/channel_inherit.h"
#include "image/filters/blur.h"
#include "image/geometry/crop_bin.h"
#include "image/geometry/scale.h"
#include "image/tone/levels.h"

namespace {

using Sample = Velmora_VIB_Sample;

// Independent brute-force: every window gathered into an ordered map of levels.
double BruteWindow(const Velmora_VIB* img, const Sample* plane, int x, int y, int a, bool rescale) {
  std::vector<Sample> win;
  for (int dy = -a; dy <= a; ++dy)
    for (int dx = -a; dx <= a; ++dx) {
      // Positions outside the image take the nearest edge sample, so a window has (2a + 1)^2
      // samples wherever it lies.
      const int yy = std::min(std::max(y + dy, 0), img->height - 1);
      const int xx = std::min(std::max(x + dx, 0), img->width - 1);
      win.push_back(plane[yy * img->stride + xx]);
    }
  const Sample lo = *std::min_element(win.begin(), win.end()), hi = *std::max_element(win.begin(), win.end());
  std::map<long, long> count;
  for (Sample v : win) {
    // A window of one value would divide by hi - lo = 0, so it goes straight to level 0.
    long s =
        rescale ? (hi == lo ? 0 : long((double(v) - double(lo)) * (double(img->maxValue) / double(hi - lo)))) : long(v);
    // When rescaled, the highest sample lands at about maxValue; the clamp brings it to maxValue -
    // 1, so it stays in the top level instead of opening one more.
    s = std::clamp<long>(s, 0, long(img->maxValue) - 1);
    // Deeper samples keep their top 8 bits, giving at most 256 levels; depths of 8 bits or less
    // are used as they are.
    count[img->bitsPerChannel > 8 ? s >> (img->bitsPerChannel - 8) : s]++;
  }
  double h = 0;
  for (auto [level, c] : count) {
    // The map holds only levels that occur, so p is above 0 and the logarithm is finite.
    const double p = double(c) * (1.0 / double((2 * a + 1) * (2 * a + 1)));
    h -= p * (std::log(p) / std::log(2.0));
  }
  return h;
}

// Settings of one filter form. factor is the bin scale and sigma the blur of the weights. rescale
// stretches each window to the full range before counting. shares weights the channels by their
// part of the total entropy, where otherwise the winner takes all. normalize is applied to the
// enlarged weights, and belowMax caps the mixed lightness at maxValue - 1 instead of maxValue.
struct FormCase {
  const char* name;
  Velmora_VIB* (*fn)(const Velmora_VIB*, uint32_t, Velmora_VIB_ProgressFn, void*);
  double factor;
  bool rescale, shares;
  double sigma;
  bool normalize, belowMax;
};

// Builds the expected image: bin, entropy per channel, weights, blur, enlarge, weighted mean,
// lightness transfer. Binning, blur, scaling and the CIELAB step are library calls, so the check
// is independent only in the windows, the weights and the mix. The caller frees the result.
Velmora_VIB* Reference(const Velmora_VIB* img, int a, const FormCase& f) {
  Velmora_VIB* bin = Velmora_VIB_Bin(img, nullptr, nullptr, f.factor);
  Velmora_VIB* map = Velmora_VIB_Clone(bin);
  const Sample max = img->maxValue;
  for (int y = 0; y < bin->height; ++y)
    for (int x = 0; x < bin->width; ++x) {
      const double e[3] = {BruteWindow(bin, bin->red, x, y, a, f.rescale),
                           BruteWindow(bin, bin->green, x, y, a, f.rescale),
                           BruteWindow(bin, bin->blue, x, y, a, f.rescale)};
      Sample* out[3] = {map->red, map->green, map->blue};
      // One index serves bin and map, which relies on the clone having the same stride.
      const int i = y * bin->stride + x;
      // Ties go to the earlier channel: entropies 3, 3, 3 pick red and 1, 3, 3 pick green.
      const int best = e[0] >= e[1] && e[0] >= e[2] ? 0 : e[1] >= e[2] ? 1 : 2;
      // Entropies 1, 2, 1 give a quarter, a half and a quarter of max - 1, cut to whole samples.
      // If all three are 0 there is nothing to divide by, and each channel gets a third. The
      // product with the reciprocal is deliberate in form: a plain division can round differently
      // and cut to another sample.
      for (int c = 0; c < 3; ++c)
        out[c][i] = f.shares ? (e[0] + e[1] + e[2] > 0 ? Sample(e[c] * double(max - 1) * (1.0 / (e[0] + e[1] + e[2])))
                                                       : (max - 1) / 3)
                             : (c == best ? max : 0);
    }
  Velmora_VIB* blurred = Velmora_VIB_FractionalGaussianBlur(map, nullptr, nullptr, f.sigma);
  Velmora_VIB* full = Velmora_VIB_Scale_Bilinear(blurred, img->width, img->height);
  if (f.normalize) Velmora_VIB_Normalize(full);
  Velmora_VIB* lum = Velmora_VIB_Clone(img);
  for (int y = 0; y < img->height; ++y)
    for (int x = 0; x < img->width; ++x) {
      // The enlarged weights may have another stride than the source, so each gets its own index.
      const int i = y * img->stride + x, j = y * full->stride + x;
      // 64-bit sums, since products of two samples can pass 32 bits. Weights 1, 2, 1 on a pixel
      // 100, 200, 300 give (100 + 400 + 300) / 4 = 200.
      const int64_t w = int64_t(full->red[j]) + full->green[j] + full->blue[j];
      int64_t v = w == 0 ? max - 1
                         : (int64_t(full->red[j]) * img->red[i] + int64_t(full->green[j]) * img->green[i] +
                            int64_t(full->blue[j]) * img->blue[i]) /
                               w;
      v = f.belowMax ? std::min<int64_t>(v, max - 1) : std::min<int64_t>(v, max);
      lum->red[i] = lum->green[i] = lum->blue[i] = Sample(std::max<int64_t>(v, 0));
    }
  Velmora_VIB* result = Velmora_VIB_Clone(img);
  Velmora_VIB_Channel_InheritLuminanceCIELAB(result, lum);
  Velmora_VIB_Truncate(result, 0, max - 1);
  for (Velmora_VIB* p : {bin, map, blurred, full, lum}) Velmora_VIB_Free(p);
  return result;
}

// Builds a repeatable test image with samples from 0 to maxValue - 1 in all channels; the ramp
// ends at max * (w - 1) / w. Its channels differ in entropy, so the weights vary over the image.
// The caller frees it.
Velmora_VIB* Scene(int w, int h, unsigned seed) {
  Velmora_VIB* img = Velmora_VIB_New(w, h);
  const Sample max = img->maxValue;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int i = y * img->stride + x;
      img->red[i] = Sample((int64_t(max) * x) / w);                                   // smooth ramp: low entropy
      img->green[i] = Sample((seed >> 8) % uint32_t(max));                            // noise: high entropy
      img->blue[i] = (x / 7 + y / 5) % 2 ? max / 3 : Sample((int64_t(max) * 2) / 3);  // blocks
    }
  return img;
}

const FormCase kForms[] = {
    {"current", Velmora_VIB_EntropyWindow, 0.16666666666666666, true, true, 8, true, true},
    {"old", Velmora_VIB_EntropyWindow_OLD, 0.125, false, false, 16, false, false},
    {"old2", Velmora_VIB_EntropyWindow_OLD2, 0.16666666666666666, true, false, 8, true, true},
};

}  // namespace

// At a factor of 1/6 the 66 x 50 scene bins to about 11 x 8, small enough for brute force yet
// larger than the 5 x 5 window of radius 2. Samples must match exactly and stay below maxValue.
TEST(EntropyWindow, EveryFormMatchesBruteForce) {
  Velmora_VIB* img = Scene(66, 50, 7);
  for (const FormCase& f : kForms)
    for (int a : {0, 2}) {
      SCOPED_TRACE(std::string(f.name) + " radius " + std::to_string(a));
      Velmora_VIB* got = f.fn(img, uint32_t(a), nullptr, nullptr);
      Velmora_VIB* want = Reference(img, a, f);
      ASSERT_NE(got, nullptr);
      ASSERT_EQ(got->width, img->width);
      long mismatches = 0;
      for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x) {
          const int i = y * img->stride + x;
          mismatches += got->red[i] != want->red[i] || got->green[i] != want->green[i] || got->blue[i] != want->blue[i];
          ASSERT_GE(got->red[i], 0);
          ASSERT_LT(got->blue[i], img->maxValue);
        }
      EXPECT_EQ(mismatches, 0);
      Velmora_VIB_Free(got);
      Velmora_VIB_Free(want);
    }
  Velmora_VIB_Free(img);
}

TEST(EntropyWindow, WindowLevelsAndEdges) {
  // A 3x3 plane: rescaling puts the lowest sample in level 0 and the highest in
  // level 255 however close they are; a corner window repeats the corner.
  Velmora_VIB* img = Velmora_VIB_New(3, 3);
  const Sample max = img->maxValue;
  // The running index puts the odd sample in the centre only if rows are 3 samples apart. The base
  // is a quarter of the range: at 16 bits, 16384 and 16385 both shift down to raw level 64, so
  // only rescaling separates them.
  for (int i = 0; i < 9; ++i) img->red[i] = (Sample(1) << (img->bitsPerChannel - 2)) + (i == 4);
  const int bits = img->bitsPerChannel;
  // Radius 1 around the centre: eight samples at the low level, one at the high: two levels.
  const double h = Velmora_VIB_WindowEntropy256(img->red, 3, 3, img->stride, max, bits, 1, 1, 1, true);
  // Eight of nine samples in one level and one in another: 0.151 + 0.352 = about 0.503 bits.
  EXPECT_NEAR(h, -(8.0 / 9) * std::log2(8.0 / 9) - (1.0 / 9) * std::log2(1.0 / 9), 1e-12);
  // Raw levels: the two samples share a level, a flat window, entropy 0.
  EXPECT_EQ(Velmora_VIB_WindowEntropy256(img->red, 3, 3, img->stride, max, bits, 1, 1, 1, false), 0.0);
  // Corner (0,0), radius 1: the corner sample counted 4 times, centre once.
  const double corner = Velmora_VIB_WindowEntropy256(img->red, 3, 3, img->stride, max, bits, 0, 0, 1, true);
  // The two edge neighbours count twice each, so 4 + 2 + 2 = 8 low samples stand against one high,
  // the same split as around the centre.
  EXPECT_NEAR(corner, -(8.0 / 9) * std::log2(8.0 / 9) - (1.0 / 9) * std::log2(1.0 / 9), 1e-12);
  Velmora_VIB_Free(img);
}

TEST(EntropyWindow, GreyStaysGrey) {
  VELMORA_CPU_BODY_ONLY(
      "the weights pass through the single-precision blur, whose faint tails can come out 0 where the CPU body "
      "keeps them, and a pixel whose weights sum to 0 takes the lightness max - 1");
  Velmora_VIB* grey = Scene(48, 48, 3);
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(grey); ++i) grey->green[i] = grey->blue[i] = grey->red[i];
  for (const FormCase& f : kForms) {
    SCOPED_TRACE(f.name);
    Velmora_VIB* out = f.fn(grey, 1, nullptr, nullptr);
    ASSERT_NE(out, nullptr);
    // Equal channels weigh to their own value whatever the weights: lightness unchanged.
    long off = 0;
    // With equal channels the weighted mean is exact, (a + b + c) * v / (a + b + c) = v. The
    // tolerance of 1/4096 of the range leaves room for the trip through CIELAB.
    for (int i = 0; i < 48 * 48; ++i) off += std::llabs(int64_t(out->red[i]) - grey->red[i]) > (grey->maxValue >> 12);
    EXPECT_EQ(off, 0);
    Velmora_VIB_Free(out);
  }
  Velmora_VIB_Free(grey);
}

// 4 pixels at factors of 1/6 and 1/8 come to less than one binned pixel, so each form must return
// null, as must a null image.
TEST(EntropyWindow, TooSmallGivesNull) {
  Velmora_VIB* tiny = Velmora_VIB_New(4, 4);
  Velmora_VIB_Clear(tiny);
  for (const FormCase& f : kForms) EXPECT_EQ(f.fn(tiny, 1, nullptr, nullptr), nullptr) << f.name;
  EXPECT_EQ(Velmora_VIB_EntropyWindow(nullptr, 1, nullptr, nullptr), nullptr);
  Velmora_VIB_Free(tiny);
}

// The table form against the plain window entropy, bit for bit: noise, few
// levels and shallow depths, every border, radius 0 and windows wider than the image.
TEST(EntropyWindow, TableFormEqualsThePlainWindow) {
  Velmora_VIB* img = Scene(13, 9, 3);
  // Dividing and adding 0, 1 or 2 turns the two-level blocks into samples that lie very close
  // together, which raw levels tend to merge and rescaling pulls apart.
  for (int32_t i = 0; i < 13 * 9; ++i) img->blue[i] = img->blue[i] / 1000 + i % 3;
  for (int bits : {8, 16, int(img->bitsPerChannel)})
    for (int32_t a : {0, 1, 2, 7}) {
      // One entry for each count from 0 to the whole window: radius 7 has 15 x 15 = 225 samples
      // and so 226 entries. A flat window uses the last one.
      std::vector<double> terms(size_t((2 * a + 1) * (2 * a + 1) + 1));
      Velmora_VIB_WindowEntropy256Terms(a, terms.data());
      // Only the depth and maximum change; the planes keep their samples, so where the image is
      // deeper than 8 or 16 bits both forms also meet samples above max and must treat them alike.
      const Sample max = Velmora_VIB_MaxForBits(bits);
      long mismatches = 0;
      for (const Sample* plane : {img->red, img->green, img->blue})
        for (bool rescale : {false, true})
          for (int32_t y = 0; y < 9; ++y)
            for (int32_t x = 0; x < 13; ++x)
              mismatches += Velmora_VIB_WindowEntropy256Table(plane, 13, 9, img->stride, max, bits, x, y, a, rescale,
                                                              terms.data()) !=
                            Velmora_VIB_WindowEntropy256(plane, 13, 9, img->stride, max, bits, x, y, a, rescale);
      EXPECT_EQ(mismatches, 0) << bits << " bits, radius " << a;
    }
  Velmora_VIB_Free(img);
}
