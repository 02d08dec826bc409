// The processor check and the array forms of the vector math.
#include "image/core/vector_math.h"
#include "image/core/simd_level.h"

#include <cmath>

#if defined(VELMORA_VECTOR_MATH)

namespace {

constexpr int kPack = 4;  // vectors per step
typedef Velmora_Vec<kPack> Pack;

struct ExpLanes {
  VELMORA_VECTOR_INLINE Pack operator()(Pack v) const { return Velmora_VecExp(v); }
};
struct LogLanes {
  VELMORA_VECTOR_INLINE Pack operator()(Pack v) const { return Velmora_VecLog(v); }
};
struct PowLanes {
  double y;
  VELMORA_VECTOR_INLINE Pack operator()(Pack v) const { return Velmora_VecPow(v, y); }
};
struct CbrtLanes {
  VELMORA_VECTOR_INLINE Pack operator()(Pack v) const { return Velmora_VecCbrt(v); }
};

// f over whole packs, the last one padded with ones.
template <typename F>
VELMORA_VECTOR_TARGET void Lanes(const double* x, double* out, size_t n, F f) {
  constexpr size_t kLanes = 4 * kPack;
  size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    Pack p;
    for (int k = 0; k < kPack; ++k) p.v[k] = _mm256_loadu_pd(x + i + 4 * k);
    p = f(p);
    for (int k = 0; k < kPack; ++k) _mm256_storeu_pd(out + i + 4 * k, p.v[k]);
  }
  if (i == n) return;
  alignas(32) double in[kLanes], res[kLanes];
  for (size_t k = 0; k < kLanes; ++k) in[k] = i + k < n ? x[i + k] : 1.0;
  Pack p;
  for (int k = 0; k < kPack; ++k) p.v[k] = _mm256_load_pd(in + 4 * k);
  p = f(p);
  for (int k = 0; k < kPack; ++k) _mm256_store_pd(res + 4 * k, p.v[k]);
  for (size_t k = 0; i + k < n; ++k) out[i + k] = res[k];
}

}  // namespace

bool Velmora_VectorMath_Usable() { return Velmora_Simd_Has(Velmora_SimdFeature::AVX2); }

#define VELMORA_VECTOR_LANES(functor) \
  if (Velmora_VectorMath_Usable()) {  \
    Lanes(x, out, n, functor);        \
    return;                           \
  }

#else

bool Velmora_VectorMath_Usable() { return false; }

#define VELMORA_VECTOR_LANES(functor)

#endif

void Velmora_VectorMath_Exp(const double* x, double* out, size_t n) {
  VELMORA_VECTOR_LANES(ExpLanes{})
  for (size_t i = 0; i < n; ++i) out[i] = std::exp(x[i]);
}

void Velmora_VectorMath_Log(const double* x, double* out, size_t n) {
  VELMORA_VECTOR_LANES(LogLanes{})
  for (size_t i = 0; i < n; ++i) out[i] = std::log(x[i]);
}

void Velmora_VectorMath_Pow(const double* x, double y, double* out, size_t n) {
  VELMORA_VECTOR_LANES(PowLanes{y})
  for (size_t i = 0; i < n; ++i) out[i] = std::pow(x[i], y);
}

void Velmora_VectorMath_Cbrt(const double* x, double* out, size_t n) {
  VELMORA_VECTOR_LANES(CbrtLanes{})
  for (size_t i = 0; i < n; ++i) out[i] = std::cbrt(x[i]);
}

#undef VELMORA_VECTOR_LANES
