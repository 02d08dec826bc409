// Fuzzes the bitmap font reader: header and tables, every glyph record and
// design pixel, and the font object rendering and measuring glyphs from it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/mem.h"
#include "ui/text/font.h"
#include "ui/text/font_file.h"

// The same bytes are read at two levels: first directly through the parsed TRELK_FontFile, then
// through a TRELK_Font built from them, which renders and measures at three pairs of size and
// style. Results are summed into sink, which the return value tests, so the compiler can't drop
// the reads.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  TRELK_FontFile file;
  if (!TRELK_FontFile_Parse(data, static_cast<uint32_t>(size), &file)) return 0;
  uint32_t sink = 0;
  for (uint32_t i = 0; i < file.pair_count; ++i)
    sink += TRELK_FontFile_PairGlyph(&file, i) + TRELK_FontFile_PairCodePoint(&file, i);
  for (uint32_t g = 0; g < file.glyph_count && g < 512; ++g) {
    TRELK_FontGlyphRecord glyph;
    if (!TRELK_FontFile_GetGlyph(&file, g, &glyph)) continue;
    // Both loops start one before the glyph and end one past it, so coordinates outside the box
    // are asked for too: a width of 8 gives x from -1 to 8.
    for (int32_t j = -1; j <= glyph.rows; ++j)
      for (int32_t x = -1; x <= glyph.width; ++x) sink += TRELK_FontFile_CountSetPixels(&file, &glyph, j, x, 2);
  }

  static TRELK_Root root;  // no screen: the font measures and renders only
  TRELK_Font* font = TRELK_Font_ConstructFromBytes(&root, data, static_cast<uint32_t>(size));
  if (!font) return 0;
  static const int32_t kSizes[] = {0, 200, 1024};
  static const int32_t kStyles[] = {0, TRELK_STYLE_SLANTED | TRELK_STYLE_BOLD,
                                    TRELK_STYLE_NARROW | TRELK_STYLE_LOWERED};
  for (int k = 0; k < 3; ++k) {
    font->properties.point_size = kSizes[k];
    font->properties.style = kStyles[k];
    for (uint32_t g = 0; g < font->glyph_count && g < 64; ++g) {
      if (TRELK_GlyphEntry* e = TRELK_Font_RenderGlyph(&root, font, g)) {
        sink += e->bitmap_size;
        // A rendered entry belongs to the caller, so it is freed before the next glyph.
        HOST_Mem_Free(e);
      }
    }
    // Seven ASCII characters, a two-byte and a three-byte UTF-8 sequence and two control bytes: 14
    // bytes, passed without the terminating zero.
    const char text[] = "Ab c-1/\xC3\xA9\xE2\x82\xAC\x01\x03";
    sink += uint32_t(TRELK_Font_GetStringWidth(&root, font, text, int32_t(sizeof text - 1), 0));
    sink += uint32_t(TRELK_Font_GetWordWrap(&root, font, text, int32_t(sizeof text - 1), 5000, nullptr, nullptr));
  }
  TRELK_Font_Destruct(&root, font);
  return sink == 0xFFFFFFFFu;
}
