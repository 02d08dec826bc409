// Baseline JPEG: a small decoder (sequential DCT, Huffman, 8-bit samples, one
// or three components, first scan only) with its loader, and the encoder that
// writes a JFIF file with the typical tables and no subsampling.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/core/vib.h"

// Result codes of njDecode.
enum {
  NJ_OK = 0,
  NJ_NO_JPEG = 1,        // fewer than 2 bytes, or no FF D8 at the start
  NJ_UNSUPPORTED = 2,    // outside the baseline subset (progressive, arithmetic, 12-bit, CMYK, ...)
  NJ_OUT_OF_MEMORY = 3,  // an allocation of the decoder's failed
  NJ_TOO_LARGE = 4,      // a frame larger than the readers take (formats/image_limits.h)
  NJ_SYNTAX_ERROR = 5,   // truncated or inconsistent segment or entropy-coded data
};

// The decoder keeps its state in one process-wide context: one decode at a
// time (the loader below serialises its own calls).
void njInit();
void njDone();
int32_t njDecode(const void* data, int32_t size);
int32_t njGetWidth();
int32_t njGetHeight();
int32_t njIsColor();
// Grey plane (one component) or packed R, G, B bytes; owned by the context.
uint8_t* njGetImage();
int32_t njGetImageSize();

// Reads a whole JPEG file and returns a new 8-bit record (R = G = B for grey
// files), or null when the file is missing or cannot be decoded; a failure
// for want of memory gives up inside a give-up scope (formats/format_memory.h).
Velmora_VIB* Velmora_VIB_LoadJPG(const char* path);

// Writes packed pixels (rows of width x components bytes; 1 component is
// grey, 3 or 4 take R, G, B from the first three bytes) as a baseline JPEG.
// 1 when the whole file was written; 0 for bad arguments (null data or path,
// width or height 0 or above 65535, components not 1, 3 or 4) or a failed
// write, in which case any earlier file at `path` is left as it was.
int32_t Velmora_VIB_JPG_Write(const char* path, const uint8_t* data, int32_t width, int32_t height, int32_t components,
                              int32_t quality);

// The same file in memory: a new buffer (free with std::free) of *size bytes,
// or null (size 0) for bad arguments or when memory runs out.
uint8_t* Velmora_VIB_JPG_Encode(const uint8_t* data, int32_t width, int32_t height, int32_t components, int32_t quality,
                                size_t* size);
// Reduces the image to 8-bit RGB and writes it with Velmora_VIB_JPG_Write;
// the result is that of the write (0 also when the buffer cannot be had).
int32_t Velmora_VIB_SaveJPG(const Velmora_VIB* image, const char* path, int32_t quality);
// The file Velmora_VIB_SaveJPG would write, in memory (see Velmora_VIB_JPG_Encode).
uint8_t* Velmora_VIB_EncodeJPG(const Velmora_VIB* image, int32_t quality, size_t* size);
