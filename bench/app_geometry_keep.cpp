// The rotate tool on the 24-megapixel star field: the preview job (a free
// rotation by 10 degrees, capped) and Keep with tracking on: the mask turned
// and thresholded, the commit, and every tracked slot turned into the new
// generation (four data slots, two links), on the worker count of the run.
#include <cstdlib>

#include "app/state/state.h"
#include "app/tool/geometry_frame.h"
#include "app/tracking/tracking.h"
#include "app/tracking/tracking_folder.h"
#include "bench_main.h"
#include "image/tone/levels.h"
#include "starfield.h"
#include "tools/rotate/rotate.h"

namespace {

constexpr int32_t kLevel = 100;  // 10.0 degrees

Velmora_VIB* Field() {
  static Velmora_VIB* field = starfield::Image();
  return field;
}

void BM_RotatePreview(benchmark::State& st) {
  for (auto _ : st) {
    Velmora_VIB* out = Velmora_Rotate_ByLevel(Field(), nullptr, nullptr, kLevel);
    Velmora_VIB_Cap(out, out->maxValue);
    Velmora_VIB_Free(out);
  }
}

// A mask of the field's size: the brighter half of the green plane.
Velmora_Mask* Mask() {
  Velmora_Mask* mask = Velmora_VIB_Clone(Field());
  const Velmora_VIB_Sample half = mask->maxValue / 64;
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(mask); ++i)
    mask->red[i] = mask->green[i] = mask->blue[i] = mask->green[i] > half ? mask->maxValue : 0;
  return mask;
}

void BM_RotateKeep(benchmark::State& st) {
  Velmora_State state = {};
  state.hImage = Velmora_VIB_Clone(Field());
  state.hMask = Mask();
  state.bTracking = 1;
  for (int generation = 0; generation <= 1; ++generation) {
    for (int slot = 1; slot <= 4; ++slot) {
      Velmora_VIB* copy = Velmora_VIB_Clone(Field());
      Application_Velmora_Track_SaveRGB(nullptr, slot, generation, copy);
      Velmora_VIB_Free(copy);
    }
    Application_Velmora_TrackIDLink_Set(nullptr, 1, generation, 5);
    Application_Velmora_TrackIDLink_Set(nullptr, 5, generation, 6);
  }
  const int32_t level = kLevel;
  for (auto _ : st) {
    st.PauseTiming();
    // The shown preview and the undo step of the previous round are not part of Keep.
    Velmora_VIB* preview = Velmora_Rotate_ByLevel(Field(), nullptr, nullptr, level);
    Velmora_VIB_Free(state.hImage);
    state.hImage = Velmora_VIB_Clone(Field());
    Velmora_VIB_Free(state.hMask);
    state.hMask = Mask();
    state.trackingGeneration = 0;
    st.ResumeTiming();
    Velmora_Mask* mask = Velmora_Rotate_Mask(state.hMask, level);
    Application_Velmora_Geometry_Commit(nullptr, &state, preview, mask, {Velmora_Rotate_SlotTransform, &level});
    st.PauseTiming();
    // The next round turns the same slots again: put generation 0 back.
    for (int slot = 1; slot <= 4; ++slot) {
      Velmora_VIB* copy = Velmora_VIB_Clone(Field());
      Application_Velmora_Track_SaveRGB(nullptr, slot, 0, copy);
      Velmora_VIB_Free(copy);
    }
    st.ResumeTiming();
  }
  for (Velmora_VIB* v : {state.hImage, state.hImagePrevious, state.hMask, state.hMaskPrevious}) Velmora_VIB_Free(v);
  Application_Velmora_Track_RemoveFolder();
}

}  // namespace

BENCHMARK(BM_RotatePreview)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RotateKeep)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
VELMORA_BENCHMARK_MAIN()
