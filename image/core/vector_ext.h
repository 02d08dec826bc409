// GCC / clang vector types of any width and the few operations on them that
// the language's own operators (+, *, &, <, ?: lane by lane, casts between
// vectors of the same size as bit copies) leave out, for the shared
// bodies (*_lanes.h); vector_ext_packs.h builds on them the packs of several
// vectors of doubles that the vector math works on. A body written once on these,
// always inlined into the entry points of the per-set files (*_avx2.cpp,
// *_avx512.cpp, see image/core/simd_level.h), is compiled for each of those
// vector units: the instructions are chosen where the body lands.
#pragma once

#if defined(__GNUC__) || defined(__clang__)

#include <cstring>
#include <type_traits>
#include <utility>

#define VELMORA_LANES_INLINE __attribute__((always_inline)) inline

// Internal linkage, as the loops that use them.
namespace {

template <typename T, int Bytes>
struct Velmora_LanesOf {
  typedef T V __attribute__((vector_size(Bytes)));
};
// Bytes bytes of lanes T.
template <typename T, int Bytes>
using Velmora_Lanes = typename Velmora_LanesOf<T, Bytes>::V;

template <typename V>
constexpr int kVelmora_LaneCount = int(sizeof(V) / sizeof(V{}[0]));

template <typename V, typename T>
VELMORA_LANES_INLINE V Velmora_LanesLoad(const T* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename V, typename T>
VELMORA_LANES_INLINE void Velmora_LanesStore(T* p, V v) {
  std::memcpy(p, &v, sizeof v);
}
// Every lane c (one initialiser of every lane: GCC builds a loop over the
// lanes from one masked insert per lane).
template <typename V, typename E, int... I>
VELMORA_LANES_INLINE V Velmora_LanesSplatOf(E c, std::integer_sequence<int, I...>) {
  return V{((void)I, c)...};
}
template <typename V, typename T>
VELMORA_LANES_INLINE V Velmora_LanesSplat(T c) {
  typedef std::remove_cv_t<std::remove_reference_t<decltype(V{}[0])>> E;
  return Velmora_LanesSplatOf<V>(E(c), std::make_integer_sequence<int, kVelmora_LaneCount<V>>());
}
// The smaller and the larger of each pair of lanes: a < b ? a : b and
// a > b ? a : b (for floats, minps and maxps; clang builds ?: on vectors from
// branches, so there the lanes are picked through the comparison's mask).
template <typename V>
VELMORA_LANES_INLINE V Velmora_LanesMin(V a, V b) {
#if defined(__clang__)
  const auto m = a < b;
  typedef decltype(m) M;
  return (V)(((M)a & m) | ((M)b & ~m));
#else
  return a < b ? a : b;
#endif
}
template <typename V>
VELMORA_LANES_INLINE V Velmora_LanesMax(V a, V b) {
#if defined(__clang__)
  const auto m = a > b;
  typedef decltype(m) M;
  return (V)(((M)a & m) | ((M)b & ~m));
#else
  return a > b ? a : b;
#endif
}
// True when some lane is not zero.
template <typename V>
VELMORA_LANES_INLINE bool Velmora_LanesAny(V v) {
  bool any = false;
  for (int i = 0; i < kVelmora_LaneCount<V>; ++i) any |= v[i] != 0;
  return any;
}

template <int Offset, typename V, int... I>
VELMORA_LANES_INLINE V Velmora_LanesWindowOf(V a, V b, std::integer_sequence<int, I...>) {
  return __builtin_shufflevector(a, b, (I + Offset)...);
}

// GCC 12 builds some of the operations below from narrower instructions (the
// conversions between 32-bit integers and doubles from halves, the windows of
// 64-byte vectors from two-table permutes); there they are the one
// instruction each, for whichever vector unit the body lands in.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VELMORA_LANES_GCC_X86 1
#endif

// Lanes Offset .. Offset + n - 1 of a followed by b (n lanes each).
template <int Offset, typename V>
VELMORA_LANES_INLINE V Velmora_LanesWindow(V a, V b) {
#if defined(VELMORA_LANES_GCC_X86)
  if constexpr (sizeof(V) == 64 && sizeof(V{}[0]) == 8) {
    V r;
    asm("valignq %3, %1, %2, %0" : "=v"(r) : "v"(a), "v"(b), "i"(Offset));
    return r;
  }
#endif
  return Velmora_LanesWindowOf<Offset>(a, b, std::make_integer_sequence<int, kVelmora_LaneCount<V>>());
}

// 32-bit integers to doubles, exactly.
template <typename D, typename R>
VELMORA_LANES_INLINE D Velmora_LanesToDoubles(R r) {
  static_assert(sizeof(R{}[0]) == 4 && sizeof(D) == 2 * sizeof(R));
#if defined(VELMORA_LANES_GCC_X86)
  D d;
  asm("vcvtdq2pd %1, %0" : "=v"(d) : "vm"(r));
  return d;
#else
  return __builtin_convertvector(r, D);
#endif
}
// Doubles to 32-bit integers, truncating (the doubles in range).
template <typename R, typename D>
VELMORA_LANES_INLINE R Velmora_LanesTruncate(D d) {
  static_assert(sizeof(R{}[0]) == 4 && sizeof(D) == 2 * sizeof(R));
#if defined(VELMORA_LANES_GCC_X86)
  R r;
  asm("vcvttpd2dq %1, %0" : "=v"(r) : "v"(d));
  return r;
#else
  return __builtin_convertvector(d, R);
#endif
}

// 32-bit integers to 64-bit ones.
template <typename S, typename R>
VELMORA_LANES_INLINE S Velmora_LanesSignExtend(R r) {
  static_assert(sizeof(R{}[0]) == 4 && sizeof(S{}[0]) == 8 && sizeof(S) == 2 * sizeof(R));
#if defined(VELMORA_LANES_GCC_X86)
  S s;
  asm("vpmovsxdq %1, %0" : "=v"(s) : "vm"(r));
  return s;
#else
  return __builtin_convertvector(r, S);
#endif
}

// a * b + c on lanes of doubles, rounded once: the fused instruction of units
// that have it (the build does not fuse a * b + c by itself). Callers whose
// products and sums are integers that doubles hold exactly get the same
// values either way.
template <typename D>
VELMORA_LANES_INLINE D Velmora_LanesMulAdd(D a, D b, D c) {
#if defined(VELMORA_LANES_GCC_X86)
  asm("vfmadd231pd %2, %1, %0" : "+v"(c) : "v"(a), "vm"(b));
  return c;
#elif defined(__clang__)
#pragma clang fp contract(fast)
  return a * b + c;
#else
  return a * b + c;
#endif
}

#if defined(__x86_64__)
// A store past the caches (p aligned to the vector's size).
template <typename V, typename T>
VELMORA_LANES_INLINE void Velmora_LanesStream(T* p, V v) {
#if defined(__clang__)
  __builtin_nontemporal_store(v, reinterpret_cast<V*>(p));
#else
  asm volatile("vmovntdq %1, %0" : "=m"(*reinterpret_cast<char(*)[sizeof(V)]>(p)) : "v"(v));
#endif
}
#endif

}  // namespace

#endif
