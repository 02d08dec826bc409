// Window weights with the library's bits (see exp_batch.h).
//
// The wide path works on eight betas at once in double-double (AVX-512, or
// AVX2 with FMA: exp_batch_avx512.cpp, exp_batch_avx2.cpp). E = exp(beta)
// comes from x = k ln2/64 + r with |r| <= ln2/128 (r carried in two doubles,
// ln2/64 in three), exp(r) by its Taylor series to r^8/8! (the rest is below
// 2^-85, the roundings of the small terms below 2^-74), times 2^(j/64) from a
// double-double table (2^-96) and 2^m, k = 64 m + j: relative error below
// 2^-73. Then G(i) = exp(beta i^2) = E^(i^2) by products (i <= 32: the error
// grows to at most 2^-62 in exp(beta (a^2 + b^2)) = G(a) G(b)), and the
// rounding of the argument the library is given, fl(d2 beta), is put back
// exactly. Call the result Y = hi + lo with hi the double nearest to Y.
//
// The C library's exp (glibc 2.28 and later; this build's is 2.36) bounds its
// error at 0.511 ulp for results in the normal range: "ulp error: 0.509
// (0.511 without fma)" on the polynomial in sysdeps/ieee754/dbl-64/e_exp_data.c,
// and "Worst case error is less than 0.5+1.11/N+(abs poly error * 2^53) ulp"
// with N = 128 in e_exp.c. The wide value is taken only where |lo| <= 31/64
// ulp of hi and hi is not a power of two: the wide value's error is at most
// 2^-62 of the result, below 2^-9 ulp of hi, so the true value lies within
// 0.4863 ulp of hi (inside hi's binade, whose ulp is hi's) and at least
// 0.5136 ulp from every other double, farther than the library can err, so
// the library returns hi too. Everything else goes to
// std::exp: arguments of 512 or more in magnitude (where the library takes
// its special path) and NaN, a lo too near half an ulp, results at a power of
// two (whose lower neighbour is half an ulp away), except exp(+-0) = 1.
#include "image/core/exp_batch.h"
#include "image/core/simd_level.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/core/exp_batch_lanes.h"
#include "image/core/thread_scratch.h"

#ifdef VELMORA_EXP_WIDE

// 2^(j/64), j = 0 .. 63, as hi + lo: s = 2^(1/64) from one Newton step on
// s^64 = 2 in double-double (from the library's exp2, 2^-52 close), then
// powers of s.
Velmora_ExpBatchTable::Velmora_ExpBatchTable() {
  struct DD {
    double h, l;
  };
  auto mul = [](DD a, DD b) {
    const double p = a.h * b.h;
    const double e = std::fma(a.h, b.h, -p) + (a.h * b.l + a.l * b.h);
    const double s = p + e;
    return DD{s, e - (s - p)};
  };
  DD s{std::exp2(1.0 / 64), 0};
  DD p = s;
  for (int i = 0; i < 6; ++i) p = mul(p, p);  // s^64
  // s - (s^64 - 2) / (64 s^63) = s - (s^64 - 2) * s / (64 s^64)
  const double f = ((p.h - 2.0) + p.l) * s.h / (64.0 * 2.0);
  const double h = s.h - f;
  s = DD{h, (s.h - h) - f};
  DD t{1.0, 0.0};
  for (int j = 0; j < 64; ++j) {
    hi[j] = t.h;
    lo[j] = t.l;
    t = mul(t, s);
  }
}

const Velmora_ExpBatchTable& Velmora_ExpBatch_Table() {
  static const Velmora_ExpBatchTable t;
  return t;
}

uint8_t* Velmora_ExpBatch_OpenLanes(size_t n) {
  static Velmora_ThreadScratch open;
  return open.Get<uint8_t>(n);
}

size_t Velmora_ExpBatch_FromLibrary(const double* beta, unsigned lanes, const int32_t* a, const int32_t* b, size_t n,
                                    const uint8_t* open, double* out, size_t outStride) {
  size_t unsettled = 0;
  for (size_t k = 0; k < n; ++k)
    for (unsigned m = open[k]; m != 0; m &= m - 1) {
      const int l = __builtin_ctz(m);
      const double d2 = double(int64_t(a[k]) * a[k] + int64_t(b[k]) * b[k]);
      out[k * outStride + size_t(l)] = std::exp(d2 * beta[l]);
      ++unsettled;
    }
  return n * size_t(__builtin_popcount(lanes)) - unsettled;
}

namespace {

int32_t PlainSide(const int32_t* a, const int32_t* b, size_t n) {
  int32_t most = 0, least = 0;
  for (size_t k = 0; k < n; ++k) {
    most = a[k] > most ? a[k] : most, most = b[k] > most ? b[k] : most;
    least = a[k] < least ? a[k] : least, least = b[k] < least ? b[k] : least;
  }
  return least < 0 ? -1 : most;
}

// A width of the wide path: its vectors' bits and its bodies.
struct Body {
  int width;
  int32_t (*side)(const int32_t* a, const int32_t* b, size_t n);
  size_t (*block)(const double* beta, unsigned lanes, const int32_t* a, const int32_t* b, size_t n, int32_t side,
                  double* out, size_t outStride);
};
constexpr Body k256{256, PlainSide, Velmora_ExpBatch_Block256};
constexpr Body k512{512, Velmora_ExpBatch_Side512, Velmora_ExpBatch_Block512};

// The widest body the instruction-set switch allows for this call, null
// where none.
const Body* Chosen() { return Velmora_Simd_Pick<const Body*>(nullptr, &k256, &k512); }

bool WithinSide(int32_t side) { return side >= 0 && side <= kExpBatchMaxSide; }

}  // namespace

#endif

namespace {

void Plain(const double* beta, unsigned lanes, const int32_t* a, const int32_t* b, size_t n, double* out,
           size_t outStride) {
  for (size_t k = 0; k < n; ++k) {
    const double d2 = double(int64_t(a[k]) * a[k] + int64_t(b[k]) * b[k]);
    for (int l = 0; l < kExpBatchLanes; ++l)
      if ((lanes >> l) & 1) out[k * outStride + size_t(l)] = std::exp(d2 * beta[l]);
  }
}

}  // namespace

void Velmora_VIB_ExpSquaredDistancesMasked(const double* beta, unsigned mask, const int32_t* a, const int32_t* b,
                                           size_t n, double* out, size_t outStride) {
  mask &= (1u << kExpBatchLanes) - 1;
  if (mask == 0) return;
#ifdef VELMORA_EXP_WIDE
  if (const Body* body = Chosen()) {
    const int32_t side = body->side(a, b, n);
    if (WithinSide(side)) {
      body->block(beta, mask, a, b, n, side, out, outStride);
      return;
    }
  }
#endif
  Plain(beta, mask, a, b, n, out, outStride);
}

void Velmora_VIB_ExpSquaredDistancesMaskedWithin(const double* beta, unsigned mask, const int32_t* a, const int32_t* b,
                                                 size_t n, int32_t side, double* out, size_t outStride) {
  mask &= (1u << kExpBatchLanes) - 1;
  if (mask == 0) return;
#ifdef VELMORA_EXP_WIDE
  // Block reads G up to the largest of the pairs only: a side beyond it
  // makes a few more powers and the same values.
  const Body* body = Chosen();
  if (body && WithinSide(side)) {
    body->block(beta, mask, a, b, n, side, out, outStride);
    return;
  }
#else
  (void)side;
#endif
  Plain(beta, mask, a, b, n, out, outStride);
}

void Velmora_VIB_ExpSquaredDistances(const double* beta, int lanes, const int32_t* a, const int32_t* b, size_t n,
                                     double* out) {
  const int m = lanes < 0 ? 0 : lanes > kExpBatchLanes ? kExpBatchLanes : lanes;
  Velmora_VIB_ExpSquaredDistancesMasked(beta, (1u << m) - 1, a, b, n, out, kExpBatchLanes);
}

size_t Velmora_VIB_ExpSquaredDistancesSettled(const double* beta, int lanes, const int32_t* a, const int32_t* b,
                                              size_t n) {
#ifdef VELMORA_EXP_WIDE
  const Body* body = Chosen();
  const int32_t side = body ? body->side(a, b, n) : -1;
  if (body && lanes > 0 && lanes <= kExpBatchLanes && WithinSide(side)) {
    std::vector<double> out(n * kExpBatchLanes);
    return body->block(beta, (1u << lanes) - 1, a, b, n, side, out.data(), kExpBatchLanes);
  }
#endif
  return 0;
}

int Velmora_VIB_ExpBatchWidth() {
#ifdef VELMORA_EXP_WIDE
  const Body* body = Chosen();
  return body ? body->width : 0;
#else
  return 0;
#endif
}
