// The readers and writers inside a give-up scope with each allocation they
// make refused in turn (their buffers, the image's planes, the file's stream
// and the write's temporary name): a read gives the image the read with
// nothing refused gives, or gives up (std::bad_alloc, as a give-up scope's
// catch takes it),
// never a null image as for a file it cannot read; a write leaves the file
// the write with nothing refused leaves, or gives up (or, for a file encoded
// in memory, reports the want of it) with the file that was there before and
// no temporary file. Either way no descriptor stays open and no block is kept.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fixtures.h"
#include "formats/bmp.h"
#include "formats/fits.h"
#include "formats/jpeg.h"
#include "formats/png.h"
#include "formats/tiff.h"
#include "image/core/vib.h"
#include "image/core/workers.h"
#include "loaded_image.h"
#include "refused_allocation.h"

namespace {

using fixtures::Bytes;

// A small colour field at 8 bits, the same for every file made of it.
Velmora_VIB* Field() {
  Velmora_VIB* image = Velmora_VIB_New(23, 17);
  image->bitsPerChannel = 8;
  image->maxValue = 255;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      image->red[i] = (x * 11 + y * 3) % 256;
      image->green[i] = (x * 5 + y * 13) % 256;
      image->blue[i] = (x * y + 40) % 256;
    }
  return image;
}

// The image's size and samples, to compare reads.
std::vector<int64_t> Contents(const Velmora_VIB* image) {
  std::vector<int64_t> v = {image->width, image->height, image->maxValue};
  for (const Velmora_VIB_Sample* plane : {image->red, image->green, image->blue})
    for (int32_t y = 0; y < image->height; ++y)
      for (int32_t x = 0; x < image->width; ++x) v.push_back(plane[Velmora_VIB_Index(image, x, y)]);
  return v;
}

Bytes BmpFile() {
  Bytes pixels;
  for (int32_t y = 0; y < 9; ++y) {
    for (int32_t x = 0; x < 7; ++x)
      for (int c = 0; c < 3; ++c) pixels.push_back(uint8_t(x * 30 + y * 7 + c * 50));
    pixels.push_back(0);  // 21 bytes a row, padded to 24
    pixels.push_back(0);
    pixels.push_back(0);
  }
  return fixtures::Bmp(7, 9, 24, 0, pixels);
}

Bytes FitsFile() {
  std::vector<int> samples;
  for (int i = 0; i < 8 * 6; ++i) samples.push_back(i * 97 % 4000);
  Bytes file = fixtures::FitsHeader(fixtures::FitsImageCards(16, 8, 6));
  fixtures::Append(file, fixtures::FitsData(fixtures::BE16(samples)));
  return file;
}

struct ReaderRow {
  const char* name;
  const char* file;
  Velmora_VIB* (*load)(const char* path);
};

const ReaderRow kReaders[] = {
    {"Tiff", "field.tif", Velmora_VIB_LoadTIFF},  {"Jpeg", "field.jpg", Velmora_VIB_LoadJPG},
    {"Png", "field.png", Velmora_VIB_LoadPNG},    {"Bmp", "field.bmp", Velmora_VIB_LoadBMP},
    {"Fits", "field.fits", Velmora_VIB_LoadFITS},
};

class ReaderGivingUp : public ::testing::TestWithParam<ReaderRow> {};

TEST_P(ReaderGivingUp, ReadsTheImageOrGivesUpNeverFails) {
  if (!velmora_test::AllocationRefusalsAvailable()) GTEST_SKIP() << "no allocation can be refused in this build";
  const ReaderRow& row = GetParam();
  fixtures::TempDir dir;
  const std::string path = dir / row.file;
  {
    const LoadedImage field(Field());
    Velmora_VIB_SaveTIFF(field.image, (dir / "field.tif").c_str());
    Velmora_VIB_SaveJPG(field.image, (dir / "field.jpg").c_str(), 90);
    Velmora_VIB_SavePNG(field.image, (dir / "field.png").c_str());
    dir.Write("field.bmp", BmpFile());
    dir.Write("field.fits", FitsFile());
  }
  // A worker thread's own records live as long as it: the decoding stays on this one.
  Velmora_VIB_Workers_OverrideCount(1);
  std::vector<int64_t> clean;
  {
    const LoadedImage read(row.load(path.c_str()));
    ASSERT_NE(read.image, nullptr);
    clean = Contents(read.image);
  }
  const int descriptors = velmora_test::OpenDescriptors();
  Velmora_VIB* image = nullptr;
  bool gaveUp = false;
  long givenUp = 0;
  const long refusals = velmora_test::ForEachRefusedAllocation(
      [&] {
        const Velmora_VIB_GiveUpScope scope;
        try {
          image = row.load(path.c_str());
        } catch (const std::bad_alloc&) {
          gaveUp = true;
        }
      },
      [&] {
        if (gaveUp) {
          ++givenUp;
          EXPECT_EQ(image, nullptr);
        } else if (image) {
          EXPECT_EQ(Contents(image), clean) << "a read that went on read otherwise";
        } else {
          ADD_FAILURE() << "a refused allocation read as a file the reader cannot take";
        }
        Velmora_VIB_Free(image);
        image = nullptr;
        gaveUp = false;
        EXPECT_EQ(velmora_test::OpenDescriptors(), descriptors) << "a descriptor was left open";
      },
      200);
  Velmora_VIB_Workers_OverrideCount(0);
  EXPECT_GT(refusals, 0);
  EXPECT_GT(givenUp, 0);
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderGivingUp, ::testing::ValuesIn(kReaders),
                         [](const ::testing::TestParamInfo<ReaderRow>& info) { return std::string(info.param.name); });

int SaveJpeg(const Velmora_VIB* image, const char* path) { return Velmora_VIB_SaveJPG(image, path, 90); }

struct WriterRow {
  const char* name;
  const char* file;
  int (*save)(const Velmora_VIB* image, const char* path);
  // Its file is made in memory first: a want of that memory is the writer's
  // own result (0), as well as a give-up.
  bool inMemory;
  // A library of the system frees some of its blocks: where the wrappers see
  // only the program's own calls (the AddressSanitizer build) the count of
  // kept blocks cannot be had, and the sanitizer's leak check at the end
  // stands in for it.
  bool freedAside;
};

const WriterRow kWriters[] = {
    {"Tiff", "out.tif", Velmora_VIB_SaveTIFF, false, false},
    {"Png", "out.png", Velmora_VIB_SavePNG, true, true},
    {"Jpeg", "out.jpg", SaveJpeg, true, false},
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kWrapsOnlyTheProgram = true;
#else
constexpr bool kWrapsOnlyTheProgram = false;
#endif

class WriterGivingUp : public ::testing::TestWithParam<WriterRow> {};

TEST_P(WriterGivingUp, WritesTheFileOrLeavesTheOneThereAndNoTemporaryFile) {
  if (!velmora_test::AllocationRefusalsAvailable()) GTEST_SKIP() << "no allocation can be refused in this build";
  const WriterRow& row = GetParam();
  fixtures::TempDir dir;
  const LoadedImage field(Field());
  const std::string path = dir / row.file;
  Velmora_VIB_Workers_OverrideCount(1);
  ASSERT_EQ(row.save(field.image, path.c_str()), 1);
  const Bytes clean = fixtures::ReadFile(path);
  const Bytes before = {'k', 'e', 'e', 'p'};
  const int descriptors = velmora_test::OpenDescriptors();
  int written = -1;
  bool gaveUp = false;
  long givenUp = 0;
  fixtures::WriteFile(path, before);
  const long refusals = velmora_test::ForEachRefusedAllocation(
      [&] {
        const Velmora_VIB_GiveUpScope scope;
        try {
          written = row.save(field.image, path.c_str());
        } catch (const std::bad_alloc&) {
          gaveUp = true;
        }
      },
      [&] {
        givenUp += gaveUp;
        if (written == 1) {
          EXPECT_EQ(fixtures::ReadFile(path), clean) << "a write that went on wrote otherwise";
        } else {
          EXPECT_TRUE(gaveUp || row.inMemory) << "a refused allocation failed as a file that cannot be written";
          EXPECT_EQ(fixtures::ReadFile(path), before) << "the file that was there changed";
        }
        EXPECT_EQ(dir.Names(), std::vector<std::string>{row.file}) << "a temporary file was left";
        EXPECT_EQ(velmora_test::OpenDescriptors(), descriptors) << "a descriptor was left open";
        fixtures::WriteFile(path, before);
        written = -1;
        gaveUp = false;
      },
      200, !(row.freedAside && kWrapsOnlyTheProgram));
  Velmora_VIB_Workers_OverrideCount(0);
  EXPECT_GT(refusals, 0);
  EXPECT_GT(givenUp, 0);
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterGivingUp, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<WriterRow>& info) { return std::string(info.param.name); });

}  // namespace
