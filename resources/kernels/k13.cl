// Final blend of the adaptive stretch, one pixel (three values) per work item:
// the sRGB-decoded value of x clamped into 0 .. 1, re-encoded with gamma 2.2,
// at the share `amount`; the rest keeps x.
// Arguments: rgb (3 values a pixel), width, height, amount.
#pragma OPENCL FP_CONTRACT OFF
// x^e for x >= 0 through exp2 and log2 (the devices' pow is much slower).
float Power(float x, float e) { return x > 0.0f ? exp2(e * log2(x)) : (e == 0.0f ? 1.0f : 0.0f); }
__kernel void VMOCLFn(__global float* rgb, int w, int h, float amount) {
  const size_t i = get_global_id(0);
  if (i >= (size_t)w * (size_t)h) return;
  for (int c = 0; c < 3; ++c) {
    const float x = rgb[3 * i + c];
    const float y = clamp(x, 0.0f, 1.0f);
    const float d = y <= 0.04045f ? y * 0.07739938080495357f : Power((y + 0.055f) * 0.9478672985781991f, 2.4f);
    rgb[3 * i + c] = Power(d, 0.45454545454545453f) * amount + x * (1.0f - amount);
  }
}
