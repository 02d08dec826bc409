// The fall-off table and the windows of the background extraction, shared by
// its CPU and GPU bodies.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "image/background/background_extract.h"

namespace {

// A float truncated toward zero into 32 bits; beyond the range it saturates
// and a NaN gives 0.
int32_t TruncF(float v) {
  if (v != v) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return int32_t(v);
}

// Half sizes never exceed 2^30, so that x + h and x - h stay inside 32 bits
// for every column and row of a plane (no plane is that large).
constexpr int32_t kHalfLimit = 1 << 30;

int32_t Half(float f, int32_t size) { return std::min(kHalfLimit, std::max(1, TruncF(f * float(size)))); }

}  // namespace

float* Velmora_VIB_BackgroundExtract_FallOffTable(int32_t width, int32_t height, int32_t anglePercent) {
  const int32_t m = std::max(0, std::max(width, height));
  float* table = static_cast<float*>(std::malloc((size_t(m) + 1) * sizeof(float)));
  if (!table) Velmora_VIB_OutOfMemory();
  const float angle = (float(anglePercent) * 0.01f) * ((1.0f / float(int64_t(m) + 1)) * 1.5707964f);
  for (int32_t i = 0; i <= m; ++i) {
    const double c = std::cos(double(float(i) * angle));
    const double c2 = c * c;
    table[i] = float(c2 * c2);
  }
  return table;
}

int64_t Velmora_VIB_BackgroundExtract_ISqrt(int64_t v) {
  if (v <= 0) return 0;
  int64_t r = int64_t(std::sqrt(double(v)));
  while (r > 0 && r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return r;
}

void Velmora_VIB_BackgroundExtract_GeometryInit(Velmora_VIB_BackgroundGeometry* geometry, int32_t width, int32_t height,
                                                int32_t hsize, int32_t vsize, int32_t anglePercent, float s, float g) {
  const int32_t m = std::max(0, std::max(width, height));
  const int64_t q = m / 2;
  const int32_t l = int32_t(Velmora_VIB_BackgroundExtract_ISqrt(2 * q * q));
  geometry->width = width;
  geometry->height = height;
  geometry->s = s;
  geometry->g = g;
  geometry->maxDistance = l;
  // Held until both halves and the table are had: a give-up on the way frees them.
  Velmora_VIB_HeldBlock heldX(std::malloc((size_t(l) + 1) * sizeof(int32_t)));
  Velmora_VIB_HeldBlock heldY(std::malloc((size_t(l) + 1) * sizeof(int32_t)));
  if (!heldX.get() || !heldY.get()) Velmora_VIB_OutOfMemory();
  const Velmora_VIB_HeldBlock table(Velmora_VIB_BackgroundExtract_FallOffTable(width, height, anglePercent));
  const float* falloff = static_cast<const float*>(table.get());
  int32_t* halfX = static_cast<int32_t*>(heldX.get());
  int32_t* halfY = static_cast<int32_t*>(heldY.get());
  // A 1 x 1 plane has no diagonal (l = 0): its one pixel reads entry 0.
  const float perDistance = l > 0 ? 1.0f / float(l) : 0.0f;
  for (int32_t d = 0; d <= l; ++d) {
    const int32_t t = std::min(m, std::max(0, TruncF(float(d) * perDistance * float(m))));
    halfX[d] = Half(falloff[t], hsize);
    halfY[d] = Half(falloff[t], vsize);
  }
  geometry->halfX = static_cast<int32_t*>(heldX.Take());
  geometry->halfY = static_cast<int32_t*>(heldY.Take());
}

void Velmora_VIB_BackgroundExtract_GeometryFree(Velmora_VIB_BackgroundGeometry* geometry) {
  std::free(geometry->halfX);
  std::free(geometry->halfY);
  geometry->halfX = geometry->halfY = nullptr;
}

Velmora_VIB_BackgroundWindow Velmora_VIB_BackgroundExtract_WindowAtEdge(const Velmora_VIB_BackgroundGeometry* geometry,
                                                                        int32_t x, int32_t y, int32_t d, bool spread) {
  const int32_t w = geometry->width, h = geometry->height;
  const int32_t hx = geometry->halfX[d], hy = geometry->halfY[d];
  int32_t l = x - hx, r = x + hx, t = y - hy, b = y + hy;
  if (l >= 0 && t >= 0 && r < w && b < h) return {l, r, t, b};
  const float s = geometry->s, g = geometry->g;
  const float ol = float(-l), ot = float(-t), or_ = float(r - (w - 1)), ob = float(b - (h - 1));
  const bool left = l < 0, top = t < 0, right = r >= w, bottom = b >= h;
  if (left) {
    if (spread) l = 0;
    t = TruncF(float(t) - g * ol);
    b = TruncF(float(b) + g * ol);
    r = TruncF(float(r) - s * ol);
  }
  if (top) {
    if (spread) t = 0;
    l = TruncF(float(l) - g * ot);
    r = TruncF(float(r) + g * ot);
    b = TruncF(float(b) - s * ot);
  }
  if (right) {
    if (spread) r = w - 1;
    t = TruncF(float(t) - g * or_);
    b = TruncF(float(b) + g * or_);
    l = TruncF(float(l) + s * or_);
  }
  if (bottom) {
    if (spread) b = h - 1;
    l = TruncF(float(l) - g * ob);
    r = TruncF(float(r) + g * ob);
    t = TruncF(float(t) + s * ob);
  }
  return {std::clamp(l, 0, w - 1), std::clamp(r, 0, w - 1), std::clamp(t, 0, h - 1), std::clamp(b, 0, h - 1)};
}
