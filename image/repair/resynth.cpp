// Patch resynthesis healing.
#include "image/repair/resynth.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "host/kernel.h"
#include "host/mem.h"
#include "image/colour/colour.h"
#include "image/compose/paste.h"
#include "image/core/filled_later.h"
#include "image/core/plane_cache.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/repair/heal.h"
#include "image/tone/levels.h"

namespace {

typedef Velmora_VIB_Sample Sample;

constexpr uint8_t kToRepair = 255;
constexpr int32_t kTableBits = 24;
constexpr int32_t kTableLast = (1 << kTableBits) - 1;
// Records of the list a worker takes at a time in the first pass.
constexpr int32_t kHealChunk = 64;

// Shared by the shuffle and the workers' random search (under the host mutex).
int32_t g_seed = 0;

int32_t NextRandom() {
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
void ToLumaDifferences(Velmora_VIB* image) {
  const size_t stride = size_t(uint32_t(image->stride));
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        const size_t i = size_t(y) * stride + size_t(x);
        const double r = double(image->red[i]), g = double(image->green[i]), b = double(image->blue[i]);
        const double lum = 0.299 * r + 0.587 * g + 0.114 * b;
        image->red[i] = Velmora_VIB_Trunc(lum);
        image->green[i] = Velmora_VIB_Trunc(b - lum);
        image->blue[i] = Velmora_VIB_Trunc(r - lum);
      }
  });
}

// The luminance of ToLumaDifferences() at sample i of the image, inside the
// width.
inline Sample InputLuma(const Velmora_VIB* image, size_t i) {
  const double r = double(image->red[i]), g = double(image->green[i]), b = double(image->blue[i]);
  return Velmora_VIB_Trunc(0.299 * r + 0.587 * g + 0.114 * b);
}

// The luminance plane of ToLumaDifferences() alone, for the darker-source
// test of the random search: a third of the working set of a converted copy.
// The samples past the width are the red plane's, as in such a copy. A plane
// of the image (free with Velmora_VIB_PlaneFree), so that a later plane can
// reuse its pages.
Sample* InputLuminance(const Velmora_VIB* image) {
  const size_t stride = size_t(uint32_t(image->stride));
  Velmora_VIB_HeldPlane held(Velmora_VIB_PlaneNew(image));  // while the pass may give up
  Sample* lum = held.get();
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (size_t x = 0; x < stride; ++x) {
        const size_t i = size_t(y) * stride + x;
        if (x >= size_t(image->width)) {
          lum[i] = image->red[i];
          continue;
        }
        lum[i] = InputLuma(image, i);
      }
  });
  return held.Take();
}

// ---- The cost table ----------------------------------------------------------

struct TableJob {
  int32_t count;
  int32_t index;
  Sample* table;
  int32_t last;
  double factor;  // 1 / s^2
};

void TableWorker(void* p) {
  const TableJob* job = static_cast<const TableJob*>(p);
  const int64_t n = int64_t(job->last) + 1;
  const int64_t first = n * job->index / job->count, end = n * (job->index + 1) / job->count;
  for (int64_t d = first; d < end; ++d) {
    const double u = double(d) / 16777216.0;
    job->table[d] = Velmora_VIB_Trunc(std::log(1.0 + u * u * job->factor) * 16777216.0);
  }
}

// Tables below this many entries (images of a narrow range) are made on the
// calling thread.
constexpr int32_t kThreadedTable = 1 << 18;
// Entries of a table a band worker takes at a time (whole packed blocks).
constexpr int64_t kTableRun = 1 << 16;

// Runs body(first, end) over the entries 0 .. last in runs of kTableRun, on
// the band workers for a large table.
template <typename Body>
void ForTableRuns(int32_t last, const Body& body) {
  const int64_t n = int64_t(last) + 1;
  if (last < kThreadedTable) {
    body(int64_t(0), n);
    return;
  }
  Velmora_VIB_Workers_ForBands(int32_t((n + kTableRun - 1) / kTableRun), [&](int32_t first, int32_t end) {
    body(int64_t(first) * kTableRun, std::min(int64_t(end) * kTableRun, n));
  });
}

// T[d] = trunc(ln(1 + (d / 2^24)^2 / s^2) x 2^24) for d = 0 .. last. The
// tables are on huge pages (HOST_Mem_AllocateLarge; freed with std::free).
Sample* BuildTable(double s, int32_t last) {
  Velmora_VIB_HeldBlock held(HOST_Mem_AllocateLarge((size_t(last) + 1) * sizeof(Sample)));
  Sample* table = static_cast<Sample*>(held.get());
  if (!table) Velmora_VIB_OutOfMemory();
  // Small tables (images of a narrow range) are made on the calling thread.
  const int32_t n = last < kThreadedTable ? 1 : Velmora_VIB_Workers_Count();
  TableJob* jobs = Velmora_VIB_Workers_NewRecords<TableJob>(n);
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  jobs[0] = TableJob{n, 0, table, last, 1.0 / (s * s)};
  Velmora_VIB_Workers_RunIndexed(TableWorker, jobs, n, &TableJob::index);
  return static_cast<Sample*>(held.Take());
}

// The table in 32 bits when every entry fits (half the cache the lookups
// touch), else null.
int32_t* NarrowTable(const Sample* table, int32_t last) {
  int32_t* narrow = static_cast<int32_t*>(HOST_Mem_AllocateLarge((size_t(last) + 1) * sizeof(int32_t)));
  if (!narrow) return nullptr;
  std::atomic<bool> fits{true};
  ForTableRuns(last, [&](int64_t first, int64_t end) {
    for (int64_t d = first; d < end; ++d) {
      if (table[d] < 0 || table[d] > std::numeric_limits<int32_t>::max()) {
        fits.store(false, std::memory_order_relaxed);
        return;
      }
      narrow[d] = int32_t(table[d]);
    }
  });
  if (!fits.load()) {
    std::free(narrow);
    return nullptr;
  }
  return narrow;
}

// The table packed for the cache: per block of 2^kPackedShift entries their
// lowest value, and per entry its excess over it in a byte. Null parts when
// some block spans more than a byte (a very small s) or memory is short.
constexpr int32_t kPackedShift = 6;

struct PackedTable {
  int32_t* low = nullptr;
  uint8_t* excess = nullptr;
};

PackedTable PackTable(const int32_t* narrow, int32_t last) {
  PackedTable packed;
  const size_t blocks = (size_t(last) >> kPackedShift) + 1;
  packed.low = static_cast<int32_t*>(HOST_Mem_AllocateLarge(blocks * sizeof(int32_t)));
  packed.excess = static_cast<uint8_t*>(HOST_Mem_AllocateLarge(size_t(last) + 1));
  std::atomic<bool> fits{packed.low && packed.excess};
  // A run holds whole blocks: kTableRun is a multiple of the block size.
  if (fits.load())
    ForTableRuns(last, [&](int64_t runFirst, int64_t runEnd) {
      bool ok = true;
      for (size_t b = size_t(runFirst >> kPackedShift); int64_t(b << kPackedShift) < runEnd && ok; ++b) {
        const int64_t first = int64_t(b) << kPackedShift, end = std::min<int64_t>(first + (1 << kPackedShift), runEnd);
        int32_t low = narrow[first];
        for (int64_t d = first; d < end; ++d) low = std::min(low, narrow[d]);
        packed.low[b] = low;
        for (int64_t d = first; d < end && ok; ++d) {
          const int64_t e = int64_t(narrow[d]) - low;
          ok = e <= 255;
          packed.excess[d] = uint8_t(e);
        }
      }
      if (!ok) fits.store(false, std::memory_order_relaxed);
    });
  if (!fits.load()) {
    std::free(packed.low);
    std::free(packed.excess);
    packed = PackedTable{};
  }
  return packed;
}

// The largest scaled difference the working planes can produce: copies only
// move values around, so no difference ever exceeds a plane's spread.
int32_t ReachableDifference(const Velmora_VIB* work, int32_t bits) {
  int64_t spread = 0;
  const Sample* planes[3] = {work->red, work->green, work->blue};
  const size_t stride = size_t(uint32_t(work->stride));
  // Each band's lowest and highest value of each plane, merged under a lock.
  int64_t lows[3], highs[3];
  for (int c = 0; c < 3; ++c) {
    lows[c] = std::numeric_limits<int64_t>::max();
    highs[c] = std::numeric_limits<int64_t>::min();
  }
  std::mutex lock;
  Velmora_VIB_Workers_ForBands(work->height, [&](int32_t first, int32_t end) {
    int64_t lo[3], hi[3];
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::numeric_limits<int64_t>::max();
      hi[c] = std::numeric_limits<int64_t>::min();
      for (int32_t y = first; y < end; ++y)
        for (int32_t x = 0; x < work->width; ++x) {
          const int64_t v = Scale(planes[c][size_t(y) * stride + size_t(x)], bits);
          lo[c] = v < lo[c] ? v : lo[c];
          hi[c] = v > hi[c] ? v : hi[c];
        }
    }
    std::lock_guard<std::mutex> guard(lock);
    for (int c = 0; c < 3; ++c) {
      lows[c] = std::min(lows[c], lo[c]);
      highs[c] = std::max(highs[c], hi[c]);
    }
  });
  for (int c = 0; c < 3; ++c)
    if (highs[c] >= lows[c] && highs[c] - lows[c] > spread) spread = highs[c] - lows[c];
  return spread > kTableLast ? kTableLast : int32_t(spread);
}

// ---- The worker ----------------------------------------------------------------

// A known cell of the target patch: its offset from the patch centre (in
// samples and as dx, dy) and its scaled values.
struct Cell {
  ptrdiff_t offset;
  int32_t dx;
  int32_t dy;
  int64_t value[3];
};

struct Worker {
  const Velmora_VIB_HealJob& job;
  std::vector<Pos> candidates;
  std::vector<Cell> cells;  // the compared cells in row order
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
    if (job.packedExcess) return int64_t(job.packedLow[d >> kPackedShift]) + job.packedExcess[d];
    return job.narrowTable ? int64_t(job.narrowTable[d]) : int64_t(job.table[d]);
  }
  int64_t Scaled(int c, size_t i) const { return Scale(Load(&job.work[c][i]), job.bits); }
  bool LimitInUse() const { return job.limit != 0 && job.limit != job.maxValue; }

  // Asks the caches for what a visit of rec reads: the planes and states
  // around it as far as a candidate's patch reaches, and the maps as far as
  // the propagation looks. Only a hint; nothing is read or written.
  void Prefetch(const Velmora_VIB_HealPixel& rec) const {
#if defined(__GNUC__)
    auto rows = [&](int32_t reach, auto&& line) {
      const int32_t y0 = std::max(0, rec.y - reach), y1 = std::min(job.height - 1, rec.y + reach);
      const int32_t x0 = std::max(0, rec.x - reach), x1 = std::min(job.width - 1, rec.x + reach);
      for (int32_t y = y0; y <= y1; ++y) line(At(x0, y), At(x1, y), MapAt(x0, y), MapAt(x1, y));
    };
    rows(2 * rec.r + job.p, [&](size_t a, size_t b, size_t, size_t) {
      for (int c = 0; c < 3; ++c) {
        for (size_t i = a; i < b; i += 8) __builtin_prefetch(job.work[c] + i);
        __builtin_prefetch(job.work[c] + b);
      }
      __builtin_prefetch(job.state + a);
      __builtin_prefetch(job.state + b);
    });
    rows(rec.r + job.p, [&](size_t a, size_t b, size_t ma, size_t mb) {
      for (size_t i = a; i < b; i += 16) {
        __builtin_prefetch(job.xmap + i);
        __builtin_prefetch(job.ymap + i);
      }
      __builtin_prefetch(job.xmap + b);
      __builtin_prefetch(job.ymap + b);
      __builtin_prefetch(job.map + ma);
      __builtin_prefetch(job.map + mb);
    });
#else
    static_cast<void>(rec);
#endif
  }

  // The sum of the costs of the compared cells for the candidate at i, all of
  // them inside the image, with the packed table; false when a cell is still
  // to repair or the sum reaches bound. The job's fields are read once: the
  // loop then holds only the lookups, so that more of them are in flight.
  template <bool kScaledDown>
  bool PackedSum(size_t i, int64_t bound, int64_t& total) const {
    const Sample* const w0 = job.work[0];
    const Sample* const w1 = job.work[1];
    const Sample* const w2 = job.work[2];
    const uint8_t* const state = job.state;
    const int32_t* const low = job.packedLow;
    const uint8_t* const excess = job.packedExcess;
    const int64_t last = job.tableLast;
    const int32_t down = kScaledDown ? job.bits - kTableBits : 0;
    const int64_t up = kScaledDown ? 1 : int64_t(1) << (kTableBits - job.bits);
    const auto cost = [&](int64_t d) {
      if (d < 0) d = -d;
      if (d > last) d = last;
      return int64_t(low[d >> kPackedShift]) + excess[d];
    };
    const auto scaled = [&](const Sample* plane, size_t j) {
      const int64_t v = Load(plane + j);
      return kScaledDown ? v >> down : v * up;
    };
    int64_t sum = 0;
    for (const Cell& cell : cells) {
      const size_t j = size_t(ptrdiff_t(i) + cell.offset);
      if (Load(state + j) == kToRepair) return false;
      sum += cost(cell.value[0] - scaled(w0, j)) + cost(cell.value[1] - scaled(w1, j)) +
             cost(cell.value[2] - scaled(w2, j));
      if (sum >= bound) return false;
    }
    total = sum;
    return true;
  }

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
    const int32_t r = rec.r, x = rec.x, y = rec.y, p = job.p;
    const size_t target = At(x, y);
    const ptrdiff_t stride = ptrdiff_t(uint32_t(job.stride));
    candidates.clear();
    cells.clear();
    // The extent of the compared cells around the centre.
    int32_t left = 0, right = 0, top = 0, bottom = 0;
    // a, b: the target patch and the propagation candidates.
    for (int32_t dy = -r; dy <= r; ++dy)
      for (int32_t dx = -r; dx <= r; ++dx) {
        const int32_t cx = x + dx, cy = y + dy;
        if (!Inside(cx, cy)) continue;
        const size_t i = At(cx, cy);
        if (Load(&job.state[i]) == 0) {
          cells.push_back(Cell{ptrdiff_t(dy) * stride + dx, dx, dy, {Scaled(0, i), Scaled(1, i), Scaled(2, i)}});
          left = std::min(left, dx);
          right = std::max(right, dx);
          top = std::min(top, dy);
          bottom = std::max(bottom, dy);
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

    const int32_t n = int32_t(cells.size());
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
      const Sample targetLum = job.inputLum ? job.inputLum[target] : job.constrain ? InputLuma(job.input, target) : 0;
      int64_t bestScore = std::numeric_limits<int64_t>::max();
      // Costs are never negative: once the partial sum reaches bestScore x n
      // (its quotient by n reaches the best) the candidate cannot win.
      int64_t bound = std::numeric_limits<int64_t>::max();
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
        // A compared cell outside the image or still to repair rejects the
        // candidate; with every compared cell inside only the states are asked.
        const bool interior = c.x + left >= 0 && c.y + top >= 0 && c.x + right < job.width && c.y + bottom < job.height;
        if (interior && job.packedExcess) {
          rejected = !(job.bits >= kTableBits ? PackedSum<true>(i, bound, sum) : PackedSum<false>(i, bound, sum));
        } else if (interior) {
          for (const Cell& cell : cells) {
            const size_t j = size_t(ptrdiff_t(i) + cell.offset);
            if (Load(&job.state[j]) == kToRepair) {
              rejected = true;
              break;
            }
            sum += Cost(cell.value[0] - Scaled(0, j)) + Cost(cell.value[1] - Scaled(1, j)) +
                   Cost(cell.value[2] - Scaled(2, j));
            if (sum >= bound) {
              rejected = true;
              break;
            }
          }
        } else {
          for (const Cell& cell : cells) {
            const int32_t u = c.x + cell.dx, v = c.y + cell.dy;
            if (!Inside(u, v)) {
              rejected = true;
              break;
            }
            const size_t j = At(u, v);
            if (Load(&job.state[j]) == kToRepair) {
              rejected = true;
              break;
            }
            sum += Cost(cell.value[0] - Scaled(0, j)) + Cost(cell.value[1] - Scaled(1, j)) +
                   Cost(cell.value[2] - Scaled(2, j));
            if (sum >= bound) {
              rejected = true;
              break;
            }
          }
        }
        if (rejected) continue;
        const int64_t score = sum / n;
        if (score < bestScore) {
          bestScore = score;
          bound = score * n;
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
        const int64_t r1 = NextRandom(), r2 = NextRandom();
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

// base + (detail - base limited by the band), with base = blur(detail, sigma)
// (sigma > 0), written over the band, a blur of the detail's geometry. The
// sum at a sample reads only that sample of each plane, so each colour is
// blurred into one passing plane and summed into the band before the next:
// the planes of all three bases are never needed at once.
void LimitBand(const Velmora_VIB* detail, double sigma, Velmora_VIB* band) {
  const Sample* dp[3] = {detail->red, detail->green, detail->blue};
  Sample* ep[3] = {band->red, band->green, band->blue};
  const size_t stride = size_t(uint32_t(band->stride));
  for (int c = 0; c < 3; ++c) {
    Sample* base = Velmora_VIB_FractionalGaussianBlurChannel(detail, dp[c], nullptr, nullptr, sigma);
    Velmora_VIB_Workers_ForBands(band->height, [&](int32_t first, int32_t end) {
      for (size_t i = size_t(first) * stride; i < size_t(end) * stride; ++i)
        ep[c][i] = Velmora_VIB_Add2(base[i], Limit(Velmora_VIB_Sub2(dp[c][i], base[i]), ep[c][i]));
    });
    Velmora_VIB_PlaneFree(base);
  }
}

// |blur(image, sigma) - image| per colour plane.
Velmora_VIB* Band(const Velmora_VIB* image, double sigma) {
  Velmora_VIB* b = Velmora_VIB_FractionalGaussianBlur(image, nullptr, nullptr, sigma);
  // The difference paste at (0, 0), row band by row band.
  const Sample* sp[3] = {image->red, image->green, image->blue};
  Sample* bp[3] = {b->red, b->green, b->blue};
  const size_t bs = size_t(uint32_t(b->stride)), is = size_t(uint32_t(image->stride));
  const int32_t w = std::min(b->width, image->width);
  Velmora_VIB_Workers_ForBands(std::min(b->height, image->height), [&](int32_t first, int32_t end) {
    for (int c = 0; c < 3; ++c) {
      if (!bp[c] || !sp[c]) continue;
      for (int32_t y = first; y < end; ++y) {
        Sample* d = bp[c] + size_t(y) * bs;
        const Sample* r = sp[c] + size_t(y) * is;
        for (int32_t x = 0; x < w; ++x) {
          const Sample v = Velmora_VIB_Sub2(d[x], r[x]);
          d[x] = v < 0 ? Velmora_VIB_Sub2(0, v) : v;
        }
      }
    }
  });
  return b;
}

}  // namespace

void Velmora_VIB_HealResynth_SetSeed(int32_t seed) { g_seed = seed; }

void Velmora_VIB_HealResynth_HealThread(void* p) {
  const Velmora_VIB_HealJob& job = *static_cast<const Velmora_VIB_HealJob*>(p);
  Worker worker{job, {}, {}, {}, {}, 0};
  const size_t stride = size_t(uint32_t(job.stride));
  // The worker's chunks in the order it took them, each cut to the records it
  // keeps, which gather at the chunk's start in their order.
  struct Span {
    int32_t start, end;
  };
  std::vector<Span> spans;
  int64_t entries = 0, kept = 0;  // of the pass
  bool stopped = false;
  const auto pass = [&](Span& span) {
    int32_t to = span.start;
    for (int32_t i = span.start; i < span.end; ++i) {
      if (i % 16 == 0 && Velmora_VIB_ReportProgress(job.progress, job.context, 1, 1)) {
        stopped = true;
        return;
      }
      const Velmora_VIB_HealPixel rec = job.list[i];
      if (i + 1 < span.end) worker.Prefetch(job.list[i + 1]);
      if (Load(&job.state[size_t(rec.y) * stride + size_t(rec.x)]) == 0) continue;
      if (worker.Visit(rec)) job.list[to++] = rec;
    }
    entries += span.end - span.start;
    kept += to - span.start;
    span.end = to;
  };
  // The first pass takes chunks of the list from the shared count as long as
  // there are any, so that a worker that gets less of the processors does
  // fewer of them; the later passes go over the worker's own chunks again.
  for (;;) {
    const int32_t first = job.taken->fetch_add(1, std::memory_order_relaxed) * kHealChunk;
    if (first >= job.count) break;
    Span span{first, std::min(job.count - first, kHealChunk) + first};
    pass(span);
    if (stopped) return;
    spans.push_back(span);
  }
  for (;;) {
    if (kept == 0 || kept == entries) return;
    // Provisional values are recomputed in the next pass.
    for (const Span& span : spans)
      for (int32_t i = span.start; i < span.end; ++i)
        Store(&job.state[size_t(job.list[i].y) * stride + size_t(job.list[i].x)], kToRepair);
    entries = kept = 0;
    for (Span& span : spans) {
      pass(span);
      if (stopped) return;
    }
  }
}

Velmora_VIB* Velmora_VIB_HealResynth(const Velmora_VIB* image, Velmora_VIB_ProgressFn progress, void* context,
                                     const uint8_t* map, int32_t a, int32_t p, double s, double g, int32_t k,
                                     int constrain, int32_t q) {
  const int32_t w = image->width, h = image->height;
  const size_t stride = size_t(uint32_t(image->stride));
  const bool flag = (constrain & 0xff) != 0;
  if (a < 0) a = 0;
  if (p < 0) p = 0;
  if (k < 0) k = 0;
  if (q < 0) q = 0;

  // Only the random search reads the luminance around a target; the
  // propagation reads it at the target alone, from the image.
  // What the heal makes is held, so that a give-up on the way frees it.
  Velmora_VIB_HeldPlane heldLum(flag && k > 0 && q > 0 ? InputLuminance(image) : nullptr);
  Sample* inputLum = heldLum.get();
  // Position maps, state map and the list of pixels to repair. The two
  // position maps share one block of the freed-plane store, as large as a
  // plane where samples are 64-bit: given back after the heal, it serves the
  // blur of the first detail limit.
  const size_t planeSamples = Velmora_VIB_PlaneSamples(image);
  Velmora_VIB_HeldPlane heldMaps(static_cast<Sample*>(Velmora_PlaneCache_Allocate(2 * planeSamples * sizeof(int32_t))));
  int32_t* const xmap = reinterpret_cast<int32_t*>(heldMaps.get());
  if (!xmap) Velmora_VIB_OutOfMemory();
  int32_t* const ymap = xmap + planeSamples;
  std::vector<uint8_t, Velmora_FilledLater<uint8_t>> state(planeSamples);
  // Every band fills its rows (the samples past the width too) and lists its
  // pixels to repair; the lists join in row order.
  std::vector<Velmora_VIB_HealPixel> list = Velmora_VIB_Workers_ListBands<Velmora_VIB_HealPixel>(
      h, [&](int32_t first, int32_t end, std::vector<Velmora_VIB_HealPixel>& part) {
        for (int32_t y = first; y < end; ++y)
          for (size_t x = 0; x < stride; ++x) {
            const size_t i = size_t(y) * stride + x;
            const bool known = x >= size_t(w) || map[size_t(y) * size_t(w) + x] != 0;
            xmap[i] = known && x < size_t(w) ? int32_t(x) : -1;
            ymap[i] = known && x < size_t(w) ? y : -1;
            state[i] = known ? 0 : kToRepair;
            if (!known) part.push_back(Velmora_VIB_HealPixel{int32_t(x), y, a});
          }
      });
  const int32_t count = int32_t(list.size());

  Velmora_VIB_Held heldWork(Velmora_VIB_HealGradient(image, progress, context, map));
  Velmora_VIB* work = heldWork.get();
  Velmora_VIB_DetachAndDestroyAlphaChannel(work);
  Velmora_VIB_DetachAndDestroyLumChannel(work);
  const Velmora_VIB_Held heldFine(Band(work, 0.75));
  Velmora_VIB_Held heldCoarse(Band(work, 1.5));
  Velmora_VIB* fine = heldFine.get();
  Velmora_VIB* coarse = heldCoarse.get();
  ToLumaDifferences(work);
  const int32_t bits = work->bitsPerChannel;
  const int32_t tableLast = ReachableDifference(work, bits);
  // The tables are held while the passes may give up.
  Velmora_VIB_HeldBlock heldTable(BuildTable(s, tableLast));
  Sample* table = static_cast<Sample*>(heldTable.get());
  Velmora_VIB_HeldBlock heldNarrow(NarrowTable(table, tableLast));
  int32_t* narrowTable = static_cast<int32_t*>(heldNarrow.get());
  if (narrowTable) {
    heldTable.Reset();
    table = nullptr;
  }
  // The packed form, when there is one, is what the workers read.
  const PackedTable packed = narrowTable ? PackTable(narrowTable, tableLast) : PackedTable{};
  Velmora_VIB_HeldBlock heldLow(packed.low), heldExcess(packed.excess);
  if (packed.excess) {
    heldNarrow.Reset();
    narrowTable = nullptr;
  }

  // Shuffle, then the workers take the shuffled list a chunk at a time.
  for (int32_t l = 0; l < count; ++l) std::swap(list[size_t(l)], list[size_t(NextRandom() % count)]);
  if (count > 0) {
    const int32_t u = Velmora_VIB_Workers_Count();
    std::atomic<int32_t> taken{0};
    Velmora_VIB_HealJob* jobs = Velmora_VIB_Workers_NewRecords<Velmora_VIB_HealJob>(u);
    const Velmora_VIB_Workers_RecordsFree release{jobs};
    for (int32_t i = 0; i < u; ++i) {
      Velmora_VIB_HealJob& j = jobs[i];
      j.width = w;
      j.height = h;
      j.stride = image->stride;
      j.progress = progress;
      j.context = context;
      j.count = count;
      j.taken = &taken;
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
      j.xmap = xmap;
      j.ymap = ymap;
      j.list = list.data();
      j.bits = bits;
      j.table = table;
      j.narrowTable = narrowTable;
      j.packedLow = packed.low;
      j.packedExcess = packed.excess;
      j.tableLast = tableLast;
      j.map = map;
      j.inputLum = inputLum;
      j.input = image;
      j.a = a;
      j.p = p;
      j.k = k;
      j.constrain = flag ? 1 : 0;
      j.limit = Velmora_VIB_Trunc(double(image->maxValue) * g);
      j.q = q;
    }
    Velmora_VIB_Workers_Run(Velmora_VIB_HealResynth_HealThread, jobs, sizeof(Velmora_VIB_HealJob), u);
  }
  heldTable.Reset();
  heldNarrow.Reset();
  heldLow.Reset();
  heldExcess.Reset();
  // The maps go before the detail limits, whose blurs can then take their
  // planes from the store.
  heldLum.Reset();
  heldMaps.Reset();
  decltype(state)().swap(state);

  Velmora_VIB_Held* result = &heldWork;
  if (!Velmora_VIB_ReportProgress(progress, context, 1, 1)) {
    Velmora_VIB_Channel_YCbYCr2RGB(work, 0.299, 0.114);
    // The first limit is written over the fine band, the second over the
    // coarse one, which becomes the result. The working image goes before the
    // second blur, which can then take its planes from the freed-plane store.
    LimitBand(work, 0.75, fine);
    heldWork.Reset();
    LimitBand(fine, 1.5, coarse);
    result = &heldCoarse;
  }
  Velmora_VIB_Cap(result->get(), result->get()->maxValue);
  return result->Take();
}
