// Stretch and detail inheritance.
#include "image/tone/inherit_stretch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "image/compose/paste.h"
#include "image/core/workers.h"
#include "image/tone/levels.h"

namespace {

// Carries tonal work between images of equal size by comparing them pixel by pixel. One path adds
// the difference of two images to a target, after shrinking it by factors measured over the whole
// picture. Another averages one image's grey levels per level bin of the other, fills the gaps and
// either remaps the target through that curve or returns it as a table. The target is changed in
// place, while the images compared are only read.
typedef Velmora_VIB_Sample Sample;

// Summing in 64 bits keeps three large samples from overflowing. The division drops the fraction,
// so 10, 20 and 31 give 20, and the result is not clamped here.
int64_t MeanLevel(const Velmora_VIB* image, uint32_t i) {
  return (int64_t(image->red[i]) + int64_t(image->green[i]) + int64_t(image->blue[i])) / 3;
}

int64_t Limit(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Detail transfer shared by both forms; `linear` may be null.
void InheritDetailWith(Velmora_VIB* target, const Velmora_VIB* base, const Velmora_VIB* detailed,
                       const Velmora_VIB* linear) {
  const int64_t M = target->maxValue;
  // A working image owned by this function: the gain and the scaling are written into it, and it
  // is freed at the end.
  Velmora_VIB* delta = Velmora_VIB_Subtract(detailed, base);
  Sample* t[3] = {target->red, target->green, target->blue};
  Sample* d[3] = {delta->red, delta->green, delta->blue};
  const Sample* s[3] = {base->red, base->green, base->blue};
  const Sample* q[3] = {nullptr, nullptr, nullptr};
  if (linear) {
    q[0] = linear->red;
    q[1] = linear->green;
    q[2] = linear->blue;
  }
  // Each band of rows on a worker: its pixels' deltas, and its extremes,
  // merged under a lock (a largest and a smallest do not depend on order).
  int64_t hi = 0, lo = M, over = 0, under = 0;
  std::mutex merge;
  Velmora_VIB_Workers_ForBands(target->height, [&](int32_t first, int32_t end) {
    int64_t bandHi = 0, bandLo = M, bandOver = 0, bandUnder = 0;
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < target->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(target, x, y);
        for (int c = 0; c < 3; ++c) {
          if (linear) {
            const double qc = double(q[c][i]);
            if (qc != 0) {
              const double sq = double(s[c][i]) / qc;
              // The reference divides both target and base, so it cancels apart from rounding and
              // the gain is target / base: with target 300, base 200 and reference 100, a delta of
              // 10 becomes 15. Where the reference is zero or its ratio to the base is not
              // positive, the delta stays as it is.
              if (sq > 0) d[c][i] = Velmora_VIB_Trunc(((double(t[c][i]) / qc) / sq) * double(d[c][i]));
            }
          }
          // Taken after the gain, so the extremes describe the deltas that will really be added.
          const int64_t dc = d[c][i], sum = int64_t(t[c][i]) + dc;
          if (dc > bandHi) bandHi = dc;
          if (dc < bandLo) bandLo = dc;
          if (sum - M > bandOver) bandOver = sum - M;
          if (-sum > bandUnder) bandUnder = -sum;
        }
      }
    std::lock_guard<std::mutex> hold(merge);
    hi = std::max(hi, bandHi), lo = std::min(lo, bandLo);
    over = std::max(over, bandOver), under = std::max(under, bandUnder);
  });
  // The largest rise is set against itself plus the worst overshoot: with hi 1000 and over 250 the
  // factor is 0.8, and a delta of 500 becomes 400. The test avoids 0 / 0 when nothing rises.
  const double kPos = hi + over != 0 ? double(hi) / double(hi + over) : 1.0;
  const double kNeg = lo - under != 0 ? double(lo) / double(lo - under) : 1.0;
  // A second pass, because both factors depend on the extremes of the whole image.
  Velmora_VIB_Workers_ForBands(target->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < target->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(target, x, y);
        for (int c = 0; c < 3; ++c)
          d[c][i] = d[c][i] < 0 ? Velmora_VIB_Trunc(kNeg * double(d[c][i])) : Velmora_VIB_Trunc(double(d[c][i]) * kPos);
      }
  });
  Sample* tp[5];
  Sample* dp[5];
  // Only red, green and blue were scaled above; any other plane paired here is added with its
  // delta as the subtraction left it. Pairs with a missing plane are skipped.
  Velmora_VIB_EnumerateSourceAndDestinationChannels(target, delta, tp, dp);
  const int32_t h = target->height < delta->height ? target->height : delta->height;
  const int32_t w = target->width < delta->width ? target->width : delta->width;
  for (int p = 0; p < 5; ++p) {
    if (!tp[p] || !dp[p]) continue;
    Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
      for (int32_t y = first; y < end; ++y)
        for (int32_t x = 0; x < w; ++x) tp[p][Velmora_VIB_Index(target, x, y)] += dp[p][Velmora_VIB_Index(delta, x, y)];
    });
  }
  Velmora_VIB_Cap(target, Sample(M - 1));
  Velmora_VIB_Free(delta);
}

}  // namespace

void Velmora_VIB_InheritStretch(Velmora_VIB* target, const Velmora_VIB* first, const Velmora_VIB* second) {
  const int B = kVelmora_StretchCurveBits;
  const int32_t bins = int32_t(1) << B;
  const int sh = target->bitsPerChannel > B ? target->bitsPerChannel - B : 0;
  const int64_t M = target->maxValue;
  // Sums in 64 bits: a bin may collect millions of levels in any build.
  std::vector<int64_t> sum(size_t(bins), 0), curve(size_t(bins), 0), table(size_t(bins), 0);
  std::vector<uint32_t> count(size_t(bins), 0);
  int64_t low = M;
  for (int32_t y = 0; y < target->height; ++y)
    for (int32_t x = 0; x < target->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(target, x, y);
      const int64_t a = Limit(MeanLevel(first, i), 0, M - 1), b = Limit(MeanLevel(second, i), 0, M - 1);
      const int64_t bin = Limit(a >> sh, 0, bins - 1);
      sum[size_t(bin)] += b;
      count[size_t(bin)] += 1;
      if (b < low) low = b;
    }
  // Both ends are pinned whatever fell into them, so the curve starts at the lowest level seen in
  // `second`, ends at M - 1, and every gap lies between two filled bins.
  sum[0] = low;
  count[0] = 1;
  sum[size_t(bins - 1)] = M - 1;
  count[size_t(bins - 1)] = 1;

  int32_t prev = 0, floor = 0;
  for (int32_t i = 0; i < bins; ++i) {
    if (count[size_t(i)] == 0) continue;
    int64_t v = sum[size_t(i)] / int64_t(count[size_t(i)]);
    // A bin whose mean drops below the last filled one is raised to it, which keeps the curve from
    // falling.
    if (v < curve[size_t(prev)]) v = curve[size_t(prev)];
    curve[size_t(i)] = v;
    const int64_t gap = i - prev;
    // Fills the empty bins backwards on a straight line: between bin 10 at 100 and bin 14 at 200,
    // w = 1 gives bin 13 the value 175.
    for (int64_t w = 1; w < gap; ++w)
      curve[size_t(i - w)] = (w * curve[size_t(prev)] + (gap - w) * curve[size_t(i)]) / gap;
    prev = i;
    // Ends up as the last filled bin still at the lowest level, where the flat start of the curve
    // stops.
    if (v == low) floor = i;
  }
  // Skips the flat start and spreads the rest over the whole index. With 2^16 bins and floor 16384
  // the spread is 0.75, so entry 32768 reads bin 40960; the index never passes the last bin.
  const double spread = double(bins - floor) * std::ldexp(1.0, -B);
  for (int32_t j = 0; j < bins; ++j) table[size_t(j)] = curve[size_t(floor + int32_t(double(j) * spread))];

  const double inv = 1.0 / std::ldexp(1.0, sh);
  Sample* planes[3] = {target->red, target->green, target->blue};
  for (Sample* p : planes)
    for (int32_t y = 0; y < target->height; ++y)
      for (int32_t x = 0; x < target->width; ++x) {
        Sample& s = p[Velmora_VIB_Index(target, x, y)];
        const int64_t u = Limit(s, 0, M - 1);
        const int64_t v = Limit(u >> sh, 0, bins - 1);
        // Position inside the bin, used to blend two neighbouring entries: with sh 8, level 1000
        // lies in bin 3 at 232 / 256 = 0.90625. With sh 0 each level below the bin count takes its
        // entry unblended.
        const double t = double(u - (v << sh)) * inv;
        const double next = v <= bins - 2 ? double(table[size_t(v + 1)]) : double(M - 1);
        s = Velmora_VIB_Trunc(t * next + (1 - t) * double(table[size_t(v)]));
      }
  Velmora_VIB_Cap(target, Sample(M - 1));
}

void Velmora_VIB_InheritDetail(Velmora_VIB* target, const Velmora_VIB* base, const Velmora_VIB* detailed) {
  InheritDetailWith(target, base, detailed, nullptr);
}

void Velmora_VIB_InheritDetailWithLinearReference(Velmora_VIB* target, const Velmora_VIB* base,
                                                  const Velmora_VIB* detailed, const Velmora_VIB* linear) {
  InheritDetailWith(target, base, detailed, linear);
}

double* Velmora_VIB_ExtractHistogramTransformTable(const Velmora_VIB* first, const Velmora_VIB* second) {
  const int T = kVelmora_TransformTableBits;
  const int64_t bins = int64_t(1) << T;
  double* table = static_cast<double*>(std::calloc(size_t(bins), sizeof(double)));
  uint32_t* count = static_cast<uint32_t*>(std::calloc(size_t(bins), sizeof(uint32_t)));
  if (!table || !count) Velmora_VIB_OutOfMemory();
  const double mA = double(first->maxValue);
  // Both images are normalised by the maximum of `first`.
  const double toBin = 1.0 / (mA * std::ldexp(1.0, -T)), toLevel = 1.0 / mA;
  for (int32_t y = 0; y < first->height; ++y)
    for (int32_t x = 0; x < first->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(first, x, y);
      const double scaled = double(MeanLevel(first, i)) * toBin;
      // Clamped before the cast, since the maximum level itself scales to 2^T, one past the last
      // bin.
      const int64_t bin = scaled <= 0 ? 0 : (scaled >= double(bins - 1) ? bins - 1 : int64_t(scaled));
      table[bin] += double(MeanLevel(second, i)) * toLevel;
      count[bin] += 1;
    }
  // Fixing the ends at 0 and 1 replaces what was collected there and gives the gap filling a
  // filled neighbour on both sides. Unlike the curve of InheritStretch, the means between them may
  // fall.
  table[0] = 0;
  count[0] = 1;
  table[bins - 1] = 1;
  count[bins - 1] = 1;
  for (int64_t i = 1; i < bins; ++i)
    if (count[i] > 1) {
      table[i] /= double(count[i]);
      count[i] = 1;
    }
  for (int64_t g = 1; g < bins; ++g) {
    if (count[g] != 0) continue;
    int64_t e = g;
    while (count[e] == 0) ++e;  // the last bin is always filled
    // Bins g to e - 1 are empty and g - 1 is filled: for g = 5 and e = 8, entry 5 takes three
    // quarters of entry 4 and one quarter of entry 8.
    for (int64_t j = g; j < e; ++j)
      table[j] = (double(e - j) * table[g - 1] + double(j - g + 1) * table[e]) / double(e - g + 1);
    g = e;
  }
  std::free(count);
  return table;
}
