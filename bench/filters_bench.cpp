// The fractional Gaussian blur, statistics, min/max filters and contrast maps
// on the 24-megapixel star field.
#include "bench_main.h"

#include "image/analysis/contrast_map.h"
#include "image/analysis/stats.h"
#include "image/filters/blur.h"
#include "image/filters/minmax_filter.h"
#include "starfield.h"

namespace {

const Velmora_VIB* Field() {
  static Velmora_VIB* image = starfield::Image();
  return image;
}

void BM_FractionalGaussianBlur(benchmark::State& state) {
  const Velmora_VIB* image = Field();
  const double sigma = double(state.range(0));
  for (auto _ : state) {
    Velmora_VIB* out = Velmora_VIB_FractionalGaussianBlur(image, nullptr, nullptr, sigma);
    benchmark::DoNotOptimize(out->red);
    Velmora_VIB_Free(out);
  }
}
BENCHMARK(BM_FractionalGaussianBlur)->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Stats(benchmark::State& state) {
  const Velmora_VIB* image = Field();
  for (auto _ : state) {
    Velmora_VIB_Sample lo, hi, mean;
    double sd;
    Velmora_VIB_Stats(image, &lo, &hi, &mean, &sd);
    benchmark::DoNotOptimize(sd);
  }
}
BENCHMARK(BM_Stats)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeanMedianMode(benchmark::State& state) {
  const Velmora_VIB* image = Field();
  for (auto _ : state) {
    double mean, median, mode;
    Velmora_VIB_MeanMedianMode(image, &mean, &median, &mode);
    benchmark::DoNotOptimize(mode);
  }
}
BENCHMARK(BM_MeanMedianMode)->Unit(benchmark::kMillisecond)->UseRealTime();

template <Velmora_VIB* (*Filter)(const Velmora_VIB*, int32_t)>
void BM_Window(benchmark::State& state) {
  const Velmora_VIB* image = Field();
  for (auto _ : state) {
    Velmora_VIB* out = Filter(image, int32_t(state.range(0)));
    benchmark::DoNotOptimize(out->red);
    Velmora_VIB_Free(out);
  }
}
BENCHMARK(BM_Window<Velmora_VIB_MinFilter>)
    ->Name("BM_MinFilter")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Window<Velmora_VIB_MaxFilter>)
    ->Name("BM_MaxFilter")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ContrastMap(benchmark::State& state) {
  const Velmora_VIB* image = Field();
  for (auto _ : state) {
    Velmora_VIB_Sample* map = Velmora_VIB_GenerateContrastMapChannel(image->width, image->height, image->stride,
                                                                     image->maxValue, image->green);
    benchmark::DoNotOptimize(map);
    Velmora_VIB_PlaneFree(map);
  }
}
BENCHMARK(BM_ContrastMap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VisualContrastMap(benchmark::State& state) {
  const Velmora_VIB* image = Field();
  for (auto _ : state) {
    Velmora_VIB_Sample* map = Velmora_VIB_GenerateVisualContrastMapChannel(image->width, image->height, image->stride,
                                                                           image->maxValue, image->green);
    benchmark::DoNotOptimize(map);
    Velmora_VIB_PlaneFree(map);
  }
}
BENCHMARK(BM_VisualContrastMap)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN()
