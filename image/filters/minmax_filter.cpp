// Minimum and maximum filters. A window cut at the border is a rectangle, so
// its minimum is the minimum over its rows of each row's minimum: the filters
// run along the rows and then along the columns, with the same result as a
// scan of every window position.
//
// Windows of 3 or 5 columns by 3 or 5 rows run straight from the source rows,
// two output rows at a time (minmax_rows.h). Other windows of up to kRingRows
// rows run in one sweep per row band: each worker keeps the row results its
// next output row needs in a small ring and folds the columns from there, so
// the planes are read and written once; the next source row is asked for
// while an output row is written. Taller windows run the two passes over a
// packed scratch plane, each in row bands.
#include "image/filters/minmax_filter.h"

#include <cstdlib>

#include "image/core/prefetch.h"
#include "image/core/simd.h"
#include "image/core/workers.h"
#include "image/filters/minmax_rows.h"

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

// out[x] = fold of in[x - a .. x + a] within the row, one sweep per distance
// over the columns whose window lies inside the row, the edges one by one.
template <typename Op>
VELMORA_VECTOR_CLONES void RowWindows(const Sample* __restrict in, Sample* __restrict out, int32_t w, int32_t a) {
  const int32_t lo = a < w ? a : w, hi = w - a > lo ? w - a : lo;  // inside: [lo, hi)
  for (int32_t x = 0; x < lo; ++x) {
    Sample m = in[x];
    for (int32_t u = x - a < 0 ? 0 : x - a, e = x + a < w - 1 ? x + a : w - 1; u <= e; ++u) m = Op::Pick(m, in[u]);
    out[x] = m;
  }
  if (a == 0) {
    for (int32_t x = lo; x < hi; ++x) out[x] = in[x];
  } else if (a == 1) {
    for (int32_t x = lo; x < hi; ++x) out[x] = Op::Pick(in[x], Op::Pick(in[x - 1], in[x + 1]));
  } else {
    for (int32_t x = lo; x < hi; ++x)
      out[x] = Op::Pick(Op::Pick(in[x], Op::Pick(in[x - 1], in[x + 1])), Op::Pick(in[x - 2], in[x + 2]));
    for (int32_t d = 3; d <= a; ++d)
      for (int32_t x = lo; x < hi; ++x) out[x] = Op::Pick(out[x], Op::Pick(in[x - d], in[x + d]));
  }
  for (int32_t x = hi; x < w; ++x) {
    Sample m = in[x];
    for (int32_t u = x - a < 0 ? 0 : x - a, e = x + a < w - 1 ? x + a : w - 1; u <= e; ++u) m = Op::Pick(m, in[u]);
    out[x] = m;
  }
}

// out[x] = fold of out[x] (or start, when first) and rows r[0 .. N-1][x], for
// x in [from, to).
template <typename Op, int N>
inline void Sweep(Sample* __restrict out, const Sample* const* r, int32_t from, int32_t to, bool first, Sample start) {
  const Sample* __restrict p0 = r[0];
  const Sample* __restrict p1 = r[N > 1 ? 1 : 0];
  const Sample* __restrict p2 = r[N > 2 ? 2 : 0];
  const Sample* __restrict p3 = r[N > 3 ? 3 : 0];
  const Sample* __restrict p4 = r[N > 4 ? 4 : 0];
  for (int32_t x = from; x < to; ++x) {
    Sample m = Op::Pick(first ? start : out[x], p0[x]);
    if (N > 1) m = Op::Pick(m, p1[x]);
    if (N > 2) m = Op::Pick(m, p2[x]);
    if (N > 3) m = Op::Pick(m, p3[x]);
    if (N > 4) m = Op::Pick(m, p4[x]);
    out[x] = m;
  }
}

constexpr int32_t kChunk = 256;  // columns folded at a time (in the first level cache)

// out[x] = fold of start and rows[0 .. k-1][x] (k >= 1), five rows a sweep,
// a chunk of columns at a time; meanwhile the lines of `upcoming` (w samples,
// may be null) are asked for.
template <typename Op>
VELMORA_VECTOR_CLONES void DownColumns(Sample* __restrict out, const Sample* const* rows, int32_t k, int32_t w,
                                       Sample start, const Sample* upcoming) {
  for (int32_t x0 = 0; x0 < w; x0 += kChunk) {
    const int32_t x1 = w - x0 > kChunk ? x0 + kChunk : w;
    Velmora_VIB_Prefetch(upcoming ? upcoming + x0 : nullptr, size_t(x1 - x0));
    for (int32_t i = 0; i < k; i += 5) {
      const bool first = i == 0;
      switch (k - i < 5 ? k - i : 5) {
        case 5:
          Sweep<Op, 5>(out, rows + i, x0, x1, first, start);
          break;
        case 4:
          Sweep<Op, 4>(out, rows + i, x0, x1, first, start);
          break;
        case 3:
          Sweep<Op, 3>(out, rows + i, x0, x1, first, start);
          break;
        case 2:
          Sweep<Op, 2>(out, rows + i, x0, x1, first, start);
          break;
        default:
          Sweep<Op, 1>(out, rows + i, x0, x1, first, start);
          break;
      }
    }
  }
}

constexpr int32_t kRingRows = 65;  // tallest window swept through a ring of rows

// One sweep of one statistic over rows [first, end) of a plane: the row
// results of rows first - b .. end - 1 + b (inside the plane) pass through a
// ring of n rows, n = min(2 b + 1, height), so a row's slot is free again once
// no later output row needs it.
template <typename Op>
struct RingSweep {
  const Sample* src;
  size_t stride;
  int32_t w, h, a, b, n;
  Sample start;
  Sample* ring;         // n x w
  const Sample** rows;  // n pointers
  int32_t next;         // next row whose row result is due

  void Begin(const Sample* plane, int32_t first) {
    src = plane;
    next = first - b > 0 ? first - b : 0;
  }
  Sample* Slot(int32_t row) const { return ring + size_t(row % n) * size_t(w); }
  void Row(int32_t y, Sample* out) {
    const int32_t top = y - b > 0 ? y - b : 0;
    const int32_t last = int64_t(y) + b < h ? y + b : h - 1;
    for (; next <= last; ++next) RowWindows<Op>(src + size_t(next) * stride, Slot(next), w, a);
    for (int32_t r = top; r <= last; ++r) rows[r - top] = Slot(r);
    // The next row's window brings in source row last + 1.
    DownColumns<Op>(out, rows, last - top + 1, w, start, last + 1 < h ? src + size_t(last + 1) * stride : nullptr);
  }
};

struct SweepJob {
  const Velmora_VIB* image;
  Velmora_VIB* out;
  int32_t a;
  int32_t b;
  Statistic what;
  int32_t firstRow;
  int32_t endRow;
};

void* Scratch(size_t bytes) {
  void* p = std::malloc(bytes ? bytes : 1);
  if (!p) Velmora_VIB_OutOfMemory();
  return p;
}

void SweepBand(void* record) {
  const SweepJob* j = static_cast<const SweepJob*>(record);
  if (j->firstRow >= j->endRow) return;
  const Velmora_VIB* image = j->image;
  const int32_t w = image->width, h = image->height;
  const int32_t n = 2 * j->b + 1 < h ? 2 * j->b + 1 : h;
  const size_t stride = size_t(uint32_t(image->stride));
  const size_t ringSamples = size_t(n) * size_t(w);
  const bool both = j->what == kMidRange;
  Sample* buffer =
      static_cast<Sample*>(Scratch(((both ? 2 : 1) * ringSamples + (both ? size_t(w) : 0)) * sizeof(Sample)));
  const Sample** rows = static_cast<const Sample**>(Scratch(size_t(n) * sizeof(Sample*)));
  RingSweep<Less> low{nullptr, stride, w, h, j->a, j->b, n, image->maxValue, buffer, rows, 0};
  RingSweep<More> high{nullptr, stride, w, h, j->a, j->b, n, 0, both ? buffer + ringSamples : buffer, rows, 0};
  Sample* highRow = both ? buffer + 2 * ringSamples : nullptr;
  const Sample* src[3] = {image->red, image->green, image->blue};
  Sample* dst[3] = {j->out->red, j->out->green, j->out->blue};
  for (int c = 0; c < 3; ++c) {
    low.Begin(src[c], j->firstRow);
    high.Begin(src[c], j->firstRow);
    for (int32_t y = j->firstRow; y < j->endRow; ++y) {
      Sample* out = dst[c] + size_t(y) * stride;
      if (j->what == kMaximum) {
        high.Row(y, out);
        continue;
      }
      low.Row(y, out);
      if (!both) continue;
      high.Row(y, highRow);
      for (int32_t x = 0; x < w; ++x) out[x] = (out[x] + highRow[x]) / 2;
    }
  }
  std::free(rows);
  std::free(buffer);
}

// Windows of 3 or 5 columns by 3 or 5 rows: two output rows at a time
// straight from the source rows (see minmax_rows.h). A window cut at the
// plane's top or bottom repeats a row of its own in place of the missing ones.
void PairBand(void* record) {
  const SweepJob* j = static_cast<const SweepJob*>(record);
  const Velmora_VIB* image = j->image;
  const int32_t h = image->height, b = j->b, end = j->endRow;
  const size_t stride = size_t(uint32_t(image->stride));
  const bool maximum = j->what == kMaximum;
  const Sample* src[3] = {image->red, image->green, image->blue};
  Sample* dst[3] = {j->out->red, j->out->green, j->out->blue};
  for (int c = 0; c < 3; ++c) {
    const Sample* plane = src[c];
    for (int32_t y = j->firstRow; y < end; y += 2) {
      const bool pair = y + 1 < end;
      const int32_t last = pair ? y + 1 : y;
      Velmora_VIB_MinMaxRowPair p{};
      for (int32_t i = 0; i < 4; ++i) {
        const int32_t r = i < 2 * b ? y + 1 - b + i : y;
        p.shared[i] = plane + size_t(r < 0 ? y : (r >= h ? last : r)) * stride;
      }
      p.top = plane + size_t(y - b >= 0 ? y - b : y) * stride;
      p.bottom = pair ? plane + size_t(y + 1 + b < h ? y + 1 + b : y + 1) * stride : p.top;
      // The next pair brings in rows y + 2 + b and y + 3 + b.
      for (int32_t i = 0; i < 2; ++i) {
        const int32_t r = y + 2 + b + i;
        p.upcoming[i] = y + 2 < end && r < h ? plane + size_t(r) * stride : nullptr;
      }
      p.out0 = dst[c] + size_t(y) * stride;
      p.out1 = pair ? p.out0 + stride : nullptr;
      p.width = image->width;
      p.a = j->a;
      p.b = b;
      p.maximum = maximum;
      p.start = maximum ? 0 : image->maxValue;
      Velmora_VIB_MinMaxRows(p);
    }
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
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  jobs[0] = PlaneJob{src, srcStride, dst, dstStride, w, h, a, b, start, r, 0, 0};
  Velmora_VIB_Workers_RunBands(RowsPass<Op>, jobs, workers, h, &PlaneJob::firstRow, &PlaneJob::endRow);
  Velmora_VIB_Workers_RunBands(ColumnsPass<Op>, jobs, workers, h, &PlaneJob::firstRow, &PlaneJob::endRow);
}

// The clone of the source whose R, G, B the filter then writes: header, blob,
// alpha and luminance copied, R, G, B fresh (every sample is written).
Velmora_VIB* CloneForFilter(const Velmora_VIB* image) {
  Velmora_VIB_Held held(Velmora_VIB_CloneHeaderOnly(image));
  Velmora_VIB* out = held.get();
  if (!out) return nullptr;
  out->red = Velmora_VIB_PlaneNew(out);
  out->green = Velmora_VIB_PlaneNew(out);
  out->blue = Velmora_VIB_PlaneNew(out);
  if (image->alpha) out->alpha = Velmora_VIB_PlaneClone(out, image->alpha);
  if (image->lum) out->lum = Velmora_VIB_PlaneClone(out, image->lum);
  return held.Take();
}

Velmora_VIB* Filter(const Velmora_VIB* image, int32_t a, int32_t b, Statistic what) {
  Velmora_VIB_Held held(CloneForFilter(image));
  Velmora_VIB* out = held.get();
  if (!out) return nullptr;
  // Reaches beyond the image change nothing: the windows are cut there.
  a = a < 0 ? 0 : (a > image->width ? image->width : a);
  b = b < 0 ? 0 : (b > image->height ? image->height : b);
  const int32_t w = image->width, h = image->height;
  const size_t stride = size_t(uint32_t(image->stride));
  if (b < kRingRows / 2 + 1) {
    const bool small = what != kMidRange && a >= 1 && a <= 2 && b >= 1 && b <= 2;
    const int32_t workers = Velmora_VIB_Workers_Count();
    SweepJob* jobs = Velmora_VIB_Workers_NewRecords<SweepJob>(workers);
    const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
    jobs[0] = SweepJob{image, out, a, b, what, 0, 0};
    Velmora_VIB_Workers_RunBands(small ? PairBand : SweepBand, jobs, workers, h, &SweepJob::firstRow,
                                 &SweepJob::endRow);
    return held.Take();
  }
  // Packed scratch planes (plane allocations, so large ones sit on huge pages).
  const Velmora_VIB_HeldPlane heldRows(Velmora_VIB_PlaneAlloc(w, h));
  const Velmora_VIB_HeldPlane heldHigh(what == kMidRange ? Velmora_VIB_PlaneAlloc(w, h) : nullptr);
  Sample* rows = heldRows.get();
  Sample* high = heldHigh.get();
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
  return held.Take();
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
