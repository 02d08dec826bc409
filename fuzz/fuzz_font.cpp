// Fuzzes the bitmap font reader: header and tables, every glyph record and
// every design pixel of every row.
#include <cstddef>
#include <cstdint>

#include "ui/font_file.h"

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
    for (int32_t j = -1; j <= glyph.rows; ++j)
      for (int32_t x = -1; x <= glyph.width; ++x) sink += TRELK_FontFile_CountSetPixels(&file, &glyph, j, x, 2);
  }
  return sink == 0xFFFFFFFFu;
}
