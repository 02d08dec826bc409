// Detail mix of the adaptive stretch: with m = x^(1/2.2), bright pixels keep
// their value x and dark ones take the blurred value b: in = m x + (1 - m) b.
// Arguments: in (read and written), blurred, width, height, 2.2.
#pragma OPENCL FP_CONTRACT OFF
// x^e for x >= 0 through exp2 and log2 (the devices' pow is much slower).
float Power(float x, float e) { return x > 0.0f ? exp2(e * log2(x)) : (e == 0.0f ? 1.0f : 0.0f); }
__kernel void VMOCLFn(__global float* in, __global const float* blurred, int w, int h, float gamma) {
  const size_t i = get_global_id(0);
  if (i >= (size_t)w * (size_t)h) return;
  const float x = in[i];
  const float m = Power(x, 1.0f / gamma);
  in[i] = m * x + (1.0f - m) * blurred[i];
}
