// The patch resynthesis as it was before its serial stages moved onto the
// band workers and the scoring stopped at the first cell past the best: the
// oracle of the bit-for-bit comparison.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <utility>
#include <vector>

#include "host/kernel.h"
#include "image/colour/colour.h"
#include "image/compose/paste.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/repair/heal.h"
#include "image/repair/resynth.h"
#include "image/tone/levels.h"

namespace resynth_reference {

typedef Velmora_VIB_Sample Sample;

// The worker record of that code.
struct HealJob {
  int32_t width;
  int32_t height;
  int32_t stride;
  Velmora_VIB_ProgressFn progress;
  void* context;
  int32_t first;  // the worker's range of the pixel list
  int32_t end;
  uint8_t* state;  // 255 still to repair, 0 known or repaired
  Velmora_VIB_Sample maxValue;
  Velmora_VIB_Sample* work[3];    // Y, B - Y, R - Y
  Velmora_VIB_Sample* fine[3];    // |blur 0.75 - start|
  Velmora_VIB_Sample* coarse[3];  // |blur 1.5 - start|
  int32_t* xmap;                  // source position a pixel's value came from, -1 none
  int32_t* ymap;
  Velmora_VIB_HealPixel* list;
  int32_t bits;
  const Velmora_VIB_Sample* table;     // logarithmic cost of a scaled difference
  int32_t tableLast;                   // largest index the image's values can reach
  int64_t* patch;                      // (2a + 1)^2 x 3 scaled values of the target patch
  const uint8_t* map;                  // the repair map argument (nonzero: known)
  const Velmora_VIB_Sample* inputLum;  // input luminance, or null without the constraint
  int32_t a;
  int32_t p;
  int32_t k;
  uint8_t constrain;
  Velmora_VIB_Sample limit;  // trunc(maximum x g)
  int32_t q;
};

// The colour planes back from Y, B - Y, R - Y (the serial loop).
inline void YCbYCr2RGB(Velmora_VIB* image, double wR, double wB) {
  const double wG = 1.0 - wR - wB;
  const Velmora_VIB_Sample m = Velmora_VIB_MaxForBits(image->bitsPerChannel);
  auto limit = [m](double v) {
    Velmora_VIB_Sample s = Velmora_VIB_Trunc(v);
    if (s > m) s = m;
    return s < 0 ? Velmora_VIB_Sample(0) : s;
  };
  for (int32_t y = 0; y < image->height; ++y) {
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      const double lum = double(image->red[i]), cb = double(image->green[i]), cr = double(image->blue[i]);
      const double r = lum + cr;
      const double g = lum - (wB / wG) * cb - (wR / wG) * cr;
      const double b = lum + cb;
      image->red[i] = limit(r);
      image->green[i] = limit(g);
      image->blue[i] = limit(b);
    }
  }
}

constexpr uint8_t kToRepair = 255;
constexpr int32_t kTableBits = 24;
constexpr int32_t kTableLast = (1 << kTableBits) - 1;
constexpr int64_t kNotCompared = std::numeric_limits<int64_t>::min();

// Shared by the shuffle and the workers' random search (under the host mutex).
inline int32_t g_seed = 0;

inline int32_t ReferenceRandom() {
  if (g_seed == 0) {
    std::srand(unsigned(std::time(nullptr)));
    g_seed = std::rand();
  }
  g_seed = Velmora_VIB_Heal_RandomStep(g_seed);
  return g_seed;
}

template <typename T>
inline T Load(const T* p) {
  return std::atomic_ref<T>(*const_cast<T*>(p)).load(std::memory_order_relaxed);
}
template <typename T>
inline void Store(T* p, T v) {
  std::atomic_ref<T>(*p).store(v, std::memory_order_relaxed);
}

struct Pos {
  int32_t x;
  int32_t y;
};

// A sample scaled to 24 bits.
inline int64_t Scale(Sample v, int32_t bits) {
  return bits >= kTableBits ? int64_t(v) >> (bits - kTableBits) : int64_t(v) * (int64_t(1) << (kTableBits - bits));
}

// Y = 0.299 R + 0.587 G + 0.114 B; red := Y, green := B - Y, blue := R - Y.
inline void ToLumaDifferences(Velmora_VIB* image) {
  const size_t stride = size_t(uint32_t(image->stride));
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const size_t i = size_t(y) * stride + size_t(x);
      const double r = double(image->red[i]), g = double(image->green[i]), b = double(image->blue[i]);
      const double lum = 0.299 * r + 0.587 * g + 0.114 * b;
      image->red[i] = Velmora_VIB_Trunc(lum);
      image->green[i] = Velmora_VIB_Trunc(b - lum);
      image->blue[i] = Velmora_VIB_Trunc(r - lum);
    }
}

// ---- The cost table ----------------------------------------------------------

struct TableJob {
  int32_t count;
  int32_t index;
  Sample* table;
  int32_t last;
  double factor;  // 1 / s^2
};

inline void TableWorker(void* p) {
  const TableJob* job = static_cast<const TableJob*>(p);
  const int64_t n = int64_t(job->last) + 1;
  const int64_t first = n * job->index / job->count, end = n * (job->index + 1) / job->count;
  for (int64_t d = first; d < end; ++d) {
    const double u = double(d) / 16777216.0;
    job->table[d] = Velmora_VIB_Trunc(std::log(1.0 + u * u * job->factor) * 16777216.0);
  }
}

// T[d] = trunc(ln(1 + (d / 2^24)^2 / s^2) x 2^24) for d = 0 .. last.
inline Sample* BuildTable(double s, int32_t last) {
  Sample* table = static_cast<Sample*>(std::malloc((size_t(last) + 1) * sizeof(Sample)));
  if (!table) Velmora_VIB_OutOfMemory();
  // Small tables (images of a narrow range) are made on the calling thread.
  const int32_t n = last < (1 << 18) ? 1 : Velmora_VIB_Workers_Count();
  TableJob* jobs = Velmora_VIB_Workers_NewRecords<TableJob>(n);
  jobs[0] = TableJob{n, 0, table, last, 1.0 / (s * s)};
  Velmora_VIB_Workers_RunIndexed(TableWorker, jobs, n, &TableJob::index);
  std::free(jobs);
  return table;
}

// The largest scaled difference the working planes can produce: copies only
// move values around, so no difference ever exceeds a plane's spread.
inline int32_t ReachableDifference(const Velmora_VIB* work, int32_t bits) {
  int64_t spread = 0;
  const Sample* planes[3] = {work->red, work->green, work->blue};
  const size_t stride = size_t(uint32_t(work->stride));
  for (const Sample* plane : planes) {
    int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
    for (int32_t y = 0; y < work->height; ++y)
      for (int32_t x = 0; x < work->width; ++x) {
        const int64_t v = Scale(plane[size_t(y) * stride + size_t(x)], bits);
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
      }
    if (hi >= lo && hi - lo > spread) spread = hi - lo;
  }
  return spread > kTableLast ? kTableLast : int32_t(spread);
}

// ---- The worker ----------------------------------------------------------------

struct Worker {
  const HealJob& job;
  std::vector<Pos> candidates;
  // Candidates already scored for the current pixel (open addressing, keys
  // valid while their stamp is the current one).
  std::vector<uint64_t> seenKey;
  std::vector<uint32_t> seenStamp;
  uint32_t stamp = 0;

  size_t At(int32_t x, int32_t y) const { return size_t(y) * size_t(uint32_t(job.stride)) + size_t(x); }
  size_t MapAt(int32_t x, int32_t y) const { return size_t(y) * size_t(uint32_t(job.width)) + size_t(x); }
  bool Inside(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < job.width && y < job.height; }
  int64_t Cost(int64_t d) const {
    if (d < 0) d = -d;
    if (d > job.tableLast) d = job.tableLast;
    return int64_t(job.table[d]);
  }
  int64_t Scaled(int c, size_t i) const { return Scale(Load(&job.work[c][i]), job.bits); }
  bool LimitInUse() const { return job.limit != 0 && job.limit != job.maxValue; }

  // True the first time a position is offered for the current pixel.
  bool FirstTime(Pos p) {
    const uint64_t key = (uint64_t(uint32_t(p.x)) << 32) | uint32_t(p.y);
    const size_t mask = seenKey.size() - 1;
    size_t h = size_t((key * 0x9E3779B97F4A7C15ull) >> 40) & mask;
    while (seenStamp[h] == stamp) {
      if (seenKey[h] == key) return false;
      h = (h + 1) & mask;
    }
    seenStamp[h] = stamp;
    seenKey[h] = key;
    return true;
  }

  void Copy(int32_t tx, int32_t ty, int32_t sx, int32_t sy) {
    const size_t t = At(tx, ty), s = At(sx, sy);
    for (int c = 0; c < 3; ++c) {
      Store(&job.work[c][t], Load(&job.work[c][s]));
      Store(&job.fine[c][t], Load(&job.fine[c][s]));
      Store(&job.coarse[c][t], Load(&job.coarse[c][s]));
    }
  }

  // Visits one record; true when it stays for the next pass.
  bool Visit(const Velmora_VIB_HealPixel& rec) {
    const int32_t r = rec.r, x = rec.x, y = rec.y, side = 2 * r + 1, p = job.p;
    const size_t target = At(x, y);
    int32_t n = 0;
    candidates.clear();
    // a, b: the target patch and the propagation candidates.
    for (int32_t dy = -r; dy <= r; ++dy)
      for (int32_t dx = -r; dx <= r; ++dx) {
        int64_t* cell = job.patch + (size_t(dy + r) * size_t(side) + size_t(dx + r)) * 3;
        const int32_t cx = x + dx, cy = y + dy;
        if (!Inside(cx, cy)) {
          cell[0] = kNotCompared;
          continue;
        }
        const size_t i = At(cx, cy);
        if (Load(&job.state[i]) == 0) {
          for (int c = 0; c < 3; ++c) cell[c] = Scaled(c, i);
          ++n;
        } else {
          cell[0] = kNotCompared;
        }
        const int32_t sx = Load(&job.xmap[i]), sy = Load(&job.ymap[i]);
        if (sx == -1 || sy == -1) continue;
        for (int32_t ey = -p; ey <= p; ++ey)
          for (int32_t ex = -p; ex <= p; ++ex) {
            const int64_t px = int64_t(sx) + ex, py = int64_t(sy) + ey;
            if (Inside(px, py) && job.map[MapAt(int32_t(px), int32_t(py))] != 0)
              candidates.push_back(Pos{int32_t(px), int32_t(py)});
          }
      }

    bool found = false, fromPropagation = false;
    Pos best{0, 0};
    if (n > 0 && !candidates.empty()) {
      // c: score the candidates, the last gathered first; a position met again
      // scores as before and cannot win a tie, so it is skipped.
      if (seenKey.size() < candidates.size() * 2) {
        size_t size = 64;
        while (size < candidates.size() * 2) size *= 2;
        seenKey.assign(size, 0);
        seenStamp.assign(size, 0);
        stamp = 0;
      }
      if (++stamp == 0) {
        std::fill(seenStamp.begin(), seenStamp.end(), 0);
        stamp = 1;
      }
      const Sample targetLum = job.inputLum ? job.inputLum[target] : 0;
      int64_t bestScore = std::numeric_limits<int64_t>::max();
      for (size_t ci = candidates.size(); ci-- > 0;) {
        const Pos c = candidates[ci];
        if (!FirstTime(c)) continue;
        const size_t i = At(c.x, c.y);
        if (Load(&job.state[i]) != 0) continue;
        const Sample lum = Load(&job.work[0][i]);
        if (job.constrain && !(lum < targetLum)) continue;
        if (LimitInUse() && !(lum < job.limit)) continue;
        int64_t sum = 0;
        bool rejected = false;
        for (int32_t dy = -r; dy <= r && !rejected; ++dy) {
          for (int32_t dx = -r; dx <= r; ++dx) {
            const int64_t* cell = job.patch + (size_t(dy + r) * size_t(side) + size_t(dx + r)) * 3;
            if (cell[0] == kNotCompared) continue;
            const int32_t u = c.x + dx, v = c.y + dy;
            if (!Inside(u, v)) {
              rejected = true;
              break;
            }
            const size_t j = At(u, v);
            if (Load(&job.state[j]) == kToRepair) {
              rejected = true;
              break;
            }
            sum += Cost(cell[0] - Scaled(0, j)) + Cost(cell[1] - Scaled(1, j)) + Cost(cell[2] - Scaled(2, j));
          }
          // Costs are never negative: a partial sum already at the best cannot win.
          if (sum / n >= bestScore) rejected = true;
        }
        if (rejected) continue;
        const int64_t score = sum / n;
        if (score < bestScore) {
          bestScore = score;
          best = c;
          found = true;
          fromPropagation = true;
        }
      }
    }

    const bool search = n == 0 && job.k > 0 && job.q > 0;
    if (search || found) HOST_Kernel_Mutex_Lock();
    if (search) {
      // d: random search by window means.
      const int32_t hw = r + 3, wside = 2 * hw + 1;
      int64_t mean[3] = {0, 0, 0}, cells = 0;
      for (int32_t dy = -hw; dy <= hw; ++dy)
        for (int32_t dx = -hw; dx <= hw; ++dx) {
          if (!Inside(int64_t(x) + dx, int64_t(y) + dy)) continue;
          const size_t i = At(x + dx, y + dy);
          for (int c = 0; c < 3; ++c) mean[c] += Scaled(c, i);
          ++cells;
        }
      for (int c = 0; c < 3; ++c) mean[c] /= cells;
      const int64_t span = 2 * int64_t(job.q), area = int64_t(wside) * wside;
      int64_t bestScore = std::numeric_limits<int64_t>::max();
      for (int32_t t = 0; t < job.k; ++t) {
        const int64_t r1 = ReferenceRandom(), r2 = ReferenceRandom();
        const int64_t ox = int64_t(x) - job.q + r1 % span, oy = int64_t(y) - job.q + r2 % span;
        if (!Inside(ox, oy)) continue;
        int64_t sums[3] = {0, 0, 0};
        bool ok = true;
        for (int32_t dy = -hw; dy <= hw && ok; ++dy)
          for (int32_t dx = -hw; dx <= hw; ++dx) {
            const int64_t u = ox + dx, v = oy + dy;
            if (!Inside(u, v)) {
              ok = false;
              break;
            }
            const size_t i = At(int32_t(u), int32_t(v));
            if (Load(&job.state[i]) != 0) {
              ok = false;
              break;
            }
            const Sample lum = Load(&job.work[0][i]);
            if (LimitInUse() && !(lum < job.limit)) {
              ok = false;
              break;
            }
            if (job.constrain) {
              const int64_t tx = int64_t(x) + dx, ty = int64_t(y) + dy;
              if (!Inside(tx, ty) || !(lum < job.inputLum[At(int32_t(tx), int32_t(ty))])) {
                ok = false;
                break;
              }
            }
            for (int c = 0; c < 3; ++c) sums[c] += Scaled(c, i);
          }
        if (!ok) continue;
        const int64_t score =
            Cost(mean[1] - sums[1] / area) + Cost(mean[0] - sums[0] / area) + Cost(mean[2] - sums[2] / area);
        if (score < bestScore) {
          bestScore = score;
          best = Pos{int32_t(ox), int32_t(oy)};
          found = true;
          fromPropagation = false;
        }
      }
    }
    if (found) {
      // e: copy the winner's patch into the cells still to repair.
      for (int32_t dy = -r; dy <= r; ++dy)
        for (int32_t dx = -r; dx <= r; ++dx) {
          const int64_t tx = int64_t(x) + dx, ty = int64_t(y) + dy;
          const int64_t sx = int64_t(best.x) + dx, sy = int64_t(best.y) + dy;
          if (!Inside(tx, ty) || !Inside(sx, sy)) continue;
          const size_t t = At(int32_t(tx), int32_t(ty)), s = At(int32_t(sx), int32_t(sy));
          if (Load(&job.state[s]) != 0 || Load(&job.state[t]) != kToRepair) continue;
          const int32_t mx = Load(&job.xmap[s]), my = Load(&job.ymap[s]);
          if (!fromPropagation) {
            Store(&job.xmap[t], mx);
            Store(&job.ymap[t], my);
          } else {
            if (mx != -1) Store(&job.xmap[t], mx);
            if (my != -1) Store(&job.ymap[t], my);
            if (dx != 0 || dy != 0) continue;
          }
          Copy(int32_t(tx), int32_t(ty), int32_t(sx), int32_t(sy));
          Store(&job.state[t], uint8_t(0));
        }
    }
    if (search || found) HOST_Kernel_Mutex_Unlock();
    // f: keep the record while it has no value, or only a provisional one.
    return !found || (fromPropagation && n <= 7);
  }
};

// ---- Reconstruction ----------------------------------------------------------

// d limited to the magnitude e, its sign kept.
inline Sample Limit(Sample d, Sample e) {
  const int64_t m = d < 0 ? -int64_t(d) : int64_t(d);
  if (!(int64_t(e) < m)) return d;
  return Sample(int64_t(d) * int64_t(e) / m);
}

// base + (detail - base limited by the band), with base = blur(detail): a
// new image (the blur's, written in place).
inline Velmora_VIB* LimitBand(const Velmora_VIB* detail, double sigma, const Velmora_VIB* band) {
  Velmora_VIB* base = Velmora_VIB_FractionalGaussianBlur(detail, nullptr, nullptr, sigma);
  const Sample* dp[3] = {detail->red, detail->green, detail->blue};
  const Sample* ep[3] = {band->red, band->green, band->blue};
  Sample* bp[3] = {base->red, base->green, base->blue};
  const size_t n = Velmora_VIB_PlaneSamples(base);
  for (int c = 0; c < 3; ++c)
    for (size_t i = 0; i < n; ++i)
      bp[c][i] = Velmora_VIB_Add2(bp[c][i], Limit(Velmora_VIB_Sub2(dp[c][i], bp[c][i]), ep[c][i]));
  return base;
}

// |blur(image, sigma) - image| per colour plane.
inline Velmora_VIB* Band(const Velmora_VIB* image, double sigma) {
  Velmora_VIB* b = Velmora_VIB_FractionalGaussianBlur(image, nullptr, nullptr, sigma);
  Velmora_VIB_PasteDifference(b, image, 0, 0);
  return b;
}

inline void SetSeed(int32_t seed) { g_seed = seed; }

inline void HealThread(void* p) {
  const HealJob& job = *static_cast<const HealJob*>(p);
  Worker worker{job, {}, {}, {}, 0};
  const size_t stride = size_t(uint32_t(job.stride));
  int32_t start = job.first, end = job.end;
  for (;;) {
    int32_t kept = start;
    for (int32_t i = start; i < end; ++i) {
      if (i % 16 == 0 && Velmora_VIB_ReportProgress(job.progress, job.context, 1, 1)) return;
      const Velmora_VIB_HealPixel rec = job.list[i];
      if (Load(&job.state[size_t(rec.y) * stride + size_t(rec.x)]) == 0) continue;
      if (worker.Visit(rec)) job.list[kept++] = rec;
    }
    if (kept == start || kept == end) return;
    // Provisional values are recomputed in the next pass.
    for (int32_t i = start; i < kept; ++i)
      Store(&job.state[size_t(job.list[i].y) * stride + size_t(job.list[i].x)], kToRepair);
    end = kept;
  }
}

inline Velmora_VIB* HealResynth(const Velmora_VIB* image, Velmora_VIB_ProgressFn progress, void* context,
                                const uint8_t* map, int32_t a, int32_t p, double s, double g, int32_t k, int constrain,
                                int32_t q) {
  const int32_t w = image->width, h = image->height;
  const size_t stride = size_t(uint32_t(image->stride));
  const bool flag = (constrain & 0xff) != 0;
  if (a < 0) a = 0;
  if (p < 0) p = 0;
  if (k < 0) k = 0;
  if (q < 0) q = 0;

  Velmora_VIB* input = nullptr;
  if (flag) {
    input = Velmora_VIB_Clone(image);
    ToLumaDifferences(input);
  }
  // Position maps, state map and the list of pixels to repair.
  const size_t planeSamples = Velmora_VIB_PlaneSamples(image);
  std::vector<int32_t> xmap(planeSamples, -1), ymap(planeSamples, -1);
  std::vector<uint8_t> state(planeSamples, 0);
  std::vector<Velmora_VIB_HealPixel> list;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = size_t(y) * stride + size_t(x);
      if (map[size_t(y) * size_t(w) + size_t(x)] != 0) {
        xmap[i] = x;
        ymap[i] = y;
      } else {
        state[i] = kToRepair;
        list.push_back(Velmora_VIB_HealPixel{x, y, a});
      }
    }
  const int32_t count = int32_t(list.size());

  Velmora_VIB* work = Velmora_VIB_HealGradient(image, progress, context, map);
  Velmora_VIB_DetachAndDestroyAlphaChannel(work);
  Velmora_VIB_DetachAndDestroyLumChannel(work);
  Velmora_VIB* fine = Band(work, 0.75);
  Velmora_VIB* coarse = Band(work, 1.5);
  ToLumaDifferences(work);
  const int32_t bits = work->bitsPerChannel;
  const int32_t tableLast = ReachableDifference(work, bits);
  Sample* table = BuildTable(s, tableLast);

  // Shuffle, then one contiguous range of the shuffled list per worker.
  for (int32_t l = 0; l < count; ++l) std::swap(list[size_t(l)], list[size_t(ReferenceRandom() % count)]);
  if (count > 0) {
    const int32_t u = Velmora_VIB_Workers_Count(), v = count / u;
    const size_t side = 2 * size_t(a) + 1;
    std::vector<int64_t> patches(side * side * 3 * size_t(u));
    HealJob* jobs = Velmora_VIB_Workers_NewRecords<HealJob>(u);
    for (int32_t i = 0; i < u; ++i) {
      HealJob& j = jobs[i];
      j.width = w;
      j.height = h;
      j.stride = image->stride;
      j.progress = progress;
      j.context = context;
      j.first = i * v;
      j.end = i == u - 1 ? count : (i + 1) * v;
      j.state = state.data();
      j.maxValue = image->maxValue;
      j.work[0] = work->red;
      j.work[1] = work->green;
      j.work[2] = work->blue;
      j.fine[0] = fine->red;
      j.fine[1] = fine->green;
      j.fine[2] = fine->blue;
      j.coarse[0] = coarse->red;
      j.coarse[1] = coarse->green;
      j.coarse[2] = coarse->blue;
      j.xmap = xmap.data();
      j.ymap = ymap.data();
      j.list = list.data();
      j.bits = bits;
      j.table = table;
      j.tableLast = tableLast;
      j.patch = patches.data() + side * side * 3 * size_t(i);
      j.map = map;
      j.inputLum = input ? input->red : nullptr;
      j.a = a;
      j.p = p;
      j.k = k;
      j.constrain = flag ? 1 : 0;
      j.limit = Velmora_VIB_Trunc(double(image->maxValue) * g);
      j.q = q;
    }
    Velmora_VIB_Workers_Run(HealThread, jobs, sizeof(HealJob), u);
    std::free(jobs);
  }
  std::free(table);
  if (input) Velmora_VIB_Free(input);

  Velmora_VIB* result = work;
  if (!Velmora_VIB_ReportProgress(progress, context, 1, 1)) {
    YCbYCr2RGB(work, 0.299, 0.114);
    Velmora_VIB* b1 = LimitBand(work, 0.75, fine);
    Velmora_VIB_Free(work);
    result = LimitBand(b1, 1.5, coarse);
    Velmora_VIB_Free(b1);
  }
  Velmora_VIB_Free(fine);
  Velmora_VIB_Free(coarse);
  Velmora_VIB_Cap(result, result->maxValue);
  return result;
}

}  // namespace resynth_reference
