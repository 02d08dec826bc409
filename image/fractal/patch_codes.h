// Patch codes: every pixel described by which of the 24 neighbours of its 5 x 5
// window are strictly brighter than it, the two indexes over the codes of a
// pyramid of levels (a table of all 2^24 codes with four quarter turns per
// pixel, and 25 lists by the number of set bits), and the match score of two
// patches in one of four quarter turns.
//
// Bit order by (row, column) offset from the centre: bits 0..4 row -2, columns
// -2..+2; 5..9 row -1; 10..14 row +1; 15..19 row +2; 20..23 row 0, columns -2,
// -1, +1, +2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/core/vib.h"

constexpr int kVelmora_PatchBits = 24;
constexpr uint32_t kVelmora_PatchCodeCount = uint32_t(1) << kVelmora_PatchBits;
constexpr int kVelmora_PatchPartitionCount = kVelmora_PatchBits + 1;

// Row and column offset of every code bit (a constant, so that the tables built
// from it are constants too, made at compile time in every file that needs one).
constexpr int8_t kVelmora_PatchOffsets[kVelmora_PatchBits][2] = {
    {-2, -2}, {-2, -1}, {-2, 0}, {-2, 1}, {-2, 2}, {-1, -2}, {-1, -1}, {-1, 0}, {-1, 1}, {-1, 2}, {1, -2}, {1, -1},
    {1, 0},   {1, 1},   {1, 2},  {2, -2}, {2, -1}, {2, 0},   {2, 1},   {2, 2},  {0, -2}, {0, -1}, {0, 1},  {0, 2}};

// The code turned a quarter: the bit of offset (dy, dx) moves to (-dx, dy).
// Four turns give the code back.
uint32_t Velmora_PatchCode_Rotate(uint32_t code);

// One pixel: neighbours whose bit is set in `present` take part in the window's
// minimum and maximum and set their code bit when brighter than the centre (the
// centre always takes part). Returns the maximum.
Velmora_VIB_Sample Velmora_EncodePatchSurroundingPixel(const Velmora_VIB_Sample* plane, uint32_t index, int32_t stride,
                                                       uint32_t present, uint32_t* code, Velmora_VIB_Sample* maximum,
                                                       Velmora_VIB_Sample* minimum);

// Turns the image into luminance in place (R = G = B) and returns a new code
// image of its geometry: R the code, G the window maximum, B the window minimum
// of every pixel at least 2 from each edge; 0 elsewhere (all of it when a side
// is 4 or less).
Velmora_VIB* Velmora_EncodePatches(Velmora_VIB* image);

// Fixed-size blocks that nodes are taken from and released all at once.
struct Velmora_PatchArena {
  void* blocks;    // singly linked through each block's first word
  size_t used;     // bytes taken from the newest block
  size_t total;    // bytes of all blocks
  size_t limit;    // 0: no limit; else no block is added past this many bytes
  uint8_t failed;  // set once a block could not be had (limit or out of memory)
};
// Null (and `failed` set) when a new block would pass the limit or cannot be
// allocated; the nodes taken so far stay valid.
void* Velmora_PatchArena_Take(Velmora_PatchArena* arena, size_t bytes);
void Velmora_PatchArena_Free(Velmora_PatchArena* arena);

// A place of a code in the table: pixel (x, y) of a level under a rotation.
struct Velmora_PatchLocation {
  int16_t x;
  int16_t y;
  Velmora_PatchLocation* next;   // next in the same code's list
  Velmora_PatchLocation* chain;  // next in the chain of all locations
  uint8_t level;
  uint8_t rotation;  // 0..3
};

// The chain of all locations (newest first) and the arena they come from.
struct Velmora_PatchLocationChain {
  Velmora_PatchLocation* head;
  Velmora_PatchArena arena;
};

// A new location at the front of list `code` of the table, made the chain head.
// False, with the table unchanged, when the chain's arena has no room.
bool Velmora_PatchLocation_Add(Velmora_PatchLocation** table, Velmora_PatchLocationChain* chain, uint32_t code,
                               int32_t x, int32_t y, int32_t level, int32_t rotation);

// Releases every location of the chain (the table's lists go with them).
void Velmora_PatchLocationChain_Free(Velmora_PatchLocationChain* chain);

// The code table: kVelmora_PatchCodeCount zeroed list heads (null when out of
// memory); free with std::free.
Velmora_PatchLocation** Velmora_PatchTable_New();

// Every interior pixel of every level listed four times, once under each
// rotation of its code. Present level images are turned into luminance first.
// 0, or -1 when the chain's arena ran out (the table holds what was listed).
int Velmora_ExpressFractal_GenerateLUT(Velmora_VIB* const* codeImages, Velmora_VIB* const* levelImages,
                                       int32_t levelCount, Velmora_PatchLocation** table,
                                       Velmora_PatchLocationChain* chain);

// An entry of a bit-count partition.
struct Velmora_PatchChunkEntry {
  uint8_t level;
  uint32_t index;  // y x row length + x in the level
  Velmora_PatchChunkEntry* next;
  uint32_t code;
  Velmora_VIB_Sample minimum;
  Velmora_VIB_Sample maximum;
};

// The 25 partitions by number of set bits, and the arena of their entries.
struct Velmora_PatchPartitions {
  Velmora_PatchChunkEntry* heads[kVelmora_PatchPartitionCount];
  Velmora_PatchArena arena;
};

// Every interior pixel of every level at the front of the partition of its
// code's bit count. 0, or -1 when the arena ran out.
int Velmora_PartitionIntoNumBitsChunks(Velmora_VIB* const* codeImages, Velmora_PatchPartitions* partitions,
                                       int32_t levelCount);
void Velmora_PatchPartitions_Free(Velmora_PatchPartitions* partitions);

// Sum of squared differences between the 24 neighbours of a in plane A and
// those of b in plane B, B's taken at the quarter turn `rotation`; the terms
// in bit order, and a running sum above `bound` returned at once. Sums beyond
// the 64-bit range saturate.
int64_t Velmora_ComputeMatchPixel(const Velmora_VIB_Sample* a, const Velmora_VIB_Sample* b, uint32_t indexA,
                                  uint32_t indexB, int32_t strideA, int32_t strideB, int64_t bound, int32_t rotation);
