// PSF generator and star synthesis: the PSF render at the preview size
// (512) and at the largest final size (4096), the synthesis' main stage
// (heal, detect, render) and its composite on the 24-megapixel star field.

#include "app/state/state.h"
#include "app_bench_state.h"
#include "bench_main.h"
#include "image/tone/levels.h"
#include "tools/gen/gen.h"
#include "tools/synth/synth.h"

namespace {

using app_bench::Field;

Velmora_State* State() { return app_bench::State(); }

// The default reflector of the generator.
Velmora_PsfGenParams Reflector() {
  Velmora_PsfGenParams p{};
  p.aperture = 200;
  p.focal = 1200;
  p.vanes = 4;
  p.vaneThickness = 16;
  p.vaneBlock = 16;
  p.obstruction = 25;
  p.obstructionLevel = 2;
  p.colourSpread = 100;
  p.rimBlocks = 12;
  p.clips = 3;
  p.clipSize = 10;
  p.tubeIntrusion = 20;
  p.tubeAngle = 120;
  return p;
}

Velmora_VIB* Render(int32_t n) {
  Velmora_VIB* a = Velmora_PsfGen_Aperture(Reflector(), n, nullptr, nullptr);
  Velmora_VIB* psf = Velmora_PsfGen_Diffract(a, nullptr, nullptr);
  Velmora_VIB_Free(a);
  return psf;
}

void BM_PsfRender(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  for (auto _ : state) {
    Velmora_VIB* psf = Render(n);
    benchmark::DoNotOptimize(psf);
    Velmora_VIB_Free(psf);
  }
}
BENCHMARK(BM_PsfRender)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two halves of the render: the drawing (with its blur) and the transform with the magnitude.
void BM_PsfAperture(benchmark::State& state) {
  for (auto _ : state) {
    Velmora_VIB* a = Velmora_PsfGen_Aperture(Reflector(), int32_t(state.range(0)), nullptr, nullptr);
    benchmark::DoNotOptimize(a);
    Velmora_VIB_Free(a);
  }
}
BENCHMARK(BM_PsfAperture)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PsfDiffract(benchmark::State& state) {
  Velmora_VIB* a = Velmora_PsfGen_Aperture(Reflector(), int32_t(state.range(0)), nullptr, nullptr);
  for (auto _ : state) {
    Velmora_VIB* psf = Velmora_PsfGen_Diffract(a, nullptr, nullptr);
    benchmark::DoNotOptimize(psf);
    Velmora_VIB_Free(psf);
  }
  Velmora_VIB_Free(a);
}
BENCHMARK(BM_PsfDiffract)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

// The star mask: every pixel whose red is above a quarter of the maximum, grown twice.
Velmora_VIB* StarMask() {
  static Velmora_VIB* mask = [] {
    Velmora_VIB* m = Velmora_VIB_Clone(Field());
    const Velmora_VIB_Sample level = m->maxValue / 4;
    for (size_t i = 0; i < Velmora_VIB_PlaneSamples(m); ++i) {
      const Velmora_VIB_Sample v = m->red[i] > level ? m->maxValue : 0;
      m->red[i] = m->green[i] = m->blue[i] = v;
    }
    Velmora_Synth_GrowMask(m, 2);
    return m;
  }();
  return mask;
}

void BM_SynthMainStage(benchmark::State& state) {
  Velmora_State* s = State();
  s->hImage = Field();
  s->hMask = StarMask();
  Velmora_OrbSynth_State& sy = s->tools.OrbSynth;
  for (auto _ : state) {
    state.PauseTiming();
    Velmora_VIB_Free(sy.hSynthPsf);
    sy.hSynthPsf = Render(1024);
    Velmora_Psf_SetOptics(sy.hSynthPsf, 1200, 200);
    Velmora_VIB_Normalize(sy.hSynthPsf);
    sy.job = Velmora_SynthExpensive{0, 70, 0, 0, 0.67};
    state.ResumeTiming();
    Application_Velmora_OrbSynth_MainThread(s);
    state.PauseTiming();
    Velmora_VIB_Free(sy.hSynthJobStars);
    Velmora_VIB_Free(sy.hSynthJobHealed);
    sy.hSynthJobStars = sy.hSynthJobHealed = nullptr;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SynthMainStage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Screen on the current image with a blend, gamma 1.5 and no blur: the
// composite a cheap control re-runs.
void BM_SynthComposite(benchmark::State& state) {
  static Velmora_VIB* stars = [] {
    Velmora_VIB* s = Velmora_VIB_Clone(Field());
    Velmora_VIB_Cap(s, s->maxValue);
    return s;
  }();
  const Velmora_SynthComposite p{3, 0.5, 1.5, 1.0, 0.2};
  for (auto _ : state) {
    Velmora_VIB* out = Velmora_Synth_Composite(stars, nullptr, Field(), p, false, nullptr);
    benchmark::DoNotOptimize(out);
    Velmora_VIB_Free(out);
  }
}
BENCHMARK(BM_SynthComposite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN()
