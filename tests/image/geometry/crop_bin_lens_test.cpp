// Mirroring, cropping, offsetting, binning, lens correction and the
// stacking-artefact detector.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "band_test_images.h"
#include "image/geometry/crop_bin.h"
#include "image/geometry/lens.h"

using namespace bandtest;

namespace {
// Runs small images with hand-worked results, and random ones beside a plain reference loop,
// through the geometry operations and the border detector. Each operation leaves its source as it
// was and returns a new image, which the test frees along with the source. Where work is split
// among workers, the same input is repeated with 1, 3 and 8 of them and must give the same
// samples. The two callbacks here serve binning, which gives up and returns null when the low byte
// of their answer is set.
int StopWithFlags(void*, int32_t, int32_t) { return 0x100 | 1; }
int HighByteOnly(void*, int32_t, int32_t) { return 0x100; }  // only the low byte counts
}  // namespace

TEST(Mirror, TwiceGivesTheSourceBackAndLuminanceIsCarried) {
  Velmora_VIB* image = Random(7, 5, 1);
  Velmora_VIB_AttachAlphaChannel(image);
  Velmora_VIB_AttachLumChannel(image);
  for (size_t i = 0; i < 35; ++i) {
    image->alpha[i] = Sample(i);
    // Ramps make every position distinct, so a sample taken from the wrong column shows up.
    image->lum[i] = Sample(100 + i);
  }
  Velmora_VIB* h = Velmora_VIB_MirrorHorizontal(image);
  EXPECT_EQ(h->red[0], image->red[6]);
  // Index 7 starts row 1 of the seven-wide image and 13 ends it, so each row is reversed within
  // itself.
  EXPECT_EQ(h->alpha[7], image->alpha[13]);
  EXPECT_EQ(h->lum[0], image->lum[0]);  // copied, not mirrored
  Velmora_VIB* v = Velmora_VIB_MirrorVertical(image);
  // Index 28 is the start of the last row, 4 x 7.
  EXPECT_EQ(v->green[0], image->green[28]);
  for (auto* mirror : {Velmora_VIB_MirrorHorizontal, Velmora_VIB_MirrorVertical}) {
    Velmora_VIB* once = mirror(image);
    Velmora_VIB* twice = mirror(once);
    // Mirroring twice along the same axis must restore each sample, including the middle column or
    // row, which maps onto itself as both sides are odd.
    EXPECT_EQ(Plane(twice, twice->red), Plane(image, image->red));
    EXPECT_EQ(Plane(twice, twice->alpha), Plane(image, image->alpha));
    Velmora_VIB_Free(once);
    Velmora_VIB_Free(twice);
  }
  Velmora_VIB_Free(h);
  Velmora_VIB_Free(v);
  Velmora_VIB_Free(image);
}

TEST(Crop, OutsideIsZeroOnEveryPlane) {
  Velmora_VIB* image = Random(6, 4, 2);
  Velmora_VIB_AttachAlphaChannel(image);
  // The box starts two columns left of the image and is ten wide, so result columns 2 to 7 hold
  // the six source columns and two on either side are empty.
  Velmora_VIB* wide = Velmora_VIB_Crop(image, -2, 0, 10, 4);
  ASSERT_EQ(wide->width, 10);
  ASSERT_NE(wide->alpha, nullptr);
  EXPECT_EQ(wide->metadata, nullptr);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      const bool inside = x >= 2 && x < 8;
      EXPECT_EQ(At(wide, wide->red, x, y), inside ? At(image, image->red, x - 2, y) : 0);
      // A newly attached alpha plane is full, so 0 marks the pixels that the crop added.
      EXPECT_EQ(At(wide, wide->alpha, x, y), inside ? kMax : 0);
    }
  // A box that misses the image altogether still gives an image of the asked size, filled with
  // zeros.
  Velmora_VIB* away = Velmora_VIB_Crop(image, 100, -50, 3, 3);
  for (Sample s : Plane(away, away->alpha)) EXPECT_EQ(s, 0);
  for (Sample s : Plane(away, away->blue)) EXPECT_EQ(s, 0);
  // A negative width becomes 0, and the result is still an image that has to be freed.
  Velmora_VIB* empty = Velmora_VIB_Crop(image, 0, 0, -3, 2);
  EXPECT_EQ(empty->width, 0);
  Velmora_VIB_Free(empty);
  Velmora_VIB_Free(away);
  Velmora_VIB_Free(wide);
  Velmora_VIB_Free(image);
}

// Crops on the workers, inside, across every edge and beyond the image: each
// sample of every plane is the source's where it lies inside, else 0.
TEST(Crop, EveryRowOfEveryPlaneForEveryWorkerCount) {
  // 301 rows divide evenly among neither 3 nor 8 workers, so the shares are uneven and a row lost
  // or done twice at a seam would show.
  Velmora_VIB* image = Random(97, 301, 4);
  Velmora_VIB_AttachAlphaChannel(image);
  Velmora_VIB_AttachLumChannel(image);
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(image); ++i)
    image->alpha[i] = Sample(i), image->lum[i] = Sample(7 * i);
  // In turn: wholly inside; past all four edges (columns -13 to 116, rows -40 to 359); past the
  // right and bottom edges; wholly to the right of the image.
  const int32_t boxes[][4] = {{10, 20, 50, 200}, {-13, -40, 130, 400}, {60, 280, 60, 60}, {200, 5, 10, 10}};
  for (const auto& b : boxes)
    for (int32_t workers : {1, 3, 8}) {
      // The object needs a name to live until the end of the loop body; a temporary would be gone
      // before the crop runs.
      WorkerCount held(workers);
      Velmora_VIB* out = Velmora_VIB_Crop(image, b[0], b[1], b[2], b[3]);
      ASSERT_EQ(out->width, b[2]);
      ASSERT_EQ(out->height, b[3]);
      // Mismatches are counted and reported once per box, since the largest box alone compares 130
      // x 400 samples on five planes.
      int wrong = 0;
      for (int32_t y = 0; y < b[3]; ++y)
        for (int32_t x = 0; x < b[2]; ++x) {
          const int32_t sx = b[0] + x, sy = b[1] + y;
          const bool inside = sx >= 0 && sy >= 0 && sx < image->width && sy < image->height;
          const Sample* planes[5][2] = {{image->red, out->red},
                                        {image->green, out->green},
                                        {image->blue, out->blue},
                                        {image->alpha, out->alpha},
                                        {image->lum, out->lum}};
          // The source is read only when the position is inside; the other arm of the condition
          // avoids reading beyond the plane.
          for (const auto& p : planes) wrong += At(out, p[1], x, y) != (inside ? At(image, p[0], sx, sy) : 0);
        }
      EXPECT_EQ(wrong, 0) << "box " << b[0] << "," << b[1] << " " << b[2] << "x" << b[3] << ", " << workers
                          << " workers";
      Velmora_VIB_Free(out);
    }
  Velmora_VIB_Free(image);
}

TEST(Offset, ZeroShiftIsIdentityAndOneColumnWrapsWithPeriodWidthMinusOne) {
  Velmora_VIB* image = Random(8, 6, 3);
  Velmora_VIB* same = Velmora_VIB_OffsetFilter(image, 0, 0);
  EXPECT_EQ(Plane(same, same->green), Plane(image, image->green));
  Velmora_VIB* shifted = Velmora_VIB_OffsetFilter(image, 1, 0);
  for (int32_t y = 0; y < 6; ++y) {
    // Column 7 asks for column 8, one past the end, and comes back by 7 to column 1, not by 8 to
    // column 0.
    EXPECT_EQ(At(shifted, shifted->red, 7, y), At(image, image->red, 1, y));
    EXPECT_EQ(At(shifted, shifted->red, 2, y), At(image, image->red, 3, y));
  }
  Velmora_VIB_Free(same);
  Velmora_VIB_Free(shifted);
  Velmora_VIB_Free(image);
}

TEST(Bin, BoxAveragesAndClamps) {
  Velmora_VIB* image = MakeImage(4, 4, [](int32_t x, int32_t y, int c) { return Sample(x + 4 * y + c); });
  Velmora_VIB* half = Velmora_VIB_Bin(image, nullptr, nullptr, 0.5);
  ASSERT_NE(half, nullptr);
  ASSERT_EQ(half->width, 2);
  // The division truncates: 10 / 4 gives 2 here and 50 / 4 gives 12 for the last cell.
  EXPECT_EQ(half->red[0], (0 + 1 + 4 + 5) / 4);
  EXPECT_EQ(half->red[3], (10 + 11 + 14 + 15) / 4);
  Velmora_VIB_Free(half);
  Velmora_VIB_Free(image);

  Velmora_VIB* bright = Constant(3, 3, kMax);
  Velmora_VIB_AttachAlphaChannel(bright);
  Velmora_VIB* copy = Velmora_VIB_Bin(bright, nullptr, nullptr, 1.0);
  // The cap applies even at scale 1, so this is not an exact copy for samples at the maximum.
  for (Sample s : Plane(copy, copy->red)) EXPECT_EQ(s, kMax - 1);
  EXPECT_EQ(copy->alpha, nullptr);
  Velmora_VIB_Free(copy);
  Velmora_VIB_Free(bright);

  Velmora_VIB* ten =
      MakeImage(10, 10, [](int32_t x, int32_t y, int) { return Sample(x >= 8 || y >= 8 ? 1000000 : 8); });
  Velmora_VIB* quarter = Velmora_VIB_Bin(ten, nullptr, nullptr, 0.25);
  // 10 x 0.25 = 2.5 is cut to 2. The leftover columns and rows hold 1000000, so a single one of
  // them leaking into a cell would lift its mean well above 8.
  ASSERT_EQ(quarter->width, 2);
  for (Sample s : Plane(quarter, quarter->green)) EXPECT_EQ(s, 8);  // rows and columns 8, 9 dropped
  Velmora_VIB_Free(quarter);
  Velmora_VIB_Free(ten);
}

TEST(Bin, WholeFactorSixteenAndBeyondCountsEveryContribution) {
  // 256 and more contributions per result pixel: a byte-wide counter wraps.
  for (double scale : {1.0 / 16, 1.0 / 20}) {
    // Scale 1/16 puts 16 x 16 = 256 samples in a cell, which a byte would count as 0; 1/20 puts in
    // 400, which it would count as 144.
    const int32_t side = scale == 1.0 / 16 ? 64 : 60;
    // The value lies just below the cap of kMax - 1, so the mean itself is checked and not the
    // cap.
    Velmora_VIB* image = Constant(side, side, kMax - 3);
    Velmora_VIB* small = Velmora_VIB_Bin(image, nullptr, nullptr, scale);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->width, side == 64 ? 4 : 3);
    for (Sample s : Plane(small, small->blue)) EXPECT_EQ(s, kMax - 3);
    Velmora_VIB_Free(small);
    Velmora_VIB_Free(image);
  }
}

// Each result sample is the truncated mean of its cell (columns and rows
// with trunc(x scale), trunc(y scale) equal to its own, those beyond the
// result dropped), capped below the maximum, whatever the worker count; the
// image's sides leave part-cells at the right and bottom.
TEST(Bin, BoxCellsAtAnyWorkerCount) {
  Velmora_VIB* image = Random(97, 301, 11);
  // At scale 1 each of these is a cell of its own and must come out as kMax - 1; at smaller scales
  // they are averaged with their neighbours first.
  for (size_t i = 0; i < 40; ++i) image->green[i * 37] = kMax;  // capped
  for (double scale : {1.0, 0.5, 1.0 / 3, 1.0 / 7}) {
    // At 1/2 the width is 48.5 cut to 48, and column 96 would fall in cell 48, so it is dropped.
    const int32_t w = int32_t(97 * scale), h = int32_t(301 * scale);
    std::vector<Sample> expected;
    for (const Sample* p : {image->red, image->green, image->blue}) {
      std::vector<int64_t> sum(size_t(w * h)), n(size_t(w * h));
      for (int32_t y = 0; y < image->height; ++y)
        for (int32_t x = 0; x < image->width; ++x) {
          // The cell is found by multiplying with the scale in double, as the rule above says;
          // dividing by 3 or 7 instead could round differently at a cell border.
          const int32_t rx = int32_t(double(x) * scale), ry = int32_t(double(y) * scale);
          if (rx < w && ry < h) sum[size_t(ry * w + rx)] += At(image, p, x, y), ++n[size_t(ry * w + rx)];
        }
      // No scale here exceeds 1, so each cell receives at least one sample and the count is not 0.
      for (size_t c = 0; c < sum.size(); ++c) expected.push_back(std::min<Sample>(Sample(sum[c] / n[c]), kMax - 1));
    }
    for (int32_t workers : {1, 3, 8}) {
      WorkerCount held(workers);
      Velmora_VIB* out = Velmora_VIB_Bin(image, nullptr, nullptr, scale);
      ASSERT_NE(out, nullptr);
      ASSERT_EQ(out->width, w);
      ASSERT_EQ(out->height, h);
      std::vector<Sample> got;
      // The planes are joined in the same order as in the expected values, so one comparison
      // covers the whole image.
      for (const Sample* p : {out->red, out->green, out->blue}) {
        const std::vector<Sample> plane = Plane(out, p);
        got.insert(got.end(), plane.begin(), plane.end());
      }
      EXPECT_EQ(got, expected) << "scale " << scale << ", " << workers << " workers";
      Velmora_VIB_Free(out);
    }
  }
  Velmora_VIB_Free(image);
}

// The fractional path samples the blurred image a band of rows per worker.
TEST(Bin, FractionalTheSameAtAnyWorkerCount) {
  Velmora_VIB* image = Random(97, 301, 12);
  std::vector<Sample> first;
  for (int32_t workers : {1, 3, 8}) {
    WorkerCount held(workers);
    Velmora_VIB* out = Velmora_VIB_Bin(image, nullptr, nullptr, 0.7071);
    ASSERT_NE(out, nullptr);
    std::vector<Sample> got;
    for (const Sample* p : {out->red, out->green, out->blue}) {
      const std::vector<Sample> plane = Plane(out, p);
      got.insert(got.end(), plane.begin(), plane.end());
    }
    // The run with one worker is the reference, so 1 has to stay first in the list. This checks
    // agreement between worker counts, not the values themselves.
    if (workers == 1) first = got;
    else EXPECT_EQ(got, first) << workers << " workers";
    Velmora_VIB_Free(out);
  }
  Velmora_VIB_Free(image);
}

TEST(Bin, FractionalPathNullsAndStops) {
  Velmora_VIB* image = Random(40, 30, 4);
  Velmora_VIB* frac = Velmora_VIB_Bin(image, nullptr, nullptr, 0.7071);
  ASSERT_NE(frac, nullptr);
  // Sides are truncated as on the whole-factor path: 28.28 gives 28 and 21.21 gives 21.
  EXPECT_EQ(frac->width, int32_t(0.7071 * 40));
  EXPECT_EQ(frac->height, int32_t(0.7071 * 30));
  for (Sample s : Plane(frac, frac->red)) {
    EXPECT_GE(s, 0);
    EXPECT_LT(s, kMax);
  }
  Velmora_VIB_Free(frac);
  // Zero, a negative scale, a result without pixels and a missing source each give null rather
  // than an empty image.
  EXPECT_EQ(Velmora_VIB_Bin(image, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(Velmora_VIB_Bin(image, nullptr, nullptr, -1), nullptr);
  EXPECT_EQ(Velmora_VIB_Bin(image, nullptr, nullptr, 0.01), nullptr);  // 0 x 0
  EXPECT_EQ(Velmora_VIB_Bin(nullptr, nullptr, nullptr, 0.5), nullptr);
  // The callback answers 0x101, whose low byte is 1. Both scales are tried because whole factors
  // and fractional ones take different paths.
  EXPECT_EQ(Velmora_VIB_Bin(image, StopWithFlags, nullptr, 0.5), nullptr);
  EXPECT_EQ(Velmora_VIB_Bin(image, StopWithFlags, nullptr, 0.7071), nullptr);
  // 0x100 has a low byte of 0, so the work goes on and an image comes back.
  Velmora_VIB* kept = Velmora_VIB_Bin(image, HighByteOnly, nullptr, 0.5);
  EXPECT_NE(kept, nullptr);
  Velmora_VIB_Free(kept);
  Velmora_VIB_Free(image);
}

TEST(Lens, NoDistortionIsIdentityAndCropsOneColumnAndRow) {
  Velmora_VIB* image = Random(12, 9, 5);
  Velmora_VIB_AttachAlphaChannel(image);
  Velmora_VIB_AttachLumChannel(image);
  Velmora_VIB* same = Velmora_VIB_LensCorrect(image, 6, 4, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(Plane(same, same->red), Plane(image, image->red));
  EXPECT_EQ(Plane(same, same->blue), Plane(image, image->blue));
  // The luminance plane is present in the result but not carried over: it is 0 although the
  // picture is unchanged.
  for (Sample s : Plane(same, same->lum)) EXPECT_EQ(s, 0);
  for (Sample s : Plane(same, same->alpha)) EXPECT_EQ(s, kMax);
  // Cropping takes one column and one row even without distortion, 12 x 9 to 11 x 8. The sample at
  // (3, 2) keeps its place, so they go from the right and the bottom.
  Velmora_VIB* cropped = Velmora_VIB_LensCorrect(image, 6, 4, 1, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(cropped->width, 11);
  EXPECT_EQ(cropped->height, 8);
  EXPECT_EQ(At(cropped, cropped->green, 3, 2), At(image, image->green, 3, 2));
  Velmora_VIB_Free(cropped);
  Velmora_VIB_Free(same);
  Velmora_VIB_Free(image);
}

TEST(Lens, BarrelLeavesBlackCornersThatTheCropRemoves) {
  Velmora_VIB* image = Constant(41, 31, 5000);
  Velmora_VIB* out = Velmora_VIB_LensCorrect(image, 20, 15, 0, 0.1, 0.1, 0.1, 0, 0, 0, 0);
  // The corner is drawn from a point outside the source and stays black, while the centre (20, 15)
  // maps onto itself.
  EXPECT_EQ(out->green[0], 0);
  EXPECT_EQ(At(out, out->green, 20, 15), 5000);
  Velmora_VIB* cropped = Velmora_VIB_LensCorrect(image, 20, 15, 1, 0.1, 0.1, 0.1, 0, 0, 0, 0);
  EXPECT_LT(cropped->width, 41);
  EXPECT_GT(cropped->width, 20);
  // On a constant image any black or half-filled border left by the crop would differ from 5000.
  for (Sample s : Plane(cropped, cropped->green)) EXPECT_EQ(s, 5000);
  Velmora_VIB_Free(cropped);
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(image);
}

TEST(Lens, CentreAtTheOriginIsDefined) {
  Velmora_VIB* image = Constant(10, 8, 777);
  // With the centre in the corner there is no distance to the left or top edge, so the crop has to
  // cope with zero extents and still leave an image.
  Velmora_VIB* out = Velmora_VIB_LensCorrect(image, 0, 0, 1, 0.01, 0.01, 0.01, 0, 0, 0, 0);
  ASSERT_NE(out, nullptr);
  EXPECT_GT(out->width, 0);
  EXPECT_EQ(out->red[0], 777);  // the centre maps onto itself
  Velmora_VIB_Free(out);
  Velmora_VIB* none = Velmora_VIB_LensCorrect(image, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(Plane(none, none->red), Plane(image, image->red));
  Velmora_VIB_Free(none);
  Velmora_VIB_Free(image);
}

TEST(StackingArtifacts, BordersAndThresholds) {
  // Lines are scanned until a 0 or a sample above the plane's threshold (the
  // mean at 14 bits); a 0 first makes the line empty, so a zero first row also
  // empties every column.
  const Sample unit = Sample(1) << (VELMORA_VIB_WORKING_BITS - 14), bright = kMax / 2;
  struct Case {
    const char* name;
    std::function<Sample(int32_t, int32_t)> f;
    uint8_t answer;
    // right and bottom are one past the last line with content, so a full image gives 10 and 8. If
    // every column counts as empty, left runs up to 10 and right down to 0, which is why they
    // cross in the zero first row case; top and bottom do the same for a zero first column.
    int32_t left, top, right, bottom;
  } cases[] = {
      {"content to the edges", [=](int32_t, int32_t) { return bright; }, 0, 0, 0, 10, 8},
      {"first row zero", [=](int32_t, int32_t y) { return y == 0 ? 0 : bright; }, 1, 10, 1, 0, 8},
      {"dim border rows", [=](int32_t, int32_t y) { return y == 0 || y == 7 ? unit : bright; }, 1, 0, 1, 10, 7},
      {"zero first column", [=](int32_t x, int32_t) { return x == 0 ? 0 : bright; }, 1, 1, 8, 10, 0},
      {"dark right columns", [=](int32_t x, int32_t) { return x >= 8 ? 0 : bright; }, 1, 0, 0, 8, 8},
  };
  for (const Case& c : cases) {
    Velmora_VIB* image = MakeImage(10, 8, [&c](int32_t x, int32_t y, int) { return c.f(x, y); });
    // Starting from -1 shows whether each output is written, also when the answer is 0.
    int32_t l = -1, t = -1, r = -1, b = -1;
    EXPECT_EQ(Velmora_VIB_DetectStackingArtifacts(image, &l, &t, &r, &b), c.answer) << c.name;
    EXPECT_EQ(l, c.left) << c.name;
    EXPECT_EQ(t, c.top) << c.name;
    EXPECT_EQ(r, c.right) << c.name;
    EXPECT_EQ(b, c.bottom) << c.name;
    // Each output pointer may be null, and the answer does not depend on them.
    EXPECT_EQ(Velmora_VIB_DetectStackingArtifacts(image, nullptr, nullptr, nullptr, nullptr), c.answer);
    Velmora_VIB_Free(image);
  }
  EXPECT_EQ(Velmora_VIB_DetectStackingArtifacts(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(StackingArtifacts, FullySaturatedPlaneDoesNotDivideByZero) {
  Velmora_VIB* image = Constant(6, 5, kMax);
  int32_t l = -1, t = -1, r = -1, b = -1;
  // A plane filled to the maximum counts as content up to its edges, so the box is the whole
  // image.
  EXPECT_EQ(Velmora_VIB_DetectStackingArtifacts(image, &l, &t, &r, &b), 0);
  EXPECT_EQ(r, 6);
  EXPECT_EQ(b, 5);
  // Saturated red with a dark top row in green and blue.
  for (int32_t x = 0; x < 6; ++x) image->green[x] = image->blue[x] = 0;
  // Red still has content in row 0, yet the top moves to 1: a border in the other planes is
  // enough.
  EXPECT_EQ(Velmora_VIB_DetectStackingArtifacts(image, &l, &t, &r, &b), 1);
  EXPECT_EQ(t, 1);
  Velmora_VIB_Free(image);
}
