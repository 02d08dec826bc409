// Headerless packed 10- and 12-bit sensor dumps, recognised by their exact
// file size, unpacked into a mosaic record (equal red, green and blue).
#pragma once

#include <cstdint>

#include "image/core/vib.h"

struct Velmora_RawDumpSize {
  uint32_t fileSize;  // width x height x bits / 8, no header, no padding
  int32_t width;
  int32_t height;
  int bits;  // 10 or 12
};

extern const Velmora_RawDumpSize Velmora_RawDumpSizes[9];

// The table entry for a file of that many bytes, or null.
const Velmora_RawDumpSize* Velmora_RawDump_Find(int64_t fileSize);

// New mosaic record (single-plane flag set) or null: for a size not in the
// table, and for a file that starts with a PNG or JPEG signature.
Velmora_VIB* Velmora_VIB_LoadCRW(const char* path);
// Unpacks width x height samples of `bits` (10 or 12) from the file's current
// position.
Velmora_VIB* Velmora_VIB_LoadCRW_Bayered(void* file, int32_t width, int32_t height, int bits);
