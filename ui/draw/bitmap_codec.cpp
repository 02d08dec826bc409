/*
 * Turns the compressed bytes of a bitmap into one byte per grid cell. Header parsing copies no
 * pixel data: each channel points into the caller's bytes, which must outlive the decode. Decoding
 * a channel sets up a decoder, then the recursion reads the tree and hands each cell to the
 * decoder's writer, so the same walk can serve other targets. The bit position and the overrun
 * mark are shared by the whole walk; once the mark is set, reads return 0 and further nodes paint
 * nothing.
 */
#include "ui/draw/bitmap_codec.h"

namespace {

uint32_t LE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A tree deeper than this describes cells far smaller than any grid the kit
// decodes on (sides up to 2^16), so it is treated as a broken stream; the
// bound also keeps the recursion shallow.
constexpr int32_t kMaxTreeDepth = 20;

// Bits are taken from the low end of each byte, and the first bit read becomes bit 0 of the value.
// With n = 5 at position 6, bits 6 and 7 of one byte give value bits 0 and 1, and the next byte's
// low three bits give the rest. The bound is tested by subtraction so that the sum cannot wrap.
uint32_t ReadBits(TRELK_BitmapDecoder* d, uint32_t n) {
  if (d->overrun || n > d->stream_bits || d->bit_position > d->stream_bits - n) {
    d->overrun = 1;
    return 0;
  }
  uint32_t value = 0;
  for (uint32_t i = 0; i < n; ++i, ++d->bit_position)
    value |= uint32_t((d->stream[d->bit_position >> 3] >> (d->bit_position & 7)) & 1) << i;
  return value;
}

void PaintBlock(TRELK_BitmapDecoder* d, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t value) {
  for (int32_t i = 0; i < h; ++i) {
    const int64_t py = int64_t(y) + i + d->y_offset;
    if (py < 0 || py >= d->height_limit) continue;
    for (int32_t t = 0; t < w; ++t) {
      const int64_t px = int64_t(x) + t + d->x_offset;
      if (px < 0 || px >= d->width_limit) continue;
      d->writer(d, int32_t(px), int32_t(py), value);
    }
  }
}

void DecompressNode(TRELK_BitmapDecoder* d, int32_t x, int32_t y, int32_t w, int32_t h, int32_t painted,
                    int32_t level) {
  if (level > kMaxTreeDepth) {
    d->overrun = 1;
    return;
  }
  // A split node carries a value too, so it must be read even when unused, or all later nodes
  // would be out of step.
  const uint32_t value = ReadBits(d, d->depth);
  const uint32_t split = ReadBits(d, 1);
  if (d->overrun) return;
  if (!split) {
    if (!painted && h >= 1) PaintBlock(d, x, y, w, h, value);
    return;
  }
  // A single cell takes the value of the first split node that reaches it. The children are still
  // walked to consume their bits, with painting turned off.
  if (!painted && w <= 1 && h <= 1) {
    if (h >= 1) PaintBlock(d, x, y, w, h, value);
    painted = 1;
  }
  // Odd sizes give the extra cell to the right and bottom: 5 becomes 2 and 3.
  const int32_t hw = w / 2, hh = h / 2;
  DecompressNode(d, x, y, hw, hh, painted, level + 1);
  DecompressNode(d, x + hw, y, w - hw, hh, painted, level + 1);
  DecompressNode(d, x, y + hh, hw, h - hh, painted, level + 1);
  DecompressNode(d, x + hw, y + hh, w - hw, h - hh, painted, level + 1);
}

}  // namespace

bool TRELK_Bitmap_ParseHeader(const uint8_t* bytes, uint32_t size, TRELK_BitmapHeader* out) {
  *out = TRELK_BitmapHeader{};
  if (!bytes || size < TRELK_BITMAP_HEADER_SIZE) return false;
  out->width = int32_t(bytes[0] | (bytes[1] << 8));
  out->height = int32_t(bytes[2] | (bytes[3] << 8));
  out->mode = LE32(bytes + 4);
  uint32_t at = TRELK_BITMAP_HEADER_SIZE;
  for (TRELK_BitmapChannel& c : out->channels) {
    // The offset never exceeds size, so the subtraction cannot wrap. Stopping here leaves the
    // remaining channels null and empty from the reset above.
    if (size - at < 4) break;
    const uint32_t stated = LE32(bytes + at);
    at += 4;
    const uint32_t length = stated < size - at ? stated : size - at;
    c.stream = bytes + at;
    c.length = length;
    at += length;
  }
  return true;
}

void TRELK_Bitmap_DecompressNode(TRELK_BitmapDecoder* decoder, int32_t x, int32_t y, int32_t w, int32_t h,
                                 int32_t painted) {
  DecompressNode(decoder, x, y, w, h, painted, 0);
}

void TRELK_Bitmap_Callback_Offscreen(TRELK_BitmapDecoder* decoder, int32_t x, int32_t y, uint32_t value) {
  static_cast<uint8_t*>(decoder->pixels)[x + y * decoder->pixels_per_row] = static_cast<uint8_t>(value);
}

void TRELK_Bitmap_DecodeChannel(const TRELK_BitmapChannel* channel, uint32_t depth, uint8_t* grid, int32_t grid_w,
                                int32_t grid_h) {
  TRELK_BitmapDecoder d{};
  d.writer = TRELK_Bitmap_Callback_Offscreen;
  d.pixels = grid;
  d.pixels_per_row = grid_w;
  d.width_limit = grid_w;
  d.height_limit = grid_h;
  d.drawn_width = grid_w;
  d.drawn_height = grid_h;
  d.stream = channel->stream;
  // Keeps the bit count within 32 bits; longer blocks are read only up to 0xFFFFFFF8 bits.
  d.stream_bits = channel->length > (UINT32_MAX >> 3) ? UINT32_MAX & ~7u : channel->length * 8;
  d.depth = depth;
  TRELK_Bitmap_DecompressNode(&d, 0, 0, grid_w, grid_h, 0);
}
