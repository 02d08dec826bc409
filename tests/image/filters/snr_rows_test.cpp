// The equalisation of a range of rows against the whole plane's: the rows in
// the range have the whole equalisation's samples, the others are 0. Odd
// sizes, ranges at both edges, inside and of one row, grey (equal planes)
// and colour images, 1, 3 and 8 workers.
#include <gtest/gtest.h>

#include "cpu_body_only.h"

#include <cstdint>
#include <cstring>

#include "band_test_images.h"
#include "image/core/workers.h"
#include "image/filters/snr.h"

using bandtest::Sample;

namespace {

// Noise of a few strengths over a gradient and a few saturated samples;
// the reference is the same field with weaker noise.
Velmora_VIB* RowsField(int32_t w, int32_t h, uint32_t seed, int noiseShift, bool grey) {
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 3;
  return bandtest::MakeImage(w, h, [&s, w, noiseShift, grey](int32_t x, int32_t y, int c) -> Sample {
    const Sample max = VELMORA_VIB_WORKING_MAX;
    if ((x * 3 + y * 13) % 61 == 0) return max;
    if (c == 0 || !grey) s = s * 6364136223846793005ull + 1442695040888963407ull;
    const Sample spread = (max >> noiseShift) / (2 + (x / 5 + y / 3) % 3);
    return max / 4 + Sample(x) * (max / 4) / w + Sample((s >> 33) % uint64_t(spread)) + (grey ? 0 : c * (max / 16));
  });
}

TEST(SnrRows, RangeMatchesTheWholePlane) {
  VELMORA_CPU_BODY_ONLY("the integer samples of the CPU body");
  const struct {
    int32_t w, h;
    bool grey;
  } images[] = {{37, 29, false}, {70, 53, true}, {19, 40, false}};
  for (const auto& im : images) {
    Velmora_VIB* image = RowsField(im.w, im.h, uint32_t(im.w), 4, im.grey);
    Velmora_VIB* reference = RowsField(im.w, im.h, uint32_t(im.w), 7, im.grey);
    Sample* planes[3] = {image->red, image->green, image->blue};
    Sample* refs[3] = {reference->red, reference->green, reference->blue};
    const int32_t ranges[][2] = {{0, im.h}, {0, 1}, {im.h - 1, im.h}, {3, im.h - 5}, {im.h / 2, im.h / 2 + 1}};
    const size_t samples = Velmora_VIB_PlaneSamples(image), stride = size_t(image->stride);
    for (int32_t workers : {1, 3, 8}) {
      Velmora_VIB_Workers_OverrideCount(workers);
      for (int c = 0; c < 3; ++c) {
        Sample* whole = Velmora_VIB_EqualizeSNRChannel(image, planes[c], refs[c], nullptr, nullptr, 2.5f, 100000);
        size_t smoothed = 0;  // the field is one that the equalisation changes
        for (size_t i = 0; i < samples; ++i) smoothed += whole[i] != planes[c][i];
        EXPECT_GT(smoothed, samples / 4);
        for (const auto& r : ranges) {
          SCOPED_TRACE(testing::Message() << im.w << "x" << im.h << " plane " << c << ", rows " << r[0] << ".." << r[1]
                                          << ", " << workers << " workers");
          Sample* part =
              Velmora_VIB_EqualizeSNRChannelRows(image, planes[c], refs[c], r[0], r[1], nullptr, nullptr, 2.5f, 100000);
          size_t wrong = 0;
          for (size_t i = 0; i < samples; ++i) {
            const int32_t y = int32_t(i / stride);
            wrong += part[i] != (y >= r[0] && y < r[1] ? whole[i] : 0);
          }
          EXPECT_EQ(wrong, 0u);
          Velmora_VIB_PlaneFree(part);
        }
        Velmora_VIB_PlaneFree(whole);
      }
    }
    Velmora_VIB_Workers_OverrideCount(0);
    Velmora_VIB_Free(image);
    Velmora_VIB_Free(reference);
  }
}

}  // namespace
