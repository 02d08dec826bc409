// The equalisation of a range of rows against the whole plane's: the rows in
// the range have the whole equalisation's samples, the others are 0. Odd
// sizes, ranges at both edges, inside and of one row, grey (equal planes)
// and colour images, 1, 3 and 8 workers. The same for the rows a caller's
// workers take in any order (Velmora_SNR_VisualRows, with the maps of those
// rows alone), and for those maps.
#include <gtest/gtest.h>

#include "cpu_body_only.h"

#include <cstdint>
#include <cstring>

#include <algorithm>
#include <vector>

#include "band_test_images.h"
#include "image/analysis/contrast_map.h"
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

// Chunks of 1, 5 and 16 rows in a shuffled order, taken by two states in
// turn (two workers), each chunk's maps made on their own: every row gets the
// whole plane's samples, and the maps those of the whole maps. The wide field
// has runs of lanes summed in lockstep; the narrow ones only single pixels.
TEST(SnrRows, RowsInAnyOrderMatchTheWholePlane) {
  VELMORA_CPU_BODY_ONLY("the integer samples of the CPU body");
  ASSERT_TRUE(Velmora_VIB_EqualizeSNROnWorkers());
  const struct {
    int32_t w, h;
    bool grey;
    float strength;
  } images[] = {{37, 29, false, 2.5f}, {19, 40, true, 1.6f}, {123, 71, false, 2.5f}, {5, 3, false, 6.0f}};
  for (const auto& im : images) {
    Velmora_VIB* image = RowsField(im.w, im.h, uint32_t(im.w) + 5, 4, im.grey);
    Velmora_VIB* reference = RowsField(im.w, im.h, uint32_t(im.w) + 5, 7, im.grey);
    const Sample* planes[3] = {image->red, image->green, image->blue};
    const Sample* refs[3] = {reference->red, reference->green, reference->blue};
    const size_t stride = size_t(image->stride), samples = Velmora_VIB_PlaneSamples(image);
    for (int32_t chunk : {1, 5, 16}) {
      std::vector<std::pair<int32_t, int32_t>> order;
      for (int32_t y = 0; y < im.h; y += chunk) order.emplace_back(y, std::min(im.h, y + chunk));
      uint64_t s = uint64_t(chunk) * 977 + uint64_t(im.w);
      for (size_t i = order.size(); i > 1; --i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        std::swap(order[i - 1], order[size_t((s >> 33) % i)]);
      }
      for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(testing::Message() << im.w << "x" << im.h << " plane " << c << ", chunks of " << chunk);
        Sample* whole =
            Velmora_VIB_EqualizeSNRChannel(image, planes[c], refs[c], nullptr, nullptr, im.strength, 100000);
        Sample* wholeMap =
            Velmora_VIB_GenerateVisualContrastMapChannel(im.w, im.h, image->stride, image->maxValue, planes[c]);
        std::vector<Sample> out(samples, -1), map1(samples), map2(samples);
        Velmora_SNR_VisualRows worker0(image, planes[c], im.strength, 100000),
            worker1(image, planes[c], im.strength, 100000);
        for (size_t k = 0; k < order.size(); ++k) {
          const auto [from, to] = order[k];
          const size_t at = size_t(from) * stride;
          Velmora_VIB_VisualContrastMapRows(im.w, im.h, image->stride, image->maxValue, planes[c], from, to,
                                            map1.data() + at);
          Velmora_VIB_VisualContrastMapRows(im.w, im.h, image->stride, image->maxValue, refs[c], from, to,
                                            map2.data() + at);
          (k % 2 ? worker1 : worker0).Rows(from, to, map1.data() + at, map2.data() + at, out.data() + at);
        }
        size_t wrong = 0, wrongMap = 0, smoothed = 0;
        for (int32_t y = 0; y < im.h; ++y)
          for (int32_t x = 0; x < im.w; ++x) {
            const size_t i = size_t(y) * stride + size_t(x);
            wrong += out[i] != whole[i];
            wrongMap += map1[i] != wholeMap[i];
            smoothed += whole[i] != planes[c][i];
          }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(wrongMap, 0u);
        if (im.h > 3) {
          EXPECT_GT(smoothed, size_t(im.w) * size_t(im.h) / 4);
        }
        Velmora_VIB_PlaneFree(whole);
        Velmora_VIB_PlaneFree(wholeMap);
      }
    }
    Velmora_VIB_Free(image);
    Velmora_VIB_Free(reference);
  }
}

}  // namespace
