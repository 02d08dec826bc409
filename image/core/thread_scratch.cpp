#include "image/core/thread_scratch.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/core/vib.h"

namespace {

// Plain data: a thread_local of it registers nothing at the thread's start.
struct Slots {
  void* block[kVelmora_ThreadScratchSlots];
  size_t bytes[kVelmora_ThreadScratchSlots];
  bool keyed;
};
thread_local Slots t_slots;

std::atomic<int> g_sites{0};
pthread_key_t g_key;
pthread_once_t g_keyOnce = PTHREAD_ONCE_INIT;
bool g_keyMade = false;

// At the thread's end, its buffers (the key's value is its slots).
void FreeSlots(void* value) {
  Slots* slots = static_cast<Slots*>(value);
  for (int i = 0; i < kVelmora_ThreadScratchSlots; ++i) {
    std::free(slots->block[i]);
    slots->block[i] = nullptr;
    slots->bytes[i] = 0;
  }
  slots->keyed = false;
}

void MakeKey() { g_keyMade = pthread_key_create(&g_key, FreeSlots) == 0; }

}  // namespace

int Velmora_ThreadScratch::Slot() {
  int slot = slot_.load(std::memory_order_acquire);
  if (slot >= 0) return slot;
  const int taken = g_sites.fetch_add(1);
  if (taken >= kVelmora_ThreadScratchSlots) {
    std::fputs("Too many thread scratch sites\n", stderr);
    std::abort();
  }
  // Two threads may take a number for one site at once: the first to set it wins.
  if (slot_.compare_exchange_strong(slot, taken)) return taken;
  return slot;
}

void* Velmora_ThreadScratch_Bytes(int slot, size_t bytes) {
  Slots& s = t_slots;
  if (s.bytes[slot] >= bytes && s.block[slot]) return s.block[slot];
  if (!s.keyed) {
    // The key's value for this thread sits in the thread's own record for
    // the first keys; a later key's may need a block, which can fail.
    pthread_once(&g_keyOnce, MakeKey);
    if (!g_keyMade || pthread_setspecific(g_key, &s) != 0) Velmora_VIB_OutOfMemory();
    s.keyed = true;
  }
  const size_t want = bytes ? bytes : 1;
  void* grown = std::realloc(s.block[slot], want);
  if (!grown) Velmora_VIB_OutOfMemory();
  std::memset(static_cast<char*>(grown) + s.bytes[slot], 0, want - s.bytes[slot]);
  s.block[slot] = grown;
  s.bytes[slot] = want;
  return grown;
}

int Velmora_ThreadScratch_Held() {
  int held = 0;
  for (const void* block : t_slots.block) held += block != nullptr;
  return held;
}
