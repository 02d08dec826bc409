// Mean of the median half: the median and the N / 4 values on each side of it
// in the sorted window, averaged plainly (square and rectangular windows) or
// weighted by the distance of each sample from the pixel.
#include "image/rank/rank_mean.h"

#include <cmath>
#include <cstdlib>

#include "image/rank/rank.h"
#include "image/rank/rank_frame.h"
#include "image/rank/rank_mean_small.h"

// Averages the middle of each pixel's sorted window, starting at the median node and stepping
// equally far along both directions of the list. An image call sends its planes one by one through
// a channel call, which fills a record and starts workers that share the source and destination
// planes but write only their own rows. The plain means run in bands and bypass the list for a few
// small windows; the weighted mean runs on interleaved rows and also needs each node's position.
typedef Velmora_VIB_Sample Sample;

namespace {

// Sizes 4 and 5 both give 2; sizes 0, 1 and negative ones give 0, a window of the pixel alone.
inline int32_t Radius(int32_t size) { return size < 0 ? 0 : size / 2; }

// The plain mean of the central 2f + 1 values, f = N / 4.
inline Sample CentralMean(const Velmora_VIB_RankWindow& w) {
  // A 3 x 3 window has N = 9, so f = 2 and five values are averaged. The median of an odd N has (N
  // - 1) / 2 nodes on either side, never fewer than f, so the walk stays inside the list. With N =
  // 1 the loop is skipped and the sample comes back unchanged.
  const int32_t f = w.count / 4;
  int64_t sum = w.median->value;
  const Velmora_VIB_MedianNode* up = w.median;
  const Velmora_VIB_MedianNode* down = w.median;
  for (int32_t i = 0; i < f; ++i) {
    up = up->prev;
    down = down->next;
    sum += int64_t(up->value) + int64_t(down->value);
  }
  return Sample(sum / (2 * f + 1));
}

const Velmora_VIB_RankFilterJob& Job(void* job) { return *static_cast<const Velmora_VIB_RankFilterJob*>(job); }

void RectangularRows(const Sample* src, Sample* dst, int32_t width, int32_t height, int32_t stride, int32_t rx,
                     int32_t ry, Velmora_VIB_ProgressFn progress, void* context, int32_t firstRow, int32_t endRow) {
  // The 5 x 5, 5 x 1 and 1 x 5 windows give the same mean without a list. This branch checks for
  // an empty image itself, because the row routine clamps to height - 1; the list path has that
  // check in its row loop.
  if (Velmora_VIB_CentralMeanSmallFits(rx, ry)) {
    if (width <= 0 || height <= 0) return;
    for (int32_t y = firstRow; y < endRow; ++y) {
      Velmora_VIB_CentralMeanSmallRow(src, dst, width, height, stride, rx, ry, y);
      if (Velmora_VIB_ReportProgress(progress, context, y, height)) return;
    }
    return;
  }
  Velmora_VIB_RankRows(src, width, height, stride, rx, ry, false, firstRow, endRow, 1, progress, context,
                       [&](const Velmora_VIB_RankWindow& w, int32_t x, int32_t y) {
                         Velmora_VIB_PlaneAt(dst, stride, x, y) = CentralMean(w);
                       });
}

}  // namespace

// ---- Square window ----

void Velmora_VIB_MeanOfMedianHalfAlt(const Sample* src, Sample* dst, int32_t width, int32_t height, int32_t stride,
                                     int32_t size, Velmora_VIB_ProgressFn progress, void* context, int32_t firstRow,
                                     int32_t endRow) {
  const int32_t r = Radius(size);
  RectangularRows(src, dst, width, height, stride, r, r, progress, context, firstRow, endRow);
}

VELMORA_RANK_FILTER(MeanOfMedianHalf, true)

// ---- Rectangular window ----

void Velmora_VIB_MeanOfMedianHalfCustomXYWindowAlt(const Sample* src, Sample* dst, int32_t width, int32_t height,
                                                   int32_t stride, int32_t widthSize, int32_t heightSize,
                                                   Velmora_VIB_ProgressFn progress, void* context, int32_t firstRow,
                                                   int32_t endRow) {
  RectangularRows(src, dst, width, height, stride, Radius(widthSize), Radius(heightSize), progress, context, firstRow,
                  endRow);
}

// Only the thread entry comes from a macro, since the full set passes a single size and this
// filter has two.
VELMORA_RANK_FILTER_THREAD_START(MeanOfMedianHalfCustomXYWindow)

Sample* Velmora_VIB_MeanOfMedianHalfCustomXYWindowChannel(const Velmora_VIB* image, const Sample* plane,
                                                          int32_t widthSize, int32_t heightSize,
                                                          Velmora_VIB_ProgressFn progress, void* context) {
  Velmora_VIB_RankFilterJob record = Velmora_VIB_RankFilterRecord(plane, widthSize, progress, context);
  // The record helper leaves this field zero, which would mean a window one row high, so it must
  // be set before the run.
  record.windowHeight = heightSize;
  return Velmora_VIB_RankFilterPlane(image, record, Velmora_VIB_MeanOfMedianHalfCustomXYWindowAltThreadStart);
}

Velmora_VIB* Velmora_VIB_MeanOfMedianHalfCustomXYWindow(const Velmora_VIB* image, int32_t widthSize, int32_t heightSize,
                                                        Velmora_VIB_ProgressFn progress, void* context) {
  return Velmora_VIB_RankFilterImage(image, true, [&](const Sample* plane) {
    return Velmora_VIB_MeanOfMedianHalfCustomXYWindowChannel(image, plane, widthSize, heightSize, progress, context);
  });
}

// ---- Square window weighted by distance ----

void Velmora_VIB_MeanOfMedianHalfDistanceWeightedAlt(void* job) {
  const Velmora_VIB_RankFilterJob& j = Job(job);
  const int32_t r = Radius(j.windowSize);
  // Offsets from the pixel run from 0 to r in each direction, so one quadrant indexed by absolute
  // offsets serves the whole window. For r = 1 the centre weighs 256 and a direct neighbour 215.
  // Each worker builds its own table.
  const int32_t side = r + 1;
  // W[i][j] = trunc(256 exp(-(i^2 + j^2) ln 2 / (r + 1)^2)): 256 at the centre, 64 at the far corner.
  int64_t* weights = static_cast<int64_t*>(std::malloc(size_t(side) * size_t(side) * sizeof(int64_t)));
  if (!weights) Velmora_VIB_OutOfMemory();
  const double factor = -(1.0 / (double(side) * double(side))) * 0.6931471805599453;
  for (int32_t i = 0; i < side; ++i)
    for (int32_t k = 0; k < side; ++k)
      weights[size_t(i) * size_t(side) + size_t(k)] =
          int64_t(256.0 * std::exp((double(k) * double(k) + double(i) * double(i)) * factor));
  Sample* dst = j.dst;
  const int32_t stride = j.stride;
  // Positions are requested because the weights depend on each node's row and column. The end is
  // the image height and the step is endRow, which holds the worker count here; running this entry
  // in bands would visit the wrong rows.
  Velmora_VIB_RankRows(
      j.src, j.width, j.height, stride, r, r, true, j.firstRow, j.height, j.endRow, j.progress, j.context,
      [&](const Velmora_VIB_RankWindow& w, int32_t x, int32_t y) {
        const int32_t f = int32_t(double(w.count) * 0.25);
        auto weigh = [&](const Velmora_VIB_MedianNode* node, int64_t* sum, int64_t* total) {
          const int64_t weight =
              weights[size_t(std::abs(y - node->row)) * size_t(side) + size_t(std::abs(x - node->column))];
          *sum += weight * int64_t(node->value);
          *total += weight;
        };
        int64_t sum = 0, total = 0;
        weigh(w.median, &sum, &total);
        const Velmora_VIB_MedianNode* up = w.median;
        const Velmora_VIB_MedianNode* down = w.median;
        for (int32_t i = 0; i < f; ++i) {
          up = up->prev;
          down = down->next;
          weigh(up, &sum, &total);
          weigh(down, &sum, &total);
        }
        // Every weight is at least 64, so total cannot be zero. Dividing by the weights actually
        // used keeps a window of equal samples at its value, despite their truncation.
        Velmora_VIB_PlaneAt(dst, stride, x, y) = Sample(sum / total);
      });
  std::free(weights);
}

Sample* Velmora_VIB_MeanOfMedianHalfDistanceWeightedChannel(const Velmora_VIB* image, const Sample* plane, int32_t size,
                                                            Velmora_VIB_ProgressFn progress, void* context) {
  Velmora_VIB_RankFilterJob record = Velmora_VIB_RankFilterRecord(plane, size, progress, context);
  Velmora_VIB_HeldPlane dst(Velmora_VIB_PlaneNew(image));  // while the pass may give up
  record.dst = dst.get();
  // The shared plane helper always runs bands, so this channel allocates its plane and asks for
  // interleaving itself.
  Velmora_VIB_RankFilterRun(image, record, Velmora_VIB_MeanOfMedianHalfDistanceWeightedAlt, true);
  return dst.Take();
}

Velmora_VIB* Velmora_VIB_MeanOfMedianHalfDistanceWeighted(const Velmora_VIB* image, int32_t size,
                                                          Velmora_VIB_ProgressFn progress, void* context) {
  return Velmora_VIB_RankFilterImage(image, false, [&](const Sample* plane) {
    return Velmora_VIB_MeanOfMedianHalfDistanceWeightedChannel(image, plane, size, progress, context);
  });
}
