// Every GPU body on the OpenCL device beside its CPU body (the Cpu_ twins of
// the OpenCL build) on the 24-megapixel star field, in one process: names end
// in /gpu and /cpu. bench/compare_opencl.py prints the ratios. On PoCL the
// kernels run on the same cores as the CPU workers, so the ratio shows the
// kernels' quality, not a GPU's.
#include <cstdlib>
#include <vector>

#include "bench_main.h"
#include "cpu_twins.h"
#include "image/background/background_extract.h"
#include "image/background/edge_filter.h"
#include "image/colour/channel_inherit.h"
#include "image/filters/blur.h"
#include "image/filters/convolve.h"
#include "image/filters/snr.h"
#include "image/opencl/opencl.h"
#include "image/spectral/fft.h"
#include "image/tone/tone.h"
#include "starfield.h"

namespace {

// Runs each operation through a template whose parameter is the function to call, so that the
// device body and the CPU body get the same input, settings and loop. Warm() comes first in each
// template and builds the shared inputs, which are function-local statics: made once, then reused
// by all later benchmarks. Operations that return a new plane or image have it freed inside the
// loop. Those that work in place get a clone, because a write to the shared field would change the
// input of the benchmarks after it.
typedef Velmora_VIB_Sample Sample;

const Velmora_VIB* Field() {
  static Velmora_VIB* image = starfield::Image();
  return image;
}

// A darker, smoother copy: the reference of the SNR equalisation.
const Velmora_VIB* Reference() {
  static Velmora_VIB* image = [] {
    Velmora_VIB* r = Velmora_VIB_Clone(Field());
    Sample* planes[3] = {r->red, r->green, r->blue};
    // Scales each level to about 0.7 of itself: 1000 becomes 500 + 200 = 700. Dividing before
    // adding keeps the sum within the range of Sample, where multiplying by 7 first could
    // overflow. Both divisions truncate, so small levels lose a little more: 9 becomes 4 + 1 = 5.
    for (Sample* p : planes)
      for (size_t i = 0; i < Velmora_VIB_PlaneSamples(r); ++i) p[i] = p[i] / 2 + p[i] / 5;
    return r;
  }();
  return image;
}

const Velmora_VIB* Psf() {
  static Velmora_VIB* psf = [] {
    Velmora_VIB* p = Velmora_VIB_New(9, 9);
    // Powers of two that fall with the squared distance d2 from the centre (4, 4). The integer
    // division gives steps: d2 of 0, 1 and 2 all yield 1 << 20, so the middle 3 x 3 samples are
    // equal. A corner has d2 = 32, and 32 / 3 = 10 leaves 1 << 10. The shift therefore stays
    // between 10 and 20; a larger kernel with the same formula could make it negative. Only the
    // red plane is filled.
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t x = 0; x < 9; ++x)
        p->red[Velmora_VIB_Index(p, x, y)] = Sample(1) << (20 - ((x - 4) * (x - 4) + (y - 4) * (y - 4)) / 3);
    return p;
  }();
  return psf;
}

// The layer, the star field and its reference are made before the first timing.
void Warm() {
  // The result is dropped: the call is made so that the set-up of the layer does not fall into the
  // first measured iteration.
  Velmora_OpenCL_Current();
  Field();
  Reference();
}

// The function is a template argument, not a run-time one, so each body gives its own benchmark
// function to register. Both bodies must match this signature exactly.
typedef Sample* (*BlurFn)(const Velmora_VIB*, const Sample*, Velmora_VIB_ProgressFn, void*, double);
template <BlurFn F>
void BM_Blur(benchmark::State& state) {
  Warm();
  for (auto _ : state) {
    Sample* out = F(Field(), Field()->green, nullptr, nullptr, double(state.range(0)));
    benchmark::DoNotOptimize(out);
    // The caller owns the returned plane. Freeing it here keeps memory level over many iterations,
    // and it also means that allocation and release count in the time of both bodies.
    Velmora_VIB_PlaneFree(out);
  }
}
// Each Arg makes one case and adds its value to the name, as in Blur/gpu/2. Keep the arguments of
// the two registrations equal, or a case has no partner to compare with. Real time is measured
// because work done on a device or on worker threads does not show in the CPU time of the main
// thread.
BENCHMARK(BM_Blur<Velmora_VIB_FractionalGaussianBlurChannel>)
    ->Name("Blur/gpu")
    ->Arg(2)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Blur<Cpu_Velmora_VIB_FractionalGaussianBlurChannel>)
    ->Name("Blur/cpu")
    ->Arg(2)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

typedef Sample* (*PsfFn)(const Velmora_VIB*, const Sample*, const Velmora_VIB*, Velmora_VIB_ProgressFn, void*);
template <PsfFn F>
void BM_Psf(benchmark::State& state) {
  Warm();
  for (auto _ : state) {
    Sample* out = F(Field(), Field()->green, Psf(), nullptr, nullptr);
    benchmark::DoNotOptimize(out);
    Velmora_VIB_PlaneFree(out);
  }
}
BENCHMARK(BM_Psf<Velmora_VIB_ConvolveChannelWithPSF>)
    ->Name("PsfConvolution/gpu")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Psf<Cpu_Velmora_VIB_ConvolveChannelWithPSF>)
    ->Name("PsfConvolution/cpu")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

typedef Sample* (*SnrFn)(const Velmora_VIB*, const Sample*, const Sample*, Velmora_VIB_ProgressFn, void*, float,
                         double);
template <SnrFn F>
void BM_Snr(benchmark::State& state) {
  Warm();
  for (auto _ : state) {
    // The settings 1.5f and 4.0 are also those of BM_SnrGain, so the plain and the per-pixel form
    // can be set side by side.
    Sample* out = F(Field(), Field()->green, Reference()->green, nullptr, nullptr, 1.5f, 4.0);
    benchmark::DoNotOptimize(out);
    Velmora_VIB_PlaneFree(out);
  }
}
BENCHMARK(BM_Snr<Velmora_VIB_EqualizeSNRChannel>)
    ->Name("SnrEqualisation/gpu")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Snr<Cpu_Velmora_VIB_EqualizeSNRChannel>)
    ->Name("SnrEqualisation/cpu")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

typedef Sample* (*SnrGainFn)(const Velmora_VIB*, const Sample*, const Sample*, const float*, Sample, Sample, float,
                             double, Velmora_VIB_ProgressFn, void*);
template <SnrGainFn F>
void BM_SnrGain(benchmark::State& state) {
  Warm();
  // One factor per pixel, without row padding: 6000 x 4000 floats, or 96 MB. A static in a
  // template belongs to one instantiation, so the two bodies each hold their own vector until the
  // process ends.
  static std::vector<float> scale(size_t(Field()->width) * size_t(Field()->height), 1.1f);
  for (auto _ : state) {
    Sample* out = F(Field(), Field()->green, Reference()->green, scale.data(), 0, 0, 1.5f, 4.0, nullptr, nullptr);
    benchmark::DoNotOptimize(out);
    Velmora_VIB_PlaneFree(out);
  }
}
BENCHMARK(BM_SnrGain<Velmora_VIB_EqualizeSNRChannelWithPerPixelReference>)
    ->Name("SnrPerPixelReference/gpu")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SnrGain<Cpu_Velmora_VIB_EqualizeSNRChannelWithPerPixelReference>)
    ->Name("SnrPerPixelReference/cpu")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

typedef void (*FftFn)(intptr_t, uintptr_t, int, const float*, const float*, float*, float*, Velmora_VIB_ProgressFn,
                      void*);
// A 4096 x 4096 square of the star field's levels, three channels.
template <FftFn F>
void BM_Fft(benchmark::State& state) {
  Warm();
  const intptr_t n = 4096;
  static std::vector<float> re = [] {
    std::vector<float> levels = starfield::Levels();
    std::vector<float> v(size_t(n) * size_t(n) * 3);
    for (intptr_t y = 0; y < n; ++y)
      for (intptr_t x = 0; x < n; ++x)
        for (int c = 0; c < 3; ++c)
          v[(size_t(y) * size_t(n) + size_t(x)) * 3 + size_t(c)] =
              levels[(size_t(y) * size_t(starfield::kWidth) + size_t(x)) * 3 + size_t(c)];
    return v;
  }();
  // The imaginary input is all zero, so the transform gets purely real data. The outputs are
  // allocated once, outside the loop, which keeps allocation out of the timing. These vectors take
  // their size from re and must stay below it.
  static std::vector<float> im(re.size(), 0.0f), outRe(re.size()), outIm(re.size());
  for (auto _ : state) {
    // The inputs are passed as const and the results go to separate arrays, so each iteration
    // transforms the same data.
    F(n, uintptr_t(n), int(state.range(0)), re.data(), im.data(), outRe.data(), outIm.data(), nullptr, nullptr);
    benchmark::DoNotOptimize(outRe.data());
  }
}
BENCHMARK(BM_Fft<FFT2Df>)->Name("Fft4096/gpu")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fft<Cpu_FFT2Df>)->Name("Fft4096/cpu")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

typedef void (*InheritFn)(Velmora_VIB*, const Velmora_VIB*);
template <InheritFn F>
void BM_Cielab(benchmark::State& state) {
  Warm();
  for (auto _ : state) {
    state.PauseTiming();
    // The operation overwrites its target, so each iteration needs a fresh one, cloned while the
    // clock is stopped. It is taken from the darker reference so that target and source differ.
    // The release at the end of the iteration is still timed.
    Velmora_VIB* target = Velmora_VIB_Clone(Reference());
    state.ResumeTiming();
    F(target, Field());
    benchmark::DoNotOptimize(target->red);
    Velmora_VIB_Free(target);
  }
}
BENCHMARK(BM_Cielab<Velmora_VIB_Channel_InheritLuminanceCIELAB>)
    ->Name("CielabLuminance/gpu")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Cielab<Cpu_Velmora_VIB_Channel_InheritLuminanceCIELAB>)
    ->Name("CielabLuminance/cpu")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Cielab<Velmora_VIB_Channel_InheritChromaCIELAB>)
    ->Name("CielabChroma/gpu")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Cielab<Cpu_Velmora_VIB_Channel_InheritChromaCIELAB>)
    ->Name("CielabChroma/cpu")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

typedef void (*GammaFn)(Velmora_VIB*, double);
template <GammaFn F>
void BM_Gamma(benchmark::State& state) {
  Warm();
  for (auto _ : state) {
    state.PauseTiming();
    // Gamma works in place. Without a new clone the second iteration would correct an image
    // already corrected, and the levels would drift from pass to pass.
    Velmora_VIB* image = Velmora_VIB_Clone(Field());
    state.ResumeTiming();
    F(image, 2.2);
    benchmark::DoNotOptimize(image->red);
    Velmora_VIB_Free(image);
  }
}
BENCHMARK(BM_Gamma<Velmora_VIB_GammaCorrect_RGB>)->Name("GammaRGB/gpu")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gamma<Cpu_Velmora_VIB_GammaCorrect_RGB>)
    ->Name("GammaRGB/cpu")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

typedef Velmora_VIB* (*StretchFn)(const Velmora_VIB*, const Velmora_VIB_StretchRegion&, double, double, double,
                                  Velmora_VIB_ProgressFn, void*);
template <StretchFn F>
void BM_Stretch(benchmark::State& state) {
  Warm();
  // The region starts at (0, 0) and spans the full width and height, so the whole image takes
  // part.
  const Velmora_VIB_StretchRegion all{0, 0, Field()->width, Field()->height, 50};
  for (auto _ : state) {
    Velmora_VIB* out = F(Field(), all, 2.5, 2.2, 0.5, nullptr, nullptr);
    benchmark::DoNotOptimize(out->red);
    Velmora_VIB_Free(out);
  }
}
BENCHMARK(BM_Stretch<Velmora_VIB_AdaptiveStretch_Body>)
    ->Name("AdaptiveStretch/gpu")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Stretch<Cpu_Velmora_VIB_AdaptiveStretch_Body>)
    ->Name("AdaptiveStretch/cpu")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

typedef void (*BackgroundFn)(const Velmora_VIB*, Sample*, int32_t, int32_t, int32_t, int32_t, float, float, int32_t,
                             Velmora_VIB_ProgressFn, void*);
// Half sizes 8 x 8 at the centre: the GPU kernels visit every window sample.
template <BackgroundFn F>
void BM_Background(benchmark::State& state) {
  Warm();
  // The function takes a writable plane and returns nothing, so it is given a copy and the shared
  // field keeps its levels. One copy serves the whole loop and is freed after it, which leaves
  // allocation out of the timing.
  Sample* plane = Velmora_VIB_PlaneClone(Field(), Field()->green);
  for (auto _ : state) {
    F(Field(), plane, 8, 8, 60, 0, 0.5f, 0.5f, 0, nullptr, nullptr);
    benchmark::DoNotOptimize(plane);
  }
  Velmora_VIB_PlaneFree(plane);
}
BENCHMARK(BM_Background<Velmora_VIB_BackgroundExtractChannel>)
    ->Name("BackgroundExtraction/gpu")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Background<Cpu_Velmora_VIB_BackgroundExtractChannel>)
    ->Name("BackgroundExtraction/cpu")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

typedef Sample* (*EdgeFn)(const Velmora_VIB*, const Sample*, int32_t, int32_t, int32_t, Velmora_VIB_ProgressFn, void*);
template <EdgeFn F>
void BM_Edge(benchmark::State& state) {
  Warm();
  for (auto _ : state) {
    // The case's argument, 8 in both registrations, goes in as the last of the three integers; 300
    // and 200 are fixed.
    Sample* out = F(Field(), Field()->green, 300, 200, int32_t(state.range(0)), nullptr, nullptr);
    benchmark::DoNotOptimize(out);
    Velmora_VIB_PlaneFree(out);
  }
}
BENCHMARK(BM_Edge<Velmora_VIB_FilterAreaProgressivelyFromEdgeChannel>)
    ->Name("EdgeFilter/gpu")
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Edge<Cpu_Velmora_VIB_FilterAreaProgressivelyFromEdgeChannel>)
    ->Name("EdgeFilter/cpu")
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN();
