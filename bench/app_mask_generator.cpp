// The mask generator's operators on the 24-megapixel star field, each as the
// whole job computes it after its source (raw mask, two-level clean-up),
// with the generator's default size 8 and offset 8. The star extraction
// (blur iterations) and the noise operator (openings and closings) dominate.
// Also the mask editor's Invert on a mask of that size.
#include "app_bench_state.h"
#include "bench_main.h"
#include "tools/extract/extract.h"

namespace {

using app_bench::Field;

void BM_MaskGenerator(benchmark::State& st) {
  const Velmora_VIB_Sample M = Field()->maxValue;
  const int32_t op = int32_t(st.range(0));
  // Thresholds that give each operator something to do: 90 % of the maximum,
  // or the top tenth for the operators that keep a share of the pixels.
  const Velmora_VIB_Sample t = op == VELMORA_GEN_DISC ? M / 4 : Velmora_VIB_Sample(double(M) * 0.9);
  const Velmora_ExtractParams p{8, 8, 0, op, 0, t};
  for (auto _ : st) {
    Velmora_VIB* mask = Velmora_Extract_Generate(Field(), nullptr, p, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(mask);
    Velmora_VIB_Free(mask);
  }
}
BENCHMARK(BM_MaskGenerator)->DenseRange(0, 12)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// One filter iteration of the star extraction alone (sigma 8, limit 128).
void BM_MaskFilterIteration(benchmark::State& st) {
  for (auto _ : st) {
    st.PauseTiming();
    Velmora_VIB* work = Velmora_VIB_Clone(Field());
    st.ResumeTiming();
    Velmora_Extract_ApplyFilterIteration(work, 8.0, 128, 0, nullptr, nullptr);
    benchmark::DoNotOptimize(work);
    st.PauseTiming();
    Velmora_VIB_Free(work);
    st.ResumeTiming();
  }
}
BENCHMARK(BM_MaskFilterIteration)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The mask editor's Invert (a whole-mask edit under its button) on a mask of
// the field's size: the top tenth of the field's red samples set.
void BM_MaskInvert(benchmark::State& st) {
  Velmora_VIB* mask = Velmora_VIB_Clone(Field());
  const Velmora_VIB_Sample t = Velmora_VIB_Sample(double(mask->maxValue) * 0.9);
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(mask); ++i)
    mask->red[i] = mask->green[i] = mask->blue[i] = mask->red[i] >= t ? mask->maxValue : 0;
  for (auto _ : st) {
    Velmora_VIB* inverted = Velmora_Extract_Invert(mask);
    benchmark::DoNotOptimize(inverted);
    Velmora_VIB_Free(inverted);
  }
  Velmora_VIB_Free(mask);
}
BENCHMARK(BM_MaskInvert)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

VELMORA_BENCHMARK_MAIN();
