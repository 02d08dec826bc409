// Scales n = width x height values by a factor (kept for the start-up's table of twenty
// programs; no operation runs it). Arguments: in, out, width, height, factor.
#pragma OPENCL FP_CONTRACT OFF
__kernel void VMOCLFn(__global const float* in, __global float* out, int w, int h, float factor) {
  const size_t i = get_global_id(0);
  if (i >= (size_t)w * (size_t)h) return;
  out[i] = in[i] * factor;
}
