// The LRGB compositor's background job: one run over the State's frames.
#include "app/job/job.h"
#include "app/state/state.h"
#include "tools/lrgb/lrgb.h"

// Runs one composite on the background thread from the loaded frames and the settings Process
// stored. A stopped run returns before touching the State, so the previous run's images stay
// valid.
void Application_Velmora_OrbLRGB_ProcessThread(void* argument) {
  Velmora_State* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbLRGB_State& lrgb = state->tools.OrbLRGB;
  const Velmora_LRGBFrames frames{lrgb.hLRGBLuminance, lrgb.hLRGBRed, lrgb.hLRGBGreen, lrgb.hLRGBBlue};
  const Velmora_LRGBParams params{lrgb.lrgbSynthesis,   lrgb.lrgbMode,        lrgb.lrgbExposure[0],
                                  lrgb.lrgbExposure[1], lrgb.lrgbExposure[2], lrgb.lrgbExposure[3]};
  Velmora_LRGBResult r{};
  if (!Application_Velmora_OrbLRGB_Compose(frames, params, Application_Velmora_ThreadStatus, state, &r)) return;
  // Old images are freed once their replacements exist. The State owns the new ones, and the
  // preview waits in the pending slot for the return handler.
  Velmora_VIB_Free(lrgb.hLRGBComposite);
  Velmora_VIB_Free(lrgb.hLRGBLuminanceResult);
  Velmora_VIB_Free(lrgb.hLRGBPendingPreview);
  lrgb.hLRGBComposite = r.composite;
  lrgb.hLRGBLuminanceResult = r.luminance;
  lrgb.hLRGBPendingPreview = r.preview;
}
