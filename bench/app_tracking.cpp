// Tracking swap files on the 24-megapixel star field: saving and loading one
// slot (raw planes and the converted form), and a tool's Keep with tracking on
// and four data slots (the commit carrying every slot forward, then the
// tool writing its own slot), each on one worker and on all of them.
//
// With an argument "--write-planes=PATH" the program writes the raw bytes the
// plain save compresses (red, green, blue planes one after the other) and
// exits: the side-by-side script hands them to the lz4 command.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/state/state.h"
#include "app/tracking/tracking.h"
#include "app/tracking/tracking_folder.h"
#include "app/undo/undo.h"
#include "app_bench_state.h"
#include "bench_main.h"
#include "image/core/workers.h"

namespace {

using app_bench::Field;

void Save(benchmark::State& st, int32_t workers, bool convert) {
  Velmora_VIB_Workers_OverrideCount(workers);
  Velmora_VIB* image = Velmora_VIB_Clone(Field());
  for (auto _ : st) Application_Velmora_Track_Save_Internal(nullptr, 4, 0, image, convert ? 1 : 0);
  Velmora_VIB_Free(image);
  Velmora_VIB_Workers_OverrideCount(0);
  st.SetBytesProcessed(int64_t(st.iterations()) * 3 * int64_t(Velmora_VIB_PlaneSamples(Field())) *
                       int64_t(sizeof(Velmora_VIB_Sample)));
}

void Load(benchmark::State& st, int32_t workers, bool convert) {
  Velmora_VIB* image = Velmora_VIB_Clone(Field());
  Application_Velmora_Track_Save_Internal(nullptr, 4, 0, image, convert ? 1 : 0);
  Velmora_VIB_Free(image);
  Velmora_VIB_Workers_OverrideCount(workers);
  for (auto _ : st) Velmora_VIB_Free(Application_Velmora_Track_Load_Internal(nullptr, 4, 0, convert ? 1 : 0));
  Velmora_VIB_Workers_OverrideCount(0);
}

// Tracking on with slots 1 to 4 holding data and 5, 6 linking; each Keep
// commits a new image with slot 4 written by the tool (as the stretch tools
// do) after the commit has carried the other slots forward.
void Keep(benchmark::State& st, int32_t workers) {
  Velmora_VIB_Workers_OverrideCount(workers);
  Velmora_State state = {};
  state.hImage = Velmora_VIB_Clone(Field());
  state.bTracking = 1;
  for (int slot = 1; slot <= 4; ++slot)
    for (int generation = 0; generation <= 1; ++generation) {
      Velmora_VIB* copy = Velmora_VIB_Clone(Field());
      Application_Velmora_Track_SaveRGB(nullptr, slot, generation, copy);
      Velmora_VIB_Free(copy);
    }
  for (int generation = 0; generation <= 1; ++generation) {
    Application_Velmora_TrackIDLink_Set(nullptr, 1, generation, 5);
    Application_Velmora_TrackIDLink_Set(nullptr, 5, generation, 6);
  }
  for (auto _ : st) {
    st.PauseTiming();
    Velmora_VIB* result = Velmora_VIB_Clone(Field());
    st.ResumeTiming();
    Application_Velmora_SetUndo(&state, result, nullptr, VELMORA_TRACK_SLOT4);
    Velmora_VIB* slot = Velmora_VIB_Clone(result);
    Application_Velmora_Track_SaveRGB(nullptr, 4, state.trackingGeneration, slot);
    Velmora_VIB_Free(slot);
  }
  for (Velmora_VIB* v : {state.hImage, state.hImagePrevious}) Velmora_VIB_Free(v);
  Velmora_VIB_Workers_OverrideCount(0);
}

void BM_TrackSaveRaw1(benchmark::State& st) { Save(st, 1, false); }
void BM_TrackSaveRawAll(benchmark::State& st) { Save(st, 0, false); }
void BM_TrackSaveRGB1(benchmark::State& st) { Save(st, 1, true); }
void BM_TrackSaveRGBAll(benchmark::State& st) { Save(st, 0, true); }
void BM_TrackLoadRaw1(benchmark::State& st) { Load(st, 1, false); }
void BM_TrackLoadRawAll(benchmark::State& st) { Load(st, 0, false); }
void BM_TrackLoadRGBAll(benchmark::State& st) { Load(st, 0, true); }
void BM_TrackKeep1(benchmark::State& st) { Keep(st, 1); }
void BM_TrackKeepAll(benchmark::State& st) { Keep(st, 0); }

}  // namespace

BENCHMARK(BM_TrackSaveRaw1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrackSaveRawAll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrackSaveRGB1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrackSaveRGBAll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrackLoadRaw1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrackLoadRawAll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrackLoadRGBAll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrackKeep1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrackKeepAll)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  const char kFlag[] = "--write-planes=";
  if (argc == 2 && std::strncmp(argv[1], kFlag, sizeof kFlag - 1) == 0) {
    FILE* out = std::fopen(argv[1] + sizeof kFlag - 1, "wb");
    const size_t n = Velmora_VIB_PlaneSamples(Field());
    bool ok = out != nullptr;
    for (const Velmora_VIB_Sample* plane : {Field()->red, Field()->green, Field()->blue})
      ok = ok && std::fwrite(plane, sizeof(Velmora_VIB_Sample), n, out) == n;
    if (out) ok = std::fclose(out) == 0 && ok;
    return ok ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Application_Velmora_Track_RemoveFolder();
  return 0;
}
