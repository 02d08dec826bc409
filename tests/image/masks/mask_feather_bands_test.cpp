// The grow and shrink weight planes in row bands on the workers against the
// passes one row after the other (the form they had before): the same bits on
// masks large enough to be banded, of odd sizes, with several worker counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/masks/mask_builders.h"

namespace {

typedef Velmora_VIB_Sample Sample;

Sample FeatherFloorDiv(Sample a, Sample k) {
  Sample q = a / k;
  if ((a % k) != 0 && a < 0) --q;
  return q;
}

// The weight plane as the passes gave it row after row on one thread.
Sample* SerialFeather(const Velmora_VIB* mask, int n, bool passes, bool shrink) {
  const int32_t w = mask->width, h = mask->height;
  const Sample top = mask->maxValue;
  Sample* b = Velmora_VIB_PlaneClone(mask, mask->red);
  Sample* c = Velmora_VIB_PlaneNewZero(mask);
  auto at = [&](int32_t x, int32_t y) { return size_t(y) * size_t(uint32_t(mask->stride)) + size_t(x); };
  for (int i = 0; passes && i < n; ++i) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        Sample sum = 0, k = 0;
        for (auto [u, z] : {std::pair{x - 1, y}, std::pair{x + 1, y}, std::pair{x, y - 1}, std::pair{x, y + 1}}) {
          if (u < 0 || z < 0 || u >= w || z >= h) continue;
          sum = Velmora_VIB_Add2(sum, shrink ? b[at(u, z)] : Velmora_VIB_Sub2(top, b[at(u, z)]));
          ++k;
        }
        const size_t j = at(x, y);
        if (!k) {
          c[j] = b[j];
        } else if (shrink) {
          const Sample r = Velmora_VIB_Add2(b[j], FeatherFloorDiv(sum, k));
          c[j] = r > top ? top : r;
        } else {
          const Sample r = Velmora_VIB_Sub2(b[j], FeatherFloorDiv(sum, k));
          c[j] = r < 0 ? 0 : r;
        }
      }
    std::swap(b, c);
  }
  Sample* out = Velmora_VIB_FractionalGaussianBlurChannel(mask, b, nullptr, nullptr, double(n + 1) * 0.5);
  Velmora_VIB_PlaneFree(b);
  Velmora_VIB_PlaneFree(c);
  return out;
}

TEST(MaskFeatherBands, GrowAndShrinkMatchTheSerialPasses) {
  struct {
    int32_t w, h, n, workers;
  } cases[] = {{601, 437, 4, 8}, {523, 509, 2, 3}, {1031, 255, 5, 1}, {97, 61, 3, 6}};
  for (const auto& c : cases) {
    Velmora_VIB_Workers_OverrideCount(c.workers);
    Velmora_VIB* mask = Velmora_VIB_New(c.w, c.h);
    uint32_t seed = 5;
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        seed = seed * 1664525u + 1013904223u;
        // Patches of selection with noisy values, some beyond the range.
        const bool on = ((x / 37) + (y / 23)) % 3 == 0;
        const Sample v = on ? mask->maxValue - Sample(seed >> 24) : Sample(seed >> 26) - 8;
        mask->red[Velmora_VIB_Index(mask, x, y)] = v;
      }
    for (bool shrink : {false, true}) {
      Sample* got =
          shrink ? Velmora_VIB_MaskShrinkAndFeatherBounds(mask, c.n) : Velmora_VIB_MaskGrowAndFeatherBounds(mask, c.n);
      Sample* expected = SerialFeather(mask, c.n, shrink || (c.w > 1 && c.h > 1), shrink);
      int64_t differing = 0;
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x)
          differing += got[Velmora_VIB_Index(mask, x, y)] != expected[Velmora_VIB_Index(mask, x, y)];
      EXPECT_EQ(differing, 0) << c.w << "x" << c.h << " n " << c.n << " workers " << c.workers << " shrink " << shrink;
      Velmora_VIB_PlaneFree(got);
      Velmora_VIB_PlaneFree(expected);
    }
    Velmora_VIB_Free(mask);
  }
  Velmora_VIB_Workers_OverrideCount(0);
}

}  // namespace
