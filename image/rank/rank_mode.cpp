// Rank filters that read other statistics than the median from the window:
// the mode estimate, the local rank, the contrast-limited local rank and the
// mode estimates that come with the window minimum and maximum.
#include "image/rank/rank_mode.h"

#include <cmath>

#include "image/rank/order_window.h"
#include "image/rank/rank.h"
#include "image/rank/rank_frame.h"

// Turns the sorted samples of a square window around each pixel into one or three output values.
// Four of the five row workers go through Rows, which moves the window over the worker's rows and
// calls a small lambda for each pixel; the contrast-limited one uses the linked-list window
// instead, because it has to walk over every sample. Above the workers, the channel functions fill
// a job record, run a thread entry over it and hand back new planes.
typedef Velmora_VIB_Sample Sample;

namespace {

// Even sizes act as the next odd one: sizes 4 and 5 both give radius 2, a window of 5 x 5. Sizes 0
// and 1 and negative sizes give radius 0, the pixel alone.
inline int32_t Radius(int32_t size) { return size < 0 ? 0 : size / 2; }

// 3 median - 2 mean (integer mean), kept inside the window's range.
inline Sample ModeEstimate(Velmora_VIB_OrderWindow& w) {
  const int64_t mean = w.sum / w.count;
  // In a skewed window this leaves the range of the samples: median 10, mean 7 and maximum 14 give
  // 30 - 14 = 16, which the clamp below brings back to 14.
  int64_t estimate = 3 * int64_t(Velmora_VIB_OrderWindow_Median(&w)) - 2 * mean;
  if (estimate < Velmora_VIB_OrderWindow_Min(&w)) estimate = Velmora_VIB_OrderWindow_Min(&w);
  if (estimate > Velmora_VIB_OrderWindow_Max(&w)) estimate = Velmora_VIB_OrderWindow_Max(&w);
  return Sample(estimate);
}

// Window samples not above the pixel (x, y) itself, minus one.
inline int32_t LocalRank(Velmora_VIB_OrderWindow& w, int32_t x, int32_t y) {
  // Samples equal to the pixel are counted along with the pixel itself, so ties take the highest
  // rank: in a flat window of 9 samples the result is 8, not 0.
  const int32_t count = Velmora_VIB_OrderWindow_CountAtMost(&w, Velmora_VIB_OrderWindow_RankAt(&w, x, y));
  return count > 0 ? count - 1 : 0;
}

// The rows of a worker through the ranked window.
template <typename PixelFn>
void Rows(const Sample* src, int32_t width, int32_t height, int32_t stride, int32_t size, int32_t firstRow,
          int32_t endRow, Velmora_VIB_ProgressFn progress, void* context, PixelFn&& pixel) {
  // The same radius serves both directions, so these filters always see a square window.
  const int32_t r = Radius(size);
  Velmora_VIB_OrderRows(src, width, height, stride, r, r, firstRow, endRow, progress, context, pixel);
}

// The channel operations of the two three-output filters.
void ThreePlanes(const Velmora_VIB* image, const Sample* plane, Sample** mode, Sample** minimum, Sample** maximum,
                 int32_t size, Velmora_VIB_ProgressFn progress, void* context, Velmora_VIB_WorkerFn entry) {
  Velmora_VIB_RankFilterJob record = Velmora_VIB_RankFilterRecord(plane, size, progress, context);
  // Held until the pass is done: a give-up on the way hands all three back.
  Velmora_VIB_HeldPlane dst(Velmora_VIB_PlaneNew(image)), dstMin(Velmora_VIB_PlaneNew(image)),
      dstMax(Velmora_VIB_PlaneNew(image));
  // The record only borrows the planes; the holders own them until Take passes them to the caller.
  record.dst = dst.get();
  record.dstMin = dstMin.get();
  record.dstMax = dstMax.get();
  // The caller's three pointers are set only after this returns, so an early exit leaves them as
  // they were.
  Velmora_VIB_RankFilterRun(image, record, entry, false);
  *mode = dst.Take();
  *minimum = dstMin.Take();
  *maximum = dstMax.Take();
}

}  // namespace

// ---- Mode ----

void Velmora_VIB_ModeAlt(const Sample* src, Sample* dst, int32_t width, int32_t height, int32_t stride, int32_t size,
                         Velmora_VIB_ProgressFn progress, void* context, int32_t firstRow, int32_t endRow) {
  Rows(src, width, height, stride, size, firstRow, endRow, progress, context,
       [&](Velmora_VIB_OrderWindow& w, int32_t x, int32_t y) {
         Velmora_VIB_PlaneAt(dst, stride, x, y) = ModeEstimate(w);
       });
}

VELMORA_RANK_FILTER(Mode, false)

// ---- Local rank ----

void Velmora_VIB_LHOAlt(const Sample* src, Sample* dst, int32_t width, int32_t height, int32_t stride, int32_t size,
                        Velmora_VIB_ProgressFn progress, void* context, int32_t firstRow, int32_t endRow) {
  // The rank is stored as it is, not scaled to the sample range: a 5 x 5 window gives 0 to 24
  // whatever the image's maximum value.
  Rows(src, width, height, stride, size, firstRow, endRow, progress, context,
       [&](Velmora_VIB_OrderWindow& w, int32_t x, int32_t y) {
         Velmora_VIB_PlaneAt(dst, stride, x, y) = LocalRank(w, x, y);
       });
}

VELMORA_RANK_FILTER(LHO, false)

// ---- Contrast-limited local rank ----

void Velmora_VIB_CLAHEAlt(const Sample* src, Sample* dst, int32_t width, int32_t height, int32_t stride, int32_t size,
                          Velmora_VIB_ProgressFn progress, void* context, int32_t firstRow, int32_t endRow,
                          Sample maxValue) {
  // The result is weight x pixel + (1 - weight) x equalised rank. The weight falls as the window's
  // deviation grows, so flat areas keep their pixels and areas of strong contrast move towards
  // their local rank.
  const int32_t r = Radius(size);
  const int32_t n = (2 * r + 1) * (2 * r + 1);
  const double m = double(maxValue);
  // mOverN is the height of one rank step: 255 / 9 = 28.33 for a 3 x 3 window and a maximum of
  // 255.
  const double invN = 1.0 / double(n), invM = 1.0 / m, mOverN = m * invN;
  Velmora_VIB_RankRows(src, width, height, stride, r, r, false, firstRow, endRow, 1, progress, context,
                       [&](const Velmora_VIB_RankWindow& w, int32_t x, int32_t y) {
                         const Sample p = Velmora_VIB_PlaneAt(src, stride, x, y);
                         const int64_t mean = w.sum / w.count;
                         // One walk from the bottom: the rank of p and the sum of squared deviations.
                         double z = 0.0;
                         int32_t below = 0;
                         // The walk goes on past p, since the squared deviations need every
                         // sample. Samples equal to p count as well, so below includes p itself,
                         // which is taken off again afterwards.
                         for (const Velmora_VIB_MedianNode* node = w.bottom; node; node = node->prev) {
                           if (node->value <= p) ++below;
                           const double d = double(int64_t(node->value) - mean);
                           z += d * d;
                         }
                         const double rank = double(below > 0 ? below - 1 : 0);
                         // The standard deviation as a fraction of the maximum value; the next
                         // line caps it at 1 so that the weight cannot become negative.
                         const double s = std::sqrt(z * invN) * invM;
                         const double d = 1.0 - (s < 1.0 ? s : 1.0);
                         // The fifth power makes the pixel's share drop fast: s = 0 keeps all of
                         // it, s = 0.1 keeps 0.59 and s = 0.5 only 0.03.
                         const double weight = d * (d * d * (d * d));
                         // Cut to a whole level before blending: rank 4 of 9 with maximum 255
                         // gives 113. The top rank, 8, gives 226, so this term stays below the
                         // maximum.
                         const double equalised = double(int64_t(rank * mOverN));
                         Velmora_VIB_PlaneAt(dst, stride, x, y) =
                             Sample(weight * double(p) + equalised * (1.0 - weight));
                       });
}

VELMORA_RANK_FILTER_THREAD_START(CLAHE)

Sample* Velmora_VIB_CLAHEChannel(const Velmora_VIB* image, const Sample* plane, int32_t size,
                                 Velmora_VIB_ProgressFn progress, void* context, Sample maxValue) {
  Velmora_VIB_RankFilterJob record = Velmora_VIB_RankFilterRecord(plane, size, progress, context);
  // The one setting the common record call does not take; the workers need it, so it has to be set
  // before the record is run.
  record.maxValue = maxValue;
  return Velmora_VIB_RankFilterPlane(image, record, Velmora_VIB_CLAHEAltThreadStart);
}

Velmora_VIB* Velmora_VIB_CLAHE(const Velmora_VIB* image, int32_t size, Velmora_VIB_ProgressFn progress, void* context) {
  return Velmora_VIB_RankFilterImage(image, false, [&](const Sample* plane) {
    return Velmora_VIB_CLAHEChannel(image, plane, size, progress, context, image->maxValue);
  });
}

// ---- Mode estimate with minimum and maximum ----

void Velmora_VIB_ModeAndMinMaxAlt(const Sample* src, Sample* dst, Sample* dstMin, Sample* dstMax, int32_t width,
                                  int32_t height, int32_t stride, int32_t size, Velmora_VIB_ProgressFn progress,
                                  void* context, int32_t firstRow, int32_t endRow) {
  // All three planes must be present here, as none is checked for null. The clamp in ModeEstimate
  // keeps the estimate between the other two planes at every pixel.
  Rows(src, width, height, stride, size, firstRow, endRow, progress, context,
       [&](Velmora_VIB_OrderWindow& w, int32_t x, int32_t y) {
         Velmora_VIB_PlaneAt(dst, stride, x, y) = ModeEstimate(w);
         Velmora_VIB_PlaneAt(dstMin, stride, x, y) = Velmora_VIB_OrderWindow_Min(&w);
         Velmora_VIB_PlaneAt(dstMax, stride, x, y) = Velmora_VIB_OrderWindow_Max(&w);
       });
}

VELMORA_RANK_FILTER_THREAD_START(ModeAndMinMax)

void Velmora_VIB_ModeAndMinMaxChannel(const Velmora_VIB* image, const Sample* plane, Sample** mode, Sample** minimum,
                                      Sample** maximum, int32_t size, Velmora_VIB_ProgressFn progress, void* context) {
  ThreePlanes(image, plane, mode, minimum, maximum, size, progress, context, Velmora_VIB_ModeAndMinMaxAltThreadStart);
}

// ---- Bisection mode with minimum and maximum ----

Sample Velmora_VIB_RankWindow_BisectionMode(const Velmora_VIB_RankWindow* window) {
  // Narrows the value range lo .. hi around a dense part of the window. The window must be built,
  // so that both ends and the median exist. For 1 2 3 4 5 6 7 8 100 the search goes to 100 (8
  // samples below, hi = 100, u = 8), then to 8 (7 below, hi = 8, u = 7), then to 4, where 3 below
  // equals 7 / 2, and returns 4.
  int64_t lo = window->bottom->value, hi = window->top->value;
  int32_t u = window->count;
  const Velmora_VIB_MedianNode* cur = window->median;
  for (;;) {
    const int64_t mid = (lo + hi) / 2;
    // The cursor stays where the last round left it and moves only towards the new middle. Coming
    // from below it stops at the first value not under mid, coming from above at the first not
    // over it.
    if (cur->value < mid) {
      while (cur->prev && cur->value < mid) cur = cur->prev;
    } else if (cur->value > mid) {
      while (cur->next && cur->value > mid) cur = cur->next;
    }
    // Counted down to the bottom of the whole window, not just to lo, and by position, so equal
    // values further down the list count too.
    int32_t below = 0;
    for (const Velmora_VIB_MedianNode* node = cur->next; node; node = node->next) ++below;
    const Sample v = cur->value;
    const int32_t half = u / 2;
    if (half < below) {
      hi = v;
      // Both this update and the one for lo make u strictly smaller, falling back to u - 1 where
      // the count would not; this is what ends the loop.
      u = u > below ? below : u - 1;
    } else if (half == below) {
      return v;
    } else {
      lo = v;
      u = below > 0 ? u - below : u - 1;
    }
    if (u <= 1 || lo == hi) return v;
    // With two samples left neither is preferred, and the middle of the remaining range is
    // returned, which need not be a value of the window.
    if (u == 2) return Sample((lo + hi) / 2);
  }
}

void Velmora_VIB_ModeHRMAndMinMaxAlt(const Sample* src, Sample* dst, Sample* dstMin, Sample* dstMax, int32_t width,
                                     int32_t height, int32_t stride, int32_t size, Velmora_VIB_ProgressFn progress,
                                     void* context, int32_t firstRow, int32_t endRow) {
  Rows(src, width, height, stride, size, firstRow, endRow, progress, context,
       [&](Velmora_VIB_OrderWindow& w, int32_t x, int32_t y) {
         // A null dst skips the bisection search as well, not just the store.
         if (dst) Velmora_VIB_PlaneAt(dst, stride, x, y) = Velmora_VIB_OrderWindow_BisectionMode(&w);
         if (dstMin) Velmora_VIB_PlaneAt(dstMin, stride, x, y) = Velmora_VIB_OrderWindow_Min(&w);
         if (dstMax) Velmora_VIB_PlaneAt(dstMax, stride, x, y) = Velmora_VIB_OrderWindow_Max(&w);
       });
}

VELMORA_RANK_FILTER_THREAD_START(ModeHRMAndMinMax)

void Velmora_VIB_ModeHRMAndMinMaxChannel(const Velmora_VIB* image, const Sample* plane, Sample** mode, Sample** minimum,
                                         Sample** maximum, int32_t size, Velmora_VIB_ProgressFn progress,
                                         void* context) {
  ThreePlanes(image, plane, mode, minimum, maximum, size, progress, context,
              Velmora_VIB_ModeHRMAndMinMaxAltThreadStart);
}
