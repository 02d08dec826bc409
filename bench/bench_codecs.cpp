// Image file codecs on the 24-megapixel star field: JPEG save, decode (from
// memory) and load (file to record), PNG 16-bit load and PNG save.
// bench/compare_codecs.py runs this with VELMORA_CODEC_BENCH_DIR set to a
// folder holding starfield16.png (written by libpng) and decode444.jpg and
// decode420.jpg (written by libjpeg-turbo at quality 90) and times libpng and
// libjpeg-turbo on the same files in the same run.
#include "bench_main.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/jpeg.h"
#include "formats/png.h"
#include "starfield.h"

namespace {

std::string Dir() {
  const char* d = std::getenv("VELMORA_CODEC_BENCH_DIR");
  return d && *d ? d : "/tmp";
}

std::string PathOf(const char* name) { return Dir() + "/" + name; }

const Velmora_VIB* Source() {
  static Velmora_VIB* image = starfield::Image();
  return image;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  std::fseek(f, 0, SEEK_END);
  bytes.resize((size_t)std::ftell(f));
  std::fseek(f, 0, SEEK_SET);
  if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
  std::fclose(f);
  return bytes;
}

// The JPEG that the decode benchmarks read: the encoder's own file at quality 85.
const std::string& JpegFile() {
  static const std::string path = [] {
    const std::string p = PathOf("ours.jpg");
    Velmora_VIB_SaveJPG(Source(), p.c_str(), 85);
    return p;
  }();
  return path;
}

void BM_JPEGSave(benchmark::State& state) {
  const Velmora_VIB* image = Source();
  const std::string path = PathOf("save.jpg");
  for (auto _ : state) {
    if (!Velmora_VIB_SaveJPG(image, path.c_str(), 85)) state.SkipWithError("write failed");
  }
}

// Decodes a file that libjpeg-turbo wrote (Arg 444: no subsampling, 420:
// chroma halved both ways).
void BM_JPEGDecode(benchmark::State& state) {
  const std::vector<uint8_t> bytes = ReadAll(PathOf(state.range(0) == 444 ? "decode444.jpg" : "decode420.jpg"));
  if (bytes.empty()) {
    state.SkipWithError("no decode444.jpg / decode420.jpg in VELMORA_CODEC_BENCH_DIR (compare_codecs.py writes them)");
    return;
  }
  for (auto _ : state) {
    njInit();
    if (njDecode(bytes.data(), (int32_t)bytes.size()) != NJ_OK) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(njGetImage());
    njDone();
  }
}

void BM_JPEGLoad(benchmark::State& state) {
  const std::string& path = JpegFile();
  for (auto _ : state) {
    Velmora_VIB* image = Velmora_VIB_LoadJPG(path.c_str());
    if (!image) {
      state.SkipWithError("load failed");
      break;
    }
    Velmora_VIB_Free(image);
  }
}

void BM_PNGLoad16(benchmark::State& state) {
  const std::string path = PathOf("starfield16.png");
  for (auto _ : state) {
    Velmora_VIB* image = Velmora_VIB_LoadPNG(path.c_str());
    if (!image) {
      state.SkipWithError("no starfield16.png in VELMORA_CODEC_BENCH_DIR (compare_codecs.py writes it)");
      break;
    }
    Velmora_VIB_Free(image);
  }
}

void BM_PNGSave(benchmark::State& state) {
  const Velmora_VIB* image = Source();
  const std::string path = PathOf("save.png");
  for (auto _ : state) {
    if (!Velmora_VIB_SavePNG(image, path.c_str())) state.SkipWithError("write failed");
  }
}

}  // namespace

BENCHMARK(BM_JPEGSave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JPEGDecode)->Arg(444)->Arg(420)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JPEGLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PNGLoad16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PNGSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

VELMORA_BENCHMARK_MAIN()
