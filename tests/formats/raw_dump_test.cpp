// Packed raw sensor dumps: the size table, unpacking of 10- and 12-bit rows,
// the 2 x 2 placement, zero-site replacement, and PNG or JPEG files that
// happen to have a dump's size.
#include <gtest/gtest.h>

#include <unistd.h>
#include <random>

#include "address_space_limit.h"
#include "fixtures.h"
#include "formats/raw_dump.h"
#include "host/file_callbacks.h"
#include "loaded_image.h"

using namespace fixtures;

namespace {

// A file of `size` bytes that starts with `head` and is zero elsewhere
// (sparse, so the large dumps cost no disk writes).
std::string Sized(const TempDir& dir, const std::string& name, size_t size, const Bytes& head) {
  std::string path = dir.Write(name, head);
  EXPECT_EQ(::truncate(path.c_str(), off_t(size)), 0);
  return path;
}

int64_t At(const Velmora_VIB* image, int x, int y) { return image->red[size_t(y) * image->width + x]; }

}  // namespace

TEST(RawDump, EveryTableSizeLoadsAsItsMosaic) {
  struct Size {
    size_t bytes;
    int32_t width, height;
    int bits;
  };
  const Size sizes[] = {{6553440, 2664, 1968, 10},  {6573120, 2672, 1968, 10},  {7710960, 2888, 2136, 10},
                        {9219600, 3152, 2340, 10},  {10341600, 3336, 2480, 10}, {10383120, 3344, 2484, 10},
                        {12945240, 3736, 2772, 10}, {15467760, 3720, 2772, 12}, {15636240, 4104, 3048, 10}};
  TempDir dir;
  for (const Size& s : sizes) {
    SCOPED_TRACE(s.bytes);
    EXPECT_EQ(size_t(s.width) * s.height * s.bits / 8, s.bytes);
    const Velmora_RawDumpSize* entry = Velmora_RawDump_Find(int64_t(s.bytes));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->width, s.width);
    EXPECT_EQ(entry->height, s.height);
    EXPECT_EQ(entry->bits, s.bits);
    EXPECT_EQ(Velmora_RawDump_Find(int64_t(s.bytes) + 1), nullptr);
  }
  // Whole loads: one 10-bit and the 12-bit size (contents do not matter).
  for (const Size& s : {sizes[0], sizes[7]}) {
    SCOPED_TRACE(s.bytes);
    LoadedImage raw{Velmora_VIB_LoadCRW(Sized(dir, "d.raw", s.bytes, {}).c_str())};
    ASSERT_NE(raw.image, nullptr);
    EXPECT_EQ(raw.image->width, s.width);
    EXPECT_EQ(raw.image->height, s.height);
    EXPECT_EQ(raw.image->bitsPerChannel, s.bits);
    EXPECT_EQ(raw.image->maxValue, (1 << s.bits) - 1);
    EXPECT_EQ(raw.image->singlePlane, 1);
    EXPECT_EQ(Velmora_VIB_LoadCRW(Sized(dir, "e.raw", s.bytes + 1, {}).c_str()), nullptr);
  }
  EXPECT_EQ(Velmora_VIB_LoadCRW(dir.Path("missing.raw").c_str()), nullptr);
  EXPECT_EQ(Velmora_VIB_LoadCRW(nullptr), nullptr);
}

TEST(RawDump, PngAndJpegOfADumpSizeAreNotDumps) {
  TempDir dir;
  const size_t size = 6553440;
  EXPECT_EQ(Velmora_VIB_LoadCRW(Sized(dir, "a.png", size, {0x89, 'P', 'N', 'G', 13, 10, 26, 10}).c_str()), nullptr);
  EXPECT_EQ(Velmora_VIB_LoadCRW(Sized(dir, "a.jpg", size, {0xFF, 0xD8, 0xFF, 0xE0}).c_str()), nullptr);
}

TEST(RawDump, UnpacksAndPlacesSamples) {
  // First ten bytes 0x40, 0, ...: the first sample of row A is 1 and lands at
  // row 1, column 1.
  TempDir dir;
  {
    Bytes rows(2 * 2664 * 10 / 8, 0);
    rows[0] = 0x40;
    std::string path = dir.Write("r.raw", rows);
    void* file = Velmora_File_Open(path.c_str(), "rb");
    LoadedImage raw{Velmora_VIB_LoadCRW_Bayered(file, 2664, 2, 10)};
    Velmora_File_Close(file);
    ASSERT_NE(raw.image, nullptr);
    EXPECT_EQ(At(raw.image, 1, 1), 1);
    EXPECT_EQ(At(raw.image, 0, 0), 0);
    EXPECT_EQ(At(raw.image, 1, 0), 0);
  }
  // Nonzero samples round-trip through the packing of either depth:
  // (2i, 2k) = B[2k+1], (2i, 2k+1) = A[2k+1], (2i+1, 2k) = B[2k], (2i+1, 2k+1) = A[2k].
  for (int bits : {10, 12}) {
    SCOPED_TRACE(bits);
    const int width = 16, height = 4;
    std::mt19937 rng(bits);
    std::vector<std::vector<int>> rows(height, std::vector<int>(width));
    Bytes file;
    for (auto& row : rows) {
      for (int& v : row) v = 1 + int(rng() % ((1u << bits) - 1));
      Append(file, PackRow(row, bits));
    }
    std::string path = dir.Write("p.raw", file);
    void* f = Velmora_File_Open(path.c_str(), "rb");
    LoadedImage raw{Velmora_VIB_LoadCRW_Bayered(f, width, height, bits)};
    Velmora_File_Close(f);
    ASSERT_NE(raw.image, nullptr);
    EXPECT_EQ(raw.image->maxValue, (1 << bits) - 1);
    for (int i = 0; i < height / 2; ++i)
      for (int k = 0; k < width / 2; ++k) {
        const auto &A = rows[2 * i], &B = rows[2 * i + 1];
        EXPECT_EQ(At(raw.image, 2 * k, 2 * i), B[2 * k + 1]);
        EXPECT_EQ(At(raw.image, 2 * k + 1, 2 * i), A[2 * k + 1]);
        EXPECT_EQ(At(raw.image, 2 * k, 2 * i + 1), B[2 * k]);
        EXPECT_EQ(At(raw.image, 2 * k + 1, 2 * i + 1), A[2 * k]);
      }
    EXPECT_EQ(std::vector<Velmora_VIB_Sample>(raw.image->green, raw.image->green + width * height),
              std::vector<Velmora_VIB_Sample>(raw.image->red, raw.image->red + width * height));
  }
}

TEST(RawDump, ZeroSitesBorrowFromTheBlockBefore) {
  // Block 0 written as 8, 6, 4, 2 (top-left, top-right, bottom-left,
  // bottom-right); block 1 all zero becomes 8, (4 + 6) / 2 = 5, 0, 2.
  // Block 2: A(2k+1) zero, B(2k) = 9 lends it its value; block 3: A(2k+1) = 7
  // fills a zero B(2k).
  std::vector<int> A = {2, 6, 0, 0, 3, 0, 1, 7};
  std::vector<int> B = {4, 8, 0, 0, 9, 5, 0, 1};
  Bytes file = PackRow(A, 10);
  Append(file, PackRow(B, 10));
  TempDir dir;
  std::string path = dir.Write("z.raw", file);
  void* f = Velmora_File_Open(path.c_str(), "rb");
  LoadedImage raw{Velmora_VIB_LoadCRW_Bayered(f, 8, 2, 10)};
  Velmora_File_Close(f);
  ASSERT_NE(raw.image, nullptr);
  const std::vector<int64_t> top = {8, 6, 8, 5, 5, 9, 1, 7};
  const std::vector<int64_t> bottom = {4, 2, 0, 2, 9, 3, 7, 1};
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(At(raw.image, x, 0), top[x]) << x;
    EXPECT_EQ(At(raw.image, x, 1), bottom[x]) << x;
  }
}

namespace {

// Rows of a mosaic of 16384 x 16384 announced to a file of a few bytes,
// under an address space too small for the image.
int HugeMosaicUnderAddressLimit(const std::string& path) {
  if (!velmora_test::LimitAddressSpace(uint64_t(64) << 20)) return 2;
  void* file = Velmora_File_Open(path.c_str(), "rb");
  Velmora_VIB* image = Velmora_VIB_LoadCRW_Bayered(file, 16384, 16384, 10);
  Velmora_File_Close(file);
  return image == nullptr ? 0 : 1;
}

}  // namespace

TEST(RawDump, RowsTheFileDoesNotHoldAreRefused) {
  TempDir dir;
  // Two rows of 16 10-bit samples are 40 bytes; a third, odd row is not read.
  const Bytes rows(40, 0x55);
  for (size_t size : {size_t(40), size_t(39), size_t(20)}) {
    SCOPED_TRACE(size);
    const std::string path = dir.Write("r.raw", Bytes(rows.begin(), rows.begin() + long(size)));
    for (int32_t height : {2, 3}) {
      void* file = Velmora_File_Open(path.c_str(), "rb");
      Velmora_VIB* image = Velmora_VIB_LoadCRW_Bayered(file, 16, height, 10);
      Velmora_File_Close(file);
      EXPECT_EQ(image != nullptr, size == 40) << height;
      Velmora_VIB_Free(image);
    }
  }
  const std::string path = dir.Write("huge.raw", Bytes(300, 7));
  EXPECT_EXIT(std::_Exit(HugeMosaicUnderAddressLimit(path)), ::testing::ExitedWithCode(0), "");
}
