// The box-stack form of a wide monotone blur kernel (see blur_steps.h).
#include "image/filters/blur_steps.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "image/core/workers.h"

namespace {

typedef Velmora_VIB_Sample Sample;
typedef Velmora_VIB_USample USample;

constexpr int32_t kStrip = 64;  // columns per strip of the column pass

struct BoxJob {
  const Velmora_VIB_BlurBoxes* boxes;
  const Sample* src;
  Sample* mid;  // the rows after the row pass
  Sample* dst;
  int32_t width, height, stride;
  int32_t count, index;
  Velmora_VIB_ProgressFn progress;
  void* context;
  std::atomic<int32_t>* stop;
};

// acc[x] += c * (prefix[min(x + t, w - 1) + 1] - prefix[max(x - t, 0)]) for
// every x: the clamped ends apart, the middle as a plain loop.
void AddBox(USample* acc, const USample* prefix, int32_t w, int32_t t, USample c) {
  const int32_t lo = t < w ? t : w;            // x < lo: the box starts at 0
  const int32_t hi = w - t > lo ? w - t : lo;  // x >= hi: the box ends at w - 1
  for (int32_t x = 0; x < lo; ++x) acc[x] += c * (prefix[(x + t < w - 1 ? x + t : w - 1) + 1] - prefix[0]);
  const USample* ahead = prefix + t + 1;
  const USample* behind = prefix - t;
  for (int32_t x = lo; x < hi; ++x) acc[x] += c * (ahead[x] - behind[x]);
  for (int32_t x = hi; x < w; ++x) acc[x] += c * (prefix[w] - prefix[x - t > 0 ? x - t : 0]);
}

// The row pass over the worker's band of rows.
void Rows(void* record) {
  const BoxJob& job = *static_cast<const BoxJob*>(record);
  const Velmora_VIB_BlurBoxes& b = *job.boxes;
  const int32_t w = job.width;
  int32_t y0 = 0, y1 = 0;
  Velmora_VIB_Workers_Band(job.height, job.count, job.index, &y0, &y1);
  USample* prefix = static_cast<USample*>(std::malloc(size_t(w + 1) * sizeof(USample)));
  USample* acc = static_cast<USample*>(std::malloc(size_t(w) * sizeof(USample)));
  Sample* ws = static_cast<Sample*>(std::malloc(size_t(w) * sizeof(Sample)));
  if (!prefix || !acc || !ws) Velmora_VIB_OutOfMemory();
  // The in-row weight sum depends on the column alone.
  for (int32_t x = 0; x < w; ++x) {
    USample sum = 0;
    for (int32_t k = 0; k < b.count; ++k) {
      const int32_t lo = x - b.reach[k] > 0 ? x - b.reach[k] : 0;
      const int32_t hi = x + b.reach[k] < w - 1 ? x + b.reach[k] : w - 1;
      sum += USample(b.step[k]) * USample(hi - lo + 1);
    }
    ws[x] = Sample(sum);
  }
  for (int32_t y = y0; y < y1; ++y) {
    if (job.stop->load(std::memory_order_relaxed)) break;
    if (Velmora_VIB_ReportProgress(job.progress, job.context, y, job.height)) {
      job.stop->store(1);
      break;
    }
    const Sample* row = job.src + size_t(y) * size_t(job.stride);
    prefix[0] = 0;
    for (int32_t x = 0; x < w; ++x) prefix[x + 1] = prefix[x] + USample(row[x]);
    std::fill(acc, acc + w, USample(0));
    for (int32_t k = 0; k < b.count; ++k) AddBox(acc, prefix, w, b.reach[k], USample(b.step[k]));
    Sample* out = job.mid + size_t(y) * size_t(job.stride);
    for (int32_t x = 0; x < w; ++x) out[x] = ws[x] != 0 ? Sample(acc[x]) / ws[x] : 0;
  }
  std::free(prefix);
  std::free(acc);
  std::free(ws);
}

// Strips of kStrip columns, strip i, i + count, ... for worker index.
void Columns(void* record) {
  const BoxJob& job = *static_cast<const BoxJob*>(record);
  const Velmora_VIB_BlurBoxes& b = *job.boxes;
  const int32_t h = job.height;
  const size_t stride = size_t(job.stride);
  USample* prefix = static_cast<USample*>(std::malloc(size_t(h + 1) * kStrip * sizeof(USample)));
  USample* acc = static_cast<USample*>(std::malloc(kStrip * sizeof(USample)));
  if (!prefix || !acc) Velmora_VIB_OutOfMemory();
  const int32_t strips = (job.width + kStrip - 1) / kStrip;
  for (int32_t s = job.index; s < strips; s += job.count) {
    if (job.stop->load(std::memory_order_relaxed)) break;
    if (Velmora_VIB_ReportProgress(job.progress, job.context, int32_t(int64_t(h) * s / strips), h)) {
      job.stop->store(1);
      break;
    }
    const int32_t x0 = s * kStrip;
    const int32_t n = std::min(kStrip, job.width - x0);
    for (int32_t c = 0; c < n; ++c) prefix[c] = 0;
    for (int32_t y = 0; y < h; ++y) {
      const Sample* row = job.mid + size_t(y) * stride + size_t(x0);
      const USample* above = prefix + size_t(y) * kStrip;
      USample* here = prefix + size_t(y + 1) * kStrip;
      for (int32_t c = 0; c < n; ++c) here[c] = above[c] + USample(row[c]);
    }
    for (int32_t y = 0; y < h; ++y) {
      std::fill(acc, acc + n, USample(0));
      USample ws = 0;
      for (int32_t k = 0; k < b.count; ++k) {
        const int32_t t = b.reach[k];
        const int32_t lo = y - t > 0 ? y - t : 0;
        const int32_t hi = y + t < h - 1 ? y + t : h - 1;
        const USample cw = USample(b.step[k]);
        const USample* top = prefix + size_t(lo) * kStrip;
        const USample* bottom = prefix + size_t(hi + 1) * kStrip;
        for (int32_t c = 0; c < n; ++c) acc[c] += cw * (bottom[c] - top[c]);
        ws += cw * USample(hi - lo + 1);
      }
      Sample* out = job.dst + size_t(y) * stride + size_t(x0);
      for (int32_t c = 0; c < n; ++c) out[c] = Sample(ws) != 0 ? Sample(acc[c]) / Sample(ws) : 0;
    }
  }
  std::free(prefix);
  std::free(acc);
}

}  // namespace

bool Velmora_VIB_BlurBoxes_From(const Velmora_VIB_Sample* weights, int32_t taps, Velmora_VIB_BlurBoxes* boxes) {
  if (!weights || !boxes || taps < 1 || (taps & 1) == 0) return false;
  const int32_t e = taps / 2;
  boxes->count = 0;
  for (int32_t d = 0; d <= e; ++d) {
    const Sample here = weights[e + d];
    if (here < 0 || weights[e - d] != here) return false;
    const Sample next = d < e ? weights[e + d + 1] : 0;
    if (next > here) return false;
    if (next < here) {
      if (boxes->count == 257) return false;
      boxes->reach[boxes->count] = d;
      boxes->step[boxes->count] = here - next;
      boxes->count++;
    }
  }
  return true;
}

bool Velmora_VIB_BlurBoxes_Pay(const Velmora_VIB_BlurBoxes& boxes, int32_t taps) {
  return int64_t(boxes.count) * 4 < int64_t(taps);
}

Velmora_VIB_Sample* Velmora_VIB_BoxStackFilterChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                      const Velmora_VIB_BlurBoxes& boxes,
                                                      Velmora_VIB_ProgressFn progress, void* context) {
  Sample* mid = Velmora_VIB_PlaneNewZero(image);
  Sample* out = Velmora_VIB_PlaneNewZero(image);
  std::atomic<int32_t> stop{0};
  const int32_t n = Velmora_VIB_Workers_Count();
  BoxJob* jobs = Velmora_VIB_Workers_NewRecords<BoxJob>(n);
  jobs[0] = BoxJob{&boxes, plane, mid, out, image->width, image->height, image->stride, n, 0, progress, context, &stop};
  Velmora_VIB_Workers_RunIndexed(Rows, jobs, n, &BoxJob::index);
  if (!stop.load()) Velmora_VIB_Workers_RunIndexed(Columns, jobs, n, &BoxJob::index);
  std::free(jobs);
  Velmora_VIB_PlaneFree(mid);
  return out;
}
