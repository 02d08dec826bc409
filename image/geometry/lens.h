// Radial lens-distortion correction and the detection of stacking artefacts
// (empty or dark border rows and columns).
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// New image: each colour plane resampled through x' = x + (x - cx) k rho with
// its own strength k (rho: squared distance to the centre, normalised by the
// centre's distance to (0, 0), or to the farthest corner when the centre is
// (0, 0)), red and blue also shifted; cropped to the valid area when crop != 0.
Velmora_VIB* Velmora_VIB_LensCorrect(const Velmora_VIB* image, int32_t cx, int32_t cy, uint8_t crop, double kR,
                                     double kG, double kB, double rdx, double rdy, double bdx, double bdy);

// 1 when the image has empty or dark border lines; the content rectangle
// (columns left .. right-1, rows top .. bottom-1) through the non-null outs.
uint8_t Velmora_VIB_DetectStackingArtifacts(const Velmora_VIB* image, int32_t* left, int32_t* top, int32_t* right,
                                            int32_t* bottom);
