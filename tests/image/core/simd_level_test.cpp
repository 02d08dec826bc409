// The instruction-set switch: a cap holds the level at or below it, never
// above what the processor has, and the features follow the level.
#include <gtest/gtest.h>

#include "image/core/simd_level.h"
#include "simd_levels.h"

TEST(SimdLevel, CapHoldsTheLevelAndItsFeatures) {
  const Velmora_SimdLevel processor = Velmora_Simd_ProcessorLevel();
  const Velmora_SimdLevel inForce = Velmora_Simd_Level();
  EXPECT_LE(int(inForce), int(processor));
  for (Velmora_SimdLevel cap : {kVelmora_SimdGeneric, kVelmora_SimdAVX2, kVelmora_SimdAVX512}) {
    simdtest::Scope scope(cap);
    const Velmora_SimdLevel want = int(cap) < int(processor) ? cap : processor;
    EXPECT_EQ(Velmora_Simd_Level(), want) << Velmora_Simd_LevelName(cap);
    const bool wide = want >= kVelmora_SimdAVX2, widest = want >= kVelmora_SimdAVX512;
    EXPECT_EQ(Velmora_Simd_Has(Velmora_SimdFeature::AVX2), wide);
    EXPECT_EQ(Velmora_Simd_Has(Velmora_SimdFeature::AVX512), widest);
    if (!wide) {
      // Generic means none of the hand-written paths, not even the narrow ones.
      EXPECT_FALSE(Velmora_Simd_Has(Velmora_SimdFeature::SSSE3));
      EXPECT_FALSE(Velmora_Simd_Has(Velmora_SimdFeature::AVX));
    }
    if (!widest) {
      EXPECT_FALSE(Velmora_Simd_Has(Velmora_SimdFeature::AVX512VBMI));
    }
  }
  EXPECT_EQ(Velmora_Simd_Level(), inForce) << "the scope gives the level back";
  EXPECT_EQ(simdtest::EachLevel().size(), size_t(inForce) + 1);
  EXPECT_EQ(simdtest::EachLevel().front(), kVelmora_SimdGeneric);
}

TEST(SimdLevel, NamesAreTheVariablesValues) {
  EXPECT_STREQ(Velmora_Simd_LevelName(kVelmora_SimdGeneric), "generic");
  EXPECT_STREQ(Velmora_Simd_LevelName(kVelmora_SimdAVX2), "avx2");
  EXPECT_STREQ(Velmora_Simd_LevelName(kVelmora_SimdAVX512), "avx512");
}
