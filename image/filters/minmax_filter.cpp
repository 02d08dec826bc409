// Minimum and maximum filters. A window cut at the border is a rectangle, so
// its minimum is the minimum over its rows of each row's minimum: the filters
// run along the rows and then along the columns, with the same result as a
// scan of every window position. Both passes run in row bands on the workers.
#include "image/filters/minmax_filter.h"

#include <cstdlib>

#include "image/core/simd.h"
#include "image/core/workers.h"

namespace {

typedef Velmora_VIB_Sample Sample;

enum Statistic { kMinimum, kMaximum, kMidRange };

struct Less {
  static Sample Pick(Sample a, Sample b) { return b < a ? b : a; }
};
struct More {
  static Sample Pick(Sample a, Sample b) { return b > a ? b : a; }
};

template <typename Op>
VELMORA_VECTOR_CLONES void Fold(Sample* out, const Sample* in, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = Op::Pick(out[i], in[i]);
}

// out[x] = fold of in[x - a .. x + a] within the row.
template <typename Op>
void AlongRow(const Sample* in, Sample* out, int32_t w, int32_t a) {
  for (int32_t x = 0; x < w; ++x) out[x] = in[x];
  for (int32_t d = 1; d <= a && d < w; ++d) {
    Fold<Op>(out, in + d, w - d);  // right neighbours
    Fold<Op>(out + d, in, w - d);  // left neighbours
  }
}

// One plane (strides in samples): rows first into the packed scratch r
// (width x height), then columns; each pass in row bands on the workers.
struct PlaneJob {
  const Sample* src;
  size_t srcStride;
  Sample* dst;
  size_t dstStride;
  int32_t w;
  int32_t h;
  int32_t a;
  int32_t b;
  Sample start;
  Sample* r;
  int32_t firstRow;
  int32_t endRow;
};

template <typename Op>
void RowsPass(void* record) {
  const PlaneJob* j = static_cast<const PlaneJob*>(record);
  for (int32_t y = j->firstRow; y < j->endRow; ++y)
    AlongRow<Op>(j->src + size_t(y) * j->srcStride, j->r + size_t(y) * size_t(j->w), j->w, j->a);
}

template <typename Op>
void ColumnsPass(void* record) {
  const PlaneJob* j = static_cast<const PlaneJob*>(record);
  const int32_t w = j->w, h = j->h;
  for (int32_t y = j->firstRow; y < j->endRow; ++y) {
    Sample* out = j->dst + size_t(y) * j->dstStride;
    const Sample* r = j->r;
    for (int32_t x = 0; x < w; ++x) out[x] = Op::Pick(j->start, r[size_t(y) * size_t(w) + size_t(x)]);
    for (int32_t d = 1; d <= j->b; ++d) {
      if (y - d >= 0) Fold<Op>(out, r + size_t(y - d) * size_t(w), w);
      if (y + d < h) Fold<Op>(out, r + size_t(y + d) * size_t(w), w);
    }
  }
}

template <typename Op>
void FilterPlane(const Sample* src, size_t srcStride, Sample* dst, size_t dstStride, int32_t w, int32_t h, int32_t a,
                 int32_t b, Sample start, Sample* r) {
  const int32_t workers = Velmora_VIB_Workers_Count();
  PlaneJob* jobs = Velmora_VIB_Workers_NewRecords<PlaneJob>(workers);
  jobs[0] = PlaneJob{src, srcStride, dst, dstStride, w, h, a, b, start, r, 0, 0};
  Velmora_VIB_Workers_RunBands(RowsPass<Op>, jobs, workers, h, &PlaneJob::firstRow, &PlaneJob::endRow);
  Velmora_VIB_Workers_RunBands(ColumnsPass<Op>, jobs, workers, h, &PlaneJob::firstRow, &PlaneJob::endRow);
  std::free(jobs);
}

// The clone of the source whose R, G, B the filter then writes: header, blob,
// alpha and luminance copied, R, G, B fresh (every sample is written).
Velmora_VIB* CloneForFilter(const Velmora_VIB* image) {
  Velmora_VIB* out = Velmora_VIB_CloneHeaderOnly(image);
  if (!out) return nullptr;
  out->red = Velmora_VIB_PlaneNew(out);
  out->green = Velmora_VIB_PlaneNew(out);
  out->blue = Velmora_VIB_PlaneNew(out);
  if (image->alpha) out->alpha = Velmora_VIB_PlaneClone(out, image->alpha);
  if (image->lum) out->lum = Velmora_VIB_PlaneClone(out, image->lum);
  return out;
}

Velmora_VIB* Filter(const Velmora_VIB* image, int32_t a, int32_t b, Statistic what) {
  Velmora_VIB* out = CloneForFilter(image);
  if (!out) return nullptr;
  if (a < 0) a = 0;
  if (b < 0) b = 0;
  const int32_t w = image->width, h = image->height;
  const size_t stride = size_t(uint32_t(image->stride));
  // Packed scratch planes (plane allocations, so large ones sit on huge pages).
  Sample* rows = Velmora_VIB_PlaneAlloc(w, h);
  Sample* high = what == kMidRange ? Velmora_VIB_PlaneAlloc(w, h) : nullptr;
  if (!rows || (what == kMidRange && !high)) Velmora_VIB_OutOfMemory();
  const Sample* src[3] = {image->red, image->green, image->blue};
  Sample* dst[3] = {out->red, out->green, out->blue};
  for (int c = 0; c < 3; ++c) {
    if (what == kMaximum) {
      FilterPlane<More>(src[c], stride, dst[c], stride, w, h, a, b, 0, rows);
      continue;
    }
    FilterPlane<Less>(src[c], stride, dst[c], stride, w, h, a, b, image->maxValue, rows);
    if (what == kMinimum) continue;
    FilterPlane<More>(src[c], stride, high, size_t(w), w, h, a, b, 0, rows);
    for (int32_t y = 0; y < h; ++y) {
      Sample* lo = dst[c] + size_t(y) * stride;
      const Sample* hi = high + size_t(y) * size_t(w);
      for (int32_t x = 0; x < w; ++x) lo[x] = (lo[x] + hi[x]) / 2;
    }
  }
  Velmora_VIB_PlaneFree(rows);
  Velmora_VIB_PlaneFree(high);
  return out;
}

}  // namespace

Velmora_VIB* Velmora_VIB_MinFilter(const Velmora_VIB* image, int32_t radius) {
  return Filter(image, radius, radius, kMinimum);
}
Velmora_VIB* Velmora_VIB_MaxFilter(const Velmora_VIB* image, int32_t radius) {
  return Filter(image, radius, radius, kMaximum);
}
Velmora_VIB* Velmora_VIB_MinMaxFilter(const Velmora_VIB* image, int32_t radius) {
  return Filter(image, radius, radius, kMidRange);
}
Velmora_VIB* Velmora_VIB_MinFilterNonSquare(const Velmora_VIB* image, int32_t a, int32_t b) {
  return Filter(image, a / 2, b / 2, kMinimum);
}
Velmora_VIB* Velmora_VIB_MaxFilterNonSquare(const Velmora_VIB* image, int32_t a, int32_t b) {
  return Filter(image, a / 2, b / 2, kMaximum);
}
