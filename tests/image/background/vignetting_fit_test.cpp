// The vignetting fit, whose trial centres are scored side by side in vector
// lanes, against the fit that scores one centre after the other: the whole
// model, sample for sample, at every instruction-set level up to the one in force.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "band_test_images.h"
#include "image/background/vignetting.h"
#include "image/background/vignetting_flatness.h"
#include "image/geometry/scale.h"
#include "simd_levels.h"

namespace {

// The fit of one plane as it was, centre after centre, and its render.
void OneByOneFitPlane(const Velmora_VIB* reduced, const Velmora_VIB_Sample* rplane, const Velmora_VIB* result,
                      Velmora_VIB_Sample* full, bool multiply, int32_t u, float scale, const float* curves) {
  constexpr int32_t kExtent = 128, kOffsetBound = 128 / 3, kMargin = 128 / 24;
  const int32_t w = reduced->width, h = reduced->height;
  const float m = float(result->maxValue);
  const int32_t dx0 = -w / 2 - kOffsetBound, dy0 = -h / 2 - kOffsetBound;
  const int32_t dw = w + 2 * kOffsetBound, dh = h + 2 * kOffsetBound;
  std::vector<int32_t> dist(size_t(dw) * size_t(dh));
  for (int32_t j = 0; j < dh; ++j)
    for (int32_t i = 0; i < dw; ++i) {
      const double a = double(i + dx0), b = double(j + dy0);
      dist[size_t(j) * size_t(dw) + size_t(i)] = int32_t(std::sqrt(a * a + b * b));
    }
  float best = -1.0f, strength = 0.0f, curveStrength = 0.0f;
  int32_t bx = 0, by = 0;
  int32_t boxLeft = kExtent, boxRight = -kExtent, boxTop = kExtent, boxBottom = -kExtent;
  int32_t ixLo = -kOffsetBound, ixHi = kOffsetBound, iyLo = -kOffsetBound, iyHi = kOffsetBound;
  for (int32_t j = 0; j < kVelmora_VignettingCurves; ++j, curveStrength += 0.005f) {
    const float* curve = curves + size_t(j) * size_t(u + 1);
    bool improved = false;
    for (int32_t ox = ixLo; ox <= ixHi; ++ox)
      for (int32_t oy = iyLo; oy <= iyHi; ++oy) {
        float sum = 0.0f, lo = 1000000.0f * m, hi = -1000000.0f * m;
        int32_t count = 0;
        bool rejected = false;
        for (int32_t y = 0; y < h && !rejected; ++y) {
          const int32_t* drow = dist.data() + size_t(y - h / 2 + oy - dy0) * size_t(dw) + size_t(-w / 2 + ox - dx0);
          const Velmora_VIB_Sample* v = rplane + size_t(y) * size_t(uint32_t(reduced->stride));
          for (int32_t x = 0; x < w; ++x) {
            const int32_t d = drow[x];
            if (d >= u || curve[d] <= 0.0f) {
              rejected = true;
              break;
            }
            const float q = multiply ? float(v[x]) / (m / curve[d]) : float(v[x]) / (curve[d] * m);
            sum += q;
            lo = std::min(lo, q);
            hi = std::max(hi, q);
            ++count;
          }
        }
        if (rejected || count == 0) continue;
        const float f = (sum / float(count) - lo) / (hi - lo);
        if (f < best || best == -1.0f || best != best) {
          best = f;
          strength = curveStrength;
          bx = ox;
          by = oy;
          boxLeft = std::min(boxLeft, ox);
          boxRight = std::max(boxRight, ox);
          boxTop = std::min(boxTop, oy);
          boxBottom = std::max(boxBottom, oy);
          improved = true;
        }
      }
    if (!improved) break;
    ixLo = std::max(-kOffsetBound, boxLeft - kMargin);
    ixHi = std::min(kOffsetBound, boxRight + kMargin);
    iyLo = std::max(-kOffsetBound, boxTop - kMargin);
    iyHi = std::min(kOffsetBound, boxBottom + kMargin);
  }
  const int32_t half = std::max(result->width, result->height) / 2;
  const float step = strength * 1.5707964f / float(int32_t(std::sqrt(2.0 * double(half) * double(half)) + 1));
  const double top = double(result->maxValue);
  for (int32_t y = 0; y < result->height; ++y) {
    Velmora_VIB_Sample* out = full + size_t(y) * size_t(uint32_t(result->stride));
    const float fy = float(y - result->height / 2) + float(by) * scale;
    for (int32_t x = 0; x < result->width; ++x) {
      const float fx = float(x - result->width / 2) + float(bx) * scale;
      const int32_t r = int32_t(std::sqrt(double(fx * fx + fy * fy)));
      const double c = std::cos(double(float(r) * step)), c2 = c * c;
      const float f = float(c2 * c2);
      if (f > 0.0f) out[x] = Velmora_VIB_Trunc(multiply ? top / double(f) : double(f) * top);
    }
  }
}

Velmora_VIB* OneByOneModel(const Velmora_VIB* image, int mode) {
  Velmora_VIB* result = Velmora_VIB_Clone(image);
  const float e = float(image->width) * 0.0078125f;
  const int32_t rw = std::max(1, int32_t(float(image->width) / e));
  const int32_t rh = std::max(1, int32_t(float(image->height) / e));
  Velmora_VIB* reduced = Velmora_VIB_Scale_Bilinear(image, rw, rh);
  const int32_t m = std::max(reduced->width, reduced->height);
  const int32_t u = int32_t(std::sqrt(2.0 * double(m / 2) * double(m / 2)));
  float* curves = Velmora_VIB_VignettingModel_GenerateLUT(u);
  const Velmora_VIB_Sample* from[5] = {reduced->red, reduced->green, reduced->blue, reduced->alpha, reduced->lum};
  Velmora_VIB_Sample* to[5] = {result->red, result->green, result->blue, result->alpha, result->lum};
  // A plane equal to an earlier one takes its model (the fit reads the plane
  // only): grey images fit once.
  const size_t n = Velmora_VIB_PlaneSamples(image), rn = Velmora_VIB_PlaneSamples(reduced);
  for (int i = 0; i < 5; ++i) {
    if (!from[i] || !to[i]) continue;
    int same = 0;
    while (same < i && !(from[same] && to[same] && std::equal(from[i], from[i] + rn, from[same]))) ++same;
    if (same < i) std::copy(to[same], to[same] + n, to[i]);
    else OneByOneFitPlane(reduced, from[i], result, to[i], mode != 0, u, e, curves);
  }
  std::free(curves);
  Velmora_VIB_Free(reduced);
  return result;
}

enum class FitField { kNoise, kFlat, kVignette, kCornerVignette };

// Samples of a field: noise, a constant, or a cos^4 fall-off (with a little
// noise) centred off the middle or on a corner; grey ones the red plane's
// samples in all three.
Velmora_VIB* FitImage(int32_t w, int32_t h, bool colour, FitField field, uint32_t seed) {
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 7;
  const double cx = field == FitField::kCornerVignette ? 0.0 : w * 0.6,
               cy = field == FitField::kCornerVignette ? 0.0 : h * 0.35;
  const double reach = std::sqrt(double(w) * w + double(h) * h);
  Velmora_VIB* image = bandtest::MakeImage(w, h, [&](int32_t x, int32_t y, int c) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const double noise = double(state >> 40) / double(1 << 24);
    const double top = double(bandtest::kMax);
    if (field == FitField::kNoise) return bandtest::Sample(noise * top);
    if (field == FitField::kFlat) return bandtest::Sample(top * 0.4);
    const double r = std::hypot(x - cx, y - cy) / reach, a = std::cos(r * (1.1 + 0.1 * c));
    return bandtest::Sample(top * (0.8 * a * a * a * a + 0.02 * noise));
  });
  if (!colour) {
    const size_t n = Velmora_VIB_PlaneSamples(image);
    std::copy(image->red, image->red + n, image->green);
    std::copy(image->red, image->red + n, image->blue);
  }
  return image;
}

}  // namespace

// Unoptimised, under the sanitizers, the centre-by-centre fit takes seconds
// a plane: there the very wide field and the one where every centre is
// rejected stand for the table.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kVignettingFitShortOnly = true;
#else
constexpr bool kVignettingFitShortOnly = false;
#endif

TEST(VignettingFit, ModelsMatchTheCentreByCentreFit) {
  const struct {
    int32_t w, h;
    bool colour;
    FitField field;
    int mode;
    bool shortFit;
  } cases[] = {
      {96, 64, true, FitField::kVignette, 0, false},         // a camera's 3:2, reduced to 128 x 85
      {64, 43, false, FitField::kCornerVignette, 1, false},  // best centres on the box's edge, many rejected
      {256, 4, false, FitField::kCornerVignette, 0, true},   // very wide: 128 x 2
      {130, 1, true, FitField::kVignette, 1, false},         // one row
      {1, 1, false, FitField::kNoise, 0, true},              // one column: 128 x 128, every centre rejected
      {10, 12, false, FitField::kVignette, 0, false},        // tall: 128 x 153
      {40, 30, false, FitField::kFlat, 1, false},
  };
  for (const auto& c : cases) {
    if (kVignettingFitShortOnly && !c.shortFit) continue;
    Velmora_VIB* image = FitImage(c.w, c.h, c.colour, c.field, uint32_t(c.w * 131 + c.h));
    Velmora_VIB* want = OneByOneModel(image, c.mode);
    for (Velmora_SimdLevel level : simdtest::EachLevel()) {
      const simdtest::Scope scope(level);
      const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " field " +
                               std::to_string(int(c.field)) + " mode " + std::to_string(c.mode) + " at " +
                               Velmora_Simd_LevelName(level);
      Velmora_VIB* got = Velmora_VIB_VignettingModel(image, c.mode, nullptr, nullptr);
      const Velmora_VIB_Sample* g[3] = {got->red, got->green, got->blue};
      const Velmora_VIB_Sample* o[3] = {want->red, want->green, want->blue};
      for (int p = 0; p < 3; ++p) {
        ASSERT_EQ(g[p] == nullptr, o[p] == nullptr) << what;
        if (g[p]) {
          EXPECT_EQ(bandtest::Plane(got, g[p]), bandtest::Plane(want, o[p])) << what << " plane " << p;
        }
      }
      Velmora_VIB_Free(got);
    }
    // Rendered over the image itself, the model is the same: the fit reads
    // its reduced copy alone, and where the fall-off is not above zero the
    // image's samples stay as a copy's do.
    Velmora_VIB* inPlace = Velmora_VIB_Clone(image);
    Velmora_VIB_VignettingModelInPlace(inPlace, c.mode, nullptr, nullptr);
    EXPECT_EQ(bandtest::Plane(inPlace, inPlace->red), bandtest::Plane(want, want->red)) << c.w << "x" << c.h;
    EXPECT_EQ(bandtest::Plane(inPlace, inPlace->green), bandtest::Plane(want, want->green)) << c.w << "x" << c.h;
    EXPECT_EQ(bandtest::Plane(inPlace, inPlace->blue), bandtest::Plane(want, want->blue)) << c.w << "x" << c.h;
    Velmora_VIB_Free(inPlace);
    Velmora_VIB_Free(want);
    Velmora_VIB_Free(image);
  }
}

namespace {

// The scores one centre after the other, each its one chain over the pixels.
void ChainScores(const std::vector<float>& values, int32_t w, int32_t h, const std::vector<float>& window,
                 size_t stride, int32_t cols, int32_t rows, float* flatness, uint8_t* rejected) {
  for (int32_t i = 0; i < cols; ++i)
    for (int32_t k = 0; k < rows; ++k) {
      float sum = 0.0f, lo = 4.0e6f, hi = -4.0e6f;
      bool bad = false;
      for (int32_t y = 0; y < h && !bad; ++y)
        for (int32_t x = 0; x < w && !bad; ++x) {
          const float d = window[size_t(k + y) * stride + size_t(i + x)];
          bad = d < 0.0f;
          const float q = values[size_t(y) * size_t(w) + size_t(x)] / d;
          sum += q;
          lo = std::min(lo, q);
          hi = std::max(hi, q);
        }
      const size_t at = size_t(i) * size_t(rows) + size_t(k);
      rejected[at] = bad;
      if (!bad) flatness[at] = (sum / float(w * h) - lo) / (hi - lo);
    }
}

}  // namespace

// Boxes of one to three lane units and ragged edges, windows with rejecting
// denominators inside (not only at the corners), infinite ones, and a flat
// plane (hi = lo): every instruction-set level gives the chain's scores bit for bit.
TEST(VignettingFit, ScoresMatchTheChainOfEachCentre) {
  const struct {
    int32_t w, h, cols, rows;
    bool flat;
  } cases[] = {{1, 1, 1, 1, false},   {5, 3, 7, 2, false},   {13, 4, 8, 3, false},  {9, 2, 9, 1, false},
               {17, 5, 16, 2, false}, {31, 3, 17, 4, false}, {40, 2, 33, 3, false}, {6, 4, 20, 2, true}};
  uint64_t state = 12345;
  auto next = [&state]() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(state >> 33);
  };
  for (const auto& c : cases) {
    std::vector<float> values(size_t(c.w) * size_t(c.h));
    for (float& v : values) v = c.flat ? 1000.0f : float(next() % 4096u);
    const size_t stride = size_t(c.cols + c.w - 1 + kVelmora_VignettingWindowPad);
    std::vector<float> window(size_t(c.rows + c.h - 1) * stride, -1.0f);
    for (int32_t r = 0; r < c.rows + c.h - 1; ++r)
      for (int32_t x = 0; x < c.cols + c.w - 1; ++x) {
        const uint32_t pick = next() % 150u;
        float& d = window[size_t(r) * stride + size_t(x)];
        d = c.flat ? 0.5f : (pick == 0 ? -1.0f : (pick == 1 ? INFINITY : 0.25f + float(next() % 1000u) / 250.0f));
      }
    const size_t n = size_t(c.cols) * size_t(c.rows);
    std::vector<float> wantF(n, 0.0f), gotF(n, 0.0f);
    std::vector<uint8_t> wantR(n, 2), gotR(n, 2);
    ChainScores(values, c.w, c.h, window, stride, c.cols, c.rows, wantF.data(), wantR.data());
    for (Velmora_SimdLevel level : simdtest::EachLevel()) {
      const simdtest::Scope scope(level);
      std::fill(gotF.begin(), gotF.end(), 0.0f);
      std::fill(gotR.begin(), gotR.end(), 2);
      Velmora_VignettingFlatness(values.data(), c.w, c.h, window.data(), stride, c.cols, c.rows, 4.0e6f, -4.0e6f,
                                 gotF.data(), gotR.data());
      const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " box " + std::to_string(c.cols) +
                               "x" + std::to_string(c.rows) + " at " + Velmora_Simd_LevelName(level);
      ASSERT_EQ(gotR, wantR) << what;
      for (size_t a = 0; a < n; ++a) {
        uint32_t g, o;
        std::memcpy(&g, &gotF[a], 4);
        std::memcpy(&o, &wantF[a], 4);
        if (!wantR[a]) {
          ASSERT_EQ(g, o) << what << " centre " << a;
        }
      }
    }
  }
}
