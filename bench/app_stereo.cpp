// The stereo tool on the 24-megapixel star field: its first run (every cached
// term built), the structure map alone, the volume term's two wide blurs, one
// plane under a blur as wide as the support maps use (sigma in the thousands,
// the box-stack path), and a later run that reuses the caches (mixing, views,
// rendering). bench/compare_stereo.py times OpenCV beside it.

#include "app/state/state.h"
#include "app_bench_state.h"
#include "bench_main.h"
#include "image/filters/blur.h"
#include "image/geometry/parallax.h"
#include "starfield.h"
#include "tools/stereo/stereo.h"

namespace {

using app_bench::Field;

void Prepare(Velmora_State* s) {
  s->hImage = Field();
  Velmora_StereoParams& p = s->tools.OrbStereo.params;  // the launch values
  p.blurredLumaSubtract = 25, p.structureScaleBase = 1.6, p.distanceWeight = 25, p.depthGamma = 1.0;
  p.lumaToVolume = 75, p.structureAmount = 50, p.stereoMaxShift = starfield::kWidth / 80;
  p.stereoConvergence = 50, p.brightnessWeight = 0, p.stereoMode = 0;
}
Velmora_State* State() { return app_bench::State(Prepare); }

void FreeCaches(Velmora_OrbStereo_State& st) {
  for (Velmora_VIB** v : {&st.hStereoStructureCache, &st.hStereoVolumeBase, &st.hStereoSubtractCache,
                          &st.hStereoJobOutput, &st.hStereoDepthMap, &st.hStereoResult}) {
    Velmora_VIB_Free(*v);
    *v = nullptr;
  }
  st.bStereoPrepared = 0;  // a first run makes the launch's copy of the image again
}

void BM_StereoFirstRun(benchmark::State& bs) {
  Velmora_OrbStereo_State& st = State()->tools.OrbStereo;
  for (auto _ : bs) {
    FreeCaches(st);
    Application_Velmora_OrbStereo_ProcessThread(State());
    benchmark::DoNotOptimize(st.hStereoJobOutput);
  }
  FreeCaches(st);
}
BENCHMARK(BM_StereoFirstRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_StereoLaterRun(benchmark::State& bs) {
  Velmora_OrbStereo_State& st = State()->tools.OrbStereo;
  FreeCaches(st);
  Application_Velmora_OrbStereo_ProcessThread(State());
  for (auto _ : bs) {
    Application_Velmora_OrbStereo_ProcessThread(State());
    benchmark::DoNotOptimize(st.hStereoJobOutput);
  }
  FreeCaches(st);
}
BENCHMARK(BM_StereoLaterRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StereoStructureMap(benchmark::State& bs) {
  const double base = bs.range(0) / 10.0;
  for (auto _ : bs) {
    Velmora_VIB* s = Velmora_Stereo_GreyStructureMap(Field(), base, State());
    benchmark::DoNotOptimize(s);
    Velmora_VIB_Free(s);
  }
}
BENCHMARK(BM_StereoStructureMap)->Arg(16)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_StereoVolumeBase(benchmark::State& bs) {
  for (auto _ : bs) {
    Velmora_VIB* v = Velmora_Stereo_GreyVolumeBase(Field(), State());
    benchmark::DoNotOptimize(v);
    Velmora_VIB_Free(v);
  }
}
BENCHMARK(BM_StereoVolumeBase)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_WideBlurChannel(benchmark::State& bs) {
  const double sigma = double(bs.range(0));
  for (auto _ : bs) {
    Velmora_VIB_Sample* out =
        Velmora_VIB_FractionalGaussianBlurChannel(Field(), Field()->green, nullptr, nullptr, sigma);
    benchmark::DoNotOptimize(out);
    Velmora_VIB_PlaneFree(out);
  }
}
BENCHMARK(BM_WideBlurChannel)->Arg(500)->Arg(15625)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StereoViews(benchmark::State& bs) {
  Velmora_VIB* depth = Velmora_VIB_Clone(Field());
  for (auto _ : bs) {
    Velmora_VIB *left = nullptr, *right = nullptr;
    Velmora_VIB_ParallaxViews(Field(), depth, starfield::kWidth / 80, 50, &left, &right);
    benchmark::DoNotOptimize(left);
    Velmora_VIB_Free(left);
    Velmora_VIB_Free(right);
  }
  Velmora_VIB_Free(depth);
}
BENCHMARK(BM_StereoViews)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN()
