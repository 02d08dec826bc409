// The vector math's array forms on AVX2, compiled for AVX2 as a whole
// (vector_math.h).
#include "image/core/simd_level.h"

#if defined(VELMORA_SIMD_SETS_SYSV)
#include "image/core/vector_math.h"

namespace {

constexpr int kPack = 4;  // vectors per step
typedef Velmora_Vec<kPack> Pack;

struct ExpLanes {
  VELMORA_LANES_INLINE Pack operator()(Pack v) const { return Velmora_VecExp(v); }
};
struct LogLanes {
  VELMORA_LANES_INLINE Pack operator()(Pack v) const { return Velmora_VecLog(v); }
};
// Carries the exponent, so that Lanes can call every functor with the pack alone.
struct PowLanes {
  double y;
  VELMORA_LANES_INLINE Pack operator()(Pack v) const { return Velmora_VecPow(v, y); }
};
struct CbrtLanes {
  VELMORA_LANES_INLINE Pack operator()(Pack v) const { return Velmora_VecCbrt(v); }
};

// f over whole packs, the last one padded with ones.
template <typename F>
VELMORA_LANES_INLINE void Lanes(const double* x, double* out, size_t n, F f) {
  constexpr size_t kLanes = 4 * kPack;
  size_t i = 0;
  // Whole steps of 16 doubles: with n = 35 this handles 0 to 31 and leaves i = 32. Each step loads
  // all its input before storing, so out may be x itself, but not a shifted overlap.
  for (; i + kLanes <= n; i += kLanes) {
    Pack p;
    // Unaligned loads and stores, as x and out may start at any double.
    for (int k = 0; k < kPack; ++k) p.v[k] = _mm256_loadu_pd(x + i + 4 * k);
    p = f(p);
    for (int k = 0; k < kPack; ++k) _mm256_storeu_pd(out + i + 4 * k, p.v[k]);
  }
  if (i == n) return;
  alignas(32) double in[kLanes], res[kLanes];
  // Reads nothing past x + n. One lies in the domain of all four functions, so the padding lanes
  // stay ordinary numbers.
  for (size_t k = 0; k < kLanes; ++k) in[k] = i + k < n ? x[i + k] : 1.0;
  Pack p;
  for (int k = 0; k < kPack; ++k) p.v[k] = _mm256_load_pd(in + 4 * k);
  // The tail goes through the same f as the whole packs, so a value's result does not depend on
  // its position.
  p = f(p);
  for (int k = 0; k < kPack; ++k) _mm256_store_pd(res + 4 * k, p.v[k]);
  // Drops the padding's results: for n = 35 only res[0] to res[2] are written.
  for (size_t k = 0; i + k < n; ++k) out[i + k] = res[k];
}

}  // namespace

void Velmora_VectorMath_ExpAVX2(const double* x, double* out, size_t n) { Lanes(x, out, n, ExpLanes{}); }
void Velmora_VectorMath_LogAVX2(const double* x, double* out, size_t n) { Lanes(x, out, n, LogLanes{}); }
void Velmora_VectorMath_PowAVX2(const double* x, double y, double* out, size_t n) { Lanes(x, out, n, PowLanes{y}); }
void Velmora_VectorMath_CbrtAVX2(const double* x, double* out, size_t n) { Lanes(x, out, n, CbrtLanes{}); }

#endif
