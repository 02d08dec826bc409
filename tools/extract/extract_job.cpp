// The mask generator's background job: picks the source image, builds the
// new mask and leaves it as the working mask (null when cancelled). It reads
// only the parameters and images Do handed over and writes only the working
// mask and the shell's progress fields (under the mutex).
#include <cstdio>

#include "app/job/job.h"
#include "app/tool/progress_job.h"
#include "host/kernel.h"
#include "image/filters/snr_image.h"
#include "tools/extract/extract.h"

namespace {

// The progress text the popup shows; written by the job only.
char gStatusText[128];

void SetStatus(Velmora_State* state, const char* text) {
  Application_Velmora_Tool_PostProgressText(state, gStatusText, sizeof gStatusText, text);
}

void IterationStatus(void* context, int32_t i, int32_t n) {
  char text[64];
  std::snprintf(text, sizeof text, "Filter iteration %d/%d", int(i), int(n));
  SetStatus(static_cast<Velmora_State*>(context), text);
}

}  // namespace

void Application_Velmora_OrbExtract_MainThread(void* argument) {
  auto* state = static_cast<Velmora_State*>(argument);
  if (!state) return;
  Velmora_OrbExtract_State& ed = state->tools.OrbExtract;
  SetStatus(state, "Initializing");
  HOST_Kernel_Mutex_Lock();
  if (state->bCancelRequested) state->bCancelSeen = 1;
  if (!state->bProgressPosted) {
    state->progressPercent = 0;
    state->bProgressPosted = 1;
  }
  HOST_Kernel_Mutex_Unlock();

  if (state->hImage) {
    // Do has already replaced a missing or mismatched tracked image by the
    // current image (source 0), so the tracked image here fits.
    Velmora_VIB_Held source;
    if (ed.genSource == 1 && ed.hGenTracked) {
      const Velmora_VIB_Held image(Velmora_VIB_Clone(state->hImage));
      const Velmora_VIB_Held linear(Velmora_VIB_Clone(ed.hGenTracked));
      source.ref() =
          Velmora_VIB_EqualizeSNR(image.get(), linear.get(), Application_Velmora_ThreadStatus, state, 0.501f, 1000);
    } else if (ed.genSource >= 2 && ed.hGenTracked) {
      source.ref() = Velmora_VIB_Clone(ed.hGenTracked);
    } else {
      source.ref() = Velmora_VIB_Clone(state->hImage);
    }
    const Velmora_ExtractParams p{ed.genSize,     ed.genOffset,  ed.genChannel,
                                  ed.genOperator, ed.genCombine, ed.genThreshold};
    ed.hMaskEditorMask = Velmora_Extract_Generate(source.get(), ed.hMaskEditorMaskPrevious, p,
                                                  Application_Velmora_ThreadStatus, state, IterationStatus);
  }

  HOST_Kernel_Mutex_Lock();
  state->progressText = nullptr;
  HOST_Kernel_Mutex_Unlock();
}
