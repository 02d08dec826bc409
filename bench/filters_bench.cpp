// The fractional Gaussian blur, statistics, min/max filters and contrast maps
// on the 24-megapixel star field.
#include "bench_main.h"
#include "image/core/simd_level.h"

#include <cstring>
#include <vector>

#include "image/analysis/contrast_map.h"
#include "image/analysis/stats.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/filters/blur_vector.h"
#include "image/filters/minmax_filter.h"
#include "image/filters/minmax_rows.h"
#include "starfield.h"

namespace {

// Times filters and measurements that all read one shared star field, built on the first call and
// kept until the program ends. Each benchmark fetches it before its loop, so building it is not
// timed, while allocating and freeing a result is. The benchmarks must leave the field unchanged,
// because the ones that run later read the same samples. Two of them also lower the vector unit in
// use and put it back afterwards.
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
// Wall time is reported because the main thread's CPU time would leave out work done on other
// threads.
BENCHMARK(BM_FractionalGaussianBlur)->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The blur of a mask (set where the red sample lies above the field's mean):
// the two-level blur's row counts and column sums.
void BM_TwoLevelBlur(benchmark::State& state) {
  const Velmora_VIB* image = Field();
  const double sigma = double(state.range(0));
  // Static, so the mask is made once and serves both sigmas and repeated calls; it is built before
  // the timed loop.
  static const std::vector<uint8_t> set = [image] {
    const size_t n = Velmora_VIB_PlaneSamples(image);
    double mean = 0;
    // Each sample is divided before it is added, which keeps the running sum within the range of
    // the samples.
    for (size_t i = 0; i < n; ++i) mean += double(image->red[i]) / double(n);
    std::vector<uint8_t> bytes(n);
    // Strictly above the mean gives 1, otherwise 0: samples 1, 2, 3, 6 have mean 3 and give 0, 0,
    // 0, 1.
    for (size_t i = 0; i < n; ++i) bytes[i] = double(image->red[i]) > mean;
    return bytes;
  }();
  for (auto _ : state) {
    // Byte i of the mask belongs to sample i of the red plane, so the image's stride serves for
    // the mask too.
    Velmora_VIB_Sample* out =
        Velmora_VIB_FractionalGaussianBlurSetBytes(image, set.data(), image->stride, 255, nullptr, nullptr, sigma);
    benchmark::DoNotOptimize(out);
    Velmora_VIB_PlaneFree(out);
  }
}
BENCHMARK(BM_TwoLevelBlur)->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// The filter is a template argument, so one body serves both registrations; Name gives each a
// plain name in the report. Argument 1 is the 3 x 3 window.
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

// The blur at sigma 2 and the 3 x 3 minimum held to AVX2 (argument 1) or
// allowed AVX-512 (2), as on processors without the wider unit.
void BM_BlurSigma2OnUnit(benchmark::State& state) {
  const Velmora_VIB* image = Field();
  const Velmora_SimdLevel highest = Velmora_SimdLevel(state.range(0));
  // Checked before the cap is set, so this early return has nothing to restore: argument 2 on a
  // level 1 processor is skipped.
  if (highest > Velmora_Simd_Level()) {
    state.SkipWithError("not on this processor");
    return;
  }
  const Velmora_SimdMask before = Velmora_Simd_Cap(highest);
  for (auto _ : state) {
    Velmora_VIB* out = Velmora_VIB_FractionalGaussianBlur(image, nullptr, nullptr, 2.0);
    benchmark::DoNotOptimize(out->red);
    Velmora_VIB_Free(out);
  }
  // Puts back the mask that the first call returned; otherwise the benchmarks that follow could
  // stay held to the lower unit.
  Velmora_Simd_Cap(before);
}
BENCHMARK(BM_BlurSigma2OnUnit)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Min3OnUnit(benchmark::State& state) {
  const Velmora_VIB* image = Field();
  const Velmora_SimdLevel highest = Velmora_SimdLevel(state.range(0));
  if (highest > Velmora_Simd_Level()) {
    state.SkipWithError("not on this processor");
    return;
  }
  const Velmora_SimdMask before = Velmora_Simd_Cap(highest);
  for (auto _ : state) {
    // The same work as BM_MinFilter with argument 1, so the two times can be compared.
    Velmora_VIB* out = Velmora_VIB_MinFilter(image, 1);
    benchmark::DoNotOptimize(out->red);
    Velmora_VIB_Free(out);
  }
  Velmora_Simd_Cap(before);
}
BENCHMARK(BM_Min3OnUnit)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of the filters above: a fresh image whose R, G, B planes are copied
// from the source in row bands on the workers (one read and one write of each
// sample, as a one-sweep filter does).
void BM_CopyPlanes(benchmark::State& state) {
  const Velmora_VIB* image = Field();
  for (auto _ : state) {
    Velmora_VIB* out = Velmora_VIB_CloneHeaderOnly(image);
    const Velmora_VIB_Sample* src[3] = {image->red, image->green, image->blue};
    // Addresses of the record's plane pointers, so that the loop below stores the new planes in
    // the record itself.
    Velmora_VIB_Sample** dst[3] = {&out->red, &out->green, &out->blue};
    for (Velmora_VIB_Sample** d : dst) *d = Velmora_VIB_PlaneNew(out);
    const size_t stride = size_t(uint32_t(image->stride));
    // Bands cover rows first up to but not including end, so no two workers write the same row:
    // 1000 to 2000 copies 1000 rows of each plane. The lambda holds references to locals, so it
    // relies on the call returning only after the last band.
    Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
      for (int c = 0; c < 3; ++c)
        std::memcpy(*dst[c] + size_t(first) * stride, src[c] + size_t(first) * stride,
                    size_t(end - first) * stride * sizeof(Velmora_VIB_Sample));
    });
    benchmark::DoNotOptimize(out->red);
    Velmora_VIB_Free(out);
  }
}
BENCHMARK(BM_CopyPlanes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ContrastMap(benchmark::State& state) {
  const Velmora_VIB* image = Field();
  for (auto _ : state) {
    Velmora_VIB_Sample* map = Velmora_VIB_GenerateContrastMapChannel(image->width, image->height, image->stride,
                                                                     image->maxValue, image->green);
    benchmark::DoNotOptimize(map);
    // The map is a bare plane rather than a record, hence PlaneFree.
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

// No input is registered to be made before timing, so the first benchmark to run builds the field,
// ahead of its own loop.
VELMORA_BENCHMARK_MAIN()
