// The kit's process-wide state: the published root, the module seams, and
// the helpers for fatal conditions and zero-filled memory.
#include "ui/kit/kit_globals.h"

#include <cstdio>

#include "host/kernel.h"
#include "host/mem.h"
#include "ui/kit/trelk.h"

// Holds the shared root pointer and the hook table through which kit code calls optional modules,
// next to small wrappers for memory, text copies and fatal exits.
TRELK_Root* g_hTRELK = nullptr;
// Starts with null hooks, so callers test a hook before using it.
TRELK_Hooks g_TRELK_Hooks = {};

void TRELK_Fatal(const char* message) {
  // Flushed first so that earlier normal output appears before the message.
  std::fflush(stdout);
  std::fputs(message, stderr);
  std::fflush(stderr);
  HOST_Kernel_Oops("");
}

// A size of 0 still asks for one byte, so null always means that the allocation failed.
void* TRELK_Mem_AllocateZero(uint32_t size) {
  void* block = HOST_Mem_Allocate(size ? size : 1);
  if (block) HOST_Mem_Set(block, size ? size : 1, 0);
  return block;
}

void* TRELK_Mem_AllocateZeroOrDie(uint32_t size) {
  void* block = TRELK_Mem_AllocateZero(size);
  if (!block) TRELK_Fatal("TRELK: out of memory\n");
  return block;
}

char* TRELK_Str_Duplicate(const char* text) {
  if (!text) return nullptr;
  // Counts the terminator too: "abc" needs 4 bytes.
  uint32_t n = HOST_Str_Length(text) + 1;
  char* copy = static_cast<char*>(HOST_Mem_Allocate(n));
  if (copy) HOST_Mem_Move(copy, text, n);
  return copy;
}

void TRELK_HOST_Mem_Set(void* buffer, uint32_t count, uint32_t value) {
  if (buffer && count) HOST_Mem_Set(buffer, count, int32_t(value & 0xff));
}

void TRELK_HOST_Mem_Move(void* destination, const void* source, uint32_t count) {
  if (destination && source && count) HOST_Mem_Move(destination, source, count);
}

void* TRELK_HOST_Mem_Resize(void* old, uint32_t size) {
  // Size 0 acts as a free and returns null.
  if (size == 0) {
    HOST_Mem_Free(old);
    return nullptr;
  }
  void* block = HOST_Mem_Allocate(size);
  if (block && old) HOST_Mem_Move(block, old, size);
  // The old block is released even if the new allocation failed, so the caller must drop its
  // pointer in either case.
  HOST_Mem_Free(old);
  return block;
}

void TRELK_Debug_Info() {}
