// Entropy boost on the 24-megapixel star field: the map of Do at each of
// its three resolutions, the realtime preview with and without its SNR
// equalisation (tracking off and on), the preview after a moved control,
// and the SNR equalisation alone.

#include "app/state/state.h"
#include "app_bench_state.h"
#include "bench_main.h"
#include "tools/boost2/boost2.h"

namespace {

using app_bench::Field;

Velmora_State* State() { return app_bench::State(); }

Velmora_VIB* Map() {
  static Velmora_VIB* map = Velmora_Boost2_EntropyMap(Field(), Field(), 0, State());
  return map;
}

// The launch values: strength 100 %, feather 10, mask 50 %, balance 50, all channels.
Velmora_Boost2_Params Defaults(bool tracking) {
  return Velmora_Boost2_Params{100, 50, 10, 50, 0, 0, uint8_t(tracking)};
}

void BM_Boost2EntropyMap(benchmark::State& st) {
  for (auto _ : st) {
    Velmora_VIB* map = Velmora_Boost2_EntropyMap(Field(), Field(), int32_t(st.range(0)), State());
    benchmark::DoNotOptimize(map);
    Velmora_VIB_Free(map);
  }
}
BENCHMARK(BM_Boost2EntropyMap)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg 0: tracking off (the SNR step runs), 1: tracking on.
void BM_Boost2Preview(benchmark::State& st) {
  Velmora_VIB* map = Map();
  for (auto _ : st) {
    Velmora_VIB* out = Velmora_Boost2_Composite(Field(), map, Defaults(st.range(0) != 0), State());
    benchmark::DoNotOptimize(out);
    Velmora_VIB_Free(out);
  }
}
BENCHMARK(BM_Boost2Preview)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The preview after a control moved, as the tool runs it on its own image
// and map: what the preview before made is kept (one preview before the
// timing makes it). First arg: the mask strength (0; the lightness and the
// feathered mask are kept), the strength (1) or the balance (2; the
// lightness is kept, the mask made again); second arg as above.
void BM_Boost2PreviewMoved(benchmark::State& st) {
  Velmora_State* state = State();
  Velmora_OrbBoost2_State& b2 = state->tools.OrbBoost2;
  state->hImage = Field();
  b2.hBoost2EntropyMap = Map();
  Velmora_Boost2_Params p = Defaults(st.range(1) != 0);
  Velmora_VIB_Free(Velmora_Boost2_Composite(Field(), Map(), p, state));
  for (auto _ : st) {
    if (st.range(0) == 0) p.maskStrength = p.maskStrength == 50 ? 51 : 50;
    if (st.range(0) == 1) p.strength = p.strength == 100 ? 90 : 100;
    if (st.range(0) == 2) p.balance = p.balance == 50 ? 60 : 50;
    Velmora_VIB* out = Velmora_Boost2_Composite(Field(), Map(), p, state);
    benchmark::DoNotOptimize(out);
    Velmora_VIB_Free(out);
  }
  Velmora_Boost2_DropKept(&b2);
  b2.hBoost2EntropyMap = nullptr;
  state->hImage = nullptr;
}
BENCHMARK(BM_Boost2PreviewMoved)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

void BM_Boost2EqualizeSNR(benchmark::State& st) {
  Velmora_VIB* processed = Velmora_Boost2_Composite(Field(), Map(), Defaults(true), State());
  for (auto _ : st) {
    Velmora_VIB* out = Velmora_Boost2_EqualizeSNR(processed, Field(), State());
    benchmark::DoNotOptimize(out);
    Velmora_VIB_Free(out);
  }
  Velmora_VIB_Free(processed);
}
BENCHMARK(BM_Boost2EqualizeSNR)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN();
