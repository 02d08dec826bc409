// The 2-D FFT of a 4096 x 4096 plane, and the entropy map, SNR equalisation and
// PSF convolution on the 24-megapixel star field.
#include "bench_main.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "image/analysis/entropy.h"
#include "image/filters/blur.h"
#include "image/filters/convolve.h"
#include "image/filters/snr.h"
#include "image/spectral/fft.h"
#include "starfield.h"

namespace {

const Velmora_VIB* Field() {
  static Velmora_VIB* image = starfield::Image();
  return image;
}

// The field smoothed a little: a reference with less local contrast.
const Velmora_VIB* SmoothField() {
  static Velmora_VIB* image = Velmora_VIB_FractionalGaussianBlur(Field(), nullptr, nullptr, 1.5);
  return image;
}

// Three channels of pseudo-random levels, the layout FFT2Df takes.
void BM_FFT2Df(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  const size_t count = size_t(n) * size_t(n) * 3;
  std::vector<float> re(count), im(count, 0.0f), outRe(count), outIm(count);
  uint64_t s = 2026;
  for (float& v : re) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    v = float(s >> 40) / 16777216.0f;
  }
  for (auto _ : state) {
    FFT2Df(n, uintptr_t(n), int(state.range(1)), re.data(), im.data(), outRe.data(), outIm.data(), nullptr, nullptr);
    benchmark::DoNotOptimize(outRe.data());
  }
}
BENCHMARK(BM_FFT2Df)->Args({4096, 0})->Args({1024, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EntropyMap(benchmark::State& state) {
  const float factor = float(state.range(0)) / 100.0f;
  for (auto _ : state) {
    Velmora_VIB* map = Velmora_VIB_EntropyWindowMapOnly(Field(), Field(), 10, nullptr, nullptr, factor);
    benchmark::DoNotOptimize(map);
    Velmora_VIB_Free(map);
  }
}
BENCHMARK(BM_EntropyMap)->Arg(25)->Unit(benchmark::kMillisecond)->UseRealTime();

// Against the smoothed field (sigma varies with the contrast ratio), and the
// field against itself with strength 2 (sigma 1, radius 3 everywhere).
void BM_EqualizeSNR(benchmark::State& state) {
  const bool self = state.range(0) != 0;
  const Velmora_VIB* reference = self ? Field() : SmoothField();
  for (auto _ : state) {
    Velmora_VIB* out = Velmora_VIB_EqualizeSNR(Field(), reference, nullptr, nullptr, self ? 2.0f : 1.0f, 100.0);
    benchmark::DoNotOptimize(out->red);
    Velmora_VIB_Free(out);
  }
}
BENCHMARK(BM_EqualizeSNR)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// One plane through a 13 x 13 PSF (a Gaussian star), as the deconvolution does.
void BM_ConvolveChannelWithPSF(benchmark::State& state) {
  static Velmora_VIB* psf = [] {
    Velmora_VIB* p = Velmora_VIB_New(13, 13);
    for (int32_t y = 0; y < 13; ++y)
      for (int32_t x = 0; x < 13; ++x) {
        const double d2 = double((x - 6) * (x - 6) + (y - 6) * (y - 6));
        const uint32_t i = Velmora_VIB_Index(p, x, y);
        p->red[i] = p->green[i] = p->blue[i] = Velmora_VIB_Sample(double(p->maxValue) * std::exp(-d2 / 8.0));
      }
    return p;
  }();
  for (auto _ : state) {
    Velmora_VIB_Sample* out = Velmora_VIB_ConvolveChannelWithPSF(Field(), Field()->green, psf, nullptr, nullptr);
    benchmark::DoNotOptimize(out);
    Velmora_VIB_PlaneFree(out);
  }
}
BENCHMARK(BM_ConvolveChannelWithPSF)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN()
