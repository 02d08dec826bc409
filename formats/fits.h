// FITS reader: a two-dimensional image or a cube of up to three planes, from
// the primary header-and-data unit or the first image extension, mapped onto
// the working sample depth with error diffusion and normalised.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/core/vib.h"

// Header values gathered while the reader walks the cards; kept across every
// header it visits, so an extension's cards override the primary's one by one.
struct Velmora_FITSHeader {
  uint32_t naxis1;
  uint32_t naxis2;
  int32_t bitpix;
  uint32_t nextend;
  uint8_t producer;  // a known producer whose float data may exceed 128
  double datamin;
  double datamax;
  double bzero;
  uint8_t simple;
  uint8_t extend;
  uint8_t bzeroPresent;
  uint8_t bscalePresent;
  uint32_t naxis;
  int32_t naxis3;
  // Of the header being read: XTENSION was given, and it names an image.
  uint8_t xtension;
  uint8_t xtensionImage;
};

// Keywords the reader acts on; every other keyword is ignored.
enum Velmora_FITSKeyword {
  VELMORA_FITS_OTHER,
  VELMORA_FITS_SIMPLE,
  VELMORA_FITS_EXTEND,
  VELMORA_FITS_NEXTEND,
  VELMORA_FITS_BITPIX,
  VELMORA_FITS_DATAMIN,
  VELMORA_FITS_DATAMAX,
  VELMORA_FITS_BZERO,
  VELMORA_FITS_BSCALE,
  VELMORA_FITS_NAXIS,
  VELMORA_FITS_NAXIS1,
  VELMORA_FITS_NAXIS2,
  VELMORA_FITS_NAXIS3,
  VELMORA_FITS_CREATOR,
  VELMORA_FITS_ORIGIN,
  VELMORA_FITS_COMMENT,
  VELMORA_FITS_SOFTWARE,
  VELMORA_FITS_XTENSION,
  VELMORA_FITS_END,
};

// New record of the file's image, or null when the file is not a FITS image
// this reader takes (no message).
Velmora_VIB* Velmora_VIB_LoadFITS(const char* path);

// Applies one card (keyword and value with blanks removed); nonzero only for END.
int Velmora_VIB_LoadFITS_HandleKeywordValue(Velmora_FITSHeader* header, const char* keyword, const char* value);
// Splits an 80-character card into keyword and value (81 bytes each).
void Velmora_VIB_LoadFITS_ParseCard(const char card[80], char keyword[81], char value[81]);
size_t Velmora_VIB_LoadFITS_ReadBytes(void* file, void* buffer, size_t count);

// A float stored in an older four-byte layout: exponent b3 - 2, sign bit 7 of
// b2, mantissa the low 23 bits of b2 b1 b0.
float bytesToFloat(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
