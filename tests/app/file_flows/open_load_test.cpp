// The open's reading stops as soon as it is cancelled: a Cancel while a large
// file is read ends the reads there, whichever reader has the file, instead
// of after the whole file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/file_flows/open_load.h"
#include "app_fixture.h"
#include "formats/tiff.h"
#include "host/file_callbacks.h"

namespace {

// Bytes this thread has read from files so far (the kernel's count).
uint64_t BytesReadHere() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// A 16-bit FITS image of w x h pixels, its samples a ramp.
void WriteFits(const char* path, int32_t w, int32_t h) {
  std::string header;
  auto card = [&](const std::string& key, const std::string& value) {
    std::string c = key;
    c.resize(8, ' ');
    c += "= " + std::string(20 - value.size(), ' ') + value;
    c.resize(80, ' ');
    header += c;
  };
  card("SIMPLE", "T");
  card("BITPIX", "16");
  card("NAXIS", "2");
  card("NAXIS1", std::to_string(w));
  card("NAXIS2", std::to_string(h));
  header += std::string("END").append(77, ' ');
  header.resize((header.size() + 2879) / 2880 * 2880, ' ');
  std::vector<uint8_t> data(size_t(w) * size_t(h) * 2);
  for (size_t i = 0; i < data.size(); i += 2) data[i] = uint8_t(i >> 12), data[i + 1] = uint8_t(i);
  std::ofstream out(path, std::ios::binary);
  out << header;
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// A 16-bit colour TIFF of w x h pixels, written by the program's own writer.
void WriteTiff(const char* path, int32_t w, int32_t h) {
  Velmora_VIB* image = Velmora_VIB_NewNoClear(w, h);
  Velmora_VIB_Clear(image);
  image->bitsPerChannel = 16;
  image->maxValue = 65535;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) image->red[Velmora_VIB_Index(image, x, y)] = (x * 7 + y) & 65535;
  ASSERT_EQ(Velmora_VIB_SaveTIFF(image, path), 1);
  Velmora_VIB_Free(image);
}

// Bytes of no format: every reader tries them, the JPEG reader reads them all.
void WriteNoise(const char* path, size_t bytes) {
  std::vector<char> noise(bytes);
  std::mt19937 random(96);
  for (char& c : noise) c = char(random());
  noise[0] = 'x';
  std::ofstream(path, std::ios::binary).write(noise.data(), std::streamsize(noise.size()));
}

// A progress that says "cancelled" from its `cancelAt`-th question on.
struct CancelAt {
  int asked = 0;
  int cancelAt;
};

int CancellingProgress(void* context, int32_t, int32_t) {
  auto* c = static_cast<CancelAt*>(context);
  return ++c->asked >= c->cancelAt ? 1 : 0;
}

}  // namespace

TEST(OpenLoadReading, ACancelWhileTheFileIsReadEndsTheReading) {
  const apptest::InTempFolder folder;
  struct Row {
    const char* name;
    void (*write)(const char* path);
    bool image;  // a reader takes the file
  } rows[] = {
      {"big.fits", [](const char* p) { WriteFits(p, 1024, 3072); }, true},  // 6 MiB of samples
      {"big.tif", [](const char* p) { WriteTiff(p, 1024, 1024); }, true},   // 6 MiB of pixels
      {"big.png", [](const char* p) { WriteNoise(p, size_t(6) << 20); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.write(row.name);
    const uint64_t size = std::ifstream(row.name, std::ios::binary | std::ios::ate).tellg();
    ASSERT_GE(size, uint64_t(6) << 20);
    for (const bool cancel : {false, true}) {
      SCOPED_TRACE(cancel ? "cancelled after the first read" : "not cancelled");
      // The first question comes while the file is being read; the Cancel
      // comes with the second.
      CancelAt progress{0, cancel ? 2 : 1 << 30};
      Velmora_OpenLoad load{};
      load.path = strdup(row.name);
      const uint64_t before = BytesReadHere();
      Velmora_OpenLoad_Read(&load, true, CancellingProgress, &progress);
      const uint64_t read = BytesReadHere() - before;
      if (cancel) {
        EXPECT_EQ(load.image, nullptr);
        EXPECT_EQ(load.fullMask, nullptr);
        EXPECT_EQ(load.path, nullptr);
        // Little more than the pieces read before and at the Cancel.
        EXPECT_LT(read, 3 * VELMORA_FILE_READ_PIECE) << read << " of " << size;
      } else {
        EXPECT_EQ(load.image != nullptr, row.image);
        EXPECT_GE(read, size - (size >> 4)) << "the measure sees the reading";
      }
      Velmora_OpenLoad_Clear(&load);
    }
  }
}
