// The instruction-set switch (simd_level.h).
#include "image/core/simd_level.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int Bit(Velmora_SimdFeature f) { return int(f); }
constexpr int kAVX2Level =
    Bit(Velmora_SimdFeature::SSSE3) | Bit(Velmora_SimdFeature::AVX) | Bit(Velmora_SimdFeature::AVX2);
constexpr int kAVX512Level = kAVX2Level | Bit(Velmora_SimdFeature::AVX512) | Bit(Velmora_SimdFeature::AVX512VBMI);

// The features the processor has (each as the enum defines it).
int ProcessorFeatures() {
  int has = 0;
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) has |= Bit(Velmora_SimdFeature::SSSE3);
  if (__builtin_cpu_supports("avx")) has |= Bit(Velmora_SimdFeature::AVX);
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) has |= Bit(Velmora_SimdFeature::AVX2);
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl"))
    has |= Bit(Velmora_SimdFeature::AVX512);
  if ((has & Bit(Velmora_SimdFeature::AVX512)) && __builtin_cpu_supports("avx512vbmi"))
    has |= Bit(Velmora_SimdFeature::AVX512VBMI);
#endif
  return has;
}

int LevelFeatures(Velmora_SimdLevel level) {
  switch (level) {
    case kVelmora_SimdAVX512:
      return kAVX512Level;
    case kVelmora_SimdAVX2:
      return kAVX2Level;
    default:
      return 0;
  }
}

Velmora_SimdLevel LevelOf(int features) {
  if ((features & Bit(Velmora_SimdFeature::AVX512)) && (features & Bit(Velmora_SimdFeature::AVX2)))
    return kVelmora_SimdAVX512;
  if (features & Bit(Velmora_SimdFeature::AVX2)) return kVelmora_SimdAVX2;
  return kVelmora_SimdGeneric;
}

// The features of the processor's widest level that it has whole: a level is
// all or nothing, so a processor with SSSE3 or AVX but no AVX2 runs none of
// the hand-written paths (their files are compiled for the whole level).
int Processor() {
  static const int features = [] {
    const int has = ProcessorFeatures();
    return has & LevelFeatures(LevelOf(has));
  }();
  return features;
}

// The cap from VELMORA_SIMD: every feature where it is unset.
int EnvironmentCap() {
  const char* v = std::getenv("VELMORA_SIMD");
  if (!v || !*v) return ~0;
  for (Velmora_SimdLevel level : {kVelmora_SimdGeneric, kVelmora_SimdAVX2, kVelmora_SimdAVX512})
    if (std::strcmp(v, Velmora_Simd_LevelName(level)) == 0) return LevelFeatures(level);
  std::fprintf(stderr, "VELMORA_SIMD=%s is none of generic, avx2 and avx512: ignored\n", v);
  return ~0;
}

// The features that may run, -1 until first asked.
std::atomic<int> gAllowed{-1};

int Allowed() {
  int allowed = gAllowed.load(std::memory_order_relaxed);
  if (allowed < 0) {
    allowed = Processor() & EnvironmentCap();
    gAllowed.store(allowed, std::memory_order_relaxed);
  }
  return allowed;
}

}  // namespace

Velmora_SimdMask Velmora_Simd_Allowed() { return Velmora_SimdMask{Allowed()}; }

Velmora_SimdLevel Velmora_Simd_Level() { return LevelOf(Allowed()); }

Velmora_SimdLevel Velmora_Simd_ProcessorLevel() { return LevelOf(Processor()); }

const char* Velmora_Simd_LevelName(Velmora_SimdLevel level) {
  switch (level) {
    case kVelmora_SimdAVX512:
      return "avx512";
    case kVelmora_SimdAVX2:
      return "avx2";
    default:
      return "generic";
  }
}

Velmora_SimdMask Velmora_Simd_LevelMask(Velmora_SimdLevel level) { return Velmora_SimdMask{LevelFeatures(level)}; }

Velmora_SimdMask Velmora_Simd_Cap(Velmora_SimdMask mask) {
  const int before = Allowed();
  gAllowed.store(Processor() & mask.bits, std::memory_order_relaxed);
  return Velmora_SimdMask{before};
}
