// Star repair on the 24-megapixel star field: the whole run (healing of the
// grown star mask, detection, per-star reshaping and paste) with about two
// thousand masked stars, in core-fit and weighted-centroid detection.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "bench_main.h"
#include "image/stars/star_repair.h"
#include "starfield.h"

namespace {

const Velmora_VIB* Field() {
  static Velmora_VIB* image = starfield::Image();
  return image;
}

// The star mask: every pixel whose green level stands more than 0.06 above the
// sky glow (the brighter half of the stars), grown by one pixel. The peer
// script builds the same mask from the same levels.
const Velmora_VIB* StarMask() {
  static Velmora_VIB* mask = [] {
    const std::vector<float> levels = starfield::Levels();
    const int32_t w = starfield::kWidth, h = starfield::kHeight;
    Velmora_VIB* m = Velmora_VIB_New(w, h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const double sky = 0.02 + 0.03 * double(x) / w + 0.015 * double(y) / h;
        const size_t i = size_t(y) * size_t(w) + size_t(x);
        if (double(levels[i * 3 + 1]) - sky > 0.06) m->red[i] = m->green[i] = m->blue[i] = m->maxValue;
      }
    Velmora_VIB* grown = Velmora_Stars_GrowMask(m, 1);
    Velmora_VIB_Free(m);
    return grown;
  }();
  return mask;
}

// Both are made before the first case starts (see bench_main.h).
const bool kInputsFirst = velmora_bench::MakeBeforeTiming([] {
  Field();
  StarMask();
});

void BM_StarRepair(benchmark::State& st) {
  const Velmora_StarRepairParams params{0, 32, 4, int32_t(st.range(0))};
  int32_t stars = 0;
  for (auto _ : st) {
    Velmora_VIB* out = Velmora_Stars_Repair(Field(), StarMask(), params, nullptr, nullptr, nullptr, &stars);
    benchmark::DoNotOptimize(out);
    Velmora_VIB_Free(out);
  }
  st.counters["stars"] = stars;
  const std::vector<int32_t> ids = Velmora_Stars_AssignIDToMask(StarMask());
  st.counters["blobs"] = double(*std::max_element(ids.begin(), ids.end()));
}
BENCHMARK(BM_StarRepair)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN();
