// Spectral transforms: the two-dimensional radix-2 complex FFT of three-channel
// images (single precision on the workers, double precision on the caller's
// thread), the orthonormal one-dimensional cosine transforms, and two small
// arithmetic helpers.
//
// A complex image is four arrays (input real, input imaginary, output real,
// output imaginary) of rows x columns pixels, row-major, three consecutive
// values (R, G, B) per pixel: value (i, k, ch) is at (i * columns + k) * 3 + ch.
// The three channels are transformed independently. A forward transform is
// divided by the column count, an inverse one by the row count, so that forward
// then inverse returns the input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/core/vib.h"

// Per-worker record of the two passes of the single-precision FFT.
struct Velmora_FFT2D_Job {
  int32_t rows;
  int32_t columns;
  int32_t rowStages;     // log2 columns: stages of a row (read by the row pass)
  int32_t columnStages;  // log2 rows: stages of a column (read by the column pass)
  uint8_t inverse;
  const float* inReal;  // read by the row pass when not the output (see below)
  const float* inImag;
  float* outReal;  // transformed in place
  float* outImag;
  Velmora_VIB_ProgressFn progress;
  void* context;
  int32_t index;     // this worker
  int32_t count;     // number of workers
  int32_t channels;  // interleaved values per pixel: 3 (R, G, B) or 1
};

// Single-precision 2-D FFT on the workers (CPU body in image/cpu; the GPU body
// in image/opencl runs the same two passes as kernels). Returns without touching anything
// when either size is not a power of two (or below 1). Input and output may be
// the same arrays.
void FFT2Df(intptr_t rows, uintptr_t columns, int inverse, const float* inReal, const float* inImag, float* outReal,
            float* outImag, Velmora_VIB_ProgressFn progress, void* context);

// The same single-precision transform of `channels` (1 or 3) interleaved values
// per pixel, in place on arrays that already hold the input in bit-reversed
// order (input value (i, k) at (rev i, rev k)), so that no reordering pass and
// no second pair of arrays is needed. The arithmetic is FFT2Df's, value for
// value. Nothing is done for sizes that are not powers of two; stopped by the
// progress callback, the arrays hold part of the work.
void FFT2Df_Reordered(intptr_t rows, uintptr_t columns, int32_t channels, int inverse, float* re, float* im,
                      Velmora_VIB_ProgressFn progress, void* context);

// Double-precision 2-D FFT on the caller's thread; each size is raised to the
// next power of two (1 for sizes up to 1) and the arrays must hold the raised
// sizes. Input and output may be the same arrays.
void FFT2D(long rows, long columns, char inverse, const double* inReal, const double* inImag, double* outReal,
           double* outImag, Velmora_VIB_ProgressFn progress, void* context);

// Orthonormal DCT-II and its inverse (DCT-III) over n doubles; src and dst distinct.
void Velmora_DCT_Forward(const double* src, double* dst, unsigned n);
void Velmora_DCT_Inverse(const double* src, double* dst, unsigned n);

// (p + qi)(r + si) into *re, *im.
void MultiplyComplexf(float* re, float* im, float p, float q, float r, float s);
double Log2(double x);

// Shared by both transforms: e with 2^e = n, or -1 when n is not a power of two.
int32_t Velmora_FFT_Log2Exact(uint64_t n);

// The bit-reversed copy of the single-precision form (output(i, k) =
// input(rev i, rev k)), for its bodies; in and out may be the same arrays.
void Velmora_FFT_ReorderFloat(uint64_t rows, uint64_t columns, const float* inRe, const float* inIm, float* outRe,
                              float* outIm);

// Declared in the headers of their own files:
#include "image/spectral/fft_float.h"
