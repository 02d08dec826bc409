// The composite's image stages that run a few rows at a time on the band
// workers, so that each block of rows goes through all of its steps while it
// is in the cache and no whole-image copy is made between them.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// The boosted grey (Velmora_Boost2_BoostedGrey, capped) in the image's colour
// by its CIELAB lightness, capped: a new image.
Velmora_VIB* Velmora_Boost2_Light(const Velmora_VIB* image, const Velmora_VIB* map, int32_t channelMode);

// The mask of Velmora_Boost2_NearerMidMask on its red plane alone (all that
// the feather and the blend read), or its record alone when `fill` is false
// (the blend from feathered planes reads the header only).
Velmora_VIB* Velmora_Boost2_MaskRed(const Velmora_VIB* processed, const Velmora_VIB* image, bool fill);

// The mask step of the composite: when `run`, the mask blend of the processed
// image against the image (when `blend`: Velmora_Mask_BlendFeathered with
// mask, luma and chroma), then that result pasted back toward the processed
// image as it was by `percent` (Velmora_VIB_PasteBlend).
struct Velmora_Boost2_MaskStep {
  bool run;
  bool blend;
  const Velmora_VIB* mask;
  const Velmora_VIB_Sample* luma;
  const Velmora_VIB_Sample* chroma;
  double percent;
};

// In place on `processed`: the mask step, capped to the image's maximum, the
// image's CIELAB chroma, desaturated (0.299, 0.114) when `grey`, capped again.
void Velmora_Boost2_Finish(Velmora_VIB* processed, const Velmora_VIB* image, const Velmora_Boost2_MaskStep& mask,
                           bool grey);
