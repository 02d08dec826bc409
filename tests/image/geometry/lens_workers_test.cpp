// Lens correction on the workers against the one-by-one correction it
// replaced: the same samples and the same crop for every worker count.
#include <gtest/gtest.h>

#include <cmath>

#include "band_test_images.h"
#include "image/geometry/crop_bin.h"
#include "image/geometry/lens.h"
#include "image/geometry/sample.h"

using namespace bandtest;

namespace {

// The pixel found nearest to one corner of the image so far, with its squared distance to that
// corner.
struct LensCorner {
  int32_t x, y;
  int64_t distance;
};

// Half-open on both axes: a point exactly at width or height is already outside.
bool InsideOf(const Velmora_VIB* image, double xs, double ys) {
  return xs >= 0 && xs < double(image->width) && ys >= 0 && ys < double(image->height);
}

// The correction as it was made one pixel after another on one thread.
Velmora_VIB* OneByOneLensCorrect(const Velmora_VIB* image, int32_t cx, int32_t cy, uint8_t crop, double kR, double kG,
                                 double kB, double rdx, double rdy, double bdx, double bdy) {
  // The clone brings the size and the attached planes. A channel whose source point falls outside
  // the image keeps what the clear left.
  Velmora_VIB* out = Velmora_VIB_Clone(image);
  Velmora_VIB_Clear(out);
  const int32_t w = image->width, h = image->height;
  // The unit of distance is the way from the centre to pixel (0, 0), so rel is 1 there: for centre
  // (105, 150) n is sqrt(33525), about 183.1. The products are 64-bit so that large coordinates
  // don't overflow.
  double n = std::sqrt(double(int64_t(cx) * cx + int64_t(cy) * cy));
  // A centre on (0, 0) would divide by zero below, so the image diagonal takes over, about 366.2
  // for 211 x 301. A single pixel has no diagonal either and gets 1.
  if (n == 0) {
    const int64_t fx = int64_t(w) - 1, fy = int64_t(h) - 1;
    n = std::sqrt(double(fx * fx + fy * fy));
    if (n == 0) n = 1;
  }
  // The largest signed factor, not the largest magnitude: -0.05, -0.03 and -0.02 give -0.02.
  const double kMax = kR > kG ? (kR > kB ? kR : kB) : (kG > kB ? kG : kB);
  // More than any squared distance within the image, so the first pixel that passes replaces it.
  // If none passes, the image's own corners remain.
  const int64_t far = int64_t(w) * w + int64_t(h) * h + 1;
  LensCorner corners[4] = {{0, 0, far}, {0, h - 1, far}, {w - 1, 0, far}, {w - 1, h - 1, far}};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int64_t ddx = int64_t(x) - cx, ddy = int64_t(y) - cy;
      const double rel = std::sqrt(double(ddx * ddx + ddy * ddy)) / n;
      const double rho = rel * rel;
      const double ox = double(ddx), oy = double(ddy);
      const uint32_t d = Velmora_VIB_Index(out, x, y);
      // With centre (105, 150), factor 0.1 and no shift, pixel (0, 0) has rho 1 and reads x = 0 -
      // 105 * 0.1 = -10.5, which is outside.
      double xs = double(x) - rdx + ox * kR * rho, ys = double(y) - rdy + oy * kR * rho;
      if (InsideOf(image, xs, ys)) Velmora_VIB_GetFractionalPixel(image, &out->red[d], nullptr, nullptr, xs, ys);
      xs = double(x) + ox * kG * rho;
      ys = double(y) + oy * kG * rho;
      if (InsideOf(image, xs, ys)) Velmora_VIB_GetFractionalPixel(image, nullptr, &out->green[d], nullptr, xs, ys);
      xs = double(x) - bdx + ox * kB * rho;
      ys = double(y) - bdy + oy * kB * rho;
      if (InsideOf(image, xs, ys)) Velmora_VIB_GetFractionalPixel(image, nullptr, nullptr, &out->blue[d], xs, ys);
      // The red and blue shifts are left out here, so they have no say in the crop.
      if (!InsideOf(image, double(x) + ox * kMax * rho, double(y) + oy * kMax * rho)) continue;
      const int64_t X = x, Y = y, R = int64_t(w) - 1 - x, B = int64_t(h) - 1 - y;
      // Same order as corners: top left, bottom left, top right, bottom right.
      const int64_t dist[4] = {X * X + Y * Y, X * X + B * B, R * R + Y * Y, R * R + B * B};
      // Strictly less, so a tie keeps the pixel met first in row order. In the square image with
      // centre (150, 150), pixels (a, b) and (b, a) tie for the top left corner, and another
      // choice could change the crop.
      for (int c = 0; c < 4; ++c)
        if (dist[c] < corners[c].distance) corners[c] = {x, y, dist[c]};
    }
  if (!crop) return out;
  // Each side takes the inner one of its two corners, so the rectangle lies within all four.
  const int32_t left = corners[0].x > corners[1].x ? corners[0].x : corners[1].x;
  const int32_t top = corners[0].y > corners[2].y ? corners[0].y : corners[2].y;
  const int32_t right = corners[2].x < corners[3].x ? corners[2].x : corners[3].x;
  const int32_t bottom = corners[1].y < corners[3].y ? corners[1].y : corners[3].y;
  // The size is the plain difference, so column right and row bottom are not part of the crop.
  Velmora_VIB* cropped = Velmora_VIB_Crop(out, left, top, right - left, bottom - top);
  Velmora_VIB_Free(out);
  return cropped;
}

}  // namespace

TEST(LensOnWorkers, GivesTheOneByOneSamplesAndCropForEveryWorkerCount) {
  struct Case {
    const char* name;
    int32_t cx, cy;
    uint8_t crop;
    double kR, kG, kB, rdx, rdy, bdx, bdy;
  };
  const Case cases[] = {
      {"barrel, cropped", 105, 150, 1, 0.1, 0.1, 0.1, 0, 0, 0, 0},
      {"pincushion with shifted red and blue", 90, 170, 1, -0.05, -0.03, -0.02, 0.37, -1.2, -0.5, 0.8},
      {"the same, not cropped", 90, 170, 0, -0.05, -0.03, -0.02, 0.37, -1.2, -0.5, 0.8},
      {"centre at the origin", 0, 0, 1, 0.01, 0.02, 0.03, 0, 0, 0, 0},
      {"centre outside the image", 300, -20, 1, 0.2, 0.15, 0.1, 0, 0, 0, 0},
      {"strong, few pixels inside", 105, 150, 1, 0.9, 0.9, 0.9, 2.5, 0, 0, -2.5},
      {"barrel about the middle", 150, 150, 1, 0.1, 0.1, 0.1, 0, 0, 0, 0},
  };
  // Ten runs of rows and a short one; the second image is square.
  for (Velmora_VIB* image : {Random(211, 301, 17), Random(301, 301, 23)}) {
    Velmora_VIB_AttachAlphaChannel(image);
    Velmora_VIB_AttachLumChannel(image);
    for (size_t i = 0; i < Velmora_VIB_PlaneSamples(image); ++i) image->lum[i] = Sample(i % 1000);
    for (const Case& c : cases) {
      // Made once per case and compared with the result of each worker count.
      Velmora_VIB* want = OneByOneLensCorrect(image, c.cx, c.cy, c.crop, c.kR, c.kG, c.kB, c.rdx, c.rdy, c.bdx, c.bdy);
      for (int32_t workers : {1, 3, 8}) {
        WorkerCount held(workers);
        Velmora_VIB* got =
            Velmora_VIB_LensCorrect(image, c.cx, c.cy, c.crop, c.kR, c.kG, c.kB, c.rdx, c.rdy, c.bdx, c.bdy);
        ASSERT_TRUE(want && got) << c.name;
        // Sizes are fatal and come first: planes of different sizes can't be compared sample for
        // sample.
        ASSERT_EQ(got->width, want->width) << c.name << " (" << image->width << " wide)"
                                           << ", " << workers << " workers";
        ASSERT_EQ(got->height, want->height) << c.name << " (" << image->width << " wide)"
                                             << ", " << workers << " workers";
        EXPECT_EQ(Plane(got, got->red), Plane(want, want->red)) << c.name << " (" << image->width << " wide)"
                                                                << ", " << workers << " workers";
        EXPECT_EQ(Plane(got, got->green), Plane(want, want->green)) << c.name << " (" << image->width << " wide)"
                                                                    << ", " << workers << " workers";
        EXPECT_EQ(Plane(got, got->blue), Plane(want, want->blue)) << c.name << " (" << image->width << " wide)"
                                                                  << ", " << workers << " workers";
        EXPECT_EQ(Plane(got, got->alpha), Plane(want, want->alpha)) << c.name << " (" << image->width << " wide)"
                                                                    << ", " << workers << " workers";
        EXPECT_EQ(Plane(got, got->lum), Plane(want, want->lum)) << c.name << " (" << image->width << " wide)"
                                                                << ", " << workers << " workers";
        Velmora_VIB_Free(got);
      }
      Velmora_VIB_Free(want);
    }
    Velmora_VIB_Free(image);
  }
}
