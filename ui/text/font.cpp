// The font object: loading, code-point mapping, the glyph cache, the five
// hard-coded glyphs and the rendering of file glyphs into coverage bitmaps.
#include "ui/text/font.h"

#include <algorithm>

#include "host/mem.h"
#include "host/resources.h"

namespace {

// Fonts larger than this are not ours: refused before allocating.
constexpr uint32_t kMaxFontFileSize = 16u << 20;

void DestructHook(TRELK_Root* root, TRELK_Font* font) { TRELK_Font_Destruct(root, font); }

bool DropCacheHook(TRELK_Root* root) {
  TRELK_Font* font = root->system_font;
  // busy is raised while a glyph entry is being made, and the cache is then left alone. False
  // tells the caller that nothing was dropped.
  if (!font || !font->cache || font->busy) return false;
  TRELK_Cache_Destruct(root, font->cache);
  font->cache = TRELK_Cache_Construct(root, TRELK_FONT_CACHE_BUDGET);
  return true;
}

// Takes over the bytes and the member only on success. Parsing comes before any allocation, so
// after a null result the caller still owns both and must release them.
TRELK_Font* Build(TRELK_Root* root, uint8_t* bytes, uint32_t size, HOST_File* member) {
  TRELK_FontFile file;
  if (!TRELK_FontFile_Parse(bytes, size, &file)) return nullptr;
  auto* font = static_cast<TRELK_Font*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_Font)));
  font->file_bytes = bytes;
  font->member = member;
  font->file = file;
  font->design_size = file.design_size;
  font->line_height = file.line_height;
  font->glyph_count = file.glyph_count;
  font->pair_count = file.pair_count;
  font->pair_glyphs = bytes + TRELK_FONT_HEADER_SIZE;
  // Two tables of 16-bit values follow the header back to back, glyph numbers first. With 100
  // pairs the code points start 200 bytes after the glyph numbers.
  font->pair_code_points = bytes + TRELK_FONT_HEADER_SIZE + 2u * file.pair_count;
  font->record_offsets = bytes + file.offsets_at;
  font->pool = bytes + file.pool_at;
  // Sizes are fixed point with 1024 as one, so 512 draws at half the design size. Spacing is in
  // design units: a design size of 48 gives -4, which becomes -2 pixels at size 512. For contrast,
  // 256 is the neutral value.
  font->properties.point_size = 512;
  font->properties.letter_spacing = -(font->design_size / 12);
  font->properties.vertical_scale = 1024;
  font->properties.contrast = 256;
  font->cache = TRELK_Cache_Construct(root, TRELK_FONT_CACHE_BUDGET);
  g_TRELK_Hooks.font_destruct = DestructHook;
  g_TRELK_Hooks.font_drop_cache = DropCacheHook;
  return font;
}

}  // namespace

int32_t TRELK_Font_NarrowedPointSize(const TRELK_Font* font) {
  const int32_t p = font->properties.point_size;
  // Halves and quarters are truncated separately: 512 gives 256 + 128 = 384, while 7 gives 3 + 1 =
  // 4.
  return (font->properties.style & TRELK_STYLE_NARROW) ? (p >> 1) + (p >> 2) : p;
}

TRELK_Font* TRELK_Font_Construct(TRELK_Root* root, const char* member_name) {
  if (!root || !root->resources) return nullptr;
  HOST_File* member = HOST_File_Open(root->resources, member_name);
  if (!member) return nullptr;
  const uint32_t size = HOST_File_GetSize(member);
  uint8_t* bytes = size <= kMaxFontFileSize ? HOST_File_ReadIntoBuffer(root->resources, member) : nullptr;
  TRELK_Font* font = bytes ? Build(root, bytes, size, member) : nullptr;
  // Closing the member also frees the bytes read from it, so they need no release of their own.
  if (!font) HOST_File_Close(root->resources, member);
  return font;
}

TRELK_Font* TRELK_Font_ConstructFromBytes(TRELK_Root* root, const uint8_t* bytes, uint32_t size) {
  if (!bytes || size > kMaxFontFileSize) return nullptr;
  // An empty input still asks for one byte, so a null result means only that memory ran out; Build
  // judges the size.
  auto* copy = static_cast<uint8_t*>(HOST_Mem_Allocate(size ? size : 1));
  if (!copy) return nullptr;
  HOST_Mem_Move(copy, bytes, size);
  TRELK_Font* font = Build(root, copy, size, nullptr);
  if (!font) HOST_Mem_Free(copy);
  return font;
}

void TRELK_Font_Destruct(TRELK_Root* root, TRELK_Font* font) {
  if (!font) return;
  TRELK_Cache_Destruct(root, font->cache);
  HOST_Mem_Free(font->runtime_code_points);
  HOST_Mem_Free(font->runtime_glyphs);
  if (font->member) HOST_File_Close(root->resources, font->member);  // frees the bytes with it
  else HOST_Mem_Free(font->file_bytes);
  // The root must not keep pointing at a font that is about to be freed.
  if (root && root->system_font == font) root->system_font = nullptr;
  HOST_Mem_Free(font);
}

uint16_t TRELK_Font_UnicodeToGlyphIndex(TRELK_Font* font, uint32_t code_point) {
  // The file's pairs are searched first, so a runtime pair cannot override them. Among runtime
  // pairs the one added first wins.
  for (uint32_t i = 0; i < font->pair_count; ++i)
    if (TRELK_FontFile_PairCodePoint(&font->file, i) == code_point) return TRELK_FontFile_PairGlyph(&font->file, i);
  for (uint32_t i = 0; i < font->runtime_pair_count; ++i)
    if (font->runtime_code_points[i] == code_point) return font->runtime_glyphs[i];
  // An unmapped code point below 256 serves as its own glyph number; a higher one becomes glyph
  // 32, which RenderGlyph leaves blank.
  return code_point < 256 ? static_cast<uint16_t>(code_point) : 32;
}

void TRELK_Font_MapUnicodeToGlyph(TRELK_Font* font, uint32_t code_point, uint32_t glyph) {
  // The pair count is 16 bits wide, so one more pair would wrap it to zero.
  if (!font || font->runtime_pair_count == 0xFFFF) return;
  const uint32_t n = font->runtime_pair_count;
  auto* cps = static_cast<uint16_t*>(HOST_Mem_Allocate(2 * (n + 1)));
  auto* gls = static_cast<uint16_t*>(HOST_Mem_Allocate(2 * (n + 1)));
  // The old arrays are released only after both new ones exist, so a failed allocation leaves the
  // mapping as it was.
  if (!cps || !gls) {
    HOST_Mem_Free(cps);
    HOST_Mem_Free(gls);
    return;
  }
  if (n) {
    HOST_Mem_Move(cps, font->runtime_code_points, 2 * n);
    HOST_Mem_Move(gls, font->runtime_glyphs, 2 * n);
  }
  cps[n] = static_cast<uint16_t>(code_point);
  gls[n] = static_cast<uint16_t>(glyph);
  HOST_Mem_Free(font->runtime_code_points);
  HOST_Mem_Free(font->runtime_glyphs);
  font->runtime_code_points = cps;
  font->runtime_glyphs = gls;
  font->runtime_pair_count = static_cast<uint16_t>(n + 1);
}

// Bits are taken lowest first, in the byte and in the result alike. Reading 3 bits of 0x0C from
// position 2 finds 1, 1, 0, returns 3 and leaves the position at 5.
uint32_t TRELK_Font_BitStreamRead(const uint8_t* bytes, uint32_t* bit_position, uint32_t n) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < n; ++i, ++*bit_position)
    value |= uint32_t((bytes[*bit_position >> 3] >> (*bit_position & 7)) & 1) << i;
  return value;
}

uint8_t* TRELK_Font_CreateCacheEntryAndBitmap(TRELK_Root*, TRELK_Font* font, uint32_t glyph, TRELK_GlyphEntry** entry,
                                              int32_t width, int32_t rows) {
  font->busy = 1;
  // Each pixel has three sub-pixels, and each row four spare bytes for the filter's margins. A
  // width of 10 with 12 rows takes 12 * 34 = 408 bytes, allocated in one block with the entry.
  const uint32_t bitmap = uint32_t(rows) * uint32_t(3 * width + 4);
  auto* e = static_cast<TRELK_GlyphEntry*>(TRELK_Mem_AllocateZeroOrDie(uint32_t(sizeof(TRELK_GlyphEntry)) + bitmap));
  // The id packs the glyph from bit 0, the style from bit 9 and the point size from bit 17.
  // RenderGlyph builds its ids by the same formula, so change both together.
  e->id = int32_t((uint32_t(font->properties.style) << 9) + (uint32_t(font->properties.point_size) << 17) + glyph);
  e->row_length = 3 * width;
  e->rows = rows;
  e->bitmap_size = int32_t(bitmap);
  *entry = e;
  font->busy = 0;
  return TRELK_GlyphEntry_Bitmap(e);
}

int32_t TRELK_Font_HardcodedGlyphs(TRELK_Root* root, TRELK_Font* font, uint32_t glyph, TRELK_GlyphEntry** entry,
                                   int render, int* handled) {
  // Glyphs 0 to 4 are drawn by formula rather than from the file. For others handled stays
  // untouched, so the zero returned is not taken for an advance.
  if (glyph > 4) return 0;
  *handled = 1;
  // The product carries two factors of 1024, hence the shift by 20: line height 40, scale 1024 and
  // size 512 give 20 pixels. The 64-bit type keeps it from overflowing before the clamp.
  const int64_t q = int64_t(font->line_height) * font->properties.vertical_scale * font->properties.point_size;
  const int32_t px = int32_t(std::clamp<int64_t>(q >> 20, 0, 4096));
  const int32_t sp = int32_t((int64_t(font->properties.letter_spacing) * TRELK_Font_NarrowedPointSize(font)) >> 10);
  int32_t w = 0, rows = 0, advance = 0, x_offset = 0, y_offset = 0;
  if (glyph == 0) {
    w = rows = px;
    advance = int32_t(q >> 10);
  } else if (glyph <= 2) {
    // Odd sizes give the triangle a true middle row: 20 pixels make it 11 wide and 21 high. The
    // advance is in 1/1024 pixel.
    w = px / 2 + ((px / 2) % 2 == 0);
    rows = px + (px % 2 == 0);
    advance = (w + 2 * sp) << 10;
    x_offset = 3 * sp;
  } else {
    w = px % 2 ? px : px + 1;
    rows = px / 2 + ((px / 2) % 2 == 0);
    advance = (w + 2 * sp) << 10;
    x_offset = 3 * sp;
    y_offset = (px / 2) % 2 ? px / 4 : rows / 2;
  }
  // Measuring ends here, before anything is allocated.
  if (!render || !entry) return advance;
  uint8_t* bm = TRELK_Font_CreateCacheEntryAndBitmap(root, font, glyph, entry, w, rows);
  (*entry)->x_offset = x_offset;
  (*entry)->y_offset = y_offset;
  const int32_t stride = 3 * w + 4;
  // Fills all three sub-pixels of one pixel, past the two margin bytes on the left; pixels outside
  // the box are ignored.
  const auto set = [&](int32_t row, int32_t p) {
    if (row < 0 || row >= rows || p < 0 || p >= w) return;
    for (int k = 0; k < 3; ++k) bm[row * stride + 3 * p + 2 + k] = 255;
  };
  if (glyph == 0) {
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t p = 0; p < w; ++p) set(r, p);
  } else if (glyph <= 2) {
    // Solid triangles, painted as row pairs at distance k from the middle row. Glyph 1 is flush
    // left and points right, glyph 2 is flush right and points left. At 20 pixels the middle row
    // of glyph 1 has 9 pixels and that of glyph 2 has 10.
    const int32_t h = px / 2;
    for (int32_t k = 0; k <= h; ++k) {
      const int32_t n = glyph == 1 ? h - 1 - k : h - k;
      for (int32_t p = 0; p < n; ++p) {
        const int32_t col = glyph == 1 ? p : w - 1 - p;
        set(h - k, col);
        set(h + k, col);
      }
    }
  } else {
    // Row j holds 2j - 1 centred pixels, so glyph 3 points up; glyph 4 fills the same rows from
    // the bottom and points down.
    for (int32_t j = 1; j < rows; ++j)
      for (int32_t p = 0; p < 2 * j - 1; ++p) set(glyph == 3 ? j : rows - 1 - j, rows - j + p);
  }
  return advance;
}

void TRELK_Font_ClearTypeFilter(TRELK_Root*, uint8_t* bitmap, int32_t w, int32_t rows) {
  if (w <= 0 || rows <= 0) return;
  const int32_t stride = w + 4;
  auto* scratch = static_cast<uint32_t*>(HOST_Mem_Allocate(uint32_t(stride) * 4));
  if (!scratch) return;
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* row = bitmap + r * stride;
    // Samples outside the payload read as zero, so the five-byte window can run past the row's
    // end.
    const auto in = [&](int32_t j) -> uint32_t { return j >= 4 && j <= w + 3 ? row[j] : 0; };
    // Weights 1, 2, 4, 2, 1 over 10 keep the result within a byte. The window looks ahead, so
    // output moves two bytes left: a lone 255 at byte 10 becomes 25, 51, 102, 51, 25 at bytes 6 to
    // 10.
    for (int32_t k = 0; k < stride; ++k)
      scratch[k] = (in(k) + 2 * in(k + 1) + 4 * in(k + 2) + 2 * in(k + 3) + in(k + 4)) / 10;
    for (int32_t k = 0; k < stride; ++k) row[k] = uint8_t(scratch[k]);
  }
  HOST_Mem_Free(scratch);
}

TRELK_GlyphEntry* TRELK_Font_RenderGlyph(TRELK_Root* root, TRELK_Font* font, uint32_t glyph) {
  TRELK_FontGlyphRecord rec;
  if (glyph >= font->glyph_count) return nullptr;
  TRELK_FontFile_GetGlyph(&font->file, glyph, &rec);  // a record outside the file renders empty
  const TRELK_TextProperties& tp = font->properties;
  const int64_t P = TRELK_Font_NarrowedPointSize(font);
  const int64_t L = font->line_height, D = font->design_size, Wd = rec.width, T = rec.top, R = rec.rows;
  const auto empty = [&]() {
    TRELK_GlyphEntry* e = nullptr;
    TRELK_Font_CreateCacheEntryAndBitmap(root, font, glyph, &e, 0, 0);
    return e;
  };
  if (glyph == 32 || P <= 0) return empty();
  // Target size in sub-pixels and rows: width 20 and line height 40 at size 512 give 30 and 20.
  // The cap below bounds the bitmap.
  const int64_t cols = (3 * Wd * P) >> 10, lines = (L * P) >> 10;
  if (cols == 0 || lines == 0 || cols > 4096 || lines > 4096) return empty();
  int64_t n = cols > 2 ? cols : 3;
  // Source distance per target step, in 1/1024: here 682 across and 2048 down, so each target row
  // covers two source rows.
  const int64_t xstep = (Wd << 10) / n, ystep = (L << 10) / lines;
  if (xstep == 0 || ystep == 0) return empty();
  // Only the rows holding ink are kept, with one spare row on either side where the line allows.
  // With top 8 and 24 rows in that example, t is 4, u is 3, e is 17 and 15 rows result.
  const int64_t t = ((L * P) * T / L) >> 10;
  const int64_t u = t - 1 > 0 ? t - 1 : 0;
  const int64_t e = std::min((((L * P) * (T + R) / L) >> 10) + 1, lines);
  const int64_t rows = e - u + 1;
  if (rows <= 0) return empty();
  int64_t shear = 0, x0 = -6144;
  if (tp.style & TRELK_STYLE_SLANTED) {
    // The slant is a quarter of the design size: 48 gives s = 12 and a shear of 256, a quarter
    // column per source row. Lower rows sample further right, so the glyph leans right, and n
    // grows to hold the overhang.
    const int64_t s = D * 25 / 100;
    shear = D ? (s << 10) / D : 0;
    x0 = shear * u - D * shear;
    n += (3 * P * s) >> 10;
  } else {
    n += 9;
  }
  // Rows of n + 1 sub-pixels (n + 5 bytes); the filter's margins included.
  font->busy = 1;
  const uint32_t stride = uint32_t(n + 5);
  const uint32_t size = uint32_t(rows) * stride;
  auto* entry = static_cast<TRELK_GlyphEntry*>(TRELK_Mem_AllocateZeroOrDie(uint32_t(sizeof(TRELK_GlyphEntry)) + size));
  entry->id = int32_t((uint32_t(tp.style) << 9) + (uint32_t(tp.point_size) << 17) + glyph);
  entry->row_length = int32_t(n + 1);
  entry->rows = int32_t(rows);
  entry->y_offset = int32_t((tp.style & TRELK_STYLE_LOWERED) ? u + e / 2 : u);
  entry->bitmap_size = int32_t(size);
  uint8_t* bm = TRELK_GlyphEntry_Bitmap(entry);

  int64_t X = x0;
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t a = i == 0 ? std::max<int64_t>(ystep * u, 0) : ystep * (u + i - 1);
    const int64_t b = ystep * (u + i);
    const int64_t first = a >> 10;
    int64_t Ky = (b >> 10) - first;
    // When enlarging, a target row may span no whole source row; sampling one keeps it from
    // staying blank.
    if (Ky == 0) Ky = 1;
    uint8_t* row = bm + i * stride;
    for (int64_t q = 0; q < n; ++q) {
      const int64_t xa = q == 0 ? X : X + (q - 1) * xstep;
      const int64_t Mx = q == 0 ? 1 : std::max<int64_t>(1, ((q * xstep) >> 10) - (((q - 1) * xstep) >> 10));
      uint32_t count = 0;
      for (int64_t v = 0; v < Ky; ++v) {
        const int64_t j = first - T + v;
        const int64_t x = xa + v * shear;
        // Samples outside the record add nothing but still count in the area Ky * Mx, which
        // softens the edges.
        if (j < 0 || j >= R || x < 0) continue;
        const int64_t col = x >> 10;
        const int64_t m = std::min(Mx, Wd - col);
        if (m <= 0) continue;
        count += TRELK_FontFile_CountSetPixels(&font->file, &rec, int32_t(j), int32_t(col), int32_t(m));
      }
      if (!count) continue;
      // Coverage is the set share of the area: 3 of 4 pixels give 192. Full coverage is set to
      // 255, as the formula would give 256.
      const int64_t cv = int64_t(count) == Ky * Mx ? 255 : (int64_t(count) << 8) / (Ky * Mx);
      const int64_t val = (cv * tp.contrast) >> 8;
      const auto add = [](uint8_t& dst, int64_t v) { dst = uint8_t(std::clamp<int64_t>(dst + v, 0, 255)); };
      add(row[q + 2], val);
      // Bold spreads each value to the next sub-pixel and to the row below, so values are added
      // with a limit of 255 instead of being stored. The last row has none below it.
      if (tp.style & TRELK_STYLE_BOLD) {
        add(row[q + 3], val);
        if (i < rows - 1) add(row[stride + q + 2], val);
      }
    }
    // Advances by the source rows used, so the slant continues evenly from row to row.
    X += Ky * shear;
  }
  // Runs only after the whole glyph is painted, because bold also writes into the following row.
  TRELK_Font_ClearTypeFilter(root, bm, int32_t(n + 1), int32_t(rows));
  uint8_t m = 0;
  for (uint32_t k = 0; k < size; ++k) m = std::max(m, bm[k]);
  if (m > 0) {
    // Filtering dims thin strokes, so the brightest value is stretched to 255: with a maximum of
    // 102, 51 becomes 127. A blank bitmap is skipped, as it would divide by zero.
    const float scale = 255.0f / float(m);
    for (uint32_t k = 0; k < size; ++k) bm[k] = uint8_t(std::min(255.0f, float(bm[k]) * scale));
  }
  font->busy = 0;
  return entry;
}
