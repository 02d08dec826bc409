// Adaptive stretch: paged level tables, the tone curve from the level
// histograms, and the curve applied to a clone (shared by the CPU and GPU
// bodies).
#include "image/tone/adaptive_stretch.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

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

int64_t& Velmora_VIB_LevelTable_At(Velmora_VIB_LevelTable* table, int64_t level) {
  int64_t*& page = table->pages[level >> kPageBits];
  if (!page) page = NewPage();
  return page[level & (kPageSize - 1)];
}

Velmora_VIB_ToneCurve* Velmora_VIB_AdaptiveStretch_ToneCurve(Velmora_VIB_LevelTable* count,
                                                             Velmora_VIB_LevelTable* weight, int64_t threshold) {
  Velmora_VIB_ToneCurve* curve = static_cast<Velmora_VIB_ToneCurve*>(std::calloc(1, sizeof(Velmora_VIB_ToneCurve)));
  if (!curve) Velmora_VIB_OutOfMemory();
  const int32_t maxBins = kVelmora_AdaptiveStretchMaxBins;
  int32_t bins = 0;
  int64_t sum[kVelmora_AdaptiveStretchMaxBins];
  int64_t first = 0, pixels = 0, contrast = 0, total = 0;
  // Each level is added and then tested, the top level added but never
  // tested: what lies above the last closed bin forms no bin. A page without
  // pixels adds nothing, and with the running count at or below the threshold
  // (it always is after a test) none of its levels can close a bin: skipped.
  for (int32_t p = 0; p < kVelmora_LevelPages; ++p) {
    const int64_t* counts = count->pages[p];
    const int64_t* weights = weight->pages[p];
    if (!counts) continue;
    for (int64_t i = 0; i < kPageSize; ++i) {
      const int64_t j = int64_t(p) * kPageSize + i;
      pixels = SatAdd(pixels, counts[i]);
      contrast = SatAdd(contrast, weights ? weights[i] : 0);
      if (j < kTop && pixels > threshold && bins < maxBins) {
        curve->start[bins] = first;
        curve->end[bins] = j;
        sum[bins] = contrast;
        total = SatAdd(total, contrast);
        ++bins;
        first = j;  // the next bin starts where this one ended
        pixels = 0;
        contrast = 0;
      }
    }
  }
  Velmora_VIB_LevelTable_Free(count);
  Velmora_VIB_LevelTable_Free(weight);
  curve->bins = bins;
  if (bins == 0) return curve;
  curve->end[bins - 1] = kTop;
  if (total <= 0) total = 1;
  int64_t cum = 0;
  for (int32_t k = 0; k < bins; ++k) {
    curve->outStart[k] = cum;
    cum += ShareOfRange(sum[k], total);
    curve->outEnd[k] = cum;
  }
  return curve;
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

Velmora_VIB* Velmora_VIB_AdaptiveStretch_Apply(const Velmora_VIB* image, Velmora_VIB_ToneCurve* curve) {
  Velmora_VIB* out = Velmora_VIB_Clone(image);
  const int wordBits = int(8 * sizeof(Velmora_VIB_Sample)) - 1;
  const int bits = out->bitsPerChannel;
  const int down = bits > kBits ? (bits - kBits < wordBits ? bits - kBits : wordBits) : 0;
  const int up = bits < kBits ? kBits - bits : 0;
  const Velmora_VIB_Sample M = out->maxValue;
  Velmora_VIB_Sample* planes[3] = {out->red, out->green, out->blue};
  // The table is indexed directly: samples outside the range take the level
  // of the nearer end.
  auto levelOf = [down, up, M](Velmora_VIB_Sample s) {
    const int64_t v = s < 0 ? 0 : (s > M ? M : s);
    const int64_t level = v >> down;
    return level > (kTop >> up) ? kTop : level << up;
  };
  // The pages the samples fall in, marked per band and merged, are filled on
  // the workers before the samples are looked up.
  const int32_t n = Velmora_VIB_Workers_Count();
  uint8_t* marks = static_cast<uint8_t*>(std::calloc(size_t(n) * size_t(kVelmora_LevelPages), 1));
  if (!marks) Velmora_VIB_OutOfMemory();
  {
    std::atomic<int32_t> band{0};
    Velmora_VIB_Workers_ForBands(out->height, [&](int32_t first, int32_t end) {
      uint8_t* mine = marks + size_t(band.fetch_add(1)) * size_t(kVelmora_LevelPages);
      for (const Velmora_VIB_Sample* plane : planes)
        for (int32_t y = first; y < end; ++y) {
          const Velmora_VIB_Sample* row = plane + Velmora_VIB_Index(out, 0, y);
          for (int32_t x = 0; x < out->width; ++x) mine[levelOf(row[x]) >> kPageBits] = 1;
        }
    });
  }
  int32_t* missing = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * size_t(kVelmora_LevelPages)));
  if (!missing) Velmora_VIB_OutOfMemory();
  int32_t pages = 0;
  for (int32_t p = 0; p < kVelmora_LevelPages; ++p) {
    bool used = false;
    for (int32_t k = 0; k < n; ++k) used = used || marks[size_t(k) * size_t(kVelmora_LevelPages) + size_t(p)];
    if (used && !curve->table.pages[p]) missing[pages++] = p;
  }
  std::free(marks);
  Velmora_VIB_Workers_ForBands(pages, [&](int32_t first, int32_t end) {
    for (int32_t k = first; k < end; ++k) {
      int64_t* page = static_cast<int64_t*>(std::malloc(size_t(kPageSize) * sizeof(int64_t)));
      if (!page) Velmora_VIB_OutOfMemory();
      FillPage(curve, page, int64_t(missing[k]) << kPageBits);
      curve->table.pages[missing[k]] = page;
    }
  });
  std::free(missing);
  // Mapped and capped into 0 .. M - 1 in one pass (Velmora_VIB_Cap), the
  // other planes capped as it would.
  int64_t* const* table = curve->table.pages;
  Velmora_VIB_Sample* others[2] = {out->alpha, out->lum};
  Velmora_VIB_Workers_ForBands(out->height, [&](int32_t first, int32_t end) {
    auto cap = [M](Velmora_VIB_Sample v) {
      if (v >= M) v = M - 1;
      return v < 0 ? Velmora_VIB_Sample(0) : v;
    };
    for (Velmora_VIB_Sample* plane : planes)
      for (int32_t y = first; y < end; ++y) {
        Velmora_VIB_Sample* row = plane + Velmora_VIB_Index(out, 0, y);
        for (int32_t x = 0; x < out->width; ++x) {
          const int64_t level = levelOf(row[x]);
          row[x] = cap(Velmora_VIB_Sample(table[level >> kPageBits][level & (kPageSize - 1)]));
        }
      }
    for (Velmora_VIB_Sample* plane : others)
      if (plane)
        for (int32_t y = first; y < end; ++y) {
          Velmora_VIB_Sample* row = plane + Velmora_VIB_Index(out, 0, y);
          for (int32_t x = 0; x < out->width; ++x) row[x] = cap(row[x]);
        }
  });
  return out;
}

Velmora_VIB* Velmora_VIB_AdaptiveStretch_Grey(const Velmora_VIB* image) {
  Velmora_VIB* work = Velmora_VIB_CloneHeaderOnly(image);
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
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(image, x, y);
        grey[i] = Velmora_VIB_Sample((level(image->red[i]) + level(image->green[i]) + level(image->blue[i])) / 3);
      }
  });
  return work;
}

namespace {

Velmora_VIB_StretchRegion Region(int32_t x0, int32_t y0, int32_t w, int32_t h, double outside) {
  // A negative (or NaN) weight counts the pixels outside with nothing.
  return {x0, y0, int64_t(x0) + w, int64_t(y0) + h, outside > 0 ? outside : 0};
}

Velmora_VIB* Stretch(const Velmora_VIB* image, const Velmora_VIB_StretchRegion& region, double sigma, double gamma,
                     double blend) {
  if (image->width <= 0 || image->height <= 0) return Velmora_VIB_Clone(image);
  return Velmora_VIB_AdaptiveStretch_Body(image, region, sigma, gamma, blend);
}

}  // namespace

Velmora_VIB* Velmora_VIB_AdaptiveStretch(const Velmora_VIB* image, int32_t x0, int32_t y0, int32_t regionWidth,
                                         int32_t regionHeight, double sigma, double gamma, double blend,
                                         double outsideWeight, double) {
  const double area = double(int64_t(regionWidth) * int64_t(regionHeight));
  const double pixels = double(int64_t(image->width) * int64_t(image->height));
  const double outside = area != 0 && pixels > 0 ? area * (outsideWeight / pixels) : outsideWeight;
  return Stretch(image, Region(x0, y0, regionWidth, regionHeight, outside), sigma, gamma, blend);
}

Velmora_VIB* Velmora_VIB_AdaptiveStretch(const Velmora_VIB* image, int32_t regionWidth, int32_t regionHeight,
                                         double sigma, double blend) {
  const double area = double(int64_t(regionWidth) * int64_t(regionHeight));
  const double pixels = double(int64_t(image->width) * int64_t(image->height));
  const double outside = area != 0 && pixels > 0 ? (50.0 / pixels) * area : 50.0;
  return Stretch(image, Region(0, 0, regionWidth, regionHeight, outside), sigma, 2.2, blend);
}
