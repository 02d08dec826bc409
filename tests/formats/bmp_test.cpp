// BMP reader: 24-bit rows with padding, 32-bit pixels in B, G, R, X order,
// bottom-up rows, the 8-bit maximum, refused variants and short files,
// refused before their pixels are allocated.
#include <gtest/gtest.h>

#include "address_space_limit.h"
#include "fixtures.h"
#include "formats/bmp.h"
#include "loaded_image.h"

using namespace fixtures;

namespace {}  // namespace

TEST(BmpReader, TwentyFourBitRowsArePaddedToFourBytes) {
  TempDir dir;
  // 3 pixels wide: 9 bytes of pixels and 3 of padding per row. The file's
  // first row is the image's bottom row.
  Bytes pixels = {
      1,  2,  3,  4,  5,  6,  7,  8,  9,  0xEE, 0xEE, 0xEE,  // bottom row (B, G, R per pixel)
      11, 12, 13, 14, 15, 16, 17, 18, 19,                    // top row, last: no padding needed
  };
  LoadedImage bmp{Velmora_VIB_LoadBMP(dir.Write("a.bmp", Bmp(3, 2, 24, 0, pixels)).c_str())};
  ASSERT_NE(bmp.image, nullptr);
  EXPECT_EQ(bmp.image->width, 3);
  EXPECT_EQ(bmp.image->height, 2);
  EXPECT_EQ(bmp.image->bitsPerChannel, 8);
  EXPECT_EQ(bmp.image->maxValue, 255);
  EXPECT_EQ(bmp.image->alpha, nullptr);
  EXPECT_EQ(PlaneSamples(bmp.image, bmp.image->blue), (std::vector<int64_t>{11, 14, 17, 1, 4, 7}));
  EXPECT_EQ(PlaneSamples(bmp.image, bmp.image->green), (std::vector<int64_t>{12, 15, 18, 2, 5, 8}));
  EXPECT_EQ(PlaneSamples(bmp.image, bmp.image->red), (std::vector<int64_t>{13, 16, 19, 3, 6, 9}));

  // 4 pixels wide: 12 bytes, no padding.
  Bytes four;
  for (int i = 0; i < 24; ++i) four.push_back(uint8_t(i));
  LoadedImage b4{Velmora_VIB_LoadBMP(dir.Write("b.bmp", Bmp(4, 2, 24, 0, four)).c_str())};
  ASSERT_NE(b4.image, nullptr);
  EXPECT_EQ(PlaneSamples(b4.image, b4.image->red), (std::vector<int64_t>{14, 17, 20, 23, 2, 5, 8, 11}));
}

TEST(BmpReader, ThirtyTwoBitPixelsAreBlueGreenRedThenUnused) {
  TempDir dir;
  for (uint32_t compression : {0u, 3u}) {
    SCOPED_TRACE(compression);
    LoadedImage bmp{
        Velmora_VIB_LoadBMP(dir.Write("c.bmp", Bmp(2, 1, 32, compression, {10, 20, 30, 40, 50, 60, 70, 80})).c_str())};
    ASSERT_NE(bmp.image, nullptr);
    EXPECT_EQ(PlaneSamples(bmp.image, bmp.image->blue), (std::vector<int64_t>{10, 50}));
    EXPECT_EQ(PlaneSamples(bmp.image, bmp.image->green), (std::vector<int64_t>{20, 60}));
    EXPECT_EQ(PlaneSamples(bmp.image, bmp.image->red), (std::vector<int64_t>{30, 70}));
    EXPECT_EQ(bmp.image->maxValue, 255);
  }
}

TEST(BmpReader, RefusesOtherBitmapsAndHostileHeaders) {
  TempDir dir;
  const Bytes px(64, 1);
  struct Case {
    const char* name;
    Bytes file;
  };
  Bytes wrongSignature = Bmp(2, 2, 24, 0, px);
  wrongSignature[1] = 'A';
  const Case cases[] = {
      {"run-length compression", Bmp(2, 2, 24, 1, px)},
      {"8 bits per pixel", Bmp(2, 2, 8, 0, px)},
      {"16 bits per pixel", Bmp(2, 2, 16, 0, px)},
      {"top-down (negative height)", Bmp(2, -2, 24, 0, px)},
      {"zero width", Bmp(0, 2, 24, 0, px)},
      {"huge sides", Bmp(1 << 20, 1 << 20, 32, 0, px)},
      {"width 2^31 + 2", Bmp(int32_t(0x80000002u), 2, 24, 0, px)},
      {"height 2^32 - 2 (-2)", Bmp(2, int32_t(0xFFFFFFFEu), 24, 0, px)},
      {"pixel data past the end",
       [&] {
         Bytes b = Bmp(2, 2, 24, 0, px);
         b[10] = b[11] = b[12] = 0xFF, b[13] = 0x7F;
         return b;
       }()},
      {"rows past the end", Bmp(4000, 4000, 24, 0, px)},
      {"wrong signature", wrongSignature},
      {"header only half there", Bytes{'B', 'M', 0, 0, 0}},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Velmora_VIB* image = Velmora_VIB_LoadBMP(dir.Write("r.bmp", c.file).c_str());
    EXPECT_EQ(image, nullptr);
    Velmora_VIB_Free(image);
  }
  EXPECT_EQ(Velmora_VIB_LoadBMP(dir.Path("missing.bmp").c_str()), nullptr);
  EXPECT_EQ(Velmora_VIB_LoadBMP(nullptr), nullptr);
  EXPECT_EQ(Velmora_VIB_LoadBMP_BMP2VIB(nullptr), nullptr);
  Velmora_VIB_LoadBMP_FreeBMP(nullptr);
}

TEST(BmpReader, ShortPixelDataIsRefused) {
  TempDir dir;
  // 2 x 2 at 32 bits announces 16 bytes; 5 are there.
  EXPECT_EQ(Velmora_VIB_LoadBMP(dir.Write("s.bmp", Bmp(2, 2, 32, 0, {1, 2, 3, 4, 9})).c_str()), nullptr);
  // 64 x 64 at 24 bits, whole, cut to its first quarter, and without the last
  // byte; the last row read needs no padding.
  const Bytes whole = Bmp(3, 64, 24, 0, Bytes(64 * 12 - 3, 5));
  {
    LoadedImage bmp{Velmora_VIB_LoadBMP(dir.Write("w.bmp", whole).c_str())};
    ASSERT_NE(bmp.image, nullptr);
    EXPECT_EQ(bmp->height, 64);
  }
  EXPECT_EQ(
      Velmora_VIB_LoadBMP(dir.Write("q.bmp", Bytes(whole.begin(), whole.begin() + long(whole.size() / 4))).c_str()),
      nullptr);
  EXPECT_EQ(Velmora_VIB_LoadBMP(dir.Write("l.bmp", Bytes(whole.begin(), whole.end() - 1)).c_str()), nullptr);
}

namespace {

// A file of a few bytes announcing 16384 x 16384 pixels, under an address
// space too small for them: refused before the pixels are allocated.
int HugeAnnouncedBmpUnderAddressLimit(const std::string& path) {
  if (!velmora_test::LimitAddressSpace(uint64_t(64) << 20)) return 2;
  return Velmora_VIB_LoadBMP(path.c_str()) == nullptr ? 0 : 1;
}

}  // namespace

TEST(BmpReader, TinyFileAnnouncingAHugeImageIsRefusedBeforeAllocating) {
  TempDir dir;
  const std::string path = dir.Write("huge.bmp", Bmp(16384, 16384, 24, 0, Bytes(300, 7)));
  EXPECT_EXIT(std::_Exit(HugeAnnouncedBmpUnderAddressLimit(path)), ::testing::ExitedWithCode(0), "");
}
