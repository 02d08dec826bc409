// The two pass workers of the single-precision 2-D FFT.
//
// A worker takes a block of up to 16 lines at a time (rows in the first pass,
// columns in the second) and copies it into a buffer of its own with the lines'
// values side by side: element e of all 3 x 16 channel-lines at buffer row e.
// The radix-2 butterflies then run across the buffer rows, every butterfly on
// all the lanes at once, which vectorises and keeps the column pass from
// striding through the whole image once per stage. The first stages run
// within chunks that stay in the first-level cache, the later ones two at a
// time. The arithmetic per value is the plain one of the radix-2 line: the
// same twiddles from the half-angle recurrence, the same operations in the
// same order, so the result does not depend on the blocking.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/core/vib.h"

// Row pass: worker k transforms the blocks of 16 rows k, k + n, ... (fewer rows
// in all: one block); when the input arrays are not the output arrays it reads
// them in bit-reversed order of rows and elements, else the output as it
// stands. Column pass: blocks of 16 columns the same way, in place on the
// output, which it also scales (1 / columns forward, 1 / rows inverse).
// Progress before each block whose first line is a multiple of 32; a stopped
// row worker returns, a stopped column worker still scales its columns.
void Velmora_FFT2D_Columns_Thread(void* job);
void Velmora_FFT2D_Rows_Thread(void* job);
