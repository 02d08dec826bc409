// Text: UTF-8 decoding, properties, measurement, word wrapping and drawing
// with the font's sub-pixel coverage.
#include "ui/text/text.h"

#include <algorithm>

#include "host/mem.h"
#include "ui/text/font.h"

namespace {

uint32_t Decode(TRELK_Font* font, const char* text, uint32_t* length) {
  return TRELK_Font_GetUnicodeChar(font, text, length);
}

// Characters after which a line may break (hyphen handled apart).
bool IsBreak(uint32_t u) {
  // The values are code points in decimal. 8209, the non-breaking hyphen, lies between the case
  // 8208 and the range from 8210 and so does not break.
  switch (u) {
    case 32:
    case 9:
    case 47:
    case 173:
    case 1418:
    case 6150:
    case 8208:
    case 8239:
    case 8287:
    case 12288:
    case 65279:
      return true;
    default:
      return (u >= 8192 && u <= 8203) || (u >= 8210 && u <= 8212);
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Callers subtract the result from each advance, so a positive letter_spacing draws glyphs closer
// together. Clearing the low bits leaves whole pixels and rounds down: 1500 becomes 1024, and -1
// becomes -1024.
int32_t TRELK_Font_SpacingAdjust(const TRELK_Font* font) {
  return int32_t((int64_t(font->properties.letter_spacing) * TRELK_Font_NarrowedPointSize(font)) & ~int64_t(0x3FF));
}

int32_t TRELK_Font_GetHeight(TRELK_Font* font) {
  if (!font) return 0;
  // The product is taken in 64 bits, since three factors can outgrow 32 before the shift.
  return int32_t((int64_t(font->line_height) * font->properties.vertical_scale * font->properties.point_size) >> 10);
}

void TRELK_Font_SetPointSize(TRELK_Font* font, uint32_t size) {
  if (!font || !font->design_size) return;
  // point_size is a ratio in which 1024 means the design size: size 12 in a font designed at 16
  // gives 768. A font without a design size is left alone, as the division needs one.
  font->properties.point_size = int32_t(size * 1024u / font->design_size);
}

void TRELK_Font_SetContrast(TRELK_Font* font, int32_t contrast) {
  if (font) font->properties.contrast = contrast;
}

int32_t TRELK_Font_GetContrast(TRELK_Font* font) { return font ? font->properties.contrast : 0; }

void TRELK_Font_PushProperties(TRELK_Font* font) {
  // A push on a full stack stores nothing, so nesting has to stay within TRELK_FONT_STACK_DEPTH
  // for each pop to find its own entry.
  if (font && font->stack_depth < TRELK_FONT_STACK_DEPTH) font->stack[font->stack_depth++] = font->properties;
}

void TRELK_Font_PopProperties(TRELK_Font* font) {
  if (font && font->stack_depth > 0) font->properties = font->stack[--font->stack_depth];
}

// Gives a length of at least 1, even at the closing NUL, so a scan moves on but must test for the
// end itself. Continuation bytes are not checked for their leading bits; only the low six of each
// are used.
uint32_t TRELK_Font_GetUnicodeCharUTF8(const char* text, uint32_t* code_point, uint32_t* length) {
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  const uint8_t b = s[0];
  uint32_t cp, len;
  if (b < 0x80) {
    cp = b, len = 1;
  } else if (b < 0xC0) {
    // A continuation byte with no lead byte before it counts as one character made of its low six
    // bits.
    cp = b & 0x3F, len = 1;
  } else {
    // i counts the one bits after the leading two, which gives the length and the mask for the
    // lead byte. For C3 A9, i is 0, the length 2 and the mask 1F, so the result is (3 << 6) | 29
    // hex = 233.
    uint32_t i = 0;
    while (i < 6 && (b >> (5 - i)) & 1) ++i;
    len = i + 2;
    cp = b & (0x3F >> (i + 1));
    // A NUL inside the sequence ends the text there.
    for (uint32_t k = 1; k < len; ++k) {
      if (s[k] == 0) {
        len = k;
        break;
      }
      cp = (cp << 6) | (s[k] & 0x3F);
    }
  }
  if (code_point) *code_point = cp;
  if (length) *length = len;
  return cp;
}

uint32_t TRELK_Font_GetUnicodeChar(TRELK_Font* font, const char* text, uint32_t* length) {
  uint32_t cp = 0, len = 0;
  // The font's own decoder goes first. A reported length of zero is refused, because the loops
  // that step by the length would never end; such text is read as UTF-8 instead.
  if (font && font->char_decoder && font->char_decoder(text, &cp, &len) && len > 0) {
    if (length) *length = len;
    return cp;
  }
  return TRELK_Font_GetUnicodeCharUTF8(text, nullptr, length);
}

uint32_t TRELK_Font_String_Length(TRELK_Font* font, const char* text) {
  if (!text) return 0;
  uint32_t count = 0, len = 0;
  while (*text) {
    Decode(font, text, &len);
    text += len;
    ++count;
  }
  return count;
}

// The advance in 1/1024 pixel, from the first source that claims the glyph: the font's hook, the
// hardcoded glyphs, then the font file. A glyph index past the end of the file has width zero.
int32_t TRELK_Font_GetGlyphWidth(TRELK_Root* root, TRELK_Font* font, uint32_t glyph) {
  if (font->glyph_hook) {
    int handled = 0;
    const int32_t a = font->glyph_hook(font, glyph, 0, 0, 0, &handled);
    if (handled) return a;
  }
  int handled = 0;
  const int32_t a = TRELK_Font_HardcodedGlyphs(root, font, glyph, nullptr, 0, &handled);
  if (handled) return a;
  if (glyph >= font->glyph_count) return 0;
  TRELK_FontGlyphRecord rec;
  TRELK_FontFile_GetGlyph(&font->file, glyph, &rec);
  // v >> 10 is the width in thirds of a pixel, then cut to whole pixels: a scaled width of 7000
  // gives 20 thirds, 6 pixels, 6144. A glyph that has a width but scales to under one pixel still
  // gets 1024, so it does not vanish from the line.
  const int64_t v = 3 * int64_t(rec.width) * TRELK_Font_NarrowedPointSize(font);
  if (rec.width != 0 && (v >> 10) <= 2) return 1024;
  return int32_t(((v >> 10) / 3) * 1024);
}

int32_t TRELK_Font_GetStringWidth(TRELK_Root* root, TRELK_Font* font, const char* text, int32_t length,
                                  int include_last_spacing) {
  if (!text || length <= 0) return 0;
  const int32_t adj = TRELK_Font_SpacingAdjust(font);
  int32_t width = 0, pos = 0;
  while (pos < length && text[pos]) {
    uint32_t k = 0;
    const uint32_t u = Decode(font, text + pos, &k);
    // The last character adds its full advance plus 1 instead of taking off the spacing: two
    // advances of 10240 with adj 1024 give 9216 + 10241 = 19457. It is found by length alone, so
    // if a NUL comes before length, the spacing is taken off every character.
    const int32_t a = TRELK_Font_GetGlyphWidth(root, font, TRELK_Font_UnicodeToGlyphIndex(font, u));
    if (pos + int32_t(k) < length || include_last_spacing) width += a - adj;
    else width += a + 1;
    pos += int32_t(k);
  }
  return width;
}

// The byte length of the first word together with the character that ends it: "well-known" gives
// 5. Without a break the whole text counts as the word.
int32_t TRELK_Font_GetFirstWordWrap(TRELK_Root*, TRELK_Font* font, const char* text, int32_t length) {
  if (!text || length <= 0) return 0;
  int32_t pos = 0;
  while (true) {
    uint32_t k = 0;
    const uint32_t u = Decode(font, text + pos, &k);
    pos += int32_t(k);
    if (pos >= length || !text[pos]) break;
    // text[pos] is already the next character here. A hyphen before a digit does not break, so
    // "-5" stays in one piece.
    if (u == 0 || u == 10 || u == 13 || IsBreak(u) || (u == 45 && !IsDigit(text[pos]))) break;
  }
  return pos;
}

// Walks the text with pen at the left of each glyph and e at its right, remembering the last place
// a break was allowed. With glyphs 10 wide, no spacing and max_width 45, "ab cd" overflows at d
// (50) and falls back to the space: 3 bytes, width 30.
int32_t TRELK_Font_GetWordWrap(TRELK_Root* root, TRELK_Font* font, const char* text, int32_t length, int32_t max_width,
                               uint8_t* forced_break, int32_t* line_width) {
  if (!text) return 0;
  const int32_t adj = TRELK_Font_SpacingAdjust(font);
  int32_t result = 0, break_width = 0, remaining = length, pos = 0, pen = 0, e = 0, k = 0, advance = 0;
  while (true) {
    uint32_t len = 0;
    const uint32_t u = Decode(font, text + pos, &len);
    k = int32_t(len);
    remaining -= k;
    // Worked out before pos moves on, hence the + k.
    const bool last = remaining <= 0 || text[pos + k] == 0;
    advance = TRELK_Font_GetGlyphWidth(root, font, TRELK_Font_UnicodeToGlyphIndex(font, u));
    e = pen + advance;
    pos += k;
    // A glyph that ends exactly at max_width already counts as too wide. The width goes back to
    // that of the last break, or to zero when there was none.
    if (e >= max_width) {
      e = break_width;
      break;
    }
    // A line end is tested after the width, and its bytes are part of the result, so the next line
    // starts behind it.
    if (last || u == 0 || u == 10 || u == 13) {
      result = pos;
      break;
    }
    if (IsBreak(u) || (u == 45 && !IsDigit(text[pos]))) {
      result = pos;
      break_width = e;
    }
    pen = e - adj;
  }
  pen += adj;
  uint8_t forced = 0;
  if (result == 0) {
    // No break came before the overflow, so the line is cut in front of the glyph that did not
    // fit: "abcd" at 10 each with max_width 35 gives 3. When the very first glyph is too wide the
    // result is 0, which a caller looping over lines must handle.
    result = pos - k;
    pen += adj - advance;
    forced = 1;
  }
  if (forced_break) *forced_break = forced;
  if (line_width) *line_width = e != 0 ? e : pen;
  return result;
}

// Draws one glyph with its pen at x, y in 1/1024 pixel and returns its advance on every path.
// Without a target canvas or pixels it only measures.
int32_t TRELK_Font_DrawGlyph(TRELK_Root* root, TRELK_Font* font, uint32_t glyph, int32_t x, int32_t y) {
  font->busy = 1;
  const TRELK_TextProperties& tp = font->properties;
  auto* canvas_data = tp.target ? static_cast<TRELK_CanvasData*>(tp.target->type_data) : nullptr;
  uint32_t* pixels = TRELK_Canvas_GetPixels(tp.target);
  if (!canvas_data || !pixels) {
    font->busy = 0;
    return TRELK_Font_GetGlyphWidth(root, font, glyph);
  }
  if (font->glyph_hook) {
    int handled = 0;
    // The 1 asks the hook to draw, where GetGlyphWidth passes 0 to measure. If the hook handles
    // the glyph, the cache and the blending are skipped.
    font->glyph_hook(font, glyph, x, y, 1, &handled);
    if (handled) {
      font->busy = 0;
      return TRELK_Font_GetGlyphWidth(root, font, glyph);
    }
  }
  // Three 32-bit values make the 12-byte key. Colour is left out because it is mixed in per pixel
  // below, so one cached bitmap serves any colour.
  const int32_t key[3] = {int32_t(glyph), tp.style, tp.point_size};
  auto* entry = static_cast<TRELK_GlyphEntry*>(TRELK_Cache_EntryFind(root, font->cache, 12, key, glyph));
  bool owned = false;
  if (!entry) {
    int handled = 0;
    TRELK_Font_HardcodedGlyphs(root, font, glyph, &entry, 1, &handled);
    if (!handled) entry = TRELK_Font_RenderGlyph(root, font, glyph);
    font->busy = 1;
    if (entry) {
      const int32_t cost = int32_t(sizeof(TRELK_GlyphEntry)) + entry->bitmap_size;
      // When the cache does not take the entry it still belongs to this call, which frees it after
      // drawing.
      owned = !TRELK_Cache_EntryNew(root, font->cache, 12, key, glyph, entry, cost);
    }
  }
  if (entry && entry->bitmap_size > 0) {
    uint32_t colour = tp.colour ? *tp.colour : 0;
    // The colour is 16-bit, with 5 bits of red, 6 of green and 5 of blue.
    const int32_t r5 = int32_t(colour >> 11) & 31, g6 = int32_t(colour >> 5) & 63, b5 = int32_t(colour) & 31;
    const int32_t top = (y >> 10) + entry->y_offset;
    // x_offset and row_length count thirds of a pixel, one coverage byte each, so three bytes make
    // one pixel. Rows lie row_length + 4 bytes apart in the bitmap.
    const int32_t left = (x >> 10) + entry->x_offset / 3;
    const int32_t stride = entry->row_length + 4;
    const int32_t width = entry->row_length / 3;
    const uint8_t* bm = TRELK_GlyphEntry_Bitmap(entry);
    const int32_t ppr = canvas_data->pixels_per_row;
    for (int32_t r = 0; r < entry->rows; ++r) {
      const int32_t cy = top + r;
      // Clipping is per row and per pixel, so a glyph partly off the canvas still shows the rest
      // of itself.
      if (cy < 0 || cy >= canvas_data->height) continue;
      const uint8_t* row = bm + r * stride;
      for (int32_t p = 0; p < width; ++p) {
        const int32_t cx = left + p;
        if (cx < 0 || cx >= canvas_data->width) continue;
        const int32_t cr = row[3 * p], cg = row[3 * p + 1], cb = row[3 * p + 2];
        // An uncovered pixel is left as it is and spared the trip through 16 bits and back.
        if (!(cr | cg | cb)) continue;
        uint32_t* px = pixels + cx + cy * ppr;
        const uint32_t bg = TRELK_Gfx_Reduce(*px);
        const int32_t R = int32_t(bg >> 11), G = int32_t(bg >> 5) & 63, B = int32_t(bg) & 31;
        // Each channel is mixed by its own coverage out of 256: a red of 31 at coverage 128 over a
        // background of 0 gives (128 * 31) >> 8 = 15.
        const uint32_t out = (uint32_t(((256 - cr) * R + cr * r5) >> 8) << 11) |
                             (uint32_t(((256 - cg) * G + cg * g6) >> 8) << 5) |
                             uint32_t(((256 - cb) * B + cb * b5) >> 8);
        *px = TRELK_Gfx_Expand(out);
      }
    }
  }
  if (owned) HOST_Mem_Free(entry);
  font->busy = 0;
  return TRELK_Font_GetGlyphWidth(root, font, glyph);
}

// Returns the pen position after the text, so runs can be chained; empty text gives x back
// unchanged.
int32_t TRELK_Font_DrawString(TRELK_Root* root, TRELK_Font* font, const char* text, int32_t length, int32_t x,
                              int32_t y, int include_last_spacing) {
  if (!text || length <= 0 || !*text) return x;
  const int32_t adj = TRELK_Font_SpacingAdjust(font);
  int32_t pos = 0;
  while (pos < length && text[pos]) {
    uint32_t k = 0;
    const uint32_t u = Decode(font, text + pos, &k);
    const int32_t a = TRELK_Font_DrawGlyph(root, font, TRELK_Font_UnicodeToGlyphIndex(font, u), x, y);
    x += (include_last_spacing || pos + int32_t(k) < length) ? a - adj : a;
    pos += int32_t(k);
  }
  return x;
}

int TRELK_Font_String_CaselessCompare(TRELK_Font* font, const char* a, const char* b) {
  if (!a || !b) return -1;
  // The loop below stops at the end of either string, so without this test "ab" would equal "abc".
  if (TRELK_Font_String_Length(font, a) != TRELK_Font_String_Length(font, b)) return -1;
  while (*a && *b) {
    uint32_t ka = 0, kb = 0;
    uint32_t ua = Decode(font, a, &ka), ub = Decode(font, b, &kb);
    // Only a to z are folded; accented letters have to match exactly.
    if (ua >= 97 && ua <= 122) ua -= 32;
    if (ub >= 97 && ub <= 122) ub -= 32;
    if (ua != ub) return -1;
    a += ka, b += kb;
  }
  return 0;
}

const char* TRELK_Font_String_CaselessStr(TRELK_Font* font, const char* text, const char* pattern) {
  if (!pattern || !*pattern || !text || !*text) return nullptr;
  const uint32_t n = TRELK_Font_String_Length(font, text), m = TRELK_Font_String_Length(font, pattern);
  if (n < m) return nullptr;
  const char* start = text;
  // s counts characters, not bytes, and stops where the pattern would run past the end: with n 5
  // and m 2 the starts are 0 to 3.
  for (uint32_t s = 0; s + m <= n; ++s) {
    const char* t = start;
    const char* p = pattern;
    bool match = true;
    for (uint32_t i = 0; i < m && match; ++i) {
      uint32_t kt = 0, kp = 0;
      uint32_t ut = Decode(font, t, &kt), up = Decode(font, p, &kp);
      if (ut >= 97 && ut <= 122) ut -= 32;
      if (up >= 97 && up <= 122) up -= 32;
      match = ut == up;
      t += kt, p += kp;
    }
    if (match) return start;
    // Moves on by one whole decoded character, so a match never starts in the middle of one.
    uint32_t k = 0;
    Decode(font, start, &k);
    start += k;
  }
  return nullptr;
}
