// Wavelet denoise's background jobs: the set-up preview, the expensive stage
// and the main stage's preview. Each reads only its own copies of the
// controls and the images that belong to it while it runs.
#include <cstring>
#include <memory>

#include "app/job/job.h"
#include "app/tool/progress_job.h"
#include "app/tracking/tracking.h"
#include "host/kernel.h"
#include "image/tone/levels.h"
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
  wv.bWaveletOutOfMemory = 0;
  // Whatever an earlier stage left is replaced.
  Velmora_WaveletPrepared old{};
  old.base = wv.hWaveletBase;
  std::memcpy(old.layers, wv.hWaveletLayer, sizeof old.layers);
  old.gain = wv.hWaveletGainMap;
  Velmora_Wavelet_FreePrepared(&old);
  Velmora_Wavelet_DeletePreviewCache(&wv.waveletPreviewCache);
  wv.hWaveletBase = nullptr;
  std::memset(wv.hWaveletLayer, 0, sizeof wv.hWaveletLayer);
  wv.hWaveletGainMap = nullptr;

  // The stage's data is freed on every way out until the tool area takes it
  // (nothing is left of a stage that did not finish).
  struct Stage {
    Velmora_WaveletPrepared* data = new Velmora_WaveletPrepared{};
    ~Stage() {
      Velmora_Wavelet_FreePrepared(data);
      delete data;
    }
  } stage;
  Velmora_WaveletPrepared* prepared = stage.data;
  Velmora_WaveletPrepareResult r = VELMORA_WAVELET_CANCELLED;
  if (state->hImage) {
    PostStatus(state, "Initializing");
    // The tracked linear data, read here rather than on the UI thread.
    const Velmora_VIB_Held tracked(Application_Velmora_Track_Load_Internal(nullptr, 3, state->trackingGeneration, 1));
    if (tracked.get()) Velmora_VIB_Cap(tracked.get(), tracked.get()->maxValue);
    r = Velmora_Wavelet_Prepare(state->hImage, tracked.get(), wv.waveletGrainRadius, wv.waveletWalkRadius,
                                wv.waveletWalkAngle, prepared, Application_Velmora_ThreadStatus, state, PostStatus);
  }
  // The main stage's result and display copies start as copies of the image,
  // made here too.
  Velmora_VIB_Held copies[3];
  if (r == VELMORA_WAVELET_READY && !state->bCancelRequested &&
      !HOST_Kernel_MemoryFits(3 * 3 * uint64_t(Velmora_VIB_PlaneSamples(state->hImage)) * sizeof(Velmora_VIB_Sample)))
    r = VELMORA_WAVELET_NO_MEMORY;
  if (r == VELMORA_WAVELET_READY && !state->bCancelRequested)
    for (Velmora_VIB_Held& copy : copies)
      if (!(copy.ref() = Velmora_Wavelet_TryClone(state->hImage))) r = VELMORA_WAVELET_NO_MEMORY;
  if (r == VELMORA_WAVELET_READY && !state->bCancelRequested) {
    wv.hWaveletBase = prepared->base;
    std::memcpy(wv.hWaveletLayer, prepared->layers, sizeof wv.hWaveletLayer);
    wv.hWaveletGainMap = prepared->gain;
    std::memcpy(wv.waveletPercentile, prepared->percentile, sizeof wv.waveletPercentile);
    wv.bWaveletGrey = prepared->grey;
    // Now the tool area's.
    prepared->base = nullptr;
    std::memset(prepared->layers, 0, sizeof prepared->layers);
    prepared->gain = nullptr;
    Velmora_VIB** slots[3] = {&wv.hWaveletResult, &wv.hWaveletView, &wv.hWaveletViewPrevious};
    for (int k = 0; k < 3; ++k) {
      Velmora_VIB_Free(*slots[k]);
      *slots[k] = copies[k].Take();
    }
  } else {
    if (r == VELMORA_WAVELET_NO_MEMORY) {
      wv.bWaveletOutOfMemory = 1;
      // Finishes like a cancelled stage: back to the set-up form.
      HOST_Kernel_Mutex_Lock();
      state->bCancelRequested = 1;
      state->bCancelSeen = 1;
      HOST_Kernel_Mutex_Unlock();
    }
  }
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
  // A view of the tool area's data (its percentile tables are large for a stack).
  const std::unique_ptr<Velmora_WaveletPrepared> prepared(new Velmora_WaveletPrepared(View(wv)));
  bool noMemory = false;
  // The luminance the last preview kept serves when only the original share,
  // the colour strength or grey moved since.
  if (!wv.waveletPreviewCache) wv.waveletPreviewCache = new Velmora_WaveletPreviewCache{};
  Velmora_VIB_Held s(Velmora_Wavelet_Preview(state->hImage, *prepared, wv.waveletJob, wv.waveletJobBox,
                                             Application_Velmora_ThreadStatus, state, false, &noMemory,
                                             wv.waveletPreviewCache));
  if (noMemory) wv.bWaveletOutOfMemory = 1;
  if (!s.get() || state->bCancelRequested) return;
  Velmora_VIB_Free(wv.hWaveletJobResult);
  wv.hWaveletJobResult = s.Take();
}
