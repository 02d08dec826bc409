// The second denoiser's preview on the 24-megapixel star field: the first run
// over the whole image (gain map, support map, modulation, chroma reference,
// luminance smoothing and blend) and a later run after a smoothing change
// (the gain, support and chroma caches reused). The "linear" reference is
// the field itself, the processed image the field under a gamma of 0.4.
// bench/compare_denoise2.py times an OpenCV stand-in beside it.
#include <cstdlib>

#include "app/state/state.h"
#include "app_bench_state.h"
#include "bench_main.h"
#include "image/tone/tone.h"
#include "starfield.h"
#include "tools/denoise2/denoise2.h"

namespace {

void Prepare(Velmora_State* s) {
  Velmora_VIB* linear = starfield::Image();
  s->hImage = Velmora_VIB_Clone(linear);
  Velmora_VIB_GammaCorrect_RGB(s->hImage, 0.4);
  Velmora_OrbDenoise2_State& d = s->tools.OrbDenoise2;
  d.hDenoiseLinearRef = linear;
  Velmora_Denoise2Params& p = d.params;  // the launch values, box over the whole image
  p.jobBox[2] = starfield::kWidth, p.jobBox[3] = starfield::kHeight;
  p.blendAmount = 42.0 * 42.0 * 0.01, p.supportScaleBase = 2.0, p.lumaSmoothing = 0.75, p.supportGamma = 2.2;
  p.chromaSmoothing = 0.75, p.supportGrowPasses = 3, p.denoiseMode = 1;
}
Velmora_State* State() { return app_bench::State(Prepare); }

void Reset(Velmora_OrbDenoise2_State& d) {
  for (Velmora_VIB** v : {&d.hDenoiseJobOutput, &d.hDenoiseChromaRef, &d.hDenoiseSupportMap}) {
    Velmora_VIB_Free(*v);
    *v = nullptr;
  }
  std::free(d.pDenoiseGainMap);
  std::free(d.pDenoiseModulation);
  d.pDenoiseGainMap = d.pDenoiseModulation = nullptr;
  d.lastRun = Velmora_Denoise2Params{};
}

void BM_Denoise2FirstRun(benchmark::State& bs) {
  Velmora_OrbDenoise2_State& d = State()->tools.OrbDenoise2;
  for (auto _ : bs) {
    Reset(d);
    d.params.bJobBoxChanged = 1;
    Application_Velmora_OrbDenoise2_ProcessThread(State());
    benchmark::DoNotOptimize(d.hDenoiseJobOutput);
  }
  Reset(d);
}
BENCHMARK(BM_Denoise2FirstRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Denoise2LaterRun(benchmark::State& bs) {
  Velmora_OrbDenoise2_State& d = State()->tools.OrbDenoise2;
  Reset(d);
  d.params.bJobBoxChanged = 1;
  Application_Velmora_OrbDenoise2_ProcessThread(State());
  d.params.bJobBoxChanged = 0;
  d.lastRun = d.params;
  d.params.lumaSmoothing = 1.0;  // a smoothing change: the caches stay
  for (auto _ : bs) {
    Application_Velmora_OrbDenoise2_ProcessThread(State());
    benchmark::DoNotOptimize(d.hDenoiseJobOutput);
  }
  d.params.lumaSmoothing = 0.75;
  Reset(d);
}
BENCHMARK(BM_Denoise2LaterRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

VELMORA_BENCHMARK_MAIN()
