// Text: UTF-8 decoding, properties, measurement, word wrapping and drawing
// with the font's sub-pixel coverage.
#pragma once

#include <cstdint>

#include "ui/text/font.h"

// Text properties and measurement.
int32_t TRELK_Font_GetHeight(TRELK_Font* font);
void TRELK_Font_SetPointSize(TRELK_Font* font, uint32_t size);
void TRELK_Font_SetContrast(TRELK_Font* font, int32_t contrast);
int32_t TRELK_Font_GetContrast(TRELK_Font* font);
// Saves the current properties on a stack inside the font; each push needs its own pop.
void TRELK_Font_PushProperties(TRELK_Font* font);
void TRELK_Font_PopProperties(TRELK_Font* font);
uint32_t TRELK_Font_GetUnicodeCharUTF8(const char* text, uint32_t* code_point, uint32_t* length);
uint32_t TRELK_Font_GetUnicodeChar(TRELK_Font* font, const char* text, uint32_t* length);
uint32_t TRELK_Font_String_Length(TRELK_Font* font, const char* text);
int32_t TRELK_Font_GetGlyphWidth(TRELK_Root* root, TRELK_Font* font, uint32_t glyph);
// Widths are in 1/1024 pixel, and length counts bytes.
int32_t TRELK_Font_GetStringWidth(TRELK_Root* root, TRELK_Font* font, const char* text, int32_t length,
                                  int include_last_spacing);
int32_t TRELK_Font_GetFirstWordWrap(TRELK_Root* root, TRELK_Font* font, const char* text, int32_t length);
// Returns the bytes that go on the line. forced_break gets 1 when the line had to be cut where no
// break was allowed, otherwise 0; either output pointer may be null.
int32_t TRELK_Font_GetWordWrap(TRELK_Root* root, TRELK_Font* font, const char* text, int32_t length, int32_t max_width,
                               uint8_t* forced_break, int32_t* line_width);
int32_t TRELK_Font_DrawGlyph(TRELK_Root* root, TRELK_Font* font, uint32_t glyph, int32_t x, int32_t y);
int32_t TRELK_Font_DrawString(TRELK_Root* root, TRELK_Font* font, const char* text, int32_t length, int32_t x,
                              int32_t y, int include_last_spacing);
// Tells only equal (0) from different (-1), a null string counting as different, so it cannot be
// used for sorting.
int TRELK_Font_String_CaselessCompare(TRELK_Font* font, const char* a, const char* b);
// Returns a pointer into text at the first match, or null when there is none or either string is
// null or empty.
const char* TRELK_Font_String_CaselessStr(TRELK_Font* font, const char* text, const char* pattern);
// The scaled letter spacing: (spacing x P') with its low 10 bits cleared.
int32_t TRELK_Font_SpacingAdjust(const TRELK_Font* font);
