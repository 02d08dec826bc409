// The adaptive stretch and the CIELAB inheritance on the 24-megapixel star field.
#include "bench_main.h"

#include "image/colour/channel_inherit.h"
#include "image/tone/adaptive_stretch.h"
#include "starfield.h"

namespace {

// Times a stretch that hands back a new image on each call, and two CIELAB transfers that write
// into an image given to them. All read one star field, built before the first timing loop and
// kept until the process ends. It is shared, so the transfers get a clone as their target.
const Velmora_VIB* Field() {
  static Velmora_VIB* image = starfield::Image();
  return image;
}

// The settings of the automatic development (whole image as region, sigma 2.5).
void BM_AdaptiveStretch(benchmark::State& state) {
  const Velmora_VIB* image = Field();
  for (auto _ : state) {
    Velmora_VIB* out =
        Velmora_VIB_AdaptiveStretch(image, 0, 0, image->width, image->height, 2.5, 2.2, double(state.range(0)), 50, 0);
    benchmark::DoNotOptimize(out->red);
    Velmora_VIB_Free(out);
  }
}
BENCHMARK(BM_AdaptiveStretch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

template <void (*Op)(Velmora_VIB*, const Velmora_VIB*)>
void BM_CIELAB(benchmark::State& state) {
  const Velmora_VIB* image = Field();
  // The clone is made before the loop, so copying is not timed. It starts with the source's own
  // levels, and the same target is used again in each iteration.
  Velmora_VIB* target = Velmora_VIB_Clone(image);
  for (auto _ : state) {
    Op(target, image);
    benchmark::DoNotOptimize(target->red);
  }
  Velmora_VIB_Free(target);
}
BENCHMARK(BM_CIELAB<Velmora_VIB_Channel_InheritLuminanceCIELAB>)
    ->Name("BM_InheritLuminanceCIELAB")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CIELAB<Velmora_VIB_Channel_InheritChromaCIELAB>)
    ->Name("BM_InheritChromaCIELAB")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN()
