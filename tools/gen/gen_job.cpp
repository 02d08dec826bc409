// The PSF generator's background job: draw the aperture, diffract it, and
// on the Use run hand the normalised PSF with its optics to the synthesis.
#include "app/job/job.h"
#include "host/kernel.h"
#include "image/tone/levels.h"
#include "tools/gen/gen.h"

namespace {

void SetText(Velmora_State* state, const char* text) {
  HOST_Kernel_Mutex_Lock();
  state->progressText = text;
  HOST_Kernel_Mutex_Unlock();
}

}  // namespace

void Application_Velmora_OrbGen_ProcessThread(void* argument) {
  Velmora_State* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbGen_State& gen = state->tools.OrbGen;
  const bool final = gen.bGenFinal != 0;
  const int32_t n = final ? gen.params.sampleSize : kVelmora_PsfGen_PreviewSize;
  gen.bGenOutOfMemory = 0;
  SetText(state, "Generating Virtual Scope");
  Application_Velmora_ThreadStatus(state, 0, 100);
  // The aperture is the area's once the spread is had from it (a give-up frees it).
  Velmora_VIB_Held aperture(Velmora_PsfGen_Aperture(gen.params, n, Application_Velmora_ThreadStatus, state));
  SetText(state, "Calculating Point Spread Function");
  Application_Velmora_ThreadStatus(state, 0, 100);
  Velmora_VIB* psf = Velmora_PsfGen_Diffract(aperture.get(), Application_Velmora_ThreadStatus, state);
  Velmora_VIB_Free(gen.hGenAperture);
  gen.hGenAperture = aperture.Take();
  if (!psf) gen.bGenOutOfMemory = 1;
  if (state->bCancelRequested) {
    Velmora_VIB_Free(psf);
    psf = nullptr;
    Velmora_VIB_Free(gen.hGenAperture);
    gen.hGenAperture = nullptr;
    return;
  }
  if (!final) {
    gen.hGenPsf = psf;
    return;
  }
  Velmora_VIB_Free(gen.hGenAperture);
  gen.hGenAperture = nullptr;
  if (psf && !Velmora_Psf_SetOptics(psf, gen.params.focal, gen.params.aperture)) {
    Velmora_VIB_Free(psf);
    psf = nullptr;
    gen.bGenOutOfMemory = 1;
  }
  if (!psf) return;
  Velmora_VIB_Normalize(psf);
  Velmora_VIB_Free(state->tools.OrbSynth.hSynthPsf);
  state->tools.OrbSynth.hSynthPsf = psf;
}
