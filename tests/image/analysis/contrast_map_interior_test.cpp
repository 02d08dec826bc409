#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/analysis/contrast_map.h"
#include "image/core/workers.h"
#include "simd_levels.h"

namespace {

typedef Velmora_VIB_Sample InteriorSample;

InteriorSample InteriorAbs(InteriorSample v) { return v < 0 ? -v : v; }

// The map as the pixel-by-pixel code made it: the interior formula where all
// twelve neighbours lie inside (rows 2 .. h - 3, columns 2 .. w - 3 of a plane
// wider than 4), the weighted mean over the neighbours inside elsewhere.
std::vector<InteriorSample> PixelByPixelMap(const InteriorSample* plane, int32_t w, int32_t h, int32_t stride) {
  struct Near {
    int32_t dx, dy;
    InteriorSample weight;
  };
  static const Near kNear[12] = {{-1, 0, 4}, {1, 0, 4}, {0, -1, 4}, {0, 1, 4}, {-1, -1, 2}, {1, -1, 2},
                                 {-1, 1, 2}, {1, 1, 2}, {-2, 0, 1}, {2, 0, 1}, {0, -2, 1},  {0, 2, 1}};
  std::vector<InteriorSample> out(size_t(w) * size_t(h));
  const auto at = [&](int32_t x, int32_t y) { return plane[size_t(y) * size_t(stride) + size_t(x)]; };
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const InteriorSample c = at(x, y);
      InteriorSample v = 0;
      if (y >= 2 && y < h - 2 && w > 4 && x >= 2 && x < w - 2) {
        const InteriorSample direct = InteriorAbs(c - at(x - 1, y)) + InteriorAbs(c - at(x + 1, y)) +
                                      InteriorAbs(c - at(x, y - 1)) + InteriorAbs(c - at(x, y + 1));
        const InteriorSample diagonal = InteriorAbs(c - at(x - 1, y - 1)) + InteriorAbs(c - at(x + 1, y - 1)) +
                                        InteriorAbs(c - at(x - 1, y + 1)) + InteriorAbs(c - at(x + 1, y + 1));
        const InteriorSample far = InteriorAbs(c - at(x - 2, y)) + InteriorAbs(c - at(x + 2, y)) +
                                   InteriorAbs(c - at(x, y - 2)) + InteriorAbs(c - at(x, y + 2));
        v = (4 * direct + 2 * diagonal + far) / 28;
      } else {
        InteriorSample sum = 0, total = 0;
        for (const Near& n : kNear) {
          const int32_t nx = x + n.dx, ny = y + n.dy;
          if (nx < 0 || nx >= w || ny < 0 || ny >= h) continue;
          sum += n.weight * InteriorAbs(c - at(nx, ny));
          total += n.weight;
        }
        v = total != 0 ? sum / total : 0;
      }
      out[size_t(y) * size_t(w) + size_t(x)] = v;
    }
  return out;
}

// The plain and visual maps against the pixel-by-pixel code: odd and tiny
// sizes, padded rows, banded planes on several worker counts, samples of the
// working range, signed samples whose differences reach past 2^44 in some
// steps (and sums near 2^48 in others), rows where a single sample lies far
// out, and samples two apart by just under 2^44 (the widest differences the
// vector lanes keep, their sums' quotients on both sides of a half); at every
// instruction-set level up to the one in force.
TEST(ContrastMapInterior, MapsEqualThePixelByPixelCode) {
  struct Case {
    int32_t w, h, stride, workers;
    int kind;  // 0: working range, 1: wide signed samples, 2: a few far samples, 3: 0 or 2^44 - 1
  };
  const Case cases[] = {{1, 1, 1, 1, 0},       {5, 5, 5, 1, 0},        {6, 7, 9, 1, 1},       {13, 11, 13, 2, 2},
                        {37, 29, 40, 3, 1},    {100, 9, 101, 1, 0},    {723, 391, 725, 8, 0}, {611, 457, 611, 5, 1},
                        {517, 523, 530, 7, 2}, {4099, 67, 4101, 3, 0}, {31, 19, 33, 1, 3},    {1030, 70, 1030, 4, 3}};
  const InteriorSample max = Velmora_VIB_MaxForBits(sizeof(InteriorSample) == 8 ? 30 : 15);
  for (const Case& c : cases) {
    std::vector<InteriorSample> plane(size_t(c.stride) * size_t(c.h) + 1);
    uint64_t state = uint64_t(c.w) * 131 + uint64_t(c.h) * 7 + uint64_t(c.kind);
    const auto next = [&state] {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      return state >> 11;
    };
    for (size_t i = 0; i < plane.size(); ++i) {
      int64_t v = int64_t(next() % uint64_t(max + 1));
      if (sizeof(InteriorSample) == 8 && c.kind == 1) {
        // Bands of rows whose differences stay below 2^44 and bands past it.
        const int bits = (i / size_t(c.stride)) % 8 < 5 ? 43 : 46;
        v = int64_t(next() % (uint64_t(1) << bits)) - (int64_t(1) << (bits - 1));
      }
      if (sizeof(InteriorSample) == 8 && c.kind == 2 && next() % 997 == 0) v = int64_t(1) << (44 + int(next() % 4));
      if (sizeof(InteriorSample) == 8 && c.kind == 3) v = next() % 3 == 0 ? (int64_t(1) << 44) - 1 : 0;
      plane[i] = InteriorSample(v);
    }
    Velmora_VIB_Workers_OverrideCount(c.workers);
    const std::vector<InteriorSample> want = PixelByPixelMap(plane.data(), c.w, c.h, c.stride);
    for (Velmora_SimdLevel level : simdtest::EachLevel()) {
      const simdtest::Scope scope(level);
      InteriorSample* got = Velmora_VIB_GenerateContrastMapChannel(c.w, c.h, c.stride, max, plane.data());
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x)
          ASSERT_EQ(want[size_t(y) * size_t(c.w) + size_t(x)], got[size_t(y) * size_t(c.stride) + size_t(x)])
              << c.w << " x " << c.h << ", kind " << c.kind << ", at " << x << "," << y << ", "
              << Velmora_Simd_LevelName(level);
      Velmora_VIB_PlaneFree(got);
    }
    Velmora_VIB_Workers_OverrideCount(0);
  }
}

}  // namespace
