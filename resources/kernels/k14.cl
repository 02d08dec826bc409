// Copies n = width x height values (kept for the start-up's table of twenty
// programs; no operation runs it). Arguments: in, out, width, height.
#pragma OPENCL FP_CONTRACT OFF
__kernel void VMOCLFn(__global const float* in, __global float* out, int w, int h) {
  const size_t i = get_global_id(0);
  if (i >= (size_t)w * (size_t)h) return;
  out[i] = in[i];
}
