// Fractal flux on the 24-megapixel star field (stretched with gamma 2, as the
// tool expects non-linear data): the extraction for three ladder sizes, with
// the process's memory peak, and the preview job in each of the six modes.
#include <cstdio>
#include <cstring>

#include "app/state/state.h"
#include "app_bench_state.h"
#include "bench_main.h"
#include "image/filters/blur.h"
#include "image/fractal/flux_extraction.h"
#include "image/tone/tone.h"
#include "starfield.h"
#include "tools/frac/frac.h"

namespace {

Velmora_VIB* Field() {
  static Velmora_VIB* field = [] {
    Velmora_VIB* f = starfield::Image();
    Velmora_VIB_GammaCorrect_RGB(f, 2.0);
    return f;
  }();
  return field;
}

// The largest resident size of the process so far, in MiB.
double PeakMiB() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double kib = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atof(line + 6);
  std::fclose(f);
  return kib / 1024.0;
}

void Prepare(Velmora_State* s) {
  s->hImage = Field();
  s->hMask = Velmora_VIB_CloneRGB(Field());
  const size_t n = size_t(s->hMask->stride) * size_t(s->hMask->height);
  for (size_t i = 0; i < n; ++i) s->hMask->red[i] = s->hMask->green[i] = s->hMask->blue[i] = s->hMask->maxValue;
  Velmora_OrbFrac_State& fr = s->tools.OrbFrac;  // the main form's defaults
  fr.fracNegativeGain = 0, fr.fracPositiveGain = 50;
  fr.fracSmoothRadius = fr.fracDifferenceSigma = fr.fracMaskFeather = 0.5;
  fr.fracFilterSize = 0.75, fr.fracStrength = 200;
  fr.fracLumaMode = 0, fr.fracLumaExponent = 1;
  // The preview's cost does not depend on what the flux holds: a blurred
  // luminance stands in for an extracted one.
  Velmora_VIB* lum = Velmora_VIB_Clone(Field());
  Velmora_Fractal_ToLuminance(lum);
  fr.hFracFlux = Velmora_VIB_FractionalGaussianBlur(lum, nullptr, nullptr, 1.5);
  Velmora_VIB_Free(lum);
}
Velmora_State* State() { return app_bench::State(Prepare); }

void BM_FracExtract(benchmark::State& st) {
  const int32_t entry = int32_t(st.range(0));
  Field();
  const double before = PeakMiB();
  for (auto _ : st) {
    int32_t status = 0;
    Velmora_VIB* flux =
        Velmora_Fractal_ExtractFlux(Field(), entry, Velmora_Frac_MemoryBudget(), nullptr, nullptr, nullptr, &status);
    benchmark::DoNotOptimize(flux);
    if (flux) Velmora_VIB_Free(flux);
  }
  st.counters["peak_MiB"] = PeakMiB();
  st.counters["above_image_MiB"] = PeakMiB() - before;
}
BENCHMARK(BM_FracExtract)->Arg(0)->Arg(3)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FracPreview(benchmark::State& st) {
  Velmora_State* s = State();
  s->tools.OrbFrac.fracMode = int32_t(st.range(0));
  for (auto _ : st) {
    Velmora_VIB* p = Velmora_Frac_Preview(s);
    benchmark::DoNotOptimize(p);
    if (p) Velmora_VIB_Free(p);
  }
}
BENCHMARK(BM_FracPreview)->DenseRange(0, 5)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN();
