// Star repair's background job: the run of image/stars/star_repair.h on the
// current image and mask with the job's copy of the controls.
#include <algorithm>

#include "app/job/job.h"
#include "app/state/state.h"
#include "app/tool/progress_job.h"
#include "host/kernel.h"
#include "image/stars/star_repair.h"
#include "tools/round/round.h"

namespace {

// The progress text the popup shows while the job runs (the job's own buffer).
char g_roundStatus[32];

void PostStatus(void* context, const char* text) {
  auto* state = static_cast<Velmora_State*>(context);
  Application_Velmora_Tool_PostProgressText(state, g_roundStatus, sizeof g_roundStatus, text);
}

}  // namespace

int32_t Application_Velmora_OrbRound_Directions(int32_t index) {
  // The warp keeps 64 radii at most: larger items fall back to 64.
  return int32_t(1) << (std::clamp(index, int32_t(0), int32_t(2)) + 4);
}

int32_t Application_Velmora_OrbRound_Scale(int32_t index) {
  return int32_t(1) << (std::clamp(index, int32_t(0), int32_t(4)) + 1);
}

void Application_Velmora_OrbRound_MainThread(void* argument) {
  auto* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbRound_State& rn = state->tools.OrbRound;
  const Velmora_StarRepairParams params{rn.roundJobGrowth, rn.roundJobDirections, rn.roundJobScale, rn.roundJobMode};
  Velmora_VIB* result = nullptr;
  if (state->hImage && state->hMask)
    result = Velmora_Stars_Repair(state->hImage, state->hMask, params, Application_Velmora_ThreadStatus, state,
                                  PostStatus, nullptr);
  HOST_Kernel_Mutex_Lock();
  const bool cancelled = state->bCancelRequested != 0;
  if (cancelled) state->bCancelSeen = 1;
  state->progressText = nullptr;
  HOST_Kernel_Mutex_Unlock();
  if (cancelled) {
    Velmora_VIB_Free(result);
    return;
  }
  // No star found: the slot stays empty and the preview unchanged.
  Velmora_VIB_Free(rn.hRoundRunResult);
  rn.hRoundRunResult = result;
}
