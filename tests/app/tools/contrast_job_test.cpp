// Local contrast's Do against fingerprints of the maps it made before its
// steps ran on the workers: small fields and one of a million pixels (where
// the copy and the luminance histogram are split into bands), with and
// without the dark filter, on several workers (the small ones on one too);
// and the composite at several worker counts.
#include <gtest/gtest.h>

#include "tool_test_support.h"
#include "tools/contrast/contrast.h"

namespace contrast_job_test {

typedef Velmora_VIB_Sample Sample;

Velmora_VIB* ContrastField(int32_t w, int32_t h, uint64_t seed) {
  Velmora_VIB* img = Velmora_VIB_NewNoClear(w, h);
  uint64_t s = seed;
  auto next = [&s] {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return uint64_t(s >> 33);
  };
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(img); ++i) {
    const bool star = next() % 29 == 0;
    for (Sample* p : {img->red, img->green, img->blue})
      p[i] = Sample(((next() << 31) ^ next()) % uint64_t(star ? M : M / 7));
  }
  return img;
}

uint64_t ContrastFingerprint(const Velmora_VIB* img, double mode) {
  uint64_t h = 1469598103934665603ull;
  auto add = [&h](const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
  };
  if (!img) return 0;
  for (const Sample* p : {img->red, img->green, img->blue}) add(p, Velmora_VIB_PlaneSamples(img) * sizeof(Sample));
  add(&mode, sizeof mode);
  return h;
}

TEST(ContrastDo, MatchesTodaysMaps) {
  struct Case {
    int32_t w, h, mapSize, radius;
    double darkFilter;
    uint64_t want;  // today's map and mode on 64-bit builds
  };
  const Case cases[] = {
      {61, 47, 32, 4, 1, 0x1a5faab14b4c4a04ull},
      {40, 70, 64, 8, 0, 0x7a9ce6e2e31fae61ull},
      {1100, 960, 256, 32, 1, 0xb06c8695495df6c8ull},
  };
  for (const Case& c : cases) {
    Velmora_VIB* image = ContrastField(c.w, c.h, 5 + uint64_t(c.w));
    const bool large = c.w * c.h >= (1 << 20);
    uint64_t got[2] = {};
    for (int k = large ? 1 : 0; k < 2; ++k) {
      Workers hold(k == 0 ? 1 : 6);
      double mode = -1;
      Velmora_VIB* map =
          Velmora_Contrast_BuildMap(image, {c.mapSize, c.radius, c.darkFilter}, &mode, nullptr, nullptr, nullptr);
      got[k] = ContrastFingerprint(map, mode);
      Velmora_VIB_Free(map);
    }
    Velmora_VIB_Free(image);
    const int index = int(&c - cases);
    if (!large) {
      EXPECT_EQ(got[0], got[1]) << "case " << index;
    }
    if (sizeof(Sample) == 8) {
      EXPECT_EQ(got[1], c.want) << "case " << index;
    }
  }
}

// The composite's per-pixel steps run a band of rows per worker: every
// control setting gives the same samples at 1, 3 and 8 workers.
TEST(ContrastComposite, TheSameAtAnyWorkerCount) {
  Velmora_VIB* image = ContrastField(63, 45, 17);
  Velmora_VIB* map = Velmora_Contrast_BuildMap(image, {32, 4, 1}, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(map, nullptr);
  const Velmora_ContrastCompositeParams settings[] = {
      {0, 0.5, 0, 0.2, 0}, {1, 0.3, 1, 0.2, 1}, {0, 0.7, 2, 0.35, 0}, {1, 0.0, 0, 0.5, 1}};
  for (const Velmora_ContrastCompositeParams& p : settings) {
    uint64_t got[3] = {};
    const int32_t counts[3] = {1, 3, 8};
    for (int k = 0; k < 3; ++k) {
      Workers hold(counts[k]);
      Velmora_VIB* out = Velmora_Contrast_Composite(image, map, p, nullptr, nullptr);
      got[k] = ContrastFingerprint(out, 0);
      Velmora_VIB_Free(out);
    }
    const int index = int(&p - settings);
    EXPECT_NE(got[0], 0u) << index;
    EXPECT_EQ(got[0], got[1]) << index;
    EXPECT_EQ(got[0], got[2]) << index;
  }
  Velmora_VIB_Free(map);
  Velmora_VIB_Free(image);
}

}  // namespace contrast_job_test
