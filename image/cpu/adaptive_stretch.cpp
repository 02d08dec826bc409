// CPU body of the adaptive stretch: the grey working copy, its blur on the
// workers, the brightness-weighted blend, the gamma-corrected contrast map and
// the weighted level histograms turned into the tone curve, then the shared
// application of the curve and the final blend.
// The public forms and the grey working copy are in image/tone.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "image/analysis/contrast_map.h"
#include "image/core/level_memo.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/tone/adaptive_stretch.h"
#include "image/tone/srgb_blend.h"

namespace {

typedef Velmora_VIB_Sample Sample;

constexpr int kBits = kVelmora_AdaptiveStretchBits;
constexpr Sample kTop = Sample((int64_t(1) << kBits) - 1);

// A double to a 64-bit integer, truncated, saturating (NaN gives 0).
int64_t TruncWide(double v) {
  if (v != v) return 0;
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return int64_t(v);
}

// The tone curve from the two level histograms of the grey levels: pixels per
// level and their summed contrast weight (inside the region added, saturating;
// outside scaled by the outside weight and added in double precision), each
// level summed in pixel order. The pixels are first sorted by their page of
// levels, keeping their order, into `words` (one word per pixel: level,
// inside flag and contrast; the row bands of the workers count their pages and
// then place their pixels after those of the bands above); then the pages'
// histograms are summed one page at a time and handed to the curve.
constexpr int kPageBits = kVelmora_LevelPageBits;
constexpr int32_t kPages = kVelmora_LevelPages;
constexpr int64_t kPageMask = (int64_t(1) << kPageBits) - 1;
typedef Velmora_VIB_USample Word;
constexpr int kWordBits = int(8 * sizeof(Word));
constexpr int kLevelShift = kWordBits - kBits;
constexpr Word kInside = Word(1) << (kLevelShift - 1);
// The contrast is a mean of differences of levels (0 .. kTop); the field holds
// more than that.
constexpr Word kContrastMask = kInside - 1;
static_assert(kContrastMask >= Word(kTop), "the contrast field holds every level");

// body(k) for the worker bands k = 0 .. n-1 on the workers.
template <typename Body>
void ForEachBand(int32_t n, const Body& body) {
  struct Record {
    const Body* body;
    int32_t index;
  };
  Record* records = Velmora_VIB_Workers_NewRecords<Record>(n);
  const Velmora_VIB_Workers_RecordsFree releaseRecords{records};
  records[0].body = &body;
  Velmora_VIB_Workers_RunIndexed(
      [](void* record) {
        const Record& r = *static_cast<const Record*>(record);
        (*r.body)(r.index);
      },
      records, n, &Record::index);
}

Velmora_VIB_ToneCurve* Curve(const Velmora_VIB* work, const Sample* contrast, const Velmora_VIB_StretchRegion& region,
                             Word* words, int64_t threshold) {
  const int32_t W = work->width, H = work->height;
  const int32_t n = Velmora_VIB_Workers_Count();
  // Pixels per band and page, then where each band's first pixel of a page goes.
  std::vector<uint32_t> place(size_t(n) * size_t(kPages), 0);
  ForEachBand(n, [&](int32_t k) {
    int32_t first, end;
    Velmora_VIB_Workers_Band(H, n, k, &first, &end);
    uint32_t* mine = place.data() + size_t(k) * size_t(kPages);
    for (int32_t y = first; y < end; ++y) {
      const Sample* row = work->red + Velmora_VIB_Index(work, 0, y);
      for (int32_t x = 0; x < W; ++x) ++mine[row[x] >> kPageBits];
    }
  });
  std::vector<uint32_t> pageStart(size_t(kPages) + 1);
  uint32_t next = 0;
  for (int32_t p = 0; p < kPages; ++p) {
    pageStart[size_t(p)] = next;
    for (int32_t k = 0; k < n; ++k) {
      uint32_t& at = place[size_t(k) * size_t(kPages) + size_t(p)];
      const uint32_t pixels = at;
      at = next;
      next += pixels;
    }
  }
  pageStart[size_t(kPages)] = next;
  const bool everyPixelInside = region.x0 <= 0 && region.y0 <= 0 && region.x1 >= W && region.y1 >= H;
  ForEachBand(n, [&](int32_t k) {
    int32_t first, end;
    Velmora_VIB_Workers_Band(H, n, k, &first, &end);
    uint32_t* mine = place.data() + size_t(k) * size_t(kPages);
    for (int32_t y = first; y < end; ++y) {
      const uint32_t base = Velmora_VIB_Index(work, 0, y);
      const Sample* row = work->red + base;
      const Sample* con = contrast + base;
      const bool rowInside = region.y0 <= y && y < region.y1;
      for (int32_t x = 0; x < W; ++x) {
        const Sample level = row[x], c = con[x];
        const bool inside = everyPixelInside || (rowInside && region.x0 <= x && x < region.x1);
        const Word weight = c < 0 ? 0 : (Word(c) > kContrastMask ? kContrastMask : Word(c));
        words[mine[level >> kPageBits]++] = (Word(level) << kLevelShift) | (inside ? kInside : 0) | weight;
      }
    }
  });
  // The pages in order, each summed in pixel order into tables that are zero
  // between pages. A page with few levels in use (the bright ones) hands only
  // those to the curve, in order, and clears only them.
  constexpr int64_t kPageSize = int64_t(1) << kPageBits;
  constexpr int32_t kFewLevels = 256;
  const Velmora_VIB_HeldBlock heldWalk(std::malloc(sizeof(Velmora_VIB_ToneCurveWalk)));
  const Velmora_VIB_HeldBlock heldCounts(std::calloc(2 * size_t(kPageSize), sizeof(int64_t)));
  const Velmora_VIB_HeldBlock heldFew(std::malloc(3 * sizeof(int64_t) * size_t(kPageSize)));
  auto* walk = static_cast<Velmora_VIB_ToneCurveWalk*>(heldWalk.get());
  auto* counts = static_cast<int64_t*>(heldCounts.get());
  auto* few = static_cast<int64_t*>(heldFew.get());
  if (!walk || !counts || !few) Velmora_VIB_OutOfMemory();
  int64_t* weights = counts + kPageSize;
  int64_t *fewCounts = few + kPageSize, *fewWeights = fewCounts + kPageSize;
  const double outside = region.outside;
  Velmora_VIB_ToneCurveWalk_Begin(walk, threshold);  // threshold >= 0: a level without pixels closes no bin
  for (int32_t p = 0; p < kPages; ++p) {
    const uint32_t first = pageStart[size_t(p)], end = pageStart[size_t(p) + 1];
    if (first == end) continue;
    int32_t used = 0;  // levels in use, in the order they are met
    for (uint32_t i = first; i < end; ++i) {
      const Word word = words[i];
      const int64_t at = int64_t(word >> kLevelShift) & kPageMask;
      const int64_t c = int64_t(word & kContrastMask);
      if (counts[at]++ == 0) few[used++] = at;
      int64_t& w = weights[at];
      if (word & kInside) {
        if (__builtin_add_overflow(w, c, &w)) w = INT64_MAX;  // contrast is never negative
      } else w = TruncWide(double(c) * outside + double(w));
    }
    if (used > kFewLevels) {
      Velmora_VIB_ToneCurveWalk_Page(walk, p, counts, weights);
      std::memset(counts, 0, 2 * sizeof(int64_t) * size_t(kPageSize));
      continue;
    }
    std::sort(few, few + used);
    for (int32_t k = 0; k < used; ++k) {
      const int64_t at = few[k];
      fewCounts[k] = counts[at], fewWeights[k] = weights[at];
      counts[at] = weights[at] = 0;
      few[k] = int64_t(p) * kPageSize + at;
    }
    Velmora_VIB_ToneCurveWalk_Levels(walk, few, used, fewCounts, fewWeights);
  }
  return Velmora_VIB_ToneCurveWalk_End(walk);
}

// The share m = (level / top)^(1/2.2) a grey level keeps of itself against the
// blurred level, per level, kept for every stretch (they depend on the level
// alone).
typedef Velmora_LevelMemo<double, kBits, 0x7ff8dead00000001ull> Shares;
constexpr int32_t kAhead = 24;  // samples between a look-up's prefetch and its use  // never: a NaN
Shares& KeptShares() {
  static Shares* shares = new Shares;  // never destroyed
  return *shares;
}

}  // namespace

Velmora_VIB* Velmora_VIB_AdaptiveStretch_Body(const Velmora_VIB* image, const Velmora_VIB_StretchRegion& region,
                                              double sigma, double gamma, double blend, Velmora_VIB_ProgressFn stop,
                                              void* context) {
  const int32_t W = image->width, H = image->height;
  auto stopped = [stop, context] { return Velmora_VIB_ReportProgress(stop, context, 0, 0); };

  // What the stages make is held, so that a stop or a give-up frees it.
  const Velmora_VIB_HeldBlock heldPages(std::calloc(size_t(kPages), 1));
  uint8_t* pages = static_cast<uint8_t*>(heldPages.get());
  if (!pages) Velmora_VIB_OutOfMemory();
  Velmora_VIB_Held heldWork(Velmora_VIB_AdaptiveStretch_Grey(image, pages));
  Velmora_VIB* work = heldWork.get();
  Sample* grey = work->red;

  // Bright pixels keep their level, dark ones take the blurred one.
  Velmora_VIB_HeldPlane heldDetail(Velmora_VIB_FractionalGaussianBlurChannel(work, grey, nullptr, nullptr, sigma));
  Sample* detail = heldDetail.get();
  if (stopped()) return nullptr;
  const double inverseTop = 1.0 / double(kTop);
  auto shareOf = [inverseTop](int64_t level) { return std::pow(double(level) * inverseTop, 0.45454543828964233); };
  Shares& shares = KeptShares();
  Velmora_VIB_Workers_ForBands(H, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      const uint32_t base = Velmora_VIB_Index(work, 0, y);
      const Sample* g = grey + base;
      Sample* d = detail + base;
      for (int32_t x = 0; x < W; ++x) {
        if (x + kAhead < W) shares.Prefetch(g[x + kAhead]);
        const double v = double(g[x]), m = shares.At(g[x], shareOf);
        d[x] = Velmora_VIB_Trunc(m * v + (1 - m) * double(d[x]));
      }
    }
  });
  Velmora_VIB_HeldPlane heldContrast(
      Velmora_VIB_GenerateContrastMapChannelGammaCorrect(W, H, work->stride, kTop, detail, gamma));
  Sample* contrast = heldContrast.get();
  if (stopped()) return nullptr;

  // The detail plane holds the sorted pixels (one word each) from here on.
  const std::unique_ptr<Velmora_VIB_ToneCurve, void (*)(Velmora_VIB_ToneCurve*)> curve(
      Curve(work, contrast, region, reinterpret_cast<Word*>(detail), (int64_t(W) * int64_t(H)) >> 12),
      Velmora_VIB_ToneCurve_Free);
  heldDetail.Reset();
  heldContrast.Reset();
  heldWork.Reset();
  if (stopped()) return nullptr;

  Velmora_VIB_Held out(Velmora_VIB_AdaptiveStretch_Apply(image, curve.get(), pages));
  if (blend != 0) Velmora_VIB_SRGBRegammaBlend(out.get(), blend);
  return out.Take();
}
