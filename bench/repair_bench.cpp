// One-dimensional openings and window minima of a 24-megapixel plane, and
// resynthesis and inpainting of a 200 x 200 hole in the star field.
#include <cstdlib>
#include <vector>

#include "bench_main.h"
#include "image/core/workers.h"
#include "image/masks/running_extreme.h"
#include "image/repair/inpaint.h"
#include "image/repair/resynth.h"
#include "starfield.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// VELMORA_BENCH_WORKERS=n runs the operations on n workers (the side-by-side
// script sets it to the peer's thread count); unset: one per processor.
const Velmora_VIB* Field() {
  static Velmora_VIB* image = [] {
    if (const char* n = std::getenv("VELMORA_BENCH_WORKERS")) Velmora_VIB_Workers_OverrideCount(std::atoi(n));
    return starfield::Image();
  }();
  return image;
}

// Output planes kept between iterations (first touch is not the operation).
Sample* Scratch(int which) {
  static std::vector<Sample> planes[2];
  std::vector<Sample>& p = planes[which];
  if (p.empty()) p.assign(size_t(starfield::kWidth) * starfield::kHeight, 0);
  return p.data();
}

// Erosion then dilation of the red plane with a window of 2r + 1 along the
// columns (vertical) or the rows.
void Opening(benchmark::State& state, bool columns) {
  const Velmora_VIB* im = Field();
  const int32_t r = int32_t(state.range(0));
  Sample* eroded = Scratch(0);
  Sample* opened = Scratch(1);
  auto pass = columns ? Velmora_VIB_RunningExtremeColumns : Velmora_VIB_RunningExtremeRows;
  for (auto _ : state) {
    pass(im->red, eroded, im->width, im->height, im->stride, r, Velmora_Extreme_Min, im->maxValue);
    pass(eroded, opened, im->width, im->height, im->stride, r, Velmora_Extreme_Max, 0);
    benchmark::DoNotOptimize(opened[0]);
  }
}
void BM_OpeningVertical(benchmark::State& state) { Opening(state, true); }
void BM_OpeningHorizontal(benchmark::State& state) { Opening(state, false); }
BENCHMARK(BM_OpeningVertical)->Arg(2)->Arg(7)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpeningHorizontal)->Arg(2)->Arg(7)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

// The (2a + 1)^2 window minimum of the contrast mask: rows, then columns.
void BM_WindowMin(benchmark::State& state) {
  const Velmora_VIB* im = Field();
  const int32_t a = int32_t(state.range(0));
  Sample* rows = Scratch(0);
  Sample* low = Scratch(1);
  for (auto _ : state) {
    Velmora_VIB_RunningExtremeRows(im->red, rows, im->width, im->height, im->stride, a, Velmora_Extreme_Min,
                                   im->maxValue);
    Velmora_VIB_RunningExtremeColumns(rows, low, im->width, im->height, im->stride, a, Velmora_Extreme_Min,
                                      im->maxValue);
    benchmark::DoNotOptimize(low[0]);
  }
}
BENCHMARK(BM_WindowMin)->Arg(1)->Arg(3)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();

// The repair map with a 200 x 200 hole in the middle of the field.
std::vector<uint8_t> HoleMap() {
  std::vector<uint8_t> map(size_t(starfield::kWidth) * starfield::kHeight, 255);
  const int32_t x0 = starfield::kWidth / 2 - 100, y0 = starfield::kHeight / 2 - 100;
  for (int32_t y = y0; y < y0 + 200; ++y)
    for (int32_t x = x0; x < x0 + 200; ++x) map[size_t(y) * starfield::kWidth + size_t(x)] = 0;
  return map;
}

// The healing tool's defaults: patch radius 3, propagation 2, 20 random tries
// within 100 pixels.
void BM_Resynth200(benchmark::State& state) {
  const Velmora_VIB* im = Field();
  const std::vector<uint8_t> map = HoleMap();
  for (auto _ : state) {
    Velmora_VIB_HealResynth_SetSeed(1);
    Velmora_VIB* out = Velmora_VIB_HealResynth(im, nullptr, nullptr, map.data(), 3, 2, 0.5, 1.0, 20, 0, 100);
    benchmark::DoNotOptimize(out->red);
    Velmora_VIB_Free(out);
  }
}
BENCHMARK(BM_Resynth200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Inpaint200(benchmark::State& state) {
  const Velmora_VIB* im = Field();
  const std::vector<uint8_t> hole = HoleMap();
  for (auto _ : state) {
    std::vector<uint8_t> map = hole;
    Velmora_VIB* out = Velmora_VIB_HealInpainting(im, nullptr, nullptr, map.data());
    benchmark::DoNotOptimize(out->red);
    Velmora_VIB_Free(out);
  }
}
BENCHMARK(BM_Inpaint200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

VELMORA_BENCHMARK_MAIN();
