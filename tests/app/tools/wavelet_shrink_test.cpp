// The shrinkage of a wavelet layer row by row with the vector bodies against
// one pixel at a time, on rows whose samples, levels and sums reach the edges
// of the range the vector bodies take (where they hand groups of pixels back)
// and rows of every length around the vector widths; the vector bodies at
// every instruction-set level up to the one in force (the app tests run only
// at the widest).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/core/vib.h"
#include "image/simd_levels.h"
#include "tools/wavelet/wavelet.h"
#include "tools/wavelet/wavelet_shrink.h"

namespace {

uint64_t ShrinkNext(uint64_t& r) {
  r = r * 6364136223846793005ull + 1442695040888963407ull;
  return r >> 17;
}

struct ShrinkCase {
  const char* name;
  int32_t width;
  int64_t detail;    // the layers' magnitudes, up to
  int64_t gain;      // the gain map's, up to (0: no gain map)
  double noise;      // W0 as a share of the maximum
  int64_t oddEvery;  // every so many pixels one sample from odd (0: none)
  bool full;         // every scale at full strength (factors 0: the samples' own size bounds no sum)
};

// Samples that leave the vector bodies' range (as far as the plain form's
// sums stay within 64-bit integers).
int64_t OddSample(uint64_t& r) {
  const int64_t odd[] = {int64_t(1) << 50, -(int64_t(1) << 50), (int64_t(1) << 50) - 1, 1 - (int64_t(1) << 50),
                         int64_t(1) << 52, -(int64_t(1) << 52), int64_t(1) << 45,       -(int64_t(1) << 47)};
  return odd[ShrinkNext(r) % (sizeof odd / sizeof odd[0])];
}

TEST(WaveletShrink, VectorRowsMatchOnePixelAtATime) {
  if (sizeof(Velmora_VIB_Sample) != 8) GTEST_SKIP() << "the vector bodies take 64-bit samples";
  const ShrinkCase cases[] = {
      {"ordinary detail", 67, int64_t(1) << 24, int64_t(1) << 31, 0.02, 0, false},
      {"detail of the full range", 61, int64_t(1) << 31, int64_t(1) << 31, 0.05, 0, false},
      {"sums past 2^40", 45, int64_t(1) << 38, int64_t(1) << 31, 0.01, 0, false},
      {"no gain map, no noise", 38, int64_t(1) << 26, 0, 0.0, 0, false},
      {"no noise, faint detail (levels 0 made 1)", 41, 1, int64_t(1) << 31, 0.0, 0, false},
      {"levels past 2^50", 29, int64_t(1) << 20, int64_t(1) << 62, 0.9, 0, false},
      {"negative gains", 33, int64_t(1) << 24, -(int64_t(1) << 31), 0.02, 0, false},
      {"samples outside the range", 70, int64_t(1) << 28, int64_t(1) << 31, 0.02, 5, false},
      {"samples outside the range, full strength", 70, int64_t(1) << 28, int64_t(1) << 31, 0.02, 5, true},
  };
  uint64_t r = 0x9E3779B97F4A7C15ull;
  for (const ShrinkCase& c : cases)
    for (int32_t width : {c.width, 1, 3, 4, 5, 7, 8, 9, 12, 17}) {
      SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(width));
      const int32_t height = 3;
      Velmora_WaveletPrepared pr{};
      for (Velmora_VIB*& layer : pr.layers) {
        layer = Velmora_VIB_New(width, height);
        const size_t n = Velmora_VIB_PlaneSamples(layer);
        for (size_t i = 0; i < n; ++i) {
          const int64_t v = int64_t(ShrinkNext(r) % uint64_t(2 * c.detail + 1)) - c.detail;
          layer->red[i] = c.oddEvery && ShrinkNext(r) % uint64_t(c.oddEvery) == 0 ? OddSample(r) : v;
        }
      }
      Velmora_VIB* work = Velmora_VIB_New(width, height);
      std::vector<Velmora_VIB_Sample> gain(Velmora_VIB_PlaneSamples(work));
      if (c.gain != 0) {
        for (Velmora_VIB_Sample& g : gain)
          g = Velmora_VIB_Sample(int64_t(ShrinkNext(r) % uint64_t(c.gain < 0 ? -c.gain : c.gain)) *
                                 (c.gain < 0 && ShrinkNext(r) % 2 ? -1 : 1));
        gain[0] = 0;
        pr.gain = gain.data();
      }
      for (int a = 0; a < 6; ++a)
        for (int p = 0; p < 100; ++p) pr.percentile[a][p][0] = c.detail / 100 * (100 - p) / 4;
      for (int32_t layer = 0; layer < 5; ++layer) {
        Velmora_WaveletParams params{};
        Velmora_WaveletShrinkJob job{};
        job.prepared = &pr;
        job.params = &params;
        job.layer = layer;
        job.x0 = 0, job.y0 = 0, job.x1 = width, job.y1 = height;
        job.regionStride = work->stride;
        job.work = work;
        job.noise = Velmora_VIB_Sample(double(work->maxValue) * c.noise);
        job.percentileIndex = layer * 20;
        for (int j = 0; j < 6; ++j) {
          job.weight[j] = j == layer ? 1.0 : 1.0 / (1 + (j - layer) * (j - layer));
          job.factor[j] = j == 5 ? 100.0 : c.full ? 0.0 : (256 - 2.56 * (40 + 12 * j)) * 0.390625;
        }
        // The same work plane and Rem from both, row by row.
        std::vector<Velmora_VIB_Sample> start(work->red, work->red + Velmora_VIB_PlaneSamples(work));
        std::vector<Velmora_VIB_Sample> remA(start.size(), 0), remB(start.size(), 0);
        for (Velmora_VIB_Sample& v : start) v = Velmora_VIB_Sample(int64_t(ShrinkNext(r) % 100000));
        std::memcpy(work->red, start.data(), start.size() * sizeof start[0]);
        job.removed = remB.data();
        for (int32_t y = 0; y < height; ++y) Velmora_Wavelet_ShrinkRow(job, y, false);
        const std::vector<Velmora_VIB_Sample> plainWork(work->red, work->red + start.size());
        for (Velmora_SimdLevel level : simdtest::EachLevel()) {
          simdtest::Scope scope(level);
          std::memcpy(work->red, start.data(), start.size() * sizeof start[0]);
          std::fill(remA.begin(), remA.end(), 0);
          job.removed = remA.data();
          for (int32_t y = 0; y < height; ++y) Velmora_Wavelet_ShrinkRow(job, y, true);
          EXPECT_EQ(std::memcmp(plainWork.data(), work->red, start.size() * sizeof start[0]), 0)
              << "layer " << layer << " at " << Velmora_Simd_LevelName(level);
          EXPECT_EQ(remA, remB) << "layer " << layer << " at " << Velmora_Simd_LevelName(level);
        }
      }
      for (Velmora_VIB* layer : pr.layers) Velmora_VIB_Free(layer);
      Velmora_VIB_Free(work);
    }
}

}  // namespace
