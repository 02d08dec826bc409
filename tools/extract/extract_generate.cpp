// The mask generator's image work: thirteen operators that build a raw mask
// from a source image, the clean-up to two levels and the combination with
// the previous mask. All limits are fractions of the source's maximum, so the
// 15-bit and 30-bit builds select alike.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "image/analysis/stats.h"
#include "image/compose/paste.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/filters/edges.h"
#include "image/filters/minmax_filter.h"
#include "image/masks/defect_masks.h"
#include "image/rank/rank_median.h"
#include "image/tone/levels.h"
#include "tools/extract/extract.h"

namespace {

using S = Velmora_VIB_Sample;

// Builds a mask in two stages. RawMask picks a base image by operator, either what repeated
// blurring removed from the source, a Sobel result or an empty image, and then refines, fills or
// replaces it. Generate hands that raw image to FinishRows, which reduces it to selected or not
// and merges the previous mask. Much of the pixel work runs in row bands, where workers write
// separate rows and read shared images. Cancellation is polled between steps, and a cancelled run
// returns null.
inline S Max0(S v) { return v > 0 ? v : 0; }

// The measure of one filter iteration for a channel selector (integer
// divisions truncate toward zero).
inline S Measure(int32_t channel, S dR, S dG, S dB) {
  // Differences are sample minus blur, and no result is below 0. Selector 2 with dR 90, dG 20 and
  // dB 10 gives (90 - 15) / 2 = 37.
  switch (channel) {
    case 1:
      return (Max0(dR) + Max0(dG) + Max0(dB)) / 3;
    case 2:
      return Max0((dR - (dG + dB) / 2) / 2);
    case 3:
      return Max0((dG - (dR + dB) / 2) / 2);
    case 4:
      return Max0((dB - (dR + dG) / 2) / 2);
    case 5:
      return Max0((dR + dG - dB) / 3);
    case 6:
      return Max0((dR + dB - dG) / 3);
    case 7:
      return Max0((dG + dB - dR) / 3);
    default:
      return std::max(std::max(S(0), dR), std::max(dG, dB));
  }
}

// One worker's share of an iteration: `work` is changed in place, `blur` only read, and the rows
// run from firstRow up to but not including endRow.
struct IterationJob {
  Velmora_VIB* work;
  const Velmora_VIB* blur;
  S limit;
  int32_t channel;
  int32_t firstRow, endRow;
};

void IterationRows(void* record) {
  const IterationJob* job = static_cast<const IterationJob*>(record);
  Velmora_VIB* w = job->work;
  const Velmora_VIB* z = job->blur;
  for (int32_t y = job->firstRow; y < job->endRow; ++y) {
    const uint32_t a = Velmora_VIB_Index(w, 0, y), b = Velmora_VIB_Index(z, 0, y);
    for (int32_t x = 0; x < w->width; ++x) {
      const uint32_t i = a + uint32_t(x), j = b + uint32_t(x);
      const S m = Measure(job->channel, w->red[i] - z->red[j], w->green[i] - z->green[j], w->blue[i] - z->blue[j]);
      // All three samples are replaced together. Each pixel depends only on itself and the blur
      // made beforehand, so neither the order of rows nor the split into bands changes the result.
      if (m > job->limit) {
        w->red[i] = z->red[j];
        w->green[i] = z->green[j];
        w->blue[i] = z->blue[j];
      }
    }
  }
}

inline bool Stop(Velmora_VIB_ProgressFn progress, void* context, int32_t done, int32_t total) {
  return Velmora_VIB_ReportProgress(progress, context, done, total);
}

inline void SetAll(Velmora_VIB* m, uint32_t i, S v) { m->red[i] = m->green[i] = m->blue[i] = v; }

// Which of R, G, B the highlight tagging tests for a channel selector.
void TestedChannels(int32_t channel, bool out[3]) {
  // Selectors 0 and 1 test all three, 2 to 4 one each, 5 to 7 pairs: 5 tests R and G.
  static const bool kTable[8][3] = {{1, 1, 1}, {1, 1, 1}, {1, 0, 0}, {0, 1, 0},
                                    {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};
  // A selector outside the table tests nothing, so no pixel is tagged.
  for (int c = 0; c < 3; ++c) out[c] = channel >= 0 && channel < 8 && kTable[channel][c];
}

void TagHighlights(Velmora_VIB* raw, const Velmora_VIB* src, int32_t channel, S threshold) {
  bool tested[3];
  TestedChannels(channel, tested);
  const S* in[3] = {src->red, src->green, src->blue};
  S* out[3] = {raw->red, raw->green, raw->blue};
  for (int32_t y = 0; y < src->height; ++y)
    for (int32_t x = 0; x < src->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(src, x, y), o = Velmora_VIB_Index(raw, x, y);
      // Channels are tagged one by one and nothing is cleared, so earlier content of `raw`
      // survives. The limit is one below the threshold: 1000 tags samples from 999.
      for (int c = 0; c < 3; ++c)
        if (tested[c] && in[c][i] >= threshold - 1) out[c][o] = src->maxValue;
    }
}

// Star extraction: what the filter iterations removed from the source.
Velmora_VIB* Iterations(const Velmora_VIB* src, const Velmora_ExtractParams& p, Velmora_VIB_ProgressFn progress,
                        void* context, Velmora_ExtractIterationFn iteration) {
  // The iterations change this copy; the source must stay intact for the final subtraction.
  const Velmora_VIB_Held held(Velmora_VIB_Clone(src));
  Velmora_VIB* w = held.get();
  for (int32_t k = p.size; k >= 1; --k) {
    // Leaves the loop with what was removed so far; RawMask polls again before it returns and
    // drops the image then.
    if (Stop(progress, context, p.size - k, p.size)) break;
    const int64_t limit = int64_t(k) * (int64_t(k) + p.offset);
    // With an offset of 8, k = 12 gives 240 and runs, while k = 13 gives 273 and is skipped. The
    // loop goes on, as smaller k have lower limits.
    if (limit > 255) continue;  // the measure never reaches such a limit
    if (iteration) iteration(context, p.size - k + 1, p.size);
    Velmora_Extract_ApplyFilterIteration(w, double(k), int32_t(limit), p.channel, progress, context);
  }
  return Velmora_VIB_Subtract(src, w);
}

// Operators 5 and 6: peaks that are no local maximum of their own channel
// are dropped.
void LocalMaximum(Velmora_VIB* raw, const Velmora_VIB* src) {
  const S* in[3] = {src->red, src->green, src->blue};
  // Each pixel reads the source only and clears its own sample: row bands.
  Velmora_VIB_Workers_ForBands(src->height, [&](int32_t first, int32_t end) {
    // The outermost rows and columns lack a neighbour, so they are not tested and keep their raw
    // value.
    for (int32_t y = std::max(first, 1); y < end && y + 1 < src->height; ++y)
      for (int32_t x = 1; x + 1 < src->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(src, x, y);
        const uint32_t n[4] = {i - 1, i + 1, Velmora_VIB_Index(src, x, y - 1), Velmora_VIB_Index(src, x, y + 1)};
        // Only channels that hold the pixel's peak are compared, and equal neighbours do not
        // count, so plateaus stay. For (50, 90, 90) a neighbour's blue of 95 clears the pixel, a
        // red of 95 does not.
        const S t = std::max(in[0][i], std::max(in[1][i], in[2][i]));
        bool clear = false;
        for (int c = 0; c < 3 && !clear; ++c)
          if (in[c][i] == t)
            for (uint32_t k : n)
              if (in[c][k] > t) clear = true;
        if (clear) SetAll(raw, Velmora_VIB_Index(raw, x, y), 0);
      }
  });
}

// Operator 3: dark pixels that are no local minimum of their own channel.
void LocalMinimum(Velmora_VIB* raw, const Velmora_VIB* src) {
  const S* in[3] = {src->red, src->green, src->blue};
  // Each pixel reads the source only and clears its own sample: row bands.
  Velmora_VIB_Workers_ForBands(src->height, [&](int32_t first, int32_t end) {
    for (int32_t y = std::max(first, 1); y < end && y + 1 < src->height; ++y)
      for (int32_t x = 1; x + 1 < src->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(src, x, y);
        const uint32_t n[4] = {i - 1, i + 1, Velmora_VIB_Index(src, x, y - 1), Velmora_VIB_Index(src, x, y + 1)};
        // The mirror of LocalMaximum: only channels at the pixel's lowest sample count, and a
        // strictly lower neighbour in one of them clears it.
        const S t = std::min(in[0][i], std::min(in[1][i], in[2][i]));
        bool clear = false;
        for (int c = 0; c < 3 && !clear; ++c)
          if (in[c][i] == t)
            for (uint32_t k : n)
              if (in[c][k] < t) clear = true;
        if (clear) SetAll(raw, Velmora_VIB_Index(raw, x, y), 0);
      }
  });
}

// The median of the (2r + 1) x (2r + 1) window of plane at (x, y), its
// coordinates clamped to the image (the window of the rank filters).
S WindowMedian(const Velmora_VIB* src, const S* plane, int32_t x, int32_t y, int32_t r, S* scratch) {
  int32_t n = 0;
  for (int32_t dy = -r; dy <= r; ++dy) {
    const int32_t yy = std::clamp(y + dy, 0, src->height - 1);
    const S* row = plane + Velmora_VIB_Index(src, 0, yy);
    for (int32_t dx = -r; dx <= r; ++dx) scratch[n++] = row[std::clamp(x + dx, 0, src->width - 1)];
  }
  // Clamping repeats edge samples, so the count is the odd (2r + 1) squared and index n / 2 is the
  // true middle: r = 1 gives 9 samples and index 4. `scratch` must hold them all and is reordered.
  std::nth_element(scratch, scratch + n / 2, scratch + n);
  return scratch[n / 2];
}

// Per pixel, whether the window median of some channel lies more than t
// above the pixel's own sample (1 in dark). The median is at most the
// window's maximum: only pixels that the maximum exceeds by more than t need
// their median, taken alone; where they are many, the sliding median serves.
bool DarkMap(const Velmora_VIB* src, int32_t size, S t, uint8_t* dark, Velmora_VIB_ProgressFn progress, void* context) {
  // A size of 8 gives r = 4, a 9 x 9 window; a negative size gives r = 0, where the window is the
  // sample itself.
  const int32_t w = src->width, h = src->height, r = size < 0 ? 0 : size / 2;
  const size_t pixels = Velmora_VIB_PlaneSamples(src);
  // The map is shared by the three channels: 0 not dark so far, 1 dark, 2 undecided within the
  // current channel. Each 2 must be settled before the next channel starts, as the caller takes
  // any nonzero value as dark.
  std::fill(dark, dark + pixels, uint8_t(0));
  S* rowMax = Velmora_VIB_PlaneAlloc(src->stride, src->height);
  if (!rowMax) return false;
  const S* in[3] = {src->red, src->green, src->blue};
  for (int c = 0; c < 3; ++c) {
    const S* plane = in[c];
    std::atomic<int64_t> candidates{0};
    // The window maximum (row maxima, then their column maxima) against the
    // sample: 2 marks a pixel whose median is still to be taken.
    Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
      for (int32_t y = first; y < end; ++y) {
        const S* row = plane + Velmora_VIB_Index(src, 0, y);
        S* out = rowMax + Velmora_VIB_Index(src, 0, y);
        for (int32_t x = 0; x < w; ++x) {
          S m = row[x];
          for (int32_t k = std::max(x - r, 0); k <= std::min(x + r, w - 1); ++k) m = std::max(m, row[k]);
          out[x] = m;
        }
      }
    });
    // A separate pass, because the column maxima reach into rows that other bands wrote.
    Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
      int64_t count = 0;
      for (int32_t y = first; y < end; ++y) {
        const uint32_t a = Velmora_VIB_Index(src, 0, y);
        for (int32_t x = 0; x < w; ++x) {
          S m = rowMax[a + uint32_t(x)];
          for (int32_t k = std::max(y - r, 0); k <= std::min(y + r, h - 1); ++k)
            m = std::max(m, rowMax[Velmora_VIB_Index(src, x, k)]);
          // Pixels found dark by an earlier channel are left at 1 and not counted again.
          if (dark[a + uint32_t(x)] == 0 && m - plane[a + uint32_t(x)] > t) dark[a + uint32_t(x)] = 2, ++count;
        }
      }
      candidates += count;
    });
    if (candidates.load() == 0) continue;
    // More than one pixel in eight switches to the median of the whole plane: of 8000 pixels, 1000
    // candidates are still taken singly and 1001 are not.
    if (uint64_t(candidates.load()) * 8 > uint64_t(w) * uint64_t(h)) {
      S* med = Velmora_VIB_MedianChannel(src, plane, size, progress, context);
      if (!med) {
        Velmora_VIB_PlaneFree(rowMax);
        return false;
      }
      Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y)
          for (int32_t x = 0; x < w; ++x) {
            const uint32_t i = Velmora_VIB_Index(src, x, y);
            if (dark[i] == 2) dark[i] = std::max(plane[i], med[i]) - plane[i] > t ? 1 : 0;
          }
      });
      Velmora_VIB_PlaneFree(med);
      continue;
    }
    Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
      // One buffer per band, as WindowMedian reorders it and workers must not share it.
      std::vector<S> scratch(size_t(2 * r + 1) * size_t(2 * r + 1));
      for (int32_t y = first; y < end; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const uint32_t i = Velmora_VIB_Index(src, x, y);
          if (dark[i] != 2) continue;
          const S med = WindowMedian(src, plane, x, y, r, scratch.data());
          dark[i] = std::max(plane[i], med) - plane[i] > t ? 1 : 0;
        }
    });
  }
  Velmora_VIB_PlaneFree(rowMax);
  return true;
}

bool DarkAnomalies(Velmora_VIB* raw, const Velmora_VIB* src, const Velmora_ExtractParams& p,
                   Velmora_VIB_ProgressFn progress, void* context) {
  // The offset counts thirtieths of the maximum, so 15 asks for a median about half the range
  // above the sample.
  const S t = Velmora_VIB_Trunc(double(src->maxValue) * double(p.offset) * (1.0 / 30));
  const size_t pixels = Velmora_VIB_PlaneSamples(src);
  // One byte for each plane sample, row padding included, since the map is addressed with the
  // plane index; a failed allocation returns false and RawMask then returns null.
  std::unique_ptr<uint8_t[]> dark(new (std::nothrow) uint8_t[pixels]);
  if (!dark) return false;
  if (t < 0) {
    std::fill(dark.get(), dark.get() + pixels, uint8_t(1));  // max(sample, median) - sample is never negative
  } else if (!DarkMap(src, p.size, t, dark.get(), progress, context)) {
    return false;
  }
  if (Stop(progress, context, 1, 2)) return false;
  const S* in[3] = {src->red, src->green, src->blue};
  Velmora_VIB_Workers_ForBands(src->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < src->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(src, x, y);
        if (dark[i]) SetAll(raw, i, src->maxValue);
        // Runs after the tagging so that it wins: a pixel bright in all three channels is dropped
        // even where it is dark beside its surroundings.
        if (in[0][i] > p.threshold && in[1][i] > p.threshold && in[2][i] > p.threshold) SetAll(raw, i, 0);
      }
  });
  if (p.op == VELMORA_GEN_DARK_MINIMA) LocalMinimum(raw, src);
  return true;
}

// Operator 8: pixels that both a closing and an opening move, the brightest
// fraction of the product of the two.
bool Noise(Velmora_VIB* raw, const Velmora_VIB* src, const Velmora_ExtractParams& p, Velmora_VIB_ProgressFn progress,
           void* context) {
  const int32_t r = p.size;
  auto twice = [r](const Velmora_VIB* in, Velmora_VIB* (*f)(const Velmora_VIB*, int32_t)) {
    Velmora_VIB* a = f(in, r);
    Velmora_VIB* b = f(a, r);
    Velmora_VIB_Free(a);
    return b;
  };
  // Maximum then minimum closes small dark spots, so closing less source is their depth. The
  // opening below does the reverse and yields the height of bright spots.
  Velmora_VIB* dilated = twice(src, Velmora_VIB_MaxFilter);
  Velmora_VIB* closing = twice(dilated, Velmora_VIB_MinFilter);
  Velmora_VIB_Free(dilated);
  Velmora_VIB* dark = Velmora_VIB_Subtract(closing, src);
  Velmora_VIB_Free(closing);
  Velmora_VIB_Cap(dark, dark->maxValue);
  // These images have no holder, so the early return frees what is still alive.
  if (Stop(progress, context, 1, 2)) {
    Velmora_VIB_Free(dark);
    return false;
  }
  Velmora_VIB* eroded = twice(src, Velmora_VIB_MinFilter);
  Velmora_VIB* opening = twice(eroded, Velmora_VIB_MaxFilter);
  Velmora_VIB_Free(eroded);
  Velmora_VIB* bright = Velmora_VIB_Subtract(src, opening);
  Velmora_VIB_Free(opening);
  Velmora_VIB_Cap(bright, bright->maxValue);
  // The product is 0 wherever either factor is, so a pixel must show in both differences to
  // remain.
  Velmora_VIB_PasteMultiply(dark, bright, 0, 0);
  Velmora_VIB_Free(bright);
  Velmora_VIB_Normalize(dark);
  Velmora_VIB_TagPercentileOfBrightestPixels(dark, double(p.threshold) / double(src->maxValue));
  Velmora_VIB_Paste(raw, dark, 0, 0);
  Velmora_VIB_Free(dark);
  return true;
}

void Disc(Velmora_VIB* raw, const Velmora_VIB* src, S threshold) {
  // The radius is a share of the longer side: 400 x 300 with a threshold of half the maximum gives
  // 200 around (200, 150). A threshold of 0 gives no disc. 64 bits keep the squares from
  // overflowing.
  const int64_t r =
      int64_t(std::trunc(double(std::max(src->width, src->height)) * double(threshold) / double(src->maxValue)));
  const int64_t cx = src->width / 2, cy = src->height / 2;
  for (int32_t y = 0; y < src->height; ++y)
    for (int32_t x = 0; x < src->width; ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r) SetAll(raw, Velmora_VIB_Index(raw, x, y), src->maxValue);
}

// An image of the source's size and depth with R, G and B all 0 (no copy of
// the source's samples, no alpha or luminance plane).
Velmora_VIB* EmptyLike(const Velmora_VIB* src) {
  Velmora_VIB* out = Velmora_VIB_CloneHeaderOnly(src);
  if (!out) Velmora_VIB_OutOfMemory();
  Velmora_VIB_SetMetadata(out, nullptr, 0);
  out->red = Velmora_VIB_PlaneNewZero(out);
  out->green = Velmora_VIB_PlaneNewZero(out);
  out->blue = Velmora_VIB_PlaneNewZero(out);
  return out;
}

// Replaces *raw by a new image, freeing the old one.
void Replace(Velmora_VIB** raw, Velmora_VIB* with) {
  Velmora_VIB_Free(*raw);
  *raw = with;
}

}  // namespace

// `limit` is in 256ths of the maximum: 128 with a maximum of 1024 is 512. Without a blur the work
// image stays as it was.
void Velmora_Extract_ApplyFilterIteration(Velmora_VIB* work, double sigma, int32_t limit, int32_t channel,
                                          Velmora_VIB_ProgressFn progress, void* context) {
  if (!work) return;
  const Velmora_VIB_Held held(Velmora_VIB_FractionalGaussianBlur(work, progress, context, sigma));
  Velmora_VIB* z = held.get();
  if (!z) return;
  const int32_t n = Velmora_VIB_Workers_Count();
  IterationJob* jobs = Velmora_VIB_Workers_NewRecords<IterationJob>(n);
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  // Only the first record is filled here, with an empty row range; RunBands is told through the
  // member pointers which fields hold the rows.
  jobs[0] = IterationJob{work, z, S(int64_t(limit) * int64_t(work->maxValue) / 256), channel, 0, 0};
  Velmora_VIB_Workers_RunBands(IterationRows, jobs, n, work->height, &IterationJob::firstRow, &IterationJob::endRow);
}

// The caller owns the result; null means no source, a failed step or a cancelled run. Operators
// named in neither switch yield an empty image.
Velmora_VIB* Velmora_Extract_RawMask(const Velmora_VIB* src, const Velmora_ExtractParams& p,
                                     Velmora_VIB_ProgressFn progress, void* context,
                                     Velmora_ExtractIterationFn iteration) {
  if (!src) return nullptr;
  const S M = src->maxValue;
  Velmora_VIB_Held held;
  // A reference into the holder, so whatever is assigned to `raw` below is freed on the early
  // returns.
  Velmora_VIB*& raw = held.ref();
  switch (p.op) {
    case VELMORA_GEN_STARS_HIGHLIGHTS:
    case VELMORA_GEN_STARS:
    case VELMORA_GEN_COLOURED_PEAKS:
    case VELMORA_GEN_BRIGHT_PEAKS:
      raw = Iterations(src, p, progress, context, iteration);
      break;
    case VELMORA_GEN_SOBEL:
      raw = Velmora_VIB_Sobel(src);
      if (raw) Velmora_VIB_TagPercentileOfBrightestPixels(raw, double(p.threshold) / double(M));
      break;
    default:
      raw = EmptyLike(src);
      break;
  }
  if (!raw) return nullptr;
  bool ok = true;
  switch (p.op) {
    case VELMORA_GEN_STARS_HIGHLIGHTS:
      if (!Stop(progress, context, 1, 1)) TagHighlights(raw, src, p.channel, p.threshold);
      break;
    case VELMORA_GEN_HIGHLIGHTS:
      TagHighlights(raw, src, p.channel, p.threshold);
      break;
    case VELMORA_GEN_DARK_MINIMA:
    case VELMORA_GEN_DARK:
      ok = DarkAnomalies(raw, src, p, progress, context);
      break;
    case VELMORA_GEN_COLOURED_PEAKS:
    case VELMORA_GEN_BRIGHT_PEAKS:
      for (int32_t y = 0; y < src->height; ++y)
        for (int32_t x = 0; x < src->width; ++x) {
          const uint32_t i = Velmora_VIB_Index(src, x, y);
          const S r = src->red[i], g = src->green[i], b = src->blue[i], w = std::max(r, std::max(g, b));
          bool clear = w < p.threshold;
          if (p.op == VELMORA_GEN_COLOURED_PEAKS && !clear) {
            const double dr = double(w - r), dg = double(w - g), db = double(w - b);
            // The distance from grey at the same peak: with M = 1000, (900, 300, 300) gives 848
            // and stays, while an even (900, 900, 900) gives 0 and goes.
            clear = std::trunc(std::sqrt(dr * dr + dg * dg + db * db)) < 0.33 * double(M);
          }
          if (clear) SetAll(raw, Velmora_VIB_Index(raw, x, y), 0);
        }
      LocalMaximum(raw, src);
      break;
    case VELMORA_GEN_DUST:
      Replace(&raw, Velmora_DustAndScratchesMask(src, double(p.threshold) / double(M)));
      break;
    case VELMORA_GEN_NOISE:
      ok = Noise(raw, src, p, progress, context);
      break;
    case VELMORA_GEN_HBANDING:
    case VELMORA_GEN_VBANDING: {
      Velmora_VIB* band = p.op == VELMORA_GEN_HBANDING
                              ? Velmora_HorizontalBandingMask(src, p.size, double(p.threshold) / double(M))
                              : Velmora_VerticalBandingMask(src, p.size, double(p.threshold) / double(M));
      // Without a band image the empty `raw` stays, so nothing is selected.
      if (band) {
        Replace(&raw, Velmora_RemoveSolorPixelsMask(band));
        Velmora_VIB_Free(band);
      }
      break;
    }
    case VELMORA_GEN_DISC:
      Disc(raw, src, p.threshold);
      break;
    default:
      break;
  }
  if (!ok || !raw || Stop(progress, context, 1, 1)) return nullptr;
  return held.Take();
}

namespace {

// The clean-up to two levels and the combination, in row bands: the raw
// sample capped to 0 .. maximum - 1, the grey trunc(0.333 R + 0.334 G +
// 0.333 B) of the capped samples above 1 is selected; then the previous mask.
struct FinishJob {
  const Velmora_VIB* raw;
  const Velmora_VIB* previous;  // null: replace
  Velmora_VIB* mask;
  int32_t combine;
  int32_t firstRow, endRow;
};

void FinishRows(void* record) {
  const FinishJob* job = static_cast<const FinishJob*>(record);
  const Velmora_VIB* raw = job->raw;
  Velmora_VIB* mask = job->mask;
  const S top = raw->maxValue, M = mask->maxValue;
  const double wR = 0.333, wB = 0.333, wG = 1 - wR - wB;
  auto cap = [top](S v) { return v >= top ? top - 1 : v < 0 ? 0 : v; };
  const Velmora_VIB* prev = job->previous;
  for (int32_t y = job->firstRow; y < job->endRow; ++y) {
    const uint32_t a = Velmora_VIB_Index(raw, 0, y), b = Velmora_VIB_Index(mask, 0, y);
    const uint32_t c = prev ? Velmora_VIB_Index(prev, 0, y) : 0;
    for (int32_t x = 0; x < raw->width; ++x) {
      const uint32_t i = a + uint32_t(x), o = b + uint32_t(x);
      const S grey = Velmora_VIB_Trunc(wG * double(cap(raw->green[i])) + wR * double(cap(raw->red[i])) +
                                       wB * double(cap(raw->blue[i])));
      // A red sample of 4 alone gives 1.33, truncated to 1, and is not selected; 7 gives 2.33 and
      // is.
      const S v = grey > 1 ? M : 0;
      if (!prev) {
        SetAll(mask, o, v);
        continue;
      }
      const S* pv[3] = {prev->red + c, prev->green + c, prev->blue + c};
      S* out[3] = {mask->red + b, mask->green + b, mask->blue + b};
      for (int k = 0; k < 3; ++k) {
        const S q = pv[k][x];
        S n = v;
        // 1 adds: M where either is set. 2 subtracts: the previous sample is kept at its own value
        // unless v is set. 3 intersects: M only where both are set.
        if (job->combine == 1) n = q != 0 ? M : v;
        else if (job->combine == 2) n = q != 0 && v == 0 ? q : 0;
        else if (job->combine == 3) n = q != 0 && v != 0 ? M : 0;
        out[k][x] = n;
      }
    }
  }
}

}  // namespace

// `previous` is only read and stays with its owner; the caller owns the returned mask.
Velmora_VIB* Velmora_Extract_Generate(const Velmora_VIB* src, const Velmora_VIB* previous,
                                      const Velmora_ExtractParams& p, Velmora_VIB_ProgressFn progress, void* context,
                                      Velmora_ExtractIterationFn iteration) {
  const Velmora_VIB_Held heldRaw(Velmora_Extract_RawMask(src, p, progress, context, iteration));
  const Velmora_VIB* raw = heldRaw.get();
  if (!raw) return nullptr;
  // The planes need no clearing, as FinishRows writes the three samples of each pixel.
  Velmora_VIB_Held held(Velmora_VIB_NewNoClear(src->width, src->height));
  Velmora_VIB* mask = held.get();
  // A previous mask of another size, or a combine value outside 1 to 3, is ignored and the new
  // selection stands alone.
  const bool combine = previous && p.combine >= 1 && p.combine <= 3 && previous->width == mask->width &&
                       previous->height == mask->height;
  const int32_t n = Velmora_VIB_Workers_Count();
  FinishJob* jobs = Velmora_VIB_Workers_NewRecords<FinishJob>(n);
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  jobs[0] = FinishJob{raw, combine ? previous : nullptr, mask, p.combine, 0, 0};
  Velmora_VIB_Workers_RunBands(FinishRows, jobs, n, mask->height, &FinishJob::firstRow, &FinishJob::endRow);
  return held.Take();
}
