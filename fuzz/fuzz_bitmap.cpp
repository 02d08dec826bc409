// Fuzzes the compressed bitmap reader: header, channel blocks and the
// quadtree decoder on a few grid sizes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ui/draw/bitmap_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  TRELK_BitmapHeader header;
  if (!TRELK_Bitmap_ParseHeader(data, static_cast<uint32_t>(size), &header)) return 0;
  static const int32_t kGrids[][2] = {{1, 1}, {4, 2}, {16, 16}, {64, 32}};
  for (const auto& g : kGrids) {
    std::vector<uint8_t> grid(static_cast<size_t>(g[0]) * g[1], 0);
    for (int c = 0; c < 4; ++c)
      TRELK_Bitmap_DecodeChannel(&header.channels[c], TRELK_BITMAP_DEPTH[c], grid.data(), g[0], g[1]);
  }
  return 0;
}
