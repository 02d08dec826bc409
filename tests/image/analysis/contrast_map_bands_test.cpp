#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "image/analysis/contrast_map.h"
#include "image/core/workers.h"

namespace {

// Large planes are mapped in row bands on the workers: any worker count gives
// the samples of one pass, edges and band seams included.
TEST(ContrastMapBands, SameSamplesForEveryWorkerCount) {
  const int32_t w = 640, h = 480, stride = 643;
  Velmora_VIB_Sample* plane = Velmora_VIB_PlaneAlloc(stride, h);
  const Velmora_VIB_Sample max = Velmora_VIB_MaxForBits(sizeof(Velmora_VIB_Sample) == 8 ? 30 : 15);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < stride; ++x)
      plane[size_t(y) * stride + x] =
          Velmora_VIB_Sample((int64_t(x) * 7919 + int64_t(y) * 104729) % (int64_t(max) + 1));
  std::vector<double> table(size_t(1) << 24);
  for (size_t i = 0; i < table.size(); ++i) table[i] = double(i & 1023) / 1023.0;
  using Maker = Velmora_VIB_Sample* (*)(const Velmora_VIB_Sample*, Velmora_VIB_Sample, const double*);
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

}  // namespace
