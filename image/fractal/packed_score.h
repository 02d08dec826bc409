// The exact scores of the flat copies of long lists, shared by the search of
// one query and the searches of a group.
#pragma once

#include <cstdint>

#include "image/fractal/patch_codes.h"

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace fractal_search {

// Samples at most this large: a squared difference fits 60 bits, and eight
// terms added to a sum at most a 63-bit bound stay below 2^64.
constexpr int64_t kPackedMax = int64_t(1) << 30;

// The sum of squared differences as Score gives it for samples in range: a
// running sum above `bound` (checked every eight terms) is returned at once.
[[gnu::always_inline]] inline int64_t FlatScore(const int32_t* a, const int32_t* b, int64_t bound) {
#if defined(__SSE2__) && defined(__x86_64__)
  // Two 64-bit lanes, each taking two squares of every four terms.
  __m128i lanes = _mm_setzero_si128();
  for (int part = 0; part < 3; ++part) {
    for (int i = 8 * part; i < 8 * part + 8; i += 4) {
      __m128i d = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
      const __m128i sign = _mm_srai_epi32(d, 31);
      d = _mm_sub_epi32(_mm_xor_si128(d, sign), sign);
      const __m128i odd = _mm_srli_epi64(d, 32);
      lanes = _mm_add_epi64(lanes, _mm_add_epi64(_mm_mul_epu32(d, d), _mm_mul_epu32(odd, odd)));
    }
    const uint64_t sum =
        uint64_t(_mm_cvtsi128_si64(lanes)) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lanes, lanes)));
    if (sum > uint64_t(bound)) return int64_t(sum > uint64_t(INT64_MAX) ? uint64_t(INT64_MAX) : sum);
    if (part == 2) return int64_t(sum);
  }
  return 0;
#else
  uint64_t sum = 0;
  for (int part = 0; part < 3; ++part) {
    for (int i = 8 * part; i < 8 * part + 8; ++i) {
      const int64_t d = int64_t(a[i]) - int64_t(b[i]);
      sum += uint64_t(d * d);
    }
    if (sum > uint64_t(bound)) return int64_t(sum > uint64_t(INT64_MAX) ? uint64_t(INT64_MAX) : sum);
  }
  return int64_t(sum);
#endif
}

#if defined(__SIZEOF_INT128__)
// No location whose sum lies d from the query's can score below `bound`.
inline bool TooFar(int64_t d, int64_t bound) {
  return __int128(d) * __int128(d) > __int128(kVelmora_PatchBits) * __int128(bound);
}
#endif

}  // namespace fractal_search
