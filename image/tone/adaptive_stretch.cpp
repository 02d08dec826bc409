// Adaptive stretch: paged level tables, the tone curve from the level
// histograms, and the curve applied into a new image (shared by the CPU and
// GPU bodies).
#include "image/tone/adaptive_stretch.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>

#include "host/mem.h"
#include "image/core/simd.h"
#include "image/core/workers.h"

namespace {

constexpr int kBits = kVelmora_AdaptiveStretchBits;
constexpr int64_t kLevels = int64_t(1) << kBits;
constexpr int64_t kTop = kLevels - 1;
constexpr int kPageBits = kVelmora_LevelPageBits;
constexpr int64_t kPageSize = int64_t(1) << kPageBits;

int64_t SatAdd(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

// (w * 2^kBits) / t for 0 < t, w clamped into 0 .. t, truncated: exact even
// where the product needs more than 64 bits (a noisy 24-megapixel image sums
// its contrast far beyond 2^39), by binary long division.
int64_t ShareOfRange(int64_t w, int64_t t) {
  if (w <= 0) return 0;
  if (w >= t) return kLevels;
  uint64_t rest = uint64_t(w), fraction = 0;
  for (int i = 0; i < kBits; ++i) {
    rest <<= 1;
    fraction <<= 1;
    if (rest >= uint64_t(t)) {
      rest -= uint64_t(t);
      fraction |= 1;
    }
  }
  return int64_t(fraction);
}

int64_t* NewPage() {
  int64_t* page = static_cast<int64_t*>(std::calloc(size_t(kPageSize), sizeof(int64_t)));
  if (!page) Velmora_VIB_OutOfMemory();
  return page;
}

// Output levels of one page (every entry written): the walk of the levels with
// the bin whose end is the first at or above the level (bins end at increasing
// levels, the last at the top); a bin of no width leaves its levels at 0.
// Inside a bin the level's numerator (width - offset) * outStart + offset *
// outEnd grows by outEnd - outStart per level: where both are not negative the
// quotient and remainder by the width are carried on from the level before
// (the same truncated quotient as the division).
void FillPage(const Velmora_VIB_ToneCurve* curve, int64_t* page, int64_t first) {
  if (curve->bins == 0) {
    for (int64_t i = 0; i < kPageSize; ++i) page[i] = first + i;
    return;
  }
  const int32_t last = curve->bins - 1;
  int32_t k = int32_t(std::lower_bound(curve->end, curve->end + last, first) - curve->end);
  int32_t carried = -1;  // the bin whose quotient is carried, or -1
  int64_t q = 0, r = 0, stepQ = 0, stepR = 0;
  for (int64_t i = 0; i < kPageSize; ++i) {
    const int64_t v = first + i;
    while (v > curve->end[k] && k < last) ++k;
    const int64_t width = curve->end[k] - curve->start[k], offset = v - curve->start[k];
    if (width == 0) {
      page[i] = 0;
      continue;
    }
    if (carried == k) {
      q += stepQ;
      r += stepR;
      if (r >= width) ++q, r -= width;
    } else {
      const int64_t numerator = (width - offset) * curve->outStart[k] + offset * curve->outEnd[k];
      const int64_t step = curve->outEnd[k] - curve->outStart[k];
      q = numerator / width;
      r = numerator % width;
      stepQ = step / width;
      stepR = step % width;
      carried = numerator >= 0 && step >= 0 && width > 0 ? k : -1;
    }
    page[i] = q;
  }
}

}  // namespace

Velmora_VIB_LevelTable* Velmora_VIB_LevelTable_New() {
  Velmora_VIB_LevelTable* table = static_cast<Velmora_VIB_LevelTable*>(std::calloc(1, sizeof(Velmora_VIB_LevelTable)));
  if (!table) Velmora_VIB_OutOfMemory();
  return table;
}

void Velmora_VIB_LevelTable_Free(Velmora_VIB_LevelTable* table) {
  if (!table) return;
  for (int64_t* page : table->pages) std::free(page);
  std::free(table);
}

namespace {

struct LevelTableFree {
  void operator()(Velmora_VIB_LevelTable* table) const { Velmora_VIB_LevelTable_Free(table); }
};

}  // namespace

int64_t& Velmora_VIB_LevelTable_At(Velmora_VIB_LevelTable* table, int64_t level) {
  int64_t*& page = table->pages[level >> kPageBits];
  if (!page) page = NewPage();
  return page[level & (kPageSize - 1)];
}

void Velmora_VIB_ToneCurveWalk_Begin(Velmora_VIB_ToneCurveWalk* walk, int64_t threshold) {
  walk->curve = static_cast<Velmora_VIB_ToneCurve*>(std::calloc(1, sizeof(Velmora_VIB_ToneCurve)));
  if (!walk->curve) Velmora_VIB_OutOfMemory();
  walk->threshold = threshold;
  walk->first = walk->pixels = walk->contrast = walk->total = 0;
}

namespace {

// Each level is added and then tested, the top level added but never tested:
// what lies above the last closed bin forms no bin.
struct WalkState {
  Velmora_VIB_ToneCurveWalk* walk;
  int32_t bins;
  int64_t first, pixels, contrast;
  explicit WalkState(Velmora_VIB_ToneCurveWalk* w)
      : walk(w), bins(w->curve->bins), first(w->first), pixels(w->pixels), contrast(w->contrast) {}
  void Level(int64_t j, int64_t count, int64_t weight) {
    pixels = SatAdd(pixels, count);
    contrast = SatAdd(contrast, weight);
    if (j < kTop && pixels > walk->threshold && bins < kVelmora_AdaptiveStretchMaxBins) {
      Velmora_VIB_ToneCurve* curve = walk->curve;
      curve->start[bins] = first;
      curve->end[bins] = j;
      walk->sum[bins] = contrast;
      walk->total = SatAdd(walk->total, contrast);
      ++bins;
      first = j;  // the next bin starts where this one ended
      pixels = 0;
      contrast = 0;
    }
  }
  ~WalkState() {
    walk->curve->bins = bins;
    walk->first = first, walk->pixels = pixels, walk->contrast = contrast;
  }
};

}  // namespace

// A page without pixels adds nothing, and with the running count at or below
// the threshold (it always is after a test) none of its levels can close a
// bin: callers leave it out.
void Velmora_VIB_ToneCurveWalk_Page(Velmora_VIB_ToneCurveWalk* walk, int32_t page, const int64_t* counts,
                                    const int64_t* weights) {
  WalkState state(walk);
  for (int64_t i = 0; i < kPageSize; ++i)
    state.Level(int64_t(page) * kPageSize + i, counts[i], weights ? weights[i] : 0);
}

void Velmora_VIB_ToneCurveWalk_Levels(Velmora_VIB_ToneCurveWalk* walk, const int64_t* levels, int32_t n,
                                      const int64_t* counts, const int64_t* weights) {
  WalkState state(walk);
  for (int32_t k = 0; k < n; ++k) state.Level(levels[k], counts[k], weights[k]);
}

Velmora_VIB_ToneCurve* Velmora_VIB_ToneCurveWalk_End(Velmora_VIB_ToneCurveWalk* walk) {
  Velmora_VIB_ToneCurve* curve = walk->curve;
  const int32_t bins = curve->bins;
  if (bins == 0) return curve;
  curve->end[bins - 1] = kTop;
  const int64_t total = walk->total > 0 ? walk->total : 1;
  int64_t cum = 0;
  for (int32_t k = 0; k < bins; ++k) {
    curve->outStart[k] = cum;
    cum += ShareOfRange(walk->sum[k], total);
    curve->outEnd[k] = cum;
  }
  return curve;
}

Velmora_VIB_ToneCurve* Velmora_VIB_AdaptiveStretch_ToneCurve(Velmora_VIB_LevelTable* count,
                                                             Velmora_VIB_LevelTable* weight, int64_t threshold) {
  // The tables are freed on every way out, a give-up's too.
  const std::unique_ptr<Velmora_VIB_LevelTable, LevelTableFree> heldCount(count), heldWeight(weight);
  const Velmora_VIB_HeldBlock heldWalk(std::malloc(sizeof(Velmora_VIB_ToneCurveWalk)));
  auto* walk = static_cast<Velmora_VIB_ToneCurveWalk*>(heldWalk.get());
  if (!walk) Velmora_VIB_OutOfMemory();
  Velmora_VIB_ToneCurveWalk_Begin(walk, threshold);
  for (int32_t p = 0; p < kVelmora_LevelPages; ++p)
    if (count->pages[p]) Velmora_VIB_ToneCurveWalk_Page(walk, p, count->pages[p], weight->pages[p]);
  return Velmora_VIB_ToneCurveWalk_End(walk);
}

int64_t Velmora_VIB_ToneCurve_Level(Velmora_VIB_ToneCurve* curve, int64_t level) {
  int64_t*& page = curve->table.pages[level >> kPageBits];
  if (!page) {
    page = NewPage();
    FillPage(curve, page, level & ~(kPageSize - 1));
  }
  return page[level & (kPageSize - 1)];
}

void Velmora_VIB_ToneCurve_Free(Velmora_VIB_ToneCurve* curve) {
  if (!curve) return;
  for (int64_t* page : curve->table.pages) std::free(page);
  std::free(curve);
}

namespace {

// The level Apply looks a sample up at: clamped into 0 .. maximum and moved to
// the table's scale (down by a shift, up without filling the new low bits).
struct LookupLevel {
  int down, up;
  Velmora_VIB_Sample M;
  explicit LookupLevel(const Velmora_VIB* image) : M(image->maxValue) {
    const int wordBits = int(8 * sizeof(Velmora_VIB_Sample)) - 1;
    const int bits = image->bitsPerChannel;
    down = bits > kBits ? (bits - kBits < wordBits ? bits - kBits : wordBits) : 0;
    up = bits < kBits ? kBits - bits : 0;
  }
  int64_t operator()(Velmora_VIB_Sample s) const {
    const int64_t v = s < 0 ? 0 : (s > M ? M : s);
    const int64_t level = v >> down;
    return level > (kTop >> up) ? kTop : level << up;
  }
};

// Marks, per worker band, the pages of the levels R, G, B look up; merged into
// `pages` by Merge.
struct PageMarks {
  int32_t bands;
  uint8_t* marks;
  std::atomic<int32_t> next{0};
  PageMarks() : bands(Velmora_VIB_Workers_Count()) {
    marks = static_cast<uint8_t*>(std::calloc(size_t(bands) * size_t(kVelmora_LevelPages), 1));
    if (!marks) Velmora_VIB_OutOfMemory();
  }
  ~PageMarks() { std::free(marks); }
  uint8_t* Band() { return marks + size_t(next.fetch_add(1)) * size_t(kVelmora_LevelPages); }
  void Merge(uint8_t* pages) const {
    for (int32_t k = 0; k < bands; ++k)
      for (int32_t p = 0; p < kVelmora_LevelPages; ++p)
        pages[p] |= marks[size_t(k) * size_t(kVelmora_LevelPages) + size_t(p)];
  }
};

// The capped output level of every level, one 32-bit entry each (levels and
// caps stay within 0 .. 2^bits): a block kept from one stretch to the next,
// since the program stretches every preview and a stretch writes only the
// pages its samples use. One block is kept; a stretch running beside another
// takes a block of its own.
std::atomic<int32_t*> gKeptOutputLevels{nullptr};

int32_t* TakeOutputLevels() {
  int32_t* block = gKeptOutputLevels.exchange(nullptr);
  if (block) return block;
  block = static_cast<int32_t*>(HOST_Mem_AllocateLarge(size_t(kLevels) * sizeof(int32_t)));
  if (!block) Velmora_VIB_OutOfMemory();
  return block;
}

void KeepOutputLevels(int32_t* block) {
  int32_t* none = nullptr;
  if (!gKeptOutputLevels.compare_exchange_strong(none, block)) HOST_Mem_Free(block);
}

struct OutputLevelsKeep {
  void operator()(int32_t* block) const { KeepOutputLevels(block); }
};

Velmora_VIB_Sample Cap(Velmora_VIB_Sample v, Velmora_VIB_Sample M) {
  if (v >= M) v = M - 1;
  return v < 0 ? Velmora_VIB_Sample(0) : v;
}

// One row of samples through the output levels.
VELMORA_VECTOR_CLONES void MapRow(const Velmora_VIB_Sample* in, Velmora_VIB_Sample* out, int32_t width,
                                  const int32_t* levels, const LookupLevel& level) {
  // Noisy samples look levels up far apart: each is asked for ahead of use.
  constexpr int32_t kAhead = 24;
  int32_t x = 0;
  for (; x + kAhead < width; ++x) {
    __builtin_prefetch(levels + level(in[x + kAhead]));
    out[x] = Velmora_VIB_Sample(levels[level(in[x])]);
  }
  for (; x < width; ++x) out[x] = Velmora_VIB_Sample(levels[level(in[x])]);
}

}  // namespace

Velmora_VIB* Velmora_VIB_AdaptiveStretch_Apply(const Velmora_VIB* image, Velmora_VIB_ToneCurve* curve,
                                               const uint8_t* marked) {
  Velmora_VIB_Held held(Velmora_VIB_CloneHeaderOnly(image));
  Velmora_VIB* out = held.get();
  if (!out) Velmora_VIB_OutOfMemory();
  const LookupLevel levelOf(image);
  const Velmora_VIB_Sample M = image->maxValue;
  const Velmora_VIB_Sample* in[5] = {image->red, image->green, image->blue, image->alpha, image->lum};
  Velmora_VIB_Sample** to[5] = {&out->red, &out->green, &out->blue, &out->alpha, &out->lum};
  for (int c = 0; c < 5; ++c)
    if (in[c]) *to[c] = Velmora_VIB_PlaneNew(out);
  // The pages the samples fall in (marked by the caller, or here per band and
  // merged) are filled on the workers before the samples are looked up.
  Velmora_VIB_HeldBlock heldOwn;
  if (!marked) {
    heldOwn.ref() = std::calloc(size_t(kVelmora_LevelPages), 1);
    auto* own = static_cast<uint8_t*>(heldOwn.get());
    if (!own) Velmora_VIB_OutOfMemory();
    PageMarks marks;
    Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
      uint8_t* mine = marks.Band();
      for (int c = 0; c < 3; ++c)
        for (int32_t y = first; y < end; ++y) {
          const Velmora_VIB_Sample* row = in[c] + Velmora_VIB_Index(image, 0, y);
          for (int32_t x = 0; x < image->width; ++x) mine[levelOf(row[x]) >> kPageBits] = 1;
        }
    });
    marks.Merge(own);
    marked = own;
  }
  const Velmora_VIB_HeldBlock heldUsed(std::malloc(sizeof(int32_t) * size_t(kVelmora_LevelPages)));
  auto* used = static_cast<int32_t*>(heldUsed.get());
  if (!used) Velmora_VIB_OutOfMemory();
  int32_t pages = 0;
  for (int32_t p = 0; p < kVelmora_LevelPages; ++p)
    if (marked[p]) used[pages++] = p;
  heldOwn.Reset();
  // Kept for the next stretch on every way out, a give-up's too.
  const std::unique_ptr<int32_t, OutputLevelsKeep> heldLevels(TakeOutputLevels());
  int32_t* levels = heldLevels.get();
  Velmora_VIB_Workers_ForBands(pages, [&](int32_t first, int32_t end) {
    int64_t* page = static_cast<int64_t*>(std::malloc(size_t(kPageSize) * sizeof(int64_t)));
    if (!page) Velmora_VIB_OutOfMemory();
    for (int32_t k = first; k < end; ++k) {
      const int64_t start = int64_t(used[k]) << kPageBits;
      FillPage(curve, page, start);
      for (int64_t i = 0; i < kPageSize; ++i) levels[start + i] = int32_t(Cap(Velmora_VIB_Sample(page[i]), M));
    }
    std::free(page);
  });
  // Mapped and capped into 0 .. M - 1 in one pass (Velmora_VIB_Cap), the
  // other planes capped as it would; the samples past the width of each row
  // are copied.
  const int32_t W = image->width;
  const size_t pad = size_t(uint32_t(image->stride)) - size_t(W);
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int c = 0; c < 5; ++c) {
      if (!in[c]) continue;
      for (int32_t y = first; y < end; ++y) {
        const uint32_t base = Velmora_VIB_Index(image, 0, y);
        const Velmora_VIB_Sample* src = in[c] + base;
        Velmora_VIB_Sample* dst = *to[c] + base;
        if (c < 3) MapRow(src, dst, W, levels, levelOf);
        else
          for (int32_t x = 0; x < W; ++x) dst[x] = Cap(src[x], M);
        for (size_t x = 0; x < pad; ++x) dst[size_t(W) + x] = src[size_t(W) + x];
      }
    }
  });
  return held.Take();
}

Velmora_VIB* Velmora_VIB_AdaptiveStretch_Grey(const Velmora_VIB* image, uint8_t* pages) {
  Velmora_VIB_Held held(Velmora_VIB_CloneHeaderOnly(image));
  Velmora_VIB* work = held.get();
  if (!work) Velmora_VIB_OutOfMemory();
  work->bitsPerChannel = uint16_t(kBits);
  work->maxValue = Velmora_VIB_Sample(kTop);
  work->red = Velmora_VIB_PlaneNew(work);
  Velmora_VIB_Sample* grey = work->red;
  const int from = image->bitsPerChannel;
  const Velmora_VIB_Sample M = image->maxValue;
  auto level = [from, M](Velmora_VIB_Sample s) {
    const Velmora_VIB_Sample v = Velmora_VIB_SampleToBits(s < 0 ? 0 : (s > M ? M : s), from, kBits);
    return int64_t(v < 0 ? 0 : (v > kTop ? kTop : v));
  };
  const LookupLevel lookup(image);
  PageMarks marks;
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    uint8_t* mine = pages ? marks.Band() : nullptr;
    for (int32_t y = first; y < end; ++y) {
      const uint32_t base = Velmora_VIB_Index(image, 0, y);
      const Velmora_VIB_Sample *r = image->red + base, *g = image->green + base, *b = image->blue + base;
      Velmora_VIB_Sample* out = grey + base;
      if (mine && from >= kBits) {
        // Narrowed to the table's scale, a channel's level is the one Apply looks up.
        for (int32_t x = 0; x < image->width; ++x) {
          const int64_t lr = level(r[x]), lg = level(g[x]), lb = level(b[x]);
          out[x] = Velmora_VIB_Sample((lr + lg + lb) / 3);
          mine[lr >> kPageBits] = mine[lg >> kPageBits] = mine[lb >> kPageBits] = 1;
        }
        continue;
      }
      for (int32_t x = 0; x < image->width; ++x)
        out[x] = Velmora_VIB_Sample((level(r[x]) + level(g[x]) + level(b[x])) / 3);
      if (mine)
        for (const Velmora_VIB_Sample* row : {r, g, b})
          for (int32_t x = 0; x < image->width; ++x) mine[lookup(row[x]) >> kPageBits] = 1;
    }
  });
  if (pages) marks.Merge(pages);
  return held.Take();
}

namespace {

Velmora_VIB_StretchRegion Region(int32_t x0, int32_t y0, int32_t w, int32_t h, double outside) {
  // A negative (or NaN) weight counts the pixels outside with nothing.
  return {x0, y0, int64_t(x0) + w, int64_t(y0) + h, outside > 0 ? outside : 0};
}

Velmora_VIB* Stretch(const Velmora_VIB* image, const Velmora_VIB_StretchRegion& region, double sigma, double gamma,
                     double blend, Velmora_VIB_ProgressFn stop = nullptr, void* context = nullptr) {
  if (image->width <= 0 || image->height <= 0) return Velmora_VIB_Clone(image);
  return Velmora_VIB_AdaptiveStretch_Body(image, region, sigma, gamma, blend, stop, context);
}

}  // namespace

Velmora_VIB* Velmora_VIB_AdaptiveStretch(const Velmora_VIB* image, int32_t x0, int32_t y0, int32_t regionWidth,
                                         int32_t regionHeight, double sigma, double gamma, double blend,
                                         double outsideWeight, double, Velmora_VIB_ProgressFn stop, void* context) {
  const double area = double(int64_t(regionWidth) * int64_t(regionHeight));
  const double pixels = double(int64_t(image->width) * int64_t(image->height));
  const double outside = area != 0 && pixels > 0 ? area * (outsideWeight / pixels) : outsideWeight;
  return Stretch(image, Region(x0, y0, regionWidth, regionHeight, outside), sigma, gamma, blend, stop, context);
}

Velmora_VIB* Velmora_VIB_AdaptiveStretch(const Velmora_VIB* image, int32_t regionWidth, int32_t regionHeight,
                                         double sigma, double blend) {
  const double area = double(int64_t(regionWidth) * int64_t(regionHeight));
  const double pixels = double(int64_t(image->width) * int64_t(image->height));
  const double outside = area != 0 && pixels > 0 ? (50.0 / pixels) * area : 50.0;
  return Stretch(image, Region(0, 0, regionWidth, regionHeight, outside), sigma, 2.2, blend);
}
