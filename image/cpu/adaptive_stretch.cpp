// CPU body of the adaptive stretch: the grey working copy, its blur on the
// workers, the brightness-weighted blend, the gamma-corrected contrast map and
// the weighted level histograms, then the shared curve and the final blend.
// The public forms and the grey working copy are in image/tone.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "image/analysis/contrast_map.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/tone/adaptive_stretch.h"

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

// sRGB decoding of s / M (clamped into 0 .. 1), re-encoded with gamma 2.2 at
// the share `blend`; the rest keeps the sample.
void FinalBlend(Velmora_VIB* image, double blend) {
  const double M = double(image->maxValue);
  Sample* planes[3] = {image->red, image->green, image->blue};
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (Sample* plane : planes)
      for (int32_t y = first; y < end; ++y)
        for (int32_t x = 0; x < image->width; ++x) {
          Sample& s = plane[Velmora_VIB_Index(image, x, y)];
          double t = double(s) / M;
          t = t < 0 ? 0 : (t > 1 ? 1 : t);
          const double lin =
              t <= 0.04045 ? t * 0.07739938080495357 : std::pow((t + 0.055) * 0.9478672985781991, 2.4);
          s = Velmora_VIB_Trunc(std::pow(lin, 0.45454545454545453) * (blend * M) + double(s) * (1 - blend));
        }
  });
}

// The two level histograms of the grey levels: pixels per level and their
// summed contrast weight (inside the region added, saturating; outside scaled
// by the outside weight and added in double precision). Each level is summed
// in pixel order by exactly one worker, so the sums are those of one pass:
// the workers own ranges of level groups that hold about equal pixel counts
// (counted per row band first) and each scans the whole image for its levels.
constexpr int kGroupBits = kBits - 12;
constexpr int32_t kGroups = int32_t(1) << 12;
constexpr int kPageBits = kVelmora_LevelPageBits;
constexpr int64_t kPageMask = (int64_t(1) << kPageBits) - 1;

void Histograms(const Velmora_VIB* work, const Sample* contrast, const Velmora_VIB_StretchRegion& region,
                Velmora_VIB_LevelTable* count, Velmora_VIB_LevelTable* weight) {
  const int32_t W = work->width, H = work->height;
  const Sample* grey = work->red;
  const double outside = region.outside;
  const int32_t n = Velmora_VIB_Workers_Count();
  std::vector<int64_t> bandGroups(size_t(n) * size_t(kGroups), 0);
  {
    std::atomic<int32_t> band{0};
    Velmora_VIB_Workers_ForBands(H, [&](int32_t first, int32_t end) {
      int64_t* mine = bandGroups.data() + size_t(band.fetch_add(1)) * size_t(kGroups);
      for (int32_t y = first; y < end; ++y) {
        const Sample* row = grey + Velmora_VIB_Index(work, 0, y);
        for (int32_t x = 0; x < W; ++x) ++mine[row[x] >> kGroupBits];
      }
    });
  }
  std::vector<int64_t> groups(size_t(kGroups), 0);
  int64_t total = 0;
  for (int32_t k = 0; k < n; ++k)
    for (int32_t g = 0; g < kGroups; ++g) groups[size_t(g)] += bandGroups[size_t(k) * size_t(kGroups) + size_t(g)];
  for (int64_t c : groups) total += c;
  // Pages holding pixels exist before the workers start; worker k owns the
  // groups [bounds[k], bounds[k + 1]).
  std::vector<int32_t> pages;
  for (int32_t g = 0; g < kGroups; ++g) {
    const int32_t page = int32_t((int64_t(g) << kGroupBits) >> kPageBits);
    if (groups[size_t(g)] && (pages.empty() || pages.back() != page)) pages.push_back(page);
  }
  Velmora_VIB_Workers_ForBands(int32_t(pages.size()), [&](int32_t first, int32_t end) {
    for (int32_t k = first; k < end; ++k) {
      const int64_t level = int64_t(pages[size_t(k)]) << kPageBits;
      Velmora_VIB_LevelTable_At(count, level);
      Velmora_VIB_LevelTable_At(weight, level);
    }
  });
  std::vector<int32_t> bounds(size_t(n) + 1, kGroups);
  bounds[0] = 0;
  {
    int32_t k = 1;
    int64_t seen = 0;
    for (int32_t g = 0; g < kGroups && k < n; ++g) {
      seen += groups[size_t(g)];
      while (k < n && seen * n >= total * k) bounds[size_t(k++)] = g + 1;
    }
  }
  struct Job {
    int32_t first, end;  // level groups
  };
  Job* jobs = Velmora_VIB_Workers_NewRecords<Job>(n);
  for (int32_t k = 0; k < n; ++k) jobs[k] = {bounds[size_t(k)], bounds[size_t(k) + 1]};
  struct Shared {
    const Velmora_VIB* work;
    const Sample* contrast;
    const Velmora_VIB_StretchRegion* region;
    double outside;
    Velmora_VIB_LevelTable *count, *weight;
    Job* jobs;
  };
  const Shared shared{work, contrast, &region, outside, count, weight, jobs};
  struct Record {
    const Shared* shared;
    int32_t index;
  };
  Record* records = Velmora_VIB_Workers_NewRecords<Record>(n);
  records[0].shared = &shared;
  Velmora_VIB_Workers_RunIndexed(
      [](void* record) {
        const Record& r = *static_cast<const Record*>(record);
        const Shared& s = *r.shared;
        const Job& job = s.jobs[r.index];
        if (job.first >= job.end) return;
        const Sample lo = Sample(int64_t(job.first) << kGroupBits), hi = Sample(int64_t(job.end) << kGroupBits);
        const Velmora_VIB* work = s.work;
        int64_t* const* counts = s.count->pages;
        int64_t* const* weights = s.weight->pages;
        const bool everyPixelInside =
            s.region->x0 <= 0 && s.region->y0 <= 0 && s.region->x1 >= work->width && s.region->y1 >= work->height;
        for (int32_t y = 0; y < work->height; ++y) {
          const uint32_t base = Velmora_VIB_Index(work, 0, y);
          const Sample* row = work->red + base;
          const Sample* con = s.contrast + base;
          const bool rowInside = s.region->y0 <= y && y < s.region->y1;
          for (int32_t x = 0; x < work->width; ++x) {
            const Sample level = row[x];
            if (level < lo || level >= hi) continue;
            const int64_t page = int64_t(level) >> kPageBits, at = int64_t(level) & kPageMask;
            counts[page][at] += 1;
            int64_t& w = weights[page][at];
            if (everyPixelInside || (rowInside && s.region->x0 <= x && x < s.region->x1)) {
              if (__builtin_add_overflow(w, int64_t(con[x]), &w)) w = INT64_MAX;  // contrast is never negative
            } else w = TruncWide(double(con[x]) * s.outside + double(w));
          }
        }
      },
      records, n, &Record::index);
  std::free(records);
  std::free(jobs);
}

}  // namespace

Velmora_VIB* Velmora_VIB_AdaptiveStretch_Body(const Velmora_VIB* image, const Velmora_VIB_StretchRegion& region,
                                              double sigma, double gamma, double blend) {
  const int32_t W = image->width, H = image->height;

  Velmora_VIB* work = Velmora_VIB_AdaptiveStretch_Grey(image);
  Sample* grey = work->red;

  // Bright pixels keep their level, dark ones take the blurred one.
  Sample* detail = Velmora_VIB_FractionalGaussianBlurChannel(work, grey, nullptr, nullptr, sigma);
  const double inverseTop = 1.0 / double(kTop);
  Velmora_VIB_Workers_ForBands(H, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const uint32_t i = Velmora_VIB_Index(work, x, y);
        const double v = double(grey[i]), m = std::pow(v * inverseTop, 0.45454543828964233);
        detail[i] = Velmora_VIB_Trunc(m * v + (1 - m) * double(detail[i]));
      }
  });
  Sample* contrast = Velmora_VIB_GenerateContrastMapChannelGammaCorrect(W, H, work->stride, kTop, detail, gamma);
  Velmora_VIB_PlaneFree(detail);

  Velmora_VIB_LevelTable* count = Velmora_VIB_LevelTable_New();
  Velmora_VIB_LevelTable* weight = Velmora_VIB_LevelTable_New();
  Histograms(work, contrast, region, count, weight);
  Velmora_VIB_PlaneFree(contrast);
  Velmora_VIB_Free(work);

  Velmora_VIB_ToneCurve* curve = Velmora_VIB_AdaptiveStretch_ToneCurve(count, weight, (int64_t(W) * int64_t(H)) >> 12);
  Velmora_VIB* out = Velmora_VIB_AdaptiveStretch_Apply(image, curve);
  Velmora_VIB_ToneCurve_Free(curve);
  if (blend != 0) FinalBlend(out, blend);
  return out;
}
