// The gradient tool's heaviest loops on one 24-megapixel plane of the star
// field: background extraction (windows 50 and 200 at the centre, fall-off
// angle 50) and the progressive edge filter (radius 128); and the vignetting
// model of the whole RGB field, divide and multiply mode (its fit works on a
// copy reduced to 128 columns, one worker per plane).
#include <cstring>

#include "bench_main.h"

#include "image/background/background_extract.h"
#include "image/background/edge_filter.h"
#include "image/background/vignetting.h"
#include "starfield.h"

namespace {

Velmora_VIB* Field() {
  static Velmora_VIB* image = starfield::Image();
  return image;
}

void BM_BackgroundExtract(benchmark::State& state) {
  Velmora_VIB* image = Field();
  Velmora_VIB_Sample* plane = Velmora_VIB_PlaneNew(image);
  const int32_t size = int32_t(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(plane, image->green, Velmora_VIB_PlaneSamples(image) * sizeof(Velmora_VIB_Sample));
    state.ResumeTiming();
    Velmora_VIB_BackgroundExtractChannel(image, plane, size, size, 50, 0, 0.0f, 0.0f, 0, nullptr, nullptr);
    benchmark::DoNotOptimize(plane);
  }
  Velmora_VIB_PlaneFree(plane);
}
BENCHMARK(BM_BackgroundExtract)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EdgeFilter(benchmark::State& state) {
  const Velmora_VIB* image = Field();
  for (auto _ : state) {
    Velmora_VIB_Sample* out = Velmora_VIB_FilterAreaProgressivelyFromEdgeChannel(
        image, image->green, 0, 0, int32_t(state.range(0)), nullptr, nullptr);
    benchmark::DoNotOptimize(out);
    Velmora_VIB_PlaneFree(out);
  }
}
BENCHMARK(BM_EdgeFilter)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VignettingModel(benchmark::State& state) {
  const Velmora_VIB* image = Field();
  for (auto _ : state) {
    Velmora_VIB* model = Velmora_VIB_VignettingModel(image, int(state.range(0)), nullptr, nullptr);
    benchmark::DoNotOptimize(model);
    Velmora_VIB_Free(model);
  }
}
BENCHMARK(BM_VignettingModel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN()
