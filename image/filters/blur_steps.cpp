// The box-stack form of a wide monotone blur kernel (see blur_steps.h).
#include "image/filters/blur_steps.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>

#include "image/core/simd.h"
#include "image/core/workers.h"
#include "image/filters/blur_vector.h"

namespace {

typedef Velmora_VIB_Sample Sample;
typedef Velmora_VIB_USample USample;

constexpr int32_t kStrip = 8;    // columns per strip of the column pass (one line of samples)
constexpr int32_t kBlock = 512;  // outputs per block of the row pass (its sums stay in L1)
constexpr int32_t kRun = 32;     // output rows per block of the column pass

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

// The widest box, clamped to the longer side: a box that reaches past both
// ends of a line covers all of it.
int32_t Reach(const Velmora_VIB_BlurBoxes& b, int32_t side) {
  int32_t t = 0;
  for (int32_t k = 0; k < b.count; ++k) t = b.reach[k] > t ? b.reach[k] : t;
  return t < side ? t : side;
}

// The in-line weight sum at position x of a line of n samples.
USample LineWeight(const Velmora_VIB_BlurBoxes& b, int32_t x, int32_t n) {
  USample sum = 0;
  for (int32_t k = 0; k < b.count; ++k) {
    const int32_t lo = x - b.reach[k] > 0 ? x - b.reach[k] : 0;
    const int32_t hi = x + b.reach[k] < n - 1 ? x + b.reach[k] : n - 1;
    sum += USample(b.step[k]) * USample(hi - lo + 1);
  }
  return sum;
}

// acc[i] += sum over the boxes k of c[k] * (ahead[k][i] - behind[k][i]) for
// i < n, four boxes to a sweep over acc. The sums wrap like the machine word
// in any order, so the boxes may be added one block at a time and in groups.
VELMORA_VECTOR_CLONES void AddBoxes(USample* acc, const USample* const* ahead, const USample* const* behind,
                                    const USample* c, int32_t boxes, int32_t n) {
  int32_t k = 0;
  for (; k + 4 <= boxes; k += 4) {
    const USample *a0 = ahead[k], *a1 = ahead[k + 1], *a2 = ahead[k + 2], *a3 = ahead[k + 3];
    const USample *b0 = behind[k], *b1 = behind[k + 1], *b2 = behind[k + 2], *b3 = behind[k + 3];
    const USample c0 = c[k], c1 = c[k + 1], c2 = c[k + 2], c3 = c[k + 3];
    for (int32_t i = 0; i < n; ++i)
      acc[i] += c0 * (a0[i] - b0[i]) + c1 * (a1[i] - b1[i]) + c2 * (a2[i] - b2[i]) + c3 * (a3[i] - b3[i]);
  }
  for (; k < boxes; ++k) {
    const USample *a0 = ahead[k], *b0 = behind[k];
    const USample c0 = c[k];
    for (int32_t i = 0; i < n; ++i) acc[i] += c0 * (a0[i] - b0[i]);
  }
}

// The row pass over the worker's band of rows. The running sum of a row is
// held padded with its end values for `reach` places on either side, so that
// a box clamped to the row is one difference without tests:
// sum of row[max(x - t, 0) .. min(x + t, w - 1)] = P[x + t + 1] - P[x - t].
void Rows(void* record) {
  const BoxJob& job = *static_cast<const BoxJob*>(record);
  const Velmora_VIB_BlurBoxes& b = *job.boxes;
  const int32_t w = job.width;
  int32_t y0 = 0, y1 = 0;
  Velmora_VIB_Workers_Band(job.height, job.count, job.index, &y0, &y1);
  const int32_t reach = Reach(b, w);
  const USample *ahead[257], *behind[257];
  USample steps[257];
  for (int32_t k = 0; k < b.count; ++k) steps[k] = USample(b.step[k]);
  USample* padded = static_cast<USample*>(std::malloc(size_t(w + 2 * reach + 2) * sizeof(USample)));
  USample* acc = static_cast<USample*>(std::malloc(size_t(kBlock) * sizeof(USample)));
  Sample* ws = static_cast<Sample*>(std::malloc(size_t(w) * sizeof(Sample)));
  if (!padded || !acc || !ws) Velmora_VIB_OutOfMemory();
  USample* prefix = padded + reach;  // prefix[-reach .. w + reach + 1]
  // The in-row weight sum depends on the column alone.
  for (int32_t x = 0; x < w; ++x) ws[x] = Sample(LineWeight(b, x, w));
  for (int32_t y = y0; y < y1; ++y) {
    if (job.stop->load(std::memory_order_relaxed)) break;
    if (Velmora_VIB_ReportProgress(job.progress, job.context, y, job.height)) {
      job.stop->store(1);
      break;
    }
    const Sample* row = job.src + size_t(y) * size_t(job.stride);
    for (int32_t i = -reach; i <= 0; ++i) prefix[i] = 0;
    for (int32_t x = 0; x < w; ++x) prefix[x + 1] = prefix[x] + USample(row[x]);
    for (int32_t i = w + 1; i <= w + reach + 1; ++i) prefix[i] = prefix[w];
    Sample* out = job.mid + size_t(y) * size_t(job.stride);
    for (int32_t x0 = 0; x0 < w; x0 += kBlock) {
      const int32_t n = std::min(kBlock, w - x0);
      std::fill(acc, acc + n, USample(0));
      for (int32_t k = 0; k < b.count; ++k) {
        const int32_t t = b.reach[k] < reach ? b.reach[k] : reach;
        ahead[k] = prefix + x0 + t + 1, behind[k] = prefix + x0 - t;
      }
      AddBoxes(acc, ahead, behind, steps, b.count, n);
      for (int32_t i = 0; i < n; ++i) out[x0 + i] = ws[x0 + i] != 0 ? Sample(acc[i]) / ws[x0 + i] : 0;
    }
  }
  std::free(padded);
  std::free(acc);
  std::free(ws);
}

// Strips of kStrip columns, strip i, i + count, ... for worker index; the
// running sums down a strip are padded like a row's (see Rows), kStrip
// samples per place.
void Columns(void* record) {
  const BoxJob& job = *static_cast<const BoxJob*>(record);
  const Velmora_VIB_BlurBoxes& b = *job.boxes;
  const int32_t h = job.height;
  const size_t stride = size_t(job.stride);
  const int32_t reach = Reach(b, h);
  const USample *ahead[257], *behind[257];
  USample steps[257];
  for (int32_t k = 0; k < b.count; ++k) steps[k] = USample(b.step[k]);
  USample* padded = static_cast<USample*>(std::malloc(size_t(h + 2 * reach + 2) * kStrip * sizeof(USample)));
  USample* acc = static_cast<USample*>(std::malloc(size_t(kRun) * kStrip * sizeof(USample)));
  Sample* ws = static_cast<Sample*>(std::malloc(size_t(h) * sizeof(Sample)));
  if (!padded || !acc || !ws) Velmora_VIB_OutOfMemory();
  USample* prefix = padded + size_t(reach) * kStrip;
  for (int32_t y = 0; y < h; ++y) ws[y] = Sample(LineWeight(b, y, h));
  const int32_t strips = (job.width + kStrip - 1) / kStrip;
  for (int32_t s = job.index; s < strips; s += job.count) {
    if (job.stop->load(std::memory_order_relaxed)) break;
    if (Velmora_VIB_ReportProgress(job.progress, job.context, int32_t(int64_t(h) * s / strips), h)) {
      job.stop->store(1);
      break;
    }
    const int32_t x0 = s * kStrip;
    const int32_t n = std::min(kStrip, job.width - x0);
    std::fill(padded, prefix + kStrip, USample(0));
    for (int32_t y = 0; y < h; ++y) {
      const Sample* row = job.mid + size_t(y) * stride + size_t(x0);
      const USample* above = prefix + size_t(y) * kStrip;
      USample* here = prefix + size_t(y + 1) * kStrip;
      for (int32_t c = 0; c < n; ++c) here[c] = above[c] + USample(row[c]);
      for (int32_t c = n; c < kStrip; ++c) here[c] = 0;
    }
    const USample* last = prefix + size_t(h) * kStrip;
    for (int32_t i = h + 1; i <= h + reach + 1; ++i) std::copy_n(last, kStrip, prefix + size_t(i) * kStrip);
    for (int32_t y0 = 0; y0 < h; y0 += kRun) {
      const int32_t m = std::min(kRun, h - y0);
      std::fill(acc, acc + size_t(m) * kStrip, USample(0));
      const USample* at = prefix + size_t(y0) * kStrip;
      for (int32_t k = 0; k < b.count; ++k) {
        const ptrdiff_t t = b.reach[k] < reach ? b.reach[k] : reach;
        ahead[k] = at + (t + 1) * kStrip, behind[k] = at - t * kStrip;
      }
      AddBoxes(acc, ahead, behind, steps, b.count, m * kStrip);
      for (int32_t i = 0; i < m; ++i) {
        Sample* out = job.dst + size_t(y0 + i) * stride + size_t(x0);
        const Sample wy = ws[y0 + i];
        for (int32_t c = 0; c < n; ++c) out[c] = wy != 0 ? Sample(acc[size_t(i) * kStrip + c]) / wy : 0;
      }
    }
  }
  std::free(padded);
  std::free(acc);
  std::free(ws);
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
  // A box costs about two taps; the short kernels keep the vector form.
  return taps > kVelmora_BlurVectorMaxTaps && int64_t(boxes.count) * 2 < int64_t(taps);
}

Velmora_VIB_Sample* Velmora_VIB_BoxStackFilterChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                      const Velmora_VIB_BlurBoxes& boxes,
                                                      Velmora_VIB_ProgressFn progress, void* context) {
  // The column pass reads a strip of the rows whole before it writes the
  // strip's outputs, and no other worker reads those columns: the outputs
  // take the place of the rows.
  Velmora_VIB_HeldPlane held(Velmora_VIB_PlaneNewZero(image));  // while the passes may give up
  Sample* mid = held.get();
  std::atomic<int32_t> stop{0};
  const int32_t n = Velmora_VIB_Workers_Count();
  BoxJob* jobs = Velmora_VIB_Workers_NewRecords<BoxJob>(n);
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  jobs[0] = BoxJob{&boxes, plane, mid, mid, image->width, image->height, image->stride, n, 0, progress, context, &stop};
  Velmora_VIB_Workers_RunIndexed(Rows, jobs, n, &BoxJob::index);
  if (!stop.load()) Velmora_VIB_Workers_RunIndexed(Columns, jobs, n, &BoxJob::index);
  return held.Take();
}
