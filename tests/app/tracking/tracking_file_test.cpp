// The tracking file's bytes: header, pieces, the stored form, and hostile files.
#include <gtest/gtest.h>
#include <lz4.h>

#include <cstring>

#include "app/tracking/tracking_file.h"
#include "image/core/workers.h"
#include "tracking_fixture.h"

using namespace tracking_test;

namespace {

using tracking_file = Fixture;

int32_t Word(const std::vector<unsigned char>& b, size_t at) {
  return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24);
}

// Walks a data file piece by piece, checking every length against the bytes
// and decoding into `planes` (3 x planeBytes); returns the pieces per plane.
std::vector<int> WalkPieces(const std::vector<unsigned char>& file, size_t planeBytes, std::vector<char>* planes,
                            std::vector<size_t>* rawSizes) {
  std::vector<int> perPlane(3, 0);
  size_t at = 16;
  planes->assign(3 * planeBytes, 0);
  for (int p = 0; p < 3; ++p) {
    size_t filled = 0;
    do {
      EXPECT_LE(at + 4, file.size());
      const int32_t len = Word(file, at);
      at += 4;
      EXPECT_LE(at + size_t(len), file.size());
      const size_t raw = std::min<size_t>(planeBytes - filled, kVelmora_TrackPieceBytes);
      rawSizes->push_back(raw);
      EXPECT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(&file[at]),
                                    planes->data() + size_t(p) * planeBytes + filled, len, int(raw)),
                int(raw));
      at += size_t(len);
      filled += raw;
      ++perPlane[size_t(p)];
    } while (filled < planeBytes);
  }
  EXPECT_EQ(at, file.size()) << "the file is 16 bytes plus 4 and the length of every piece";
  return perPlane;
}

}  // namespace

// 1,048,577 pixels: in the 64-bit build a plane is 8,388,616 bytes, one full
// piece and one of 8 raw bytes. The bytes do not depend on the worker count.
TEST_F(tracking_file, PiecesOfEightMebibytesWithTheRemainderLast) {
  Velmora_VIB* image = Pattern(1048577, 1);
  Velmora_VIB_Workers_OverrideCount(1);
  Application_Velmora_Track_Save(nullptr, 3, 1, image);
  const std::vector<unsigned char> one = SlotBytes(3, 1);
  Velmora_VIB_Workers_OverrideCount(5);
  Application_Velmora_Track_Save(nullptr, 3, 1, image);
  const std::vector<unsigned char> five = SlotBytes(3, 1);
  Velmora_VIB_Workers_OverrideCount(0);
  EXPECT_TRUE(one == five) << "pieces compressed on several workers give the same bytes";

  ASSERT_GE(one.size(), 16u);
  EXPECT_EQ(Word(one, 0), 0);
  EXPECT_EQ(Word(one, 4), 1048577);
  EXPECT_EQ(Word(one, 8), 1);
  EXPECT_EQ(Word(one, 12), VELMORA_VIB_WORKING_BITS);
  const size_t planeBytes = 1048577 * sizeof(Velmora_VIB_Sample);
  std::vector<char> planes;
  std::vector<size_t> raw;
  const std::vector<int> pieces = WalkPieces(one, planeBytes, &planes, &raw);
  if (sizeof(Velmora_VIB_Sample) == 8) {
    EXPECT_EQ(pieces, (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(raw[1], 8u);
  } else {
    EXPECT_EQ(pieces, (std::vector<int>{1, 1, 1}));
  }
  EXPECT_EQ(std::memcmp(planes.data(), image->red, planeBytes), 0);
  EXPECT_EQ(std::memcmp(planes.data() + planeBytes, image->green, planeBytes), 0);
  EXPECT_EQ(std::memcmp(planes.data() + 2 * planeBytes, image->blue, planeBytes), 0);

  Velmora_VIB* back = Application_Velmora_Track_Load(nullptr, 3, 1);
  EXPECT_TRUE(SamePlanes(back, image));
  Velmora_VIB_Free(back);
  Velmora_VIB_Free(image);
  EXPECT_TRUE(Messages().empty());
}

// The converted form: Y = 0.587 G + 0.299 R + 0.114 B, B - Y, R - Y, each
// truncated; the caller's image comes back converted (every sample below the
// maximum), and a converting load gives exactly that image.
TEST_F(tracking_file, StoredFormIsLuminanceAndDifferences) {
  Velmora_VIB* image = Pattern(37, 11, 7);
  image->red[0] = VELMORA_VIB_WORKING_MAX;
  image->green[0] = VELMORA_VIB_WORKING_MAX;
  image->blue[0] = VELMORA_VIB_WORKING_MAX;
  Velmora_VIB* original = Velmora_VIB_Clone(image);
  Application_Velmora_Track_SaveRGB(nullptr, 1, 0, image);

  Velmora_VIB* stored = Application_Velmora_Track_Load(nullptr, 1, 0);
  ASSERT_NE(stored, nullptr);
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(original); ++i) {
    const double r = double(original->red[i]), g = double(original->green[i]), b = double(original->blue[i]);
    const double y = 0.587 * g + 0.299 * r + 0.114 * b;
    ASSERT_EQ(stored->red[i], Velmora_VIB_Sample(y)) << i;
    ASSERT_EQ(stored->green[i], Velmora_VIB_Sample(b - y)) << i;
    ASSERT_EQ(stored->blue[i], Velmora_VIB_Sample(r - y)) << i;
  }
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(image); ++i) {
    ASSERT_LE(image->red[i], VELMORA_VIB_WORKING_MAX - 1);
    ASSERT_LE(image->green[i], VELMORA_VIB_WORKING_MAX - 1);
    ASSERT_LE(image->blue[i], VELMORA_VIB_WORKING_MAX - 1);
    ASSERT_LE(std::abs(image->green[i] - original->green[i]), 3);
  }
  Velmora_VIB* rgb = Application_Velmora_Track_LoadRGB(nullptr, 1, 0);
  EXPECT_TRUE(SamePlanes(rgb, image));
  EXPECT_EQ(rgb->maxValue, VELMORA_VIB_WORKING_MAX);
  EXPECT_EQ(rgb->alpha, nullptr);
  EXPECT_EQ(rgb->lum, nullptr);
  Velmora_VIB_Free(rgb);
  Velmora_VIB_Free(stored);
  Velmora_VIB_Free(original);
  Velmora_VIB_Free(image);
}

// Files the writer never makes are refused with the damage message, and the
// slot reads as missing; nothing reads past the file or leaves bytes unset.
TEST_F(tracking_file, HostileFilesLoadAsMissingWithAMessage) {
  Velmora_VIB* small = Pattern(3, 2);
  Application_Velmora_Track_Save(nullptr, 1, 0, small);
  const std::vector<unsigned char> good = SlotBytes(1, 0);
  const int32_t firstLen = Word(good, 16);

  auto patched = [&](size_t at, int32_t value) {
    std::vector<unsigned char> b = good;
    const std::vector<unsigned char> w = Int32s({value});
    std::copy(w.begin(), w.end(), b.begin() + long(at));
    return b;
  };
  auto header = [](int32_t w, int32_t h, int32_t bits) { return Int32s({0, w, h, bits}); };
  std::vector<unsigned char> trailing = good;
  trailing.push_back(0);
  std::vector<unsigned char> truncated(good.begin(), good.end() - 1);
  std::vector<unsigned char> hugeClaim = header(60000, 60000, 16);
  for (int i = 0; i < 64; ++i) hugeClaim.push_back(0x11);
  // A piece that decodes to fewer bytes than the plane needs: the first
  // plane's piece taken from a 2 x 2 image.
  Velmora_VIB* smaller = Pattern(2, 2);
  Application_Velmora_Track_Save(nullptr, 2, 0, smaller);
  std::vector<unsigned char> shortPiece = SlotBytes(2, 0);
  std::copy_n(good.begin() + 4, 8, shortPiece.begin() + 4);

  const struct {
    const char* what;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"header cut short", Int32s({0, 3, 2})},
      {"bits 0", patched(12, 0)},
      {"bits above the working depth", patched(12, VELMORA_VIB_WORKING_BITS + 1)},
      {"negative width", patched(4, -3)},
      {"negative height", patched(8, -1)},
      {"planes far larger than the file could hold", hugeClaim},
      {"piece length 0", patched(16, 0)},
      {"piece length negative", patched(16, -5)},
      {"piece length above the LZ4 bound", patched(16, int32_t(kVelmora_TrackPieceBound) + 1)},
      {"piece length beyond the end", patched(16, firstLen + 1000)},
      {"one byte missing", truncated},
      {"a byte left over", trailing},
      {"piece decodes short", shortPiece},
      {"garbage piece",
       [&] {
         std::vector<unsigned char> b = good;
         for (int k = 0; k < firstLen; ++k) b[size_t(20 + k)] = 0xF0;
         return b;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSlot(4, 0, c.bytes);
    testing::internal::CaptureStdout();
    Velmora_VIB* loaded = Application_Velmora_Track_LoadRGB(nullptr, 4, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error\n");
    EXPECT_EQ(loaded, nullptr);
    Velmora_VIB_Free(loaded);
  }
  const std::vector<std::string> shown = Messages();
  EXPECT_EQ(shown.size(), std::size(cases));
  for (const std::string& m : shown) EXPECT_EQ(m, kVelmora_TrackTextDamaged);
  Velmora_VIB_Free(smaller);
  Velmora_VIB_Free(small);
}

// The fd-level reader refuses a claim before it allocates anything for it.
TEST_F(tracking_file, ReaderBoundsClaimsByTheFileSize) {
  const std::vector<unsigned char> claim = [] {
    std::vector<unsigned char> b = Int32s({0, 1 << 15, 1 << 15, 16});
    for (int i = 0; i < 4 * 3 * 5; ++i) b.push_back(1);
    return b;
  }();
  WriteSlot(2, 1, claim);
  const int fd = Application_Velmora_Track_OpenForRead(2, 1);
  ASSERT_GE(fd, 0);
  Velmora_VIB* image = nullptr;
  int32_t link = 0;
  EXPECT_EQ(Velmora_TrackingFile_Read(fd, &image, &link), VELMORA_TRACKFILE_CORRUPT);
  EXPECT_EQ(image, nullptr);
  close(fd);
}
