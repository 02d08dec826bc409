// The vignetting model: a radial cos^4 light fall-off fitted to an image (on a
// copy reduced to 128 pixels of width: for each trial strength the optical
// centre that makes the corrected image flattest) and rendered at full size,
// and the two fall-off table generators.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// Number of trial strengths (0, 0.005, ... in single precision) and the slots
// allocated for them.
constexpr int32_t kVelmora_VignettingCurves = 199;
constexpr int32_t kVelmora_VignettingCurveSlots = 200;

// A new image of the image's geometry whose planes hold the fitted fall-off
// field: f x maximum in divide mode (mode 0), maximum / f in multiply mode
// (mode nonzero). One worker per plane; each reports progress(context, curve,
// 200) and a true answer ends it before rendering, leaving that plane a copy of
// the input. An image without pixels gives a plain copy.
Velmora_VIB* Velmora_VIB_VignettingModel(const Velmora_VIB* image, int mode, Velmora_VIB_ProgressFn progress,
                                         void* context);
// The same model rendered over the image itself (its planes hold the field
// afterwards, a stopped plane the image as it was): no copy is made.
void Velmora_VIB_VignettingModelInPlace(Velmora_VIB* image, int mode, Velmora_VIB_ProgressFn progress, void* context);

// 200 x (u + 1) floats: curve j (j < 199, u + 1 entries from j x (u + 1)) has
// strength s_j and falls from 1 at the centre to cos^4(s_j x 90 deg x u / (u +
// 1)) at distance u; the last slot is zero. The caller frees it with std::free.
float* Velmora_VIB_VignettingModel_GenerateLUT(int32_t u);

// count + 1 floats: entry 0 = 1, entry i = cos(i x t)^4 with t = (angle x pi/2)
// / (count + 1) in single precision. The caller frees it with std::free.
float* Velmora_VIB_LightDropOff_GenerateLUT(int32_t count, float angle);
