// Drawing a 1280 x 1024 picture view of the 24-megapixel star field: at the
// fit zoom, at 100 % and at 400 %, through a display table and with the mask
// overlay. Drawing reads only the samples under the view's pixels, so its
// time follows the view's size; one plain pass over the whole image is timed
// beside it for scale.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_main.h"
#include "kit_harness.h"
#include "starfield.h"
#include "ui/widgets/picture_view.h"

namespace {

constexpr int32_t kViewWidth = 1280, kViewHeight = 1024;

Velmora_VIB* Field() {
  static Velmora_VIB* image = starfield::Image();
  return image;
}

Velmora_VIB* Mask() {
  static Velmora_VIB* mask = [] {
    Velmora_VIB* m = Velmora_VIB_New(starfield::kWidth, starfield::kHeight);
    for (int32_t y = 0; y < m->height; ++y)
      for (int32_t x = 0; x < m->width; ++x) {
        const uint32_t k = Velmora_VIB_Index(m, x, y);
        m->red[k] = m->green[k] = m->blue[k] = ((x / 64 + y / 64) & 1) ? m->maxValue : 0;
      }
    return m;
  }();
  return mask;
}

std::vector<uint8_t>& StretchTable() {
  static std::vector<uint8_t> table = [] {
    std::vector<uint8_t> t(TRELK_DISPLAY_TABLE_SIZE);
    for (uint32_t v = 0; v < t.size(); ++v) t[v] = uint8_t(v < 8192 ? v / 32 : 255);
    return t;
  }();
  return table;
}

enum Zoom : int64_t { kFit = 0 };

// range(0): zoom percent (0 = fit); range(1): 1 = display table and mask overlay.
void BM_PictureViewDraw(benchmark::State& state) {
  KitHarness kit(kViewWidth, kViewHeight);
  TRELK_Root* root = kit.root();
  TRELK_Object* view = TRELK_VelmoraPictureView_New(root, root->root_object);
  TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view);
  // The image area covers the whole 1280 x 1024 screen.
  pv->image_canvas->x = pv->image_canvas->y = 0;
  pv->image_canvas->w = pv->image_canvas->h = TRELK_COORD_FULL;
  TRELK_Canvas_UpdateGeometry(root, pv->image_canvas);
  Velmora_VIB* image = Field();
  Velmora_VIB* mask = Mask();
  uint8_t* table = StretchTable().data();
  TRELK_VelmoraPictureView_SetImage(root, view, &image);
  if (state.range(1)) {
    TRELK_VelmoraPictureView_SetDisplayTable(root, view, &table);
    TRELK_VelmoraPictureView_SetOverlayMask(root, view, &mask);
    pv->overlay_shown = 1;
  }
  if (state.range(0) == kFit) {
    TRELK_VelmoraPictureView_ZoomFullImageNoRedraw(root, view);
  } else {
    pv->zoom = intptr_t(state.range(0));
    pv->start_x = intptr_t(int64_t(image->width) * pv->zoom / 100 / 3);
    pv->start_y = intptr_t(int64_t(image->height) * pv->zoom / 100 / 3);
  }
  state.counters["zoom"] = double(pv->zoom);
  for (auto _ : state) {
    TRELK_VelmoraPictureView_Draw(root, view);
    benchmark::DoNotOptimize(kit.video().pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kViewWidth * kViewHeight);
}
BENCHMARK(BM_PictureViewDraw)
    ->ArgNames({"zoom", "table_mask"})
    ->Args({kFit, 0})
    ->Args({100, 0})
    ->Args({400, 0})
    ->Args({kFit, 1})
    ->Args({100, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// For scale: one pass that reads every sample of the image once.
void BM_WholeImagePass(benchmark::State& state) {
  const Velmora_VIB* image = Field();
  const size_t n = Velmora_VIB_PlaneSamples(image);
  for (auto _ : state) {
    Velmora_VIB_Sample sum = 0;
    for (size_t k = 0; k < n; ++k) sum += image->red[k] + image->green[k] + image->blue[k];
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_WholeImagePass)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN()
