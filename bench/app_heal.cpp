// The heal tool's preview and one colour-picked boost on the 24-megapixel
// star field. The heal masks a 200 x 200 square in the middle and runs at the
// form's defaults (medium patches, no random tries, brightness limit off,
// search radius 200), with the mask as it is and grown by 3; the time covers
// the grown mask, the repair map and the resynthesis. The boost taps a star-
// free point of the sky at the default tolerance, in the lighten and in the
// lightness-preserving mode, before the mask blend.
#include <cstring>

#include "app_bench_state.h"
#include "bench_main.h"
#include "image/repair/resynth.h"
#include "starfield.h"
#include "tools/boost/boost.h"
#include "tools/heal/heal.h"

namespace {

using app_bench::Field;

Velmora_Mask* Square() {
  static Velmora_Mask* mask = [] {
    Velmora_Mask* m = Velmora_VIB_New(starfield::kWidth, starfield::kHeight);
    const int32_t x0 = starfield::kWidth / 2 - 100, y0 = starfield::kHeight / 2 - 100;
    for (int32_t y = y0; y < y0 + 200; ++y)
      for (int32_t x = x0; x < x0 + 200; ++x) {
        const uint32_t i = Velmora_VIB_Index(m, x, y);
        m->red[i] = m->green[i] = m->blue[i] = m->maxValue;
      }
    return m;
  }();
  return mask;
}

void BM_HealPreview200(benchmark::State& st) {
  Velmora_OrbHeal_Params p;
  std::memset(&p, 0, sizeof p);
  p.growRadius = int32_t(st.range(0)), p.patchIndex = 1, p.brightnessLimit = 1.0, p.searchRadius = 200;
  Field(), Square();  // made before the timing
  for (auto _ : st) {
    Velmora_VIB_HealResynth_SetSeed(1);
    Velmora_VIB* out = Velmora_Heal_Run(Field(), Square(), p, nullptr, nullptr);
    benchmark::DoNotOptimize(out);
    Velmora_VIB_Free(out);
  }
}
BENCHMARK(BM_HealPreview200)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_BoostTap(benchmark::State& st) {
  Field();
  for (auto _ : st) {
    Velmora_VIB* out = Velmora_Boost_Apply(Field(), Field(), 100, 100, 5, int32_t(st.range(0)), 0);
    benchmark::DoNotOptimize(out);
    Velmora_VIB_Free(out);
  }
}
BENCHMARK(BM_BoostTap)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

VELMORA_BENCHMARK_MAIN();
