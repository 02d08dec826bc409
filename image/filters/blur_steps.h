// The wide-kernel path of the separable blur. A Gaussian's integer weights
// take at most 257 values and fall off monotonically from the centre, so the
// kernel is a stack of centred boxes: w(d) = sum of c_k over the boxes with
// |d| <= t_k. Each box is one difference of running sums, so an output costs
// one term per box instead of one per tap, whatever the radius. The sums wrap
// like the machine word exactly as the tap-by-tap filter's do, so the result
// is the same sample for sample.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

struct Velmora_VIB_BlurBoxes {
  int32_t count;
  int32_t reach[257];            // t_k: the box covers offsets -t_k .. t_k
  Velmora_VIB_Sample step[257];  // c_k > 0
};

// The boxes of an odd, symmetric weight vector that does not rise away from
// its centre and has no negative weight; false for any other vector (or one
// with more than 257 distinct values).
bool Velmora_VIB_BlurBoxes_From(const Velmora_VIB_Sample* weights, int32_t taps, Velmora_VIB_BlurBoxes* boxes);

// True when the boxes are worth it for this tap count: past the vector
// form's taps, with fewer than half as many boxes as taps.
bool Velmora_VIB_BlurBoxes_Pay(const Velmora_VIB_BlurBoxes& boxes, int32_t taps);

// The separable filter of the weights the boxes stand for, over a plane of the
// image's geometry, on all workers: along the rows, then along the columns;
// each output is the in-image weighted sum over the in-image weight sum
// (truncating; 0 where that is 0). A new plane; progress may stop it early
// (the plane is still returned, its samples then 0 or filtered along the
// rows only where the column pass did not reach).
Velmora_VIB_Sample* Velmora_VIB_BoxStackFilterChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                      const Velmora_VIB_BlurBoxes& boxes,
                                                      Velmora_VIB_ProgressFn progress, void* context);
