// The kit's own allocators end the process wherever they fail (its last
// resort, by design): the app test program's link passes the program's calls
// of them through these wrappers, inside which nothing is counted or refused
// (refused_allocation.h).
#include <cstdint>

#include "refused_allocation.h"

void* RealAllocateZero(uint32_t size) __asm__("__real__Z22TRELK_Mem_AllocateZeroj");
void* RealAllocateZeroOrDie(uint32_t size) __asm__("__real__Z27TRELK_Mem_AllocateZeroOrDiej");
char* RealDuplicate(const char* text) __asm__("__real__Z19TRELK_Str_DuplicatePKc");
void* SparedAllocateZero(uint32_t size) __asm__("__wrap__Z22TRELK_Mem_AllocateZeroj");
void* SparedAllocateZeroOrDie(uint32_t size) __asm__("__wrap__Z27TRELK_Mem_AllocateZeroOrDiej");
char* SparedDuplicate(const char* text) __asm__("__wrap__Z19TRELK_Str_DuplicatePKc");

void* SparedAllocateZero(uint32_t size) {
  const velmora_test::SparedAllocations spared;
  return RealAllocateZero(size);
}

void* SparedAllocateZeroOrDie(uint32_t size) {
  const velmora_test::SparedAllocations spared;
  return RealAllocateZeroOrDie(size);
}

char* SparedDuplicate(const char* text) {
  const velmora_test::SparedAllocations spared;
  return RealDuplicate(text);
}
