// The composite's image stages that run a few rows at a time on the band
// workers, so that each block of rows goes through all of its steps while it
// is in the cache and no whole-image copy is made between them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "image/core/vib.h"

// The boosted grey's reading of a channel mode (Velmora_Boost2_ChannelWeights):
// the weights, their largest and their sum, and the image's maximum.
struct Velmora_Boost2_GreyWeights {
  double w[3];
  double wmax, wsum;
  Velmora_VIB_Sample max;
  int32_t maxShift;  // max = 2^maxShift, or -1 where max is no power of two
};
Velmora_Boost2_GreyWeights Velmora_Boost2_GreyWeightsOf(int32_t channelMode, Velmora_VIB_Sample max);

// The boosted grey of sample i (not capped): the map's largest weighted
// channel entropy over the largest weight, times the image's weighted
// luminance over the sum of the weights, over the maximum.
__attribute__((always_inline)) inline Velmora_VIB_Sample Velmora_Boost2_BoostedSample(
    const Velmora_Boost2_GreyWeights& g, const Velmora_VIB* image, const Velmora_VIB* map, size_t i) {
  const double* w = g.w;
  const double e = std::max({double(map->red[i]) * w[0], double(map->green[i]) * w[1], double(map->blue[i]) * w[2]});
  const int64_t entropy = Velmora_VIB_TruncI64(double(Velmora_VIB_TruncI64(e)) / g.wmax);
  const double lum = double(image->red[i]) * w[0] + double(image->green[i]) * w[1] + double(image->blue[i]) * w[2];
  const int64_t luma = Velmora_VIB_TruncI64(double(Velmora_VIB_TruncI64(lum)) / g.wsum);
  // A product of 0 or more over a power of two is the product shifted.
  const int64_t product = entropy * luma;
  if (g.maxShift >= 0 && product >= 0) return Velmora_VIB_Sample(product >> g.maxShift);
  return g.max > 0 ? Velmora_VIB_Sample(product / int64_t(g.max)) : 0;
}

// The boosted grey (Velmora_Boost2_BoostedGrey, capped) in the image's colour
// by its CIELAB lightness, capped: a new image. With `nearer`, also the test
// of the self-made mask (Velmora_Boost2_NearerMidMask) of that result against
// the image, one byte per pixel (1 where set), width bytes a row.
Velmora_VIB* Velmora_Boost2_Light(const Velmora_VIB* image, const Velmora_VIB* map, int32_t channelMode,
                                  uint8_t* nearer = nullptr);

// Room for those bytes of an image (free with std::free), or null when it does
// not fit; and the bytes of a processed image against the image.
uint8_t* Velmora_Boost2_NearerBytesNew(const Velmora_VIB* image);
void Velmora_Boost2_NearerBytesFill(const Velmora_VIB* processed, const Velmora_VIB* image, uint8_t* nearer);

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
