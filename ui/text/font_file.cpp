/*
 * Reads glyphs straight out of a font file held in memory, without copying it. Parse checks the
 * header once and fills a view, and the other functions work out their offsets from that view. The
 * bytes must therefore outlive both the view and the glyph records, whose shifts point into them.
 * GetGlyph finds a record through the offset table, and CountSetPixels then uses that record to
 * count bits in the pool.
 */
#include "ui/text/font_file.h"

namespace {

uint32_t LE16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
uint32_t LE32(const uint8_t* p) { return LE16(p) | (LE16(p + 2) << 16); }

// Byte offset of glyph g's record, or 0 when the table entry or the record's
// fixed part lies outside the file.
uint32_t RecordAt(const TRELK_FontFile* file, uint32_t g) {
  if (g >= file->glyph_count) return 0;
  const uint32_t at = LE32(file->bytes + file->offsets_at + 4 * g);
  // Comparing at with size first keeps the unsigned subtraction from wrapping.
  if (at < TRELK_FONT_HEADER_SIZE || at > file->size || file->size - at < TRELK_FONT_RECORD_SIZE) return 0;
  return at;
}

}  // namespace

bool TRELK_FontFile_Parse(const uint8_t* bytes, uint32_t size, TRELK_FontFile* out) {
  *out = TRELK_FontFile{};
  if (!bytes || size < TRELK_FONT_HEADER_SIZE || bytes[0] != 'Z' || bytes[1] != 'K' || bytes[2] != 'F') return false;
  TRELK_FontFile f{};
  f.bytes = bytes;
  f.size = size;
  f.design_size = bytes[3];
  f.line_height = static_cast<uint16_t>(LE16(bytes + 4));
  f.glyph_count = static_cast<uint16_t>(LE16(bytes + 8));
  f.pair_count = static_cast<uint16_t>(LE16(bytes + 10));
  // Glyph numbers and then code points take two bytes per pair, so 3 pairs put the offset table at
  // 12 + 12 = 24.
  f.offsets_at = TRELK_FONT_HEADER_SIZE + 4u * f.pair_count;
  if (uint64_t(f.offsets_at) + 4u * uint64_t(f.glyph_count) > size) return false;
  // The pool follows the record of the last glyph.
  f.pool_at = size;
  if (f.glyph_count > 0) {
    const uint32_t last = RecordAt(&f, f.glyph_count - 1u);
    if (last) {
      // A last record at 100 with 5 rows ends at 100 + 8 + 10 = 118, where the pool starts;
      // without a usable last record the pool stays empty.
      const uint64_t end = uint64_t(last) + TRELK_FONT_RECORD_SIZE + 2u * uint64_t(bytes[last + 1]);
      if (end <= size) f.pool_at = static_cast<uint32_t>(end);
    }
  }
  *out = f;
  return true;
}

uint16_t TRELK_FontFile_PairGlyph(const TRELK_FontFile* file, uint32_t i) {
  return static_cast<uint16_t>(LE16(file->bytes + TRELK_FONT_HEADER_SIZE + 2 * i));
}

uint16_t TRELK_FontFile_PairCodePoint(const TRELK_FontFile* file, uint32_t i) {
  return static_cast<uint16_t>(LE16(file->bytes + TRELK_FONT_HEADER_SIZE + 2u * file->pair_count + 2 * i));
}

bool TRELK_FontFile_GetGlyph(const TRELK_FontFile* file, uint32_t g, TRELK_FontGlyphRecord* out) {
  *out = TRELK_FontGlyphRecord{};
  const uint32_t at = RecordAt(file, g);
  if (!at) return false;
  const uint8_t* r = file->bytes + at;
  out->width = r[0];
  out->top = r[2];
  out->base = LE32(r + 4);
  // Rows whose shifts run past the end of the file are left out.
  const uint32_t room = (file->size - at - TRELK_FONT_RECORD_SIZE) / 2;
  out->rows = static_cast<uint8_t>(r[1] < room ? r[1] : room);
  out->shifts = r + TRELK_FONT_RECORD_SIZE;
  return true;
}

uint32_t TRELK_FontFile_CountSetPixels(const TRELK_FontFile* file, const TRELK_FontGlyphRecord* glyph, int32_t j,
                                       int32_t col, int32_t m) {
  if (j < 0 || j >= glyph->rows || col < 0 || m <= 0) return 0;
  if (col + m > glyph->width) m = glyph->width - col;
  if (m <= 0) return 0;
  const int16_t shift = static_cast<int16_t>(LE16(glyph->shifts + 2 * j));
  const int64_t pool_bits = int64_t(file->size - file->pool_at) * 8;
  const uint8_t* pool = file->bytes + file->pool_at;
  // The shift moves a row within the pool: base 100, column 3 and shift -2 start at bit 105,
  // counting from the lowest bit of each byte.
  int64_t bit = int64_t(glyph->base) + col - shift;
  uint32_t count = 0;
  for (int32_t k = 0; k < m; ++k, ++bit)
    if (bit >= 0 && bit < pool_bits) count += (pool[bit >> 3] >> (bit & 7)) & 1;
  return count;
}
