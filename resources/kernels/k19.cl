// Column pass of the 2-D FFT: work item k transforms column k of (X, Z) in
// place, rowCount values at k, rowLength apart.
// W and Y (the inputs) are not touched.
// Arguments: W, Y, X, Z, inverse, rowLength, rowCount, stages (log2 of the
// line length).
#include "fft_line.clh"

__kernel void VMOCLFn(__global float* W, __global float* Y, __global float* X, __global float* Z, int inverse,
                      int rowLength, int rowCount, int stages) {
  const size_t i = get_global_id(0);
  if (i >= (size_t)rowLength) return;
  __global float* re = X + (size_t)i;
  __global float* im = Z + (size_t)i;
  const size_t step = (size_t)rowLength;
  const int length = rowCount;
  TransformLine(re, im, step, length, stages, inverse);
}
