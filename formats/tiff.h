// TIFF: reader of uncompressed strip files in either byte order (RGB and
// greyscale at 8, 16 or 32 bits, 32-bit floats, RGB with one extra sample)
// and the 16-bit RGB writer. Both carry the image's metadata blob in the
// private tag 65000.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/file_callbacks.h"
#include "image/core/vib.h"

// Tags the reader acts on.
enum Velmora_TIFFTag {
  VELMORA_TIFF_IMAGEWIDTH = 256,
  VELMORA_TIFF_IMAGELENGTH = 257,
  VELMORA_TIFF_BITSPERSAMPLE = 258,
  VELMORA_TIFF_COMPRESSION = 259,
  VELMORA_TIFF_PHOTOMETRIC = 262,
  VELMORA_TIFF_STRIPOFFSETS = 273,
  VELMORA_TIFF_SAMPLESPERPIXEL = 277,
  VELMORA_TIFF_ROWSPERSTRIP = 278,
  VELMORA_TIFF_STRIPBYTECOUNTS = 279,
  VELMORA_TIFF_XRESOLUTION = 282,
  VELMORA_TIFF_YRESOLUTION = 283,
  VELMORA_TIFF_PLANARCONFIG = 284,
  VELMORA_TIFF_RESOLUTIONUNIT = 296,
  VELMORA_TIFF_EXTRASAMPLES = 338,
  VELMORA_TIFF_SAMPLEFORMAT = 339,
  VELMORA_TIFF_METADATA = 65000,
};

enum { VELMORA_TIFF_BYTE = 1, VELMORA_TIFF_SHORT = 3, VELMORA_TIFF_LONG = 4, VELMORA_TIFF_RATIONAL = 5 };

typedef uint32_t (*Velmora_TIFFValueReader)(void* file, void* buffer, size_t n);

// Reader state of one file.
struct Velmora_TIFFState {
  uint32_t* stripOffsets;     // owned
  uint32_t* stripByteCounts;  // owned
  Velmora_TIFFValueReader readValue;
  bool bigEndian;
  uint16_t bitsPerSample[4];
  bool bitsPresent;
  uint16_t sampleFormats[32];
  uint16_t photometric;
  uint16_t samplesPerPixel;
  int32_t width;
  int32_t height;
  uint16_t compression;
  uint32_t byteCountCount;
  uint32_t offsetCount;
  uint32_t extraSampleCount;
  uint16_t planarConfig;  // 1: samples interleaved; 2: one plane after another
  uint8_t* metadata;      // owned until handed to the image
  uint32_t metadataLength;
  int64_t fileSize;
};

// New record at the file's own depth, or null when the file is not a TIFF
// this reader takes (no message).
Velmora_VIB* Velmora_VIB_LoadTIFF(const char* path);
// Applies one directory entry; `field` holds the entry's four value bytes as
// they stand in the file.
void Velmora_VIB_LoadTIFF_HandleTag(Velmora_TIFFState* state, void* file, uint16_t tag, uint16_t type, uint32_t count,
                                    const uint8_t field[4]);
// Read n (1, 2 or 4) bytes and put them into host order; for n = 4 the value
// is also returned.
uint32_t Velmora_VIB_LoadTIFF_ReadBytesLE(void* file, void* buffer, size_t n);
uint32_t Velmora_VIB_LoadTIFF_ReadBytesBE(void* file, void* buffer, size_t n);

// Writes a little-endian 16-bit RGB TIFF with one strip (and the metadata
// blob). 1 when the whole file was written; 0 for a null image or path, a
// side above 65535, a file that cannot be created or a failed write. An
// existing file is replaced only by a complete new one.
int Velmora_VIB_SaveTIFF(const Velmora_VIB* image, const char* path);
// The RGBA variant: a fourth sample from the alpha plane (the maximum when the
// image has none).
int Velmora_VIB_SaveTIFFAlpha(const Velmora_VIB* image, const char* path);
// Writes one 12-byte little-endian directory entry: tag, type, count, value.
void Velmora_VIB_SaveTIFF_WriteIFD(Velmora_FileReplace* file, uint16_t tag, uint16_t type, uint32_t count,
                                   uint32_t value);
