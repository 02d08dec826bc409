// The CIELAB saturation of Velmora_VIB_Desaturate through its vector pass,
// and the luminance masks' row functions: every sample equal to the per-pixel
// formulas (the vector math and the skipped powers only decide who computes
// it), on random planes over the whole range and beyond it, sky, grey pixels
// and strong saturations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "band_test_images.h"
#include "image/colour/cielab_vector.h"
#include "image/colour/colour.h"
#include "image/colour/desaturate.h"
#include "image/colour/lumamask.h"
#include "simd_levels.h"

using namespace bandtest;

namespace {

// The state wraps modulo 2^64, so a seed fixes the whole sequence. Next hands out the upper 32
// bits because the low bits of such a generator repeat with short periods.
struct SatRng {
  uint64_t s;
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(s >> 32);
  }
  double Unit() { return double(Next()) * (1.0 / 4294967296.0); }  // [0, 1)
};

enum class SatFill { kUniform, kWide, kSky, kGreyish };

// One generator serves all samples, so the values depend on the order in which MakeImage asks for
// them. kGreyish also needs channel 0 of a pixel to be asked for before channels 1 and 2, since
// only that call refreshes last.
Velmora_VIB* SatPlanes(SatFill fill, int32_t w, int32_t h, uint32_t seed) {
  SatRng rng{seed * 0x9E3779B97F4A7C15ull + 3};
  Sample last = 0;
  return MakeImage(w, h, [&, w](int32_t x, int32_t y, int c) -> Sample {
    switch (fill) {
      case SatFill::kUniform:
        return Sample(rng.Next() % uint32_t(kMax + 1));
      case SatFill::kWide:
        // Spans -0.25 to 1.25 times kMax, so about a third of the samples lie below zero or above
        // the maximum.
        return Sample(std::floor((-0.25 + 1.5 * rng.Unit()) * double(kMax)));
      case SatFill::kSky: {
        // The glow rises from 0.02 to just under 0.05 across the width, plus 0 to 0.06 in a cycle
        // of seven rows. Stars sit on a 31 by 5 grid and peak at 0.95 before the glow is added,
        // hence the clamp to 1. The tints 1.1, 1.0 and 0.9 pull the channels apart.
        const double glow = 0.02 + 0.03 * double(x) / w + 0.01 * double(y % 7);
        const double noise = (rng.Unit() + rng.Unit() - 1.0) * 0.02;
        const double dx = double(x % 31) - 15, dy = double(y % 5) - 2;
        const double star = 0.95 * std::exp(-(dx * dx + dy * dy) / 6.0);
        return Sample(std::fmax(0.0, std::fmin(1.0, glow * (c == 0   ? 1.1
                                                            : c == 1 ? 1.0
                                                                     : 0.9) +
                                                        noise + star)) *
                      double(kMax));
      }
      case SatFill::kGreyish:
        // Runs of grey pixels (R = G = B) between coloured ones.
        if (c == 0) last = Sample(rng.Next() % uint32_t(kMax + 1));
        // Columns 0 to 4, 15 to 19 and so on are grey. Runs of five and ten columns do not line up
        // with groups of 4 or 8 pixels, so one group can hold both kinds.
        return (x / 5) % 3 == 0 ? last : Sample(rng.Next() % uint32_t(kMax + 1));
    }
    return 0;
  });
}

// The per-pixel saturation, as written before the vector pass.
void SatPerPixelSaturation(Velmora_VIB* image, double amount) {
  const double m = double(image->maxValue), inv = 1.0 / m;
  for (size_t i = 0; i < size_t(image->width) * size_t(image->height); ++i) {
    Sample &R = image->red[i], &G = image->green[i], &B = image->blue[i];
    // Grey pixels keep their exact samples; a round trip through CIELAB could shift them by
    // rounding, and the tested code has to leave them alone in the same way.
    if (R == G && G == B) continue;
    double L, a, b, r, g, bl;
    Velmora_VIB_Channel_RGB2CIELAB(&L, &a, &b, double(R) * inv, double(G) * inv, double(B) * inv);
    // Lightness stays while a and b are scaled: amounts below 1 move towards grey, and -1 turns
    // each colour to the opposite hue.
    Velmora_VIB_Channel_CIELAB2RGB(&r, &g, &bl, L, a * amount, b * amount);
    R = Velmora_VIB_Trunc(m * r);
    G = Velmora_VIB_Trunc(m * g);
    B = Velmora_VIB_Trunc(m * bl);
  }
}

// Counts every differing pixel but reports only the first five, so a broken run stays readable.
// The index runs over width times height without the stride, so rows must follow each other
// without padding.
int64_t SatMismatches(const Velmora_VIB* got, const Velmora_VIB* want, const char* what) {
  int64_t n = 0;
  for (size_t i = 0; i < size_t(got->width) * size_t(got->height); ++i) {
    const bool same = got->red[i] == want->red[i] && got->green[i] == want->green[i] && got->blue[i] == want->blue[i];
    if (!same && n++ < 5)
      ADD_FAILURE() << what << ": pixel " << i << " got " << got->red[i] << " " << got->green[i] << " " << got->blue[i]
                    << " want " << want->red[i] << " " << want->green[i] << " " << want->blue[i];
  }
  return n;
}

#if UINTPTR_MAX <= 0xffffffffu
// The mask test halves this value, so it has to stay at 2 or more or those images would have no
// rows.
constexpr int32_t kSatRows = 4;
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int32_t kSatRows = 16;
#else
constexpr int32_t kSatRows = 96;
#endif

}  // namespace

// The width of 1031 is 128 * 8 + 7, so rows end in a partial group for vectors of 4, 8 or 16
// pixels and the tail handling is exercised too.
TEST(SaturateVector, EveryPixelMatchesThePerPixelConversions) {
  uint32_t seed = 1;
  int64_t left = 0, total = 0;
  for (SatFill fill : {SatFill::kUniform, SatFill::kWide, SatFill::kSky, SatFill::kGreyish})
    for (double amount : {1.5, 0.5, 2.2, 3.0, 47.0, 94.0, 1e-3, -1.0, 1e6, 0.8})
      for (int32_t workers : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "fill " << int(fill) << " amount " << amount << " workers " << workers);
        Velmora_VIB* want = SatPlanes(fill, 1031, kSatRows, ++seed);
        // Taken before want is overwritten with the expected result; each level then starts from a
        // fresh clone of it.
        const Velmora_VIB* source = Velmora_VIB_Clone(want);
        SatPerPixelSaturation(want, amount);
        // At every vector level up to the one in force.
        for (Velmora_SimdLevel level : simdtest::VectorLevels()) {
          const simdtest::Scope scope(level);
          Velmora_VIB* got = Velmora_VIB_Clone(source);
          {
            // The inner block ends the life of hold before the images are compared.
            WorkerCount hold(workers);
            Velmora_VIB_Desaturate(got, amount, 0.333, 0.333);
          }
          EXPECT_EQ(SatMismatches(got, want, "saturation"), 0) << Velmora_Simd_LevelName(level);
          Velmora_VIB_Free(got);
        }
        Velmora_VIB_Free(const_cast<Velmora_VIB*>(source));
        Velmora_VIB_Free(want);
      }
  // What the vector pass itself leaves on sky at the usual amounts.
  for (double amount : {1.5, 0.5, 2.2}) {
    Velmora_VIB* image = SatPlanes(SatFill::kSky, 1031, kSatRows, ++seed);
    // One entry per column, enough even if the pass leaves a whole row undone.
    std::vector<int32_t> columns(size_t(image->width));
    Sample* const planes[3] = {image->red, image->green, image->blue};
    for (int32_t y = 0; y < image->height; ++y) {
      left += Velmora_VIB_CIELABSaturateRow(planes, uint32_t(y) * uint32_t(image->stride), image->width,
                                            double(image->maxValue), amount, columns.data());
      total += image->width;
    }
    Velmora_VIB_Free(image);
  }
  // Only the share of leftover pixels is skipped here. The comparisons above have already run, and
  // they hold with or without a vector pass.
  if (!Velmora_VIB_CIELABVectorUsable()) GTEST_SKIP() << "no vector pass on this processor or build";
  // With 96 rows, total is 3 * 1031 * 96 = 296928, so fewer than 14847 pixels may be left over.
  EXPECT_LT(double(left), 0.05 * double(total));
}

namespace {

// The luminance mask as written before the row functions, one pixel at a time.
void SatPerPixelMask(Velmora_VIB* image, const Velmora_VIB* other, const Velmora_VIB* reference, int mode,
                     double power) {
  const Sample m = image->maxValue;
  const int n = image->bitsPerChannel;
  const double r = 1.0 / double(m), md = double(m);
  // A negative brightness, which kWide can produce, makes std::pow return NaN for a fractional
  // power, so the row functions must turn that into the same weight as Velmora_VIB_Trunc does.
  auto weight = [&](double scaled) { return Velmora_VIB_Trunc(std::pow(scaled * r, power) * double(m)); };
  for (size_t i = 0; i < size_t(image->width) * size_t(image->height); ++i) {
    const double bright = double(Velmora_VIB_Trunc(
        0.587 * double(reference->green[i]) + 0.299 * double(reference->red[i]) + 0.114 * double(reference->blue[i])));
    // Computed from the unrounded sum and in this order of subtractions. Taking md - bright
    // instead would round twice and could differ by one level.
    const double inverted =
        double(Velmora_VIB_Trunc((md - (0.587 * double(reference->green[i]) + 0.299 * double(reference->red[i]))) -
                                 0.114 * double(reference->blue[i])));
    Sample w = mode == 1 || mode == 5   ? weight(inverted)
               : mode == 2 || mode == 6 ? weight(bright)
                                        : std::max(weight(bright), weight(inverted));
    Sample* ip[3] = {image->red, image->green, image->blue};
    const Sample* op[3] = {other->red, other->green, other->blue};
    for (int c = 0; c < 3; ++c) {
      const Sample v = ip[c][i], o = op[c][i];
      // The weights sum to m but the shift divides by m + 1, so a full weight loses a little: at
      // 15 bits, (32767 * 20000) >> 15 is 19999.
      const Sample mix = mode <= 3 ? Velmora_VIB_Add2(Velmora_VIB_Mul(v, m - w), Velmora_VIB_Mul(w, o))
                                   : Velmora_VIB_Add2(Velmora_VIB_Mul(o, m - w), Velmora_VIB_Mul(w, v));
      ip[c][i] = mix >> n;
    }
  }
}

}  // namespace

TEST(LumaMaskRows, EveryPixelMatchesThePerPixelMask) {
  uint32_t seed = 50;
  for (SatFill fill : {SatFill::kUniform, SatFill::kWide, SatFill::kSky})
    for (double power : {9.9, 2.0, 1.0, 0.3, 1.1, 27.0, 0.05})
      for (int mode = 1; mode <= 6; ++mode) {
        SCOPED_TRACE(testing::Message() << "fill " << int(fill) << " power " << power << " mode " << mode);
        Velmora_VIB* reference = SatPlanes(fill, 517, kSatRows / 2, ++seed);
        Velmora_VIB* other = SatPlanes(fill, 517, kSatRows / 2, ++seed);
        Velmora_VIB* want = SatPlanes(fill, 517, kSatRows / 2, ++seed);
        // Both clones must be taken before want is masked in place.
        Velmora_VIB* got = Velmora_VIB_Clone(want);
        Velmora_VIB* pair = Velmora_VIB_Clone(want);
        SatPerPixelMask(want, other, reference, mode, power);
        Velmora_VIB_LumaMaskWithReference(got, other, reference, mode, power);
        EXPECT_EQ(SatMismatches(got, want, "mask"), 0);
        // Two masks in one go: this mode, then the shadows at 2.
        SatPerPixelMask(want, other, reference, 1, 2.0);
        // want already carries the first mask, so the pair call has to equal two masks applied one
        // after the other, the second working on the output of the first.
        const Velmora_VIB_LumaWeight a = Velmora_VIB_LumaWeightOf(pair, power), b = Velmora_VIB_LumaWeightOf(pair, 2.0);
        Velmora_VIB_LumaMaskPairWithReferenceRows(pair, other, reference, mode, a, 1, b, 0, pair->height);
        EXPECT_EQ(SatMismatches(pair, want, "pair"), 0);
        for (Velmora_VIB* v : {reference, other, want, got, pair}) Velmora_VIB_Free(v);
      }
}

// The levels that the curve settles as weight 0 without a power weigh 0 by
// the library's power too; the next level is where the power reaches 1/2.
TEST(LumaMaskRows, ZeroWeightsEndWhereThePowersDo) {
  Velmora_VIB* image = Velmora_VIB_New(1, 1);
  for (double power : {9.9, 2.0, 1.0, 0.3, 27.0, 1e-3}) {
    // With a maximum of 32767 and power 2, zeroTo has to be 127: 127 * 127 / 32767 is 0.492, while
    // 128 * 128 / 32767 is just over 0.5.
    const Velmora_VIB_LumaWeight c = Velmora_VIB_LumaWeightOf(image, power);
    const double m = double(image->maxValue), r = 1.0 / m;
    ASSERT_GE(c.zeroTo, 0) << power;
    for (double level : {0.0, c.zeroTo, std::floor(c.zeroTo / 2)})
      EXPECT_EQ(Velmora_VIB_Trunc(std::pow(level * r, power) * m), 0) << power << " at " << level;
    // When zeroTo is the maximum itself there is no next level to check.
    if (c.zeroTo < m) {
      EXPECT_GE(std::pow((c.zeroTo + 1) * r, power) * m, 0.5) << power;
    }
  }
  Velmora_VIB_Free(image);
}
