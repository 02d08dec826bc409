// The rank filters on the 24-megapixel star field: the median of the 3 x 3 and
// 5 x 5 windows (vectorised), of the 7 x 7 window (sliding list), and CLAHE.
#include "bench_main.h"
#include "image/core/simd_level.h"

#include "image/rank/rank.h"
#include "starfield.h"

namespace {

const Velmora_VIB* Field() {
  static Velmora_VIB* image = starfield::Image();
  return image;
}

void BM_Median(benchmark::State& state) {
  const Velmora_VIB* image = Field();
  for (auto _ : state) {
    Velmora_VIB* out = Velmora_VIB_Median(image, int32_t(state.range(0)), nullptr, nullptr);
    benchmark::DoNotOptimize(out->red);
    Velmora_VIB_Free(out);
  }
}
BENCHMARK(BM_Median)->Arg(3)->Arg(5)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 3 x 3 median held to one vector unit (0 plain lanes, 1 AVX2, 2 AVX-512),
// as on processors without the wider ones.
void BM_Median3OnUnit(benchmark::State& state) {
  const Velmora_VIB* image = Field();
  const Velmora_SimdLevel highest = Velmora_SimdLevel(state.range(0));
  if (highest > Velmora_Simd_Level()) {
    state.SkipWithError("not on this processor");
    return;
  }
  const Velmora_SimdMask before = Velmora_Simd_Cap(highest);
  for (auto _ : state) {
    Velmora_VIB* out = Velmora_VIB_Median(image, 3, nullptr, nullptr);
    benchmark::DoNotOptimize(out->red);
    Velmora_VIB_Free(out);
  }
  Velmora_Simd_Cap(before);
}
BENCHMARK(BM_Median3OnUnit)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CLAHE(benchmark::State& state) {
  const Velmora_VIB* image = Field();
  for (auto _ : state) {
    Velmora_VIB* out = Velmora_VIB_CLAHE(image, int32_t(state.range(0)), nullptr, nullptr);
    benchmark::DoNotOptimize(out->red);
    Velmora_VIB_Free(out);
  }
}
BENCHMARK(BM_CLAHE)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN()
