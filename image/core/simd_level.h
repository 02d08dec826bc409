// Which of the hand-written instruction-set paths may run: the one switch
// through which every vector kernel takes a path written for AVX2 or AVX-512
// (Velmora_Simd_Pick). The compiler-cloned loops (image/core/simd.h) pick
// their own variants at load time and stay outside it.
//
// The level is the widest the processor has, capped by the environment
// variable VELMORA_SIMD (generic, avx2 or avx512) where it is set; a cap above
// what the processor has gives what it has. Each level's paths give the same
// samples as the generic ones, so the level changes speed only.
//
// The per-set files. A kernel's path for one instruction set lives in a file
// named *_avx2.cpp or *_avx512.cpp, compiled for that set as a whole: no other
// file carries a target attribute (but the cloned loops' target_clones), and
// scripts/check_instruction_set_objects.sh holds the tree to that.
// cmake/VelmoraLayer.cmake gives those files their flags and, in the same
// test, defines VELMORA_SIMD_SETS for every file of the project; where it
// does not (another processor or compiler),
// the per-set files compile to nothing and their headers declare no entry
// points. A kernel names its per-set entry points only under the macros below
// (VELMORA_SIMD_SETS; VELMORA_SIMD_SETS_X64 for bodies that need 64-bit
// x86; VELMORA_SIMD_SETS_SYSV for those whose wide vectors also spill to the
// stack, which the 64-bit Windows ABI keeps 16-byte aligned only), so an
// entry point the build lacks is a compile error, never a path that leaves
// its output unwritten. Each per-set file defines its entry points under the
// macro its header declares them under, and nothing else.
#pragma once

#include <initializer_list>

#if defined(VELMORA_SIMD_SETS) && defined(__x86_64__)
#define VELMORA_SIMD_SETS_X64 1
#if !defined(_WIN32)
#define VELMORA_SIMD_SETS_SYSV 1
#endif
#endif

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

// A set of features: bit int(f) for each feature f in it.
struct Velmora_SimdMask {
  int bits;
  bool Has(Velmora_SimdFeature f) const { return (bits & int(f)) != 0; }
};

// The features that may run now: the processor has them and the level allows
// them. Cheap (one load): kernels ask per call, so that a test can run every
// level in one process.
Velmora_SimdMask Velmora_Simd_Allowed();
// Whether a path needing f may run now.
inline bool Velmora_Simd_Has(Velmora_SimdFeature f) { return Velmora_Simd_Allowed().Has(f); }
// The level now: the widest whose features all may run.
Velmora_SimdLevel Velmora_Simd_Level();
// The widest level the processor has, whatever the cap.
Velmora_SimdLevel Velmora_Simd_ProcessorLevel();
// "generic", "avx2" or "avx512".
const char* Velmora_Simd_LevelName(Velmora_SimdLevel level);
// The features of a level.
Velmora_SimdMask Velmora_Simd_LevelMask(Velmora_SimdLevel level);

// Tests: caps what may run at `mask` (never beyond what the processor has)
// and returns the mask in force before, to be given back the same way. Only
// while no kernel runs.
Velmora_SimdMask Velmora_Simd_Cap(Velmora_SimdMask mask);
inline Velmora_SimdMask Velmora_Simd_Cap(Velmora_SimdLevel level) {
  return Velmora_Simd_Cap(Velmora_Simd_LevelMask(level));
}

// A path of a kernel: its body and the feature it needs.
template <typename F>
struct Velmora_SimdPath {
  Velmora_SimdFeature needs;
  F body;
};

// The dispatch of every hand-written path: the first of `widestFirst` whose
// body is there (not null) and whose feature may run now, else `generic`
// (which may be null where the caller keeps a plain loop of its own). The
// features are read once per call.
template <typename F>
F Velmora_Simd_Pick(F generic, std::initializer_list<Velmora_SimdPath<F>> widestFirst) {
  const Velmora_SimdMask allowed = Velmora_Simd_Allowed();
  for (const Velmora_SimdPath<F>& p : widestFirst)
    if (p.body && allowed.Has(p.needs)) return p.body;
  return generic;
}
// The common case: a body for each level.
template <typename F>
F Velmora_Simd_Pick(F generic, F avx2, F avx512) {
  return Velmora_Simd_Pick<F>(generic, {{Velmora_SimdFeature::AVX512, avx512}, {Velmora_SimdFeature::AVX2, avx2}});
}
