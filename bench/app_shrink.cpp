// Star shrink on the 24-megapixel star field with a star mask (the pixels
// well above the background, grown by two pixels): one pass of ten iterations, the
// launch values (2 passes x 10 iterations, colour median 2, halo 1.5), and
// the maximum (11 passes x 30 iterations).
#include <algorithm>
#include <vector>

#include "app_bench_state.h"
#include "bench_main.h"
#include "tools/shrink/shrink.h"

namespace {

using app_bench::Field;

Velmora_VIB* StarMask() {
  static Velmora_VIB* mask = [] {
    const Velmora_VIB* f = Field();
    Velmora_VIB* m = Velmora_VIB_CloneRGB(f);
    const size_t n = size_t(f->stride) * size_t(f->height);
    std::vector<Velmora_VIB_Sample> g(f->green, f->green + n);
    std::nth_element(g.begin(), g.begin() + n / 2, g.end());
    const Velmora_VIB_Sample level = g[n / 2] * 3;
    for (size_t i = 0; i < n; ++i) m->red[i] = f->green[i] > level ? m->maxValue : 0;
    Velmora_Shrink_GrowMask(m);
    Velmora_Shrink_GrowMask(m);
    std::copy(m->red, m->red + n, m->green);
    std::copy(m->red, m->red + n, m->blue);
    return m;
  }();
  return mask;
}

// One pass of ten iterations (the two working copies included).
void BM_ShrinkPass(benchmark::State& st) {
  StarMask();
  for (auto _ : st) {
    Velmora_VIB* out = Velmora_Shrink_Erode(Field(), StarMask(), 10, int32_t(st.range(0)), 0.85, nullptr, nullptr);
    benchmark::DoNotOptimize(out);
    Velmora_VIB_Free(out);
  }
}
BENCHMARK(BM_ShrinkPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShrinkApply(benchmark::State& st) {
  StarMask();
  Velmora_ShrinkParams p{};
  p.extraPasses = int32_t(st.range(0)), p.iterations = int32_t(st.range(1));
  p.keep = 0.85f, p.medianSize = 2, p.haloSigma = 1.5, p.mode = 1;
  for (auto _ : st) {
    Velmora_VIB* cache = nullptr;
    int32_t size = 0;
    Velmora_VIB* out = Velmora_Shrink_Apply(Field(), StarMask(), p, &cache, &size, nullptr, nullptr);
    benchmark::DoNotOptimize(out);
    Velmora_VIB_Free(out);
    Velmora_VIB_Free(cache);
  }
}
BENCHMARK(BM_ShrinkApply)->Args({1, 10})->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShrinkApply)->Args({10, 30})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN();
