// SNR equalisation of pseudo-random planes against a smoothed copy, every
// worker body, windows from radius 1 to far beyond the vector path's limit:
// the results must not move when the workers are rearranged or sped up. On
// 64-bit builds the checksums of the planes are pinned to the values the
// first, plain implementation gave (with any number of workers); every build
// checks that 3 and 8 workers agree.
#include <gtest/gtest.h>

#include "cpu_body_only.h"

#include <cstdint>
#include <vector>

#include "band_test_images.h"
#include "image/analysis/contrast_map.h"
#include "image/filters/snr.h"

using bandtest::Sample;

namespace {

// Noise of varying strength over a gradient, a flat block and a few saturated samples.
Velmora_VIB* RandomField(int32_t w, int32_t h, uint32_t seed) {
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 11;
  return bandtest::MakeImage(w, h, [&s, w](int32_t x, int32_t y, int) -> Sample {
    const Sample max = VELMORA_VIB_WORKING_MAX;
    if (x >= 30 && x < 38 && y >= 4 && y < 10) return max / 5;
    if ((x * 5 + y * 11) % 97 == 0) return max;
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    const Sample spread = max / (8 + 40 * ((x / 9 + y / 7) % 4));
    return max / 4 + Sample(int64_t(x) * (max / 4) / w) + Sample((s >> 33) % uint64_t(spread));
  });
}

// A 3 x 3 box mean of every plane (edges clamped): less local contrast.
Velmora_VIB* Smoothed(const Velmora_VIB* image) {
  const int32_t w = image->width, h = image->height;
  const Sample* src[3] = {image->red, image->green, image->blue};
  return bandtest::MakeImage(w, h, [&](int32_t x, int32_t y, int c) -> Sample {
    int64_t sum = 0;
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx) {
        const int32_t xx = x + dx < 0 ? 0 : x + dx >= w ? w - 1 : x + dx;
        const int32_t yy = y + dy < 0 ? 0 : y + dy >= h ? h - 1 : y + dy;
        sum += bandtest::At(image, src[c], xx, yy);
      }
    return Sample(sum / 9);
  });
}

Sample* Visual(const Velmora_VIB* image, const Sample* plane) {
  return Velmora_VIB_GenerateVisualContrastMapChannel(image->width, image->height, image->stride, image->maxValue,
                                                      plane);
}

struct SnrCase {
  const char* name;
  float strength;
  double cap;
  uint64_t pinned;  // checksum of the 64-bit build
};

// The result of one case on one plane pair.
Sample* Equalise(int which, const Velmora_VIB* image, const Sample* plane, const Sample* reference,
                 const Sample* modulation, const SnrCase& c) {
  switch (which) {
    case 0:
      return Velmora_VIB_EqualizeSNRChannel(image, plane, reference, nullptr, nullptr, c.strength, c.cap);
    case 1:
      return Velmora_VIB_EqualizeSNRWithGainModulationChannel(image, plane, reference, modulation, nullptr, nullptr,
                                                              0.7f, c.strength, c.cap);
    case 2: {
      std::vector<float> scale(size_t(image->width) * size_t(image->height), 1.25f);
      return Velmora_VIB_EqualizeSNRChannelWithPerPixelReference(image, plane, reference, scale.data(), 1000, 0,
                                                                 c.strength, c.cap, nullptr, nullptr);
    }
    default:
      return Velmora_VIB_EqualizeSNRRun(image, plane, Visual(image, plane), Visual(image, reference), nullptr, nullptr,
                                        c.strength, c.cap, Velmora_VIB_EqualizeSNRChannelThreadForDeconV2, nullptr, 0,
                                        nullptr);
  }
}

}  // namespace

TEST(SnrEqualisation, RandomPlanesKeepTheirResults) {
  VELMORA_CPU_BODY_ONLY("checksums of the CPU body's exact integer results");
  Velmora_VIB* image = RandomField(83, 61, 7);
  Velmora_VIB* smooth = Smoothed(image);
  const SnrCase cases[] = {
      {"plain, strength 1, cap 100", 1.0f, 100.0, 0x1d6fa94451bf4ea5ull},
      {"plain, strength 3, cap 6", 3.0f, 6.0, 0xcca069f346a1352eull},
      {"plain, strength 40, cap 1e5", 40.0f, 1e5, 0x830a81153d085fe0ull},
      {"modulated, strength 2, cap 100", 2.0f, 100.0, 0xfe7aef3a5867dcfdull},
      {"gain map, strength 4, cap 100", 4.0f, 100.0, 0x6dc17799672e299cull},
      {"deconvolution, strength 2, cap 100", 2.0f, 100.0, 0x78474f459994c4d8ull},
  };
  const int worker[] = {0, 0, 0, 1, 2, 3};
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    const SnrCase& c = cases[k];
    uint64_t sums[2] = {};
    for (int32_t n : {3, 8}) {
      bandtest::WorkerCount count(n);
      Sample* out = Equalise(worker[k], image, image->green, smooth->green, image->red, c);
      sums[n == 3 ? 0 : 1] = bandtest::SampleChecksum(out, size_t(image->width) * size_t(image->height));
      Velmora_VIB_PlaneFree(out);
    }
    EXPECT_EQ(sums[1], sums[0]) << c.name;
    if (sizeof(Sample) == 8) {
      EXPECT_EQ(sums[0], c.pinned) << c.name;
    }
  }
  Velmora_VIB_Free(image);
  Velmora_VIB_Free(smooth);
}
