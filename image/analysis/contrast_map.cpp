// Contrast maps.
#include "image/analysis/contrast_map.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/analysis/contrast_map_lanes.h"
#include "image/analysis/visual_levels.h"
#include "image/core/level_memo.h"
#include "image/core/simd.h"
#include "image/core/simd_level.h"
#include "image/core/workers.h"

namespace {

typedef Velmora_VIB_Sample Sample;

struct Neighbour {
  int32_t dx, dy;
  Sample weight;
};
constexpr Neighbour kNeighbours[12] = {{-1, 0, 4}, {1, 0, 4}, {0, -1, 4}, {0, 1, 4}, {-1, -1, 2}, {1, -1, 2},
                                       {-1, 1, 2}, {1, 1, 2}, {-2, 0, 1}, {2, 0, 1}, {0, -2, 1},  {0, 2, 1}};

Sample* NewPlane(int32_t stride, int32_t height) {
  Sample* p = Velmora_VIB_PlaneAlloc(stride, height);
  if (!p) Velmora_VIB_OutOfMemory();
  return p;
}

// row(y): the first sample of row y of the plane being mapped.
template <typename RowAt>
Sample EdgePixel(const RowAt& row, int32_t w, int32_t h, int32_t x, int32_t y) {
  const Sample c = row(y)[x];
  Sample sum = 0, total = 0;
  for (const Neighbour& n : kNeighbours) {
    const int32_t nx = x + n.dx, ny = y + n.dy;
    if (nx < 0 || nx >= w || ny < 0 || ny >= h) continue;
    sum += n.weight * InteriorAbs(c - row(ny)[nx]);
    total += n.weight;
  }
  return total != 0 ? sum / total : 0;
}

void PlainInteriorRow(const Sample* up2, const Sample* up, const Sample* p, const Sample* down, const Sample* down2,
                      Sample* out, int32_t x0, int32_t x1) {
  InteriorLanes<2, false>(up2, up, p, down, down2, out, x0, x1);
}

// The interior of a row at the widest vectors the instruction-set switch
// allows.
void InteriorRow(const Sample* up2, const Sample* up, const Sample* p, const Sample* down, const Sample* down2,
                 Sample* out, int32_t x0, int32_t x1) {
  typedef void (*Row)(const Sample*, const Sample*, const Sample*, const Sample*, const Sample*, Sample*, int32_t,
                      int32_t);
#if defined(VELMORA_SIMD_SETS_X64)
  const Row row = Velmora_Simd_Pick<Row>(PlainInteriorRow, Velmora_VIB_ContrastInteriorRowAVX2,
                                         Velmora_VIB_ContrastInteriorRowAVX512);
#else
  const Row row = PlainInteriorRow;
#endif
  row(up2, up, p, down, down2, out, x0, x1);
}

// Row y of the map into o, the plane's rows given by row(y).
template <typename RowAt>
void MapRow(int32_t w, int32_t h, const RowAt& row, Sample* o, int32_t y) {
  const bool innerRow = y >= 2 && y < h - 2;
  const int32_t x0 = innerRow && w > 4 ? 2 : w, x1 = innerRow && w > 4 ? w - 2 : w;
  for (int32_t x = 0; x < w; ++x) {
    if (x == x0) x = x1;
    if (x >= w) break;
    o[x] = EdgePixel(row, w, h, x, y);
  }
  if (x0 < x1) {
    InteriorRow(row(y - 2), row(y - 1), row(y), row(y + 1), row(y + 2), o, x0, x1);
  }
}

// Rows [first, end) of the map of p into out.
void MapRows(int32_t w, int32_t h, size_t st, const Sample* p, Sample* out, int32_t first, int32_t end) {
  const auto row = [p, st](int32_t y) { return p + size_t(y) * st; };
  for (int32_t y = first; y < end; ++y) MapRow(w, h, row, out + size_t(y) * st, y);
}

// Every sample of a map depends on its own neighbourhood only: large planes
// are cut into row bands on the workers (the same samples as one pass).
constexpr int64_t kBandedPixels = int64_t(1) << 18;
bool Banded(int32_t w, int32_t h) { return int64_t(w) * int64_t(h) >= kBandedPixels; }

typedef double (*TransferFn)(double t, const double* table);

struct MapJob {
  const Sample* src;  // the plane (transfer) or the transferred plane (map)
  Sample* dst;
  int32_t w, h;
  size_t stride;
  Sample max;
  TransferFn transfer;  // null: the map stage
  const double* table;
  int32_t first, end;
};

double Level(Sample v, double inverseMax);
double Encode(double t, const double*);

// Row y of the transfer of j.src into to.
void TransferRow(const MapJob& j, int32_t y, Sample* to) {
  const double inverseMax = 1.0 / double(j.max);
  const Sample* from = j.src + size_t(y) * j.stride;
  for (int32_t x = 0; x < j.w; ++x) to[x] = Sample(j.transfer(Level(from[x], inverseMax), j.table) * double(j.max));
}

void TransferRows(const MapJob& j) {
  for (int32_t y = j.first; y < j.end; ++y) TransferRow(j, y, j.dst + size_t(y) * j.stride);
}

// Rows [first, end) of the map of the transfer of j.src into j.dst, the
// transferred rows kept only while the map reads them (five at a time). False
// without memory for them.
constexpr int32_t kKeptRows = 5;
bool TransferMapRows(const MapJob& j) {
  Sample* kept = Velmora_VIB_PlaneAlloc(int32_t(j.stride), kKeptRows);
  if (!kept) return false;
  const auto row = [kept, &j](int32_t y) { return kept + size_t(y % kKeptRows) * j.stride; };
  for (int32_t y = std::max(j.first - 2, 0); y < std::min(j.first + 2, j.h); ++y) TransferRow(j, y, row(y));
  for (int32_t y = j.first; y < j.end; ++y) {
    if (y + 2 < j.h) TransferRow(j, y + 2, row(y + 2));
    MapRow(j.w, j.h, row, j.dst + size_t(y) * j.stride, y);
  }
  Velmora_VIB_PlaneFree(kept);
  return true;
}

// The visual map of rows [first, end) of a plane of w x h samples straight
// from the plane, row y into out + (y - outFirst) * stride: the encoded
// levels of a run of rows and of the two rows either side go to a buffer of
// the call's, and the run's map reads them there (the levels of a plane
// between the two stages would be the same samples). Not a buffer of the
// thread's: its first use would register the thread's destructor, an
// allocation the C library ends the process on when it fails.
void VisualMapRowsInto(const Sample* src, int32_t w, int32_t h, size_t stride, Sample max, int32_t first, int32_t end,
                       Sample* out, int32_t outFirst) {
  std::vector<Sample> levels;
  const int32_t run = int32_t(std::clamp<size_t>((size_t(1) << 19) / std::max<size_t>(stride, 1), 16, 64));
  for (int32_t y0 = first; y0 < end; y0 += run) {
    const int32_t y1 = std::min(end, y0 + run);
    const int32_t top = std::max(0, y0 - 2), bottom = std::min(h, y1 + 2);
    levels.resize(size_t(bottom - top) * stride);
    for (int32_t y = top; y < bottom; ++y)
      Velmora_VIB_VisualLevelsRow(src + size_t(y) * stride, levels.data() + size_t(y - top) * stride, w, max);
    const Sample* base = levels.data();
    const auto row = [base, stride, top](int32_t y) { return base + size_t(y - top) * stride; };
    for (int32_t y = y0; y < y1; ++y) MapRow(w, h, row, out + size_t(y - outFirst) * stride, y);
  }
}

void VisualMapRows(const MapJob& j) { VisualMapRowsInto(j.src, j.w, j.h, j.stride, j.max, j.first, j.end, j.dst, 0); }

void MapJobThread(void* record) {
  const MapJob& j = *static_cast<const MapJob*>(record);
  if (j.transfer == Encode) VisualMapRows(j);
  else if (j.transfer) TransferRows(j);
  else MapRows(j.w, j.h, j.stride, j.src, j.dst, j.first, j.end);
}

void RunStage(const MapJob& job) {
  if (!Banded(job.w, job.h)) {
    MapJob one = job;
    one.first = 0, one.end = job.h;
    MapJobThread(&one);
    return;
  }
  const int32_t n = Velmora_VIB_Workers_Count();
  MapJob* jobs = Velmora_VIB_Workers_NewRecords<MapJob>(n);
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  jobs[0] = job;
  Velmora_VIB_Workers_RunBands(MapJobThread, jobs, n, job.h, &MapJob::first, &MapJob::end);
}

Sample* MapCore(int32_t w, int32_t h, int32_t stride, const Sample* p) {
  Velmora_VIB_HeldPlane out(NewPlane(stride, h));
  RunStage(MapJob{p, out.get(), w, h, size_t(uint32_t(stride)), 1, nullptr, nullptr, 0, 0});
  return out.Take();
}

double Level(Sample v, double inverseMax) {
  double t = double(v) * inverseMax;
  if (t < 0) t = 0;
  if (t > 1) t = 1;
  return t;
}

double Unit(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

void TransferMapJobThread(void* record) {
  MapJob& j = *static_cast<MapJob*>(record);
  j.transfer = TransferMapRows(j) ? nullptr : j.transfer;
}

// The map of transfer(v) of every sample: large planes in row bands on the
// workers, each band transferring the rows it reads as it goes (the samples of
// a transferred plane mapped); else (or when a band has no memory for its
// rows) a temporary plane holding the transfer, then its map.
Sample* MapOfTransfer(int32_t w, int32_t h, int32_t stride, Sample max, const Sample* plane, TransferFn transfer,
                      const double* table) {
  if (transfer == Encode) {
    Velmora_VIB_HeldPlane out(NewPlane(stride, h));
    RunStage(MapJob{plane, out.get(), w, h, size_t(uint32_t(stride)), max, Encode, nullptr, 0, 0});
    return out.Take();
  }
  if (Banded(w, h)) {
    Velmora_VIB_HeldPlane out(NewPlane(stride, h));
    const int32_t n = Velmora_VIB_Workers_Count();
    MapJob* jobs = Velmora_VIB_Workers_NewRecords<MapJob>(n);
    const Velmora_VIB_Workers_RecordsFree release{jobs};
    jobs[0] = MapJob{plane, out.get(), w, h, size_t(uint32_t(stride)), max, transfer, table, 0, 0};
    Velmora_VIB_Workers_RunBands(TransferMapJobThread, jobs, n, h, &MapJob::first, &MapJob::end);
    bool done = true;
    for (int32_t k = 0; k < n; ++k) done = done && jobs[k].transfer == nullptr;
    if (done) return out.Take();
  }
  const Velmora_VIB_HeldPlane tmp(NewPlane(stride, h));
  RunStage(MapJob{plane, tmp.get(), w, h, size_t(uint32_t(stride)), max, transfer, table, 0, 0});
  return MapCore(w, h, stride, tmp.get());
}

// The encoding per level; as a transfer it names the fused stage of
// VisualMapRows, whose levels (Velmora_VIB_VisualLevelsRow) are the same.
double Encode(double t, const double*) {
  return Unit(t > 0.0031308 ? 1.055 * std::pow(t, 0.4166666666666667) - 0.055 : 12.92 * t);
}

double Decode(double t, const double*) {
  return Unit(t > 0.04045 ? std::pow((t + 0.055) * 0.9478672985781991, 2.4) : t * 0.07739938080495357);
}

// The gamma curve of one maximum and exponent for every level 0 .. max (below
// 2^24, 2^16 in 32-bit builds), kept for the next map of the same kind: the
// adaptive stretch asks for one on every run. One set is kept; a map running
// beside another, or with another maximum or exponent, starts its own.
constexpr int kGammaMemoBits = sizeof(Sample) == 8 ? 24 : 16;
struct GammaLevels {
  Sample max;
  double exponent;
  Velmora_LevelMemo<int32_t, kGammaMemoBits, ~uint32_t(0)> values;  // never negative
};
std::atomic<GammaLevels*> gKeptGammaLevels{nullptr};

Sample GammaOf(Sample v, Sample max, double inverseMax, double exponent) {
  return Sample(Unit(std::pow(Level(v, inverseMax), exponent)) * double(max));
}

// The gamma transfer in place through the kept levels.
void GammaThroughLevels(int32_t w, int32_t h, size_t stride, Sample max, Sample* plane, double exponent) {
  GammaLevels* kept = gKeptGammaLevels.exchange(nullptr);
  if (kept && !(kept->max == max && kept->exponent == exponent)) {
    delete kept;
    kept = nullptr;
  }
  if (!kept) kept = new GammaLevels{max, exponent, {}};
  const double inverseMax = 1.0 / double(max);
  auto gamma = [max, inverseMax, exponent](int64_t v) {
    return int32_t(GammaOf(Sample(v), max, inverseMax, exponent));
  };
  auto rows = [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      Sample* row = plane + size_t(y) * stride;
      for (int32_t x = 0; x < w; ++x) {
        const Sample v = row[x];
        row[x] = v >= 0 && v <= max ? Sample(kept->values.At(v, gamma)) : GammaOf(v, max, inverseMax, exponent);
      }
    }
  };
  if (Banded(w, h)) Velmora_VIB_Workers_ForBands(h, rows);
  else rows(0, h);
  GammaLevels* none = nullptr;
  if (!gKeptGammaLevels.compare_exchange_strong(none, kept)) delete kept;
}

}  // namespace

Sample* Velmora_VIB_GenerateContrastMapChannel(int32_t width, int32_t height, int32_t stride, Sample,
                                               const Sample* plane) {
  return MapCore(width, height, stride, plane);
}

Sample* Velmora_VIB_GenerateVisualContrastMapChannel(int32_t width, int32_t height, int32_t stride, Sample max,
                                                     const Sample* plane) {
  return MapOfTransfer(width, height, stride, max, plane, Encode, nullptr);
}

void Velmora_VIB_VisualContrastMapRows(int32_t width, int32_t height, int32_t stride, Sample max, const Sample* plane,
                                       int32_t first, int32_t end, Sample* out) {
  VisualMapRowsInto(plane, width, height, size_t(uint32_t(stride)), max, std::max(first, 0), std::min(end, height), out,
                    first);
}

Sample* Velmora_VIB_GenerateInverseVisualContrastMapChannel(int32_t width, int32_t height, int32_t stride, Sample max,
                                                            const Sample* plane) {
  return MapOfTransfer(width, height, stride, max, plane, Decode, nullptr);
}

Sample* Velmora_VIB_GenerateContrastMapChannelGammaCorrect(int32_t width, int32_t height, int32_t stride, Sample max,
                                                           Sample* plane, double gamma) {
  const double exponent = 1.0 / gamma;
  if (!(gamma == 1.0) && gamma == gamma && max > 0 && max < (Sample(1) << kGammaMemoBits)) {
    // In place, through the levels kept from the last map of this kind.
    GammaThroughLevels(width, height, size_t(uint32_t(stride)), max, plane, exponent);
  } else if (!(gamma == 1.0) && gamma == gamma) {
    // In place, on the workers for large planes.
    RunStage(MapJob{plane, plane, width, height, size_t(uint32_t(stride)), max,
                    [](double t, const double* e) { return Unit(std::pow(t, *e)); }, &exponent, 0, 0});
  }
  return MapCore(width, height, stride, plane);
}

Sample* Velmora_VIB_GenerateVisualContrastMapChannelHistogramXlat(int32_t width, int32_t height, int32_t stride,
                                                                  Sample max, const double* table,
                                                                  const Sample* plane) {
  return MapOfTransfer(
      width, height, stride, max, plane,
      [](double t, const double* xlat) { return xlat[unsigned(long(t * 16777215.0))]; }, table);
}

Sample* Velmora_VIB_GenerateContrastMap(int32_t width, int32_t height, int32_t stride, Sample max, const Sample* red,
                                        const Sample* green, const Sample* blue) {
  const size_t st = size_t(uint32_t(stride));
  Sample* lum = NewPlane(stride, height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = size_t(y) * st + size_t(x);
      lum[i] = Sample(0.299 * double(red[i]) + 0.587 * double(green[i]) + 0.114 * double(blue[i]));
    }
  Sample* out = Velmora_VIB_GenerateVisualContrastMapChannel(width, height, stride, max, lum);
  Velmora_VIB_PlaneFree(lum);
  return out;
}
