// Loading 24-megapixel 16-bit files: a TIFF written by the program's own
// writer and a three-plane FITS cube of the same pixels. The files are written
// once into $VELMORA_BENCH_FILES (default /tmp/velmora_bench_formats_raw) and
// left there for bench/compare_formats_raw.py, which times libtiff on the
// same TIFF.
#include "bench_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/fits.h"
#include "formats/tiff.h"
#include "image/core/vib.h"

namespace {

// Times whole-file loads and saves, with the input pixels and files made outside the timed loops.
// Source and WriteFits compute the same pixel formula, one into a record and the other straight
// into file bytes, so a change to one must be made in the other. TiffPath and FitsPath write their
// file on the first call and return the kept path afterwards, while the save benchmark writes a
// file of its own.
constexpr int32_t kWidth = 6000, kHeight = 4000;

std::string Folder() {
  // A variable set to an empty string counts as unset.
  const char* dir = std::getenv("VELMORA_BENCH_FILES");
  std::string path = dir && *dir ? dir : "/tmp/velmora_bench_formats_raw";
  std::filesystem::create_directories(path);
  return path;
}

// 16-bit RGB pattern with some structure, kept in the record's working depth.
Velmora_VIB* Source() {
  Velmora_VIB* image = Velmora_VIB_NewNoClear(kWidth, kHeight);
  const int shift = VELMORA_VIB_WORKING_BITS - 16;
  Velmora_VIB_Sample* planes[3] = {image->red, image->green, image->blue};
  for (int c = 0; c < 3; ++c)
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        // The sum wraps at 65536: the last sample of the blue plane is 41993 + 51987 + 202 =
        // 94182, which becomes 28646.
        const uint32_t v = uint32_t(x * 7 + y * 13 + c * 101) % 65536u;
        planes[c][size_t(y) * kWidth + x] =
            shift >= 0 ? Velmora_VIB_Sample(v) << shift : Velmora_VIB_Sample(v >> -shift);
      }
  return image;
}

void WriteFits(const std::string& path) {
  std::string header;
  auto card = [&](const std::string& text) {
    std::string c = text;
    c.resize(80, ' ');
    header += c;
  };
  card("SIMPLE  =                    T");
  card("BITPIX  =                   16");
  card("NAXIS   =                    3");
  card("NAXIS1  =                 " + std::to_string(kWidth));
  card("NAXIS2  =                 " + std::to_string(kHeight));
  card("NAXIS3  =                    3");
  card("BZERO   =                32768");
  card("END");
  // Rounds the header up to whole 2880-byte FITS blocks, filled with spaces: eight cards of 80
  // bytes make 640, and (640 + 2879) / 2880 gives 1 block.
  header.resize((header.size() + 2879) / 2880 * 2880, ' ');
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(header.data(), 1, header.size(), f);
  std::vector<uint8_t> row(size_t(kWidth) * 2);
  for (int c = 0; c < 3; ++c)
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        // FITS 16-bit samples are signed, so 32768 is taken off here and a reader adds it back
        // through BZERO: 7 becomes 0x8007, written high byte first.
        const uint16_t stored = uint16_t((uint32_t(x * 7 + y * 13 + c * 101) % 65536u) - 32768u);
        row[2 * x] = uint8_t(stored >> 8);
        row[2 * x + 1] = uint8_t(stored);
      }
      // The three planes make 144,000,000 bytes, exactly 50,000 blocks of 2880, so no padding
      // follows the data; other dimensions may need it.
      std::fwrite(row.data(), 1, row.size(), f);
    }
  std::fclose(f);
}

const std::string& TiffPath() {
  static const std::string path = [] {
    std::string p = Folder() + "/rgb16.tif";
    Velmora_VIB* image = Source();
    Velmora_VIB_SaveTIFF(image, p.c_str());
    Velmora_VIB_Free(image);
    return p;
  }();
  return path;
}

const std::string& FitsPath() {
  static const std::string path = [] {
    std::string p = Folder() + "/rgb16.fits";
    WriteFits(p);
    return p;
  }();
  return path;
}

void BM_LoadTIFF16(benchmark::State& state) {
  const std::string& path = TiffPath();
  for (auto _ : state) {
    Velmora_VIB* image = Velmora_VIB_LoadTIFF(path.c_str());
    if (!image) state.SkipWithError("TIFF did not load");
    benchmark::DoNotOptimize(image);
    Velmora_VIB_Free(image);
  }
}
BENCHMARK(BM_LoadTIFF16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadFITS16(benchmark::State& state) {
  const std::string& path = FitsPath();
  for (auto _ : state) {
    Velmora_VIB* image = Velmora_VIB_LoadFITS(path.c_str());
    if (!image) state.SkipWithError("FITS did not load");
    benchmark::DoNotOptimize(image);
    Velmora_VIB_Free(image);
  }
}
BENCHMARK(BM_LoadFITS16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveTIFF16(benchmark::State& state) {
  Velmora_VIB* image = Source();
  // Kept apart from rgb16.tif, which the load benchmark reads and which must outlast the run; this
  // one is removed at the end.
  const std::string path = Folder() + "/saved.tif";
  for (auto _ : state) {
    if (!Velmora_VIB_SaveTIFF(image, path.c_str())) state.SkipWithError("TIFF not written");
  }
  Velmora_VIB_Free(image);
  std::remove(path.c_str());
}
BENCHMARK(BM_SaveTIFF16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN()
