// Which of the hand-written instruction-set paths may run: the one switch
// every vector kernel asks before it takes a path written for AVX2 or
// AVX-512 (compiler clones pick their own variants and stay outside it).
//
// The level is the widest the processor has, capped by the environment
// variable VELMORA_SIMD (generic, avx2 or avx512) where it is set; a cap above
// what the processor has gives what it has. Each level's paths give the same
// samples as the generic ones, so the level changes speed only.
#pragma once

enum Velmora_SimdLevel : int {
  kVelmora_SimdGeneric = 0,  // the baseline of the build's processor (SSE2 on x86-64)
  kVelmora_SimdAVX2 = 1,     // AVX2 and FMA (with AVX and SSSE3)
  kVelmora_SimdAVX512 = 2,   // AVX-512 F, DQ, BW and VL (with the AVX2 level)
};

// What a path needs beyond the baseline. Each belongs to the lowest level
// that includes it: SSSE3, AVX and AVX2 (with FMA) to the AVX2 level, the
// AVX-512 sets to the AVX-512 level.
enum class Velmora_SimdFeature : int {
  SSSE3 = 1 << 0,
  AVX = 1 << 1,
  AVX2 = 1 << 2,        // AVX2 and FMA
  AVX512 = 1 << 3,      // AVX-512 F, DQ, BW and VL
  AVX512VBMI = 1 << 4,  // and the byte permutes
};

// Whether a path needing f may run now: the processor has it and the level
// allows it. Cheap (one load): kernels ask it per call, so that a test can
// run every level in one process.
bool Velmora_Simd_Has(Velmora_SimdFeature f);
// The level now: the widest whose features all may run.
Velmora_SimdLevel Velmora_Simd_Level();
// The widest level the processor has, whatever the cap.
Velmora_SimdLevel Velmora_Simd_ProcessorLevel();
// "generic", "avx2" or "avx512".
const char* Velmora_Simd_LevelName(Velmora_SimdLevel level);

// Tests: caps the level at `level` (never above what the processor has) and
// returns the level in force before, to be given back the same way. Only
// while no kernel runs.
Velmora_SimdLevel Velmora_Simd_Cap(Velmora_SimdLevel level);
