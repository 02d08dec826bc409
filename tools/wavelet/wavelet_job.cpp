// Wavelet denoise's background jobs: the set-up preview, the expensive stage
// and the main stage's preview. Each reads only its own copies of the
// controls and the images that belong to it while it runs.
#include <cstring>

#include "app/job/job.h"
#include "app/tool/progress_job.h"
#include "host/kernel.h"
#include "tools/wavelet/wavelet.h"

static void PostStatus(void* context, const char* text) {
  auto* state = static_cast<Velmora_State*>(context);
  Velmora_OrbWavelet_State& wv = state->tools.OrbWavelet;
  Application_Velmora_Tool_PostProgressText(state, wv.waveletStatus, sizeof wv.waveletStatus, text);
}

void Application_Velmora_OrbWaveletSetup_ProcessThread(void* argument) {
  auto* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbWavelet_State& wv = state->tools.OrbWavelet;
  if (!state->hImage || state->bCancelRequested) return;
  Velmora_VIB* p = Velmora_Wavelet_SetupPreview(state->hImage, wv.waveletJobGrain[0], wv.waveletJobGrain[1],
                                                wv.waveletJobGrain[2], Application_Velmora_ThreadStatus, state);
  Velmora_VIB_Free(wv.hWaveletJobResult);
  wv.hWaveletJobResult = nullptr;
  if (state->bCancelRequested) Velmora_VIB_Free(p);
  else wv.hWaveletJobResult = p;
}

void Application_Velmora_OrbWaveletSetup_MainThread(void* argument) {
  auto* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbWavelet_State& wv = state->tools.OrbWavelet;
  Velmora_VIB* tracked = wv.hWaveletTracked;
  wv.hWaveletTracked = nullptr;
  wv.bWaveletOutOfMemory = 0;
  // Whatever an earlier stage left is replaced.
  Velmora_WaveletPrepared old{};
  old.base = wv.hWaveletBase;
  std::memcpy(old.layers, wv.hWaveletLayer, sizeof old.layers);
  old.gain = wv.hWaveletGainMap;
  Velmora_Wavelet_FreePrepared(&old);
  wv.hWaveletBase = nullptr;
  std::memset(wv.hWaveletLayer, 0, sizeof wv.hWaveletLayer);
  wv.hWaveletGainMap = nullptr;

  auto* prepared = new Velmora_WaveletPrepared;
  const Velmora_WaveletPrepareResult r =
      state->hImage
          ? Velmora_Wavelet_Prepare(state->hImage, tracked, wv.waveletGrainRadius, wv.waveletWalkRadius,
                                    wv.waveletWalkAngle, prepared, Application_Velmora_ThreadStatus, state, PostStatus)
          : VELMORA_WAVELET_CANCELLED;
  Velmora_VIB_Free(tracked);
  if (r == VELMORA_WAVELET_READY && !state->bCancelRequested) {
    wv.hWaveletBase = prepared->base;
    std::memcpy(wv.hWaveletLayer, prepared->layers, sizeof wv.hWaveletLayer);
    wv.hWaveletGainMap = prepared->gain;
    std::memcpy(wv.waveletPercentile, prepared->percentile, sizeof wv.waveletPercentile);
    wv.bWaveletGrey = prepared->grey;
  } else {
    if (r == VELMORA_WAVELET_READY) Velmora_Wavelet_FreePrepared(prepared);
    if (r == VELMORA_WAVELET_NO_MEMORY) {
      wv.bWaveletOutOfMemory = 1;
      // Finishes like a cancelled stage: back to the set-up form.
      HOST_Kernel_Mutex_Lock();
      state->bCancelRequested = 1;
      state->bCancelSeen = 1;
      HOST_Kernel_Mutex_Unlock();
    }
  }
  delete prepared;
}

// The prepared data as the tool area holds it.
static Velmora_WaveletPrepared View(const Velmora_OrbWavelet_State& wv) {
  Velmora_WaveletPrepared p{};
  p.base = wv.hWaveletBase;
  std::memcpy(p.layers, wv.hWaveletLayer, sizeof p.layers);
  p.gain = wv.hWaveletGainMap;
  std::memcpy(p.percentile, wv.waveletPercentile, sizeof p.percentile);
  p.grey = wv.bWaveletGrey;
  return p;
}

void Application_Velmora_OrbWavelet_ProcessThread(void* argument) {
  auto* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbWavelet_State& wv = state->tools.OrbWavelet;
  if (state->bCancelRequested || !state->hImage || !wv.hWaveletBase) return;
  auto* prepared = new Velmora_WaveletPrepared(View(wv));
  Velmora_VIB* s = Velmora_Wavelet_Preview(state->hImage, *prepared, wv.waveletJob, wv.waveletJobBox,
                                           Application_Velmora_ThreadStatus, state);
  delete prepared;
  if (!s) return;
  if (state->bCancelRequested) {
    Velmora_VIB_Free(s);
    return;
  }
  Velmora_VIB_Free(wv.hWaveletJobResult);
  wv.hWaveletJobResult = s;
}
