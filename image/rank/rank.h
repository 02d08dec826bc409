// Rank filters: per pixel a statistic of the sorted square (or rectangular)
// window around it, edges repeated. The window of size s has half-width s / 2,
// so sizes 2k and 2k + 1 both give a (2k + 1) x (2k + 1) window.
//
// Each filter comes in three layers: the image operation (new image, R, G, B
// filtered one channel after the other, header and blob of the source), the
// channel operation (new plane, rows cut into one band per processor) and the
// band worker. Workers report every finished row as progress(context, row,
// height) and stop at a nonzero answer; the operation then still returns a
// complete result whose unfinished rows are undefined, which the cancelling
// caller discards.
#pragma once

#include <cstdint>

#include "image/core/vib.h"
#include "image/core/workers.h"
#include "image/rank/rank_window.h"

// Declared in the headers of their own files:
#include "image/rank/rank_mean.h"
#include "image/rank/rank_median.h"
#include "image/rank/rank_median_small.h"
#include "image/rank/rank_mode.h"
