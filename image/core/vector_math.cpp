// The processor check and the array forms of the vector math (their AVX2
// paths in vector_math_avx2.cpp).
#include "image/core/vector_math.h"
#include "image/core/simd_level.h"

#include <cmath>

#if defined(VELMORA_VECTOR_MATH)

bool Velmora_VectorMath_Usable() { return Velmora_Simd_Has(Velmora_SimdFeature::AVX2); }

// The AVX2 path where it may run, else null.
template <typename F>
static F VectorPath(F avx2) {
  // A processor without AVX2 gets the null baseline, which the macro below tests for.
  return Velmora_Simd_Pick<F>(nullptr, {{Velmora_SimdFeature::AVX2, avx2}});
}

// The return leaves the array function that uses the macro, so its library loop runs only when no
// path was picked. The semicolon is part of the macro.
#define VELMORA_VECTOR_LANES(avx2, ...) \
  if (const auto f = VectorPath(avx2)) return f(__VA_ARGS__);

#else

bool Velmora_VectorMath_Usable() { return false; }

// Empty, so the AVX2 names, which the header does not declare in this build, vanish before
// compilation.
#define VELMORA_VECTOR_LANES(avx2, ...)

#endif

void Velmora_VectorMath_Exp(const double* x, double* out, size_t n) {
  VELMORA_VECTOR_LANES(Velmora_VectorMath_ExpAVX2, x, out, n)
  for (size_t i = 0; i < n; ++i) out[i] = std::exp(x[i]);
}

// The two paths agree closely only for positive normal finite x: at zero the AVX2 path gives NaN,
// std::log minus infinity.
void Velmora_VectorMath_Log(const double* x, double* out, size_t n) {
  VELMORA_VECTOR_LANES(Velmora_VectorMath_LogAVX2, x, out, n)
  for (size_t i = 0; i < n; ++i) out[i] = std::log(x[i]);
}

void Velmora_VectorMath_Pow(const double* x, double y, double* out, size_t n) {
  VELMORA_VECTOR_LANES(Velmora_VectorMath_PowAVX2, x, y, out, n)
  for (size_t i = 0; i < n; ++i) out[i] = std::pow(x[i], y);
}

void Velmora_VectorMath_Cbrt(const double* x, double* out, size_t n) {
  VELMORA_VECTOR_LANES(Velmora_VectorMath_CbrtAVX2, x, out, n)
  for (size_t i = 0; i < n; ++i) out[i] = std::cbrt(x[i]);
}

#undef VELMORA_VECTOR_LANES
