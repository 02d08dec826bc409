// Fractal flux jobs: the extraction (set-up stage) and the preview (main
// stage); the preview's image work is in frac_preview.cpp.
#include "app/job/job.h"
#include "host/kernel.h"
#include "image/fractal/flux_extraction.h"
#include "tools/frac/frac.h"
#include "tools/frac/frac_pixel.h"

namespace {

using frac_pixel::CancelRequested;

// A stage title as the progress text, and progress 0 posted as the status
// callback posts it (a pending cancel request is noted).
void SetupStage(void* context, const char* title) {
  auto* state = static_cast<Velmora_State*>(context);
  HOST_Kernel_Mutex_Lock();
  state->progressText = title;
  HOST_Kernel_Mutex_Unlock();
  Application_Velmora_ThreadStatus(state, 0, 1);
}

}  // namespace

uint64_t Velmora_Frac_MemoryBudget() { return HOST_Kernel_GetFreeMemory(); }

void Application_Velmora_OrbFracSetup_MainThread(void* argument) {
  auto* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbFrac_State& fr = state->tools.OrbFrac;
  fr.bFracOutOfMemory = 0;
  if (fr.hFracFlux) Velmora_VIB_Free(fr.hFracFlux);
  fr.hFracFlux = nullptr;
  if (!state->hImage) return;
  int32_t status = VELMORA_FRACTAL_OK;
  fr.hFracFlux = Velmora_Fractal_ExtractFlux(state->hImage, fr.fracScaleIndex, Velmora_Frac_MemoryBudget(), SetupStage,
                                             Application_Velmora_ThreadStatus, state, &status);
  fr.bFracOutOfMemory = status == VELMORA_FRACTAL_NO_MEMORY;
  if (fr.hFracFlux && CancelRequested(state)) {
    Velmora_VIB_Free(fr.hFracFlux);
    fr.hFracFlux = nullptr;
  }
}

void Application_Velmora_OrbFrac_ProcessThread(void* argument) {
  auto* state = static_cast<Velmora_State*>(argument);
  Velmora_VIB* result = Velmora_Frac_Preview(state);
  // An empty preview that was not cancelled lacked a plane: the job gives up.
  if (!result && Velmora_Frac_PreviewApplies(state) && !frac_pixel::CancelRequested(state)) Velmora_VIB_OutOfMemory();
  state->tools.OrbFrac.hFracJobResult = result;
}
