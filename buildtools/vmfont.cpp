// vmfont: renders a TrueType font into the kit's bitmap font "font.fnt".
//
//   vmfont <font.ttf> <design size> <out-file>
//
// Every glyph is rasterised once at the design size (one em = design size
// pixels) and thresholded to one bit per design pixel. The glyph numbers
// 0..255 are the Latin-1 code points (0 to 4 are drawn by the kit itself, the
// C0 and C1 controls stay empty); a few more characters that texts use
// (dashes, quotes, the ellipsis, the euro sign, the minus sign) follow from
// 256 on and are reached through code-point pairs.
//
// Advances are tight: the kit adds a letter spacing of design size / 12
// design pixels after every glyph, so each advance is the font's own advance
// less that spacing, and the ink moves half the spacing to the left. The line
// height spans the highest and the lowest ink of all glyphs, so no accent and
// no descender is cut.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "vmfont: %s\n", what.c_str());
  std::exit(1);
}

struct Glyph {
  int width = 0;  // design pixels, also the advance
  int top = 0;    // first ink row below the top of the cell
  int left = 0;   // first ink column
  int bw = 0, bh = 0;
  std::vector<uint8_t> ink;  // bw x bh, 1 = set
  int bitmap_top = 0;        // FreeType's rows above the baseline
};

// Characters beyond Latin-1 that get glyphs of their own, in glyph order.
constexpr uint16_t kExtraCodePoints[] = {
    0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2026,
    0x20AC, 0x2212, 0x2190, 0x2192, 0x2191, 0x2193, 0x2713, 0x221E,
};

bool Rendered(uint32_t cp) { return (cp >= 32 && cp < 127) || cp >= 160; }

Glyph Render(FT_Face face, uint32_t cp, int spacing) {
  Glyph g;
  if (FT_Load_Char(face, cp, FT_LOAD_RENDER | FT_LOAD_NO_HINTING)) Fail("cannot render U+" + std::to_string(cp));
  const FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& bm = slot->bitmap;
  const int advance = static_cast<int>((slot->advance.x + 32) >> 6);
  g.bw = static_cast<int>(bm.width);
  g.bh = static_cast<int>(bm.rows);
  g.bitmap_top = slot->bitmap_top;
  g.ink.assign(static_cast<size_t>(g.bw) * g.bh, 0);
  for (int y = 0; y < g.bh; ++y)
    for (int x = 0; x < g.bw; ++x) {
      uint8_t v = 0;
      if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) v = bm.buffer[y * bm.pitch + x] >= 128;
      else if (bm.pixel_mode == FT_PIXEL_MODE_MONO) v = (bm.buffer[y * bm.pitch + x / 8] >> (7 - x % 8)) & 1;
      g.ink[static_cast<size_t>(y) * g.bw + x] = v;
    }
  g.left = std::max(0, slot->bitmap_left - spacing / 2);
  g.width = std::max(advance - spacing, g.left + g.bw);
  if (g.width < 1) g.width = 1;
  if (g.width > 127) Fail("glyph U+" + std::to_string(cp) + " wider than 127 design pixels");
  return g;
}

struct Writer {
  std::vector<uint8_t> bytes;
  void U8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) {
    U8(v);
    U8(v >> 8);
  }
  void U32(uint32_t v) {
    U16(v);
    U16(v >> 16);
  }
  void PutU32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vmfont <font.ttf> <design size> <out-file>\n");
    return 2;
  }
  const int design = std::atoi(argv[2]);
  if (design < 12 || design > 255) Fail("design size must be 12..255");
  const int spacing = design / 12;

  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library)) Fail("cannot start FreeType");
  if (FT_New_Face(library, argv[1], 0, &face)) Fail(std::string("cannot open ") + argv[1]);
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(design))) Fail("cannot set the design size");

  const size_t extra = sizeof kExtraCodePoints / sizeof kExtraCodePoints[0];
  const size_t count = 256 + extra;
  std::vector<Glyph> glyphs(count);
  int ascent = 0, descent = 0;
  for (size_t g = 0; g < count; ++g) {
    const uint32_t cp = g < 256 ? static_cast<uint32_t>(g) : kExtraCodePoints[g - 256];
    if (!Rendered(cp)) continue;
    glyphs[g] = Render(face, cp, spacing);
    if (glyphs[g].bh > 0) {
      ascent = std::max(ascent, glyphs[g].bitmap_top);
      descent = std::max(descent, glyphs[g].bh - glyphs[g].bitmap_top);
    }
  }
  for (Glyph& g : glyphs) g.top = ascent - g.bitmap_top;
  const int line_height = ascent + descent;

  Writer w;
  // The magic byte by byte: GCC 12 takes an insert of a list into the empty
  // vector for a write past its end.
  for (const char c : {'Z', 'K', 'F'}) w.U8(static_cast<uint8_t>(c));
  w.U8(static_cast<uint32_t>(design));
  w.U16(static_cast<uint32_t>(line_height));
  w.U16(0);
  w.U16(static_cast<uint32_t>(count));
  w.U16(static_cast<uint32_t>(extra));
  for (size_t i = 0; i < extra; ++i) w.U16(static_cast<uint32_t>(256 + i));
  for (size_t i = 0; i < extra; ++i) w.U16(kExtraCodePoints[i]);
  const size_t offsets_at = w.bytes.size();
  for (size_t g = 0; g < count; ++g) w.U32(0);

  // Rows go into the bit pool end to end; a row equal to an earlier row of
  // the same glyph shares its bits.
  std::vector<uint8_t> pool_bits;
  for (size_t g = 0; g < count; ++g) {
    const Glyph& gl = glyphs[g];
    w.PutU32(offsets_at + 4 * g, static_cast<uint32_t>(w.bytes.size()));
    int first = 0, last = gl.bh;  // rows that hold ink
    auto row_empty = [&](int y) {
      return std::none_of(gl.ink.begin() + static_cast<ptrdiff_t>(y) * gl.bw,
                          gl.ink.begin() + static_cast<ptrdiff_t>(y + 1) * gl.bw, [](uint8_t v) { return v; });
    };
    while (first < last && row_empty(first)) ++first;
    while (last > first && row_empty(last - 1)) --last;
    const int rows = last - first;
    if (rows > 255 || gl.top + first < 0 || gl.top + first > 255) Fail("glyph " + std::to_string(g) + " too tall");
    const size_t base = pool_bits.size();
    w.U8(static_cast<uint32_t>(gl.width));
    w.U8(static_cast<uint32_t>(rows));
    w.U8(static_cast<uint32_t>(rows ? gl.top + first : 0));
    w.U8(0);
    w.U32(static_cast<uint32_t>(base));
    std::map<std::string, size_t> seen;  // a row's bits as bytes -> its start in the pool
    for (int y = first; y < last; ++y) {
      std::vector<uint8_t> run(static_cast<size_t>(gl.width), 0);
      for (int x = 0; x < gl.bw; ++x)
        run[static_cast<size_t>(gl.left + x)] = gl.ink[static_cast<size_t>(y) * gl.bw + x];
      const std::string key(run.begin(), run.end());
      auto it = seen.find(key);
      size_t start;
      if (it != seen.end()) {
        start = it->second;
      } else {
        start = pool_bits.size();
        pool_bits.insert(pool_bits.end(), run.begin(), run.end());
        seen.emplace(key, start);
      }
      const long shift = static_cast<long>(base) - static_cast<long>(start);
      if (shift < -32768 || shift > 32767) Fail("glyph " + std::to_string(g) + " too large");
      w.U16(static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(shift))));
    }
  }
  std::vector<uint8_t> pool((pool_bits.size() + 7) / 8, 0);
  for (size_t b = 0; b < pool_bits.size(); ++b)
    if (pool_bits[b]) pool[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
  w.bytes.insert(w.bytes.end(), pool.begin(), pool.end());

  FT_Done_Face(face);
  FT_Done_FreeType(library);

  const std::string temporary = std::string(argv[3]) + ".tmp";
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) Fail("cannot create " + temporary);
  const bool written = std::fwrite(w.bytes.data(), 1, w.bytes.size(), f) == w.bytes.size();
  if (std::fclose(f) != 0 || !written || std::rename(temporary.c_str(), argv[3]) != 0) {
    std::remove(temporary.c_str());
    Fail(std::string("cannot write ") + argv[3]);
  }
  return 0;
}
