// Gamma correction of one plane in place: x -> x^(1 / gamma) on x clamped
// into 0 .. 1; gamma 2 and 0.5 as a square root and a square.
// Arguments: buffer, width, height, gamma.
#pragma OPENCL FP_CONTRACT OFF
// x^e for x >= 0 through exp2 and log2 (the devices' pow is much slower).
float Power(float x, float e) { return x > 0.0f ? exp2(e * log2(x)) : (e == 0.0f ? 1.0f : 0.0f); }
__kernel void VMOCLFn(__global float* buf, int w, int h, float gamma) {
  const size_t i = get_global_id(0);
  if (i >= (size_t)w * (size_t)h) return;
  const float x = clamp(buf[i], 0.0f, 1.0f);
  if (gamma == 2.0f)
    buf[i] = sqrt(x);
  else if (gamma == 0.5f)
    buf[i] = x * x;
  else
    buf[i] = Power(x, 1.0f / gamma);
}
