// The colour job against fingerprints of today's results: every composite
// mode, style, matrix (camera and palette), tracked ratios, green removal,
// highlight repair and mask feathering on small random fields, on one worker
// and on several (the same samples and curves either way).
#include <gtest/gtest.h>

#include <vector>

#include "image/colour/desaturate.h"
#include "tool_test_support.h"
#include "tools/color/color.h"

namespace color_job_test {

// Turns table rows into colour jobs and compares a hash of the output planes and curves with
// stored values. RunCase builds its inputs from fixed seeds, so a row gives the same job in both
// passes, first under one worker and then under five. The two hashes must agree, and where samples
// are 8 bytes wide they must also equal the stored one. A changed seed, field size or order of
// random draws changes the inputs and with them the hashes.
typedef Velmora_VIB_Sample Sample;

struct ColorRng {
  uint64_t s;
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(s >> 33);
  }
  // Joins two 31-bit draws into 62 bits, as one draw could not reach the top of a wide sample
  // range. The result lies in 0 .. top - 1, so top must be above 0.
  Sample Below(Sample top) { return Sample(((uint64_t(Next()) << 31) ^ Next()) % uint64_t(top)); }
};

Velmora_VIB* ColorField(int32_t w, int32_t h, uint64_t seed) {
  Velmora_VIB* img = Velmora_VIB_NewNoClear(w, h);
  ColorRng rng{seed};
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(img); ++i) {
    const bool star = rng.Next() % 19 == 0;
    for (Sample* p : {img->red, img->green, img->blue}) p[i] = star ? rng.Below(M) : rng.Below(M / 6);
  }
  return img;
}

// FNV-1a over the samples of the three planes and the curves.
uint64_t ColorFingerprint(const Velmora_VIB* img, const double curves[3][256]) {
  uint64_t h = 1469598103934665603ull;
  auto add = [&h](const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
  };
  // A job without a result hashes to 0, which equals none of the stored values.
  if (!img) return 0;
  for (const Sample* p : {img->red, img->green, img->blue}) add(p, Velmora_VIB_PlaneSamples(img) * sizeof(Sample));
  add(curves, sizeof(double) * 3 * 256);
  return h;
}

// The row number in matrix means the camera table when tracking and bayer are both set, and the
// palette table otherwise; 279 exists only in the camera table.
struct Case {
  int32_t style, composite, matrix, saturation, greenRemoval, repair;
  bool tracking, bayer, ratios, partialMask;
  double highlight, shadow, feather;
  uint64_t want;  // today's result on 64-bit builds
};

uint64_t RunCase(const Case& c) {
  const int32_t W = 29, H = 23;
  Velmora_VIB* image = ColorField(W, H, 11);
  Velmora_VIB* source = ColorField(W, H, 12);
  Velmora_VIB* mask = Velmora_VIB_New(W, H);
  ColorRng rng{13};
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(mask); ++i)
    mask->red[i] = mask->green[i] = mask->blue[i] = c.partialMask ? rng.Below(M) : M;
  Velmora_VIB* lumaRef = Velmora_VIB_Clone(image);
  Velmora_VIB_DesaturatePerceivedSRGBLuminance(lumaRef);
  std::vector<double> ratios(Velmora_VIB_PlaneSamples(image));
  // Factors run from 0.5 to 0.5 + 999 / 800 = 1.74875. They continue the mask's random sequence,
  // so partialMask changes them as well.
  for (double& r : ratios) r = 0.5 + double(rng.Next() % 1000) / 800.0;
  Velmora_ColorJob job{};
  job.base = image, job.source = source, job.image = image, job.mask = mask, job.lumaRef = lumaRef;
  job.ratioMap = c.ratios ? ratios.data() : nullptr;
  job.multipliers[0] = 1.0, job.multipliers[1] = 0.9, job.multipliers[2] = 1.1;
  job.highlightPower = c.highlight, job.shadowPower = c.shadow, job.feather = c.feather;
  job.saturation = c.saturation, job.greenRemoval = c.greenRemoval, job.style = c.style;
  job.compositeMode = c.composite, job.matrixIndex = c.matrix, job.repairRadius = c.repair;
  job.tracking = c.tracking, job.bayer = c.bayer;
  double curves[3][256] = {};
  Velmora_VIB* out = Velmora_Color_RunJob(job, curves);
  const uint64_t h = ColorFingerprint(out, curves);
  for (Velmora_VIB* v : {out, image, source, mask, lumaRef}) Velmora_VIB_Free(v);
  return h;
}

TEST(ColorJobResults, MatchTodaysResults) {
  const Case cases[] = {
      {0, 0, 0, 150, 0, 0, false, false, false, false, 9.9, 2.0, 0.5, 0xc0ead6dee8831559ull},
      {0, 0, 279, 150, 0, 0, true, true, false, false, 9.9, 2.0, 0.5, 0x4fbbc1f4d8c06b75ull},
      {1, 1, 0, 80, 30, 0, true, false, true, true, 10.0, 10.0, 3.0, 0x86bf1dc7a335b969ull},
      {2, 2, 5, 100, 0, 2, true, false, true, false, 4.0, 7.0, 0.5, 0x39b1297a04cf6179ull},
      {0, 3, 0, 220, 100, 0, false, false, false, true, 1.0, 1.0, 2.0, 0x26a27741629a509dull},
      {1, 4, 279, 60, 0, 3, true, true, true, true, 9.9, 2.0, 0.5, 0x2afa85bf262eff18ull},
  };
  for (const Case& c : cases) {
    uint64_t got[2];
    for (int k = 0; k < 2; ++k) {
      Workers hold(k == 0 ? 1 : 5);
      got[k] = RunCase(c);
    }
    const int index = int(&c - cases);
    EXPECT_EQ(got[0], got[1]) << "case " << index;
    // The hash runs over raw sample bytes, so the stored values fit one sample width; with
    // another, just the agreement between worker counts is checked.
    if (sizeof(Sample) == 8) {
      EXPECT_EQ(got[0], c.want) << "case " << index;
    }
  }
}

}  // namespace color_job_test
