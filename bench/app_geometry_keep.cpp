// The rotate tool on the 24-megapixel star field: the preview job (a free
// rotation by 10 degrees, capped) and Keep with tracking on: the mask turned
// and thresholded, the commit, and every tracked slot turned into the new
// generation (four data slots, two links), on the worker count of the run.

#include "app/state/state.h"
#include "app/tool/geometry_frame.h"
#include "app/tracking/tracking.h"
#include "app/tracking/tracking_folder.h"
#include "app_bench_state.h"
#include "bench_main.h"
#include "image/tone/levels.h"
#include "starfield.h"
#include "tools/rotate/rotate.h"

namespace {

constexpr int32_t kLevel = 100;  // 10.0 degrees

using app_bench::Field;

void BM_RotatePreview(benchmark::State& st) {
  for (auto _ : st) {
    Velmora_VIB* out = Velmora_Rotate_ByLevel(Field(), nullptr, nullptr, kLevel);
    Velmora_VIB_Cap(out, out->maxValue);
    Velmora_VIB_Free(out);
  }
}

// A mask of the image's size: its brighter pixels.
Velmora_Mask* Mask(const Velmora_VIB* image) {
  Velmora_Mask* mask = Velmora_VIB_Clone(image);
  const Velmora_VIB_Sample cut = mask->maxValue / 64;
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(mask); ++i)
    mask->red[i] = mask->green[i] = mask->blue[i] = mask->green[i] > cut ? mask->maxValue : 0;
  return mask;
}

void SaveSlots(const Velmora_VIB* source, int generation) {
  for (int slot = 1; slot <= 4; ++slot) {
    Velmora_VIB* copy = Velmora_VIB_Clone(source);
    Application_Velmora_Track_SaveRGB(nullptr, slot, generation, copy);
    Velmora_VIB_Free(copy);
  }
}

// Argument: the field's size in megapixels (24: 6000 x 4000, 6: 3000 x 2000).
// Only what a real Keep holds stays in memory: the image and the preview, the
// mask and its turned copy, and one slot at a time.
void BM_RotateKeep(benchmark::State& st) {
  const int32_t scale = st.range(0) >= 24 ? 1 : 2;
  // At full size the shared field itself (the same picture), not a second copy
  // of it beside the one the program already holds.
  Velmora_VIB* source = scale == 1 ? Field() : starfield::Image(starfield::kWidth / scale, starfield::kHeight / scale);
  for (int generation = 0; generation <= 1; ++generation) {
    SaveSlots(source, generation);
    Application_Velmora_TrackIDLink_Set(nullptr, 1, generation, 5);
    Application_Velmora_TrackIDLink_Set(nullptr, 5, generation, 6);
  }
  Velmora_State state = {};
  state.bTracking = 1;
  const int32_t level = kLevel;
  // What a commit left, freed before anything of the next round is made, so
  // that the peak is the Keep's own: the source stays.
  const auto release = [&state, source] {
    for (Velmora_VIB** v : {&state.hImage, &state.hImagePrevious, &state.hMask, &state.hMaskPrevious}) {
      if (*v != source) Velmora_VIB_Free(*v);
      *v = nullptr;
    }
  };
  for (auto _ : st) {
    st.PauseTiming();
    // The shown preview, the image and its mask as they are when Keep is pressed.
    Velmora_VIB* preview = Velmora_Rotate_ByLevel(source, nullptr, nullptr, level);
    state.hImage = source;
    state.hMask = Mask(source);
    state.trackingGeneration = 0;
    st.ResumeTiming();
    Application_Velmora_Geometry_Commit(nullptr, &state, preview, nullptr,
                                        {Velmora_Rotate_SlotTransform, &level, Velmora_Rotate_SlotTransformConsume},
                                        {Velmora_Rotate_MaskTransform, &level});
    st.PauseTiming();
    release();
    SaveSlots(source, 0);
    st.ResumeTiming();
  }
  for (Velmora_VIB* v : {state.hImage, state.hImagePrevious, state.hMask, state.hMaskPrevious})
    if (v != source) Velmora_VIB_Free(v);
  if (source != Field()) Velmora_VIB_Free(source);
  Application_Velmora_Track_RemoveFolder();
}

}  // namespace

BENCHMARK(BM_RotatePreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RotateKeep)->Arg(6)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();
VELMORA_BENCHMARK_MAIN()
