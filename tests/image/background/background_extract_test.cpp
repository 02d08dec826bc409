// Background extraction: the window geometry, its edge rules and the fast body
// against the operation written out literally, on random planes and sizes.
#include <gtest/gtest.h>

#include "cpu_body_only.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "band_test_images.h"
#include "image/background/background_extract.h"

using namespace bandtest;

namespace {

struct Params {
  int32_t hsize, vsize, angle;
  float s, g;
};

// The operation as written down: a cos^4 table, the window of every pixel from
// its distance, the edge steps in single precision, then one pass over every
// window for the minimum and one for the mean.
struct Literal {
  int32_t w, h;
  Params p;
  std::vector<float> table;
  int32_t l, m;

  Literal(int32_t w_, int32_t h_, Params p_) : w(w_), h(h_), p(p_) {
    m = std::max(w, h);
    const float a = (float(p.angle) * 0.01f) * ((1.0f / float(m + 1)) * 1.5707964f);
    for (int32_t i = 0; i <= m; ++i) table.push_back(float(std::pow(std::cos(double(float(i) * a)), 4.0)));
    const int64_t q = m / 2;
    l = 0;
    while (int64_t(l + 1) * (l + 1) <= 2 * q * q) ++l;
  }

  Velmora_VIB_BackgroundWindow Window(int32_t x, int32_t y, bool spread) const {
    const int32_t d = int32_t(std::sqrt(double((x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2))));
    const int32_t t = l == 0 ? 0 : int32_t(float(d) * (1.0f / float(l)) * float(m));
    const float f = table[size_t(t)];
    const int32_t hx = std::max(1, int32_t(f * float(p.hsize))), hy = std::max(1, int32_t(f * float(p.vsize)));
    int32_t L = x - hx, R = x + hx, T = y - hy, B = y + hy;
    const int32_t ol = -L, ot = -T, or_ = R - (w - 1), ob = B - (h - 1);
    const bool left = L < 0, top = T < 0, right = R >= w, bottom = B >= h;
    if (left) {
      if (spread) L = 0;
      T = int32_t(float(T) - p.g * float(ol));
      B = int32_t(float(B) + p.g * float(ol));
      R = int32_t(float(R) - p.s * float(ol));
    }
    if (top) {
      if (spread) T = 0;
      L = int32_t(float(L) - p.g * float(ot));
      R = int32_t(float(R) + p.g * float(ot));
      B = int32_t(float(B) - p.s * float(ot));
    }
    if (right) {
      if (spread) R = w - 1;
      T = int32_t(float(T) - p.g * float(or_));
      B = int32_t(float(B) + p.g * float(or_));
      L = int32_t(float(L) + p.s * float(or_));
    }
    if (bottom) {
      if (spread) B = h - 1;
      L = int32_t(float(L) - p.g * float(ob));
      R = int32_t(float(R) + p.g * float(ob));
      T = int32_t(float(T) + p.s * float(ob));
    }
    return {std::clamp(L, 0, w - 1), std::clamp(R, 0, w - 1), std::clamp(T, 0, h - 1), std::clamp(B, 0, h - 1)};
  }

  // exactMean: the integer sum divided by the count; otherwise the sum of
  // v / max in double, as a floating-point mean. An empty window of the mean
  // keeps the minimum.
  std::vector<Sample> Run(const std::vector<Sample>& src, Sample maxValue, bool exactMean) const {
    std::vector<Sample> mins(src.size()), out(src.size());
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const Velmora_VIB_BackgroundWindow win = Window(x, y, false);
        Sample v = maxValue;
        for (int32_t j = win.top; j <= win.bottom; ++j)
          for (int32_t i = win.left; i <= win.right; ++i) v = std::min(v, src[size_t(j * w + i)]);
        mins[size_t(y * w + x)] = v;
      }
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const Velmora_VIB_BackgroundWindow win = Window(x, y, true);
        int64_t isum = 0, count = 0;
        double dsum = 0;
        for (int32_t j = win.top; j <= win.bottom; ++j)
          for (int32_t i = win.left; i <= win.right; ++i) {
            const Sample v = mins[size_t(j * w + i)];
            isum += v;
            dsum += double(v) * (1.0 / double(maxValue));
            ++count;
          }
        Sample& o = out[size_t(y * w + x)];
        if (count == 0) o = mins[size_t(y * w + x)];
        else o = exactMean ? Sample(isum / count) : Sample(dsum / double(count) * double(maxValue));
      }
    return out;
  }
};

std::vector<Sample> Extract(Velmora_VIB* image, const Params& p, Velmora_VIB_ProgressFn progress = nullptr,
                            void* context = nullptr) {
  Velmora_VIB_BackgroundExtractChannel(image, image->red, p.hsize, p.vsize, p.angle, 0, p.s, p.g, 0, progress, context);
  return Plane(image, image->red);
}

uint64_t Next(uint64_t& state) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return state >> 33;
}

}  // namespace

TEST(BackgroundExtract, FastFormEqualsDirectFormOnRandomPlanes) {
  VELMORA_CPU_BODY_ONLY("the truncated integer mean");
  uint64_t state = 7;
  const float factors[] = {0.0f, 0.25f, 0.5f, 1.0f, 2.5f, -0.5f, -3.0f};
  const int32_t angles[] = {0, 25, 50, 100};
  int32_t lastUnit = 0, samples = 0;
  for (int k = 0; k < 40; ++k) {
    const int32_t w = 1 + int32_t(Next(state) % 40), h = 1 + int32_t(Next(state) % 40);
    const Params p{int32_t(Next(state) % 18), int32_t(Next(state) % 18), angles[Next(state) % 4],
                   factors[Next(state) % 7], factors[Next(state) % 7]};
    // Most planes at the working depth; some with samples beyond 32 bits and
    // below 0 where the sample word allows.
    const bool wide = sizeof(Sample) == 8 && k % 5 == 4;
    Velmora_VIB* image = MakeImage(w, h, [&](int32_t, int32_t, int) {
      const uint64_t r = Next(state);
      return wide ? Sample(int64_t(r % (uint64_t(1) << 40)) - (int64_t(1) << 38))
                  : Sample(r % uint64_t(VELMORA_VIB_WORKING_MAX + 1));
    });
    const Sample maxValue = wide ? Sample(int64_t(1) << 40) : image->maxValue;
    image->maxValue = maxValue;
    const std::vector<Sample> src = Plane(image, image->red);
    const Literal lit(w, h, p);
    const std::vector<Sample> fast = Extract(image, p);
    EXPECT_EQ(fast, lit.Run(src, maxValue, true)) << w << "x" << h << " sizes " << p.hsize << "," << p.vsize
                                                  << " angle " << p.angle << " s " << p.s << " g " << p.g;
    if (!wide) {
      const std::vector<Sample> floating = lit.Run(src, maxValue, false);
      for (size_t i = 0; i < fast.size(); ++i) {
        ASSERT_LE(std::llabs(int64_t(fast[i]) - int64_t(floating[i])), 1);
        lastUnit += fast[i] != floating[i];
      }
      samples += int32_t(fast.size());
    }
    Velmora_VIB_Free(image);
  }
  // The floating-point mean lands one unit off now and then, never more.
  RecordProperty("last_unit_differences", lastUnit);
  RecordProperty("samples", samples);
}

TEST(BackgroundExtract, LargerPlaneWithManyLevelPairsMatchesAndIgnoresWorkerCount) {
  uint64_t state = 99;
  const int32_t w = 150, h = 97;
  const Params p{37, 29, 100, 0.5f, 0.25f};
  Velmora_VIB* image = MakeImage(
      w, h, [&](int32_t x, int32_t y, int) { return Sample((Next(state) % 5000) + uint64_t(x * 3 + y * 7)); });
  const std::vector<Sample> src = Plane(image, image->red);
  std::vector<Sample> one, eight;
  {
    WorkerCount wc(1);
    one = Extract(image, p);
  }
  std::copy(src.begin(), src.end(), image->red);
  {
    WorkerCount wc(8);
    eight = Extract(image, p);
  }
  EXPECT_EQ(one, eight);
  EXPECT_EQ(one, Literal(w, h, p).Run(src, image->maxValue, true));
  Velmora_VIB_Free(image);
}

TEST(BackgroundExtract, FallOffTableAtAngleZeroAndHundred) {
  float* flat = Velmora_VIB_BackgroundExtract_FallOffTable(300, 200, 0);
  for (int i = 0; i <= 300; ++i) ASSERT_EQ(flat[i], 1.0f);
  std::free(flat);
  float* steep = Velmora_VIB_BackgroundExtract_FallOffTable(300, 200, 100);
  EXPECT_EQ(steep[0], 1.0f);
  for (int i = 1; i <= 300; ++i) ASSERT_LT(steep[i], steep[i - 1]);
  EXPECT_LT(steep[300], 1e-8f);
  std::free(steep);

  // Angle 0: the full half sizes everywhere; angle 100: 1 in the corners.
  Velmora_VIB_BackgroundGeometry g0, g100;
  Velmora_VIB_BackgroundExtract_GeometryInit(&g0, 300, 200, 40, 30, 0, 0, 0);
  Velmora_VIB_BackgroundExtract_GeometryInit(&g100, 300, 200, 40, 30, 100, 0, 0);
  EXPECT_EQ(g0.maxDistance, 212);  // isqrt(2 * 150^2)
  for (int32_t d = 0; d <= g0.maxDistance; ++d) {
    ASSERT_EQ(g0.halfX[d], 40);
    ASSERT_EQ(g0.halfY[d], 30);
  }
  EXPECT_EQ(g100.halfX[0], 40);
  EXPECT_EQ(g100.halfY[0], 30);
  EXPECT_EQ(g100.halfX[g100.maxDistance], 1);
  EXPECT_EQ(g100.halfY[g100.maxDistance], 1);
  Velmora_VIB_BackgroundExtract_GeometryFree(&g0);
  Velmora_VIB_BackgroundExtract_GeometryFree(&g100);
}

TEST(BackgroundExtract, EdgeFactorsMoveTheSidesOfAWindow) {
  Velmora_VIB_BackgroundGeometry geo;
  struct Case {
    float s, g;
    int32_t x, y;
    bool spread;
    Velmora_VIB_BackgroundWindow want;
  } cases[] = {
      // s = g = 0: only cut at column 0.
      {0, 0, 0, 50, false, {0, 5, 45, 55}},
      {0, 0, 2, 50, true, {0, 7, 45, 55}},
      // s = 1: 5 columns over on the left also lose 5 on the right.
      {1, 0, 0, 50, false, {0, 0, 45, 55}},
      {1, 0, 2, 50, false, {0, 4, 45, 55}},
      // g = 1: the overflow is added above and below.
      {0, 1, 0, 50, false, {0, 5, 40, 60}},
      {0, 0.5f, 0, 50, false, {0, 5, 42, 57}},
      // Over the top and the left at once: both perpendicular steps apply.
      {0, 1, 1, 2, false, {0, 9, 0, 11}},
  };
  for (const Case& c : cases) {
    Velmora_VIB_BackgroundExtract_GeometryInit(&geo, 100, 100, 5, 5, 0, c.s, c.g);
    const Velmora_VIB_BackgroundWindow got = Velmora_VIB_BackgroundExtract_Window(&geo, c.x, c.y, 0, c.spread);
    EXPECT_EQ(got.left, c.want.left) << c.x << "," << c.y << " s " << c.s << " g " << c.g;
    EXPECT_EQ(got.right, c.want.right) << c.x << "," << c.y << " s " << c.s << " g " << c.g;
    EXPECT_EQ(got.top, c.want.top) << c.x << "," << c.y << " s " << c.s << " g " << c.g;
    EXPECT_EQ(got.bottom, c.want.bottom) << c.x << "," << c.y << " s " << c.s << " g " << c.g;
    Velmora_VIB_BackgroundExtract_GeometryFree(&geo);
  }
  // Over both sides of a narrow plane with s > 0: the minimum stage keeps the
  // left side's value until the clamp, the mean stage sets it to the edge first.
  Velmora_VIB_BackgroundExtract_GeometryInit(&geo, 6, 100, 5, 5, 0, 0.5f, 0);
  const Velmora_VIB_BackgroundWindow minimum = Velmora_VIB_BackgroundExtract_Window(&geo, 2, 50, 0, false);
  const Velmora_VIB_BackgroundWindow mean = Velmora_VIB_BackgroundExtract_Window(&geo, 2, 50, 0, true);
  EXPECT_EQ(minimum.left, 0);   // -3 + trunc(0.5 * 2) = -2 -> 0
  EXPECT_EQ(mean.left, 1);      // 0 + 1
  EXPECT_EQ(minimum.right, 5);  // 7 - 1.5 = 5 (trunc 5.5)
  EXPECT_EQ(mean.right, 5);
  Velmora_VIB_BackgroundExtract_GeometryFree(&geo);
}

TEST(BackgroundExtract, ConstantPlaneStaysConstant) {
  VELMORA_CPU_BODY_ONLY("exact samples; the float round trip of a 30-bit sample moves it");
  // The mean is the integer sum over the count: a mean of v / max in floating
  // point would now and then give v - 1.
  const Sample values[] = {3, 12345, VELMORA_VIB_WORKING_MAX - 1, VELMORA_VIB_WORKING_MAX};
  const Params params[] = {{6, 4, 0, 0, 0}, {9, 9, 100, 0.5f, 1.0f}, {3, 12, 50, 2.5f, 0.25f}, {5, 5, 30, 0, 0}};
  for (int k = 0; k < 4; ++k) {
    Velmora_VIB* image = Constant(33, 21, values[k]);
    for (Sample got : Extract(image, params[k])) ASSERT_EQ(got, values[k]);
    Velmora_VIB_Free(image);
  }
}

TEST(BackgroundExtract, SingleBrightPixelDisappears) {
  Velmora_VIB* image = Constant(40, 30, 1000);
  image->red[size_t(12 * 40 + 17)] = VELMORA_VIB_WORKING_MAX;
  for (Sample got : Extract(image, Params{3, 3, 50, 0, 0})) ASSERT_EQ(got, 1000);
  Velmora_VIB_Free(image);
}

TEST(BackgroundExtract, EmptyWindowOfTheMeanKeepsTheMinimum) {
  VELMORA_CPU_BODY_ONLY("exact samples; the float round trip of a 30-bit sample moves it");
  // g = -3: a window over the left edge shrinks by three times the overflow
  // above and below, which leaves the window of column 0 empty in both stages.
  Velmora_VIB* image = MakeImage(12, 5, [](int32_t x, int32_t y, int) { return Sample(100 * x + y); });
  const Params p{4, 1, 0, 0, -3.0f};
  const std::vector<Sample> src = Plane(image, image->red);
  const Literal lit(12, 5, p);
  Velmora_VIB_BackgroundGeometry geo;
  Velmora_VIB_BackgroundExtract_GeometryInit(&geo, 12, 5, p.hsize, p.vsize, p.angle, p.s, p.g);
  const Velmora_VIB_BackgroundWindow win = Velmora_VIB_BackgroundExtract_Window(&geo, 0, 2, 6, true);
  EXPECT_GT(win.top, win.bottom);
  Velmora_VIB_BackgroundExtract_GeometryFree(&geo);
  const std::vector<Sample> got = Extract(image, p);
  EXPECT_EQ(got, lit.Run(src, image->maxValue, true));
  Velmora_VIB_Free(image);
}

TEST(BackgroundExtract, TinyPlanes) {
  Velmora_VIB* one = Constant(1, 1, 77);
  EXPECT_EQ(Extract(one, Params{10, 10, 100, 1, 1}), std::vector<Sample>{77});
  Velmora_VIB_Free(one);
  Velmora_VIB* row = MakeImage(5, 1, [](int32_t x, int32_t, int) { return Sample(10 + x); });
  EXPECT_EQ(Extract(row, Params{1, 1, 0, 0, 0}), (std::vector<Sample>{10, 10, 11, 12, 12}));
  Velmora_VIB_Free(row);
}

TEST(BackgroundExtract, CancelStopsTheWorkersAndStillReturns) {
  VELMORA_CPU_BODY_ONLY("progress and cancellation");
  Velmora_VIB* image = Random(64, 300, 5);
  int calls = 0;
  const auto stop = [](void* context, int32_t, int32_t total) {
    ++*static_cast<int*>(context);
    EXPECT_EQ(total, 300);
    return 1;
  };
  WorkerCount wc(2);
  Extract(image, Params{5, 5, 0, 0, 0}, stop, &calls);
  EXPECT_GE(calls, 2);
  EXPECT_LE(calls, 4);  // each worker stops at its first band, in each stage
  Velmora_VIB_Free(image);
}
