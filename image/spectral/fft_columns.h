// Radix-2 transforms of the columns of a row-major block of complex values, a
// strip of neighbouring columns at a time, for the FFT convolution's tiles.
//
// Every butterfly is the one a transform of the column on its own does (the
// twiddle times the upper value, real w.r x.r - w.i x.i and imaginary
// w.r x.i + w.i x.r, then the lower value plus and minus that product, every
// operation rounded on its own), done for all the strip's columns at once: the
// values are the same bits as the column's own transform, while the rows stay
// where they are (no transpose) and the strip stays in the cache.
#pragma once

#include <complex>
#include <cstdint>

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
