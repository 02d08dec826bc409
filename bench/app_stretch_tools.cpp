// The wait after a setter change in the two global-stretch tools, on the
// 24-megapixel star field: the whole preview job of AutoDev and of Develop,
// and Develop's steps on their own (black/white points on the blurred copy,
// the three curve workers, the display histogram), so that the dominating
// step shows. The picture view's redraw is timed by ui_picture_view.

#include <algorithm>
#include <cmath>

#include "app/state/state.h"
#include "app_bench_state.h"
#include "bench_main.h"

#include "image/analysis/stats.h"
#include "image/core/workers.h"
#include "tools/autodev/autodev.h"
#include "tools/curve/curve.h"

namespace {

using app_bench::Field;

void Prepare(Velmora_State* s) {
  Velmora_OrbAutodev_State& ad = s->tools.OrbAutodev;  // the launch values
  ad.autodevDetailSigma = 0.5, ad.autodevGamma = 1.0, ad.autodevFinalPassAmount = 0.5;
  ad.autodevOutsideRoIWeight = 0.15;
  Velmora_OrbCurve_State& cu = s->tools.OrbCurve;  // gamma 2.5, blur 2 pixels
  cu.curveGammaLevel = 250, cu.curveRangeRadius = 2.0, cu.curveShadowFactor = 0.05, cu.curveRangeMode = 0;
  cu.curveWeightRed = cu.curveWeightGreen = cu.curveWeightBlue = 100;
}
Velmora_State* State() { return app_bench::State(Prepare); }

void BM_AutodevPreview(benchmark::State& st) {
  const int32_t roi[4] = {0, 0, Field()->width - 1, Field()->height - 1};
  for (auto _ : st) {
    Velmora_VIB* out = Velmora_Autodev_Stretch(State(), Velmora_VIB_CloneRGB(Field()), roi, nullptr);
    benchmark::DoNotOptimize(out);
    Velmora_VIB_Free(out);
  }
}
BENCHMARK(BM_AutodevPreview)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 16.8-megapixel mono image (the green plane of a 5000 x 3360 field in all
// three planes), as a mono camera's frame reaches AutoDev: grey at launch.
Velmora_VIB* MonoField() {
  static Velmora_VIB* mono = [] {
    Velmora_VIB* f = starfield::Image(5000, 3360);
    const size_t n = Velmora_VIB_PlaneSamples(f);
    std::copy(f->green, f->green + n, f->red);
    std::copy(f->green, f->green + n, f->blue);
    return f;
  }();
  return mono;
}
const bool kMonoFirst = velmora_bench::MakeBeforeTiming([] { MonoField(); });

void BM_AutodevMono(benchmark::State& st) {
  const int32_t roi[4] = {0, 0, MonoField()->width - 1, MonoField()->height - 1};
  State()->tools.OrbAutodev.bAutodevGrey = 1;
  for (auto _ : st) {
    Velmora_VIB* out = Velmora_Autodev_Stretch(State(), Velmora_VIB_CloneRGB(MonoField()), roi, nullptr);
    benchmark::DoNotOptimize(out);
    Velmora_VIB_Free(out);
  }
  State()->tools.OrbAutodev.bAutodevGrey = 0;
}
BENCHMARK(BM_AutodevMono)->Unit(benchmark::kMillisecond)->UseRealTime();

// After a setter change (what the job keeps of its source reused), and the
// first preview of an entry or after a move of the blur radius (renewed).
void DevelopPreview(benchmark::State& st, bool first) {
  Velmora_Curve_ForgetSource(State());
  Velmora_VIB_Free(Velmora_Curve_Stretch(State(), Field(), true));
  for (auto _ : st) {
    if (first) Velmora_Curve_ForgetSource(State());
    Velmora_VIB* out = Velmora_Curve_Stretch(State(), Field(), true);
    benchmark::DoNotOptimize(out);
    Velmora_VIB_Free(out);
  }
}
void BM_DevelopPreview(benchmark::State& st) { DevelopPreview(st, false); }
BENCHMARK(BM_DevelopPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_DevelopFirstPreview(benchmark::State& st) { DevelopPreview(st, true); }
BENCHMARK(BM_DevelopFirstPreview)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DevelopBlackWhitePoints(benchmark::State& st) {
  for (auto _ : st) {
    Velmora_VIB_Sample v[6];
    Velmora_VIB_GetMinMaxValuesRGBFiltered(Field(), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], 2.0, nullptr, nullptr);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_DevelopBlackWhitePoints)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DevelopCurves(benchmark::State& st) {
  Velmora_VIB* img = Velmora_VIB_CloneRGB(Field());
  for (auto _ : st) {
    Velmora_CurveRecord r[3] = {};
    r[0].maxValue = img->maxValue, r[0].width = img->width, r[0].height = img->height, r[0].stride = img->stride;
    r[0].exponent = 0.4, r[0].maxPow = std::pow(double(img->maxValue), 0.4);
    r[0].planes[0] = img->red, r[0].planes[1] = img->green, r[0].planes[2] = img->blue;
    Velmora_VIB_Workers_RunIndexed(Application_Velmora_OrbCurve_GammaThread, r, 3, &Velmora_CurveRecord::index);
  }
  Velmora_VIB_Free(img);
}
BENCHMARK(BM_DevelopCurves)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DevelopHistogram(benchmark::State& st) {
  double h[256];
  for (auto _ : st) {
    Velmora_Curve_Histogram(Field(), h);
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_DevelopHistogram)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN();
