// CIELAB lightness and chroma inheritance on whole images: outputs pinned on
// random, sky-like and knee-crowded planes, and every pixel of large random
// images equal to the per-pixel conversions (whichever pass computed it).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "band_test_images.h"
#include "cpu_body_only.h"
#include "image/colour/channel_cielab.h"
#include "image/colour/channel_inherit.h"
#include "image/colour/cielab_vector.h"
#include "image/colour/colour.h"
#include "simd_levels.h"

using namespace bandtest;

namespace {

// What fills a pair of planes: samples over the whole range; a little
// beyond it on both sides; a dark sky with noise and stars (target and source
// differ in noise and tint); the same sky as target and source (every result
// lies next to an integer); samples crowded around the conversions' knees.
enum class LabFill { kUniform, kWide, kSky, kSelf, kKnees };

struct LabRng {
  uint64_t s;
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(s >> 32);
  }
  double Unit() { return double(Next()) * (1.0 / 4294967296.0); }  // [0, 1)
};

// Sample value of companded v; the knees: sRGB decoding (0.04045), CIELAB's
// f for grey (Y = 0.008856 is companded 0.09221) and its inverse and the
// companding (a decoded 0.0031308 is companded 0.04045), and full scale.
Sample LabLevel(double v) { return Sample(std::floor(v * double(kMax))); }

Velmora_VIB* LabPlanes(LabFill fill, int32_t w, int32_t h, uint32_t seed) {
  LabRng rng{seed * 0x9E3779B97F4A7C15ull + 7};
  const double knees[] = {0.04045, 0.0922091, 1.0};
  double tint = 0.9 + 0.2 * rng.Unit();
  return MakeImage(w, h, [&, w, h](int32_t x, int32_t y, int c) -> Sample {
    switch (fill) {
      case LabFill::kUniform:
        return Sample(rng.Next() % uint32_t(kMax + 1));
      case LabFill::kWide:
        return LabLevel(-0.25 + 1.5 * rng.Unit());
      case LabFill::kSky:
      case LabFill::kSelf: {
        const double glow = 0.02 + 0.03 * double(x) / w + 0.015 * double(y) / h;
        const double noise = (rng.Unit() + rng.Unit() + rng.Unit() - 1.5) * 0.02;
        const double dx = double(x % 37) - 18, dy = double(y % 29) - 14;  // a star every 37 x 29
        const double star = 0.9 * std::exp(-(dx * dx + dy * dy) / 8.0) * (c == 1 ? 1.0 : tint);
        return LabLevel(std::fmax(0.0, std::fmin(1.0, glow * (c == 0 ? 1.1 : c == 1 ? 1.0 : 0.9) + noise + star)));
      }
      case LabFill::kKnees:
        if (c == 0) tint = knees[rng.Next() % 3];  // one knee per pixel, each channel near it
        return LabLevel(tint) + Sample(rng.Next() % 2001) - 1000;
    }
    return 0;
  });
}

uint64_t ImageChecksum(const Velmora_VIB* image) {
  const size_t n = size_t(image->width) * size_t(image->height);
  uint64_t sum = 0;
  for (const Sample* p : {image->red, image->green, image->blue}) sum = sum * 31 + SampleChecksum(p, n);
  return sum;
}

}  // namespace

// Each fill through both inheritances at 1, 3 and 8 workers, odd widths:
// checksums recorded from the per-pixel conversions (64-bit and 32-bit builds).
TEST(CielabInherit, OutputsKeepTheirChecksums) {
  VELMORA_CPU_BODY_ONLY("the exact integer result");
  struct Case {
    LabFill fill;
    bool lightness;
    int32_t w, h;
    uint32_t seed;
    uint64_t sum64, sum32;
  };
  const Case cases[] = {
      {LabFill::kUniform, true, 211, 67, 1, 0xe2df83fc9b875d52ull, 0x390c1df27024b3b7ull},
      {LabFill::kUniform, false, 211, 67, 2, 0x6e7f06e47b643e80ull, 0x4553f561f013740cull},
      {LabFill::kWide, true, 97, 41, 3, 0xdb7559ebb7574021ull, 0xa42f6487cdf3f687ull},
      {LabFill::kWide, false, 97, 41, 4, 0xe5525770122e6ce5ull, 0xa6ef79044db66a71ull},
      {LabFill::kSky, true, 203, 75, 5, 0x680726212697b436ull, 0x123faf9ba909c160ull},
      {LabFill::kSky, false, 203, 75, 6, 0x39bcc50a60947a0dull, 0x13a5307f81d0356eull},
      {LabFill::kSelf, true, 203, 75, 7, 0x38e3edf8bf21b683ull, 0x0310bd6ec88d24acull},
      {LabFill::kSelf, false, 203, 75, 8, 0x52b6b5a7afc1ab05ull, 0x637952070fbbcd8dull},
      {LabFill::kKnees, true, 129, 61, 9, 0x1a0d0f1ed38f4fe8ull, 0xfbe971918fb39569ull},
      {LabFill::kKnees, false, 129, 61, 10, 0x3b3099af895188c6ull, 0x6eeb4aba6208ccaaull},
  };
  for (const Case& c : cases) {
    Velmora_VIB* target = LabPlanes(c.fill, c.w, c.h, c.seed);
    Velmora_VIB* source =
        c.fill == LabFill::kSelf ? Velmora_VIB_Clone(target) : LabPlanes(c.fill, c.w, c.h, c.seed + 50);
    for (int32_t workers : {1, 3, 8}) {
      Velmora_VIB* out = Velmora_VIB_Clone(target);
      {
        WorkerCount count(workers);
        (c.lightness ? Velmora_VIB_Channel_InheritLuminanceCIELAB : Velmora_VIB_Channel_InheritChromaCIELAB)(out,
                                                                                                             source);
      }
      const uint64_t sum = ImageChecksum(out);
      EXPECT_EQ(sum, sizeof(Sample) == 8 ? c.sum64 : c.sum32)
          << std::hex << "0x" << sum << std::dec << " seed " << c.seed << " workers " << workers;
      Velmora_VIB_Free(out);
    }
    Velmora_VIB_Free(target);
    Velmora_VIB_Free(source);
  }
}

namespace {

// The per-pixel conversions' result for pixel i of a job's planes (the
// target's samples as they were).
std::array<Sample, 3> PerPixelLab(const Velmora_VIB_CIELABJob& job, const Velmora_VIB* target, bool lightness,
                                  size_t i) {
  const double s = job.scale, q = 1.0 / s;
  double t[3], src[3], rgb[3];
  Velmora_VIB_Channel_RGB2CIELAB(&t[0], &t[1], &t[2], double(target->red[i]) * q, double(target->green[i]) * q,
                                 double(target->blue[i]) * q);
  Velmora_VIB_Channel_RGB2CIELAB(&src[0], &src[1], &src[2], double(job.srcRed[i]) * q, double(job.srcGreen[i]) * q,
                                 double(job.srcBlue[i]) * q);
  if (lightness) t[0] = src[0];
  else t[1] = src[1], t[2] = src[2];
  Velmora_VIB_Channel_CIELAB2RGB(&rgb[0], &rgb[1], &rgb[2], t[0], t[1], t[2]);
  std::array<Sample, 3> out = {Velmora_VIB_Trunc(s * rgb[0]), Velmora_VIB_Trunc(s * rgb[1]),
                               Velmora_VIB_Trunc(s * rgb[2])};
  // A result whose colour comes from a grey pixel is grey: the mean.
  const Sample* r = lightness ? target->red : job.srcRed;
  const Sample* g = lightness ? target->green : job.srcGreen;
  const Sample* b = lightness ? target->blue : job.srcBlue;
  if (r[i] == g[i] && g[i] == b[i]) out[0] = out[1] = out[2] = Sample((int64_t(out[0]) + out[1] + out[2]) / 3);
  return out;
}

struct LabRun {
  int64_t mismatches, vectorised, recomputed;
};

// One worker over all rows of target (changed in place) from source at the
// given scale, every pixel checked against the per-pixel conversions.
LabRun RunLabJob(Velmora_VIB* target, const Velmora_VIB* source, bool lightness, double scale) {
  const Velmora_VIB* before = Velmora_VIB_Clone(target);
  Velmora_VIB_CIELABJob job{};
  Velmora_VIB_CIELABJob_Bind(&job, target, source, 1);
  job.scale = scale;
  (lightness ? Velmora_VIB_Channel_InheritLuminanceCIELABThread : Velmora_VIB_Channel_InheritChromaCIELABThread)(&job);
  LabRun run{0, job.vectorised, job.recomputed};
  for (size_t i = 0; i < size_t(target->width) * size_t(target->height); ++i) {
    const std::array<Sample, 3> want = PerPixelLab(job, before, lightness, i);
    const bool same = target->red[i] == want[0] && target->green[i] == want[1] && target->blue[i] == want[2];
    if (!same && run.mismatches++ < 5)
      ADD_FAILURE() << "pixel " << i << " got " << target->red[i] << " " << target->green[i] << " " << target->blue[i]
                    << " want " << want[0] << " " << want[1] << " " << want[2] << " scale " << scale;
  }
  Velmora_VIB_Free(const_cast<Velmora_VIB*>(before));
  return run;
}

// Fewer rows under the sanitizers, fewer still in 32-bit builds (run by an
// emulator, and without the vector pass).
#if UINTPTR_MAX <= 0xffffffffu
constexpr int32_t kLabRows = 4;
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int32_t kLabRows = 24;
#else
constexpr int32_t kLabRows = 256;
#endif

}  // namespace

// Millions of pixels through the workers, each equal to the per-pixel
// conversions: random planes over the whole range and beyond it, sky, the same
// sky on both sides, samples crowded at the knees, grey sources whose three
// planes are one plane; at every instruction-set level above the generic one
// (whose per-pixel conversions are the reference) up to the one in force. The
// vector pass (where it runs) stores nearly all of them.
TEST(CielabInherit, EveryPixelMatchesThePerPixelConversions) {
  const double scale = double(kMax - 1);
  int64_t vectorised = 0, recomputed = 0;
  uint32_t seed = 100;
  for (LabFill fill : {LabFill::kUniform, LabFill::kWide, LabFill::kSky, LabFill::kSelf, LabFill::kKnees})
    for (bool lightness : {true, false}) {
      const uint32_t targetSeed = ++seed, sourceSeed = ++seed;
      for (Velmora_SimdLevel level : simdtest::VectorLevels()) {
        const simdtest::Scope scope(level);
        Velmora_VIB* target = LabPlanes(fill, 1029, kLabRows, targetSeed);
        Velmora_VIB* source =
            fill == LabFill::kSelf ? Velmora_VIB_Clone(target) : LabPlanes(fill, 1029, kLabRows, sourceSeed);
        const LabRun run = RunLabJob(target, source, lightness, scale);
        EXPECT_EQ(run.mismatches, 0) << "fill " << int(fill) << (lightness ? " lightness" : " chroma") << " at "
                                     << Velmora_Simd_LevelName(level);
        vectorised += run.vectorised;
        recomputed += run.recomputed;
        Velmora_VIB_Free(target);
        Velmora_VIB_Free(source);
      }
    }
  // A grey source whose three planes are one plane (its samples decoded once).
  for (LabFill fill : {LabFill::kUniform, LabFill::kWide, LabFill::kSky, LabFill::kKnees})
    for (bool lightness : {true, false})
      for (Velmora_SimdLevel level : simdtest::VectorLevels()) {
        const simdtest::Scope scope(level);
        Velmora_VIB* target = LabPlanes(fill, 1029, kLabRows, ++seed);
        Velmora_VIB* source = LabPlanes(fill, 1029, kLabRows, ++seed);
        Velmora_VIB grey = *source;
        grey.green = grey.blue = grey.red;
        const LabRun run = RunLabJob(target, &grey, lightness, scale);
        EXPECT_EQ(run.mismatches, 0) << "one-plane source, fill " << int(fill) << (lightness ? " lightness" : " chroma")
                                     << " at " << Velmora_Simd_LevelName(level);
        vectorised += run.vectorised;
        recomputed += run.recomputed;
        Velmora_VIB_Free(target);
        Velmora_VIB_Free(source);
      }
  if (!Velmora_VIB_CIELABVectorUsable()) GTEST_SKIP() << "no vector pass on this processor or build";
  EXPECT_GT(vectorised, 0);
  EXPECT_LT(double(recomputed), 0.05 * double(vectorised + recomputed));
}

// Scales that put a grey sample within a few units in the last place of each
// knee (the sRGB decoding's and the companding's at 0.04045, CIELAB's f and
// its inverse at a decoded 0.008856): the samples around it cross the knees
// by less than any bound can tell apart, so the vector pass must leave them to
// the per-pixel code or take the same branch.
TEST(CielabInherit, KneesAtTheLastBitMatchThePerPixelConversions) {
  const Sample level = Sample(1) << (kMax > (Sample(1) << 20) ? 20 : 12);
  LabRng rng{77};
  int64_t mismatches = 0, recomputed = 0;
  for (Velmora_SimdLevel simd : simdtest::VectorLevels())
    for (double knee : {0.04045, 0.092209147016256}) {
      const simdtest::Scope scope(simd);
      for (int step = -300; step <= 300; ++step) {
        const double scale = double(level) / knee * (1 + std::ldexp(double(step), -50));
        auto grey = [&](int32_t, int32_t, int) { return level + Sample(rng.Next() % 5) - 2; };
        Velmora_VIB* target = MakeImage(16, 2, grey);
        Velmora_VIB* source = MakeImage(16, 2, grey);
        for (bool lightness : {true, false}) {
          const LabRun run = RunLabJob(target, source, lightness, scale);
          mismatches += run.mismatches;
          recomputed += run.recomputed;
        }
        Velmora_VIB_Free(target);
        Velmora_VIB_Free(source);
      }
    }
  EXPECT_EQ(mismatches, 0);
  if (Velmora_VIB_CIELABVectorUsable()) {
    EXPECT_GT(recomputed, 0);
  }
}
