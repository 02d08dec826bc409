// PNG: the reader (greyscale, grey with alpha, RGB and RGBA at 8 or 16 bits,
// 1-bit greyscale; not interlaced) through the five stdio-like callbacks, so
// that it reads files and members of "resources" alike, and the writer of
// 8-bit RGBA files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/file_callbacks.h"
#include "image/core/vib.h"

// One IDAT chunk: where its data lie in the file.
struct Velmora_PNGData {
  uint32_t length;
  uint32_t position;
  Velmora_PNGData* next;
};

struct Velmora_PNGReader {
  uint32_t width;
  uint32_t height;
  uint8_t bitDepth;
  uint8_t colourType;
  uint8_t compression;
  uint8_t filter;
  uint8_t interlace;
  Velmora_PNGData* head;  // owned list, in file order
  Velmora_PNGData* tail;
  uint32_t totalLength;  // sum of the IDAT lengths
};

// Takes the header fields from the first 13 bytes of IHDR data and empties the
// data list (IDAT chunks before IHDR are forgotten).
void Velmora_VIB_LoadPNG_IHDR(Velmora_PNGReader* reader, const uint8_t* data);
// Appends one IDAT chunk to the list; 0 when the node cannot be allocated or
// the total would pass 4 GiB.
int Velmora_VIB_LoadPNG_IDAT(Velmora_PNGReader* reader, uint32_t position, uint32_t length);

// A new record at the file's own depth (8 bits for 1-bit files; alpha plane
// for grey+alpha and RGBA), or null for anything it cannot read.
Velmora_VIB* Velmora_VIB_LoadPNGResource(const char* name, Velmora_File_OpenFn open, Velmora_File_CloseFn close,
                                         Velmora_File_ReadFn read, Velmora_File_TellFn tell, Velmora_File_SeekFn seek);
// The same reader over ordinary files.
Velmora_VIB* Velmora_VIB_LoadPNG(const char* path);

// The same PNG into memory: 1 with *out (std::free it) and *outSize set; 0
// (and *out null) for a null or empty image or a failed encoding.
int Velmora_VIB_EncodePNG(const Velmora_VIB* image, unsigned char** out, size_t* outSize);
// Writes an 8-bit RGBA PNG (samples shifted down to 8 bits, alpha 255). 1 when
// the whole file was written; 0 for a null path or image, a failed encoding or
// a failed write, in which case any earlier file at `path` is left as it was.
int Velmora_VIB_SavePNG(const Velmora_VIB* image, const char* path);
