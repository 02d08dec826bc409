// Two eye views of one image from a depth map: every pixel is moved sideways
// by its depth (up to a largest shift), each view in its own direction, and
// both views are set apart by a convergence offset.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// The offset between the views: (100 - convergence) x maxShift / 100, integer.
int32_t Velmora_VIB_ParallaxOffset(int32_t maxShift, int32_t convergence);

// New left and right views of the image's size and header, black where no
// column lands. For row y and column x, with w = depth's red sample / its
// maximum x maxShift: the right view at column min(x + I, width - 1) takes the
// colour at x + w, the left view at column max(x - I, 0) the colour at x - w
// (I the offset above; columns in ascending order, the last write wins). A
// colour at a real position p of the row: p at or past width - 1 gives the
// last column, p below 0 the first, otherwise the two neighbours mixed by the
// fraction, truncated. The depth map must have the image's size.
void Velmora_VIB_ParallaxViews(const Velmora_VIB* image, const Velmora_VIB* depth, int32_t maxShift,
                               int32_t convergence, Velmora_VIB** left, Velmora_VIB** right);

// The same views written into two the caller holds (a last run's, whose planes
// are then reused, or two halves of a wider picture): each needs three planes,
// the image's width and height and one stride of at least the width, the same
// for both. Views of the image's stride are written over whole rows, others
// over their width only. False, and nothing written, when they do not fit or
// the depth map cannot be used (where Velmora_VIB_ParallaxViews gives black
// views).
bool Velmora_VIB_ParallaxViewsInto(const Velmora_VIB* image, const Velmora_VIB* depth, int32_t maxShift,
                                   int32_t convergence, Velmora_VIB* left, Velmora_VIB* right);
