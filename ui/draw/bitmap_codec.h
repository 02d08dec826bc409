// The kit's compressed bitmaps (".tki" members): a header (width, height,
// mode) and four channel blocks (red 5, green 6, blue 5, alpha 8 bits), each
// a pre-order quadtree in a bit stream. Decoding never reads past the end of
// a channel block: a tree that runs past it leaves the rest of that channel
// unpainted.
#pragma once

#include <cstdint>

struct TRELK_BitmapDecoder;
using TRELK_BitmapPixelWriter = void (*)(TRELK_BitmapDecoder* decoder, int32_t x, int32_t y, uint32_t value);

struct TRELK_BitmapDecoder {
  TRELK_BitmapPixelWriter writer;
  void* pixels;
  int32_t pixels_per_row;
  int32_t x_offset, y_offset;
  int32_t height_limit, width_limit;
  const uint8_t* stream;
  int32_t drawn_width, drawn_height;
  uint32_t bit_position;
  uint32_t depth;
  int32_t shift[3];       // always 0
  int32_t multiplier[3];  // tint colour r5, g6, b5
  uint32_t** background;  // saved rows
  // Bounds of the stream: bits that may be read, and set once a read ran
  // past them (or the tree nested deeper than any grid needs).
  uint32_t stream_bits;
  uint8_t overrun;
};

constexpr uint32_t TRELK_BITMAP_HEADER_SIZE = 8;
constexpr uint32_t TRELK_BITMAP_MODE_TINTED = 1;

struct TRELK_BitmapChannel {
  const uint8_t* stream;
  uint32_t length;  // bytes actually present
};

struct TRELK_BitmapHeader {
  int32_t width, height;
  uint32_t mode;
  TRELK_BitmapChannel channels[4];  // red, green, blue, alpha
};

// Value depth of channel c (red, green, blue, alpha).
constexpr uint32_t TRELK_BITMAP_DEPTH[4] = {5, 6, 5, 8};

// Reads the header and locates the channel blocks; a block whose stated
// length runs past the end keeps the bytes that are there, and the blocks
// after it are empty. False when the header itself is incomplete.
bool TRELK_Bitmap_ParseHeader(const uint8_t* bytes, uint32_t size, TRELK_BitmapHeader* out);

// Decodes one node and its subtree over the block (x, y, w, h).
void TRELK_Bitmap_DecompressNode(TRELK_BitmapDecoder* decoder, int32_t x, int32_t y, int32_t w, int32_t h,
                                 int32_t painted);

// Decodes a whole channel onto a grid of grid_w x grid_h bytes.
void TRELK_Bitmap_DecodeChannel(const TRELK_BitmapChannel* channel, uint32_t depth, uint8_t* grid, int32_t grid_w,
                                int32_t grid_h);

// Stores the value in the decode buffer byte at x + y x pixels per row.
void TRELK_Bitmap_Callback_Offscreen(TRELK_BitmapDecoder* decoder, int32_t x, int32_t y, uint32_t value);
