// The visual contrast maps' encoded levels on the vector units against the
// per-sample formula they replace (the C library's power), and the maps and
// the SNR equalisation built on them against the same steps with the formula's
// levels: bit for bit, over knees, clamps, odd sizes, grey and RGB images and
// several worker counts.
#include <gtest/gtest.h>

#include "cpu_body_only.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "band_test_images.h"
#include "image/analysis/contrast_map.h"
#include "image/analysis/visual_levels.h"
#include "image/filters/snr.h"
#include "simd_levels.h"

namespace {

typedef Velmora_VIB_Sample VlSample;

// The transfer as the maps computed it before the vector math.
VlSample VlOracleLevel(VlSample v, VlSample max) {
  const double inverseMax = 1.0 / double(max);
  double t = double(v) * inverseMax;
  if (t < 0) t = 0;
  if (t > 1) t = 1;
  double e = t > 0.0031308 ? 1.055 * std::pow(t, 0.4166666666666667) - 0.055 : 12.92 * t;
  e = e < 0 ? 0 : (e > 1 ? 1 : e);
  return VlSample(e * double(max));
}

// Samples around the knee, the top and zero, negative and far too large
// ones, a sweep and pseudo-random ones.
std::vector<VlSample> VlSamples(VlSample max) {
  std::vector<VlSample> s;
  const VlSample knee = VlSample(0.0031308 * double(max));
  for (VlSample c : {VlSample(0), knee, max})
    for (VlSample d = -300; d <= 300; ++d) s.push_back(c + d);
  // Far out of range for the sample word (64 bits, or 32 in 32-bit builds).
  constexpr bool kWideSamples = sizeof(VlSample) == 8;
  for (VlSample v : {-(VlSample(1) << (kWideSamples ? 40 : 29)), VlSample(1) << (kWideSamples ? 50 : 29),
                     VlSample(1) << (kWideSamples ? 52 : 30), max * 3})
    s.push_back(v);
  const VlSample step = max / 50000 > 0 ? max / 50000 : 1;
  for (VlSample v = 0; v <= max; v += step) s.push_back(v);
  uint64_t r = 0x243F6A8885A308D3ull;
  for (int k = 0; k < 200000; ++k) {
    r = r * 6364136223846793005ull + 1442695040888963407ull;
    s.push_back(VlSample((r >> 20) % uint64_t(max + 1)));
  }
  return s;
}

TEST(VisualLevels, RowsMatchTheFormula) {
  // At every instruction-set level up to the one in force.
  for (Velmora_SimdLevel level : simdtest::EachLevel())
    for (VlSample max : {VlSample(VELMORA_VIB_WORKING_MAX), VlSample(255), VlSample(1), VlSample(65535)}) {
      const simdtest::Scope scope(level);
      SCOPED_TRACE(Velmora_Simd_LevelName(level));
      const std::vector<VlSample> in = VlSamples(max);
      // Rows of every length up to 40 from every start (partial vector steps
      // and tails), then the whole list as one row.
      std::vector<VlSample> out(in.size(), -7);
      for (int32_t n = 0; n <= 40; ++n) {
        std::fill(out.begin(), out.end(), -7);
        Velmora_VIB_VisualLevelsRow(in.data() + n, out.data(), n, max);
        for (int32_t k = 0; k < n; ++k)
          ASSERT_EQ(out[size_t(k)], VlOracleLevel(in[size_t(n + k)], max)) << max << " " << n;
        ASSERT_EQ(out[size_t(n)], -7) << "wrote past the row";
      }
      Velmora_VIB_VisualLevelsRow(in.data(), out.data(), int32_t(in.size()), max);
      for (size_t k = 0; k < in.size(); ++k) {
        ASSERT_EQ(out[k], VlOracleLevel(in[k], max)) << max << " sample " << in[k];
        ASSERT_EQ(Velmora_VIB_VisualLevel(in[k], max), out[k]);
      }
    }
}

// The plane of the oracle's levels, then the plain map: the visual map as it was.
VlSample* VlOracleVisualMap(const Velmora_VIB* image, const VlSample* plane) {
  VlSample* levels = Velmora_VIB_PlaneNew(image);
  const size_t stride = size_t(image->stride);
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x)
      levels[size_t(y) * stride + size_t(x)] = VlOracleLevel(plane[size_t(y) * stride + size_t(x)], image->maxValue);
  VlSample* map =
      Velmora_VIB_GenerateContrastMapChannel(image->width, image->height, image->stride, image->maxValue, levels);
  Velmora_VIB_PlaneFree(levels);
  return map;
}

// A star-field-like image: a dark gradient, noise, bright blobs, clipped
// pixels; grey when every channel takes the same samples.
Velmora_VIB* VlField(int32_t w, int32_t h, bool grey) {
  uint64_t r = 0x9E3779B97F4A7C15ull * uint64_t(w * 31 + h);
  return bandtest::MakeImage(w, h, [&r, grey](int32_t x, int32_t y, int c) -> VlSample {
    const VlSample max = VELMORA_VIB_WORKING_MAX;
    r = r * 6364136223846793005ull + 1442695040888963407ull;
    const int ch = grey ? 0 : c;
    if ((x * 7 + y * 13 + ch) % 61 == 0) return max;
    const int64_t blob = ((x / 5 + y / 3 + ch) % 9 == 0) ? max / 3 : 0;
    return VlSample(max / 200 + int64_t(x + y) * (max / 4000) + blob + int64_t((r >> 33) % uint64_t(max / 50)));
  });
}

struct VlSize {
  int32_t w, h;
};
// The last is mapped in row bands on the workers; the equalisation runs on
// the smaller ones.
constexpr VlSize kVlSizes[] = {{1, 1}, {2, 1}, {3, 5}, {17, 9}, {33, 4}, {121, 67}, {650, 410}};

TEST(VisualLevels, MapsAndEqualisationMatchTheFormulasSteps) {
  VELMORA_CPU_BODY_ONLY("the equalisation's CPU samples");
  for (const VlSize& size : kVlSizes)
    for (bool grey : {true, false}) {
      Velmora_VIB* image = VlField(size.w, size.h, grey);
      Velmora_VIB* reference = VlField(size.w, size.h, grey);
      // The reference: a copy two pixels across, so that the maps differ.
      for (int32_t y = 0; y < size.h; ++y)
        for (int32_t x = 0; x < size.w; ++x)
          for (VlSample* p : {reference->red, reference->green, reference->blue}) {
            const VlSample* q = p == reference->red ? image->red : p == reference->green ? image->green : image->blue;
            p[size_t(y) * size_t(reference->stride) + size_t(x)] =
                q[size_t(y) * size_t(image->stride) + size_t((x + 2) % size.w)] / 2 + VELMORA_VIB_WORKING_MAX / 8;
          }
      const VlSample* planes[3] = {image->red, image->green, image->blue};
      const VlSample* refs[3] = {reference->red, reference->green, reference->blue};
      const size_t n = size_t(image->stride) * size_t(image->height);
      for (int32_t workers : {1, 3, 8}) {
        Velmora_VIB_Workers_OverrideCount(workers);
        for (int c = 0; c < 3; ++c) {
          VlSample* oracle = VlOracleVisualMap(image, planes[c]);
          VlSample* map = Velmora_VIB_GenerateVisualContrastMapChannel(image->width, image->height, image->stride,
                                                                       image->maxValue, planes[c]);
          for (size_t i = 0; i < n; ++i) ASSERT_EQ(map[i], oracle[i]) << size.w << "x" << size.h << " " << i;
          Velmora_VIB_PlaneFree(map);
          Velmora_VIB_PlaneFree(oracle);
          if (size.w * size.h < 2 || size.w * size.h > 10000) continue;
          VlSample* before = Velmora_VIB_EqualizeSNRRun(
              image, planes[c], VlOracleVisualMap(image, planes[c]), VlOracleVisualMap(image, refs[c]), nullptr,
              nullptr, 0.501f, 1000.0, Velmora_VIB_EqualizeSNRChannelThreadV2, nullptr, 0, nullptr);
          VlSample* now = Velmora_VIB_EqualizeSNRChannel(image, planes[c], refs[c], nullptr, nullptr, 0.501f, 1000.0);
          for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(now[i], before[i]) << size.w << "x" << size.h << " grey " << grey << " workers " << workers;
          Velmora_VIB_PlaneFree(now);
          Velmora_VIB_PlaneFree(before);
        }
      }
      Velmora_VIB_Workers_OverrideCount(0);
      Velmora_VIB_Free(reference);
      Velmora_VIB_Free(image);
    }
}

}  // namespace
