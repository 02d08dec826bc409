// SNR equalisation of one plane, one pixel per work item. m1 and m2 are the
// visual contrasts of source and reference; where the source has more
// (r = max(m1, 1) / min(max(m2, 1), max(m1, 1))), the pixel becomes the
// Gaussian-weighted mean of sigma s = log2(min(r * strength, cap)), weight
// exp(-d^2 / s^2); it is kept where s <= 0, where a contrast is 0 and on
// saturated samples (max - 1 and above), which the kernel marks with NaN so
// that the host keeps the exact sample. Values are samples / max.
// Arguments: source, reference, width, height, strength, out, cap, max.
#include "snr_contrast.clh"

__kernel void VMOCLFn(__global const float* src, __global const float* ref, int w, int h, float strength,
                      __global float* out, float cap, float top) {
  const size_t i = get_global_id(0);
  if (i >= (size_t)w * (size_t)h) return;
  const int x = (int)(i % (size_t)w), y = (int)(i / (size_t)w);
  const float v = src[i];
  const float m1 = VisualContrast(src, w, h, x, y, top), m2 = VisualContrast(ref, w, h, x, y, top);
  const float h1 = m1 > 1.0f ? m1 : 1.0f, h2 = m2 > 1.0f ? m2 : 1.0f;
  const float ratio = h1 / (h2 < h1 ? h2 : h1);
  const float a = ratio * strength;
  const float s = log2(cap < a ? cap : a);
  if (!(s > 0.0f) || m1 == 0.0f || m2 == 0.0f || v * top >= top - 1.0f) {
    out[i] = NAN;  // kept: the host copies the exact sample
    return;
  }
  out[i] = Smooth(src, w, h, x, y, -1.0f / (s * s), Radius(s, w, h));
}
