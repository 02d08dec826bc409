// Radix-2 transforms of the lines of the FFT convolution's tiles (row-major
// blocks of complex values): a row at a time, the columns a strip of
// neighbouring columns at a time.
//
// Every butterfly is the one the tile's plain line transform does (the
// twiddle times the upper value, real w.r x.r - w.i x.i and imaginary
// w.r x.i + w.i x.r, then the lower value plus and minus that product, every
// operation rounded on its own, the stages in the same order), only several at
// once in vector lanes and two stages per pass over the values, so the values
// are the same bits. The columns' strips are done for all their columns at
// once: the rows stay where they are (no transpose) and the strip stays in the
// cache.
#pragma once

#include <complex>
#include <cstdint>

#include "image/core/simd_level.h"

// The row x of n values (a power of two, rev its bit-reversal permutation,
// staged as below) transformed in place on the vector units; false (x
// untouched) where the switch allows no AVX2 or n is below 4.
bool Velmora_FFT_Row(std::complex<double>* x, int32_t n, const uint32_t* rev, const std::complex<double>* staged);

// Columns [first, end) of the rows x columns block a (row i from
// a + i * columns on) transformed in place. rows is a power of two, rev its
// bit-reversal permutation; staged holds the twiddles by stage: the stage of
// half length h takes twiddle k from entry h - 1 + k.
void Velmora_FFT_ColumnStrip(std::complex<double>* a, int32_t rows, int32_t columns, int32_t first, int32_t end,
                             const uint32_t* rev, const std::complex<double>* staged);

// a[i][k] *= s[i][k] over columns [first, end) of every row (std::complex's
// product, bit for bit).
void Velmora_FFT_MultiplyStrip(std::complex<double>* a, const std::complex<double>* s, int32_t rows, int32_t columns,
                               int32_t first, int32_t end);

#if defined(VELMORA_SIMD_SETS_SYSV)
// The vector forms of the above (fft_lines_avx2.cpp, AVX instructions in a
// file compiled for AVX2): the row after its bit-reversal, the strip and the
// product on an even number of columns.
void Velmora_FFT_RowAVX2(std::complex<double>* x, int32_t n, const std::complex<double>* staged);
void Velmora_FFT_ColumnStripAVX2(std::complex<double>* a, int32_t rows, int32_t columns, int32_t first, int32_t end,
                                 const std::complex<double>* staged);
void Velmora_FFT_MultiplyStripAVX2(std::complex<double>* a, const std::complex<double>* s, int32_t rows,
                                   int32_t columns, int32_t first, int32_t end);
#endif
