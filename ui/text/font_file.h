// The kit's bitmap font file ("font.fnt", magic "ZKF"): header, code-point
// pairs, glyph records and the bit pool of one-bit design pixels. Every
// access is bounded by the file's size: a record, row shift or pool bit that
// lies outside the file reads as empty.
#pragma once

#include <cstdint>

struct TRELK_FontFile {
  const uint8_t* bytes;
  uint32_t size;
  uint16_t design_size;
  uint16_t line_height;
  uint16_t glyph_count;  // N
  uint16_t pair_count;   // A
  uint32_t offsets_at;   // record-offset table
  uint32_t pool_at;      // first byte of the bit pool
};

// One glyph record as stored.
struct TRELK_FontGlyphRecord {
  uint8_t width;  // design pixels, also the advance
  uint8_t rows;
  uint8_t top;            // design row of the first bitmap row
  uint32_t base;          // bit index into the pool
  const uint8_t* shifts;  // rows signed 16-bit values
};

constexpr uint32_t TRELK_FONT_HEADER_SIZE = 12;
constexpr uint32_t TRELK_FONT_RECORD_SIZE = 8;

// Checks the magic and that the header and the pair and offset tables lie
// inside the bytes. The view keeps pointing into `bytes`.
bool TRELK_FontFile_Parse(const uint8_t* bytes, uint32_t size, TRELK_FontFile* out);
// Glyph number and code point of pair i (i < pair_count).
uint16_t TRELK_FontFile_PairGlyph(const TRELK_FontFile* file, uint32_t i);
uint16_t TRELK_FontFile_PairCodePoint(const TRELK_FontFile* file, uint32_t i);
// The record of glyph g; false (and an empty record) when g has no record
// inside the file.
bool TRELK_FontFile_GetGlyph(const TRELK_FontFile* file, uint32_t g, TRELK_FontGlyphRecord* out);
// Number of set design pixels among the m pixels from column col of bitmap
// row j; pixels outside the glyph or the pool count as clear.
uint32_t TRELK_FontFile_CountSetPixels(const TRELK_FontFile* file, const TRELK_FontGlyphRecord* glyph, int32_t j,
                                       int32_t col, int32_t m);
