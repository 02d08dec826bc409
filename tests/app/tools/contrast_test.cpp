#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "image/core/workers.h"
#include "tools/contrast/contrast.h"

namespace {

typedef Velmora_VIB_Sample Sample;
constexpr Sample M = VELMORA_VIB_WORKING_MAX;

Velmora_VIB* RandomImage(int32_t w, int32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  Velmora_VIB* img = Velmora_VIB_NewNoClear(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = size_t(y) * img->stride + x;
      img->red[i] = Sample(rng() % uint32_t(M + 1));
      img->green[i] = Sample(rng() % uint32_t(M + 1));
      img->blue[i] = Sample(rng() % uint32_t(M + 1));
    }
  return img;
}

// The envelope step written out as the direct two-pass loop over every disc.
void EnvelopeReference(Velmora_VIB* m, int32_t b) {
  const int32_t W = m->width, H = m->height;
  std::vector<int64_t> sHi(size_t(W) * H), sLo(size_t(W) * H);
  std::vector<int32_t> sW(size_t(W) * H);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const int32_t ey = y + b >= H ? y + b - H + 1 : (y < b ? b - y : 0);
      const int32_t ex = x + b >= W ? x + b - W + 1 : (x < b ? b - x : 0);
      const int32_t r = int32_t(0.5 * std::sqrt(double(ex * ex + ey * ey)) + b);
      Sample hi = 0, lo = Sample(1) << VELMORA_VIB_WORKING_BITS;
      for (int32_t dy = -r; dy <= r; ++dy)
        for (int32_t dx = -r; dx <= r; ++dx) {
          if (dx * dx + dy * dy >= r * r) continue;
          const int32_t px = x + dx, py = y + dy;
          if (px < 0 || py < 0 || px >= W || py >= H) continue;
          hi = std::max(hi, m->green[size_t(py) * m->stride + px]);
          lo = std::min(lo, m->red[size_t(py) * m->stride + px]);
        }
      for (int32_t dy = -r; dy <= r; ++dy)
        for (int32_t dx = -r; dx <= r; ++dx) {
          if (dx * dx + dy * dy >= r * r) continue;
          const int32_t px = x + dx, py = y + dy;
          if (px < 0 || py < 0 || px >= W || py >= H) continue;
          const int32_t w = int32_t(17 - 16 * std::exp(-4.0 * (dx * dx + dy * dy) / double(r * r)));
          sHi[size_t(py) * W + px] += int64_t(hi) * w;
          sLo[size_t(py) * W + px] += int64_t(lo) * w;
          sW[size_t(py) * W + px] += w;
        }
    }
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      m->red[size_t(y) * m->stride + x] = Sample(sLo[size_t(y) * W + x] / sW[size_t(y) * W + x]);
      m->green[size_t(y) * m->stride + x] = Sample(sHi[size_t(y) * W + x] / sW[size_t(y) * W + x]);
    }
}

bool SamePlanes(const Velmora_VIB* a, const Velmora_VIB* b) {
  for (int32_t y = 0; y < a->height; ++y)
    for (int32_t x = 0; x < a->width; ++x) {
      const size_t i = size_t(y) * a->stride + x, j = size_t(y) * b->stride + x;
      if (a->red[i] != b->red[j] || a->green[i] != b->green[j] || a->blue[i] != b->blue[j]) return false;
    }
  return true;
}

struct Workers {
  explicit Workers(int32_t n) { Velmora_VIB_Workers_OverrideCount(n); }
  ~Workers() { Velmora_VIB_Workers_OverrideCount(0); }
};

TEST(ContrastMap, EnvelopeMatchesDirectLoopAtEveryWorkerCount) {
  // Base radii from one pixel to discs larger than the map (every pixel then
  // overhangs on all sides); also a map that is not square.
  struct Case {
    int32_t w, h, b;
  } cases[] = {{32, 32, 1}, {32, 32, 3}, {32, 32, 8}, {32, 32, 20}, {32, 32, 40}, {37, 9, 5}, {1, 1, 2}};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    Velmora_VIB* ref = RandomImage(c.w, c.h, seed++);
    for (int32_t i = 0; i < ref->stride * ref->height; ++i) ref->blue[i] = 0;
    Velmora_VIB* one = Velmora_VIB_Clone(ref);
    Velmora_VIB* eight = Velmora_VIB_Clone(ref);
    EnvelopeReference(ref, c.b);
    {
      Workers w(1);
      ASSERT_TRUE(OrbContrast_GenerateContrastMap(one, c.b, nullptr, nullptr));
    }
    {
      Workers w(8);
      ASSERT_TRUE(OrbContrast_GenerateContrastMap(eight, c.b, nullptr, nullptr));
    }
    EXPECT_TRUE(SamePlanes(ref, one)) << c.w << "x" << c.h << " b=" << c.b;
    EXPECT_TRUE(SamePlanes(ref, eight)) << c.w << "x" << c.h << " b=" << c.b;
    Velmora_VIB_Free(ref), Velmora_VIB_Free(one), Velmora_VIB_Free(eight);
  }
}

TEST(ContrastMap, DiscGrowsTowardCornersAndWeightsRiseToTheRim) {
  // 100 x 60 map, base radius 10.
  struct {
    int32_t x, y, r;
  } radii[] = {{50, 30, 10},  // inside
               {0, 30, 15},   // left edge: excess 10, grows by half of it
               {99, 30, 15},  // right edge: x + b - w + 1 = 10
               {0, 0, 17},    // corner: 0.5 * sqrt(200) + 10 = 17.07
               {95, 57, 15},  // ex = 6, ey = 8: 0.5 * 10 + 10
               {10, 10, 10}};
  for (auto r : radii) EXPECT_EQ(Velmora_Contrast_DiscRadius(r.x, r.y, 100, 60, 10), r.r) << r.x << "," << r.y;
  EXPECT_EQ(Velmora_Contrast_DiscWeight(0, 10), 1);
  EXPECT_EQ(Velmora_Contrast_DiscWeight(99, 10), 16);
  EXPECT_EQ(Velmora_Contrast_DiscWeight(25, 10), int32_t(17 - 16 * std::exp(-1.0)));
}

TEST(ContrastMap, MapSizeFollowsTheLongerSide) {
  struct {
    int32_t w, h, s, mw, mh;
  } cases[] = {{400, 300, 256, 256, 192}, {300, 400, 256, 192, 256}, {64, 64, 128, 128, 128},
               {5000, 3, 128, 128, 1},  // would be 0 rows
               {2, 9000, 2048, 1, 2048}};
  for (auto c : cases) {
    int32_t mw = -1, mh = -1;
    Velmora_Contrast_MapSize(c.w, c.h, c.s, &mw, &mh);
    EXPECT_EQ(mw, c.mw) << c.w << "x" << c.h;
    EXPECT_EQ(mh, c.mh) << c.w << "x" << c.h;
  }
}

TEST(ContrastMap, MinMaxMapSamplesTwiceAlongEachAxis) {
  Velmora_VIB* img = RandomImage(23, 17, 7);
  struct {
    int32_t mw, mh;
  } sizes[] = {{23, 17}, {7, 5}, {46, 9}, {1, 1}};
  for (auto s : sizes) {
    Velmora_VIB* map = Velmora_Contrast_MinMaxMap(img, s.mw, s.mh, nullptr, nullptr);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->width, s.mw);
    const int64_t one = int64_t(1) << 31;
    const int64_t stepX = int64_t(23) * one / s.mw, stepY = int64_t(17) * one / s.mh;
    const int64_t nX = std::max<int64_t>(1, 2 * stepX / one), nY = std::max<int64_t>(1, 2 * stepY / one);
    for (int32_t j = 0; j < s.mh; ++j)
      for (int32_t i = 0; i < s.mw; ++i) {
        Sample lo = M, hi = 0;
        for (int64_t k = 0; k < nY; ++k)
          for (int64_t a = 0; a < nX; ++a) {
            const int64_t cx = (i * stepX + a * (stepX / nX)) / one, cy = (j * stepY + k * (stepY / nY)) / one;
            const size_t p = size_t(cy) * img->stride + size_t(cx);
            lo = std::min({lo, img->red[p], img->green[p], img->blue[p]});
            hi = std::max({hi, img->red[p], img->green[p], img->blue[p]});
          }
        const size_t q = size_t(j) * map->stride + i;
        ASSERT_EQ(map->red[q], lo) << s.mw << " " << i << "," << j;
        ASSERT_EQ(map->green[q], hi) << s.mw << " " << i << "," << j;
        ASSERT_EQ(map->blue[q], 0);
      }
    // At the image's own size every pixel holds its own minimum and maximum.
    if (s.mw == 23)
      for (int32_t i = 0; i < 23 * 17; ++i) {
        const size_t p = size_t(i / 23) * img->stride + size_t(i % 23);
        EXPECT_EQ(map->red[p], std::min({img->red[p], img->green[p], img->blue[p]}));
      }
    Velmora_VIB_Free(map);
  }
  Velmora_VIB_Free(img);
}

int StopAt(void* context, int32_t, int32_t) { return --*static_cast<int*>(context) < 0; }

TEST(ContrastMap, StopRequestLeavesTheMapAlone) {
  Velmora_VIB* map = RandomImage(64, 64, 3);
  Velmora_VIB* copy = Velmora_VIB_Clone(map);
  for (int calls : {0, 1}) {
    int left = calls;
    EXPECT_FALSE(OrbContrast_GenerateContrastMap(map, 4, StopAt, &left));
    EXPECT_TRUE(SamePlanes(map, copy));
    left = calls;
    EXPECT_EQ(Velmora_Contrast_MinMaxMap(map, 64, 64, StopAt, &left), nullptr);
  }
  Velmora_VIB_Free(map), Velmora_VIB_Free(copy);
}

}  // namespace
