// A few freed large planes kept for the next planes of about their size. A
// fresh block's pages are faulted in and cleared by the system on first touch,
// which costs as much as a pass over the samples; an operation that frees its
// source or a previous result and then makes a plane of the same geometry gets
// pages that are already there. At most 6 blocks and 768 MiB are kept, the
// oldest making room for the newest; Linux builds without the sanitizers only
// (elsewhere Take finds nothing and Keep keeps nothing).
#pragma once

#include <cstddef>

// A kept block of at least `bytes` (and at most 1/8 more, plus the 2 MiB that
// the huge-page alignment of a large block may add), or null.
void* Velmora_PlaneCache_Take(size_t bytes);

// Keeps a block from the system allocator of 4 MiB or more (freeing the oldest
// kept blocks when the store is full); false when it is not kept (the caller
// frees it).
bool Velmora_PlaneCache_Keep(void* block);

// A block of `bytes` for a large buffer: a kept one when one fits, else a
// fresh one from HOST_Mem_AllocateLarge; null when there is no memory.
void* Velmora_PlaneCache_Allocate(size_t bytes);

// Gives back a block from Velmora_PlaneCache_Allocate (or from malloc): kept
// for the next large buffer, or freed. Null is ignored.
void Velmora_PlaneCache_Release(void* block);

// Frees every kept block.
void Velmora_PlaneCache_Clear();

// Tests: of the blocks asked for from now on through Allocate, the one after
// the next n is refused (null), once; a negative n refuses none. Returns how
// many were still to come before the refusal set earlier (negative: it was
// made, or none was set).
long Velmora_PlaneCache_RefuseAfter(long n);

// Told of every block given back through Release before it is kept or
// freed (null: nothing is). The spill of held pictures
// (app/tool/picture_spill.h) makes the pages it had mapped from a file plain
// memory again there, so that the next plane in the block does not read them.
typedef void (*Velmora_PlaneCache_ReleaseHook)(void* block);
void Velmora_PlaneCache_SetReleaseHook(Velmora_PlaneCache_ReleaseHook hook);
