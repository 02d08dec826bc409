// The gain map of the per-pixel-reference equalisation in row bands on the
// workers against its serial form (the transfer of both planes row after row,
// then the float gain map): the same bits on grey planes of odd sizes, below
// and above the banded size, with several worker counts; and the whole
// equalisation through it against the serial gain map fed to the same run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cpu_body_only.h"
#include "image/analysis/contrast_map.h"
#include "image/core/workers.h"
#include "image/filters/snr.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// Transfers both planes completely before making the gain map from them, so no band boundary can
// affect the result. The two transferred planes are temporary; the returned map belongs to the
// caller, who releases it with std::free.
float* SerialPerPixelGainMap(const Velmora_VIB* image, const Sample* plane, const Sample* reference, const float* scale,
                             Sample offset, Sample base) {
  Sample* p = Velmora_VIB_PlaneNew(image);
  Sample* q = Velmora_VIB_PlaneNew(image);
  const size_t stride = size_t(uint32_t(image->stride)), width = size_t(uint32_t(image->width));
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      // Planes are addressed by stride but the scale is packed by width, so the two indices part
      // from the second row on wherever the stride is larger.
      const size_t i = size_t(y) * stride + size_t(x);
      const double s = double(scale[size_t(y) * width + size_t(x)]);
      // The offset comes off before scaling, and truncation waits until the base is added. A
      // sample of 1000 with offset 200, scale 1.5 and base 50 becomes 1250. Another order of
      // rounding could change the gain's last bits.
      p[i] = Velmora_VIB_Trunc(double(Velmora_VIB_Sub2(plane[i], offset)) * s + double(base));
      q[i] = Velmora_VIB_Trunc(double(Velmora_VIB_Sub2(reference[i], offset)) * s + double(base));
    }
  float* gain = Velmora_VIB_GenerateFloatGainMap(image, p, q, nullptr, nullptr);
  Velmora_VIB_PlaneFree(p);
  Velmora_VIB_PlaneFree(q);
  return gain;
}

TEST(SnrGainMapBands, PerPixelReferenceMatchesTheSerialForm) {
  VELMORA_CPU_BODY_ONLY("the exact samples of the CPU equalisation");
  struct {
    // Three cases lie just above 2^18 pixels (275237, 269357 and 262637), the other two far below
    // with 2993 and 9.
    int32_t w, h, workers;
  } cases[] = {{613, 449, 8}, {517, 521, 3}, {73, 41, 5}, {1, 9, 2}, {601, 437, 1}};
  for (const auto& c : cases) {
    Velmora_VIB_Workers_OverrideCount(c.workers);
    Velmora_VIB* image = Velmora_VIB_NewNoAllocate(c.w, c.h);
    image->bitsPerChannel = VELMORA_VIB_WORKING_BITS, image->maxValue = VELMORA_VIB_WORKING_MAX;
    Sample* plane = Velmora_VIB_PlaneNew(image);
    Sample* reference = Velmora_VIB_PlaneNew(image);
    std::vector<float> scale(size_t(c.w) * size_t(c.h));
    uint32_t seed = 9;
    // The seed restarts for each case and every pixel draws plane, reference and scale in that
    // order, so changing the draws changes all later data.
    auto next = [&]() { return seed = seed * 1664525u + 1013904223u; };
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        const uint32_t i = Velmora_VIB_Index(image, x, y);
        const bool star = (x % 29) < 3 && (y % 31) < 3;
        plane[i] = Sample((star ? 0.8 : 0.05) * double(image->maxValue)) + Sample(next() >> 14);
        reference[i] = plane[i] / 2 + Sample(next() >> 15);
        // The draw keeps 24 bits, giving scales from 0.5 to about 2.5; a raw value of 2^31 gives
        // 1.5.
        scale[size_t(y) * size_t(c.w) + size_t(x)] = 0.5f + float(next() >> 8) / float(1u << 23);
      }
    // The offset is 2% of the maximum, below the darkest plane level (5%) and the reference's half
    // of it (2.5%), so the differences stay positive.
    const Sample offset = image->maxValue / 50, base = image->maxValue / 40;
    float* got = Velmora_VIB_PerPixelReferenceGainMap(image, plane, reference, scale.data(), offset, base);
    float* expected = SerialPerPixelGainMap(image, plane, reference, scale.data(), offset, base);
    int64_t differing = 0;
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        const uint32_t i = Velmora_VIB_Index(image, x, y);
        // Comparing bytes is stricter than comparing floats: zeros of opposite sign count as
        // different.
        differing += std::memcmp(&got[i], &expected[i], sizeof(float)) != 0;
      }
    EXPECT_EQ(differing, 0) << c.w << "x" << c.h << " workers " << c.workers;
    // The equalisation through the banded map against the serial map run
    // through the same workers.
    if (int64_t(c.w) * c.h >= 2) {
      Sample* eq = Velmora_VIB_EqualizeSNRChannelWithPerPixelReference(image, plane, reference, scale.data(), offset,
                                                                       base, 2.0f, 100.0, nullptr, nullptr);
      auto visual = [&](const Sample* p) {
        return Velmora_VIB_GenerateVisualContrastMapChannel(image->width, image->height, image->stride, image->maxValue,
                                                            p);
      };
      // This run receives the serial map as its last argument, so that map must stay allocated
      // until the run returns. Comparing the two outputs then tests the banded map's effect on
      // final samples.
      Sample* ref =
          Velmora_VIB_EqualizeSNRRun(image, plane, visual(reference), visual(plane), nullptr, nullptr, 2.0f, 100.0,
                                     Velmora_VIB_EqualizeSNRChannelWithGainMapThread, nullptr, 0, expected);
      int64_t eqDiffering = 0;
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x)
          eqDiffering += eq[Velmora_VIB_Index(image, x, y)] != ref[Velmora_VIB_Index(image, x, y)];
      EXPECT_EQ(eqDiffering, 0) << c.w << "x" << c.h << " workers " << c.workers;
      Velmora_VIB_PlaneFree(eq);
      Velmora_VIB_PlaneFree(ref);
    }
    std::free(got);
    std::free(expected);
    Velmora_VIB_PlaneFree(plane);
    Velmora_VIB_PlaneFree(reference);
    Velmora_VIB_Free(image);
  }
  // The worker override outlives each case, so it is reset here for the tests that follow in the
  // same process.
  Velmora_VIB_Workers_OverrideCount(0);
}

}  // namespace
