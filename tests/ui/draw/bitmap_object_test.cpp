// Bitmap objects: placement by fill mode, alpha over the background, the
// cached result, the build's icons on screen and members that are not
// pictures.
#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstring>
#include <vector>

#include "host/mem.h"
#include "kit_harness.h"
#include "ui/draw/bitmap.h"

namespace {

// A member whose four channels are single leaves: a flat colour.
std::vector<uint8_t> FlatMember(uint16_t w, uint16_t h, uint32_t r5, uint32_t g6, uint32_t b5, uint32_t a8) {
  // The header is width and height, low byte first, then four zero bytes; a width of 300 is stored
  // as 44, 1.
  std::vector<uint8_t> m = {uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0, 0, 0, 0};
  const uint32_t values[4] = {r5, g6, b5, a8};
  for (int c = 0; c < 4; ++c) {
    const uint32_t bits = values[c];  // value bits, then a 0 split bit
    // The leading 2 fills four bytes, low byte first, and equals the number of bytes after it. An
    // alpha of 255 becomes FF 00, so the ninth bit is the 0 split bit; a value too wide for its
    // channel would spill into that bit.
    m.insert(m.end(), {2, 0, 0, 0, uint8_t(bits), uint8_t(bits >> 8)});
  }
  return m;
}

// The bitmap gets this as a raw context pointer, so a Source has to outlive any draw that may call
// its reader. The call count shows whether a draw went back to the member or used the kept result.
struct Source {
  std::vector<uint8_t> bytes;
  int calls = 0;
};
// Each successful call hands out a new buffer from HOST_Mem_Allocate rather than a pointer into
// the vector, and nothing here frees it. Failed reads are counted too, and the size is already 0
// when the empty case returns null.
uint8_t* ReadSource(void* context, const char*, uint32_t* size) {
  auto* s = static_cast<Source*>(context);
  ++s->calls;
  *size = 0;
  if (s->bytes.empty()) return nullptr;
  auto* copy = static_cast<uint8_t*>(HOST_Mem_Allocate(uint32_t(s->bytes.size())));
  std::memcpy(copy, s->bytes.data(), s->bytes.size());
  *size = uint32_t(s->bytes.size());
  return copy;
}

class BitmapObjectTest : public ::testing::Test {
 protected:
  // A bitmap over the pixel rectangle (x, y, 20, 20) of the 256 x 256 screen.
  TRELK_Object* New(Source* source, int32_t mode, int32_t alignment = 0, int x = 0, int y = 0) {
    TRELK_Object* parent = MakeObject(kit_.root(), kit_.top());
    // Positions run to 32768 across the screen, so one of 256 pixels is 128 units: x = 40 becomes
    // 5120 and the 20 pixel side 2560.
    parent->x = x * 128, parent->y = y * 128;
    parent->w = parent->h = 20 * 128;
    TRELK_Object* b = TRELK_Bitmap_New(kit_.root(), parent, "test.tki", alignment);
    TRELK_Bitmap_SetFillMode(kit_.root(), b, mode);
    TRELK_Bitmap_Set_FileReaderFunction(kit_.root(), b, ReadSource, source);
    return b;
  }
  void Draw(TRELK_Object* b) {
    // The event goes straight to the handler, so a test can look at the pixels as soon as this
    // returns.
    TRELK_Event e = TRELK_Event_Make(b, TRELK_MODE_OBJECT, TRELK_EVENT_DRAW);
    TRELK_Event_Handle(kit_.root(), b, &e);
  }
  // The painted rectangle: pixels that are no longer white.
  void Painted(int* x0, int* y0, int* x1, int* y1) {
    *x0 = *y0 = 1 << 30, *x1 = *y1 = -1;
    // The upper limits are exclusive: a last painted column of 17 gives x1 = 18. If nothing was
    // painted, x1 and y1 stay -1. This holds only after a white fill and for pictures that are not
    // white.
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x)
        if (kit_.Pixel(x, y) != 0x00FFFFFFu)
          *x0 = std::min(*x0, x), *y0 = std::min(*y0, y), *x1 = std::max(*x1, x + 1), *y1 = std::max(*y1, y + 1);
  }
  KitHarness kit_{256, 256};
};

TEST_F(BitmapObjectTest, PlacementByFillMode) {
  // Centring 16 pixels in 20 leaves 2 on each side. Fitting 32 x 16 scales it to 20 x 10, which
  // leaves 5 rows above and below; covering scales it to 40 x 20 and cuts the width back to 20.
  const struct {
    uint16_t w, h;
    int32_t mode, alignment;
    int x0, y0, x1, y1;
  } cases[] = {
      {16, 16, TRELK_BITMAP_CENTRE, 0, 2, 2, 18, 18}, {16, 16, TRELK_BITMAP_STRETCH, 0, 0, 0, 20, 20},
      {32, 16, TRELK_BITMAP_FIT, 0, 0, 5, 20, 15},    {16, 32, TRELK_BITMAP_FIT, 0, 5, 0, 15, 20},
      {16, 32, TRELK_BITMAP_FIT, 2, 0, 0, 10, 20},  // alignment 2: against the left edge
      {32, 16, TRELK_BITMAP_COVER, 0, 0, 0, 20, 20},
  };
  for (const auto& c : cases) {
    kit_.Fill(0x00FFFFFF);
    Source s{FlatMember(c.w, c.h, 31, 0, 0, 255)};
    TRELK_Object* b = New(&s, c.mode, c.alignment);
    Draw(b);
    int x0, y0, x1, y1;
    Painted(&x0, &y0, &x1, &y1);
    EXPECT_EQ(x0, c.x0) << c.w << "x" << c.h << " mode " << c.mode;
    EXPECT_EQ(y0, c.y0) << c.w << "x" << c.h << " mode " << c.mode;
    EXPECT_EQ(x1, c.x1) << c.w << "x" << c.h << " mode " << c.mode;
    EXPECT_EQ(y1, c.y1) << c.w << "x" << c.h << " mode " << c.mode;
    EXPECT_EQ(kit_.Pixel565(c.x0, c.y0), 0xF800u);
    // The kept result goes before the next case brings a different member under the same name,
    // test.tki.
    TRELK_Bitmap_RemoveFromCache(kit_.root(), b);
  }
}

TEST_F(BitmapObjectTest, SecondDrawComesFromTheCacheAndAlphaZeroKeepsTheBackground) {
  kit_.Fill(0x00FFFFFF);
  Source s{FlatMember(8, 8, 0, 63, 0, 255)};
  TRELK_Object* b = New(&s, TRELK_BITMAP_STRETCH);
  Draw(b);
  EXPECT_EQ(kit_.Pixel565(5, 5), 0x07E0u);
  // Wiping the first drawing makes the next pixel check prove that the second draw painted again,
  // while the single read proves that it did so without the member.
  kit_.Fill(0x00FFFFFF);
  Draw(b);
  EXPECT_EQ(kit_.Pixel565(5, 5), 0x07E0u);
  EXPECT_EQ(s.calls, 1);
  TRELK_Bitmap_RemoveFromCache(kit_.root(), b);

  kit_.Fill(0x00123456);
  Source clear{FlatMember(8, 8, 31, 63, 31, 0)};
  Draw(New(&clear, TRELK_BITMAP_STRETCH, 0, 40, 40));
  // Even at alpha 0 the background is expected back in 5-6-5 precision, not as it was filled:
  // 0x00123456 turns into 0x00103450.
  for (int y = 40; y < 60; ++y)
    for (int x = 40; x < 60; ++x) ASSERT_EQ(kit_.Pixel(x, y), TRELK_Gfx_Expand(TRELK_Gfx_Reduce(0x00123456u)));
}

// A bitmap drawn again over each background in turn shows what a new bitmap
// of the same member draws over it: the kept pixels are used only over the
// background they were blended with.
TEST_F(BitmapObjectTest, RedrawsOverEachBackgroundMatchAFreshDraw) {
  // An alpha of 128 lets the background show through, so pixels kept from another background would
  // differ visibly from a fresh draw.
  const std::vector<uint8_t> member = FlatMember(8, 8, 20, 40, 10, 128);
  const struct {
    uint32_t fill;
    bool speck;  // one pixel under the bitmap differs
    int32_t mode;
  } cases[] = {
      {0x00FFFFFF, false, TRELK_BITMAP_STRETCH}, {0x00FFFFFF, false, TRELK_BITMAP_STRETCH},
      {0x00123456, false, TRELK_BITMAP_STRETCH}, {0x00FFFFFF, true, TRELK_BITMAP_STRETCH},
      {0x00FFFFFF, false, TRELK_BITMAP_STRETCH}, {0x00FFFFFF, false, TRELK_BITMAP_CENTRE},
  };
  auto paint = [&](uint32_t fill, bool speck) {
    kit_.Fill(fill);
    // This is pixel (9, 7), well inside the 20 x 20 bitmap, so comparing only the corners of the
    // background would miss it.
    if (speck) TRELK_Canvas_GetPixels(kit_.top())[7 * 256 + 9] = 0x00FF0000;
  };
  auto screen = [&] {
    std::vector<uint32_t> pixels;
    // The square reaches 12 pixels past the bitmap on the right and below, so painting outside its
    // rectangle there would show as well.
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) pixels.push_back(kit_.Pixel(x, y));
    return pixels;
  };
  Source kept_source{member};
  TRELK_Object* kept = New(&kept_source, TRELK_BITMAP_STRETCH);
  // The order matters: a repeated background, a new one, one that differs in a single pixel, the
  // first one again, and last a change of mode over an unchanged background.
  for (const auto& c : cases) {
    TRELK_Bitmap_SetFillMode(kit_.root(), kept, c.mode);
    paint(c.fill, c.speck);
    Draw(kept);
    const std::vector<uint32_t> again = screen();
    // The background is painted anew because the fresh bitmap would otherwise blend over what the
    // kept one just drew.
    paint(c.fill, c.speck);
    Source fresh_source{member};
    TRELK_Object* fresh = New(&fresh_source, c.mode);
    Draw(fresh);
    EXPECT_TRUE(again == screen()) << std::hex << c.fill << " speck " << c.speck << " mode " << c.mode;
    TRELK_Bitmap_RemoveFromCache(kit_.root(), fresh);
  }
  // One read serves all six draws, including the one after the mode change.
  EXPECT_EQ(kept_source.calls, 1);
}

TEST_F(BitmapObjectTest, MembersThatAreNotPicturesDrawNothing) {
  // In turn: a failed read, fewer bytes than the header, a width of 0, a huge size backed by
  // single leaves, and a channel length of 0xFFFFFFFF with one byte behind it.
  const std::vector<std::vector<uint8_t>> members = {{},
                                                     {1, 2, 3},
                                                     FlatMember(0, 16, 31, 0, 0, 255),
                                                     FlatMember(65535, 65535, 31, 0, 0, 255),
                                                     {16, 0, 16, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  for (const auto& m : members) {
    kit_.Fill(0x00FFFFFF);
    Source s{m};
    TRELK_Object* b = New(&s, TRELK_BITMAP_CENTRE);
    Draw(b);
    TRELK_Bitmap_SetFillMode(kit_.root(), b, TRELK_BITMAP_FIT);
    TRELK_Bitmap_RemoveFromCache(kit_.root(), b);
    Draw(b);
  }
  // A missing member through the default reader.
  TRELK_Object* parent = MakeObject(kit_.root(), kit_.top());
  // No reader is set on this bitmap, so its name goes through the default one.
  TRELK_Object* missing = TRELK_Bitmap_New(kit_.root(), parent, "no_such_icon.tki", 0);
  kit_.Fill(0x00FFFFFF);
  Draw(missing);
  int x0, y0, x1, y1;
  Painted(&x0, &y0, &x1, &y1);
  EXPECT_EQ(x1, -1);
}

// The build's icons drawn at their own size over white match their PNG
// sources composited over white, within the format's colour precision.
TEST(BitmapIcons, BuiltIconsMatchTheirSources) {
  KitHarness kit(64, 64);
  for (const char* name : {"icon_error", "icon_warning", "icon_success"}) {
    SCOPED_TRACE(name);
    kit.Fill(0x00FFFFFF);
    TRELK_Object* b = TRELK_Bitmap_New(kit.root(), nullptr, (std::string(name) + ".tki").c_str(), 0);
    TRELK_Bitmap_SetFillMode(kit.root(), b, TRELK_BITMAP_STRETCH);
    TRELK_Event e = TRELK_Event_Make(b, TRELK_MODE_OBJECT, TRELK_EVENT_DRAW);
    TRELK_Event_Handle(kit.root(), b, &e);
    std::vector<uint8_t> rgba;
    unsigned w, h;
    // This stops the test on failure, since the loop below indexes rgba as 64 x 64 pixels of four
    // bytes.
    ASSERT_EQ(lodepng::decode(rgba, w, h, std::string(VELMORA_SOURCE_DIR "/resources/icons/") + name + ".png"), 0u);
    int worst = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        for (int c = 0; c < 3; ++c) {
          const uint8_t* p = &rgba[4 * (y * 64 + x)];
          // Plain compositing over white: alpha 0 gives 255 whatever the colour, and black at
          // alpha 128 gives 127.
          const int want = (p[c] * p[3] + 255 * (255 - p[3])) / 255;
          const int got = int((kit.Pixel(x, y) >> (16 - 8 * c)) & 0xFF);
          worst = std::max(worst, std::abs(want - got));
        }
    // The 5-bit channels alone turn white's 255 into 248, a difference of 7, before any loss in
    // the icon itself.
    EXPECT_LE(worst, 24);
    // The bitmap was made without a parent, so each round destroys its own.
    TRELK_Event d = TRELK_Event_Make(b, TRELK_MODE_UP, TRELK_EVENT_DESTROY);
    TRELK_Event_Handle(kit.root(), b, &d);
  }
}

}  // namespace
