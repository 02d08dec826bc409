// Super Structure on the 24-megapixel star field: the whole first preview
// (kernel spectrum, the three 8192 x 8192 transforms per channel, the
// composite with its defaults), the preview after a strength change (cached
// structure: no transform), and the 512 x 512 kernel alone. The process's
// memory peak is reported with the first preview (counters peak_MB, the
// resident high-water mark, and before_MB, the same before the first run).
#include <sys/resource.h>

#include "app/state/state.h"
#include "app_bench_state.h"
#include "bench_main.h"
#include "tools/life/life.h"

namespace {

using app_bench::Field;

double PeakMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

// The form's launch values, the detail step (a 25 x 25 median) as given.
Velmora_State* State(int32_t detail) {
  Velmora_State* state = app_bench::State();
  state->hImage = Field();
  Velmora_OrbLife_State& l = state->tools.OrbLife;
  l.lifeKernelPower = 9;
  l.lifeStructureScale = 11;
  l.lifeGamma = 0.5;
  l.lifeMaskFeather = 10;
  l.lifeSaturation = 50;
  l.lifeStrength = 100;
  l.lifeCompositeMode = 3;
  l.lifePasteMode = 3;
  l.lifeColourMode = 0;
  l.lifeDetailMode = detail;
  l.lifeLvS1Value = 0.5;
  l.lifeOriginalMode = 0.1;
  return state;
}

// Arg: the detail mode (1 the launch value, 0 without the median step).
void BM_LifePreview(benchmark::State& st) {
  Velmora_State* s = State(int32_t(st.range(0)));
  const double before = PeakMB();
  for (auto _ : st) {
    Velmora_Life_FreeCaches(s->tools.OrbLife);
    Velmora_VIB* out = Velmora_Life_Run(s);
    benchmark::DoNotOptimize(out);
    Velmora_VIB_Free(out);
  }
  Velmora_Life_FreeCaches(s->tools.OrbLife);
  st.counters["before_MB"] = before;
  st.counters["peak_MB"] = PeakMB();
}
BENCHMARK(BM_LifePreview)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_LifeStrengthChange(benchmark::State& st) {
  Velmora_State* s = State(0);
  Velmora_VIB_Free(Velmora_Life_Run(s));
  int32_t strength = 100;
  for (auto _ : st) {
    s->tools.OrbLife.lifeStrength = strength = strength == 100 ? 150 : 100;
    Velmora_VIB* out = Velmora_Life_Run(s);
    benchmark::DoNotOptimize(out);
    Velmora_VIB_Free(out);
  }
  Velmora_Life_FreeCaches(s->tools.OrbLife);
}
BENCHMARK(BM_LifeStrengthChange)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LifeKernel(benchmark::State& st) {
  Velmora_State* s = State(0);
  for (auto _ : st) {
    Velmora_VIB* k = Velmora_Life_Kernel(11, 9, s);
    benchmark::DoNotOptimize(k);
    Velmora_VIB_Free(k);
  }
}
BENCHMARK(BM_LifeKernel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN();
