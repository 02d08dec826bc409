// Compressed bitmaps: the quadtree decoder's rules, the build's ".tki"
// members (made by vmbitmap from resources/icons/*.png) against their PNG
// sources, and streams that run past their block.
#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstdlib>
#include <vector>

#include "resource_members.h"
#include "ui/draw/bitmap_codec.h"

namespace {

struct Bits {
  std::vector<uint8_t> bytes;
  uint32_t bit = 0;
  void Put(uint32_t v, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i, ++bit) {
      if (bit / 8 >= bytes.size()) bytes.push_back(0);
      if ((v >> i) & 1) bytes[bit / 8] |= uint8_t(1u << (bit % 8));
    }
  }
  void Leaf(uint32_t v, uint32_t depth = 8) { Put(v, depth), Put(0, 1); }
  void Split(uint32_t v, uint32_t depth = 8) { Put(v, depth), Put(1, 1); }
};

std::vector<uint8_t> Decode(const std::vector<uint8_t>& stream, int w, int h, uint32_t depth = 8, uint8_t fill = 0xEE) {
  std::vector<uint8_t> grid(size_t(w) * h, fill);
  const TRELK_BitmapChannel c{stream.data(), uint32_t(stream.size())};
  TRELK_Bitmap_DecodeChannel(&c, depth, grid.data(), w, h);
  return grid;
}

TEST(BitmapDecoder, RootLeafPaintsTheWholeGrid) {
  Bits b;
  b.Leaf(77);
  for (uint8_t v : Decode(b.bytes, 8, 4)) EXPECT_EQ(v, 77);
}

// An 8 x 8 tree: the top-left quarter split into four leaves 10, 20, 30, 40
// (under a node of value 25), the other quarters leaves 50, 60, 70.
Bits EightByEight() {
  Bits b;
  b.Split(45);
  b.Split(25);
  for (uint32_t v : {10, 20, 30, 40}) b.Leaf(v);
  for (uint32_t v : {50, 60, 70}) b.Leaf(v);
  return b;
}

TEST(BitmapDecoder, SmallerGridStopsAtOnePixelNodes) {
  const Bits b = EightByEight();
  const std::vector<uint8_t> g8 = Decode(b.bytes, 8, 8);
  EXPECT_EQ(g8[0], 10);
  EXPECT_EQ(g8[2], 20);
  EXPECT_EQ(g8[2 * 8], 30);
  EXPECT_EQ(g8[3 * 8 + 3], 40);
  EXPECT_EQ(g8[7], 50);
  EXPECT_EQ(g8[7 * 8], 60);
  EXPECT_EQ(g8[63], 70);
  // On 4 x 4 each cell takes the node over the matching 2 x 2 block.
  const std::vector<uint8_t> g4 = Decode(b.bytes, 4, 4);
  EXPECT_EQ(g4[0], 10);
  EXPECT_EQ(g4[1], 20);
  EXPECT_EQ(g4[4], 30);
  EXPECT_EQ(g4[5], 40);
  EXPECT_EQ(g4[3], 50);
  // On 2 x 2 the split quarter stops at its own value 25, and on 1 x 1 the root.
  const std::vector<uint8_t> g2 = Decode(b.bytes, 2, 2);
  EXPECT_EQ(g2[0], 25);
  EXPECT_EQ(g2[1], 50);
  EXPECT_EQ(Decode(b.bytes, 1, 1)[0], 45);
}

TEST(BitmapDecoder, StreamsThatRunPastTheirBlockStopThere) {
  Bits b = EightByEight();
  std::vector<uint8_t> cut(b.bytes.begin(), b.bytes.begin() + 5);  // 40 bits: through the leaf 20
  const std::vector<uint8_t> g = Decode(cut, 8, 8);
  EXPECT_EQ(g[0], 10);
  EXPECT_EQ(g[2], 20);
  EXPECT_EQ(g[2 * 8], 0xEE) << "the rest stays unpainted";
  EXPECT_EQ(g[63], 0xEE);
  // A chain of split nodes deeper than any grid: stops, does not recurse on.
  Bits deep;
  for (int i = 0; i < 200000; ++i) deep.Split(1, 0);
  const std::vector<uint8_t> d = Decode(deep.bytes, 4, 4, 0);
  EXPECT_EQ(d[0], 0) << "the first one-pixel node paints";
  EXPECT_EQ(d[15], 0xEE) << "nothing after the stream broke off";
  Bits empty;
  EXPECT_EQ(Decode(empty.bytes, 2, 2)[0], 0xEE);
}

TEST(BitmapHeader, ChannelLengthsAreBoundedByTheMember) {
  std::vector<uint8_t> m = {16, 0, 8, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0xAA, 0xBB, 200, 0, 0, 0, 0xCC};
  TRELK_BitmapHeader h;
  ASSERT_TRUE(TRELK_Bitmap_ParseHeader(m.data(), uint32_t(m.size()), &h));
  EXPECT_EQ(h.width, 16);
  EXPECT_EQ(h.height, 8);
  EXPECT_EQ(h.mode, TRELK_BITMAP_MODE_TINTED);
  EXPECT_EQ(h.channels[0].length, 2u);
  EXPECT_EQ(h.channels[0].stream[0], 0xAA);
  EXPECT_EQ(h.channels[1].length, 1u) << "stated 200, one byte present";
  EXPECT_EQ(h.channels[2].length, 0u);
  EXPECT_EQ(h.channels[3].length, 0u);
  EXPECT_FALSE(TRELK_Bitmap_ParseHeader(m.data(), 7, &h));
}

// Every icon decodes on its own 64 x 64 grid to its PNG source, quantised to
// the channel depths (colour compared where the icon is opaque), and on a
// 32 x 32 grid to the means of 2 x 2 blocks within one step.
TEST(BitmapConverter, IconsReadBackWithinTheFormatsPrecision) {
  for (const char* name : {"icon_alert", "icon_error", "icon_help", "icon_information", "icon_informationfull",
                           "icon_success", "icon_warning"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> member = velmora_test::ReadResourceMember((std::string(name) + ".tki").c_str());
    ASSERT_FALSE(member.empty());
    std::vector<uint8_t> rgba;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng::decode(rgba, w, h, std::string(VELMORA_SOURCE_DIR "/resources/icons/") + name + ".png"), 0u);
    TRELK_BitmapHeader hdr;
    ASSERT_TRUE(TRELK_Bitmap_ParseHeader(member.data(), uint32_t(member.size()), &hdr));
    ASSERT_EQ(uint32_t(hdr.width), w);
    ASSERT_EQ(uint32_t(hdr.height), h);
    EXPECT_NE(hdr.mode, TRELK_BITMAP_MODE_TINTED);
    for (int c = 0; c < 4; ++c) {
      const uint32_t top = (1u << TRELK_BITMAP_DEPTH[c]) - 1;
      const std::vector<uint8_t> full =
          Decode({hdr.channels[c].stream, hdr.channels[c].stream + hdr.channels[c].length}, int(w), int(h),
                 TRELK_BITMAP_DEPTH[c]);
      int bad = 0;
      for (size_t i = 0; i < size_t(w) * h; ++i) {
        if (c < 3 && rgba[4 * i + 3] != 255) continue;
        const uint32_t want = (rgba[4 * i + c] * top + 127) / 255;
        bad += full[i] != want;
      }
      EXPECT_EQ(bad, 0) << "channel " << c;
      const std::vector<uint8_t> half =
          Decode({hdr.channels[c].stream, hdr.channels[c].stream + hdr.channels[c].length}, int(w / 2), int(h / 2),
                 TRELK_BITMAP_DEPTH[c]);
      for (unsigned y = 0; y < h / 2; ++y)
        for (unsigned x = 0; x < w / 2; ++x) {
          const int mean = (full[2 * y * w + 2 * x] + full[2 * y * w + 2 * x + 1] + full[(2 * y + 1) * w + 2 * x] +
                            full[(2 * y + 1) * w + 2 * x + 1] + 2) /
                           4;
          ASSERT_LE(std::abs(half[y * (w / 2) + x] - mean), 1) << "channel " << c << " at " << x << "," << y;
        }
    }
  }
}

}  // namespace
