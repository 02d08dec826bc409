// The HDR tool on the 24-megapixel star field: the time from launch to the
// first preview at the default settings (the luminance optimisation with its
// plane built), a recombination that reuses that plane, and the equalising
// mode with its caches built (the local histogram equalisation on the image,
// binning 1) and reused.
#include <cstring>

#include "app_bench_state.h"
#include "bench_main.h"
#include "tools/bright/bright.h"

namespace {

using app_bench::Field;

Velmora_OrbBright_State Defaults(int32_t mode) {
  Velmora_OrbBright_State a;
  std::memset(&a, 0, sizeof a);
  a.jobMode = mode, a.jobInherit = 1, a.jobContextSize = 999, a.jobBinIndex = 0, a.jobFade = 1.0, a.jobRatio = 1.2;
  return a;
}

void Run(benchmark::State& st, int32_t mode, bool fresh) {
  Velmora_OrbBright_State area = Defaults(mode);
  if (!fresh) Velmora_VIB_Free(Velmora_Bright_Run(Field(), area, false, nullptr, nullptr, nullptr));
  for (auto _ : st) {
    if (fresh) Velmora_Bright_FreeCaches(area);
    Velmora_VIB* out = Velmora_Bright_Run(Field(), area, false, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(out);
    Velmora_VIB_Free(out);
  }
  Velmora_Bright_FreeCaches(area);
}

void BM_BrightFirstPreview(benchmark::State& st) { Run(st, 5, true); }
BENCHMARK(BM_BrightFirstPreview)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_BrightRecombine(benchmark::State& st) { Run(st, 5, false); }
BENCHMARK(BM_BrightRecombine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_BrightEqualiseFresh(benchmark::State& st) { Run(st, 0, true); }
BENCHMARK(BM_BrightEqualiseFresh)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_BrightEqualiseCached(benchmark::State& st) { Run(st, 0, false); }
BENCHMARK(BM_BrightEqualiseCached)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

VELMORA_BENCHMARK_MAIN();
