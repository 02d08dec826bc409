// The local contrast tool on the 24-megapixel star field: the envelope step
// on the reduced map at map 256 / radius 32 and map 2048 / radius 256, its
// disc minimum and maximum alone (the part a morphological erode and dilate
// with an elliptical element does), the whole Do stage at the default
// settings and the composite that re-runs on every cheap control change.
#include <map>
#include <vector>

#include "app_bench_state.h"
#include "bench_main.h"
#include "host/kernel.h"
#include "tools/contrast/contrast.h"

namespace {

using app_bench::Field;

// The min/max map of the star field at a map size (built once per size).
const Velmora_VIB* MinMax(int32_t size) {
  static std::map<int32_t, Velmora_VIB*> maps;
  Velmora_VIB*& m = maps[size];
  if (!m) {
    int32_t w, h;
    Velmora_Contrast_MapSize(Field()->width, Field()->height, size, &w, &h);
    m = Velmora_Contrast_MinMaxMap(Field(), w, h, nullptr, nullptr);
  }
  return m;
}

void BM_ContrastEnvelope(benchmark::State& st) {
  const Velmora_VIB* m = MinMax(int32_t(st.range(0)));
  for (auto _ : st) {
    Velmora_VIB* work = Velmora_VIB_Clone(m);
    OrbContrast_GenerateContrastMap(work, int32_t(st.range(1)), nullptr, nullptr);
    Velmora_VIB_Free(work);
  }
}
BENCHMARK(BM_ContrastEnvelope)->Args({256, 32})->Args({2048, 256})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ContrastDiscMinMax(benchmark::State& st) {
  const Velmora_VIB* m = MinMax(int32_t(st.range(0)));
  std::vector<Velmora_VIB_Sample> lo(size_t(m->width) * size_t(m->height)), hi(lo.size());
  for (auto _ : st) {
    Velmora_Contrast_DiscExtremes(m, int32_t(st.range(1)), lo.data(), hi.data(), nullptr, nullptr);
    benchmark::DoNotOptimize(lo.data());
  }
}
BENCHMARK(BM_ContrastDiscMinMax)->Args({256, 32})->Args({2048, 256})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ContrastMinMaxMap(benchmark::State& st) {
  for (auto _ : st) {
    int32_t w, h;
    Velmora_Contrast_MapSize(Field()->width, Field()->height, int32_t(st.range(0)), &w, &h);
    Velmora_VIB* m = Velmora_Contrast_MinMaxMap(Field(), w, h, nullptr, nullptr);
    Velmora_VIB_Free(m);
  }
}
BENCHMARK(BM_ContrastMinMaxMap)->Arg(256)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();

// Do at the tool's defaults: map 256, locality 50 % (radius 32), filter 1.
void BM_ContrastDoDefault(benchmark::State& st) {
  HOST_Kernel_Mutex_Init();
  for (auto _ : st) {
    double mode = 0;
    Velmora_VIB* map = Velmora_Contrast_BuildMap(Field(), {256, 32, 1}, &mode, nullptr, nullptr, nullptr);
    Velmora_VIB_Free(map);
  }
}
BENCHMARK(BM_ContrastDoDefault)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ContrastComposite(benchmark::State& st) {
  static Velmora_VIB* map = Velmora_Contrast_BuildMap(Field(), {256, 32, 1}, nullptr, nullptr, nullptr, nullptr);
  for (auto _ : st) {
    Velmora_VIB* p = Velmora_Contrast_Composite(Field(), map, {0, 0.5, 0, 0.2, 0}, nullptr, nullptr);
    Velmora_VIB_Free(p);
  }
}
BENCHMARK(BM_ContrastComposite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN();
