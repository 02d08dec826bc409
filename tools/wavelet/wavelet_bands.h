// Row bands of an image as headers of their own, for the wavelet denoiser's
// per-row steps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/core/vib.h"

// Rows first .. end - 1 of an image as a header of its own whose planes start
// at the first row (no planes of its own: never freed).
inline Velmora_VIB Velmora_Wavelet_BandOf(const Velmora_VIB* image, int32_t first, int32_t end) {
  Velmora_VIB band = *image;
  const size_t offset = size_t(first) * size_t(uint32_t(image->stride));
  for (Velmora_VIB_Sample** plane : {&band.red, &band.green, &band.blue, &band.alpha, &band.lum})
    if (*plane) *plane += offset;
  band.height = end - first;
  return band;
}
