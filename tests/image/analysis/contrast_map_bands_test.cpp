/*
 * Checks that contrast maps computed in row bands on several workers match, sample for sample, the
 * maps computed without that split. One test runs each map function with one worker and with five
 * and compares the planes. The other builds a reference in two steps, first transferring every
 * sample and then mapping the finished plane, and compares it with the functions that do both at
 * once. The worker count is a setting shared by all these calls, so it is set before the maps are
 * made and put back to 0 afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "image/analysis/contrast_map.h"
#include "image/core/workers.h"

namespace {

// Large planes are mapped in row bands on the workers: any worker count gives
// the samples of one pass, edges and band seams included.
TEST(ContrastMapBands, SameSamplesForEveryWorkerCount) {
  // Three padding samples end each row. They are filled like the rest, but only the first w
  // columns are compared.
  const int32_t w = 640, h = 480, stride = 643;
  Velmora_VIB_Sample* plane = Velmora_VIB_PlaneAlloc(stride, h);
  const Velmora_VIB_Sample max = Velmora_VIB_MaxForBits(sizeof(Velmora_VIB_Sample) == 8 ? 30 : 15);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < stride; ++x)
      plane[size_t(y) * stride + x] =
          Velmora_VIB_Sample((int64_t(x) * 7919 + int64_t(y) * 104729) % (int64_t(max) + 1));
  // The table has 2^24 entries because a level from 0 to 1 is scaled by 16777215 to index it, so
  // level 1 uses the very last entry.
  std::vector<double> table(size_t(1) << 24);
  for (size_t i = 0; i < table.size(); ++i) table[i] = double(i & 1023) / 1023.0;
  using Maker = Velmora_VIB_Sample* (*)(const Velmora_VIB_Sample*, Velmora_VIB_Sample, const double*);
  // The lambdas have to convert to the plain function pointer type Maker and so cannot capture;
  // static locals can be used without capturing.
  static int32_t W = w, H = h, S = stride;
  const Maker makers[] = {
      [](const Velmora_VIB_Sample* p, Velmora_VIB_Sample m, const double*) {
        return Velmora_VIB_GenerateContrastMapChannel(W, H, S, m, p);
      },
      [](const Velmora_VIB_Sample* p, Velmora_VIB_Sample m, const double*) {
        return Velmora_VIB_GenerateVisualContrastMapChannel(W, H, S, m, p);
      },
      [](const Velmora_VIB_Sample* p, Velmora_VIB_Sample m, const double*) {
        return Velmora_VIB_GenerateInverseVisualContrastMapChannel(W, H, S, m, p);
      },
      [](const Velmora_VIB_Sample* p, Velmora_VIB_Sample m, const double* t) {
        return Velmora_VIB_GenerateVisualContrastMapChannelHistogramXlat(W, H, S, m, t, p);
      },
  };
  for (size_t k = 0; k < std::size(makers); ++k) {
    Velmora_VIB_Workers_OverrideCount(1);
    Velmora_VIB_Sample* one = makers[k](plane, max, table.data());
    Velmora_VIB_Workers_OverrideCount(5);
    Velmora_VIB_Sample* many = makers[k](plane, max, table.data());
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        ASSERT_EQ(one[size_t(y) * stride + x], many[size_t(y) * stride + x]) << k << " " << x << "," << y;
    Velmora_VIB_PlaneFree(many);
    Velmora_VIB_PlaneFree(one);
  }
  Velmora_VIB_Workers_OverrideCount(0);
  Velmora_VIB_PlaneFree(plane);
}

// The transfers as the maps apply them before taking the map of the result.
double LevelOf(Velmora_VIB_Sample v, Velmora_VIB_Sample max) {
  // Multiplies by the reciprocal instead of dividing, which can round differently in the last bit.
  // The planes are compared for equality, so even such a small change here could matter.
  const double t = double(v) * (1.0 / double(max));
  return t < 0 ? 0 : (t > 1 ? 1 : t);
}
// Rounding in the power formulas may leave a result slightly outside 0..1; clamping keeps the
// scaled sample within 0..max.
double UnitOf(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// The two passes the banded maps of a transfer stand for: the whole plane
// transferred, then its contrast map.
Velmora_VIB_Sample* TwoPassMap(int32_t w, int32_t h, int32_t stride, Velmora_VIB_Sample max,
                               const Velmora_VIB_Sample* plane, int kind, const double* table) {
  Velmora_VIB_Sample* tmp = Velmora_VIB_PlaneAlloc(stride, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = size_t(y) * size_t(stride) + size_t(x);
      const double t = LevelOf(plane[i], max);
      double v;
      // Kind 0 is the sRGB encoding curve and kind 1 its inverse, each with a linear part near
      // black. The factors of kind 1 are 1 / 1.055 and 1 / 12.92. Any other kind looks the level
      // up in the table.
      if (kind == 0) v = UnitOf(t > 0.0031308 ? 1.055 * std::pow(t, 0.4166666666666667) - 0.055 : 12.92 * t);
      else if (kind == 1)
        v = UnitOf(t > 0.04045 ? std::pow((t + 0.055) * 0.9478672985781991, 2.4) : t * 0.07739938080495357);
      else v = table[unsigned(long(t * 16777215.0))];
      tmp[i] = Velmora_VIB_Sample(v * double(max));
    }
  Velmora_VIB_Sample* out = Velmora_VIB_GenerateContrastMapChannel(w, h, stride, max, tmp);
  Velmora_VIB_PlaneFree(tmp);
  return out;
}

// The banded maps of the visual, inverse visual and table transfers give the
// samples of the two passes, for odd sizes, padded rows, samples outside the
// range and bands of a few rows to many.
TEST(ContrastMapBands, TransferredMapsEqualTheTwoPasses) {
  struct Case {
    int32_t w, h, stride, workers;
  };
  // Each plane has slightly more than 2^18 samples, for example 641 * 409 = 262169. Sizes should
  // stay large, as only large planes are split into bands. 67 rows for 8 workers give bands of a
  // few rows, 1001 rows for 7 give long ones.
  const Case cases[] = {{641, 409, 641, 1}, {513, 517, 520, 3}, {4099, 67, 4101, 8}, {262, 1001, 262, 7}};
  const Velmora_VIB_Sample max = Velmora_VIB_MaxForBits(sizeof(Velmora_VIB_Sample) == 8 ? 30 : 15);
  std::vector<double> table(size_t(1) << 24);
  // Neighbouring entries lie far apart: the numerators begin 0, 2481, 866, so an index that is off
  // by one changes the result visibly.
  for (size_t i = 0; i < table.size(); ++i) table[i] = double((i * 2654435761u) & 4095) / 4095.0;
  for (const Case& c : cases) {
    Velmora_VIB_Sample* plane = Velmora_VIB_PlaneAlloc(c.stride, c.h);
    uint64_t state = uint64_t(c.w) * 31 + uint64_t(c.h);
    for (size_t i = 0; i < size_t(c.stride) * size_t(c.h); ++i) {
      // A linear congruential step modulo 2^64, seeded from the plane's size so each run repeats
      // the same samples. The upper bits are used because the low bits of such a generator repeat
      // after short periods.
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      // A few samples below 0 and above the maximum.
      plane[i] = Velmora_VIB_Sample(int64_t((state >> 33) % uint64_t(max + max / 8)) - int64_t(max / 16));
    }
    // This count also applies to the contrast map inside TwoPassMap, so the reference is itself
    // banded; the test above is what ties banded maps to those of a single worker.
    Velmora_VIB_Workers_OverrideCount(c.workers);
    for (int kind = 0; kind < 3; ++kind) {
      Velmora_VIB_Sample* want = TwoPassMap(c.w, c.h, c.stride, max, plane, kind, table.data());
      Velmora_VIB_Sample* got =
          kind == 0 ? Velmora_VIB_GenerateVisualContrastMapChannel(c.w, c.h, c.stride, max, plane)
          : kind == 1
              ? Velmora_VIB_GenerateInverseVisualContrastMapChannel(c.w, c.h, c.stride, max, plane)
              : Velmora_VIB_GenerateVisualContrastMapChannelHistogramXlat(c.w, c.h, c.stride, max, table.data(), plane);
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x)
          ASSERT_EQ(want[size_t(y) * c.stride + x], got[size_t(y) * c.stride + x])
              << "kind " << kind << ", " << c.w << " x " << c.h << ", " << c.workers << " workers, at " << x << ","
              << y;
      Velmora_VIB_PlaneFree(want);
      Velmora_VIB_PlaneFree(got);
    }
    Velmora_VIB_Workers_OverrideCount(0);
    Velmora_VIB_PlaneFree(plane);
  }
}

}  // namespace
