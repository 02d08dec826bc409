// The kit's process-wide state: the published root, the module seams, and
// the helpers for fatal conditions and zero-filled memory.
#pragma once

#include <cstddef>
#include <cstdint>

// Ends the process with the message and exit status 1.
[[noreturn]] void TRELK_Fatal(const char* message);
// Zero-filled block, or null.
void* TRELK_Mem_AllocateZero(uint32_t size);
// Zero-filled block; a failed allocation is fatal.
void* TRELK_Mem_AllocateZeroOrDie(uint32_t size);
// Copy of a NUL-terminated text, or null.
char* TRELK_Str_Duplicate(const char* text);

void TRELK_HOST_Mem_Set(void* buffer, uint32_t count, uint32_t value);
void TRELK_HOST_Mem_Move(void* destination, const void* source, uint32_t count);
void* TRELK_HOST_Mem_Resize(void* old, uint32_t size);

void TRELK_Debug_Info();
