// The gradient removal job on the 24-megapixel star field: the models and the
// composite at map sizes 128 and 1024 (gradient only, and with the defective
// column corrector, the row banding corrector and the whole-image banding
// estimates, brightest and darkest), and the voted row offsets alone (100
// passes at most over the three colour planes), the step that dominates the
// banding modes 1 and 2.
#include "app_bench_state.h"
#include "bench_main.h"
#include "tools/wipe/wipe_banding.h"
#include "tools/wipe/wipe_models.h"

namespace {

using app_bench::Field;

void BM_WipeJob(benchmark::State& st) {
  Velmora_WipeParams p;
  p.mapSize = int32_t(st.range(0));
  p.window = p.mapSize / 4;
  p.radius = 2;
  p.bandingMode = int32_t(st.range(1));
  for (auto _ : st) {
    Velmora_WipeModels models;
    Velmora_VIB* work = Velmora_VIB_Clone(Field());
    Velmora_Wipe_BuildModels(work, nullptr, p, &models, nullptr, nullptr, nullptr);
    Velmora_VIB_Free(work);
    Velmora_VIB* out = Velmora_Wipe_Composite(Field(), models, p);
    Velmora_VIB_Free(out);
    Velmora_Wipe_FreeModels(&models);
  }
}
BENCHMARK(BM_WipeJob)
    ->Args({128, 0})
    ->Args({1024, 0})
    ->Args({128, 1})
    ->Args({128, 4})
    ->Args({128, 7})
    ->Args({128, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_WipeDefectRows(benchmark::State& st) {
  Velmora_VIB* o = Velmora_VIB_New(Field()->width, Field()->height);
  for (auto _ : st) {
    o->red[0] = o->green[0] = o->blue[0] = 99 * 4096;
    st.counters["passes"] = Application_OrbWipe_Banding_BiasCorrect_DefectiveSensorRow(o, Field(), true);
  }
  Velmora_VIB_Free(o);
}
BENCHMARK(BM_WipeDefectRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

VELMORA_BENCHMARK_MAIN();
