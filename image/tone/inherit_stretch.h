// Carrying work done on one of a linear/stretched image pair over to the
// other: the global level curve between two images, and detail transfer
// limited to the sample range. Every operation indexes all its images with
// the width, height and stride of its first argument (equal sizes).
#pragma once

#include "image/core/vib.h"

// Bits of the level curve's bin index (2^16 bins; 2^15 in 32-bit builds).
constexpr int kVelmora_StretchCurveBits = sizeof(Velmora_VIB_Sample) == 8 ? 16 : 15;
// Bits of the histogram transform table's index (2^24 entries; 2^15 in 32-bit builds).
constexpr int kVelmora_TransformTableBits = sizeof(Velmora_VIB_Sample) == 8 ? 24 : 15;

// The target's R, G, B pass through the non-falling curve that maps the mean
// levels of `first` onto those of `second`; then every plane is capped below
// maximum - 1.
void Velmora_VIB_InheritStretch(Velmora_VIB* target, const Velmora_VIB* first, const Velmora_VIB* second);

// target += (detailed - base), positive and negative detail scaled down so
// that the result stays in range; then capped below maximum - 1.
void Velmora_VIB_InheritDetail(Velmora_VIB* target, const Velmora_VIB* base, const Velmora_VIB* detailed);
// The same with the detail first multiplied by the local gain target / base
// measured against the linear reference.
void Velmora_VIB_InheritDetailWithLinearReference(Velmora_VIB* target, const Velmora_VIB* base,
                                                  const Velmora_VIB* detailed, const Velmora_VIB* linear);

// New table of 2^T doubles: entry i is the mean normalised level of `second`
// over the pixels whose level in `first` falls into bin i; empty bins are
// interpolated. The caller frees it with std::free.
double* Velmora_VIB_ExtractHistogramTransformTable(const Velmora_VIB* first, const Velmora_VIB* second);
