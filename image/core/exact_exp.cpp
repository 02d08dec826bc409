// Truncated products with exponentials (see exact_exp.h; the AVX2 lanes in
// exact_exp_avx2.cpp).
#include "image/core/exact_exp.h"

#include <cmath>

#include "image/core/vib.h"

namespace {

// Truncates a[i] * exp(z[i]) over an array, sending blocks of eight through the AVX2 lanes when
// those are picked and computing here each product they leave open. The tail, or the whole array
// without the lanes, is computed here too.
int64_t Plain(double a, double z) { return Velmora_VIB_TruncI64(a * std::exp(z)); }

}  // namespace

void Velmora_ExactTruncTimesExp(const double* a, const double* z, int64_t* out, size_t n) {
  size_t i = 0;
#if defined(VELMORA_SIMD_SETS_SYSV)
  typedef unsigned (*Lanes)(const double*, const double*, int64_t*);
  if (const Lanes lanes =
          Velmora_Simd_Pick<Lanes>(nullptr, {{Velmora_SimdFeature::AVX2, Velmora_ExactTruncTimesExpAVX2}})) {
    constexpr size_t kLanes = kVelmora_ExactExpLanes;
    for (; i + kLanes <= n; i += kLanes) {
      const unsigned done = lanes(a + i, z + i, out + i);
      // All eight bits set (255) means the lanes stored the whole block.
      if (done == (1u << kLanes) - 1) continue;
      // A clear bit marks an output still to be written: done = 251 recomputes only l = 2.
      for (size_t l = 0; l < kLanes; ++l)
        if (!(done >> l & 1)) out[i + l] = Plain(a[i + l], z[i + l]);
    }
  }
#endif
  // Continues where the blocks stopped: n = 19 leaves i = 16 and three products, while without
  // lanes i is still 0.
  for (; i < n; ++i) out[i] = Plain(a[i], z[i]);
}
