// Row buffers a thread keeps for its next rows (band workers come a few rows
// at a time). Unlike a thread_local std::vector, whose first use on a thread
// registers its destructor with the C library (an allocation the library
// cannot fail: it ends the process), a thread's scratch is freed at its end
// through one thread key: its first use on a thread allocates only the
// buffer, and a buffer that cannot be had goes through
// Velmora_VIB_OutOfMemory (a give-up scope's "Not enough memory").
//
// Each buffer is a static Velmora_ThreadScratch at its site (constant
// initialised: nothing runs at load); every thread has its own copy of it.
#pragma once

#include <atomic>
#include <cstddef>

// Up to this many sites.
inline constexpr int kVelmora_ThreadScratchSlots = 64;

// The thread's buffer of slot `slot`, at least `bytes` long: grown as a
// std::vector grows (what it held kept, the new bytes zero).
void* Velmora_ThreadScratch_Bytes(int slot, size_t bytes);
// The number of buffers the calling thread holds (for tests).
int Velmora_ThreadScratch_Held();

class Velmora_ThreadScratch {
 public:
  constexpr Velmora_ThreadScratch() = default;
  Velmora_ThreadScratch(const Velmora_ThreadScratch&) = delete;
  Velmora_ThreadScratch& operator=(const Velmora_ThreadScratch&) = delete;

  // The calling thread's buffer of at least `count` elements (trivial types).
  template <typename T>
  T* Get(size_t count) {
    return static_cast<T*>(Velmora_ThreadScratch_Bytes(Slot(), count * sizeof(T)));
  }

 private:
  int Slot();
  std::atomic<int> slot_{-1};
};
