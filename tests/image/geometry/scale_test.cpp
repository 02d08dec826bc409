// Scaling and shifting: decimation, edge repetition, dither, oversampled bicubic,
// minimum and min/max reductions, the bicubic shift.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "image/core/workers.h"
#include "image/geometry/scale.h"

namespace {

using S = Velmora_VIB_Sample;

// 15-bit image with sample (x, y) = f(x, y) on R, G and B (blue + 1).
template <typename F>
Velmora_VIB* Make(int32_t w, int32_t h, F f) {
  // The depth fields are set by hand because the tests compare against 32767 as the image maximum.
  // The samples themselves are stored unscaled.
  Velmora_VIB* image = Velmora_VIB_NewNoClear(w, h);
  image->bitsPerChannel = 15;
  image->maxValue = 32767;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      image->red[y * w + x] = image->green[y * w + x] = f(x, y);
      image->blue[y * w + x] = f(x, y) + 1;
    }
  return image;
}

// Reads through the stride, so it also holds for an image whose rows are wider than its width.
S ScaleAt(const Velmora_VIB* image, const S* plane, int32_t x, int32_t y) { return plane[y * image->stride + x]; }

}  // namespace

TEST(ScaleBilinear, ReductionIsDecimation) {
  // Going from 4 to 2 makes a source step of 2, so output (1, 1) must be source (2, 2), which is
  // 200 + 2000 + 7 = 2207. An average over the 2 x 2 block would give another value.
  Velmora_VIB* image = Make(4, 4, [](int x, int y) { return S(100 * x + 1000 * y + 7 * (x * y % 3)); });
  Velmora_VIB_AttachAlphaChannel(image);
  // This marked alpha sample lies on a source position that is kept and has to arrive at output
  // (1, 1).
  image->alpha[2 * 4 + 2] = 5;
  const Velmora_VIB_Sample* meta = nullptr;
  (void)meta;
  // Metadata is attached only to show that the scaled image does not take it over.
  Velmora_VIB_SetMetadata(image, "m", 1);
  Velmora_VIB* out = Velmora_VIB_Scale_Bilinear(image, 2, 2);
  ASSERT_EQ(out->width, 2);
  ASSERT_EQ(out->height, 2);
  EXPECT_EQ(out->bitsPerChannel, 15);
  EXPECT_EQ(out->maxValue, 32767);
  EXPECT_EQ(out->metadata, nullptr);
  // Source positions as x, y pairs in output order: k % 2 is the output column and k / 2 the
  // output row.
  const int src[4][2] = {{0, 0}, {2, 0}, {0, 2}, {2, 2}};
  for (int k = 0; k < 4; ++k) {
    const int j = k % 2, i = k / 2;
    EXPECT_EQ(ScaleAt(out, out->red, j, i), ScaleAt(image, image->red, src[k][0], src[k][1]));
    EXPECT_EQ(ScaleAt(out, out->blue, j, i), ScaleAt(image, image->blue, src[k][0], src[k][1]));
    EXPECT_EQ(ScaleAt(out, out->alpha, j, i), ScaleAt(image, image->alpha, src[k][0], src[k][1]));
  }
  EXPECT_EQ(out->lum, nullptr);
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(image);
}

TEST(ScaleBilinear, EnlargingRepeatsTheLastColumnAndRow) {
  Velmora_VIB* image = Make(2, 2, [](int x, int y) { return S(1000 * x + 100 * y); });
  Velmora_VIB* out = Velmora_VIB_Scale_Bilinear(image, 4, 4);
  // The source step is 2 / 4 = 0.5, so the columns sample x = 0, 0.5, 1 and 1.5. The last lies
  // beyond column 1 and repeats its 1000 instead of extrapolating to 1500. Rows act alike: 0, 50,
  // 100, 100.
  const S want[4][4] = {{0, 500, 1000, 1000}, {50, 550, 1050, 1050}, {100, 600, 1100, 1100}, {100, 600, 1100, 1100}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(ScaleAt(out, out->green, j, i), want[i][j]) << j << "," << i;
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(image);
}

TEST(ScaleBilinear, SameHeightMapsRowsOntoThemselves) {
  // Rows differ by 1000 and columns by 1. The tolerance of 1.0 below forgives one unit lost in a
  // blend, but a value taken from a neighbouring row would fail by a wide margin.
  Velmora_VIB* image = Make(49, 3, [](int x, int y) { return S(1000 * y + x); });
  Velmora_VIB* out = Velmora_VIB_Scale_Bilinear(image, 49, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 49; ++x) EXPECT_NEAR(double(ScaleAt(out, out->red, x, y)), double(1000 * y + x), 1.0);
  // At an unchanged size the bicubic entry point must give the same red samples as the bilinear
  // one, bit for bit.
  Velmora_VIB* same = Velmora_VIB_Scale_Bicubic(image, 49, 3);
  EXPECT_EQ(std::memcmp(same->red, out->red, 49 * 3 * sizeof(S)), 0);
  Velmora_VIB_Free(same);
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(image);
}

// A band of rows per worker: every plane (alpha and luminance too) the same
// at 1, 3 and 8 workers, enlarged and reduced.
TEST(ScaleBilinear, TheSameAtAnyWorkerCount) {
  Velmora_VIB* image = Make(61, 47, [](int x, int y) { return S((x * 7919 + y * 104729) % 30000); });
  Velmora_VIB_AttachAlphaChannel(image);
  Velmora_VIB_AttachLumChannel(image);
  // The two extra planes get different periods, 977 and 31, so neither can pass for the other.
  for (int32_t i = 0; i < 61 * 47; ++i) image->alpha[i] = S(i % 977), image->lum[i] = S(i % 31);
  const int32_t sizes[2][2] = {{150, 90}, {23, 17}};
  for (const auto& size : sizes) {
    std::vector<S> first;
    // One worker has to come first, because its result is the reference for the other counts.
    for (int32_t workers : {1, 3, 8}) {
      Velmora_VIB_Workers_OverrideCount(workers);
      Velmora_VIB* out = Velmora_VIB_Scale_Bilinear(image, size[0], size[1]);
      std::vector<S> all;
      // All five planes are joined into one vector, so a single comparison covers them. The length
      // uses the stride, so whole rows are taken.
      for (const S* p : {out->red, out->green, out->blue, out->alpha, out->lum})
        all.insert(all.end(), p, p + size_t(out->stride) * size_t(out->height));
      if (workers == 1) first = all;
      else EXPECT_EQ(all, first) << size[0] << "x" << size[1] << ", " << workers << " workers";
      Velmora_VIB_Free(out);
    }
    // The override is not tied to this test's scope, so it is set back to 0 before anything else
    // runs.
    Velmora_VIB_Workers_OverrideCount(0);
  }
  Velmora_VIB_Free(image);
}

TEST(ScaleDither, KeepsTheDepthAndTheQuantisationError) {
  Velmora_VIB* image = Make(7, 5, [](int x, int y) { return S(4000 * x + 300 * y); });
  image->bitsPerChannel = 16;
  image->maxValue = 65535;
  Velmora_VIB* plain = Velmora_VIB_Scale_Bilinear(image, 10, 8);
  Velmora_VIB* dithered = Velmora_VIB_Scale_BilinearDither(image, 10, 8);
  EXPECT_EQ(dithered->bitsPerChannel, 16);
  EXPECT_EQ(dithered->maxValue, 65535);
  EXPECT_EQ(dithered->alpha, nullptr);
  // Per pixel within the quantisation step of a plain resize; in total the same
  // as the 30-bit resize scaled down (the error is carried on, not dropped).
  Velmora_VIB* wide = Velmora_VIB_Clone(image);
  // Going from 16 to 30 bits adds 14 bits, hence the division by 2^14 = 16384 when the sums are
  // formed.
  Velmora_VIB_SetBitsPerChannel(wide, 30);
  Velmora_VIB* exact = Velmora_VIB_Scale_Bilinear(wide, 10, 8);
  double ditheredSum = 0, exactSum = 0;
  for (int i = 0; i < 80; ++i) {
    EXPECT_NEAR(double(dithered->red[i]), double(plain->red[i]), 2.0) << i;
    ditheredSum += double(dithered->red[i]);
    exactSum += double(exact->red[i]) / 16384.0;
  }
  // The source step is 5 / 8 per row, so rows 1, 3 and 5 land on multiples of 187.5 and have a
  // fraction of one half. Dropping it in these 30 pixels would lose about 15 in total, more than
  // the 10 allowed here, while a carried error stays within it.
  EXPECT_NEAR(ditheredSum, exactSum, 10.0);
  Velmora_VIB_Free(wide);
  Velmora_VIB_Free(exact);
  Velmora_VIB_Free(plain);
  Velmora_VIB_Free(dithered);
  Velmora_VIB_Free(image);
}

TEST(ScaleBicubic, OversamplingModes) {
  Velmora_VIB* image = Make(8, 8, [](int, int) { return S(1000); });
  struct Case {
    int32_t w, h;
    int mode;
    S want;
  };
  // Halving with q = 1 takes 2 x 2 sub-samples: the mean, four times the mean
  // (flux), or their sum. Doubling takes one sample per pixel.
  const Case cases[] = {{4, 4, 0, 1000}, {4, 4, 1, 4000}, {4, 4, 2, 4000}, {16, 16, 0, 1000}, {16, 16, 1, 250}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " mode " << c.mode);
    Velmora_VIB* out = Velmora_VIB_Scale_Bicubic_Oversampling(image, c.w, c.h, c.mode, 1, nullptr, nullptr);
    for (int i = 0; i < c.w * c.h; ++i) ASSERT_EQ(out->green[i], c.want);
    Velmora_VIB_Free(out);
  }
  // Asking for the source size must leave the constant image as it was.
  Velmora_VIB* copy = Velmora_VIB_Scale_Bicubic_Internal(image, 8, 8, 0, 1, nullptr, nullptr);
  EXPECT_EQ(copy->red[9], 1000);
  Velmora_VIB_Free(copy);
  Velmora_VIB_Free(image);
}

TEST(ScaleBicubic, ProgressStopLeavesLaterRowsBlack) {
  Velmora_VIB* image = Make(40, 80, [](int, int) { return S(500); });
  int calls = 0;
  // The lambda captures nothing so that it can convert to a plain function pointer; the counter
  // travels through the context argument. A nonzero return asks the scaler to stop.
  auto stopAtSecond = [](void* context, int32_t done, int32_t total) {
    int* n = static_cast<int*>(context);
    return ++*n == 2 ? 1 : 0;
  };
  Velmora_VIB* out = Velmora_VIB_Scale_Bicubic_Internal(image, 20, 70, 0, 1, stopAtSecond, &calls);
  EXPECT_EQ(calls, 2);
  // Row 31 is the last one finished before the stop and row 32 the first one left at 0, so the
  // stop takes effect on a boundary of 32 rows.
  EXPECT_EQ(out->red[31 * 20], 500);
  EXPECT_EQ(out->red[32 * 20], 0);
  Velmora_VIB_Free(out);
  // Without this reset the count would go on from 2, the callback would never see 2 again, and the
  // second run would not stop.
  calls = 0;
  Velmora_VIB* minmax = Velmora_VIB_Scale_GetMinMax(image, 20, 70, 1, stopAtSecond, &calls);
  EXPECT_EQ(minmax->red[31 * 20], 500);
  EXPECT_EQ(minmax->green[32 * 20], 0);
  Velmora_VIB_Free(minmax);
  Velmora_VIB_Free(image);
}

TEST(ScaleMinimum, BlockMinimumAndUntouchedPixelsAtTheMaximum) {
  Velmora_VIB* image = Make(4, 4, [](int x, int y) { return S(100 + 10 * x + y); });
  Velmora_VIB* out = Velmora_VIB_Scale_Minimum(image, 2, 2, 0, 0, 2);
  // Samples grow with x and y, so the minimum of each 2 x 2 block is its top left sample: the
  // block from (2, 2) gives 100 + 20 + 2 = 122.
  const S want[4] = {100, 120, 102, 122};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out->red[i], want[i]);
  Velmora_VIB_Free(out);
  Velmora_VIB* flat = Make(2, 2, [](int, int) { return S(77); });
  Velmora_VIB_AttachLumChannel(flat);
  Velmora_VIB* same = Velmora_VIB_Scale_Minimum(flat, 2, 2, 0, 0, 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(same->green[i], 77);
  Velmora_VIB_Free(same);
  Velmora_VIB* big = Velmora_VIB_Scale_Minimum(flat, 3, 3, 0, 0, 2);
  // Source x, y = 0, 1 land on 0 and 1 ((x * 3) / 2); column and row 2 get nothing.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      // Pixels that no source sample reaches keep the image maximum, 32767, rather than 0.
      const S want2 = (x < 2 && y < 2) ? 77 : 32767;
      // Make stores blue one higher, so covered pixels hold 78, while untouched ones hold the bare
      // maximum.
      EXPECT_EQ(big->blue[y * 3 + x], want2 + (want2 == 77 ? 1 : 0)) << x << "," << y;
      EXPECT_EQ(big->lum[y * 3 + x], (x < 2 && y < 2) ? 32767 : 32767);  // lum of the source is the maximum
    }
  Velmora_VIB_Free(big);
  Velmora_VIB_Free(flat);
  Velmora_VIB_Free(image);
}

TEST(ScaleMinMax, GreyImageGivesMinimumInRedAndMaximumInGreen) {
  Velmora_VIB* image = Make(4, 4, [](int x, int y) { return S(100 + 10 * x + y); });
  // Make leaves blue one above red and green. Copying red over it makes each pixel truly grey, so
  // the extremes below follow from one value per pixel.
  for (int i = 0; i < 16; ++i) image->blue[i] = image->red[i];
  Velmora_VIB* out = Velmora_VIB_Scale_GetMinMax(image, 2, 2, 1, nullptr, nullptr);
  // The first block holds 100, 110, 101 and 111, so its pair is 100 and 111.
  const S lo[4] = {100, 120, 102, 122}, hi[4] = {111, 131, 113, 133};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out->red[i], lo[i]);
    EXPECT_EQ(out->green[i], hi[i]);
    EXPECT_EQ(out->blue[i], 0);
  }
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(image);
}

TEST(ShiftBicubic, ZeroShiftIsTheBoxAverageOfEachUnitSquare) {
  // On a ramp 256 x the interpolant is exact; the box over offsets 0, 1/4, 1/2,
  // 3/4 averages to 256 x + 96, away from the borders that lack neighbours.
  Velmora_VIB* image = Make(8, 6, [](int x, int) { return S(256 * x); });
  Velmora_VIB_AttachAlphaChannel(image);
  int rows = 0;
  // The callback has no context argument and may not capture, so it reaches the count through a
  // static pointer. The pointer must be set before the call.
  static int* counter;
  counter = &rows;
  Velmora_VIB* out = Velmora_VIB_Shift_Bicubic(image, 0, 0, [](int32_t row, int32_t last) {
    ++*counter;
    return last;
  });
  EXPECT_EQ(rows, 6);
  // Only pixels with one neighbour before and two after on each axis are checked. In a width of 8
  // the last such column is 5, which reads up to column 7; in a height of 6 the last row is 3.
  for (int y = 1; y < 4; ++y)
    for (int x = 1; x < 6; ++x) EXPECT_EQ(ScaleAt(out, out->red, x, y), 256 * x + 96) << x << "," << y;
  EXPECT_EQ(out->alpha[0], 32767);
  Velmora_VIB_Free(out);
  // A shift of one whole pixel to the right reads one column further.
  Velmora_VIB* moved = Velmora_VIB_Shift_Bicubic(image, 256, 0, nullptr);
  // The shift counts 256ths of a pixel, so 256 is one whole column and x = 1 gives 512 + 96 = 608.
  // x ends at 4 because x + 1 = 5 is the last column with all its neighbours.
  for (int x = 1; x < 5; ++x) EXPECT_EQ(ScaleAt(moved, moved->green, x, 2), 256 * (x + 1) + 96) << x;
  Velmora_VIB_Free(moved);
  Velmora_VIB_Free(image);
}
