// The kit's bitmap font object: loading "font.fnt", code points to glyph
// numbers, glyph rendering into sub-pixel coverage bitmaps kept in the
// font's glyph cache, and text measurement, wrapping and drawing.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"
#include "ui/text/font_file.h"

struct HOST_File;

using TRELK_CharDecoderFn = int (*)(const char* text, uint32_t* code_point, uint32_t* length);
using TRELK_GlyphHookFn = int32_t (*)(TRELK_Font* font, uint32_t glyph, int32_t x, int32_t y, int draw, int* handled);

constexpr int TRELK_FONT_STACK_DEPTH = 9;

// Style flags of the text properties.
enum : int32_t {
  TRELK_STYLE_SLANTED = 2,
  TRELK_STYLE_NARROW = 8,
  TRELK_STYLE_BOLD = 16,
  TRELK_STYLE_LOWERED = 32,
};

struct TRELK_Font {
  uint8_t* file_bytes;  // owned
  const uint8_t* pair_glyphs;
  const uint8_t* pair_code_points;
  uint16_t* runtime_code_points;  // owned
  uint16_t* runtime_glyphs;       // owned
  uint16_t runtime_pair_count;
  const uint8_t* record_offsets;
  const uint8_t* pool;
  uint16_t design_size, line_height, glyph_count, pair_count;
  TRELK_TextProperties properties;
  TRELK_TextProperties stack[TRELK_FONT_STACK_DEPTH];
  uint32_t stack_depth;
  TRELK_CharDecoderFn char_decoder;
  TRELK_GlyphHookFn glyph_hook;
  TRELK_Cache* cache;
  uint8_t busy;
  HOST_File* member;
  TRELK_FontFile file;  // bounded view of file_bytes
};

struct TRELK_GlyphEntry {
  int32_t id;
  int32_t row_length;  // sub-pixel columns; rows hold row_length + 4 bytes
  int32_t rows;
  int32_t x_offset;  // sub-pixels
  int32_t y_offset;  // pixel rows below the top of the line
  int32_t bitmap_size;
  int32_t reserved;
  // bitmap follows
};
inline uint8_t* TRELK_GlyphEntry_Bitmap(TRELK_GlyphEntry* e) { return reinterpret_cast<uint8_t*>(e + 1); }

constexpr uint32_t TRELK_FONT_CACHE_BUDGET = 64000;

TRELK_Font* TRELK_Font_Construct(TRELK_Root* root, const char* member_name);
// The same over bytes already in memory (copied); null unless they are a font.
TRELK_Font* TRELK_Font_ConstructFromBytes(TRELK_Root* root, const uint8_t* bytes, uint32_t size);
void TRELK_Font_Destruct(TRELK_Root* root, TRELK_Font* font);
uint16_t TRELK_Font_UnicodeToGlyphIndex(TRELK_Font* font, uint32_t code_point);
void TRELK_Font_MapUnicodeToGlyph(TRELK_Font* font, uint32_t code_point, uint32_t glyph);
uint32_t TRELK_Font_BitStreamRead(const uint8_t* bytes, uint32_t* bit_position, uint32_t n);
uint8_t* TRELK_Font_CreateCacheEntryAndBitmap(TRELK_Root* root, TRELK_Font* font, uint32_t glyph,
                                              TRELK_GlyphEntry** entry, int32_t width, int32_t rows);
int32_t TRELK_Font_HardcodedGlyphs(TRELK_Root* root, TRELK_Font* font, uint32_t glyph, TRELK_GlyphEntry** entry,
                                   int render, int* handled);
void TRELK_Font_ClearTypeFilter(TRELK_Root* root, uint8_t* bitmap, int32_t w, int32_t rows);
// Renders a file glyph with the current properties: a new entry (bitmap size
// 0 when there is nothing to draw), or null for a glyph without a record.
TRELK_GlyphEntry* TRELK_Font_RenderGlyph(TRELK_Root* root, TRELK_Font* font, uint32_t glyph);

// P': the point size, three quarters of it with the narrow style.
int32_t TRELK_Font_NarrowedPointSize(const TRELK_Font* font);

// Declared in the headers of their own files:
#include "ui/text/system_font.h"
#include "ui/text/text.h"
