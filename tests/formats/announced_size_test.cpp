// Every reader checks the size its file's header announces against the memory
// the process can take now before it makes the image: under an address-space
// limit too small for the image, a valid file of each format is refused (null,
// nothing allocated), and a file whose image fits but whose working set with
// the planes its caller reserved does not is refused as well. Inside a step
// (a give-up scope) the refusal is the step's give-up for want of memory,
// with the file closed, not a file read as unreadable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "address_space_limit.h"
#include "fixtures.h"
#include "formats/bmp.h"
#include "formats/fits.h"
#include "formats/image_limits.h"
#include "formats/jpeg.h"
#include "formats/png.h"
#include "formats/raw_dump.h"
#include "formats/tiff.h"
#include "image/core/vib.h"
#include "image/core/workers.h"
#include "refused_allocation.h"

namespace {

using fixtures::Bytes;

constexpr int32_t kAnnouncedW = 1024, kAnnouncedH = 768;

struct AnnouncedFile {
  const char* format;
  std::string path;
  std::function<Velmora_VIB*(const char*)> load;
};

// One valid file of each reader, kAnnouncedW x kAnnouncedH, a grey ramp.
std::vector<AnnouncedFile> WriteAnnouncedFiles(const fixtures::TempDir& dir) {
  Velmora_VIB* image = Velmora_VIB_NewRGB(kAnnouncedW, kAnnouncedH);
  for (int32_t y = 0; y < kAnnouncedH; ++y)
    for (int32_t x = 0; x < kAnnouncedW; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      image->red[i] = image->green[i] = image->blue[i] = Velmora_VIB_Sample((x * 61 + y * 17) & 0xffff);
    }
  std::vector<AnnouncedFile> files = {
      {"TIFF", dir / "a.tif", Velmora_VIB_LoadTIFF},
      {"PNG", dir / "a.png", Velmora_VIB_LoadPNG},
      {"JPEG", dir / "a.jpg", Velmora_VIB_LoadJPG},
      {"BMP", "", Velmora_VIB_LoadBMP},
      {"FITS", "", Velmora_VIB_LoadFITS},
  };
  Velmora_VIB_SaveTIFF(image, files[0].path.c_str());
  Velmora_VIB_SavePNG(image, files[1].path.c_str());
  Velmora_VIB_SaveJPG(image, files[2].path.c_str(), 90);
  Velmora_VIB_Free(image);
  files[3].path = dir.Write(
      "a.bmp", fixtures::Bmp(kAnnouncedW, kAnnouncedH, 24, 0, Bytes(size_t(kAnnouncedW) * kAnnouncedH * 3, 0x40)));
  Bytes fits = fixtures::FitsHeader(fixtures::FitsImageCards(8, kAnnouncedW, kAnnouncedH));
  fixtures::Append(fits, fixtures::FitsData(Bytes(size_t(kAnnouncedW) * kAnnouncedH, 0x40)));
  files[4].path = dir.Write("a.fits", fits);
  return files;
}

TEST(AnnouncedSize, ReadersRefuseAFileWhoseImageDoesNotFit) {
  fixtures::TempDir dir;
  const std::vector<AnnouncedFile> files = WriteAnnouncedFiles(dir);
  const uint64_t record = uint64_t(kAnnouncedW) * kAnnouncedH * 3 * sizeof(Velmora_VIB_Sample);
  EXPECT_EQ(Velmora_Format_ImageBytes(kAnnouncedW, kAnnouncedH), record);
  EXPECT_EQ(Velmora_Format_ImageBytes(0, kAnnouncedH), 0u);
  for (const AnnouncedFile& f : files) {
    // With room each file reads, so a refusal below is the memory's.
    Velmora_VIB* loaded = f.load(f.path.c_str());
    ASSERT_NE(loaded, nullptr) << f.format;
    EXPECT_EQ(loaded->width, kAnnouncedW) << f.format;
    Velmora_VIB_Free(loaded);
    EXPECT_EXIT(
        {
          Velmora_VIB_Workers_OverrideCount(1);
          if (!velmora_test::LimitAddressSpace(record / 2)) std::_Exit(0);
          std::_Exit(f.load(f.path.c_str()) == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << f.format;
    EXPECT_EXIT(
        {
          Velmora_VIB_Workers_OverrideCount(1);
          if (!velmora_test::LimitAddressSpace(record / 2)) std::_Exit(0);
          const int descriptors = velmora_test::OpenDescriptors();
          int outcome = 1;  // read as if there had been room
          try {
            const Velmora_VIB_GiveUpScope scope;
            if (!f.load(f.path.c_str())) outcome = 3;  // read as an unreadable file
          } catch (const Velmora_VIB_OutOfMemoryError&) {
            outcome = velmora_test::OpenDescriptors() == descriptors ? 0 : 4;
          }
          std::_Exit(outcome);
        },
        ::testing::ExitedWithCode(0), "")
        << f.format << " in a step";
  }
}

TEST(AnnouncedSize, ReservedPlanesCountBesideTheImage) {
  fixtures::TempDir dir;
  const std::vector<AnnouncedFile> files = WriteAnnouncedFiles(dir);
  const uint64_t plane = uint64_t(kAnnouncedW) * kAnnouncedH * sizeof(Velmora_VIB_Sample);
  EXPECT_EQ(Velmora_Format_ReservePlanes(4), 0);
  EXPECT_EQ(Velmora_Format_ImageBytes(kAnnouncedW, kAnnouncedH), 7 * plane);
  EXPECT_EQ(Velmora_Format_ReservePlanes(0), 4);
  for (const AnnouncedFile& f : files) {
    // Room for the image and more, not for four planes more: the image alone
    // passes the check, and the reader refuses the file once they are reserved.
    EXPECT_EXIT(
        {
          Velmora_VIB_Workers_OverrideCount(1);
          if (!velmora_test::LimitAddressSpace(5 * plane)) std::_Exit(0);
          if (!Velmora_Format_ImageSizeOK(kAnnouncedW, kAnnouncedH)) std::_Exit(2);
          Velmora_Format_ReservePlanes(4);
          std::_Exit(f.load(f.path.c_str()) == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << f.format;
  }
}

}  // namespace
