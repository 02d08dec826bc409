// Geometric and compositing operations on a generated 24-megapixel RGB image:
// bilinear halving, rotation by 10 degrees, a quarter turn, a screen paste,
// the luminance-difference conversion, a lens correction (barrel, red and blue
// shifted, cropped) and a crop of a tenth off every edge.
// bench/compare_geometry.py times the nearest OpenCV operations on the same
// data (the lens correction and the crop have none there).
#include "bench_main.h"

#include "image/colour/colour.h"
#include "image/compose/paste.h"
#include "image/core/vib.h"
#include "image/geometry/crop_bin.h"
#include "image/geometry/lens.h"
#include "image/geometry/rotate.h"
#include "image/geometry/scale.h"

namespace {

constexpr int32_t kWidth = 6000, kHeight = 4000;

// The same pattern as compare_geometry.py: 16-bit values, then the working depth.
const Velmora_VIB* Source() {
  static Velmora_VIB* image = [] {
    Velmora_VIB* v = Velmora_VIB_NewRGBNoClear(kWidth, kHeight);
    Velmora_VIB_Sample* planes[3] = {v->red, v->green, v->blue};
    for (int c = 0; c < 3; ++c)
      for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
          planes[c][size_t(y) * kWidth + x] = (uint32_t(x) * 7u + uint32_t(y) * 13u + uint32_t(c) * 101u) % 65536u;
    Velmora_VIB_SetBitsPerChannel(v, VELMORA_VIB_WORKING_BITS);
    return v;
  }();
  return image;
}

void BM_ScaleBilinearHalf(benchmark::State& state) {
  const Velmora_VIB* src = Source();
  for (auto _ : state) {
    Velmora_VIB* out = Velmora_VIB_Scale_Bilinear(src, kWidth / 2, kHeight / 2);
    benchmark::DoNotOptimize(out->red);
    Velmora_VIB_Free(out);
  }
}

void BM_RotateHQ10(benchmark::State& state) {
  const Velmora_VIB* src = Source();
  for (auto _ : state) {
    Velmora_VIB* out = Velmora_VIB_RotateHQ(src, nullptr, nullptr, 10);
    benchmark::DoNotOptimize(out->red);
    Velmora_VIB_Free(out);
  }
}

void BM_Rotate90(benchmark::State& state) {
  const Velmora_VIB* src = Source();
  for (auto _ : state) {
    Velmora_VIB* out = Velmora_VIB_Rotate90(src);
    benchmark::DoNotOptimize(out->red);
    Velmora_VIB_Free(out);
  }
}

void BM_PasteBlend50(benchmark::State& state) {
  const Velmora_VIB* src = Source();
  Velmora_VIB* dst = Velmora_VIB_Clone(src);
  for (auto _ : state) {
    Velmora_VIB_PasteBlend(dst, src, 0, 0, 50);
    benchmark::DoNotOptimize(dst->red);
  }
  Velmora_VIB_Free(dst);
}

void BM_RGB2YCbYCr(benchmark::State& state) {
  Velmora_VIB* image = Velmora_VIB_Clone(Source());
  for (auto _ : state) {
    Velmora_VIB_Channel_RGB2YCbYCr(image, 0.299, 0.114);
    benchmark::DoNotOptimize(image->red);
  }
  Velmora_VIB_Free(image);
}

void BM_LensCorrect(benchmark::State& state) {
  const Velmora_VIB* src = Source();
  for (auto _ : state) {
    Velmora_VIB* out =
        Velmora_VIB_LensCorrect(src, kWidth / 2, kHeight / 2, 1, 0.002, 0.0015, 0.001, 0.5, -0.25, -0.5, 0.25);
    benchmark::DoNotOptimize(out->red);
    Velmora_VIB_Free(out);
  }
}

void BM_Crop(benchmark::State& state) {
  const Velmora_VIB* src = Source();
  for (auto _ : state) {
    Velmora_VIB* out = Velmora_VIB_Crop(src, kWidth / 10, kHeight / 10, kWidth * 8 / 10, kHeight * 8 / 10);
    benchmark::DoNotOptimize(out->red);
    Velmora_VIB_Free(out);
  }
}

}  // namespace

BENCHMARK(BM_ScaleBilinearHalf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RotateHQ10)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Rotate90)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PasteBlend50)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RGB2YCbYCr)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LensCorrect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Crop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
VELMORA_BENCHMARK_MAIN()
