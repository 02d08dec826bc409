// CPU body of the background extraction (builds without OpenCL).
//
// Stage 1 answers the minimum of every window exactly in constant time from a
// two-dimensional sparse table: with kr = floor(log2 height) and kc = floor(log2
// width) of a window, the minimum is that of four blocks of 2^kr x 2^kc samples
// anchored at its corners. The workers take bands of rows; for each level pair
// a band needs, the blocks of the rows its windows reach are built by doubling
// (rows, then columns) and the band's pixels of that pair are answered. Stage 2
// reads the window sums from a 64-bit summed-area table of the minima, and the
// mean is the exact truncated quotient of the integer sum by the sample count.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/mem.h"
#include "image/core/simd.h"
#include "image/core/summed_area.h"
#include "image/core/workers.h"
#include "image/cpu/background_extract_job.h"

namespace {

typedef Velmora_VIB_Sample Sample;
typedef Velmora_VIB_BackgroundExtractJob Job;
constexpr uint16_t kEmpty = 0xffff;

int32_t Log2Floor(uint32_t v) { return 31 - __builtin_clz(v); }

// a[i] = min(a[i], b[i]) and out[i] = min(a[i], a[i + step]): the doubling
// steps, on non-overlapping rows.
VELMORA_VECTOR_CLONES void MinInto(int32_t* __restrict a, const int32_t* __restrict b, size_t n) {
  for (size_t i = 0; i < n; ++i) a[i] = a[i] < b[i] ? a[i] : b[i];
}
VELMORA_VECTOR_CLONES void MinInto(int64_t* __restrict a, const int64_t* __restrict b, size_t n) {
  for (size_t i = 0; i < n; ++i) a[i] = a[i] < b[i] ? a[i] : b[i];
}
VELMORA_VECTOR_CLONES void MinShift(int32_t* __restrict out, const int32_t* __restrict a, size_t n, size_t step) {
  for (size_t i = 0; i < n; ++i) out[i] = a[i] < a[i + step] ? a[i] : a[i + step];
}
VELMORA_VECTOR_CLONES void MinShift(int64_t* __restrict out, const int64_t* __restrict a, size_t n, size_t step) {
  for (size_t i = 0; i < n; ++i) out[i] = a[i] < a[i + step] ? a[i] : a[i + step];
}

// Samples into block values (int32 only where every sample fits).
VELMORA_VECTOR_CLONES void Narrow(int32_t* __restrict out, const Sample* __restrict in, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = int32_t(in[i]);
}
VELMORA_VECTOR_CLONES void Narrow(int64_t* __restrict out, const Sample* __restrict in, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = int64_t(in[i]);
}

// The distance from the centre of every pixel of a row (exact integer root).
void RowDistances(const Velmora_VIB_BackgroundGeometry* geometry, int32_t y, int32_t* d) {
  const int64_t dy = int64_t(y) - geometry->height / 2;
  const int64_t cx = geometry->width / 2;
  int64_t root = Velmora_VIB_BackgroundExtract_ISqrt((0 - cx) * (0 - cx) + dy * dy);
  for (int32_t x = 0; x < geometry->width; ++x) {
    const int64_t dx = int64_t(x) - cx, v = dx * dx + dy * dy;
    while (root > 0 && root * root > v) --root;
    while ((root + 1) * (root + 1) <= v) ++root;
    d[x] = int32_t(root);
  }
}

// A buffer that grows without clearing (its contents are always written
// before they are read).
template <typename T>
struct Buffer {
  T* data = nullptr;
  size_t size = 0;
  ~Buffer() { std::free(data); }
  T* Get(size_t n) {
    if (n > size) {
      std::free(data);
      data = static_cast<T*>(HOST_Mem_AllocateLarge(n * sizeof(T)));
      if (!data) Velmora_VIB_OutOfMemory();
      size = n;
    }
    return data;
  }
};

// Per-worker buffers, kept across the worker's bands.
struct Scratch {
  Buffer<uint16_t> codes;  // level pair (kr * 32 + kc) of every pixel of the band
  Buffer<int32_t> dist;    // distance from the centre of every pixel of the band
  Buffer<int32_t> blocks32;
  Buffer<int64_t> blocks64;
  Buffer<int32_t> row32;
  Buffer<int64_t> row64;
  Buffer<int32_t>& Blocks(int32_t*) { return blocks32; }
  Buffer<int64_t>& Blocks(int64_t*) { return blocks64; }
  Buffer<int32_t>& Row(int32_t*) { return row32; }
  Buffer<int64_t>& Row(int64_t*) { return row64; }
};

struct LevelRange {
  int32_t top = INT32_MAX, bottom = -1;  // rows the windows of this row level reach
  uint32_t columnLevels = 0;             // bit kc set: some window has that column level
};

// Answers the pixels of rows y0 .. y1-1 whose windows are not empty, with
// blocks of type T (int32 when every sample they reach fits it).
template <typename T>
void AnswerBand(const Job& job, int32_t y0, int32_t y1, const LevelRange* levels, Scratch& sc) {
  const int32_t w = job.width;
  const size_t stride = size_t(uint32_t(job.stride)), uw = size_t(w);
  Buffer<T>& blockBuffer = sc.Blocks(static_cast<T*>(nullptr));
  T* const tmp = sc.Row(static_cast<T*>(nullptr)).Get(uw);
  for (int32_t kr = 0; kr < 32; ++kr) {
    const LevelRange& lr = levels[kr];
    if (!lr.columnLevels) continue;
    const int32_t r0 = lr.top, rows = lr.bottom - lr.top + 1, krSize = int32_t(1) << kr;
    const int32_t blockRows = rows - krSize + 1;  // block rows r0 .. r0 + blockRows - 1
    T* const blocks = blockBuffer.Get(size_t(rows) * uw);
    for (int32_t i = 0; i < rows; ++i) {
      const Sample* s = job.src + size_t(r0 + i) * stride;
      T* b = blocks + size_t(i) * uw;
      Narrow(b, s, uw);
    }
    // Down the rows: after step j row i holds the minimum of rows i .. i + 2^j - 1.
    const size_t strip = std::max<size_t>(64, (size_t(512) << 10) / (size_t(rows) * sizeof(T)));
    for (size_t c0 = 0; c0 < uw; c0 += strip) {
      const size_t cn = std::min(strip, uw - c0);
      for (int32_t j = 1; j <= kr; ++j) {
        const int32_t step = int32_t(1) << (j - 1), last = rows - (int32_t(1) << j);
        for (int32_t i = 0; i <= last; ++i)
          MinInto(blocks + size_t(i) * uw + c0, blocks + size_t(i + step) * uw + c0, cn);
      }
    }
    // Along the columns, one column level after the other that this row level needs.
    int32_t level = 0;
    for (int32_t kc = 0; kc < 32; ++kc) {
      if (!(lr.columnLevels & (uint32_t(1) << kc))) continue;
      for (int32_t i = 0; i < blockRows; ++i) {
        T* b = blocks + size_t(i) * uw;
        T* from = b;
        T* to = tmp;
        size_t n = uw;
        for (int32_t j = level + 1; j <= kc; ++j) {
          const size_t step = size_t(1) << (j - 1);
          n = uw - (size_t(1) << j) + 1;
          MinShift(to, from, n, step);
          std::swap(from, to);
        }
        if (from != b) std::memcpy(b, from, n * sizeof(T));
      }
      level = kc;
      const uint16_t code = uint16_t(kr * 32 + kc);
      const int32_t kcSize = int32_t(1) << kc;
      for (int32_t y = y0; y < y1; ++y) {
        const uint16_t* c = sc.codes.data + size_t(y - y0) * uw;
        bool any = false;
        for (int32_t x = 0; x < w && !any; ++x) any = c[x] == code;
        if (!any) continue;
        const int32_t* dist = sc.dist.data + size_t(y - y0) * uw;
        Sample* out = job.dst + size_t(y) * stride;
        for (int32_t x = 0; x < w; ++x) {
          if (c[x] != code) continue;
          const Velmora_VIB_BackgroundWindow win =
              Velmora_VIB_BackgroundExtract_Window(job.geometry, x, y, dist[x], false);
          const T* top = blocks + size_t(win.top - r0) * uw;
          const T* bottom = blocks + size_t(win.bottom - krSize + 1 - r0) * uw;
          const size_t l = size_t(win.left), r = size_t(win.right - kcSize + 1);
          T m = std::min(std::min(top[l], top[r]), std::min(bottom[l], bottom[r]));
          out[x] = Sample(m) < job.maxValue ? Sample(m) : job.maxValue;
        }
      }
    }
  }
}

VELMORA_VECTOR_CLONES bool RowFitsInt32(const Sample* s, size_t n) {
  Sample lo = 0, hi = 0;
  for (size_t i = 0; i < n; ++i) {
    lo = s[i] < lo ? s[i] : lo;
    hi = s[i] > hi ? s[i] : hi;
  }
  return lo >= INT32_MIN && hi <= INT32_MAX;
}

bool FitsInt32(const Job& job, int32_t r0, int32_t r1) {
  if (sizeof(Sample) <= sizeof(int32_t)) return true;
  const size_t stride = size_t(uint32_t(job.stride));
  for (int32_t y = r0; y <= r1; ++y)
    if (!RowFitsInt32(job.src + size_t(y) * stride, size_t(job.width))) return false;
  return true;
}

int32_t BandCount(const Job& job) { return (job.height + job.bandRows - 1) / job.bandRows; }

}  // namespace

void Velmora_VIB_BackgroundExtractChannel_FindSmallestThread(void* record) {
  const Job& job = *static_cast<const Job*>(record);
  const int32_t w = job.width, h = job.height;
  Scratch sc;
  sc.codes.Get(size_t(job.bandRows) * size_t(w));
  sc.dist.Get(size_t(job.bandRows) * size_t(w));
  const size_t stride = size_t(uint32_t(job.stride));
  for (int32_t band = job.index; band < BandCount(job); band += job.count) {
    const int32_t y0 = band * job.bandRows, y1 = std::min(h, y0 + job.bandRows);
    if (Velmora_VIB_ReportProgress(job.progress, job.context, y0, h)) return;
    LevelRange levels[32];
    int32_t reachTop = INT32_MAX, reachBottom = -1;
    for (int32_t y = y0; y < y1; ++y) {
      int32_t* const dist = sc.dist.data + size_t(y - y0) * size_t(w);
      RowDistances(job.geometry, y, dist);
      uint16_t* c = sc.codes.data + size_t(y - y0) * size_t(w);
      // The row level changes rarely along a row: its extent is kept here and
      // merged into its range when it changes.
      int32_t runLevel = -1, runTop = 0, runBottom = 0;
      uint32_t runColumns = 0;
      const auto merge = [&levels, &runLevel, &runTop, &runBottom, &runColumns]() {
        if (runLevel < 0) return;
        LevelRange& lr = levels[runLevel];
        lr.top = std::min(lr.top, runTop);
        lr.bottom = std::max(lr.bottom, runBottom);
        lr.columnLevels |= runColumns;
      };
      for (int32_t x = 0; x < w; ++x) {
        const Velmora_VIB_BackgroundWindow win =
            Velmora_VIB_BackgroundExtract_Window(job.geometry, x, y, dist[x], false);
        if (win.left > win.right || win.top > win.bottom) {
          c[x] = kEmpty;
          job.dst[size_t(y) * stride + size_t(x)] = job.maxValue;
          continue;
        }
        const int32_t kr = Log2Floor(uint32_t(win.bottom - win.top + 1));
        const int32_t kc = Log2Floor(uint32_t(win.right - win.left + 1));
        c[x] = uint16_t(kr * 32 + kc);
        if (kr != runLevel) {
          merge();
          runLevel = kr;
          runTop = win.top;
          runBottom = win.bottom;
          runColumns = 0;
        }
        runTop = std::min(runTop, win.top);
        runBottom = std::max(runBottom, win.bottom);
        runColumns |= uint32_t(1) << kc;
      }
      merge();
    }
    for (const LevelRange& lr : levels)
      if (lr.columnLevels) {
        reachTop = std::min(reachTop, lr.top);
        reachBottom = std::max(reachBottom, lr.bottom);
      }
    if (reachBottom < 0) continue;
    if (FitsInt32(job, reachTop, reachBottom)) AnswerBand<int32_t>(job, y0, y1, levels, sc);
    else AnswerBand<int64_t>(job, y0, y1, levels, sc);
  }
}

void Velmora_VIB_BackgroundExtractChannel_SpreadSmallestThread(void* record) {
  const Job& job = *static_cast<const Job*>(record);
  const int32_t w = job.width, h = job.height;
  const size_t stride = size_t(uint32_t(job.stride)), uw = size_t(w);
  Buffer<int32_t> distances;
  int32_t* const dist = distances.Get(uw);
  // The inverse sample count of the full window at every distance.
  const Velmora_VIB_BackgroundGeometry* geo = job.geometry;
  Buffer<double> inverses;
  double* const inverse = inverses.Get(size_t(geo->maxDistance) + 1);
  for (int32_t d = 0; d <= geo->maxDistance; ++d)
    inverse[d] = 1.0 / (double(2 * int64_t(geo->halfX[d]) + 1) * double(2 * int64_t(geo->halfY[d]) + 1));
  for (int32_t band = job.index; band < BandCount(job); band += job.count) {
    const int32_t y0 = band * job.bandRows, y1 = std::min(h, y0 + job.bandRows);
    if (Velmora_VIB_ReportProgress(job.progress, job.context, y0, h)) return;
    for (int32_t y = y0; y < y1; ++y) {
      RowDistances(job.geometry, y, dist);
      Sample* out = job.dst + size_t(y) * stride;
      for (int32_t x = 0; x < w; ++x) {
        const Velmora_VIB_BackgroundWindow win =
            Velmora_VIB_BackgroundExtract_Window(job.geometry, x, y, dist[x], true);
        if (win.left > win.right || win.top > win.bottom) {
          // No sample to average: the pixel keeps its minimum.
          out[x] = Sample(Velmora_VIB_SummedAreaWindow(job.sums, w, x, x, y, y));
          continue;
        }
        const int64_t cols = int64_t(win.right - win.left + 1), rows = int64_t(win.bottom - win.top + 1);
        const int64_t count = cols * rows;
        const int64_t sum = Velmora_VIB_SummedAreaWindow(job.sums, w, win.left, win.right, win.top, win.bottom);
        const bool full = cols == 2 * int64_t(geo->halfX[dist[x]]) + 1 && rows == 2 * int64_t(geo->halfY[dist[x]]) + 1;
        out[x] = Sample(full ? Velmora_VIB_QuotientWithInverse(sum, count, inverse[dist[x]])
                             : Velmora_VIB_TruncatedQuotient(sum, count));
      }
    }
  }
}

void Velmora_VIB_BackgroundExtractChannel(const Velmora_VIB* image, Velmora_VIB_Sample* plane, int32_t hsize,
                                          int32_t vsize, int32_t anglePercent, int32_t extra1, float s, float g,
                                          int32_t extra2, Velmora_VIB_ProgressFn progress, void* context) {
  if (!image || !plane || image->width <= 0 || image->height <= 0 || image->stride < image->width) return;
  const int32_t w = image->width, h = image->height;
  const int32_t n = Velmora_VIB_Workers_Count();
  Velmora_VIB_BackgroundGeometry geometry;
  Velmora_VIB_BackgroundExtract_GeometryInit(&geometry, w, h, hsize, vsize, anglePercent, s, g);
  // What the passes take is held, so that a give-up on the way frees it.
  const Velmora_VIB_HeldBlock halfX(geometry.halfX), halfY(geometry.halfY);
  Velmora_VIB_HeldPlane heldMinima(Velmora_VIB_PlaneNew(image));
  Sample* minima = heldMinima.get();

  // Bands about as high as the central window, and at least two per worker.
  const int32_t central = geometry.halfY[0];
  int32_t bandRows = std::clamp(central < (1 << 20) ? 2 * central : 256, 32, 256);
  bandRows = std::max(16, std::min(bandRows, (h + 2 * n - 1) / (2 * n)));

  Job* jobs = Velmora_VIB_Workers_NewRecords<Job>(n);
  const Velmora_VIB_HeldBlock heldJobs(jobs);
  jobs[0] = Job{hsize,    vsize,   extra1, extra2, image->stride,   w,       h,       n, 0, s, g, &geometry,
                progress, context, plane,  minima, image->maxValue, nullptr, bandRows};
  Velmora_VIB_Workers_RunIndexed(Velmora_VIB_BackgroundExtractChannel_FindSmallestThread, jobs, n, &Job::index);

  // The summed-area table of the minima; on the 64-bit builds it takes the
  // minima's own block (each sample is read before its place is written).
  const bool inPlace = sizeof(Sample) == sizeof(uint64_t) && image->stride == w;
  uint64_t* sums = inPlace ? reinterpret_cast<uint64_t*>(minima) : Velmora_VIB_SummedAreaNew(w, h);
  Velmora_VIB_SummedArea(minima, w, h, image->stride, sums);
  const Velmora_VIB_HeldBlock heldSums(inPlace ? nullptr : sums);
  if (!inPlace) {
    heldMinima.Reset();
    minima = nullptr;
  }

  jobs[0].src = nullptr;
  jobs[0].dst = plane;
  jobs[0].sums = sums;
  Velmora_VIB_Workers_RunIndexed(Velmora_VIB_BackgroundExtractChannel_SpreadSmallestThread, jobs, n, &Job::index);
}
