// Star detection: the seed scan's edges, one record per blob in the blob
// modes, the centres each mode gives, and the debloom centre of a streaked star.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "image/stars/star_detect.h"
#include "star_field.h"

using namespace starfield;

namespace {

struct Scan {
  std::vector<Velmora_Star> stars;
  int32_t count;
};

// Detection on an image of `w` x `h` whose mask holds the listed pixels, the
// samples coming from `value` (x, y) on all three planes.
template <typename F>
Scan Detect(int32_t mode, int32_t w, int32_t h, const std::vector<std::pair<int, int>>& mask, F value) {
  Velmora_VIB* im = Velmora_VIB_New(w, h);
  Velmora_VIB_AttachAlphaChannel(im);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(im, x, y);
      im->red[i] = im->green[i] = im->blue[i] = value(x, y);
      im->alpha[i] = 0;
    }
  for (auto [x, y] : mask) im->alpha[Velmora_VIB_Index(im, x, y)] = kMax;
  Velmora_VIB* labels = Velmora_VIB_Clone(im);
  Scan s;
  s.count = Velmora_Stars_Detect(mode, im, labels, s.stars);
  Velmora_VIB_Free(labels);
  Velmora_VIB_Free(im);
  return s;
}

Sample FlatSky(int32_t, int32_t) { return kMax / 4; }

std::vector<std::pair<int, int>> Rect(int x0, int y0, int x1, int y1) {
  std::vector<std::pair<int, int>> p;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) p.push_back({x, y});
  return p;
}

}  // namespace

TEST(StarDetect, NoSeedsWhereNoneCanBe) {
  struct Case {
    const char* what;
    int32_t w, h;
    std::vector<std::pair<int, int>> mask;
  };
  const Case cases[] = {
      {"two rows", 12, 2, Rect(0, 0, 11, 1)},
      {"two columns", 2, 12, Rect(0, 0, 1, 11)},
      {"empty mask", 12, 12, {}},
      {"mask on the outermost rows and columns only", 12, 12,
       [] {
         auto p = Rect(0, 0, 11, 0);
         auto q = Rect(0, 11, 11, 11);
         auto l = Rect(0, 1, 0, 10);
         auto r = Rect(11, 1, 11, 10);
         p.insert(p.end(), q.begin(), q.end());
         p.insert(p.end(), l.begin(), l.end());
         p.insert(p.end(), r.begin(), r.end());
         return p;
       }()},
  };
  for (const Case& c : cases)
    for (int32_t mode = 0; mode < 4; ++mode) {
      const Scan s = Detect(mode, c.w, c.h, c.mask, FlatSky);
      EXPECT_EQ(s.count, 0) << c.what << ", mode " << mode;
      EXPECT_TRUE(s.stars.empty()) << c.what << ", mode " << mode;
    }
}

TEST(StarDetect, BlobModesGiveOneRecordPerFourConnectedBlob) {
  // An L, a square, and two pixels that touch only at a corner (two blobs).
  std::vector<std::pair<int, int>> mask = Rect(2, 2, 2, 6);
  for (auto p : Rect(3, 6, 5, 6)) mask.push_back(p);
  for (auto p : Rect(10, 3, 13, 6)) mask.push_back(p);
  mask.push_back({16, 10});
  mask.push_back({17, 11});
  const struct {
    int minX, minY, maxX, maxY;
  } blobs[] = {{2, 2, 5, 6}, {10, 3, 13, 6}, {16, 10, 16, 10}, {17, 11, 17, 11}};
  for (int32_t mode : {1, 2}) {
    const Scan s = Detect(mode, 20, 14, mask, [](int32_t x, int32_t y) { return Sample(1000 + 37 * x + 11 * y); });
    ASSERT_EQ(s.count, 4) << "mode " << mode;
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(s.stars[size_t(k)].minX, blobs[k].minX) << "mode " << mode << " blob " << k;
      EXPECT_EQ(s.stars[size_t(k)].minY, blobs[k].minY) << "mode " << mode << " blob " << k;
      EXPECT_EQ(s.stars[size_t(k)].maxX, blobs[k].maxX) << "mode " << mode << " blob " << k;
      EXPECT_EQ(s.stars[size_t(k)].maxY, blobs[k].maxY) << "mode " << mode << " blob " << k;
      EXPECT_GE(s.stars[size_t(k)].x, blobs[k].minX);
      EXPECT_LE(s.stars[size_t(k)].x, blobs[k].maxX);
    }
  }
}

TEST(StarDetect, CentresOfEachMode) {
  struct Case {
    const char* what;
    int32_t mode;
    std::vector<std::pair<int, int>> mask;
    Sample (*value)(int32_t, int32_t);
    double x, y;
  };
  const Case cases[] = {
      // Two equal brightest pixels of one blob: halfway between them.
      {"brightest pixel, two equal maxima", 2, Rect(3, 4, 12, 6),
       [](int32_t x, int32_t y) { return Sample((x == 5 || x == 10) && y == 5 ? kMax / 2 : kMax / 8); }, 7.5, 5},
      // Weighted centroid of a symmetric blob: its middle.
      {"weighted centroid, symmetric blob", 1, Rect(4, 3, 10, 7),
       [](int32_t x, int32_t y) { return Sample(kMax / 4 - 1000 * (std::abs(x - 7) + std::abs(y - 5))); }, 7, 5},
      // An unsaturated local maximum: exactly its pixel.
      {"core fit, unsaturated peak", 0, Rect(3, 3, 11, 9),
       [](int32_t x, int32_t y) { return Sample(kMax / 4 - 5000 * ((x - 8) * (x - 8) + (y - 6) * (y - 6))); }, 8, 6},
  };
  for (const Case& c : cases) {
    const Scan s = Detect(c.mode, 16, 12, c.mask, c.value);
    ASSERT_GE(s.count, 1) << c.what;
    EXPECT_NEAR(s.stars[0].x, c.x, 1e-9) << c.what;
    EXPECT_NEAR(s.stars[0].y, c.y, 1e-9) << c.what;
  }
}

TEST(StarDetect, SaturatedCoreIsFittedToItsSubPixelCentre) {
  // A clipped star between pixels: the flat top is one core; the fit puts the
  // centre near the true centre, far better than the first top pixel.
  const std::vector<Star> stars = {{20.5, 15.5, 2.5, 2.5, 3.0, 0}};
  Velmora_VIB* im = Field(40, 30, stars);
  Velmora_VIB* mask = Mask(40, 30, stars);
  Velmora_VIB* source = WithMaskAlpha(im, mask);
  Velmora_VIB* labels = Velmora_VIB_Clone(source);
  std::vector<Velmora_Star> found;
  const int32_t n = Velmora_Stars_Detect(VELMORA_STARS_CORE_FIT, source, labels, found);
  ASSERT_GE(n, 1);
  EXPECT_NEAR(found[0].x, 20.5, 0.75);
  EXPECT_NEAR(found[0].y, 15.5, 0.75);
  // Every pixel claimed by the first star carries its id.
  int claimed = 0;
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      const uint32_t i = Velmora_VIB_Index(labels, x, y);
      if (labels->blue[i] == kMax) {
        ++claimed;
        EXPECT_EQ(labels->green[i], 1);
      }
    }
  EXPECT_GT(claimed, 1);
  for (auto* p : {im, mask, source, labels}) Velmora_VIB_Free(p);
}

TEST(StarDetect, DebloomCentreIgnoresTheStreak) {
  // A star at row 20 with a streak reaching from row 6 to row 28: the blob's
  // middle row is 17, the debloom centre stays on the star's widest rows.
  const std::vector<Star> stars = {{16, 20, 2.0, 2.0, 0.8, 14}};
  Velmora_VIB* im = Field(32, 40, stars);
  Velmora_VIB* mask = Mask(32, 40, stars, 0.05);
  Velmora_VIB* source = WithMaskAlpha(im, mask);
  Velmora_VIB* labels = Velmora_VIB_Clone(source);
  std::vector<Velmora_Star> found;
  ASSERT_EQ(Velmora_Stars_Detect(VELMORA_STARS_DEBLOOM, source, labels, found), 1);
  EXPECT_NEAR(found[0].x, 16, 0.5);
  EXPECT_NEAR(found[0].y, 20, 1.0);
  EXPECT_LT(found[0].minY, 10);  // the blob holds the streak
  for (auto* p : {im, mask, source, labels}) Velmora_VIB_Free(p);
}
