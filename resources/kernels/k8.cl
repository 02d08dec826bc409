// Mean stage of the background extraction: each value becomes the mean of the
// input (the minima) over its window; a pixel whose window holds no value
// keeps its own.
// The window: half sizes by the pixel's integer distance d from the centre
// (tables of l + 1 entries, l the half diagonal, made on the host from the
// cos^4 fall-off); where it crosses an edge it loses s times the overflow on
// the opposite side and widens by g times the overflow on both perpendicular
// sides; the crossing side is first set to the edge.
// Arguments: in, width, height, horizontal size, vertical size, angle percent,
// two extra integers (unused), s, g, out, half widths, half heights, l.
#pragma OPENCL FP_CONTRACT OFF
#ifdef cl_khr_fp64
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
#define ROOT(v) ((long)sqrt((double)(v)))
#else
#define ROOT(v) ((long)sqrt((float)(v)))
#endif

// A float truncated toward zero, saturating at the 32-bit range.
int TruncF(float v) {
  if (v != v) return 0;
  if (v >= 2147483648.0f) return INT_MAX;
  if (v <= -2147483648.0f) return INT_MIN;
  return (int)v;
}

// floor(sqrt(v)), exact.
int ISqrt(long v) {
  if (v <= 0) return 0;
  long r = ROOT(v);
  while (r > 0 && r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return (int)r;
}

__kernel void VMOCLFn(__global const float* in, int w, int h, int hsize, int vsize, int angle, int extra1,
                      int extra2, float s, float g, __global float* out, __global const int* halfX,
                      __global const int* halfY, int l) {
  const size_t i = get_global_id(0);
  if (i >= (size_t)w * (size_t)h) return;
  const int x = (int)(i % (size_t)w), y = (int)(i / (size_t)w);
  const long dx = (long)x - w / 2, dy = (long)y - h / 2;
  const int d = min(ISqrt(dx * dx + dy * dy), l);
  int left = x - halfX[d], right = x + halfX[d], top = y - halfY[d], bottom = y + halfY[d];
  if (left < 0 || top < 0 || right >= w || bottom >= h) {
    const float ol = (float)(-left), ot = (float)(-top), orr = (float)(right - (w - 1)), ob = (float)(bottom - (h - 1));
    const int crossLeft = left < 0, crossTop = top < 0, crossRight = right >= w, crossBottom = bottom >= h;
    const int spread = 1;
    if (crossLeft) {
      if (spread) left = 0;
      top = TruncF((float)top - g * ol);
      bottom = TruncF((float)bottom + g * ol);
      right = TruncF((float)right - s * ol);
    }
    if (crossTop) {
      if (spread) top = 0;
      left = TruncF((float)left - g * ot);
      right = TruncF((float)right + g * ot);
      bottom = TruncF((float)bottom - s * ot);
    }
    if (crossRight) {
      if (spread) right = w - 1;
      top = TruncF((float)top - g * orr);
      bottom = TruncF((float)bottom + g * orr);
      left = TruncF((float)left + s * orr);
    }
    if (crossBottom) {
      if (spread) bottom = h - 1;
      left = TruncF((float)left - g * ob);
      right = TruncF((float)right + g * ob);
      top = TruncF((float)top + s * ob);
    }
    left = clamp(left, 0, w - 1);
    right = clamp(right, 0, w - 1);
    top = clamp(top, 0, h - 1);
    bottom = clamp(bottom, 0, h - 1);
  }
  if (left > right || top > bottom) {
    out[i] = in[i];
    return;
  }
  float sum = 0.0f;
  for (int sy = top; sy <= bottom; ++sy) {
    __global const float* row = in + (size_t)sy * (size_t)w;
    for (int sx = left; sx <= right; ++sx) sum += row[sx];
  }
  out[i] = sum / ((float)(right - left + 1) * (float)(bottom - top + 1));
}
