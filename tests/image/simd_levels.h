// The instruction-set levels in the image tests: a test of a kernel with
// paths for several levels runs it at each level up to the one in force
// (VELMORA_SIMD, else the processor's widest), generic first, and compares
// every level's samples with the generic ones or with a pinned checksum.
#pragma once

#include <vector>

#include "image/core/simd_level.h"

namespace simdtest {

// generic .. the level in force.
inline std::vector<Velmora_SimdLevel> EachLevel() {
  std::vector<Velmora_SimdLevel> levels;
  for (int l = kVelmora_SimdGeneric; l <= int(Velmora_Simd_Level()); ++l) levels.push_back(Velmora_SimdLevel(l));
  return levels;
}

// The levels above generic up to the one in force, or generic alone: for a
// test whose reference is the generic path's own per-pixel code.
inline std::vector<Velmora_SimdLevel> VectorLevels() {
  std::vector<Velmora_SimdLevel> levels = EachLevel();
  if (levels.size() > 1) levels.erase(levels.begin());
  return levels;
}

// The level capped at `level` while in scope.
class Scope {
 public:
  explicit Scope(Velmora_SimdLevel level) : before_(Velmora_Simd_Cap(level)) {}
  ~Scope() { Velmora_Simd_Cap(before_); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  Velmora_SimdMask before_;
};

}  // namespace simdtest
