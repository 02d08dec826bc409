// Memory and string primitives with 32-bit lengths.
#include "host/mem.h"

#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Wraps the C library's allocation, memory and string calls behind 32-bit lengths, apart from the
// size_t of large blocks. Blocks come from malloc or posix_memalign, so HOST_Mem_Free can release
// either kind. A size of 0 is raised to 1, because malloc(0) may return null and callers take null
// to mean exhaustion.
void* HOST_Mem_Allocate(uint32_t size) { return std::malloc(size == 0 ? 1 : size); }

void HOST_Mem_Free(void* block) { std::free(block); }

void* HOST_Mem_AllocateLarge(size_t size) {
  if (size == 0) size = 1;
#ifdef __linux__
  constexpr size_t kHuge = size_t(2) << 20;
  if (size >= 2 * kHuge) {
    void* block = nullptr;
    if (posix_memalign(&block, kHuge, size) != 0) return nullptr;
    // Only whole 2 MiB units are advised: a 5 MiB block gets the hint for its first 4 MiB. The
    // result is ignored because the block is usable without huge pages.
    madvise(block, size & ~(kHuge - 1), MADV_HUGEPAGE);
    return block;
  }
#endif
  return std::malloc(size);
}

void HOST_Mem_ShareHeaps() {
#if defined(__GLIBC__)
  // The main heap and three more: the workers' buffers are few and small,
  // so that sharing costs their jobs no measurable time.
  mallopt(M_ARENA_MAX, 4);
#endif
}

void* HOST_Mem_Set(void* block, uint32_t length, int32_t value) {
  if (block && length) std::memset(block, value & 0xFF, length);
  return block;
}

void* HOST_Mem_Move(void* destination, const void* source, uint32_t length) {
  if (destination && source && length) std::memmove(destination, source, length);
  return destination;
}

uint32_t HOST_Str_Length(const char* text) {
  if (!text) return 0;
  return static_cast<uint32_t>(std::strlen(text));
}

char* HOST_Str_NCopy(char* destination, const char* source, uint32_t n) {
  uint32_t i = 0;
  for (; i < n && source && source[i]; ++i) destination[i] = source[i];
  // Copying "abc" with n 5 writes two NULs here; a null source gives n of them.
  for (; i < n; ++i) destination[i] = 0;
  return destination;
}

int32_t HOST_Str_NCompare(const char* a, const char* b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const unsigned char ca = static_cast<unsigned char>(a[i]);
    const unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}
