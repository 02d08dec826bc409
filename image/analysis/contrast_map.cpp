// Contrast maps.
#include "image/analysis/contrast_map.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "image/core/level_memo.h"
#include "image/core/simd.h"
#include "image/core/vector_math.h"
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

// The pixel at x of a row (row: its first sample) of a plane of rows
// `stride` apart.
Sample EdgePixel(const Sample* row, size_t stride, int32_t w, int32_t h, int32_t x, int32_t y) {
  const Sample c = row[x];
  Sample sum = 0, total = 0;
  for (const Neighbour& n : kNeighbours) {
    const int32_t nx = x + n.dx, ny = y + n.dy;
    if (nx < 0 || nx >= w || ny < 0 || ny >= h) continue;
    sum += n.weight * Abs(c - row[ptrdiff_t(n.dy) * ptrdiff_t(stride) + ptrdiff_t(nx)]);
    total += n.weight;
  }
  return total != 0 ? sum / total : 0;
}

// Interior pixels of one row: all twelve neighbours inside, weight total 28.
VELMORA_VECTOR_CLONES void InteriorRow(const Sample* p, size_t stride, Sample* out, int32_t x0, int32_t x1) {
  const Sample* up2 = p - 2 * stride;
  const Sample* up = p - stride;
  const Sample* down = p + stride;
  const Sample* down2 = p + 2 * stride;
  for (int32_t x = x0; x < x1; ++x) {
    const Sample c = p[x];
    const Sample direct = Abs(c - p[x - 1]) + Abs(c - p[x + 1]) + Abs(c - up[x]) + Abs(c - down[x]);
    const Sample diagonal = Abs(c - up[x - 1]) + Abs(c - up[x + 1]) + Abs(c - down[x - 1]) + Abs(c - down[x + 1]);
    const Sample far = Abs(c - p[x - 2]) + Abs(c - p[x + 2]) + Abs(c - up2[x]) + Abs(c - down2[x]);
    out[x] = (4 * direct + 2 * diagonal + far) / 28;
  }
}

// Rows [first, end) of the map of p into out; p holds the rows from pRow on
// (pRow <= first - 2, or 0), stride samples apart.
void MapRows(int32_t w, int32_t h, size_t st, const Sample* p, int32_t pRow, Sample* out, int32_t first, int32_t end) {
  for (int32_t y = first; y < end; ++y) {
    Sample* o = out + size_t(y) * st;
    const Sample* row = p + size_t(y - pRow) * st;
    const bool innerRow = y >= 2 && y < h - 2;
    const int32_t x0 = innerRow && w > 4 ? 2 : w, x1 = innerRow && w > 4 ? w - 2 : w;
    for (int32_t x = 0; x < w; ++x) {
      if (x == x0) x = x1;
      if (x >= w) break;
      o[x] = EdgePixel(row, st, w, h, x, y);
    }
    if (x0 < x1) InteriorRow(row, st, o, x0, x1);
  }
}

// Every sample of a map depends on its own neighbourhood only: large planes
// are cut into row bands on the workers (the same samples as one pass).
constexpr int64_t kBandedPixels = int64_t(1) << 18;
bool Banded(int32_t w, int32_t h) { return int64_t(w) * int64_t(h) >= kBandedPixels; }

typedef double (*TransferFn)(double t, const double* table);

struct MapJob {
  const Sample* src;  // the plane
  Sample* dst;
  int32_t w, h;
  size_t stride;
  Sample max;
  TransferFn transfer;  // null: the map of the plane itself
  const double* table;
  int32_t first, end;
};

double Level(Sample v, double inverseMax);
double Unit(double v);
double Encode(double t, const double*);

// Relative distance, at most, between the vector power and the C library's
// (the vector math's bound, the library's within four ulps), taken four times
// over: the sRGB encoding of a level is trusted to the vector power only when
// both ends of that reach give the same sample.
constexpr double kEncodeReach = 4 * (2 * kVelmora_VectorPowError + 8) * 0x1p-53;

// Room of one thread for the encoding's vector powers of a row.
struct EncodeRoom {
  std::vector<double> x, p;
  std::vector<int32_t> at;
};

// transfer(v) of one row's w samples into out. The sRGB encoding takes its
// powers from the vector math where the units have it: the sample is
// Unit(1.055 p - 0.055) x max truncated, which rises with p, so when the ends
// of p's reach give the same sample, the library's power gives it too.
void TransferRow(const MapJob& j, const Sample* in, Sample* out, EncodeRoom& room) {
  const double inverseMax = 1.0 / double(j.max), max = double(j.max);
  if (j.transfer != Encode || !Velmora_VectorMath_Usable()) {
    for (int32_t x = 0; x < j.w; ++x) out[x] = Sample(j.transfer(Level(in[x], inverseMax), j.table) * max);
    return;
  }
  if (room.x.size() < size_t(j.w)) {
    room.x.resize(size_t(j.w));
    room.p.resize(size_t(j.w));
    room.at.resize(size_t(j.w));
  }
  int32_t count = 0;
  for (int32_t x = 0; x < j.w; ++x) {
    const double t = Level(in[x], inverseMax);
    if (t > 0.0031308) {
      room.x[size_t(count)] = t;
      room.at[size_t(count++)] = x;
    } else {
      out[x] = Sample(Unit(12.92 * t) * max);
    }
  }
  // Levels above the knee lie in (0.0031308, 1]: |y log t| < 2.5, inside the
  // vector power's domain.
  Velmora_VectorMath_Pow(room.x.data(), 0.4166666666666667, room.p.data(), size_t(count));
  for (int32_t k = 0; k < count; ++k) {
    const double p = room.p[size_t(k)], reach = p * kEncodeReach;
    const Sample low = Sample(Unit(1.055 * (p - reach) - 0.055) * max);
    const Sample high = Sample(Unit(1.055 * (p + reach) - 0.055) * max);
    out[room.at[size_t(k)]] = low == high ? low : Sample(Encode(room.x[size_t(k)], nullptr) * max);
  }
}

// Output rows taken at a time: their transferred rows and two more on
// either side are kept in a buffer of the worker's own.
constexpr int32_t kChunkRows = 32;

void MapJobRows(const MapJob& j) {
  if (!j.transfer) {
    MapRows(j.w, j.h, j.stride, j.src, 0, j.dst, j.first, j.end);
    return;
  }
  std::vector<Sample> rows;
  EncodeRoom room;
  for (int32_t y0 = j.first; y0 < j.end; y0 += kChunkRows) {
    const int32_t y1 = std::min(j.end, y0 + kChunkRows);
    const int32_t t0 = std::max(0, y0 - 2), t1 = std::min(j.h, y1 + 2);
    rows.resize(size_t(t1 - t0) * j.stride);
    for (int32_t y = t0; y < t1; ++y)
      TransferRow(j, j.src + size_t(y) * j.stride, rows.data() + size_t(y - t0) * j.stride, room);
    MapRows(j.w, j.h, j.stride, rows.data(), t0, j.dst, y0, y1);
  }
}

void MapJobThread(void* record) { MapJobRows(*static_cast<const MapJob*>(record)); }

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

// The map of transfer(v): each worker transfers the rows its band reads, a
// few at a time, and maps them (no plane of transferred samples).
Sample* MapOfTransfer(int32_t w, int32_t h, int32_t stride, Sample max, const Sample* plane, TransferFn transfer,
                      const double* table) {
  Sample* out = NewPlane(stride, h);
  RunStage(MapJob{plane, out, w, h, size_t(uint32_t(stride)), max, transfer, table, 0, 0});
  return out;
}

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
    const double inverseMax = 1.0 / double(max);
    const size_t st = size_t(uint32_t(stride));
    auto rows = [&](int32_t first, int32_t end) {
      for (int32_t y = first; y < end; ++y)
        for (int32_t x = 0; x < width; ++x) {
          Sample& v = plane[size_t(y) * st + size_t(x)];
          v = Sample(Unit(std::pow(Level(v, inverseMax), exponent)) * double(max));
        }
    };
    if (Banded(width, height)) Velmora_VIB_Workers_ForBands(height, rows);
    else rows(0, height);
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
