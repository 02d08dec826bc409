// The vignetting fit and render, one worker per plane.
#include "image/background/vignetting.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "image/background/vignetting_flatness.h"
#include "image/core/workers.h"
#include "image/geometry/scale.h"

namespace {

constexpr float kQuarterTurn = 1.5707964f;
constexpr int32_t kExtent = 128;           // search extent E
constexpr int32_t kOffsetBound = 128 / 3;  // D: offsets -D .. D
constexpr int32_t kMargin = 128 / 24;      // P: added around the improving offsets

float Cos4(float angle) {
  const double c = std::cos(double(angle));
  const double c2 = c * c;
  return float(c2 * c2);
}

struct VignettingJob {
  int32_t reducedStride, reducedWidth, reducedHeight;
  int32_t stride, width, height;
  uint8_t multiply;
  Velmora_VIB_Sample maxValue;
  int32_t u;
  int32_t extent;
  float scale;  // e = width / 128
  const float* curves;
  Velmora_VIB_ProgressFn progress;
  void* context;
  const Velmora_VIB_Sample* reduced;
  Velmora_VIB_Sample* full;
};

// The flatness of every trial centre of the box [ixLo, ixHi] x [iyLo, iyHi]
// under one curve, one centre after the other (the lanes take denominators
// above zero only): at flatness[(ox - ixLo) * rows + oy - iyLo], or rejected.
void ScoresOneByOne(const VignettingJob& job, const float* curve, const int32_t* dist, int32_t dw, int32_t ixLo,
                    int32_t ixHi, int32_t iyLo, int32_t iyHi, float* flatness, uint8_t* rejectedAt) {
  const int32_t w = job.reducedWidth, h = job.reducedHeight, u = job.u;
  const float m = float(job.maxValue);
  const int32_t dx0 = -w / 2 - kOffsetBound, dy0 = -h / 2 - kOffsetBound;
  const size_t rows = size_t(iyHi - iyLo + 1);
  for (int32_t ox = ixLo; ox <= ixHi; ++ox)
    for (int32_t oy = iyLo; oy <= iyHi; ++oy) {
      float sum = 0.0f, lo = 1000000.0f * m, hi = -1000000.0f * m;
      int32_t count = 0;
      bool rejected = false;
      for (int32_t y = 0; y < h && !rejected; ++y) {
        const int32_t* drow = dist + size_t(y - h / 2 + oy - dy0) * size_t(dw) + size_t(-w / 2 + ox - dx0);
        const Velmora_VIB_Sample* v = job.reduced + size_t(y) * size_t(uint32_t(job.reducedStride));
        for (int32_t x = 0; x < w; ++x) {
          const int32_t d = drow[x];
          if (d >= u || curve[d] <= 0.0f) {
            rejected = true;
            break;
          }
          const float q = job.multiply ? float(v[x]) / (m / curve[d]) : float(v[x]) / (curve[d] * m);
          sum += q;
          lo = std::min(lo, q);
          hi = std::max(hi, q);
          ++count;
        }
      }
      const size_t at = size_t(ox - ixLo) * rows + size_t(oy - iyLo);
      rejectedAt[at] = uint8_t(rejected || count == 0);
      if (!rejectedAt[at]) flatness[at] = (sum / float(count) - lo) / (hi - lo);
    }
}

// The denominators of the box's centres under one curve, for
// Velmora_VignettingFlatness: entry (r, c) is that of the distance at
// dist[(r + iyLo + D) * dw + c + ixLo + D], the curve's value times the
// maximum (its quotient in multiply mode), or -1 where the distance reaches u
// or the curve is not above zero. False, with the window unset, where some
// other denominator is not above zero.
bool FillWindow(const VignettingJob& job, const float* curve, const int32_t* dist, int32_t dw, int32_t ixLo,
                int32_t iyLo, int32_t cols, int32_t rows, std::vector<float>* byDistance, std::vector<float>* window,
                size_t* stride) {
  const int32_t w = job.reducedWidth, h = job.reducedHeight, u = job.u;
  const float m = float(job.maxValue);
  byDistance->resize(size_t(u) + 1);
  float* den = byDistance->data();
  for (int32_t d = 0; d < u; ++d) {
    den[d] = -1.0f;
    if (curve[d] <= 0.0f) continue;
    den[d] = job.multiply ? m / curve[d] : curve[d] * m;
    if (!(den[d] > 0.0f)) return false;
  }
  den[u] = -1.0f;
  const int32_t used = cols + w - 1;
  *stride = size_t(used + kVelmora_VignettingWindowPad);
  const int32_t height = rows + h - 1;
  window->resize(size_t(height) * *stride);
  for (int32_t r = 0; r < height; ++r) {
    const int32_t* drow = dist + size_t(r + iyLo + kOffsetBound) * size_t(dw) + size_t(ixLo + kOffsetBound);
    float* out = window->data() + size_t(r) * *stride;
    for (int32_t c = 0; c < used; ++c) out[c] = den[std::min(drow[c], u)];
    for (int32_t c = used; c < used + kVelmora_VignettingWindowPad; ++c) out[c] = -1.0f;
  }
  return true;
}

void VignettingModelChannelThread(void* record) {
  const VignettingJob& job = *static_cast<const VignettingJob*>(record);
  if (!job.reduced || !job.full) return;
  const int32_t w = job.reducedWidth, h = job.reducedHeight, u = job.u;
  const float m = float(job.maxValue);
  // Distances of every reduced pixel from every trial centre, by offset from
  // the reduced image's middle: x - w/2 + ox spans -w/2 - D .. w - 1 - w/2 + D.
  const int32_t dx0 = -w / 2 - kOffsetBound, dy0 = -h / 2 - kOffsetBound;
  const int32_t dw = w + 2 * kOffsetBound, dh = h + 2 * kOffsetBound;
  std::vector<int32_t> dist(size_t(dw) * size_t(dh));
  for (int32_t j = 0; j < dh; ++j)
    for (int32_t i = 0; i < dw; ++i) {
      const double a = double(i + dx0), b = double(j + dy0);
      dist[size_t(j) * size_t(dw) + size_t(i)] = int32_t(std::sqrt(a * a + b * b));
    }
  std::vector<float> values(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y) {
    const Velmora_VIB_Sample* v = job.reduced + size_t(y) * size_t(uint32_t(job.reducedStride));
    for (int32_t x = 0; x < w; ++x) values[size_t(y) * size_t(w) + size_t(x)] = float(v[x]);
  }
  std::vector<float> byDistance, window, flatness;
  std::vector<uint8_t> rejected;
  float best = -1.0f, strength = 0.0f, curveStrength = 0.0f;
  int32_t bx = 0, by = 0;
  int32_t boxLeft = kExtent, boxRight = -kExtent, boxTop = kExtent, boxBottom = -kExtent;
  int32_t ixLo = -kOffsetBound, ixHi = kOffsetBound, iyLo = -kOffsetBound, iyHi = kOffsetBound;
  for (int32_t j = 0; j < kVelmora_VignettingCurves; ++j, curveStrength += 0.005f) {
    if (Velmora_VIB_ReportProgress(job.progress, job.context, j, kVelmora_VignettingCurveSlots)) return;
    const float* curve = job.curves + size_t(j) * size_t(u + 1);
    // Every centre's flatness first (the box stays during the curve), then
    // the running best over them in order, ox outer, oy inner.
    const int32_t cols = ixHi - ixLo + 1, rows = iyHi - iyLo + 1;
    flatness.resize(size_t(cols) * size_t(rows));
    rejected.resize(flatness.size());
    size_t stride = 0;
    if (FillWindow(job, curve, dist.data(), dw, ixLo, iyLo, cols, rows, &byDistance, &window, &stride)) {
      Velmora_VignettingFlatness(values.data(), w, h, window.data(), stride, cols, rows, 1000000.0f * m,
                                 -1000000.0f * m, flatness.data(), rejected.data());
    } else {
      ScoresOneByOne(job, curve, dist.data(), dw, ixLo, ixHi, iyLo, iyHi, flatness.data(), rejected.data());
    }
    bool improved = false;
    for (int32_t ox = ixLo; ox <= ixHi; ++ox)
      for (int32_t oy = iyLo; oy <= iyHi; ++oy) {
        const size_t at = size_t(ox - ixLo) * size_t(rows) + size_t(oy - iyLo);
        if (rejected[at]) continue;
        const float f = flatness[at];
        if (f < best || best == -1.0f || best != best) {
          best = f;
          strength = curveStrength;
          bx = ox;
          by = oy;
          boxLeft = std::min(boxLeft, ox);
          boxRight = std::max(boxRight, ox);
          boxTop = std::min(boxTop, oy);
          boxBottom = std::max(boxBottom, oy);
          improved = true;
        }
      }
    if (!improved) break;
    ixLo = std::max(-kOffsetBound, boxLeft - kMargin);
    ixHi = std::min(kOffsetBound, boxRight + kMargin);
    iyLo = std::max(-kOffsetBound, boxTop - kMargin);
    iyHi = std::min(kOffsetBound, boxBottom + kMargin);
  }
  // Render at full size around the best centre, scaled back by e. The model
  // is a function of the whole radius r: its samples by r (where the fall-off
  // is not above zero the copy's stay) up to the largest r, a corner's.
  const int32_t half = std::max(job.width, job.height) / 2;
  const float step = strength * kQuarterTurn / float(int32_t(std::sqrt(2.0 * double(half) * double(half)) + 1));
  const double top = double(job.maxValue);
  auto radius = [&](int32_t x, float fy) {
    const float fx = float(x - job.width / 2) + float(bx) * job.scale;
    return int32_t(std::sqrt(double(fx * fx + fy * fy)));
  };
  auto rowOffset = [&](int32_t y) { return float(y - job.height / 2) + float(by) * job.scale; };
  int32_t reach = 0;
  for (int32_t y : {0, job.height - 1})
    for (int32_t x : {0, job.width - 1}) reach = std::max(reach, radius(x, rowOffset(y)));
  std::vector<Velmora_VIB_Sample> byRadius(size_t(reach) + 1);
  std::vector<uint8_t> keeps(size_t(reach) + 1);
  for (int32_t r = 0; r <= reach; ++r) {
    const float f = Cos4(float(r) * step);
    keeps[size_t(r)] = !(f > 0.0f);
    if (f > 0.0f) byRadius[size_t(r)] = Velmora_VIB_Trunc(job.multiply ? top / double(f) : double(f) * top);
  }
  for (int32_t y = 0; y < job.height; ++y) {
    Velmora_VIB_Sample* out = job.full + size_t(y) * size_t(uint32_t(job.stride));
    const float fy = rowOffset(y);
    for (int32_t x = 0; x < job.width; ++x) {
      const int32_t r = radius(x, fy);
      if (r >= 0 && r <= reach) {
        if (!keeps[size_t(r)]) out[x] = byRadius[size_t(r)];
        continue;
      }
      const float f = Cos4(float(r) * step);
      if (f > 0.0f) out[x] = Velmora_VIB_Trunc(job.multiply ? top / double(f) : double(f) * top);
    }
  }
}

}  // namespace

float* Velmora_VIB_VignettingModel_GenerateLUT(int32_t u) {
  u = std::max(0, u);
  const size_t n = size_t(u) + 1;
  float* table = static_cast<float*>(std::calloc(size_t(kVelmora_VignettingCurveSlots) * n, sizeof(float)));
  if (!table) Velmora_VIB_OutOfMemory();
  float s = 0.0f;
  for (int32_t j = 0; j < kVelmora_VignettingCurves; ++j, s += 0.005f) {
    const float theta = s * ((1.0f / float(int64_t(u) + 1)) * kQuarterTurn);
    float* curve = table + size_t(j) * n;
    curve[0] = 1.0f;
    for (int32_t i = 1; i <= u; ++i) curve[i] = Cos4(float(i) * theta);
  }
  return table;
}

float* Velmora_VIB_LightDropOff_GenerateLUT(int32_t count, float angle) {
  count = std::max(0, count);
  float* table = static_cast<float*>(std::malloc((size_t(count) + 1) * sizeof(float)));
  if (!table) Velmora_VIB_OutOfMemory();
  table[0] = 1.0f;
  const float theta = (angle * kQuarterTurn) / float(int64_t(count) + 1);
  for (int32_t i = 1; i <= count; ++i) table[i] = Cos4(float(i) * theta);
  return table;
}

Velmora_VIB* Velmora_VIB_VignettingModel(const Velmora_VIB* image, int mode, Velmora_VIB_ProgressFn progress,
                                         void* context) {
  Velmora_VIB* result = Velmora_VIB_Clone(image);
  Velmora_VIB_VignettingModelInPlace(result, mode, progress, context);
  return result;
}

void Velmora_VIB_VignettingModelInPlace(Velmora_VIB* result, int mode, Velmora_VIB_ProgressFn progress, void* context) {
  // The fit reads only the reduced copy, made before any plane is rendered
  // over; the rendering keeps the image's own samples where the fall-off is
  // not above zero, as it keeps a copy's.
  const Velmora_VIB* image = result;
  if (image->width < 1 || image->height < 1) return;
  const float e = float(image->width) * 0.0078125f;
  // A very wide image still keeps one reduced row.
  const int32_t rw = std::max(1, int32_t(float(image->width) / e));
  const int32_t rh = std::max(1, int32_t(float(image->height) / e));
  Velmora_VIB* reduced = Velmora_VIB_Scale_Bilinear(image, rw, rh);
  const int32_t m = std::max(reduced->width, reduced->height);
  const int32_t u = int32_t(std::sqrt(2.0 * double(m / 2) * double(m / 2)));
  float* curves = Velmora_VIB_VignettingModel_GenerateLUT(u);

  VignettingJob* jobs = Velmora_VIB_Workers_NewRecords<VignettingJob>(5);
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  jobs[0] = VignettingJob{reduced->stride,
                          reduced->width,
                          reduced->height,
                          result->stride,
                          result->width,
                          result->height,
                          uint8_t(mode != 0),
                          result->maxValue,
                          u,
                          kExtent,
                          e,
                          curves,
                          progress,
                          context,
                          reduced->red,
                          result->red};
  const Velmora_VIB_Sample* reducedPlanes[5] = {reduced->red, reduced->green, reduced->blue, reduced->alpha,
                                                reduced->lum};
  Velmora_VIB_Sample* fullPlanes[5] = {result->red, result->green, result->blue, result->alpha, result->lum};
  int32_t n = 0;
  for (int i = 0; i < 5; ++i) {
    if (!fullPlanes[i]) continue;
    jobs[n] = jobs[0];
    jobs[n].reduced = reducedPlanes[i] && fullPlanes[i] ? reducedPlanes[i] : nullptr;
    jobs[n].full = reducedPlanes[i] ? fullPlanes[i] : nullptr;
    ++n;
  }
  Velmora_VIB_Workers_Run(VignettingModelChannelThread, jobs, sizeof(VignettingJob), n);
  std::free(curves);
  Velmora_VIB_Free(reduced);
}
