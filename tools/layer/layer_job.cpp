// The layer tool's background job: the composite from the State's fields.
#include "app/job/job.h"
#include "app/state/state.h"
#include "tools/layer/layer.h"

// Runs one composite on the job thread: the parameters are copied out of the State, the two layers
// are composed under the mask, and the outcome replaces hLayerPending, whose earlier image is
// freed.
void Application_Velmora_OrbLayer_ProcessThread(void* argument) {
  Velmora_State* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbLayer_State& layer = state->tools.OrbLayer;
  Velmora_LayerParams p;
  p.pasteMode = layer.layerPasteMode;
  p.rangeMode = layer.layerRangeMode;
  p.lumaMaskMode = layer.layerLumaMaskMode;
  p.filter = layer.layerFilter;
  p.lumaPower = layer.layerLumaPower;
  p.strength = layer.layerStrength;
  p.feather = layer.layerFeather;
  p.amount = layer.layerAmount;
  p.offsetX = layer.layerOffsetX;
  p.offsetY = layer.layerOffsetY;
  Velmora_VIB* out = Application_Velmora_OrbLayer_Compose(layer.hLayerBackground, layer.hLayerForeground, state->hMask,
                                                          p, Application_Velmora_ThreadStatus, state);
  // A cancelled run's image is dropped here, so hLayerPending ends up null instead of offering a
  // composite nobody asked for.
  if (state->bCancelRequested) {
    Velmora_VIB_Free(out);
    out = nullptr;
  }
  Velmora_VIB_Free(layer.hLayerPending);
  layer.hLayerPending = out;
}
