// Contrast maps.
#include "image/analysis/contrast_map.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/analysis/visual_levels.h"
#include "image/core/level_memo.h"
#include "image/core/simd.h"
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

inline Sample Abs(Sample v) { return v < 0 ? -v : v; }

// row(y): the first sample of row y of the plane being mapped.
template <typename RowAt>
Sample EdgePixel(const RowAt& row, int32_t w, int32_t h, int32_t x, int32_t y) {
  const Sample c = row(y)[x];
  Sample sum = 0, total = 0;
  for (const Neighbour& n : kNeighbours) {
    const int32_t nx = x + n.dx, ny = y + n.dy;
    if (nx < 0 || nx >= w || ny < 0 || ny >= h) continue;
    sum += n.weight * Abs(c - row(ny)[nx]);
    total += n.weight;
  }
  return total != 0 ? sum / total : 0;
}

// The interior formula at x (all twelve neighbours inside, weight total 28).
inline Sample InteriorPixel(const Sample* up2, const Sample* up, const Sample* p, const Sample* down,
                            const Sample* down2, int32_t x) {
  const Sample c = p[x];
  const Sample direct = Abs(c - p[x - 1]) + Abs(c - p[x + 1]) + Abs(c - up[x]) + Abs(c - down[x]);
  const Sample diagonal = Abs(c - up[x - 1]) + Abs(c - up[x + 1]) + Abs(c - down[x - 1]) + Abs(c - down[x + 1]);
  const Sample far = Abs(c - p[x - 2]) + Abs(c - p[x + 2]) + Abs(c - up2[x]) + Abs(c - down2[x]);
  return (4 * direct + 2 * diagonal + far) / 28;
}

// Interior pixels of one row (p, with the rows two and one above and below),
// kLanes at a time on 64-bit samples: the differences and their weighted sum
// are the same integers in vector lanes, and while every difference lies
// below 2^44 the sum lies below 2^49, where the double quotient by 28 is
// within far less than 1/28 of the exact one and truncates to the integer
// quotient. A row with a larger difference in any step takes the formula.
// Without AVX-512 (kConvert false) written for what AVX2 has: vectors of 256
// bits (the compiler takes wider ones' comparisons lane by lane there), the
// absolute difference through a comparison (it has no 64-bit arithmetic
// shift) and the conversions through the bits of 2^52 + v, exact for whole
// numbers v below 2^52 (it has no conversion between 64-bit integers and
// doubles). Lanes past that range give garbage, but only in rows the formula
// redoes. AVX-512 takes eight lanes and converts them itself.
// (GCC takes no vector size that depends on a template's argument.)
template <int kLanes>
struct InteriorVectors;
template <>
struct InteriorVectors<4> {
  typedef uint64_t Words __attribute__((vector_size(32)));
  typedef int64_t Longs __attribute__((vector_size(32)));
  typedef double Doubles __attribute__((vector_size(32)));
};
template <>
struct InteriorVectors<8> {
  typedef uint64_t Words __attribute__((vector_size(64)));
  typedef int64_t Longs __attribute__((vector_size(64)));
  typedef double Doubles __attribute__((vector_size(64)));
};

template <int kLanes, bool kConvert>
__attribute__((always_inline)) inline void InteriorLanes(const Sample* up2, const Sample* up, const Sample* p,
                                                         const Sample* down, const Sample* down2, Sample* out,
                                                         int32_t x0, int32_t x1) {
  int32_t x = x0;
  if constexpr (sizeof(Sample) == 8) {
    typedef typename InteriorVectors<kLanes>::Words Words;
    typedef typename InteriorVectors<kLanes>::Longs Longs;
    typedef typename InteriorVectors<kLanes>::Doubles Doubles;
    const auto load = [](const Sample* at) {
      Words v;
      std::memcpy(&v, at, sizeof(v));
      return v;
    };
    // |a - b| as the integer formula has it (both below 2^63 apart).
    const auto apart = [](Words a, Words b) {
      if constexpr (kConvert) {
        const Words d = a - b;
        return Words(Longs(d) < 0 ? -d : d);
      } else {
        // a - b, negated where b is the larger.
        const Words below = Words(Longs(a) < Longs(b));  // all ones where b > a
        return ((a - b) ^ below) - below;
      }
    };
    constexpr uint64_t kTwo52Bits = 0x4330000000000000u;  // the bits of 2^52
    // Every difference of the row's steps, or-ed.
    Words high = {};
    for (; x + kLanes <= x1; x += kLanes) {
      const Words c = load(p + x);
      const Words d1 = apart(c, load(p + x - 1)), d2 = apart(c, load(p + x + 1));
      const Words d3 = apart(c, load(up + x)), d4 = apart(c, load(down + x));
      const Words g1 = apart(c, load(up + x - 1)), g2 = apart(c, load(up + x + 1));
      const Words g3 = apart(c, load(down + x - 1)), g4 = apart(c, load(down + x + 1));
      const Words f1 = apart(c, load(p + x - 2)), f2 = apart(c, load(p + x + 2));
      const Words f3 = apart(c, load(up2 + x)), f4 = apart(c, load(down2 + x));
      high |= d1 | d2 | d3 | d4 | g1 | g2 | g3 | g4 | f1 | f2 | f3 | f4;
      const Words n = 4 * (d1 + d2 + d3 + d4) + 2 * (g1 + g2 + g3 + g4) + (f1 + f2 + f3 + f4);
      if constexpr (kConvert) {
        const Longs q = __builtin_convertvector(__builtin_convertvector(Longs(n), Doubles) / 28.0, Longs);
        std::memcpy(out + x, &q, sizeof(q));
      } else {
        const Doubles q = (Doubles(n | kTwo52Bits) - 0x1p52) / 28.0;
        // q rounded to the nearest integer, in the low bits of 2^52 + q; one
        // less where that lies above q.
        const Doubles r = q + 0x1p52;
        const Longs down = Longs(r - 0x1p52 > q);  // -1 where set
        const Longs quotient = Longs(Words(r) - kTwo52Bits) + down;
        std::memcpy(out + x, &quotient, sizeof(quotient));
      }
    }
    high >>= 44;
    uint64_t wide = 0;
    for (int k = 0; k < kLanes; ++k) wide |= high[k];
    if (wide != 0) x = x0;
  }
  for (; x < x1; ++x) out[x] = InteriorPixel(up2, up, p, down, down2, x);
}

VELMORA_VECTOR_CLONES void InteriorRow(const Sample* up2, const Sample* up, const Sample* p, const Sample* down,
                                       const Sample* down2, Sample* out, int32_t x0, int32_t x1) {
  InteriorLanes<4, false>(up2, up, p, down, down2, out, x0, x1);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(_WIN32)
__attribute__((target("avx512f,avx512dq"), optimize("O3"))) void InteriorRow512(const Sample* up2, const Sample* up,
                                                                                const Sample* p, const Sample* down,
                                                                                const Sample* down2, Sample* out,
                                                                                int32_t x0, int32_t x1) {
  InteriorLanes<8, true>(up2, up, p, down, down2, out, x0, x1);
}

bool PickInterior512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
}
const bool kInterior512 = PickInterior512();
#else
constexpr bool kInterior512 = false;
void InteriorRow512(const Sample* up2, const Sample* up, const Sample* p, const Sample* down, const Sample* down2,
                    Sample* out, int32_t x0, int32_t x1) {
  InteriorRow(up2, up, p, down, down2, out, x0, x1);
}
#endif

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
    if (kInterior512) InteriorRow512(row(y - 2), row(y - 1), row(y), row(y + 1), row(y + 2), o, x0, x1);
    else InteriorRow(row(y - 2), row(y - 1), row(y), row(y + 1), row(y + 2), o, x0, x1);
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
// the thread's, and the run's map reads them there (the levels of a plane
// between the two stages would be the same samples).
void VisualMapRowsInto(const Sample* src, int32_t w, int32_t h, size_t stride, Sample max, int32_t first, int32_t end,
                       Sample* out, int32_t outFirst) {
  thread_local std::vector<Sample> levels;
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
  jobs[0] = job;
  Velmora_VIB_Workers_RunBands(MapJobThread, jobs, n, job.h, &MapJob::first, &MapJob::end);
  std::free(jobs);
}

Sample* MapCore(int32_t w, int32_t h, int32_t stride, const Sample* p) {
  Sample* out = NewPlane(stride, h);
  RunStage(MapJob{p, out, w, h, size_t(uint32_t(stride)), 1, nullptr, nullptr, 0, 0});
  return out;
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
    Sample* out = NewPlane(stride, h);
    RunStage(MapJob{plane, out, w, h, size_t(uint32_t(stride)), max, Encode, nullptr, 0, 0});
    return out;
  }
  if (Banded(w, h)) {
    Sample* out = NewPlane(stride, h);
    const int32_t n = Velmora_VIB_Workers_Count();
    MapJob* jobs = Velmora_VIB_Workers_NewRecords<MapJob>(n);
    jobs[0] = MapJob{plane, out, w, h, size_t(uint32_t(stride)), max, transfer, table, 0, 0};
    Velmora_VIB_Workers_RunBands(TransferMapJobThread, jobs, n, h, &MapJob::first, &MapJob::end);
    bool done = true;
    for (int32_t k = 0; k < n; ++k) done = done && jobs[k].transfer == nullptr;
    std::free(jobs);
    if (done) return out;
    Velmora_VIB_PlaneFree(out);
  }
  Sample* tmp = NewPlane(stride, h);
  RunStage(MapJob{plane, tmp, w, h, size_t(uint32_t(stride)), max, transfer, table, 0, 0});
  Sample* out = MapCore(w, h, stride, tmp);
  Velmora_VIB_PlaneFree(tmp);
  return out;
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
