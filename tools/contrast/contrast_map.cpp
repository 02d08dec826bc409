// The contrast map's image work: the min/max map sampled from the image, and
// the envelope step on it.
//
// The envelope step has two passes over every map pixel's disc. The first
// (local maximum of green, minimum of red over the disc) splits the disc into
// its rows and answers each row span in constant time from per-row block
// tables (prefix and suffix extremes inside blocks of 32, a sparse table over
// the blocks). The second spreads the two extremes over the disc with a
// weight that depends only on the squared distance and steps from 1 to 16 on
// at most 15 rings: along one row of the disc the weight is constant between
// ring crossings, so each row becomes a few updates of a difference array
// that a prefix sum turns back into the sums. Both passes are exact integer
// work, split over the workers by rows of the map.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "image/core/workers.h"
#include "tools/contrast/contrast.h"

namespace {

typedef Velmora_VIB_Sample Sample;

constexpr int64_t kOne31 = int64_t(1) << 31;
constexpr int32_t kBlockShift = 5;
constexpr int32_t kBlock = 1 << kBlockShift;
constexpr int kRings = 16;

int64_t ISqrtFloor(int64_t v) {
  if (v <= 0) return 0;
  int64_t s = int64_t(std::sqrt(double(v)));
  while (s * s > v) --s;
  while ((s + 1) * (s + 1) <= v) ++s;
  return s;
}

// Smallest s >= 0 with s * s >= v.
int64_t ISqrtCeil(int64_t v) {
  if (v <= 0) return 0;
  const int64_t s = ISqrtFloor(v);
  return s * s == v ? s : s + 1;
}

// --- Min/max map ---------------------------------------------------------

struct MinMaxJob {
  const Velmora_VIB* image;
  Velmora_VIB* map;
  int64_t stepX, stepY, subX, subY;
  int32_t nX, nY;
  int32_t index, count;
  std::atomic<bool>* stop;
  Velmora_VIB_ProgressFn progress;
  void* context;
};

void MinMaxWorker(void* record) {
  MinMaxJob& job = *static_cast<MinMaxJob*>(record);
  const Velmora_VIB* img = job.image;
  Velmora_VIB* map = job.map;
  std::vector<int32_t> cols(size_t(map->width) * size_t(job.nX));
  for (int32_t i = 0; i < map->width; ++i)
    for (int32_t a = 0; a < job.nX; ++a)
      cols[size_t(i) * size_t(job.nX) + size_t(a)] = int32_t((int64_t(i) * job.stepX + a * job.subX) / kOne31);
  int32_t first, end;
  Velmora_VIB_Workers_Band(map->height, job.count, job.index, &first, &end);
  for (int32_t j = first; j < end; ++j) {
    if (job.stop->load(std::memory_order_relaxed)) return;
    if (j % 32 == 0 && Velmora_VIB_ReportProgress(job.progress, job.context, j, map->height)) {
      job.stop->store(true);
      return;
    }
    Sample* lo = map->red + size_t(j) * size_t(map->stride);
    Sample* hi = map->green + size_t(j) * size_t(map->stride);
    for (int32_t i = 0; i < map->width; ++i) {
      lo[i] = img->maxValue;
      hi[i] = 0;
    }
    for (int32_t k = 0; k < job.nY; ++k) {
      const int32_t row = int32_t((int64_t(j) * job.stepY + k * job.subY) / kOne31);
      const size_t base = size_t(row) * size_t(img->stride);
      const Sample* r = img->red + base;
      const Sample* g = img->green + base;
      const Sample* b = img->blue + base;
      for (int32_t i = 0; i < map->width; ++i) {
        Sample mn = lo[i], mx = hi[i];
        for (int32_t a = 0; a < job.nX; ++a) {
          const int32_t c = cols[size_t(i) * size_t(job.nX) + size_t(a)];
          const Sample vmin = std::min(r[c], std::min(g[c], b[c]));
          const Sample vmax = std::max(r[c], std::max(g[c], b[c]));
          if (vmin < mn) mn = vmin;
          if (vmax > mx) mx = vmax;
        }
        lo[i] = mn;
        hi[i] = mx;
      }
    }
  }
}

// --- Envelope step: disc tables --------------------------------------------

// One disc radius: per row offset dy (0 .. r-1) the half width h of the row
// and the ring crossings inside it (dx >= 1 where the weight grows by one).
struct DiscTable {
  int32_t r = 0;
  std::vector<int32_t> half;       // r entries
  std::vector<int32_t> baseW;      // weight at dx = 0 of the row
  std::vector<int32_t> first;      // r + 1 entries: crossings of row dy are [first[dy], first[dy+1])
  std::vector<int32_t> crossings;  // dx values, ascending per row
};

void BuildDisc(DiscTable* t, int32_t r) {
  t->r = r;
  const int64_t r2 = int64_t(r) * r;
  // Thresholds: the smallest squared distance with weight >= j (the weight
  // grows with the distance), r2 when none inside the disc.
  int64_t threshold[kRings + 1];
  for (int j = 2; j <= kRings; ++j) {
    int64_t lo = 0, hi = r2;  // answer in [lo, hi]; hi = r2 means none
    while (lo < hi) {
      const int64_t mid = lo + (hi - lo) / 2;
      if (Velmora_Contrast_DiscWeight(mid, r) >= j) hi = mid;
      else lo = mid + 1;
    }
    threshold[j] = lo;
  }
  t->half.assign(size_t(r), 0);
  t->baseW.assign(size_t(r), 1);
  t->first.assign(size_t(r) + 1, 0);
  t->crossings.clear();
  for (int32_t dy = 0; dy < r; ++dy) {
    const int64_t dy2 = int64_t(dy) * dy;
    const int32_t h = int32_t(ISqrtFloor(r2 - dy2 - 1));
    t->half[size_t(dy)] = h;
    t->first[size_t(dy)] = int32_t(t->crossings.size());
    int32_t w0 = 1;
    for (int j = 2; j <= kRings; ++j) {
      if (threshold[j] >= r2) continue;
      const int64_t c = ISqrtCeil(threshold[j] - dy2);
      if (c == 0) ++w0;
      else if (c <= h) t->crossings.push_back(int32_t(c));
    }
    t->baseW[size_t(dy)] = w0;
  }
  t->first[size_t(r)] = int32_t(t->crossings.size());
}

// --- Envelope step: row range extremes -------------------------------------

struct RowTables {
  int32_t w = 0, h = 0, stride = 0, blocks = 0, levels = 0;
  const Sample* red = nullptr;                         // minima are taken of red
  const Sample* green = nullptr;                       // maxima of green
  std::vector<Sample> preMin, sufMin, preMax, sufMax;  // per sample
  std::vector<Sample> tabMin, tabMax;                  // [row][level][block]

  size_t Tab(int32_t y, int32_t level, int32_t block) const {
    return (size_t(y) * size_t(levels) + size_t(level)) * size_t(blocks) + size_t(block);
  }
  // Extremes of row y over [a, b] (0 <= a <= b < w).
  void Query(int32_t y, int32_t a, int32_t b, Sample* mn, Sample* mx) const {
    const size_t row = size_t(y) * size_t(w);
    const int32_t ba = a >> kBlockShift, bb = b >> kBlockShift;
    if (ba == bb) {
      const Sample* r = red + size_t(y) * size_t(stride);
      const Sample* g = green + size_t(y) * size_t(stride);
      Sample lo = *mn, hi = *mx;
      for (int32_t x = a; x <= b; ++x) {
        if (r[x] < lo) lo = r[x];
        if (g[x] > hi) hi = g[x];
      }
      *mn = lo, *mx = hi;
      return;
    }
    Sample lo = std::min(sufMin[row + size_t(a)], preMin[row + size_t(b)]);
    Sample hi = std::max(sufMax[row + size_t(a)], preMax[row + size_t(b)]);
    const int32_t n = bb - ba - 1;
    if (n > 0) {
      const int32_t k = 31 - __builtin_clz(uint32_t(n));
      const size_t p = Tab(y, k, ba + 1), q = Tab(y, k, bb - (1 << k));
      lo = std::min(lo, std::min(tabMin[p], tabMin[q]));
      hi = std::max(hi, std::max(tabMax[p], tabMax[q]));
    }
    if (lo < *mn) *mn = lo;
    if (hi > *mx) *mx = hi;
  }
};

struct TablesJob {
  RowTables* t;
  int32_t index, count;
};

void TablesWorker(void* record) {
  TablesJob& job = *static_cast<TablesJob*>(record);
  RowTables& t = *job.t;
  int32_t first, end;
  Velmora_VIB_Workers_Band(t.h, job.count, job.index, &first, &end);
  for (int32_t y = first; y < end; ++y) {
    const Sample* r = t.red + size_t(y) * size_t(t.stride);
    const Sample* g = t.green + size_t(y) * size_t(t.stride);
    const size_t row = size_t(y) * size_t(t.w);
    for (int32_t b0 = 0; b0 < t.w; b0 += kBlock) {
      const int32_t b1 = std::min(t.w, b0 + kBlock);
      Sample mn = r[b0], mx = g[b0];
      for (int32_t x = b0; x < b1; ++x) {
        mn = std::min(mn, r[x]), mx = std::max(mx, g[x]);
        t.preMin[row + size_t(x)] = mn, t.preMax[row + size_t(x)] = mx;
      }
      mn = r[b1 - 1], mx = g[b1 - 1];
      for (int32_t x = b1 - 1; x >= b0; --x) {
        mn = std::min(mn, r[x]), mx = std::max(mx, g[x]);
        t.sufMin[row + size_t(x)] = mn, t.sufMax[row + size_t(x)] = mx;
      }
      const int32_t blk = b0 / kBlock;
      t.tabMin[t.Tab(y, 0, blk)] = mn, t.tabMax[t.Tab(y, 0, blk)] = mx;
    }
    for (int32_t k = 1; k < t.levels; ++k)
      for (int32_t blk = 0; blk + (1 << k) <= t.blocks; ++blk) {
        const size_t a = t.Tab(y, k - 1, blk), b = t.Tab(y, k - 1, blk + (1 << (k - 1)));
        t.tabMin[t.Tab(y, k, blk)] = std::min(t.tabMin[a], t.tabMin[b]);
        t.tabMax[t.Tab(y, k, blk)] = std::max(t.tabMax[a], t.tabMax[b]);
      }
  }
}

// --- Envelope step: the two passes ----------------------------------------

struct Accum {
  int64_t hi, lo, w;
};

struct EnvelopeJob {
  const RowTables* tables;
  const std::vector<DiscTable>* discs;  // indexed by r - rMin
  const int32_t* radii;                 // disc radius of every map pixel, w x h
  int32_t rMin, rMax;
  int32_t w, h;
  Sample* hiPlane;  // pass 1 output / pass 2 input, w x h
  Sample* loPlane;
  Sample* outLo;  // pass 2 output, w x h
  Sample* outHi;
  Sample loStart;
  int32_t index, count;
  std::atomic<bool>* stop;
  Velmora_VIB_ProgressFn progress;
  void* context;
};

bool Report(EnvelopeJob& job, int32_t done) {
  if (job.stop->load(std::memory_order_relaxed)) return true;
  if (Velmora_VIB_ReportProgress(job.progress, job.context, done, job.h)) {
    job.stop->store(true);
    return true;
  }
  return false;
}

// Pass 1, one output row at a time: the rows of the discs are visited row
// after row of the map, each along x, so the tables are read in order.
void ExtremesWorker(void* record) {
  EnvelopeJob& job = *static_cast<EnvelopeJob*>(record);
  int32_t first, end;
  Velmora_VIB_Workers_Band(job.h, job.count, job.index, &first, &end);
  std::vector<const DiscTable*> disc(size_t(job.w));
  for (int32_t y = first; y < end; ++y) {
    if (job.stop->load(std::memory_order_relaxed)) return;
    if (y % 16 == 0 && Report(job, y / 2)) return;
    const int32_t* radii = job.radii + size_t(y) * size_t(job.w);
    Sample* hi = job.hiPlane + size_t(y) * size_t(job.w);
    Sample* lo = job.loPlane + size_t(y) * size_t(job.w);
    int32_t rRow = 0;
    for (int32_t x = 0; x < job.w; ++x) {
      disc[size_t(x)] = &(*job.discs)[size_t(radii[x] - job.rMin)];
      rRow = std::max(rRow, radii[x]);
      hi[x] = 0, lo[x] = job.loStart;
    }
    const int32_t dy0 = std::max(-(rRow - 1), -y), dy1 = std::min(rRow - 1, job.h - 1 - y);
    for (int32_t dy = dy0; dy <= dy1; ++dy) {
      const int32_t ady = dy < 0 ? -dy : dy;
      for (int32_t x = 0; x < job.w; ++x) {
        if (ady >= radii[x]) continue;
        const int32_t half = disc[size_t(x)]->half[size_t(ady)];
        job.tables->Query(y + dy, std::max(0, x - half), std::min(job.w - 1, x + half), &lo[x], &hi[x]);
      }
    }
  }
}

inline void AddAt(Accum* row, int32_t w, int32_t pos, int64_t hi, int64_t lo, int64_t c) {
  if (pos < 0) pos = 0;
  if (pos > w) pos = w;
  row[pos].hi += hi * c;
  row[pos].lo += lo * c;
  row[pos].w += c;
}

// Pass 2, one target row at a time: every source row whose discs reach it
// adds its updates to the row's difference array, whose prefix sums are then
// the row's sums.
void SpreadWorker(void* record) {
  EnvelopeJob& job = *static_cast<EnvelopeJob*>(record);
  int32_t first, end;
  Velmora_VIB_Workers_Band(job.h, job.count, job.index, &first, &end);
  std::vector<Accum> row(size_t(job.w) + 1);
  for (int32_t ty = first; ty < end; ++ty) {
    if (job.stop->load(std::memory_order_relaxed)) return;
    if (ty % 16 == 0 && Report(job, (job.h + ty) / 2)) return;
    std::fill(row.begin(), row.end(), Accum{0, 0, 0});
    const int32_t y0 = std::max(0, ty - job.rMax + 1), y1 = std::min(job.h - 1, ty + job.rMax - 1);
    for (int32_t y = y0; y <= y1; ++y) {
      const size_t dy = size_t(ty > y ? ty - y : y - ty);
      const int32_t* radii = job.radii + size_t(y) * size_t(job.w);
      const Sample* his = job.hiPlane + size_t(y) * size_t(job.w);
      const Sample* los = job.loPlane + size_t(y) * size_t(job.w);
      for (int32_t x = 0; x < job.w; ++x) {
        const int32_t r = radii[x];
        if (int32_t(dy) >= r) continue;
        const DiscTable& d = (*job.discs)[size_t(r - job.rMin)];
        const int64_t hi = his[x], lo = los[x];
        const int32_t half = d.half[dy];
        const int32_t c0 = d.first[dy], c1 = d.first[dy + 1];
        const int64_t rim = d.baseW[dy] + (c1 - c0);  // the weight at |dx| = half
        AddAt(row.data(), job.w, x - half, hi, lo, rim);
        AddAt(row.data(), job.w, x + half + 1, hi, lo, -rim);
        for (int32_t k = c0; k < c1; ++k) {
          const int32_t c = d.crossings[size_t(k)];
          AddAt(row.data(), job.w, x - c + 1, hi, lo, -1);
          AddAt(row.data(), job.w, x + c, hi, lo, 1);
        }
      }
    }
    Accum run{0, 0, 0};
    Sample* outLo = job.outLo + size_t(ty) * size_t(job.w);
    Sample* outHi = job.outHi + size_t(ty) * size_t(job.w);
    for (int32_t x = 0; x < job.w; ++x) {
      run.hi += row[size_t(x)].hi, run.lo += row[size_t(x)].lo, run.w += row[size_t(x)].w;
      const int64_t weight = run.w > 0 ? run.w : 1;  // every pixel has its own disc centre
      outLo[x] = Sample(run.lo / weight);
      outHi[x] = Sample(run.hi / weight);
    }
  }
}

}  // namespace

void Velmora_Contrast_MapSize(int32_t w, int32_t h, int32_t s, int32_t* mapW, int32_t* mapH) {
  int64_t mw, mh;
  if (w > h) {
    mw = s;
    mh = w > 0 ? int64_t(h) * s / w : 0;
  } else {
    mw = h > 0 ? int64_t(w) * s / h : 0;
    mh = s;
  }
  // A very long and thin image would give a side of 0: keep at least one row.
  *mapW = int32_t(std::max<int64_t>(1, mw));
  *mapH = int32_t(std::max<int64_t>(1, mh));
}

Velmora_VIB* Velmora_Contrast_MinMaxMap(const Velmora_VIB* image, int32_t mapW, int32_t mapH,
                                        Velmora_VIB_ProgressFn progress, void* context) {
  if (!image || image->width < 1 || image->height < 1 || mapW < 1 || mapH < 1) return nullptr;
  Velmora_VIB_Held held(Velmora_VIB_NewNoClear(mapW, mapH));
  Velmora_VIB* map = held.get();
  map->bitsPerChannel = image->bitsPerChannel;
  map->maxValue = image->maxValue;
  Velmora_VIB_Clear(map);
  std::atomic<bool> stop{false};
  const int32_t n = std::max(1, std::min(Velmora_VIB_Workers_Count(), mapH));
  MinMaxJob* jobs = Velmora_VIB_Workers_NewRecords<MinMaxJob>(n);
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  MinMaxJob& j0 = jobs[0];
  j0.image = image, j0.map = map;
  j0.stepX = int64_t(image->width) * kOne31 / mapW;
  j0.stepY = int64_t(image->height) * kOne31 / mapH;
  j0.nX = int32_t(std::max<int64_t>(1, 2 * j0.stepX / kOne31));
  j0.nY = int32_t(std::max<int64_t>(1, 2 * j0.stepY / kOne31));
  j0.subX = j0.stepX / j0.nX, j0.subY = j0.stepY / j0.nY;
  j0.count = n, j0.stop = &stop, j0.progress = progress, j0.context = context;
  Velmora_VIB_Workers_RunIndexed(MinMaxWorker, jobs, n, &MinMaxJob::index);
  if (stop.load()) return nullptr;
  return held.Take();
}

int32_t Velmora_Contrast_DiscRadius(int32_t x, int32_t y, int32_t w, int32_t h, int32_t b) {
  auto excess = [b](int32_t v, int32_t n) -> int64_t {
    if (int64_t(v) + b >= n) return int64_t(v) + b - n + 1;
    if (v < b) return int64_t(b) - v;
    return 0;
  };
  const int64_t ex = excess(x, w), ey = excess(y, h);
  return int32_t(0.5 * std::sqrt(double(ex * ex + ey * ey)) + b);
}

int32_t Velmora_Contrast_DiscWeight(int64_t d2, int32_t r) {
  return int32_t(17.0 - 16.0 * std::exp(-4.0 * double(d2) / (double(r) * double(r))));
}

namespace {

// What both halves of the envelope step share: the disc tables of every
// radius met on the map and the row tables of the map.
struct Envelope {
  int32_t w, h, b, rMin, rMax, workers;
  std::vector<DiscTable> discs;
  std::vector<int32_t> radii;
  RowTables t;
  std::atomic<bool> stop{false};

  Envelope(const Velmora_VIB* map, int32_t base) : w(map->width), h(map->height), b(std::max(1, base)) {
    // Radii: the base radius inside, growing toward the borders.
    rMin = b, rMax = b;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x : {0, w - 1}) rMax = std::max(rMax, Velmora_Contrast_DiscRadius(x, y, w, h, b));
    for (int32_t x = 0; x < w; ++x)
      for (int32_t y : {0, h - 1}) rMax = std::max(rMax, Velmora_Contrast_DiscRadius(x, y, w, h, b));
    discs.resize(size_t(rMax - rMin + 1));
    for (int32_t r = rMin; r <= rMax; ++r) BuildDisc(&discs[size_t(r - rMin)], r);
    radii.resize(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        radii[size_t(y) * size_t(w) + size_t(x)] = Velmora_Contrast_DiscRadius(x, y, w, h, b);

    t.w = w, t.h = h, t.stride = map->stride, t.red = map->red, t.green = map->green;
    t.blocks = (w + kBlock - 1) / kBlock;
    t.levels = 1;
    while ((2 << (t.levels - 1)) <= t.blocks) ++t.levels;
    const size_t n = size_t(w) * size_t(h);
    t.preMin.resize(n), t.sufMin.resize(n), t.preMax.resize(n), t.sufMax.resize(n);
    t.tabMin.resize(size_t(h) * size_t(t.levels) * size_t(t.blocks));
    t.tabMax.resize(t.tabMin.size());
    workers = std::max(1, std::min(Velmora_VIB_Workers_Count(), h));
    TablesJob* jobs = Velmora_VIB_Workers_NewRecords<TablesJob>(workers);
    const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
    jobs[0].t = &t, jobs[0].count = workers;
    Velmora_VIB_Workers_RunIndexed(TablesWorker, jobs, workers, &TablesJob::index);
  }

  // Runs one pass over the workers; false when stopped.
  bool Run(Velmora_VIB_WorkerFn fn, Sample* lo, Sample* hi, Sample* outLo, Sample* outHi,
           Velmora_VIB_ProgressFn progress, void* context) {
    EnvelopeJob* jobs = Velmora_VIB_Workers_NewRecords<EnvelopeJob>(workers);
    const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
    EnvelopeJob& j0 = jobs[0];
    j0.tables = &t, j0.discs = &discs, j0.radii = radii.data(), j0.rMin = rMin, j0.rMax = rMax, j0.w = w, j0.h = h;
    j0.hiPlane = hi, j0.loPlane = lo, j0.outLo = outLo, j0.outHi = outHi;
    j0.loStart = Sample(1) << VELMORA_VIB_WORKING_BITS;
    j0.count = workers, j0.stop = &stop, j0.progress = progress, j0.context = context;
    Velmora_VIB_Workers_RunIndexed(fn, jobs, workers, &EnvelopeJob::index);
    return !stop.load();
  }
};

}  // namespace

bool Velmora_Contrast_DiscExtremes(const Velmora_VIB* map, int32_t b, Sample* lo, Sample* hi,
                                   Velmora_VIB_ProgressFn progress, void* context) {
  if (!map || map->width < 1 || map->height < 1) return true;
  Envelope e(map, b);
  return e.Run(ExtremesWorker, lo, hi, nullptr, nullptr, progress, context);
}

bool OrbContrast_GenerateContrastMap(Velmora_VIB* map, int32_t b, Velmora_VIB_ProgressFn progress, void* context) {
  if (!map || map->width < 1 || map->height < 1) return true;
  Envelope e(map, b);
  const int32_t w = e.w, h = e.h;
  const size_t n = size_t(w) * size_t(h);
  std::vector<Sample> hiPlane(n), loPlane(n);
  if (!e.Run(ExtremesWorker, loPlane.data(), hiPlane.data(), nullptr, nullptr, progress, context)) return false;
  {
    std::vector<Sample>().swap(e.t.preMin), std::vector<Sample>().swap(e.t.sufMin);
    std::vector<Sample>().swap(e.t.preMax), std::vector<Sample>().swap(e.t.sufMax);
  }
  std::vector<Sample> outLo(n), outHi(n);
  if (!e.Run(SpreadWorker, loPlane.data(), hiPlane.data(), outLo.data(), outHi.data(), progress, context)) return false;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      map->red[size_t(y) * size_t(map->stride) + size_t(x)] = outLo[size_t(y) * size_t(w) + size_t(x)];
      map->green[size_t(y) * size_t(map->stride) + size_t(x)] = outHi[size_t(y) * size_t(w) + size_t(x)];
    }
  return true;
}
