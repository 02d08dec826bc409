// Row pass of the 2-D FFT: work item i transforms row i of (X, Z) in place,
// rowLength values at i * rowLength, one apart.
// W and Y (the inputs) are not touched.
// Arguments: W, Y, X, Z, inverse, rowLength, rowCount, stages (log2 of the
// line length).
#include "fft_line.clh"

__kernel void VMOCLFn(__global float* W, __global float* Y, __global float* X, __global float* Z, int inverse,
                      int rowLength, int rowCount, int stages) {
  const size_t i = get_global_id(0);
  if (i >= (size_t)rowCount) return;
  __global float* re = X + (size_t)i * (size_t)rowLength;
  __global float* im = Z + (size_t)i * (size_t)rowLength;
  const size_t step = 1;
  const int length = rowLength;
  TransformLine(re, im, step, length, stages, inverse);
}
