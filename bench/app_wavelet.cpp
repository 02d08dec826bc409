// The wavelet denoiser on the 24-megapixel star field: the expensive stage
// ("Next": base image, gain map, six layers of three planes, percentiles)
// without walking noise and with the largest walking-noise kernel (47 x 47,
// through the FFT), the main stage's preview over the whole image and over a
// box, the whole-image preview after a slider move, and one plane's walking-noise smoothing through the FFT against the
// direct sums.

#include "app_bench_state.h"
#include "bench_main.h"
#include "image/filters/convolve.h"
#include "image/spectral/fft_convolve.h"
#include "tools/sharp/sharp.h"
#include "tools/wavelet/wavelet.h"

namespace {

using app_bench::Field;

// Set-up values: grain 0.8 pixels; walk 0.5 (none) or 15.45 (the slider's top).
void Prepare(benchmark::State& st, double walk) {
  Field();  // made before timing starts
  for (auto _ : st) {
    Velmora_WaveletPrepared prepared;
    const auto r = Velmora_Wavelet_Prepare(Field(), Field(), 0.8, walk, 30, &prepared, nullptr, nullptr, nullptr);
    if (r != VELMORA_WAVELET_READY) st.SkipWithError("not enough memory");
    Velmora_Wavelet_FreePrepared(&prepared);
  }
}
void BM_WaveletSetup(benchmark::State& st) { Prepare(st, 0.5); }
BENCHMARK(BM_WaveletSetup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
void BM_WaveletSetupWalk47(benchmark::State& st) { Prepare(st, 15.45); }
BENCHMARK(BM_WaveletSetupWalk47)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The set-up stage on the field for the main stage's previews; false (the
// benchmark skipped) without room.
bool PrepareField(benchmark::State& st, Velmora_WaveletPrepared* prepared) {
  if (Velmora_Wavelet_Prepare(Field(), Field(), 0.8, 0.5, 0, prepared, nullptr, nullptr, nullptr) ==
      VELMORA_WAVELET_READY)
    return true;
  st.SkipWithError("not enough memory");
  return false;
}

// The main stage's controls as it opens.
Velmora_WaveletParams MainStageDefaults() {
  Velmora_WaveletParams p{};
  for (int j = 0; j < 4; ++j) p.scaleStrength[j] = 2.56 * 95;
  p.scaleStrength[4] = 2.56 * 50;
  p.originalShare = 0.1, p.scaleSpread = 3, p.colourStrength = 25, p.noiseLevel = 25, p.grainSize = 0.8;
  return p;
}

// The main stage's preview over the whole image (0) or a 512 x 512 box in
// the middle (1).
void BM_WaveletPreview(benchmark::State& st) {
  Velmora_WaveletPrepared prepared;
  if (!PrepareField(st, &prepared)) return;
  Velmora_WaveletParams p = MainStageDefaults();
  const int32_t w = Field()->width, h = Field()->height;
  int32_t box[4] = {0, 0, w, h};
  if (st.range(0) == 1) box[0] = w / 2 - 256, box[1] = h / 2 - 256, box[2] = w / 2 + 256, box[3] = h / 2 + 256;
  for (auto _ : st) {
    Velmora_VIB* out = Velmora_Wavelet_Preview(Field(), prepared, p, box, nullptr, nullptr);
    benchmark::DoNotOptimize(out);
    Velmora_VIB_Free(out);
  }
  Velmora_Wavelet_FreePrepared(&prepared);
}
BENCHMARK(BM_WaveletPreview)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The whole-image preview after one slider moved, the preview before it kept
// (as the main stage runs them): a scale strength (1, everything again), the
// original share (6), the colour strength (8) or the grain size (10). Each
// iteration moves the slider between two values. The second argument 0 runs
// without the kept luminance (every move a whole preview, as before it was
// kept), 1 with it.
void BM_WaveletPreviewAfterMove(benchmark::State& st) {
  Velmora_WaveletPrepared prepared;
  if (!PrepareField(st, &prepared)) return;
  Velmora_WaveletParams p = MainStageDefaults();
  const int32_t box[4] = {0, 0, Field()->width, Field()->height};
  Velmora_WaveletPreviewCache kept{};
  Velmora_WaveletPreviewCache* cache = st.range(1) ? &kept : nullptr;
  Velmora_VIB_Free(Velmora_Wavelet_Preview(Field(), prepared, p, box, nullptr, nullptr, false, nullptr, cache));
  int flip = 0;
  for (auto _ : st) {
    flip ^= 1;
    switch (st.range(0)) {
      case 1:
        p.scaleStrength[0] = 2.56 * (flip ? 90 : 95);
        break;
      case 6:
        p.originalShare = flip ? 0.2 : 0.1;
        break;
      case 8:
        p.colourStrength = flip ? 36 : 25;
        break;
      default:
        p.grainSize = flip ? 0.85 : 0.8;
        break;
    }
    Velmora_VIB* out = Velmora_Wavelet_Preview(Field(), prepared, p, box, nullptr, nullptr, false, nullptr, cache);
    benchmark::DoNotOptimize(out);
    Velmora_VIB_Free(out);
  }
  Velmora_Wavelet_FreePreviewCache(&kept);
  Velmora_Wavelet_FreePrepared(&prepared);
}
BENCHMARK(BM_WaveletPreviewAfterMove)
    ->Args({1, 1})
    ->Args({6, 0})
    ->Args({6, 1})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Args({10, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// One plane through the 47 x 47 walking-noise kernel.
void Walk47(benchmark::State& st, bool fft) {
  Velmora_VIB* psf = Application_Velmora_OrbWavelet_GenerateWalkingNoisePSF(15.45, 120);
  for (auto _ : st) {
    Velmora_VIB_Sample* out =
        fft ? Velmora_VIB_ConvolveChannelWithPSFByFFT(Field(), Field()->green, psf, nullptr, nullptr)
            : Velmora_VIB_ConvolveChannelWithPSF(Field(), Field()->green, psf, nullptr, nullptr);
    benchmark::DoNotOptimize(out);
    Velmora_VIB_PlaneFree(out);
  }
  Velmora_VIB_Free(psf);
}
void BM_WalkKernel47FFT(benchmark::State& st) { Walk47(st, true); }
BENCHMARK(BM_WalkKernel47FFT)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
void BM_WalkKernel47Direct(benchmark::State& st) { Walk47(st, false); }
BENCHMARK(BM_WalkKernel47Direct)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Wavelet sharpening: the scale extraction and one recombination.
void BM_SharpExtract(benchmark::State& st) {
  for (auto _ : st) {
    Velmora_VIB_Sample* layers[5];
    Velmora_VIB_Sample* guide = nullptr;
    Velmora_Sharp_Extract(Field(), nullptr, 0, layers, &guide, nullptr, nullptr, nullptr);
    for (Velmora_VIB_Sample* l : layers) Velmora_VIB_PlaneFree(l);
    Velmora_VIB_PlaneFree(guide);
  }
}
BENCHMARK(BM_SharpExtract)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

VELMORA_BENCHMARK_MAIN()
