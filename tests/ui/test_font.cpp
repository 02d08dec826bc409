/*
 * Builds a font file in memory, low byte first: a 12-byte header, the pairs as two columns, a
 * table of glyph offsets, one record per glyph and a shared pool of bits.
 */
#include "test_font.h"

#include <cstddef>

namespace velmora_test {

std::vector<uint8_t> MakeFont(uint8_t design_size, uint16_t line_height, const std::vector<TestGlyph>& glyphs,
                              const std::vector<std::pair<uint16_t, uint16_t>>& pairs) {
  std::vector<uint8_t> f = {'Z', 'K', 'F', design_size};
  const auto u16 = [&](uint32_t v) { f.push_back(uint8_t(v)), f.push_back(uint8_t(v >> 8)); };
  const auto u32 = [&](uint32_t v) { u16(v), u16(v >> 16); };
  u16(line_height);
  u16(0);
  u16(uint32_t(glyphs.size()));
  u16(uint32_t(pairs.size()));
  for (const auto& p : pairs) u16(p.first);
  for (const auto& p : pairs) u16(p.second);
  const size_t table = f.size();
  // Placeholders: a record's offset is known only when the loop below reaches it.
  for (size_t g = 0; g < glyphs.size(); ++g) u32(0);
  // Every row of every glyph is all ones: rows share one run of 127 set bits.
  for (size_t g = 0; g < glyphs.size(); ++g) {
    const uint32_t at = uint32_t(f.size());
    for (int i = 0; i < 4; ++i) f[table + 4 * g + i] = uint8_t(at >> (8 * i));
    f.push_back(glyphs[g].width);
    f.push_back(glyphs[g].rows);
    f.push_back(glyphs[g].top);
    f.push_back(0);
    u32(0);
    for (int r = 0; r < glyphs[g].rows; ++r) u16(0);
  }
  // 16 bytes hold 128 set bits, enough for a row of width 127.
  for (int i = 0; i < 16; ++i) f.push_back(0xFF);
  return f;
}

}  // namespace velmora_test
