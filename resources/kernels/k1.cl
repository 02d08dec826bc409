// SNR equalisation of one plane, one pixel per work item. m1 and m2 are the
// visual contrasts of source and reference; where the source has more
// (r = max(m1, 1) / min(max(m2, 1), max(m1, 1))), the pixel becomes the
// Gaussian-weighted mean of sigma s = log2(min(r * strength, cap)), weight
// exp(-d^2 / s^2); it is kept where s <= 0, where a contrast is 0 and on
// saturated samples (max - 1 and above), which the kernel marks with NaN so
// that the host keeps the exact sample. Values are samples / max.
// Arguments: source, reference, width, height, strength, out, cap, max.
// The sRGB-encoded level of a value, in samples: floor(encode(x) * top).
#pragma OPENCL FP_CONTRACT OFF
// x^e for x >= 0 through exp2 and log2 (the devices' pow is much slower).
float Power(float x, float e) { return x > 0.0f ? exp2(e * log2(x)) : (e == 0.0f ? 1.0f : 0.0f); }
float Visual(__global const float* p, int w, int x, int y, float top) {
  const float t = clamp(p[(size_t)y * (size_t)w + (size_t)x], 0.0f, 1.0f);
  const float e = t > 0.0031308f ? 1.055f * Power(t, 0.4166666666666667f) - 0.055f : 12.92f * t;
  return floor(clamp(e, 0.0f, 1.0f) * top);
}

// The visual contrast at (x, y) in samples: the mean of |centre - neighbour|
// of the encoded levels over the twelve nearest neighbours inside the plane
// (weight 4 direct, 2 diagonal, 1 at distance two), truncated.
float VisualContrast(__global const float* p, int w, int h, int x, int y, float top) {
  const int dx[12] = {-1, 1, 0, 0, -1, 1, -1, 1, -2, 2, 0, 0};
  const int dy[12] = {0, 0, -1, 1, -1, -1, 1, 1, 0, 0, -2, 2};
  const float weight[12] = {4, 4, 4, 4, 2, 2, 2, 2, 1, 1, 1, 1};
  const float c = Visual(p, w, x, y, top);
  float sum = 0.0f, total = 0.0f;
  for (int k = 0; k < 12; ++k) {
    const int nx = x + dx[k], ny = y + dy[k];
    if (nx < 0 || nx >= w || ny < 0 || ny >= h) continue;
    sum += weight[k] * fabs(c - Visual(p, w, nx, ny, top));
    total += weight[k];
  }
  return total != 0.0f ? floor(sum / total) : 0.0f;
}

// The Gaussian-weighted mean exp((dx^2 + dy^2) beta) of the source around
// (x, y) over the taps inside the plane, rows outer, columns inner.
float Smooth(__global const float* src, int w, int h, int x, int y, float beta, int r) {
  const int y0 = y - r < 0 ? -y : -r, y1 = y + r >= h ? h - 1 - y : r;
  const int x0 = x - r < 0 ? -x : -r, x1 = x + r >= w ? w - 1 - x : r;
  float acc = 0.0f, sum = 0.0f;
  for (int dy = y0; dy <= y1; ++dy) {
    __global const float* row = src + (size_t)(y + dy) * (size_t)w + (size_t)x;
    for (int dx = x0; dx <= x1; ++dx) {
      const float wt = exp((float)(dx * dx + dy * dy) * beta);
      acc += row[dx] * wt;
      sum += wt;
    }
  }
  return acc / sum;
}

// R = trunc(s * sqrt(12 ln 2) + 1), at most the longer side.
int Radius(float s, int w, int h) {
  const int limit = w > h ? w : h;
  const float r = s * 2.884053773201766f + 1.0f;
  return r >= (float)limit ? limit : (int)r;
}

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
