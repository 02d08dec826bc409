// The star synthesis' two background jobs: the main stage (heal, detect,
// render) and the composite.
#include <vector>

#include "app/job/job.h"
#include "app/tool/progress_job.h"
#include "host/kernel.h"
#include "image/colour/desaturate.h"
#include "image/repair/heal.h"
#include "image/tone/levels.h"
#include "tools/synth/synth.h"

namespace {

// The mutex guards the store against code that takes the same lock to read the text. Callers here
// pass string literals, or null when the main stage ends.
void SetText(Velmora_State* state, const char* text) {
  HOST_Kernel_Mutex_Lock();
  state->progressText = text;
  HOST_Kernel_Mutex_Unlock();
}

}  // namespace

// Reads hImage and hMask without changing them and does its work on clones. Rendered stars go to
// hSynthJobStars, the healed image to hSynthJobHealed.
void Application_Velmora_OrbSynth_MainThread(void* argument) {
  Velmora_State* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbSynth_State& sy = state->tools.OrbSynth;
  SetText(state, "Initializing");
  Application_Velmora_ThreadStatus(state, 0, 100);
  const Velmora_VIB* current = state->hImage;
  const Velmora_VIB* starMask = state->hMask;
  // The loops below index mask and image with the same x and y, so the sizes must match.
  if (!current || !starMask || starMask->width != current->width || starMask->height != current->height) {
    SetText(state, nullptr);
    return;
  }
  // One copy of the settings serves the whole run, so healing, detection and rendering agree.
  const Velmora_SynthExpensive p = sy.job;
  if (sy.hSynthPsf) Velmora_VIB_SetBitsPerChannel(sy.hSynthPsf, VELMORA_VIB_WORKING_BITS);

  // Only this clone grows. Detection further down uses the ungrown mask, so the wider margin
  // affects healing alone.
  Velmora_VIB* grown = Velmora_VIB_Clone(starMask);
  Velmora_Synth_GrowMask(grown, p.maskGrowth);
  const int32_t w = current->width, h = current->height;
  std::vector<uint8_t> map(size_t(w) * size_t(h));
  // The map holds 0 on the grown star area and 255 elsewhere.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      map[size_t(y) * size_t(w) + size_t(x)] = grown->red[Velmora_VIB_Index(grown, x, y)] != 0 ? 0 : 255;
  Velmora_VIB_Free(grown);

  SetText(state, "Healing");
  Velmora_VIB* healed = Velmora_VIB_HealGradient(current, Application_Velmora_ThreadStatus, state, map.data());
  Velmora_VIB_Cap(healed, healed->maxValue);

  // The detection image carries the star mask in its alpha plane.
  Velmora_VIB* detect = Velmora_VIB_Clone(current);
  Velmora_VIB_AttachAlphaChannel(detect);
  // Detection skips pixels with alpha 0, both as peaks and as members of a star's core.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (starMask->red[Velmora_VIB_Index(starMask, x, y)] == 0) detect->alpha[Velmora_VIB_Index(detect, x, y)] = 0;
  // detectBoost is a percentage: 50 gives a factor of 1.5. The cap brings samples back to
  // maxValue, the level that detection's saturation thresholds are fractions of.
  if (p.detectBoost != 0) {
    const double f = 1 + p.detectBoost * 0.01;
    Velmora_VIB_MultiplyChannels(detect, f, f, f);
    Velmora_VIB_Cap(detect, detect->maxValue);
  }
  if (!Application_Velmora_Tool_JobCancelled(state)) {
    const std::vector<Velmora_SynthStar> stars = Velmora_Synth_DetectStars(detect, healed, p.colourFloor);
    Velmora_VIB_Free(detect);
    // Cleared because the free after this block also runs when detection was skipped, and must not
    // release the image twice.
    detect = nullptr;
    if (!stars.empty()) {
      SetText(state, "Synthesizing stars");
      if (sy.hSynthPsf) {
        Velmora_VIB_Free(sy.hSynthJobStars);
        sy.hSynthJobStars = Velmora_Synth_RenderStars(healed, sy.hSynthPsf, stars, p.fieldOfView, p.psfRotation,
                                                      Application_Velmora_ThreadStatus, state);
      }
    }
  }
  Velmora_VIB_Free(detect);
  // The healed image is either freed here or handed to the state, which then owns it in place of
  // the previous one.
  if (Application_Velmora_Tool_JobCancelled(state)) {
    Velmora_VIB_Free(healed);
  } else {
    Velmora_VIB_Free(sy.hSynthJobHealed);
    sy.hSynthJobHealed = healed;
  }
  SetText(state, nullptr);
}

// Reads hSynthStars and hSynthHealed, not the hSynthJob pair that the main stage writes. The
// cancel flag goes in by address, so it can be read while compositing runs.
void Application_Velmora_OrbSynth_CompositeThread(void* argument) {
  Velmora_State* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbSynth_State& sy = state->tools.OrbSynth;
  if (Application_Velmora_Tool_JobCancelled(state)) return;
  Velmora_VIB* out = Velmora_Synth_Composite(sy.hSynthStars, sy.hSynthHealed, state->hImage, sy.composite,
                                             state->bMono != 0, &state->bCancelRequested);
  // A cancelled run drops its result and leaves the previous composite in place.
  if (Application_Velmora_Tool_JobCancelled(state)) {
    Velmora_VIB_Free(out);
    return;
  }
  Velmora_VIB_Free(sy.hSynthComposite);
  sy.hSynthComposite = out;
}
