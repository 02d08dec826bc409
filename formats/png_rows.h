// Rows of the PNG reader: undoing a row's filter and spreading the
// unfiltered bytes over the planes of the image record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/core/vib.h"

// Undoes filter `type` of one row of r bytes: `src` holds the filtered
// bytes, `dst` receives the unfiltered ones (it may not be `src`); `prev` is
// the unfiltered row above, or null for the first row; p is the byte distance
// to the left neighbour. Neighbours outside the image count as 0; an unknown
// filter type gives a row of zeros.
void Velmora_PNG_UnfilterRow(uint8_t type, const uint8_t* src, uint8_t* dst, const uint8_t* prev, size_t r, size_t p);

// Fills row y of the planes from one unfiltered row of a file with this
// depth (1, 8 or 16) and channel count (grey, grey+alpha, RGB, RGBA): grey
// goes to R, G and B alike, alpha to the alpha plane when the record has one.
void Velmora_PNG_FillRow(Velmora_VIB* image, int32_t y, const uint8_t* row, uint8_t depth, int channels);
