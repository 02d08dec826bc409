// Windows bitmap reader: uncompressed 24- and 32-bit files into 8-bit records.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// The file's header fields, in file order, and the pixels: four bytes per
// pixel (blue, green, red, the fourth byte), rows top to bottom.
struct Velmora_BMP {
  uint32_t fileSize;
  uint32_t dataOffset;
  uint32_t infoSize;
  int32_t width;
  int32_t height;
  uint16_t planes;
  uint16_t bitsPerPixel;
  uint32_t compression;
  uint32_t imageSize;
  int32_t xResolution;
  int32_t yResolution;
  uint32_t coloursUsed;
  uint32_t coloursImportant;
  uint8_t* pixels;  // owned; width x height x 4 bytes
};

// New 8-bit record (maximum 255) or null when the file is not a bitmap this
// reader takes (no message).
Velmora_VIB* Velmora_VIB_LoadBMP(const char* path);
// A record from the pixel buffer: red from byte 2, green 1, blue 0; null for null.
Velmora_VIB* Velmora_VIB_LoadBMP_BMP2VIB(const Velmora_BMP* bmp);
void Velmora_VIB_LoadBMP_FreeBMP(Velmora_BMP* bmp);
