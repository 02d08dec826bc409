// CPU body of the progressive edge filter (builds without OpenCL): every box
// sum comes from a summed-area table of the plane, so a pixel costs four reads
// whatever its radius. The workers take bands of rows and write every sample
// of their rows once: a copy of the source row, then the filtered area.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "image/background/edge_filter.h"
#include "image/core/summed_area.h"
#include "image/core/workers.h"

// Per-worker record of the filter.
struct Velmora_VIB_EdgeFilterJob {
  int32_t a;       // horizontal margin
  int32_t b;       // vertical margin
  int32_t radius;  // at most kVelmora_EdgeFilterMaxRadius
  int32_t stride;
  int32_t width;
  int32_t height;
  int32_t count;                    // number of workers n
  int32_t index;                    // this worker: band `index` of n of the rows
  Velmora_VIB_ProgressFn progress;  // not called: the filter is not cancelled
  void* context;
  const Velmora_VIB_Sample* src;
  Velmora_VIB_Sample* dst;
  const uint64_t* sums;  // summed-area table of src (width x height), null when nothing is filtered
};

void Velmora_VIB_FilterAreaProgressivelyFromEdgeChannelThread(void* record) {
  const Velmora_VIB_EdgeFilterJob& job = *static_cast<const Velmora_VIB_EdgeFilterJob*>(record);
  const int32_t w = job.width, h = job.height;
  int32_t x0, x1, y0, y1;
  Velmora_VIB_EdgeFilterArea(w, h, job.a, job.b, &x0, &x1, &y0, &y1);
  // The inverse area of every box side 2A + 1, A = 0 .. radius.
  double inverse[kVelmora_EdgeFilterMaxRadius + 1];
  for (int32_t r = 0; r <= std::max(0, job.radius); ++r) inverse[r] = 1.0 / double((2 * r + 1) * (2 * r + 1));
  int32_t first, end;
  Velmora_VIB_Workers_Band(h, job.count, job.index, &first, &end);
  const size_t stride = size_t(uint32_t(job.stride));
  for (int32_t y = first; y < end; ++y) {
    Velmora_VIB_Sample* out = job.dst + size_t(y) * stride;
    std::memcpy(out, job.src + size_t(y) * stride, stride * sizeof(Velmora_VIB_Sample));
    if (!job.sums || y < y0 || y >= y1) continue;
    for (int32_t x = x0; x < x1; ++x) {
      const int32_t r = Velmora_VIB_EdgeFilterRadiusAt(w, h, job.radius, x, y);
      if (r < 0) continue;  // keeps the copied sample
      const int32_t l = std::max(0, x - r), rt = std::min(w - 1, x + r);
      const int32_t t = std::max(0, y - r), bt = std::min(h - 1, y + r);
      const int64_t side = 2 * int64_t(r) + 1;
      out[x] = Velmora_VIB_Sample(Velmora_VIB_QuotientWithInverse(
          Velmora_VIB_SummedAreaWindow(job.sums, w, l, rt, t, bt), side * side, inverse[r]));
    }
  }
}

Velmora_VIB_Sample* Velmora_VIB_FilterAreaProgressivelyFromEdgeChannel(const Velmora_VIB* image,
                                                                       const Velmora_VIB_Sample* plane, int32_t a,
                                                                       int32_t b, int32_t radius,
                                                                       Velmora_VIB_ProgressFn progress, void* context) {
  const int32_t w = image->width, h = image->height;
  if (w <= 0 || h <= 0 || image->stride < w) return Velmora_VIB_PlaneClone(image, plane);
  // Held while the passes may give up.
  Velmora_VIB_HeldPlane dst(Velmora_VIB_PlaneNew(image));
  int32_t x0, x1, y0, y1;
  Velmora_VIB_EdgeFilterArea(w, h, a, b, &x0, &x1, &y0, &y1);
  radius = std::min(radius, kVelmora_EdgeFilterMaxRadius);
  Velmora_VIB_HeldBlock heldSums;
  uint64_t* sums = nullptr;
  if (x0 < x1 && y0 < y1 && radius > 0) {
    heldSums.ref() = sums = Velmora_VIB_SummedAreaNew(w, h);
    Velmora_VIB_SummedArea(plane, w, h, image->stride, sums);
  }
  const int32_t n = Velmora_VIB_Workers_Count();
  Velmora_VIB_EdgeFilterJob* jobs = Velmora_VIB_Workers_NewRecords<Velmora_VIB_EdgeFilterJob>(n);
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  jobs[0] =
      Velmora_VIB_EdgeFilterJob{a, b, radius, image->stride, w, h, n, 0, progress, context, plane, dst.get(), sums};
  Velmora_VIB_Workers_RunIndexed(Velmora_VIB_FilterAreaProgressivelyFromEdgeChannelThread, jobs, n,
                                 &Velmora_VIB_EdgeFilterJob::index);
  return dst.Take();
}
