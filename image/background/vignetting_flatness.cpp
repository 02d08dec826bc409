// The flatness scores of the vignetting fit's trial centres, lanes over the
// centres of one box row (see vignetting_flatness.h).
#include "image/background/vignetting_flatness.h"
#include "image/core/simd_level.h"

#include <algorithm>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#include <immintrin.h>
#define VELMORA_FLATNESS_X86 1
#endif

namespace {

// One call of a body: lanes 0 .. n-1 take the centres whose windows start at
// window + lane; it leaves each lane's sum, lo and hi and answers the rejected
// lanes' bits. It may stop once every lane of live (bits) is rejected: the
// other sums are then unused.
typedef uint32_t (*LanesFn)(const float* values, int32_t w, int32_t h, const float* window, size_t stride,
                            uint32_t live, float loStart, float hiStart, float* sum, float* lo, float* hi);

// The plain body: G units of eight lanes, each lane the scalar chain.
template <int G>
uint32_t LanesPlain(const float* values, int32_t w, int32_t h, const float* window, size_t stride, uint32_t live,
                    float loStart, float hiStart, float* sum, float* lo, float* hi) {
  constexpr int n = 8 * G;
  float s[n], l[n], u[n], least[n];
  for (int k = 0; k < n; ++k) {
    s[k] = 0.0f;
    l[k] = loStart;
    u[k] = hiStart;
    least[k] = 0.0f;
  }
  uint32_t bad = 0;
  for (int32_t y = 0; y < h; ++y) {
    const float* t = window + size_t(y) * stride;
    const float* v = values + size_t(y) * size_t(w);
    for (int32_t x = 0; x < w; ++x) {
      const float vx = v[x];
      for (int k = 0; k < n; ++k) {
        const float d = t[x + k];
        const float q = vx / d;
        s[k] += q;
        l[k] = std::min(l[k], q);
        u[k] = std::max(u[k], q);
        least[k] = std::min(least[k], d);
      }
    }
    bad = 0;
    for (int k = 0; k < n; ++k) bad |= uint32_t(least[k] < 0.0f) << k;
    if ((bad & live) == live) return bad;
  }
  for (int k = 0; k < n; ++k) {
    sum[k] = s[k];
    lo[k] = l[k];
    hi[k] = u[k];
  }
  return bad;
}

#ifdef VELMORA_FLATNESS_X86
// G vectors of eight lanes: minps(q, lo) is q < lo ? q : lo, std::min(lo, q);
// maxps(q, hi) is q > hi ? q : hi, std::max(hi, q).
template <int G>
__attribute__((target("avx2"))) uint32_t Lanes256(const float* values, int32_t w, int32_t h, const float* window,
                                                  size_t stride, uint32_t live, float loStart, float hiStart,
                                                  float* sum, float* lo, float* hi) {
  __m256 s[G], l[G], u[G], least[G];
  _Pragma("GCC unroll 4") for (int g = 0; g < G; ++g) {
    s[g] = _mm256_setzero_ps();
    l[g] = _mm256_set1_ps(loStart);
    u[g] = _mm256_set1_ps(hiStart);
    least[g] = _mm256_setzero_ps();
  }
  uint32_t bad = 0;
  for (int32_t y = 0; y < h; ++y) {
    const float* t = window + size_t(y) * stride;
    const float* v = values + size_t(y) * size_t(w);
    for (int32_t x = 0; x < w; ++x) {
      const __m256 vx = _mm256_set1_ps(v[x]);
      _Pragma("GCC unroll 4") for (int g = 0; g < G; ++g) {
        const __m256 d = _mm256_loadu_ps(t + x + 8 * g);
        const __m256 q = _mm256_div_ps(vx, d);
        s[g] = _mm256_add_ps(s[g], q);
        l[g] = _mm256_min_ps(q, l[g]);
        u[g] = _mm256_max_ps(q, u[g]);
        least[g] = _mm256_min_ps(d, least[g]);
      }
    }
    bad = 0;
    _Pragma("GCC unroll 4") for (int g = 0; g < G; ++g) bad |=
        uint32_t(_mm256_movemask_ps(_mm256_cmp_ps(least[g], _mm256_setzero_ps(), _CMP_LT_OQ))) << (8 * g);
    if ((bad & live) == live) return bad;
  }
  _Pragma("GCC unroll 4") for (int g = 0; g < G; ++g) {
    _mm256_storeu_ps(sum + 8 * g, s[g]);
    _mm256_storeu_ps(lo + 8 * g, l[g]);
    _mm256_storeu_ps(hi + 8 * g, u[g]);
  }
  return bad;
}

// The masked forms, all lanes set: GCC 12 reports the undefined source of the
// plain ones as maybe uninitialised.
template <int G>
__attribute__((target("avx512f"))) uint32_t Lanes512(const float* values, int32_t w, int32_t h, const float* window,
                                                     size_t stride, uint32_t live, float loStart, float hiStart,
                                                     float* sum, float* lo, float* hi) {
  const __mmask16 kAll = 0xFFFF;
  __m512 s[G], l[G], u[G], least[G];
  _Pragma("GCC unroll 4") for (int g = 0; g < G; ++g) {
    s[g] = _mm512_setzero_ps();
    l[g] = _mm512_set1_ps(loStart);
    u[g] = _mm512_set1_ps(hiStart);
    least[g] = _mm512_setzero_ps();
  }
  uint32_t bad = 0;
  for (int32_t y = 0; y < h; ++y) {
    const float* t = window + size_t(y) * stride;
    const float* v = values + size_t(y) * size_t(w);
    for (int32_t x = 0; x < w; ++x) {
      const __m512 vx = _mm512_set1_ps(v[x]);
      _Pragma("GCC unroll 4") for (int g = 0; g < G; ++g) {
        const __m512 d = _mm512_loadu_ps(t + x + 16 * g);
        const __m512 q = _mm512_div_ps(vx, d);
        s[g] = _mm512_add_ps(s[g], q);
        l[g] = _mm512_mask_min_ps(l[g], kAll, q, l[g]);
        u[g] = _mm512_mask_max_ps(u[g], kAll, q, u[g]);
        least[g] = _mm512_mask_min_ps(least[g], kAll, d, least[g]);
      }
    }
    bad = 0;
    _Pragma("GCC unroll 4") for (int g = 0; g < G; ++g) bad |=
        uint32_t(_mm512_cmp_ps_mask(least[g], _mm512_setzero_ps(), _CMP_LT_OQ)) << (16 * g);
    if ((bad & live) == live) return bad;
  }
  _Pragma("GCC unroll 4") for (int g = 0; g < G; ++g) {
    _mm512_storeu_ps(sum + 16 * g, s[g]);
    _mm512_storeu_ps(lo + 16 * g, l[g]);
    _mm512_storeu_ps(hi + 16 * g, u[g]);
  }
  return bad;
}
#endif

// A body: lanes per unit, its calls of one and of two units, and of eight
// lanes (for a box's last eight centres or fewer).
struct Body {
  int32_t lanes;
  LanesFn one, two, eight;
};

constexpr Body kPlain = {8, LanesPlain<1>, LanesPlain<2>, LanesPlain<1>};

// The widest body the instruction-set switch allows.
Body Widest() {
#ifdef VELMORA_FLATNESS_X86
  static constexpr Body k512 = {16, Lanes512<1>, Lanes512<2>, Lanes256<1>};
  static constexpr Body k256 = {8, Lanes256<1>, Lanes256<2>, Lanes256<1>};
  return *Velmora_Simd_Pick<const Body*>(&kPlain, &k256, &k512);
#else
  return kPlain;
#endif
}

}  // namespace

void Velmora_VignettingFlatness(const float* values, int32_t w, int32_t h, const float* window, size_t stride,
                                int32_t cols, int32_t rows, float loStart, float hiStart, float* flatness,
                                uint8_t* rejected) {
  const Body body = Widest();
  const float count = float(w * h);
  constexpr int32_t kMostLanes = 32;
  float sum[kMostLanes], lo[kMostLanes], hi[kMostLanes];
  const size_t bottom = size_t(h - 1) * stride, right = size_t(w - 1);
  for (int32_t k = 0; k < rows; ++k) {
    const float* row = window + size_t(k) * stride;
    for (int32_t i = 0; i < cols;) {
      const bool two = cols - i > body.lanes, eight = cols - i <= 8;
      const int32_t n = std::min(cols - i, two ? 2 * body.lanes : (eight ? 8 : body.lanes));
      // A centre whose window has a rejecting corner is rejected; a call
      // whose centres all are is not made.
      uint32_t live = 0;
      for (int32_t l = 0; l < n; ++l) {
        const float* c = row + i + l;
        if (c[0] < 0.0f || c[right] < 0.0f || c[bottom] < 0.0f || c[bottom + right] < 0.0f)
          rejected[size_t(i + l) * size_t(rows) + size_t(k)] = 1;
        else live |= uint32_t(1) << l;
      }
      if (live) {
        const LanesFn lanes = two ? body.two : (eight ? body.eight : body.one);
        const uint32_t bad = lanes(values, w, h, row + i, stride, live, loStart, hiStart, sum, lo, hi);
        for (int32_t l = 0; l < n; ++l) {
          if (!(live >> l & 1)) continue;
          const size_t at = size_t(i + l) * size_t(rows) + size_t(k);
          rejected[at] = uint8_t(bad >> l & 1);
          if (!rejected[at]) flatness[at] = (sum[l] / count - lo[l]) / (hi[l] - lo[l]);
        }
      }
      i += n;
    }
  }
}
