// The colour job's two ways through its steps give the same result: a few
// rows at a time on the band workers (images whose rows lie alike), and step
// by step over the whole image (here forced by a mask whose rows lie apart);
// and the highlight repair on the workers against the repair as it was
// written, one centre after another.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "image/colour/channel_inherit.h"
#include "image/colour/desaturate.h"
#include "image/filters/blur.h"
#include "image/tone/levels.h"
#include "image/tone/threshold.h"
#include "tool_test_support.h"
#include "tools/color/color.h"

namespace color_rows_test {

// Runs the same job twice, with a mask laid out like the image and with a padded copy of that
// mask, and requires equal planes and curves from both. The second test compares
// Velmora_Color_HighlightRepair with SerialRepair, a plain loop that works in place. Fields come
// from fixed seeds, and the image, source and luminance reference are shared by all job cases, so
// a job must not alter its inputs. Both tests repeat under several worker counts.
typedef Velmora_VIB_Sample Sample;

struct RowsRng {
  uint64_t s;
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(s >> 33);
  }
  Sample Below(Sample top) { return Sample(((uint64_t(Next()) << 31) ^ Next()) % uint64_t(top)); }
};

// A field of dim pixels, stars and a few clipped ones; `pad` spare samples
// at the end of every row.
Velmora_VIB* RowsField(int32_t w, int32_t h, uint64_t seed, int32_t pad = 0) {
  // Allocates the wider image and then narrows width, which leaves the spare samples behind the
  // visible part of each row.
  Velmora_VIB* img = Velmora_VIB_NewNoClear(w + pad, h);
  img->width = w;
  RowsRng rng{seed};
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(img); ++i) {
    // One draw decides the kind for the whole pixel: 0 gives channels in M - 3 .. M - 1, 1 and 2
    // give any level below M, and the other 38 kinds stay below M / 6. The channel values are
    // still drawn separately.
    const uint32_t kind = rng.Next() % 41;
    for (Sample* p : {img->red, img->green, img->blue})
      p[i] = kind == 0 ? M - 1 - rng.Below(3) : kind < 3 ? rng.Below(M) : rng.Below(M / 6);
  }
  return img;
}

// The same samples with `pad` spare samples per row.
Velmora_VIB* Padded(const Velmora_VIB* image, int32_t pad) {
  // The loop below replaces the visible samples, so the seed given here matters only for what it
  // leaves untouched.
  Velmora_VIB* out = RowsField(image->width, image->height, 1, pad);
  out->bitsPerChannel = image->bitsPerChannel;
  out->maxValue = image->maxValue;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      // The same pixel has a different offset in the two images, so each index must come from its
      // own image.
      const uint32_t i = Velmora_VIB_Index(image, x, y), j = Velmora_VIB_Index(out, x, y);
      out->red[j] = image->red[i];
      out->green[j] = image->green[i];
      out->blue[j] = image->blue[i];
    }
  return out;
}

struct RowsCase {
  int32_t style, composite, matrix, saturation, greenRemoval, repair;
  bool tracking, bayer, ratios, partialMask;
  double highlight, shadow, feather;
};

// The job's result and curves with the mask as given.
Velmora_VIB* RunRows(const RowsCase& c, const Velmora_VIB* image, const Velmora_VIB* source, const Velmora_VIB* mask,
                     const Velmora_VIB* lumaRef, const double* ratios, double curves[3][256]) {
  // Value-initialised, so job members not set below start as zero or null.
  Velmora_ColorJob job{};
  job.base = image, job.source = source, job.image = image, job.mask = mask, job.lumaRef = lumaRef;
  job.ratioMap = c.ratios ? ratios : nullptr;
  job.multipliers[0] = 1.0, job.multipliers[1] = 0.9, job.multipliers[2] = 1.1;
  job.highlightPower = c.highlight, job.shadowPower = c.shadow, job.feather = c.feather;
  job.saturation = c.saturation, job.greenRemoval = c.greenRemoval, job.style = c.style;
  job.compositeMode = c.composite, job.matrixIndex = c.matrix, job.repairRadius = c.repair;
  job.tracking = c.tracking, job.bayer = c.bayer;
  return Velmora_Color_RunJob(job, curves);
}

TEST(ColorJobRows, RowsAndStepsGiveTheSameResult) {
  const RowsCase cases[] = {
      {0, 0, 0, 150, 0, 0, false, false, false, false, 9.9, 2.0, 0.5},
      {0, 0, 279, 150, 0, 0, true, true, false, false, 9.9, 2.0, 0.5},
      {1, 1, 0, 80, 30, 0, true, false, true, true, 10.0, 10.0, 3.0},
      {2, 2, 5, 100, 0, 2, true, false, true, false, 4.0, 7.0, 0.5},
      {0, 3, 0, 220, 100, 0, false, false, false, true, 1.0, 1.0, 2.0},
      {1, 4, 279, 60, 0, 3, true, true, true, true, 9.9, 2.0, 0.5},
      {0, 0, 0, 0, 50, 1, false, false, false, true, 0.0, 3.0, 0.8},
      {2, 3, 3, 300, 0, 4, true, false, true, false, 2.5, 10.0, 1.0},
  };
  // 37 is prime, so splitting the rows into equal bands of 2 to 36 rows leaves a shorter last
  // band.
  const int32_t W = 61, H = 37;
  Velmora_VIB* image = RowsField(W, H, 21);
  Velmora_VIB* source = RowsField(W, H, 22);
  Velmora_VIB* lumaRef = Velmora_VIB_Clone(image);
  Velmora_VIB_DesaturatePerceivedSRGBLuminance(lumaRef);
  for (const RowsCase& c : cases) {
    const int index = int(&c - cases);
    Velmora_VIB* mask = Velmora_VIB_New(W, H);
    // The generator restarts for every case, so cases with a partial mask share the same mask. The
    // ratios are drawn after it and therefore differ between cases with and without a partial
    // mask.
    RowsRng rng{23};
    for (size_t i = 0; i < Velmora_VIB_PlaneSamples(mask); ++i)
      mask->red[i] = mask->green[i] = mask->blue[i] = c.partialMask ? rng.Below(M) : M;
    Velmora_VIB* apart = Padded(mask, 5);  // rows that lie apart from the image's
    std::vector<double> ratios(Velmora_VIB_PlaneSamples(image));
    for (double& r : ratios) r = 0.5 + double(rng.Next() % 1000) / 800.0;
    for (int32_t workers : {1, 4}) {
      Workers hold(workers);
      double rowsCurves[3][256] = {}, stepCurves[3][256] = {};
      Velmora_VIB* rows = RunRows(c, image, source, mask, lumaRef, ratios.data(), rowsCurves);
      Velmora_VIB* steps = RunRows(c, image, source, apart, lumaRef, ratios.data(), stepCurves);
      // Must stop the test here, since the hashes below read through both pointers.
      ASSERT_TRUE(rows && steps) << "case " << index;
      EXPECT_EQ(PlaneHash(rows, rows->red), PlaneHash(steps, steps->red)) << "case " << index;
      EXPECT_EQ(PlaneHash(rows, rows->green), PlaneHash(steps, steps->green)) << "case " << index;
      EXPECT_EQ(PlaneHash(rows, rows->blue), PlaneHash(steps, steps->blue)) << "case " << index;
      for (int ch = 0; ch < 3; ++ch)
        for (int k = 0; k < 256; ++k) EXPECT_EQ(rowsCurves[ch][k], stepCurves[ch][k]) << "case " << index;
      Velmora_VIB_Free(rows);
      Velmora_VIB_Free(steps);
    }
    Velmora_VIB_Free(apart);
    Velmora_VIB_Free(mask);
  }
  for (Velmora_VIB* v : {image, source, lumaRef}) Velmora_VIB_Free(v);
}

// The repair as it was written: every centre in turn blends its window.
void SerialRepair(Velmora_VIB* out, int32_t r) {
  const Sample T = Sample(0.996 * double(out->maxValue));
  // The mask and the blur are taken before the first blend. Built later, they would see pixels the
  // loop has already changed, and the set of centres would depend on the order of the scan.
  Velmora_VIB* mask = Velmora_VIB_Clone(out);
  Velmora_VIB_Threshold(mask, T);
  Velmora_VIB* blurred = Velmora_VIB_FractionalGaussianBlur(out, nullptr, nullptr, double(r));
  Velmora_VIB_Channel_InheritLuminanceCIELAB(blurred, out);
  // Capping comes last, so that values raised by the luminance step are also held to maxValue - 1
  // before they are blended in.
  Velmora_VIB_Cap(blurred, blurred->maxValue - 1);
  const int32_t W = out->width, H = out->height;
  Sample* o[3] = {out->red, out->green, out->blue};
  const Sample* b[3] = {blurred->red, blurred->green, blurred->blue};
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      if (mask->red[Velmora_VIB_Index(mask, x, y)] == 0) continue;
      // The window reaches r - 1 pixels to each side and is cut at the image edges: r = 1 touches
      // the centre alone, r = 3 a block of 5 x 5.
      for (int32_t qy = std::max(0, y - r + 1); qy <= std::min(H - 1, y + r - 1); ++qy)
        for (int32_t qx = std::max(0, x - r + 1); qx <= std::min(W - 1, x + r - 1); ++qx) {
          const uint32_t q = Velmora_VIB_Index(out, qx, qy);
          // Looks at the current samples, which earlier centres may have blended, and not at the
          // mask. A pixel with all three channels at T or above is kept.
          if (o[0][q] >= T && o[1][q] >= T && o[2][q] >= T) continue;
          // The old value weighs r and the blurred one 1, with the division truncating each time.
          // For r = 2, 100 over a blur of 40 becomes 80 and, under a second centre, 66. A pixel
          // under several windows therefore needs as many separate blends; one combined weight
          // would round differently.
          for (int c = 0; c < 3; ++c) o[c][q] = (o[c][q] * r + b[c][q]) / (r + 1);
        }
    }
  Velmora_VIB_Free(blurred);
  Velmora_VIB_Free(mask);
}

TEST(ColorJobRows, RepairOnTheWorkersMatchesTheCentreByCentreRepair) {
  // With r = 40 a window reaches 39 rows up and down, so it spans the full height of 33 from any
  // centre and is cut at both edges.
  for (int32_t r : {1, 2, 3, 6, 40})
    for (int32_t workers : {1, 3, 8}) {
      Workers hold(workers);
      Velmora_VIB* want = RowsField(47, 33, 30 + uint64_t(r));
      // A cluster of clipped pixels, so that windows overlap many times.
      for (int32_t y = 10; y < 14; ++y)
        for (int32_t x = 20; x < 25; ++x) {
          const uint32_t i = Velmora_VIB_Index(want, x, y);
          want->red[i] = want->green[i] = M - 2;
          // Pixels with odd x + y are clipped in all three channels and must be kept. The others
          // keep their random blue, so the cluster mixes centres that are blended with centres
          // that are not.
          if ((x + y) % 2) want->blue[i] = M - 2;
        }
      // Cloned before SerialRepair changes want in place, so that both repairs start from the same
      // samples.
      Velmora_VIB* got = Velmora_VIB_Clone(want);
      SerialRepair(want, r);
      EXPECT_TRUE(Velmora_Color_HighlightRepair(got, r, nullptr, nullptr, nullptr));
      EXPECT_EQ(PlaneHash(got, got->red), PlaneHash(want, want->red)) << "r " << r << " workers " << workers;
      EXPECT_EQ(PlaneHash(got, got->green), PlaneHash(want, want->green)) << "r " << r << " workers " << workers;
      EXPECT_EQ(PlaneHash(got, got->blue), PlaneHash(want, want->blue)) << "r " << r << " workers " << workers;
      Velmora_VIB_Free(got);
      Velmora_VIB_Free(want);
    }
  // Without a clipped pixel nothing changes.
  Velmora_VIB* dim = Velmora_VIB_New(9, 9);
  // M / 3 lies far below the 0.996 threshold, so the repair finds no centre and still has to
  // report success.
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(dim); ++i) dim->red[i] = dim->green[i] = dim->blue[i] = M / 3;
  EXPECT_TRUE(Velmora_Color_HighlightRepair(dim, 3, nullptr, nullptr, nullptr));
  EXPECT_EQ(dim->green[40], M / 3);
  Velmora_VIB_Free(dim);
}

}  // namespace color_rows_test
