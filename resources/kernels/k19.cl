// Column pass of the 2-D FFT: work item k transforms column k of (X, Z) in
// place, rowCount values at k, rowLength apart.
// The values arrive in bit-reversed order; radix-2 butterflies with the
// twiddles of the half-angle recurrence, forward e^(-2 pi i nk/N), inverse
// e^(+2 pi i nk/N), unscaled. W and Y (the inputs) are not touched.
// Arguments: W, Y, X, Z, inverse, rowLength, rowCount, stages (log2 of the
// line length).
#pragma OPENCL FP_CONTRACT OFF
#ifdef cl_khr_fp64
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
// sqrt((1 + sign * c) / 2), in double where the device has it.
float HalfAngle(float c, float sign) { return (float)sqrt((1.0 + (double)sign * (double)c) / 2.0); }
#else
float HalfAngle(float c, float sign) { return sqrt((1.0f + sign * c) * 0.5f); }
#endif
__kernel void VMOCLFn(__global float* W, __global float* Y, __global float* X, __global float* Z, int inverse,
                      int rowLength, int rowCount, int stages) {
  const size_t i = get_global_id(0);
  if (i >= (size_t)rowLength) return;
  __global float* re = X + (size_t)i;
  __global float* im = Z + (size_t)i;
  const size_t step = (size_t)rowLength;
  const int length = rowCount;
  float c1 = -1.0f, c2 = 0.0f;
  int span = 1;
  for (int s = 0; s < stages && span < length; ++s) {
    float u1 = 1.0f, u2 = 0.0f;
    for (int j = 0; j < span; ++j) {
      for (int p = j; p < length; p += 2 * span) {
        const size_t a = (size_t)p * step, b = (size_t)(p + span) * step;
        const float t1 = u1 * re[b] - u2 * im[b];
        const float t2 = u1 * im[b] + u2 * re[b];
        re[b] = re[a] - t1;
        im[b] = im[a] - t2;
        re[a] = re[a] + t1;
        im[a] = im[a] + t2;
      }
      const float w1 = u1 * c1 - u2 * c2;
      u2 = u1 * c2 + u2 * c1;
      u1 = w1;
    }
    const float sine = HalfAngle(c1, -1.0f);
    c2 = inverse ? sine : -sine;
    c1 = HalfAngle(c1, 1.0f);
    span *= 2;
  }
}
