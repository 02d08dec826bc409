// The host layer's small toolbox: memory and string primitives with 32-bit
// lengths, number/text conversions and character searches that never allocate,
// and the singly linked list that holds drivers, methods and dependencies.
// Nothing here locks or keeps state of its own.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Memory and strings (all lengths unsigned 32-bit) ----------------------

// New uninitialised block of size bytes; NULL when memory is exhausted.
void* HOST_Mem_Allocate(uint32_t size);
// Frees a block from HOST_Mem_Allocate (or the system allocator); NULL is allowed.
void HOST_Mem_Free(void* block);
// New uninitialised block for a large buffer (image planes, decoded pixels):
// from 4 MiB on, Linux backs it with huge pages, so that its first use is not
// dominated by faulting in 4 KiB pages one by one. NULL when memory is
// exhausted; free it with HOST_Mem_Free.
void* HOST_Mem_AllocateLarge(size_t size);
// Has the system allocator share a few heaps among all threads, for the
// program's start before any thread runs. glibc otherwise gives each new
// thread that meets contention a heap of its own, reserving 64 MiB of
// address space each (over 1 GiB with the band workers of a large machine)
// for the small buffers the workers ask for: under an address-space limit
// that room is lost to the images. Elsewhere it does nothing.
void HOST_Mem_ShareHeaps();
// Writes the low byte of value into length bytes; returns block.
// Note the argument order: pointer, length, value.
void* HOST_Mem_Set(void* block, uint32_t length, int32_t value);
// Copies length bytes, overlapping ranges allowed; returns destination.
void* HOST_Mem_Move(void* destination, const void* source, uint32_t length);

// Characters before the terminating NUL.
uint32_t HOST_Str_Length(const char* text);
// Copies at most n characters. A shorter source is NUL-padded to n bytes; a
// source of n characters or more leaves the destination without terminator.
char* HOST_Str_NCopy(char* destination, const char* source, uint32_t n);
// Compares at most n characters as unsigned bytes, stopping at a NUL.
int32_t HOST_Str_NCompare(const char* a, const char* b, uint32_t n);

// ---- Conversions and searches ------------------------------------------------

// Writes the decimal text of value and its NUL (buffer of at least 12 bytes);
// returns the number of characters written, not counting the NUL.
int32_t HOST_String_IToA(char* buffer, int32_t value);
// Value of a text made only of the digits 0-9 (no sign, no blanks), computed in
// 32-bit arithmetic that wraps; 0 for NULL, empty or any other character.
int32_t HOST_String_AToI(const char* text);
// As HOST_String_AToI with the hexadecimal digits 0-9, a-f, A-F and no prefix.
int32_t HOST_String_HToI(const char* text);
// Decimal text with an optional fraction: "3.25", "3.", ".5"; no sign is
// recognised ("-1.5" gives 0.5). NULL gives 0.
double HOST_String_AToF(const char* text);
// Writes value with at most fractionDigits truncated fraction digits; the
// integer part alone when the value is whole, a trailing point when
// fractionDigits <= 0 and the value is not whole. NULL buffer: nothing.
// The integer part saturates at the 32-bit range.
void HOST_String_FToA(char* buffer, int32_t fractionDigits, double value);
// First occurrence of character before the terminating NUL, else NULL.
char* HOST_String_Chr(const char* text, int32_t character);
// As HOST_String_Chr within the first min(n, length) characters.
char* HOST_String_NChr(const char* text, int32_t character, uint32_t n);
// Index of the first occurrence within the first n characters, else -1. The
// character is compared before the NUL test, so a NUL finds the terminator.
int32_t HOST_String_FindChar(int32_t character, const char* text, uint32_t n);

// ---- Singly linked list ---------------------------------------------------

// Node flag: the node owns its data, which is freed together with the node.
inline constexpr uint32_t HOST_Mem_LinkedList_OwnsData = 1;

// A list is known by its head, an ordinary node holding the first element. The
// empty list is a head whose data is NULL. Elements are compared by pointer.
struct HOST_Mem_LinkedList {
  uint32_t flags;
  void* data;
  HOST_Mem_LinkedList* next;
};

// New empty list (a zeroed head); NULL when memory is exhausted.
HOST_Mem_LinkedList* HOST_Mem_LinkedList_Construct();
// Frees every node from head to the end and the data of nodes that own it.
void HOST_Mem_LinkedList_Destruct(HOST_Mem_LinkedList* head);
// Inserts a private copy of size bytes of source in front of the node holding
// before (appended when before is NULL or not found; taken by the head when
// the list is empty). Returns the copy, NULL when memory is exhausted (the
// list is then unchanged).
void* HOST_Mem_LinkedList_Node_AttachCopy(HOST_Mem_LinkedList* head, const void* before, const void* source,
                                          uint32_t size);
// As AttachCopy, storing data itself; the node does not own it. When memory is
// exhausted the list is unchanged.
void HOST_Mem_LinkedList_Node_Attach(HOST_Mem_LinkedList* head, const void* before, void* data);
// Iteration: keep a cursor set to NULL before the first call; each call returns
// the next element's data and advances the cursor; stop when the cursor has
// become NULL after a call. A NULL cursor argument returns the head's data.
void* HOST_Mem_LinkedList_Node_Iterate_Next(HOST_Mem_LinkedList* head, HOST_Mem_LinkedList** cursor);
// Unlinks and frees node (NULL: the head) with its owned data; previous must be
// its true predecessor (NULL or the head when node is the head). Deleting the
// head sets *list to the old head's next, NULL when it was the only node.
void HOST_Mem_LinkedList_DeleteNode(HOST_Mem_LinkedList** list, HOST_Mem_LinkedList* previous,
                                    HOST_Mem_LinkedList* node);
