// Deconvolution on the 24-megapixel star field: the whole job on the whole
// image (de-ringing mask, iterations with their SNR steps, blends, transfer)
// at the default settings and with the largest synthetic PSF, and the PSF
// convolution alone through the direct form and the FFT at growing kernels,
// which shows where the automatic choice changes path.

#include "app/state/state.h"
#include "app_bench_state.h"
#include "bench_main.h"
#include "image/core/workers.h"
#include "image/filters/convolve.h"
#include "image/spectral/fft_convolve.h"
#include "tools/decon/decon.h"

namespace {

using app_bench::Field;

// The state of a launch on the field with tracking on: the linear data is the
// field itself (unstretched), the mask covers everything, the box is the whole image.
void Prepare(Velmora_State* s) {
  s->hImage = Field();
  Velmora_OrbDecon_State& d = s->tools.OrbDecon;
  d.hDeconLinear = Field();
  d.hDeconLinearChroma = Field();
  Velmora_VIB* mask = Velmora_VIB_New(Field()->width, Field()->height);
  const size_t n = size_t(mask->stride) * size_t(mask->height);
  for (size_t i = 0; i < n; ++i) mask->red[i] = mask->green[i] = mask->blue[i] = mask->maxValue;
  s->hMask = mask;
}
Velmora_State* State() { return app_bench::State(Prepare); }

// Arguments: PSF radius slider, iteration slider, preview box width (0: the
// whole image; else a box of that width and two thirds of it high in the
// middle), de-ringing amount (0: no de-ringing mask of the whole image and no
// de-ringing blend: the iterations and the blends of the box alone). The tool's defaults are 5 and 5 (radius 0.75: a 7
// x 7 Moffat, 11 iterations); 190 is the largest radius (10 pixels: an 81 x 81 Moffat).
void BM_DeconJob(benchmark::State& st) {
  Velmora_State* s = State();
  Velmora_OrbDecon_State& d = s->tools.OrbDecon;
  d.deconPsfRadius = st.range(0) * 0.05 + 0.5;
  d.deconIterations = int32_t(2 * st.range(1) + 1);
  d.deconSnrWeight = 1.0, d.deconDeringFuzz = 4.0, d.deconDeringAmount = int32_t(st.range(3)), d.deconPsfModel = 4;
  const int32_t W = Field()->width, H = Field()->height;
  const int32_t bw = st.range(2) ? int32_t(st.range(2)) : W, bh = st.range(2) ? bw * 2 / 3 : H;
  d.deconJobBox[0] = (W - bw) / 2, d.deconJobBox[1] = (H - bh) / 2;
  d.deconJobBox[2] = d.deconJobBox[0] + bw, d.deconJobBox[3] = d.deconJobBox[1] + bh;
  for (auto _ : st) {
    d.bDeconJobBoxChanged = 1;
    d.deconLastDeringAmount = 0;  // the de-ringing mask is built every time
    Application_Velmora_OrbDecon_ProcessThread(s);
    benchmark::DoNotOptimize(d.hDeconJobResult);
    Velmora_VIB_Free(d.hDeconJobResult);
    Velmora_VIB_Free(d.hDeconJobTracking);
    d.hDeconJobResult = d.hDeconJobTracking = nullptr;
  }
  st.counters["taps"] = double(Velmora_Decon_MoffatSize(d.deconPsfRadius)) * Velmora_Decon_MoffatSize(d.deconPsfRadius);
}
BENCHMARK(BM_DeconJob)
    ->Args({5, 5, 1500, 0})
    ->Args({190, 5, 1500, 0})
    ->Args({5, 5, 1500, 50})
    ->Args({5, 5, 0, 50})
    ->Args({190, 5, 0, 50})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A later preview: the first one at the arguments of BM_DeconJob (not timed),
// then the de-ringing slider moved by 10 and the preview timed (the mask
// kept before its spread runs its clipping again, the box starts from its
// kept iterations).
void BM_DeconJobNextAmount(benchmark::State& st) {
  Velmora_State* s = State();
  Velmora_OrbDecon_State& d = s->tools.OrbDecon;
  d.deconPsfRadius = st.range(0) * 0.05 + 0.5;
  d.deconIterations = int32_t(2 * st.range(1) + 1);
  d.deconSnrWeight = 1.0, d.deconDeringFuzz = 4.0, d.deconDeringAmount = int32_t(st.range(3)), d.deconPsfModel = 4;
  const int32_t W = Field()->width, H = Field()->height;
  const int32_t bw = st.range(2) ? int32_t(st.range(2)) : W, bh = st.range(2) ? bw * 2 / 3 : H;
  d.deconJobBox[0] = (W - bw) / 2, d.deconJobBox[1] = (H - bh) / 2;
  d.deconJobBox[2] = d.deconJobBox[0] + bw, d.deconJobBox[3] = d.deconJobBox[1] + bh;
  auto drop = [&d]() {
    Velmora_VIB_Free(d.hDeconJobResult);
    Velmora_VIB_Free(d.hDeconJobTracking);
    d.hDeconJobResult = d.hDeconJobTracking = nullptr;
  };
  d.bDeconJobBoxChanged = 1;
  d.deconLastDeringAmount = 0;
  Application_Velmora_OrbDecon_ProcessThread(s);
  drop();
  int32_t step = 10;
  for (auto _ : st) {
    d.deconDeringAmount += step;
    step = -step;
    Application_Velmora_OrbDecon_ProcessThread(s);
    benchmark::DoNotOptimize(d.hDeconJobResult);
    drop();
  }
}
BENCHMARK(BM_DeconJobNextAmount)->Args({5, 5, 1500, 50})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One plane through a Moffat PSF of the given side: argument 1 chooses the
// direct form (1) or the FFT (2).
void BM_PsfConvolution(benchmark::State& st) {
  const double radius = double(st.range(0) - 1) / 8.0;  // MoffatSize gives back the side
  Velmora_VIB* psf = Velmora_Decon_SyntheticPSF(4, radius, Field());
  Velmora_PSFConvolver* c = Velmora_PSFConvolver_New(psf, Velmora_PSFConvolver_Path(st.range(1)));
  for (auto _ : st) {
    Velmora_VIB_Sample* out = Velmora_PSFConvolver_Run(c, Field(), Field()->green, nullptr, nullptr);
    benchmark::DoNotOptimize(out);
    Velmora_VIB_PlaneFree(out);
  }
  st.counters["side"] = psf->width;
  Velmora_PSFConvolver_Free(c);
  Velmora_VIB_Free(psf);
}
BENCHMARK(BM_PsfConvolution)
    ->ArgsProduct({{7, 11, 15, 17, 21, 27}, {1, 2}})
    ->Args({81, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN()
