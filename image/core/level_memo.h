// Values of a costly function of an integer level 0 .. 2^bits - 1, each
// computed when its level is first asked for and kept: an image holds many
// samples but far fewer distinct levels, so a pass over a large plane costs a
// look-up per sample and one evaluation per level in use. The table comes
// zero-filled from the system and only the parts holding levels asked for
// are ever touched; an entry holds the value's bits xor a pattern that no
// value has, so that zero reads as "not yet computed". Workers may ask at the
// same time: a level two of them compute at once gets the same value twice.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "image/core/vib.h"

// T: a 4- or 8-byte value type; kNever: bits no value of the function has.
template <typename T, int kBits, std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t> kNever>
class Velmora_LevelMemo {
 public:
  typedef std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t> Word;
  static_assert(sizeof(T) == sizeof(Word) && kNever != 0);

  Velmora_LevelMemo() : table_(static_cast<Word*>(std::calloc(size_t(1) << kBits, sizeof(Word)))) {
    if (!table_) Velmora_VIB_OutOfMemory();
#ifdef __linux__
    // Huge pages where the system gives them on request: few faults and few
    // address translations for levels looked up far apart.
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    const uintptr_t first = (uintptr_t(table_) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (uintptr_t(table_) + (sizeof(Word) << kBits)) & ~(kHuge - 1);
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
  }
  Velmora_LevelMemo(const Velmora_LevelMemo&) = delete;
  Velmora_LevelMemo& operator=(const Velmora_LevelMemo&) = delete;
  ~Velmora_LevelMemo() { std::free(table_); }

  // Asks the cache for a level's entry ahead of At: passes over noisy planes
  // look levels up far apart.
  void Prefetch(int64_t level) const { __builtin_prefetch(table_ + level); }

  // The value of a level in 0 .. 2^bits - 1; compute(level) gives it.
  template <typename Compute>
  T At(int64_t level, const Compute& compute) {
    std::atomic_ref<Word> entry(table_[level]);
    const Word kept = entry.load(std::memory_order_relaxed);
    if (kept) return std::bit_cast<T>(Word(kept ^ kNever));
    const T value = compute(level);
    entry.store(std::bit_cast<Word>(value) ^ kNever, std::memory_order_relaxed);
    return value;
  }

 private:
  Word* table_;
};
