// Fractal detail expression and its masked blend.
#include "image/fractal/express_fractal.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "host/kernel.h"
#include "image/analysis/stats.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/fractal/list_arrays.h"
#include "image/fractal/packed_lists.h"
#include "image/fractal/patch_search.h"

namespace {

using fractal_search::Best;
using fractal_search::Context;
using fractal_search::Query;
typedef Velmora_VIB_Sample Sample;

constexpr uint32_t kCodeMask = kVelmora_PatchCodeCount - 1;
constexpr uint32_t kMatched = 0xFFFFFFFFu;  // pixel done (or no interior)
constexpr uint32_t kListed = 0x80000000u;   // code got its list before the pixel's turn
constexpr uint32_t kFull = 0x01000000u;     // all four turns of the code had lists at the start

void ToLuminance(Velmora_VIB* image) {
  Velmora_VIB_Workers_ForBands(image->height, [image](int32_t first, int32_t end) {
    const size_t stride = size_t(uint32_t(image->stride));
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        const size_t i = size_t(y) * stride + size_t(x);
        image->red[i] = image->green[i] = image->blue[i] =
            Velmora_VIB_StatsLuminance(image->red[i], image->green[i], image->blue[i]);
      }
  });
}

// A quarter turn of a 24-bit code by three byte tables.
struct TurnTable {
  uint32_t bytes[3][256];
  TurnTable() {
    for (int k = 0; k < 3; ++k)
      for (uint32_t v = 0; v < 256; ++v) bytes[k][v] = Velmora_PatchCode_Rotate(v << (8 * k));
  }
  uint32_t operator()(uint32_t c) const {
    return bytes[0][c & 255] | bytes[1][(c >> 8) & 255] | bytes[2][(c >> 16) & 255];
  }
};
const TurnTable kTurn;

// The part of a costly search that reads only lists that cannot change: made
// by the workers for the first pixel of every orbit without lists.
struct Prepared {
  int64_t score;       // best of the one-bit lists of full orbits
  uint32_t pixel;      // pixel index in the source
  uint32_t index;      // of that best
  uint32_t partIndex;  // best of the partitions
  uint32_t code;
  uint32_t fullBits;  // the one-bit lists of full orbits (bit b: the list of code ^ 2^b)
  uint32_t earlier;   // the other one-bit lists whose orbit's first pixel comes before
  int8_t level;       // -1: none of those lists has a match
  int8_t bit;         // the bit whose list gave it
  int8_t partLevel;   // -1: no partition match
  uint8_t partMatch;  // its Hamming distance
  uint8_t partKnown;  // 1: the partitions were searched
};

// The flat copies of long lists take at most this many bytes.
constexpr uint64_t kPackedBytes = uint64_t(640) << 20;

// Pixels of full orbits whose packed list has at least this many locations
// are matched after pass 3 in groups of one list, nearby sums together (at
// most kGroupedMax of them; the others as before). The length is set lower by
// the tests.
std::atomic<uint64_t> gGroupedMinLength{2048};
constexpr uint64_t kGroupedMax = uint64_t(1) << 23;
constexpr uint32_t kGroupSize = 128;
constexpr uint32_t kNotGrouped = 0xFFFFFFFFu;

// A pixel left for the grouped match: its packed list and its patch sum.
struct Grouped {
  int64_t sum;
  uint32_t list;  // kNotGrouped: the slot went unused
  uint32_t pixel;
};

struct Expression {
  Context context;
  fractal_search::PackedLists packed;  // long lists as they were after pass 2
  fractal_search::ListArrays arrays;   // every list during pass 3 (none when out of room)
  Velmora_VIB* source;
  Velmora_VIB* result;
  Velmora_PatchLocation** table;
  int32_t width, height;
  uint32_t* codes;            // per pixel (y * width + x): the code (| kFull), kListed | code, or kMatched
  uint32_t* listed;           // per code, while every search listed its match: the match listed under it
  uint32_t* first;            // per code: 1 + the first pixel of its orbit (or of the code), 0 for none
  std::atomic<int32_t> open;  // some pixel's orbit had lists for some of its turns only
  Prepared* prepared;         // in pixel order
  uint32_t preparedCount;
  uint32_t* rowPrepared;  // per row: index of its first prepared search
  Grouped* grouped;       // in row order; per row from rowGrouped[y]
  uint64_t groupedCount;
  uint64_t* rowGrouped;  // per row: its first slot (rows past the slots: kNoSlots)
  // Progress and cancel, shared by the workers.
  std::atomic<int32_t> nextRow;
  std::atomic<int32_t> rowsDone;
  std::atomic<int32_t> stop;
  std::mutex report;
  int32_t totalRows;
  Velmora_VIB_ProgressFn progress;
  void* progressContext;
};

// All four turns of the code have lists (before pass 4: had them at the start).
bool Full(const Expression& e, uint32_t code) {
  const uint32_t c1 = kTurn(code), c2 = kTurn(c1), c3 = kTurn(c2);
  return e.table[code] && e.table[c1] && e.table[c2] && e.table[c3];
}

// The first pixel of the code's orbit (after pass 2), or 0xFFFFFFFF.
uint32_t First(const Expression& e, uint32_t code) { return e.first[code] - 1; }

uint32_t Ordinal(const Expression& e, int32_t x, int32_t y) { return uint32_t(y) * uint32_t(e.width) + uint32_t(x); }

// A query with its flat copy, made when a packed list is first scored.
struct Probe {
  Query q;
  fractal_search::PackedQuery flat;
  bool flatMade = false;
};

// ScoreList over the code's list, through its flat copy while it has one.
bool ScoreCode(const Expression& e, Probe& p, uint32_t code, uint32_t match, Best& best) {
  const Velmora_PatchLocation* list = e.table[code];
  const int64_t k = fractal_search::PackedLists_Find(e.packed, code, list);
  if (k >= 0) {
    if (!p.flatMade) fractal_search::PackedQuery_Init(&p.flat, p.q), p.flatMade = true;
    if (p.flat.valid) return fractal_search::ScorePacked(e.packed, uint64_t(k), p.flat, match, best);
  }
  if (e.arrays.starts) return fractal_search::ScoreArrayed(e.context, e.arrays, p.q, code, match, best);
  return fractal_search::ScoreList(e.context, p.q, list, match, best);
}

// Reports one more finished row; false once the expression is to stop.
bool Report(Expression& e, int32_t done) {
  std::lock_guard<std::mutex> lock(e.report);
  if (e.stop.load(std::memory_order_relaxed)) return false;
  if (Velmora_VIB_ReportProgress(e.progress, e.progressContext, done, e.totalRows)) e.stop.store(1);
  return !e.stop.load(std::memory_order_relaxed);
}

// Reports one more finished row; false once the expression is to stop.
bool RowDone(Expression& e) { return Report(e, e.rowsDone.fetch_add(1) + 1); }

// The synthesised value of a pixel from its best match.
void Emit(Expression& e, const Query& q, const Best& best) {
  const Velmora_VIB* level = e.context.levels[best.level].image;
  const Velmora_VIB* codes = e.context.levels[best.level].codes;
  const Sample v = level->red[best.index], mn = codes->blue[best.index], mx = codes->green[best.index];
  Sample out = 0;
  if (mx != mn)
    out = Velmora_VIB_Trunc(double(v - mn) / double(mx - mn) * double(q.maximum - q.minimum) + double(q.minimum));
  e.result->red[q.pixel] = e.result->green[q.pixel] = e.result->blue[q.pixel] = out;
}

// Rows are handed to the workers one at a time, in order.
template <typename Body>
void ForRows(Expression& e, const Body& body) {
  struct Job {
    Expression* e;
    const Body* body;
    int32_t index;
  };
  e.nextRow.store(2);
  const int32_t n = Velmora_VIB_Workers_Count();
  Job* jobs = Velmora_VIB_Workers_NewRecords<Job>(n);
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  jobs[0] = Job{&e, &body, 0};
  Velmora_VIB_Workers_RunIndexed(
      [](void* record) {
        Job* job = static_cast<Job*>(record);
        Expression& e = *job->e;
        for (;;) {
          if (e.stop.load(std::memory_order_relaxed)) return;
          const int32_t y = e.nextRow.fetch_add(1);
          if (y > e.height - 3) return;
          (*job->body)(y);
          if (!RowDone(e)) return;
        }
      },
      jobs, n, &Job::index);
}

// Pass 1: every pixel's code, whether its orbit is listed in full, and the
// first pixel of every code.
void FindCodes(Expression& e) {
  ForRows(e, [&e](int32_t y) {
    for (int32_t x = 2; x <= e.width - 3; ++x) {
      uint32_t code;
      Sample hi, lo;
      Velmora_EncodePatchSurroundingPixel(e.source->red, Velmora_VIB_Index(e.source, x, y), e.source->stride, kCodeMask,
                                          &code, &hi, &lo);
      const uint32_t c1 = kTurn(code), c2 = kTurn(c1), c3 = kTurn(c2);
      const int listed =
          (e.table[code] != nullptr) + (e.table[c1] != nullptr) + (e.table[c2] != nullptr) + (e.table[c3] != nullptr);
      if (listed != 0 && listed != 4) e.open.store(1, std::memory_order_relaxed);
      const uint32_t o = Ordinal(e, x, y);
      e.codes[o] = code | (listed == 4 ? kFull : 0);
      std::atomic_ref<uint32_t> slot(e.first[code]);
      uint32_t seen = slot.load(std::memory_order_relaxed);
      while ((seen == 0 || o + 1 < seen) && !slot.compare_exchange_weak(seen, o + 1, std::memory_order_relaxed)) {
      }
    }
  });
}

// Pass 2: the first pixel of every orbit, written to all four of its codes.
// Slots hold their code's first pixel or the orbit's: every writer writes the
// orbit's.
void FindOrbits(Expression& e) {
  ForRows(e, [&e](int32_t y) {
    for (int32_t x = 2; x <= e.width - 3; ++x) {
      const uint32_t o = Ordinal(e, x, y);
      const uint32_t code = e.codes[o] & kCodeMask;
      if (std::atomic_ref<uint32_t>(e.first[code]).load(std::memory_order_relaxed) != o + 1) continue;
      const uint32_t orbit[4] = {code, kTurn(code), kTurn(kTurn(code)), kTurn(kTurn(kTurn(code)))};
      uint32_t m = 0xFFFFFFFFu;
      for (uint32_t t : orbit)
        m = std::min(m, std::atomic_ref<uint32_t>(e.first[t]).load(std::memory_order_relaxed) - 1);
      for (uint32_t t : orbit) std::atomic_ref<uint32_t>(e.first[t]).store(m + 1, std::memory_order_relaxed);
    }
  });
}

// The first pixel of an orbit without lists: it will search the costly way
// (with every orbit closed, nothing lists its code before it).
bool Searches(const Expression& e, uint32_t o, uint32_t code) {
  return !e.open.load(std::memory_order_relaxed) && !(code & kFull) && First(e, code & kCodeMask) == o;
}

// The one-bit lists of full orbits, in bit order (they never change); their
// bits go to *fullBits.
void ScoreFullNeighbours(const Expression& e, Probe& p, Best& best, int32_t& bit, uint32_t* fullBits) {
  for (int b = 0; b < kVelmora_PatchBits; ++b) {
    const uint32_t n = p.q.code ^ (uint32_t(1) << b);
    if (!Full(e, n)) continue;
    *fullBits |= uint32_t(1) << b;
    if (ScoreCode(e, p, n, 1, best)) bit = b;
  }
}

constexpr uint64_t kNoSlots = ~uint64_t(0);

// The packed list of the code when it is long enough to be matched grouped, else -1.
int64_t GroupedList(const Expression& e, uint32_t code) {
  const int64_t k = fractal_search::PackedLists_Find(e.packed, code, e.table[code]);
  if (k < 0 || e.packed.starts[k + 1] - e.packed.starts[k] < gGroupedMinLength.load(std::memory_order_relaxed))
    return -1;
  return k;
}

// Slots for the pixels of full orbits with long packed lists, row by row
// while they fit; false only when out of memory for the row index.
bool CountGrouped(Expression& e) {
  e.rowGrouped = static_cast<uint64_t*>(std::calloc(size_t(e.height), sizeof(uint64_t)));
  if (!e.rowGrouped) return false;
  // Without a list that long no pixel looks its list up twice.
  bool any = false;
  for (uint32_t k = 0; k < e.packed.count && !any; ++k)
    any = e.packed.starts[k + 1] - e.packed.starts[k] >= gGroupedMinLength.load(std::memory_order_relaxed);
  if (!any) {
    for (int32_t y = 0; y < e.height; ++y) e.rowGrouped[y] = kNoSlots;
    return true;
  }
  Velmora_VIB_Workers_ForBands(e.height - 4, [&e](int32_t first, int32_t end) {
    for (int32_t y = first + 2; y < end + 2; ++y) {
      uint64_t n = 0;
      for (int32_t x = 2; x <= e.width - 3; ++x) {
        const uint32_t code = e.codes[Ordinal(e, x, y)];
        n += (code & kFull) && GroupedList(e, code & kCodeMask) >= 0;
      }
      e.rowGrouped[y] = n;
    }
  });
  uint64_t total = 0;
  for (int32_t y = 0; y < e.height; ++y) {
    const uint64_t n = y >= 2 && y <= e.height - 3 ? e.rowGrouped[y] : 0;
    if (n == 0 || total + n > kGroupedMax) {
      e.rowGrouped[y] = kNoSlots;
      continue;
    }
    e.rowGrouped[y] = total;
    total += n;
  }
  // Without room the pixels are matched one by one.
  e.grouped = total && HOST_Kernel_MemoryFits(total * sizeof(Grouped))
                  ? static_cast<Grouped*>(std::malloc(total * sizeof(Grouped)))
                  : nullptr;
  if (!e.grouped)
    for (int32_t y = 0; y < e.height; ++y) e.rowGrouped[y] = kNoSlots;
  e.groupedCount = e.grouped ? total : 0;
  return true;
}

// The grouped pixels, by list and sum, in groups of one list on the workers;
// each gets the match ScoreCode would give it.
void MatchGrouped(Expression& e) {
  if (!e.groupedCount || e.stop.load()) return;
  Grouped* g = e.grouped;
  const uint64_t n = e.groupedCount;
  std::sort(g, g + n, [](const Grouped& a, const Grouped& b) {
    return a.list < b.list || (a.list == b.list && (a.sum < b.sum || (a.sum == b.sum && a.pixel < b.pixel)));
  });
  const uint64_t used =
      uint64_t(std::lower_bound(g, g + n, kNotGrouped, [](const Grouped& a, uint32_t v) { return a.list < v; }) - g);
  // Group starts: a new group at every list and every kGroupSize pixels.
  uint64_t groups = 0;
  for (uint64_t i = 0, size = 0; i < used; ++i, ++size)
    if (i == 0 || g[i].list != g[i - 1].list || size == kGroupSize) ++groups, size = 0;
  uint64_t* starts = static_cast<uint64_t*>(std::malloc(sizeof(uint64_t) * (groups + 1)));
  struct Scratch {
    Query queries[kGroupSize];
    fractal_search::PackedQuery flats[kGroupSize];
    const fractal_search::PackedQuery* order[kGroupSize];
    Best bests[kGroupSize];
    bool improved[kGroupSize];
  };
  std::atomic<uint64_t> next{0};
  const auto run = [&e, g, starts, groups, &next](int32_t, int32_t) {
    Scratch* sc = static_cast<Scratch*>(std::malloc(sizeof(Scratch)));
    for (;;) {
      const uint64_t at = next.fetch_add(1, std::memory_order_relaxed);
      if (at >= groups || e.stop.load(std::memory_order_relaxed)) break;
      const uint64_t a = starts[at], b = starts[at + 1];
      for (uint64_t i = a; i < b; ++i) {
        const uint32_t j = uint32_t(i - a);
        if (!sc) {  // without room for a group: one by one
          Probe p;
          Query_Init(&p.q, e.source, g[i].pixel);
          Best best;
          ScoreCode(e, p, e.packed.codes[g[i].list], 0, best);
          if (best.level >= 0) Emit(e, p.q, best);
          continue;
        }
        Query_Init(&sc->queries[j], e.source, g[i].pixel);
        fractal_search::PackedQuery_Init(&sc->flats[j], sc->queries[j]);
        sc->order[j] = &sc->flats[j];
        sc->bests[j] = Best{};
      }
      if (!sc) continue;
      const uint32_t m = uint32_t(b - a);
      fractal_search::ScorePackedGroup(e.packed, g[a].list, sc->order, m, 0, sc->bests, sc->improved);
      for (uint32_t j = 0; j < m; ++j)
        if (sc->bests[j].level >= 0) Emit(e, sc->queries[j], sc->bests[j]);
    }
    std::free(sc);
  };
  if (!starts) {
    // Without room for the group index: every pixel is a group of its own.
    for (uint64_t i = 0; i < used && !e.stop.load(); ++i) {
      Probe p;
      Query_Init(&p.q, e.source, g[i].pixel);
      Best best;
      ScoreCode(e, p, e.packed.codes[g[i].list], 0, best);
      if (best.level >= 0) Emit(e, p.q, best);
    }
    return;
  }
  groups = 0;
  for (uint64_t i = 0, size = 0; i < used; ++i, ++size)
    if (i == 0 || g[i].list != g[i - 1].list || size == kGroupSize) starts[groups++] = i, size = 0;
  starts[groups] = used;
  Velmora_VIB_Workers_ForBands(Velmora_VIB_Workers_Count(), run);
  std::free(starts);
}

// Pass 3: pixels of full orbits are matched against their list; the first
// pixel of every other orbit gets the unchanging part of its search.
void MatchFull(Expression& e) {
  ForRows(e, [&e](int32_t y) {
    uint32_t prepared = e.rowPrepared[y];
    Grouped* slot = e.rowGrouped && e.rowGrouped[y] != kNoSlots ? e.grouped + e.rowGrouped[y] : nullptr;
    for (int32_t x = 2; x <= e.width - 3; ++x) {
      if (e.stop.load(std::memory_order_relaxed)) return;
      const uint32_t o = Ordinal(e, x, y);
      const uint32_t code = e.codes[o];
      Probe probe;
      const Query& q = probe.q;
      if (code & kFull) {
        Query_Init(&probe.q, e.source, Velmora_VIB_Index(e.source, x, y));
        const int64_t k = slot ? GroupedList(e, code & kCodeMask) : -1;
        if (k >= 0) {
          fractal_search::PackedQuery_Init(&probe.flat, q);
          *slot++ = Grouped{probe.flat.sum, probe.flat.valid ? uint32_t(k) : kNotGrouped, q.pixel};
          if (probe.flat.valid) {
            e.codes[o] = kMatched;
            continue;
          }
          probe.flatMade = true;
        }
        Best best;
        ScoreCode(e, probe, code & kCodeMask, 0, best);
        if (best.level >= 0) Emit(e, q, best);
        e.codes[o] = kMatched;
        continue;
      }
      if (!Searches(e, o, code)) continue;
      Query_Init(&probe.q, e.source, Velmora_VIB_Index(e.source, x, y));
      Prepared& p = e.prepared[prepared++];
      Best best;
      int32_t bit = -1;
      uint32_t fullBits = 0;
      ScoreFullNeighbours(e, probe, best, bit, &fullBits);
      uint32_t earlier = 0;
      for (int b = 0; b < kVelmora_PatchBits; ++b)
        if (!((fullBits >> b) & 1) && First(e, code ^ (uint32_t(1) << b)) < o) earlier |= uint32_t(1) << b;
      p = Prepared{best.score,         q.pixel,     best.index, 0, q.code, fullBits, earlier,
                   int8_t(best.level), int8_t(bit), -1,         0, 0};
      // No list one bit away can have a location yet: the partitions decide.
      if (best.level >= 0 || earlier) continue;
      Best part;
      fractal_search::SearchPartitions(e.context, q, part);
      p.partKnown = 1;
      p.partLevel = int8_t(part.level);
      p.partIndex = part.index;
      p.partMatch = uint8_t(part.level >= 0 ? part.match : 0);
    }
  });
}

// Counts the searching pixels of every row (for the prepared searches' places).
bool CountSearches(Expression& e) {
  ForRows(e, [&e](int32_t y) {
    uint32_t n = 0;
    for (int32_t x = 2; x <= e.width - 3; ++x) {
      const uint32_t o = Ordinal(e, x, y);
      n += Searches(e, o, e.codes[o]);
    }
    e.rowPrepared[y] = n;
  });
  if (e.stop.load()) return false;
  uint32_t total = 0;
  for (int32_t y = 2; y <= e.height - 3; ++y) {
    const uint32_t n = e.rowPrepared[y];
    e.rowPrepared[y] = total;
    total += n;
  }
  e.preparedCount = total;
  e.prepared = static_cast<Prepared*>(std::malloc(sizeof(Prepared) * (total ? total : 1)));
  return e.prepared != nullptr;
}

// A pixel whose list was empty at its turn: the one-bit lists, else the
// partitions; a match found so is listed under its code's turns. True when
// all four turns were listed.
bool Search(Expression& e, Velmora_PatchLocationChain* chain, const Query& q, const Prepared* p) {
  // Lists of orbits full at the start (from the prepared part) and the others
  // (as they are now); without a prepared part all lists as they are now.
  Best full, open;
  int32_t fullBit = -1, openBit = -1;
  uint32_t fullBits = 0;
  if (p) {
    if (p->level >= 0) full = Best{p->score, p->level, p->index, 1};
    fullBit = p->bit;
    fullBits = p->fullBits;
  }
  for (int b = 0; b < kVelmora_PatchBits; ++b) {
    const uint32_t n = q.code ^ (uint32_t(1) << b);
    if (!((fullBits >> b) & 1) && fractal_search::ScoreList(e.context, q, e.table[n], 1, open)) openBit = b;
  }
  // The first of equal scores in bit order.
  Best best = full;
  if (open.level >= 0 && (full.level < 0 || open.score < full.score || (open.score == full.score && openBit < fullBit)))
    best = open;
  if (best.level < 0) {
    if (p && p->partKnown) {
      if (p->partLevel >= 0) best = Best{0, p->partLevel, p->partIndex, p->partMatch};
    } else {
      fractal_search::SearchPartitions(e.context, q, best);
    }
  }
  // Nothing to match anywhere (no level has an interior): the pixel keeps its luminance.
  if (best.level < 0) return false;
  Emit(e, q, best);
  const uint32_t stride = uint32_t(e.context.levels[best.level].codes->stride);
  const int32_t lx = int32_t(best.index % stride), ly = int32_t(best.index / stride);
  uint32_t turned = q.code;
  // A full arena only ends the caching; the synthesis goes on without it.
  for (int32_t r = 0; r < 4 && !chain->arena.failed; ++r) {
    Velmora_PatchLocation_Add(e.table, chain, turned, lx, ly, best.level, r);
    turned = kTurn(turned);
  }
  return !chain->arena.failed;
}

// A match as `listed` holds it: level, index in the level and the turns under
// which it is listed under the code (all turns of one pixel's match).
constexpr uint32_t kIndexBits = 22;
constexpr uint32_t kListedHere = 0x80000000u;
uint32_t Pack(int32_t level, uint32_t index) { return kListedHere | (uint32_t(level) << kIndexBits) | index; }

// The search of a prepared pixel while every search before it listed its
// match: the lists of orbits that were empty at the start hold only the match
// of their first pixel, which `listed` gives (no list is read).
bool SearchListed(Expression& e, Velmora_PatchLocationChain* chain, const Query& q, const Prepared& p) {
  Best full, open;
  int32_t openBit = -1;
  if (p.level >= 0) full = Best{p.score, p.level, p.index, 1};
  for (int b = 0; b < kVelmora_PatchBits; ++b) {
    if (!((p.earlier >> b) & 1)) continue;
    const uint32_t v = e.listed[q.code ^ (uint32_t(1) << b)];
    const int32_t level = int32_t((v >> kIndexBits) & 7);
    const uint32_t index = v & ((uint32_t(1) << kIndexBits) - 1);
    // Newest first: the higher turns were listed later.
    for (int32_t t = 3; t >= 0; --t) {
      if (!((v >> (kIndexBits + 3 + t)) & 1)) continue;
      const int64_t score = fractal_search::Score(e.context.levels[level], index, q, t, open.score);
      if (score < open.score) {
        open = Best{score, level, index, 1};
        openBit = b;
      }
    }
  }
  Best best = full;
  if (open.level >= 0 && (full.level < 0 || open.score < full.score || (open.score == full.score && openBit < p.bit)))
    best = open;
  if (best.level < 0) {
    if (p.partKnown) {
      if (p.partLevel >= 0) best = Best{0, p.partLevel, p.partIndex, p.partMatch};
    } else {
      fractal_search::SearchPartitions(e.context, q, best);
    }
  }
  if (best.level < 0) return false;
  Emit(e, q, best);
  const uint32_t stride = uint32_t(e.context.levels[best.level].codes->stride);
  const int32_t lx = int32_t(best.index % stride), ly = int32_t(best.index / stride);
  uint32_t turned = q.code;
  for (int32_t r = 0; r < 4 && !chain->arena.failed; ++r) {
    if (!Velmora_PatchLocation_Add(e.table, chain, turned, lx, ly, best.level, r)) break;
    e.listed[turned] = (e.listed[turned] | Pack(best.level, best.index)) | (uint32_t(1) << (kIndexBits + 3 + r));
    turned = kTurn(turned);
  }
  return !chain->arena.failed;
}

// Fetches the listed matches and the list heads a prepared search reads and
// writes while every search lists its match.
void PrefetchListed(const Expression& e, const Prepared& p) {
  for (int b = 0; b < kVelmora_PatchBits; ++b)
    if ((p.earlier >> b) & 1) __builtin_prefetch(&e.listed[p.code ^ (uint32_t(1) << b)]);
  uint32_t c = p.code;
  for (int r = 0; r < 4; ++r, c = kTurn(c)) {
    __builtin_prefetch(&e.table[c], 1);
    __builtin_prefetch(&e.listed[c], 1);
  }
}

// Pass 4, in row order on the calling thread: the pixels whose list may
// change. With every orbit closed, a pixel whose code got its list from an
// earlier pixel is left for pass 5 (that list changes no more). While every
// search so far listed its match, only the first pixels of orbits search
// (the others find the list of their orbit's first pixel): the prepared
// searches are walked alone; after a search that listed nothing (or not all
// turns), every later pixel is walked.
void MatchInOrder(Expression& e, Velmora_PatchLocationChain* chain) {
  const int32_t rows = e.height - 4, done = e.rowsDone.load();
  uint32_t next = 0, from = 0;
  bool all = e.open.load() != 0 || !e.prepared || !e.listed;
  constexpr uint32_t kAhead = 8;  // list heads are fetched twice as far ahead
  const uint32_t stride = uint32_t(e.source->stride);
  for (; !all && next < e.preparedCount; ++next) {
    if (next + kAhead < e.preparedCount) PrefetchListed(e, e.prepared[next + kAhead]);
    const Prepared& p = e.prepared[next];
    const uint32_t o = Ordinal(e, int32_t(p.pixel % stride), int32_t(p.pixel / stride));
    Query q;
    Query_Init(&q, e.source, p.pixel);
    e.codes[o] = kMatched;
    if (!SearchListed(e, chain, q, p)) all = true, from = o + 1;
    if (next % 1024 == 0 && !Report(e, done + int32_t(int64_t(rows) * next / std::max<uint32_t>(e.preparedCount, 1))))
      return;
  }
  if (all) {
    if (next < e.preparedCount) ++next;
    for (int32_t y = 2; y <= e.height - 3; ++y) {
      for (int32_t x = 2; x <= e.width - 3; ++x) {
        const uint32_t o = Ordinal(e, x, y);
        if (o < from || e.codes[o] == kMatched) continue;
        const uint32_t code = e.codes[o] & kCodeMask;
        const Velmora_PatchLocation* list = e.table[code];
        if (list && !e.open.load(std::memory_order_relaxed)) {
          e.codes[o] = code | kListed;
          continue;
        }
        Probe probe;
        const Query& q = probe.q;
        Query_Init(&probe.q, e.source, Velmora_VIB_Index(e.source, x, y));
        e.codes[o] = kMatched;
        if (list) {
          Best best;
          ScoreCode(e, probe, code, 0, best);
          if (best.level >= 0) Emit(e, q, best);
          continue;
        }
        const Prepared* p = nullptr;
        while (next < e.preparedCount && e.prepared[next].pixel < q.pixel) ++next;
        if (next < e.preparedCount && e.prepared[next].pixel == q.pixel) p = &e.prepared[next];
        Search(e, chain, q, p);
      }
      if (!Report(e, done + y - 1)) return;
    }
  }
  e.rowsDone += rows;
}

// Pass 5: pixels whose code was listed by an earlier pixel.
void MatchListed(Expression& e) {
  ForRows(e, [&e](int32_t y) {
    for (int32_t x = 2; x <= e.width - 3; ++x) {
      const uint32_t o = Ordinal(e, x, y);
      if (e.codes[o] == kMatched) continue;
      Probe probe;
      Query_Init(&probe.q, e.source, Velmora_VIB_Index(e.source, x, y));
      Best best;
      ScoreCode(e, probe, e.codes[o] & kCodeMask, 0, best);
      if (best.level >= 0) Emit(e, probe.q, best);
    }
  });
}

}  // namespace

void Velmora_ExpressFractal_SetGroupedMinLength(uint64_t length) { gGroupedMinLength.store(length); }

uint64_t Velmora_ExpressFractal_WorkingBytes(int32_t width, int32_t height, uint64_t partitionEntries) {
  const uint64_t pixels = uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0));
  const uint64_t interior = width > 4 && height > 4 ? uint64_t(width - 4) * uint64_t(height - 4) : 0;
  const uint64_t codes = kVelmora_PatchCodeCount;
  // At most one costly search is prepared per orbit of codes.
  const uint64_t orbits = (codes + 3 * 64) / 4;
  return pixels * sizeof(uint32_t) + 2 * codes * sizeof(uint32_t) + std::min(interior, orbits) * sizeof(Prepared) +
         partitionEntries * sizeof(fractal_search::PartitionEntry) + uint64_t(std::max(height, 0)) * sizeof(uint32_t);
}

Velmora_VIB* Velmora_ExpressFractal(Velmora_VIB* source, Velmora_VIB* const codeImages[kVelmora_FractalLevels],
                                    Velmora_VIB* const levelImages[kVelmora_FractalLevels],
                                    Velmora_PatchLocation** table, Velmora_PatchLocationChain* chain,
                                    Velmora_PatchChunkEntry* const partitions[kVelmora_PatchPartitionCount],
                                    Velmora_VIB_ProgressFn progress, void* context) {
  Velmora_VIB_Held held(Velmora_VIB_Clone(source));
  Velmora_VIB* result = held.get();
  ToLuminance(source);
  ToLuminance(result);
  const int32_t w = source->width, h = source->height;
  if (h < 5 || w < 5) return held.Take();
  Expression e;
  fractal_search::Context_Init(&e.context, source, codeImages, levelImages);
  e.source = source;
  e.result = result;
  e.table = table;
  e.width = w;
  e.height = h;
  e.open = 0;
  e.prepared = nullptr;
  e.preparedCount = 0;
  e.grouped = nullptr;
  e.groupedCount = 0;
  e.rowGrouped = nullptr;
  e.rowsDone = 0;
  e.stop = 0;
  e.totalRows = 6 * (h - 4);
  e.progress = progress;
  e.progressContext = context;
  e.codes = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * size_t(w) * size_t(h)));
  e.first = static_cast<uint32_t*>(std::calloc(kVelmora_PatchCodeCount, sizeof(uint32_t)));
  // Matches are listed compactly when every level's index fits.
  bool small = true;
  for (const fractal_search::Level& level : e.context.levels)
    if (level.codes)
      small = small && uint64_t(level.codes->stride) * uint64_t(level.codes->height) < (uint64_t(1) << kIndexBits);
  e.listed = small ? static_cast<uint32_t*>(std::calloc(kVelmora_PatchCodeCount, sizeof(uint32_t))) : nullptr;
  e.rowPrepared = static_cast<uint32_t*>(std::calloc(size_t(h), sizeof(uint32_t)));
  // What the passes hold goes on every way out, also when one gives up.
  struct Release {
    Expression& e;
    ~Release() {
      fractal_search::ListArrays_Free(&e.arrays);
      fractal_search::Context_Free(&e.context);
      fractal_search::PackedLists_Free(&e.packed);
      for (void* block : {static_cast<void*>(e.codes), static_cast<void*>(e.first), static_cast<void*>(e.listed),
                          static_cast<void*>(e.rowPrepared), static_cast<void*>(e.prepared),
                          static_cast<void*>(e.grouped), static_cast<void*>(e.rowGrouped)})
        std::free(block);
    }
  } release{e};
  bool ok = e.codes && e.first && e.rowPrepared && fractal_search::Context_CopyPartitions(&e.context, partitions);
  if (ok) {
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) e.codes[i] = kMatched;
    FindCodes(e);
    if (!e.stop.load()) FindOrbits(e);
    if (!e.stop.load()) ok = CountSearches(e);
    // Without room for the flat copies the lists are walked as they are.
    if (ok && !e.stop.load()) fractal_search::PackedLists_Build(&e.packed, e.context, table, kPackedBytes);
    // No list changes during pass 3: it may read them as arrays.
    if (ok && !e.stop.load()) fractal_search::ListArrays_Build(&e.arrays, e.context, table);
    if (ok && !e.stop.load()) ok = CountGrouped(e);
    if (ok && !e.stop.load()) MatchFull(e);
    fractal_search::ListArrays_Free(&e.arrays);
    if (ok && !e.stop.load()) MatchGrouped(e);
    // With every orbit closed no later pass scores a list that was there
    // before (those pixels are all matched): the flat copies go.
    if (!e.open.load()) fractal_search::PackedLists_Free(&e.packed);
    if (ok && !e.stop.load()) MatchInOrder(e, chain);
    if (ok && !e.stop.load()) MatchListed(e);
  }
  if (!ok) return nullptr;
  return held.Take();
}

void Velmora_Fractal_ApplyMask(Velmora_VIB* processed, const Velmora_VIB* unprocessed, const Velmora_VIB* mask,
                               double luminanceFeather, double colourFeather) {
  if (!processed || !unprocessed || !mask) return;
  const int32_t w = processed->width, h = processed->height;
  const size_t stride = size_t(uint32_t(processed->stride));
  if (luminanceFeather <= 0.5 && colourFeather <= 0.5) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = size_t(y) * stride + size_t(x);
        if (mask->red[i] != 0) continue;
        processed->red[i] = unprocessed->red[i];
        processed->green[i] = unprocessed->green[i];
        processed->blue[i] = unprocessed->blue[i];
      }
    return;
  }
  const Sample m = mask->maxValue;
  const int s = mask->bitsPerChannel;
  // The weights are held: a blur that gives up frees what was had before it.
  const Velmora_VIB_HeldPlane heldW1(
      Velmora_VIB_FractionalGaussianBlurChannel(mask, mask->red, nullptr, nullptr, luminanceFeather));
  const Sample* w1 = heldW1.get();
  // (m - w) x a + w x b, shifted down by the mask's depth (64-bit, arithmetic shift).
  const auto mix = [m, s](int64_t wt, int64_t a, int64_t b) {
    return Sample(int64_t(uint64_t(m - wt) * uint64_t(a) + uint64_t(wt) * uint64_t(b)) >> s);
  };
  if (luminanceFeather == colourFeather) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = size_t(y) * stride + size_t(x);
        processed->red[i] = mix(w1[i], unprocessed->red[i], processed->red[i]);
        processed->green[i] = mix(w1[i], unprocessed->green[i], processed->green[i]);
        processed->blue[i] = mix(w1[i], unprocessed->blue[i], processed->blue[i]);
      }
    return;
  }
  const Velmora_VIB_HeldPlane heldW2(
      Velmora_VIB_FractionalGaussianBlurChannel(mask, mask->red, nullptr, nullptr, colourFeather));
  const Sample* w2 = heldW2.get();
  const double g = 1.0 - 0.299 - 0.114;
  const auto luma = [g](Sample r, Sample gr, Sample b) {
    return Velmora_VIB_Trunc(0.299 * double(r) + g * double(gr) + 0.114 * double(b));
  };
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = size_t(y) * stride + size_t(x);
      const Sample yu = luma(unprocessed->red[i], unprocessed->green[i], unprocessed->blue[i]);
      const Sample yp = luma(processed->red[i], processed->green[i], processed->blue[i]);
      const Sample yy = mix(w1[i], yu, yp);
      const Sample dr = mix(w2[i], unprocessed->red[i] - yu, processed->red[i] - yp);
      const Sample db = mix(w2[i], unprocessed->blue[i] - yu, processed->blue[i] - yp);
      processed->red[i] = yy + dr;
      processed->blue[i] = yy + db;
      processed->green[i] =
          Velmora_VIB_Trunc(double(yy) - 0.19420783645655876 * double(db) - 0.5093696763202725 * double(dr));
    }
}
