// Minimum and maximum filters, edge filters and contrast maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "band_test_images.h"
#include "image/analysis/contrast_map.h"
#include "image/core/workers.h"
#include "image/filters/edges.h"
#include "image/filters/minmax_filter.h"

using namespace bandtest;

namespace {

// The window scan as written: min from the maximum, max from 0, cut at the border.
Sample Window(const Velmora_VIB* image, const Sample* p, int32_t x, int32_t y, int32_t a, int32_t b, int what) {
  Sample lo = image->maxValue, hi = 0;
  for (int32_t dy = -b; dy <= b; ++dy)
    for (int32_t dx = -a; dx <= a; ++dx) {
      const int32_t xx = x + dx, yy = y + dy;
      if (xx < 0 || yy < 0 || xx >= image->width || yy >= image->height) continue;
      const Sample v = At(image, p, xx, yy);
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
    }
  return what == 0 ? lo : (what == 1 ? hi : (lo + hi) / 2);
}

std::vector<Sample> Map(const Velmora_VIB* image, Sample* (*fn)(int32_t, int32_t, int32_t, Sample, const Sample*),
                        const Sample* plane) {
  Sample* out = fn(image->width, image->height, image->stride, image->maxValue, plane);
  std::vector<Sample> v = Plane(image, out);
  Velmora_VIB_PlaneFree(out);
  return v;
}
}  // namespace

TEST(MinMaxFilter, MatchesTheWindowScan) {
  // Samples beyond [0, maximum] show the start values of the scan.
  Velmora_VIB* image = MakeImage(13, 9, [](int32_t x, int32_t y, int c) {
    return Sample((x * 7919 + y * 104729 + c * 31) % 2000) - 300 + (x == 4 && y == 4 ? 2 * kMax : 0);
  });
  struct Case {
    int what;
    int32_t a, b;
    bool square;
  } cases[] = {{0, 0, 0, true}, {0, 1, 1, true},  {1, 2, 2, true},  {2, 3, 3, true},
               {1, 9, 9, true}, {0, 4, 1, false}, {1, 1, 6, false}, {0, 5, 0, false}};
  for (const Case& c : cases) {
    Velmora_VIB* out = nullptr;
    int32_t a = c.a, b = c.b;
    if (c.square) {
      out = c.what == 0   ? Velmora_VIB_MinFilter(image, a)
            : c.what == 1 ? Velmora_VIB_MaxFilter(image, a)
                          : Velmora_VIB_MinMaxFilter(image, a);
    } else {
      out = c.what == 0 ? Velmora_VIB_MinFilterNonSquare(image, a, b) : Velmora_VIB_MaxFilterNonSquare(image, a, b);
      a /= 2;
      b /= 2;
    }
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t x = 0; x < 13; ++x) {
        ASSERT_EQ(At(out, out->green, x, y), Window(image, image->green, x, y, a, b, c.what))
            << c.what << " " << c.a << "x" << c.b << " at " << x << "," << y;
      }
    Velmora_VIB_Free(out);
  }
  Velmora_VIB_Free(image);
}

TEST(MinMaxFilter, BandsAndWorkerCountsMatchTheWindowScan) {
  // Row bands of every size, down to bands without rows, and windows taller
  // than a band, than the image, and than the sweep's ring of rows; rows wider
  // than the sweep's chunk of columns. The mid-range cases (what 2) have square
  // windows.
  struct Case {
    int32_t w, h;
    int what;
    int32_t a, b;
  } cases[] = {{41, 37, 0, 1, 1},  {41, 37, 1, 2, 2},   {41, 37, 2, 3, 3},  {41, 37, 1, 0, 5}, {41, 37, 0, 7, 0},
               {41, 37, 2, 0, 0},  {5, 3, 0, 4, 4},     {5, 3, 2, 2, 2},    {1, 29, 1, 2, 2},  {29, 1, 0, 2, 2},
               {23, 90, 1, 3, 33}, {17, 75, 2, 34, 34}, {23, 90, 0, 1, 32}, {7, 6, 1, 60, 60}, {41, 37, 0, 9, 17},
               {601, 19, 0, 2, 3}, {601, 19, 2, 4, 4},  {557, 11, 1, 1, 6}};
  for (const Case& c : cases) {
    // Mostly [0, maximum]; a few samples above it and below 0.
    Velmora_VIB* image = MakeImage(c.w, c.h, [](int32_t x, int32_t y, int ch) {
      const uint32_t k = (uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(ch) * 83492791u) * 2654435761u;
      const Sample v = Sample(k >> 8) & kMax;
      return k % 97 == 0 ? v + kMax : (k % 89 == 0 ? -v : v);
    });
    const Sample* source[3] = {image->red, image->green, image->blue};
    std::vector<Sample> want[3];
    for (int p = 0; p < 3; ++p)
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x) want[p].push_back(Window(image, source[p], x, y, c.a, c.b, c.what));
    for (int32_t workers : {1, 3, 8, 13}) {
      Velmora_VIB_Workers_OverrideCount(workers);
      Velmora_VIB* out = c.what == 0   ? Velmora_VIB_MinFilterNonSquare(image, 2 * c.a, 2 * c.b)
                         : c.what == 1 ? Velmora_VIB_MaxFilterNonSquare(image, 2 * c.a, 2 * c.b)
                                       : Velmora_VIB_MinMaxFilter(image, c.a);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(Plane(out, out->red), want[0])
          << workers << " workers, " << c.w << "x" << c.h << " what " << c.what << " reach " << c.a << "," << c.b;
      EXPECT_EQ(Plane(out, out->green), want[1]) << workers << " workers, " << c.w << "x" << c.h;
      EXPECT_EQ(Plane(out, out->blue), want[2]) << workers << " workers, " << c.w << "x" << c.h;
      Velmora_VIB_Free(out);
    }
    Velmora_VIB_Free(image);
  }
  Velmora_VIB_Workers_OverrideCount(0);
}

TEST(MinMaxFilter, BorderCutAndOpening) {
  Velmora_VIB* dot = Constant(5, 5, 0);
  dot->red[0] = 900;
  Velmora_VIB_AttachAlphaChannel(dot);
  Velmora_VIB* grown = Velmora_VIB_MaxFilter(dot, 1);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(At(grown, grown->red, x, y), x <= 1 && y <= 1 ? 900 : 0);
  ASSERT_NE(grown->alpha, nullptr);
  Velmora_VIB* eroded = Velmora_VIB_MinFilter(dot, 1);
  Velmora_VIB* opening = Velmora_VIB_MaxFilter(eroded, 1);
  for (Sample s : Plane(opening, opening->red)) EXPECT_EQ(s, 0);
  Velmora_VIB_Free(eroded);
  Velmora_VIB_Free(opening);
  Velmora_VIB_Free(grown);
  Velmora_VIB_Free(dot);
}

TEST(Edges, SobelOnAStep) {
  const Sample v = 1000;
  Velmora_VIB* step = MakeImage(8, 6, [v](int32_t x, int32_t, int) { return x < 4 ? Sample(0) : v; });
  // Before normalisation |Gx| = 4v beside the step; the border keeps its value
  // (v or 0), so the normalised inside is 4v -> maximum - 1 and 0 elsewhere.
  Velmora_VIB* e = Velmora_VIB_Sobel(step);
  for (int32_t y = 1; y <= 4; ++y)
    for (int32_t x = 1; x <= 6; ++x) EXPECT_EQ(At(e, e->red, x, y), (x == 3 || x == 4) ? kMax - 1 : 0) << x << "," << y;
  EXPECT_EQ(At(e, e->red, 7, 0), Sample(double(v) * (double(kMax) / double(4 * v))));
  Velmora_VIB_Free(e);

  Velmora_VIB* p = Velmora_VIB_Prewitt(step);
  EXPECT_EQ(At(p, p->green, 3, 2), kMax - 1);  // |16 v / 16| is the largest
  EXPECT_EQ(At(p, p->green, 1, 2), 0);
  Velmora_VIB_Free(p);
  Velmora_VIB_Free(step);

  Velmora_VIB* flat = Constant(5, 5, 300);
  Velmora_VIB* f = Velmora_VIB_Sobel(flat);
  EXPECT_EQ(At(f, f->blue, 2, 2), 0);
  EXPECT_EQ(At(f, f->blue, 0, 0), kMax - 1);
  Velmora_VIB_Free(f);
  Velmora_VIB_Free(flat);

  Velmora_VIB* thin = Random(2, 9, 7);
  Velmora_VIB* t = Velmora_VIB_Sobel(thin);
  EXPECT_EQ(t->width, 2);
  Velmora_VIB_Free(t);
  Velmora_VIB_Free(thin);
}

// The gradients run a band of rows per worker: the same at 1, 3 and 8.
TEST(Edges, GradientsAtAnyWorkerCount) {
  Velmora_VIB* image = Random(61, 53, 9);
  for (auto gradient : {Velmora_VIB_Sobel, Velmora_VIB_Prewitt}) {
    std::vector<Sample> planes[3];
    const int32_t counts[3] = {1, 3, 8};
    for (int k = 0; k < 3; ++k) {
      WorkerCount workers(counts[k]);
      Velmora_VIB* e = gradient(image);
      for (const Sample* p : {e->red, e->green, e->blue}) {
        const std::vector<Sample> plane = Plane(e, p);
        planes[k].insert(planes[k].end(), plane.begin(), plane.end());
      }
      Velmora_VIB_Free(e);
    }
    EXPECT_EQ(planes[0], planes[1]);
    EXPECT_EQ(planes[0], planes[2]);
  }
  Velmora_VIB_Free(image);
}

TEST(Edges, FractionalDiff) {
  Velmora_VIB* flat = Constant(8, 8, 4000);
  Velmora_VIB* one = Velmora_VIB_FractionalDiff(flat, 1, 1);
  EXPECT_EQ(At(one, one->red, 5, 5), 0);
  EXPECT_EQ(At(one, one->red, 2, 2), 4000);  // x < 4 keeps the source
  Velmora_VIB* half = Velmora_VIB_FractionalDiff(flat, 0.5, 1);
  EXPECT_EQ(At(half, half->green, 6, 6), kMax);
  Velmora_VIB_Free(half);
  Velmora_VIB_Free(one);
  Velmora_VIB_Free(flat);

  Velmora_VIB* ramp =
      MakeImage(9, 9, [](int32_t x, int32_t, int) { return Sample(x == 8 ? 4000 : (x == 7 ? 1000 : 0)); });
  Velmora_VIB* root = Velmora_VIB_FractionalDiff(ramp, 1, 0.5);
  // Order 1: plain backward differences. A quarter of the largest magnitude
  // becomes half the maximum with power 0.5.
  const double big = std::sqrt(3000.0 * 3000.0), small = 1000.0;
  EXPECT_EQ(At(root, root->red, 7, 5), Sample(std::pow(small / big, 0.5) * double(kMax)));
  Velmora_VIB_Free(root);
  Velmora_VIB_Free(ramp);
}

TEST(ContrastMap, SinglePixelSpreadAndWeights) {
  const Sample a = 2800;
  Velmora_VIB* image = Constant(9, 9, 0);
  image->red[4 * 9 + 4] = a;
  const std::vector<Sample> m = Map(image, Velmora_VIB_GenerateContrastMapChannel, image->red);
  auto at = [&](int32_t x, int32_t y) { return m[size_t(y * 9 + x)]; };
  EXPECT_EQ(at(4, 4), a);
  EXPECT_EQ(at(3, 4), a / 7);
  EXPECT_EQ(at(4, 5), a / 7);
  EXPECT_EQ(at(5, 5), a / 14);
  EXPECT_EQ(at(4, 2), a / 28);
  EXPECT_EQ(at(0, 0), 0);
  Velmora_VIB_Free(image);

  // Corner: weight total 12; a plane of width 1 and a 2 x 2 plane.
  Velmora_VIB* corner = Constant(6, 6, 0);
  corner->red[0] = 1200;
  EXPECT_EQ(Map(corner, Velmora_VIB_GenerateContrastMapChannel, corner->red)[0], 1200 * 12 / 12);
  corner->red[1] = 1200;
  // (4 * 0 + 4 * 1200 + 2 * 1200 + 1200 + 1200) / 12
  EXPECT_EQ(Map(corner, Velmora_VIB_GenerateContrastMapChannel, corner->red)[0], 800);
  Velmora_VIB_Free(corner);
  Velmora_VIB* column = MakeImage(1, 3, [](int32_t, int32_t y, int) { return Sample(y == 1 ? 500 : 0); });
  EXPECT_EQ(Map(column, Velmora_VIB_GenerateContrastMapChannel, column->red),
            (std::vector<Sample>{500 * 4 / 5, 500, 500 * 4 / 5}));
  Velmora_VIB_Free(column);
  Velmora_VIB* square = MakeImage(2, 2, [](int32_t x, int32_t y, int) { return Sample(x == 0 && y == 0 ? 100 : 0); });
  EXPECT_EQ(Map(square, Velmora_VIB_GenerateContrastMapChannel, square->red)[3], 100 * 2 / 10);
  Velmora_VIB_Free(square);
  Velmora_VIB* single = Constant(1, 1, 99);
  EXPECT_EQ(Map(single, Velmora_VIB_GenerateContrastMapChannel, single->red), (std::vector<Sample>{0}));
  Velmora_VIB_Free(single);
}

TEST(ContrastMap, TransfersAndTheirClamps) {
  Velmora_VIB* image = MakeImage(
      7, 5, [](int32_t x, int32_t y, int c) { return Sample(x * (kMax / 5) + y * 13 + c) - (x == 0 ? kMax : 0); });
  // The visual map equals the plain map of the encoded plane, samples clamped first.
  std::vector<Sample> encoded(35);
  for (size_t i = 0; i < 35; ++i) {
    double t = std::min(1.0, std::max(0.0, double(image->red[i]) * (1.0 / double(kMax))));
    double e = t > 0.0031308 ? 1.055 * std::pow(t, 0.4166666666666667) - 0.055 : 12.92 * t;
    encoded[i] = Sample(std::min(1.0, std::max(0.0, e)) * double(kMax));
  }
  EXPECT_EQ(Map(image, Velmora_VIB_GenerateVisualContrastMapChannel, image->red),
            Map(image, Velmora_VIB_GenerateContrastMapChannel, encoded.data()));
  Sample* inv = Velmora_VIB_GenerateInverseVisualContrastMapChannel(7, 5, 7, kMax, image->red);
  Velmora_VIB_PlaneFree(inv);

  // Gamma 2 rewrites the plane to max * sqrt(v / max); gamma 1 leaves it.
  std::vector<Sample> plane = Plane(image, image->green);
  Sample* plain = Velmora_VIB_GenerateContrastMapChannelGammaCorrect(7, 5, 7, kMax, plane.data(), 1.0);
  EXPECT_EQ(plane, Plane(image, image->green));
  EXPECT_EQ(Plane(image, plain), Map(image, Velmora_VIB_GenerateContrastMapChannel, image->green));
  Velmora_VIB_PlaneFree(plain);
  Velmora_VIB_PlaneFree(Velmora_VIB_GenerateContrastMapChannelGammaCorrect(7, 5, 7, kMax, plane.data(), 2.0));
  EXPECT_EQ(plane[8], Sample(double(kMax) * std::sqrt(double(image->green[8]) / double(kMax))));
  EXPECT_EQ(plane[12], kMax);  // above the maximum: clamped to 1 first
  EXPECT_EQ(plane[0], 0);

  // The table variant reads the last entry at or above max and entry 0 at or below 0.
  // Zero-filled pages cost nothing until touched; only the two ends are read.
  double* table = static_cast<double*>(std::calloc(16777216, sizeof(double)));
  ASSERT_NE(table, nullptr);
  table[16777215] = 0.5;
  Velmora_VIB* ends =
      MakeImage(3, 1, [](int32_t x, int32_t, int) { return x == 0 ? Sample(-5) : (x == 1 ? kMax : 2 * kMax); });
  Sample* xl = Velmora_VIB_GenerateVisualContrastMapChannelHistogramXlat(3, 1, 3, kMax, table, ends->red);
  const Sample halfMax = Sample(0.5 * double(kMax));
  // -5 translates to 0, maximum and twice the maximum both to max / 2.
  EXPECT_EQ(xl[0], halfMax);
  EXPECT_EQ(xl[1], 4 * halfMax / 8);
  EXPECT_EQ(xl[2], halfMax / 5);
  Velmora_VIB_PlaneFree(xl);
  Velmora_VIB_Free(ends);
  std::free(table);

  // Grey pixels: luminance v (within truncation), then the visual map.
  Velmora_VIB* grey = Constant(5, 5, kMax / 3);
  Sample* lumMap = Velmora_VIB_GenerateContrastMap(5, 5, 5, kMax, grey->red, grey->green, grey->blue);
  for (size_t i = 0; i < 25; ++i) EXPECT_EQ(lumMap[i], 0);
  Velmora_VIB_PlaneFree(lumMap);
  Velmora_VIB_Free(grey);
  Velmora_VIB_Free(image);
}

// Below 2^24 levels the gamma curve of a maximum and exponent is kept from one
// map to the next: maps with other maxima and exponents in turn, and back,
// with samples inside and outside the range, on the workers and off them.
TEST(ContrastMap, GammaCurveKeptPerMaximumAndExponent) {
  const Sample wide = std::min<Sample>(kMax, (Sample(1) << 24) - 1);
  struct Case {
    Sample max;
    double gamma;
    int32_t w, h;
  };
  const Case cases[] = {
      {wide, 2.2, 613, 431}, {wide, 3.0, 61, 47}, {4095, 2.2, 61, 47}, {wide, 2.2, 61, 47}, {4095, 2.2, 613, 431}};
  uint64_t state = 7;
  for (const Case& c : cases) {
    std::vector<Sample> plane(size_t(c.w) * size_t(c.h)), expected(plane.size());
    for (size_t i = 0; i < plane.size(); ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      plane[i] = Sample(int64_t((state >> 33) % uint64_t(c.max + c.max / 4)) - int64_t(c.max / 8));
      const double t = std::min(1.0, std::max(0.0, double(plane[i]) * (1.0 / double(c.max))));
      expected[i] = Sample(std::min(1.0, std::max(0.0, std::pow(t, 1.0 / c.gamma))) * double(c.max));
    }
    Sample* map = Velmora_VIB_GenerateContrastMapChannelGammaCorrect(c.w, c.h, c.w, c.max, plane.data(), c.gamma);
    EXPECT_EQ(plane, expected) << c.max << " " << c.gamma;
    Sample* direct = Velmora_VIB_GenerateContrastMapChannel(c.w, c.h, c.w, c.max, expected.data());
    EXPECT_TRUE(std::equal(map, map + plane.size(), direct)) << c.max << " " << c.gamma;
    Velmora_VIB_PlaneFree(map);
    Velmora_VIB_PlaneFree(direct);
  }
}
