// The median of the square window and of a one-row window.
#include "image/rank/rank_median.h"

#include <algorithm>

#include "image/rank/order_window.h"
#include "image/rank/rank.h"
#include "image/rank/rank_frame.h"

// Fills rows firstRow up to, not including, endRow of dst with medians of src. Square windows of
// half size up to 2 go to the vectorised row functions; larger ones, and one-row windows of every
// size, go through row drivers that hand each pixel's window to a lambda, which stores its median.
typedef Velmora_VIB_Sample Sample;

namespace {

// Windows up to 5 x 5 take the vectorised path; it gives the same medians.
constexpr int32_t kSmallMedianRadius = 2;

}  // namespace

void Velmora_VIB_MedianAlt(const Sample* src, Sample* dst, int32_t width, int32_t height, int32_t stride, int32_t size,
                           Velmora_VIB_ProgressFn progress, void* context, int32_t firstRow, int32_t endRow) {
  const int32_t r = size < 0 ? 0 : size / 2;
  if (r <= kSmallMedianRadius) {
    // The row functions clamp row numbers to 0 .. height - 1, a range that needs at least one row.
    if (width <= 0 || height <= 0) return;
    for (int32_t y = firstRow; y < endRow;) {
      // Neighbouring 3 x 3 rows share sorted source rows, so they go in groups; endRow - y cuts
      // the last one: seven rows run as 3, 3, 1.
      const int32_t count = r == 1 ? std::min(kVelmora_VIB_MedianSmallRowsMax, endRow - y) : 1;
      if (r == 1) Velmora_VIB_MedianSmallRows(src, dst, width, height, stride, y, count);
      else Velmora_VIB_MedianSmallRow(src, dst, width, height, stride, r, y);
      // This loop is what advances y. Progress comes after the whole group is written, so a stop
      // leaves complete rows.
      for (const int32_t end = y + count; y < end; ++y)
        if (Velmora_VIB_ReportProgress(progress, context, y, height)) return;
    }
    return;
  }
  Velmora_VIB_OrderRows(src, width, height, stride, r, r, firstRow, endRow, progress, context,
                        [&](Velmora_VIB_OrderWindow& w, int32_t x, int32_t y) {
                          Velmora_VIB_PlaneAt(dst, stride, x, y) = Velmora_VIB_OrderWindow_Median(&w);
                        });
}

VELMORA_RANK_FILTER(Median, false)

void Velmora_VIB_MedianHorizontalAlt(const Sample* src, Sample* dst, int32_t width, int32_t height, int32_t stride,
                                     int32_t size, Velmora_VIB_ProgressFn progress, void* context, int32_t firstRow,
                                     int32_t endRow) {
  const int32_t r = size < 0 ? 0 : size / 2;
  Velmora_VIB_RankRows(src, width, height, stride, r, 0, false, firstRow, endRow, 1, progress, context,
                       [&](const Velmora_VIB_RankWindow& w, int32_t x, int32_t y) {
                         Velmora_VIB_PlaneAt(dst, stride, x, y) = w.median->value;
                       });
}

VELMORA_RANK_FILTER(MedianHorizontal, false)
