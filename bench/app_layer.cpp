// The layer and LRGB tools on the 24-megapixel star field: the layer composite
// at a half strength with the cap and the mid-tone luminance mask, single
// paste modes, the entropy-window lightness filter at radius 2, and the LRGB
// synthetic luminance from the field's three channels as mono frames.
#include "app/file_flows/side_files.h"
#include "app_bench_state.h"
#include "bench_main.h"
#include "image/analysis/entropy_window.h"
#include "image/compose/blend.h"
#include "tools/layer/layer.h"
#include "tools/lrgb/lrgb.h"

namespace {

using app_bench::Field;

// The field mirrored left to right: a foreground unlike the background.
Velmora_VIB* Mirror() {
  static Velmora_VIB* mirror = [] {
    const Velmora_VIB* f = Field();
    Velmora_VIB* m = Velmora_VIB_Clone(f);
    for (int32_t y = 0; y < f->height; ++y)
      for (int32_t x = 0; x < f->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(m, x, y), j = Velmora_VIB_Index(f, f->width - 1 - x, y);
        m->red[i] = f->red[j], m->green[i] = f->green[j], m->blue[i] = f->blue[j];
      }
    return m;
  }();
  return mirror;
}

void BM_LayerCompose(benchmark::State& st) {
  Velmora_LayerParams p{};
  p.pasteMode = int32_t(st.range(0));
  p.strength = 50;
  p.rangeMode = 0;
  p.lumaMaskMode = 4;
  p.lumaPower = 1.0;
  p.amount = 0.5;
  Mirror();  // the field and its mirror are built before the clock runs
  for (auto _ : st)
    Velmora_VIB_Free(Application_Velmora_OrbLayer_Compose(Field(), Mirror(), nullptr, p, nullptr, nullptr));
}
BENCHMARK(BM_LayerCompose)->Arg(0)->Arg(11)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LayerBlend(benchmark::State& st) {
  // The strength step alone: the peer's addWeighted.
  Mirror();
  for (auto _ : st) Velmora_VIB_Free(Velmora_VIB_BlendPow(Field(), Mirror(), 50));
}
BENCHMARK(BM_LayerBlend)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EntropyWindow(benchmark::State& st) {
  Field();
  for (auto _ : st) Velmora_VIB_Free(Velmora_VIB_EntropyWindow(Field(), uint32_t(st.range(0)), nullptr, nullptr));
}
BENCHMARK(BM_EntropyWindow)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The field's red, green and blue as the loaders keep mono frames: one plane each.
Velmora_VIB* Frame(int channel) {
  Velmora_VIB* frame = Velmora_VIB_Clone(Field());
  Velmora_SideFile_LRGBFrame(frame, channel);
  return frame;
}

void BM_LRGBSynthetic(benchmark::State& st) {
  static Velmora_VIB* frames[3] = {Frame(0), Frame(1), Frame(2)};
  for (auto _ : st) {
    Velmora_LRGBResult r{};
    Application_Velmora_OrbLRGB_Compose({nullptr, frames[0], frames[1], frames[2]}, {0, 3, 0, 60, 60, 60}, nullptr,
                                        nullptr, &r);
    Velmora_VIB_Free(r.composite);
    Velmora_VIB_Free(r.luminance);
    Velmora_VIB_Free(r.preview);
  }
}
BENCHMARK(BM_LRGBSynthetic)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN();
