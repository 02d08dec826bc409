// Bin's background job and what Keep applies to the mask.
#include <cstdio>

#include "app/job/job.h"
#include "app/tool/geometry_frame.h"
#include "image/geometry/crop_bin.h"
#include "image/geometry/scale.h"
#include "tools/bin/bin.h"

// Does Bin's calculations: the scale of a setter level, the size text, the mask for the binned
// image, and the binning job, which leaves its image in hBinResult for the form's return handler.
double Velmora_Bin_Scale(uint32_t level) { return level * 0.0001; }

// Both sides are cut to whole pixels: 3001 x 2000 at scale 0.5 reads 1500 x 1000.
void Velmora_Bin_SizeText(char* out, size_t size, double scale, int32_t width, int32_t height) {
  std::snprintf(out, size, "Image Size %d x %d pixels", int32_t(scale * width), int32_t(height * scale));
}

Velmora_Mask* Velmora_Bin_Mask(const Velmora_Mask* mask, int32_t width, int32_t height) {
  if (!mask || width <= 0 || height <= 0) return nullptr;
  Velmora_Mask* out = Velmora_VIB_Scale_Bilinear(mask, width, height);
  Velmora_Geometry_ThresholdMask(out);
  return out;
}

void Application_Velmora_OrbBin_ProcessThread(void* argument) {
  Velmora_State* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbBin_State& bin = state->tools.OrbBin;
  bin.hBinResult = Velmora_VIB_Bin(state->hImage, Application_Velmora_ThreadStatus, state, bin.binRequestedScale);
}
