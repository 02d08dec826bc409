/*
 * Checks convolution on small synthetic images against exact values or a plain reference loop.
 * Three behaviours are pinned down: a PSF image gathered around a pixel and divided by the weights
 * that fall inside the image, a kernel of doubles applied without such a division, and a scatter
 * that spreads a pixel's light in the kernel's own orientation. Results belong to the test, and
 * the release must match the kind: sample planes, whole images and the plane of doubles have
 * separate calls. The file-based test also changes process-wide state, the working directory and
 * the installed JPEG loader, and puts both back at its end.
 */
#include <gtest/gtest.h>

#include "cpu_body_only.h"

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "band_test_images.h"
#include "image/filters/convolve.h"

using bandtest::At;
using bandtest::Sample;

namespace {

// A PSF image of pw x ph whose R plane comes from f (G and B too).
Velmora_VIB* Psf(int32_t pw, int32_t ph, const std::function<Sample(int32_t, int32_t)>& f) {
  return bandtest::MakeImage(pw, ph, [&f](int32_t x, int32_t y, int) { return f(x, y); });
}

// The count is a named local so that it lives until the convolution has returned. The caller owns
// the returned plane.
Sample* ConvolveRed(const Velmora_VIB* image, const Velmora_VIB* psf, int32_t workers) {
  bandtest::WorkerCount count(workers);
  return Velmora_VIB_ConvolveChannelWithPSF(image, image->red, psf, nullptr, nullptr);
}

}  // namespace

TEST(PsfConvolution, CentredSinglePixelIsIdentity) {
  VELMORA_CPU_BODY_ONLY("exact samples; the float round trip of a 30-bit sample moves it");
  Velmora_VIB* image = bandtest::Random(13, 9, 5);
  const Sample max = image->maxValue;
  for (auto [pw, ph] : {std::pair{1, 1}, std::pair{3, 3}, std::pair{5, 3}})
    for (int32_t workers : {1, 3}) {
      // With one non-zero weight w the result is v * w / w, so the source must come back exactly.
      // For 5 x 3 that weight sits at (2, 1).
      Velmora_VIB* psf = Psf(pw, ph, [=](int32_t x, int32_t y) { return x == pw / 2 && y == ph / 2 ? max : 0; });
      Sample* out = ConvolveRed(image, psf, workers);
      EXPECT_EQ(bandtest::Plane(image, out), bandtest::Plane(image, image->red)) << pw << "x" << ph;
      Velmora_VIB_PlaneFree(out);
      Velmora_VIB_Free(psf);
    }
  Velmora_VIB_Free(image);
}

TEST(PsfConvolution, WeightsAreSamplesOverSixteen) {
  VELMORA_CPU_BODY_ONLY("integer sums and one truncating division");
  Velmora_VIB* image = bandtest::Random(7, 5, 9);
  // All samples below 16: every weight is 0, every result 0.
  Velmora_VIB* dim = Psf(3, 3, [](int32_t, int32_t) { return Sample(15); });
  Sample* out = ConvolveRed(image, dim, 2);
  for (Sample v : bandtest::Plane(image, out)) EXPECT_EQ(v, 0);
  Velmora_VIB_PlaneFree(out);
  Velmora_VIB_Free(dim);
  // 3 x 1 of equal samples: the mean of a pixel and its neighbours in the row,
  // of two at the first and last column.
  Velmora_VIB* row = Psf(3, 1, [](int32_t, int32_t) { return Sample(1000); });
  // Each weight is 1000 / 16 = 62, which cancels: 62 * (a + b + c) / 186 truncates to the same
  // value as (a + b + c) / 3, and at a border column 62 * (a + b) / 124 to (a + b) / 2.
  out = ConvolveRed(image, row, 3);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x) {
      Sample sum = 0, n = 0;
      for (int32_t d = -1; d <= 1; ++d)
        if (x + d >= 0 && x + d < 7) sum += At(image, image->red, x + d, y), ++n;
      EXPECT_EQ(At(image, out, x, y), sum / n) << x << "," << y;
    }
  Velmora_VIB_PlaneFree(out);
  Velmora_VIB_Free(row);
  // Even width 4 takes the columns x - 2 .. x + 1; PSF(0, 0) weighs the upper
  // left neighbour (no mirroring).
  Velmora_VIB* even = Psf(4, 1, [](int32_t x, int32_t) { return x == 0 ? Sample(64) : Sample(0); });
  out = ConvolveRed(image, even, 2);
  // Columns 0 and 1 have their only weighted tap outside the image, so no weight is left and the
  // result is 0.
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(At(image, out, x, y), x >= 2 ? At(image, image->red, x - 2, y) : 0);
  Velmora_VIB_PlaneFree(out);
  Velmora_VIB_Free(even);
  Velmora_VIB_Free(image);
}

TEST(PsfConvolution, ConstantStaysConstantToTheBorder) {
  Velmora_VIB* image = bandtest::Constant(9, 8, 12345);
  // The factor 16 survives the division by 16, leaving whole weights from 1 in the corners to 9 in
  // the centre. Uneven weights show that the divisor at the border is the sum of the weights
  // inside, not a count of taps.
  Velmora_VIB* psf = Psf(5, 5, [](int32_t x, int32_t y) { return Sample(16 * (1 + x * (4 - x) + y * (4 - y))); });
  Sample* out = ConvolveRed(image, psf, 4);
  for (Sample v : bandtest::Plane(image, out)) EXPECT_EQ(v, 12345);
  Velmora_VIB_PlaneFree(out);
  Velmora_VIB_Free(psf);
  Velmora_VIB_Free(image);
}

// Every tap at the maximum: in 32-bit builds the products alone pass 32 bits,
// in 64-bit builds their sum passes 64; the result is still the exact mean.
TEST(PsfConvolution, BrightFifteenByFifteenDoesNotOverflow) {
  VELMORA_CPU_BODY_ONLY("128-bit integer sums");
  const Sample max = VELMORA_VIB_WORKING_MAX;
  // Samples stay within 99 of the maximum but differ, so a wrong mean can't hide behind a
  // constant.
  Velmora_VIB* image = bandtest::MakeImage(24, 20, [max](int32_t x, int32_t y, int) {
    return (x + y) % 5 == 0 ? max : max - Sample((x * 7 + y * 3) % 100);
  });
  Velmora_VIB* psf = bandtest::Constant(15, 15, max);
  Sample* out = ConvolveRed(image, psf, 3);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 24; ++x) {
      // Equal weights cancel out of the mean, so the reference can add bare samples: at most 225
      // of them, which fit 64 bits easily.
      int64_t sum = 0, n = 0;
      for (int32_t dy = -7; dy <= 7; ++dy)
        for (int32_t dx = -7; dx <= 7; ++dx)
          if (x + dx >= 0 && x + dx < 24 && y + dy >= 0 && y + dy < 20)
            sum += At(image, image->red, x + dx, y + dy), ++n;
      ASSERT_EQ(At(image, out, x, y), Sample(sum / n)) << x << "," << y;
    }
  Velmora_VIB_PlaneFree(out);
  Velmora_VIB_Free(psf);
  Velmora_VIB_Free(image);
}

TEST(PsfConvolution, TinyImagesAreCopiedAndCancelLeavesZeros) {
  VELMORA_CPU_BODY_ONLY("cancellation");
  Velmora_VIB* one = bandtest::Constant(1, 1, 77);
  // Samples of 1 give weights of 0, which would turn the pixel black if it were convolved; 77
  // coming back shows the copy.
  Velmora_VIB* dim = Psf(3, 3, [](int32_t, int32_t) { return Sample(1); });
  Sample* out = Velmora_VIB_ConvolveChannelWithPSF(one, one->red, dim, nullptr, nullptr);
  EXPECT_EQ(out[0], 77);
  Velmora_VIB_PlaneFree(out);
  Velmora_VIB* image = bandtest::Random(6, 6, 2);
  Velmora_VIB* psf = bandtest::Constant(3, 3, 1000);
  // The weights here are 1000 / 16 = 62, so the zeros come from the cancel and not from an empty
  // PSF. A plane is still returned and has to be freed.
  out = Velmora_VIB_ConvolveChannelWithPSF(
      image, image->red, psf, [](void*, int32_t, int32_t) { return 1; }, nullptr);
  for (Sample v : bandtest::Plane(image, out)) EXPECT_EQ(v, 0);
  Velmora_VIB_PlaneFree(out);
  for (Velmora_VIB* v : {one, dim, image, psf}) Velmora_VIB_Free(v);
}

TEST(KernelConvolution, NinthsOnAConstant) {
  Velmora_VIB* image = bandtest::Constant(6, 5, 900);
  std::vector<double> ninths(9, 1.0 / 9.0);
  Velmora_VIB* out = Velmora_VIB_Convolve(image, ninths.data(), 3, 3);
  // Inside about the constant, lowered by the truncation at every tap; the
  // border misses three taps, the corners five.
  const Sample inside = At(out, out->green, 2, 2), edge = At(out, out->green, 0, 2), corner = At(out, out->green, 0, 0);
  // The lower bounds allow each tap of 900 / 9 to truncate from 100 to 99: 9 * 99 = 891 inside, 6
  // * 99 = 594 at the edge, 4 * 99 = 396 in the corner. The border is darker because missing taps
  // are not made up for.
  EXPECT_GE(inside, 891);
  EXPECT_LE(inside, 900);
  EXPECT_GE(edge, 594);
  EXPECT_LE(edge, 600);
  EXPECT_GE(corner, 396);
  EXPECT_LE(corner, 400);
  // A negative kernel gives negative samples (nothing is clamped).
  const double minusOne = -1.0;
  Velmora_VIB* neg = Velmora_VIB_Convolve(image, &minusOne, 1, 1);
  EXPECT_EQ(At(neg, neg->blue, 3, 3), -900);
  for (Velmora_VIB* v : {image, out, neg}) Velmora_VIB_Free(v);
}

TEST(ScatterConvolution, PsfImageKernels) {
  Velmora_VIB* image = bandtest::Random(8, 6, 11);
  // One white pixel: the kernel is the single entry 1.
  Velmora_VIB* white = bandtest::Constant(1, 1, 255);
  white->bitsPerChannel = 8;
  white->maxValue = 255;
  Velmora_VIB* out = Velmora_VIB_ConvolveWithAnotherVIB(image, white);
  EXPECT_EQ(bandtest::Plane(image, out->red), bandtest::Plane(image, image->red));
  EXPECT_EQ(bandtest::Plane(image, out->blue), bandtest::Plane(image, image->blue));
  Velmora_VIB_Free(out);
  // No light: black.
  Velmora_VIB* dark = bandtest::Constant(3, 3, 0);
  out = Velmora_VIB_ConvolveWithAnotherVIB(image, dark);
  for (Sample v : bandtest::Plane(image, out->green)) EXPECT_EQ(v, 0);
  Velmora_VIB_Free(out);
  // A scatter: an impulse is spread as the kernel itself, not turned.
  Velmora_VIB* impulse =
      bandtest::MakeImage(5, 5, [](int32_t x, int32_t y, int) { return x == 2 && y == 2 ? 1 << 12 : 0; });
  // Entry (2, 0) lies one right of and one above the centre (1, 1), and holds 30 / (30 + 90) of
  // the light. The impulse at (2, 2) therefore sends 4096 / 4 = 1024 to (3, 1); a turned kernel
  // would send it to (1, 3).
  Velmora_VIB* corner = Psf(
      3, 3, [](int32_t x, int32_t y) { return x == 2 && y == 0 ? Sample(30) : (x == 1 && y == 1 ? Sample(90) : 0); });
  out = Velmora_VIB_ConvolveWithAnotherVIB(impulse, corner);
  EXPECT_EQ(At(out, out->red, 3, 1), 1 << 10);  // a quarter of the light up and right
  EXPECT_EQ(At(out, out->red, 2, 2), 3 << 10);  // three quarters stay
  EXPECT_EQ(At(out, out->red, 1, 3), 0);
  for (Velmora_VIB* v : {image, white, dark, out, impulse, corner}) Velmora_VIB_Free(v);
}

TEST(ScatterConvolution, DoublesUseTheKernelAsGiven) {
  std::vector<double> plane(5 * 4, 0.0);
  plane[1 * 5 + 2] = 2.0;
  const double kernel[3] = {0.5, 0.0, 3.0};
  double* out = Velmora_VIB_ConvolveWithPSF2(plane.data(), 5, 4, kernel, 3, 1);
  // The impulse of 2.0 is at index 7, so its neighbours get 2 * 0.5 = 1 at 6 and 2 * 3 = 6 at 8,
  // while the centre entry 0 clears 7. The entries add up to 3.5 and are not normalised.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(out[i], i == 6 ? 1.0 : (i == 8 ? 6.0 : 0.0)) << i;
  std::free(out);
}

namespace {
// The member initialiser saves the current directory before the constructor body changes it. The
// destructor restores it even when an ASSERT leaves the test early.
struct WorkingDirectory {
  std::filesystem::path old = std::filesystem::current_path();
  explicit WorkingDirectory(const std::filesystem::path& p) { std::filesystem::current_path(p); }
  ~WorkingDirectory() { std::filesystem::current_path(old); }
};
// Reads no image data: the path only has to exist, and the result is a new white pixel, whose
// kernel is the identity.
Velmora_VIB* LoadWhiteDot(const char* path) {
  if (!std::filesystem::exists(path)) return nullptr;
  Velmora_VIB* dot = bandtest::Constant(1, 1, 255);
  dot->bitsPerChannel = 8;
  dot->maxValue = 255;
  return dot;
}
}  // namespace

TEST(ScatterConvolution, PsfFileMissingOrPresent) {
  // The process id keeps test processes running at the same time out of each other's directory. It
  // must exist before WorkingDirectory enters it.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("velmora_psf_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  WorkingDirectory cd(dir);
  Velmora_VIB* image = bandtest::Random(4, 3, 1);
  Velmora_VIB_SetJPEGLoader(nullptr);
  EXPECT_EQ(Velmora_VIB_ConvolveWithPSF(image, image->red), nullptr);  // no loader installed
  Velmora_VIB_SetJPEGLoader(LoadWhiteDot);
  EXPECT_EQ(Velmora_VIB_ConvolveWithPSF(image, image->red), nullptr);  // no psf.jpg
  {
    // An empty file is enough, since LoadWhiteDot checks only that the path exists.
    std::FILE* f = std::fopen("psf.jpg", "wb");
    std::fclose(f);
  }
  Sample* out = Velmora_VIB_ConvolveWithPSF(image, image->red);
  // Stops here on null, because the comparison below reads the plane.
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(bandtest::Plane(image, out), bandtest::Plane(image, image->red));
  Velmora_VIB_PlaneFree(out);
  // The loader stays installed between calls, so it is removed for tests that run later in this
  // process.
  Velmora_VIB_SetJPEGLoader(nullptr);
  Velmora_VIB_Free(image);
  std::filesystem::remove_all(dir);
}
