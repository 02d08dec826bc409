// SNR equalisation of one plane against a per-pixel gain, one pixel per work
// item. m1 and m2 are the visual contrasts of reference and source; with
// r = max(1, m1 / min(m2, m1)) and q = strength * gain, the pixel becomes the
// Gaussian-weighted mean of sigma s = ln(min(q r, cap)) / (2 ln 2), weight
// 2^(-d^2 / s^2); it is kept where s <= 0, where a contrast is 0 and on
// saturated samples (max - 1 and above), which the kernel marks with NaN so
// that the host keeps the exact sample. Values are samples / max.
// Arguments: source, reference, gain, width, height, strength, out, cap, max.
#include "snr_contrast.clh"

__kernel void VMOCLFn(__global const float* src, __global const float* ref, __global const float* gain, int w, int h,
                      float strength, __global float* out, float cap, float top) {
  const size_t i = get_global_id(0);
  if (i >= (size_t)w * (size_t)h) return;
  const int x = (int)(i % (size_t)w), y = (int)(i / (size_t)w);
  const float v = src[i];
  const float m1 = VisualContrast(ref, w, h, x, y, top), m2 = VisualContrast(src, w, h, x, y, top);
  float ratio = m1 / (m2 < m1 ? m2 : m1);
  ratio = 1.0f < ratio ? ratio : (ratio == ratio ? 1.0f : ratio);
  const float a = strength * gain[i] * ratio;
  const float s = log(cap < a ? cap : a) * 0.7213475204444817f;
  if (!(s > 0.0f) || m1 == 0.0f || m2 == 0.0f || v * top >= top - 1.0f) {
    out[i] = NAN;  // kept: the host copies the exact sample
    return;
  }
  out[i] = Smooth(src, w, h, x, y, -0.6931471805599453f / (s * s), Radius(s, w, h));
}
