// Exact order statistics of the clamped sliding window, tile by tile: the
// samples a tile's windows can reach are sorted once and replaced by their
// ranks among the tile's distinct values; the window is then a histogram over
// those ranks (fine counts and counts per block of 64 ranks) that slides one
// column or one row at a time, in a snake over the tile. A cursor (a rank and
// the number of window samples below it) answers the k-th smallest value and
// the number of samples below a value by walking from where it last stood.
//
// The window of (x, y) is the multiset of src(clamp(x + dx), clamp(y + dy)) for
// |dx| <= rx, |dy| <= ry: the same samples as the sorted list window, so every
// statistic that reads only values gives the list's answer.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

struct Velmora_VIB_OrderCursor {
  int32_t rank;   // a rank of the tile, 0 .. ranks
  int32_t below;  // window samples of a smaller rank
};

struct Velmora_VIB_OrderWindow {
  int32_t rx, ry;
  int32_t count;  // (2 rx + 1) (2 ry + 1)
  int32_t ranks;  // distinct values of the tile
  int32_t low, high;
  int64_t sum;
  Velmora_VIB_OrderCursor median;
  // The tile: its source rectangle and the rank of each of its samples.
  int32_t left, top, columns;
  const uint32_t* rankOf;
  Velmora_VIB_Sample* values;  // ascending, one per rank
  uint32_t* fine;              // window samples per rank (padded to whole blocks)
  uint32_t* coarse;            // window samples per block of 64 ranks
  // Scratch of the tile build.
  uint32_t* ranksOfTile;
  uint64_t* keys;
  int32_t capacity;  // samples a tile may hold
  int32_t tile;      // output rows and columns of a tile
};

bool Velmora_VIB_OrderWindow_Init(Velmora_VIB_OrderWindow* w, int32_t rx, int32_t ry, int32_t width, int32_t height);
void Velmora_VIB_OrderWindow_Free(Velmora_VIB_OrderWindow* w);

// Ranks the samples that the windows of output rows y0 .. y1 - 1 and columns
// x0 .. x1 - 1 reach, and builds the window of (x0, y0).
void Velmora_VIB_OrderWindow_Tile(Velmora_VIB_OrderWindow* w, const Velmora_VIB_Sample* src, int32_t width,
                                  int32_t height, int32_t stride, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// Moves the window from (x, y) to (x + dx, y + dy), one of the two steps being 0 and the other +-1.
void Velmora_VIB_OrderWindow_Step(Velmora_VIB_OrderWindow* w, int32_t width, int32_t height, int32_t x, int32_t y,
                                  int32_t dx, int32_t dy);

inline uint32_t Velmora_VIB_OrderWindow_RankAt(const Velmora_VIB_OrderWindow* w, int32_t x, int32_t y) {
  return w->rankOf[size_t(uint32_t(y - w->top)) * size_t(uint32_t(w->columns)) + size_t(uint32_t(x - w->left))];
}

// Moves the cursor to the rank that holds the k-th smallest sample (k from 0).
void Velmora_VIB_OrderCursor_Kth(const Velmora_VIB_OrderWindow* w, Velmora_VIB_OrderCursor* c, int32_t k);
// Moves the cursor to the given rank (0 .. ranks): below is then the number of
// window samples of a smaller rank.
void Velmora_VIB_OrderCursor_Seek(const Velmora_VIB_OrderWindow* w, Velmora_VIB_OrderCursor* c, int32_t rank);

inline Velmora_VIB_Sample Velmora_VIB_OrderWindow_Median(Velmora_VIB_OrderWindow* w) {
  Velmora_VIB_OrderCursor_Kth(w, &w->median, w->count / 2);
  return w->values[w->median.rank];
}
inline Velmora_VIB_Sample Velmora_VIB_OrderWindow_Min(const Velmora_VIB_OrderWindow* w) { return w->values[w->low]; }
inline Velmora_VIB_Sample Velmora_VIB_OrderWindow_Max(const Velmora_VIB_OrderWindow* w) { return w->values[w->high]; }

// Window samples not above the sample of the given rank.
int32_t Velmora_VIB_OrderWindow_CountAtMost(Velmora_VIB_OrderWindow* w, uint32_t rank);

// The bisection mode of the window: the search of the sorted list window,
// answered from the ranks (the same value).
Velmora_VIB_Sample Velmora_VIB_OrderWindow_BisectionMode(Velmora_VIB_OrderWindow* w);

// Rows first .. end - 1 of a worker: tiles of up to w.tile rows and columns,
// each walked in a snake; pixel(window, x, y) is called once for every pixel.
// Each finished row is reported after its strip of tiles is done, and a
// nonzero answer stops the worker. An empty image or band does nothing.
template <typename PixelFn>
void Velmora_VIB_OrderRows(const Velmora_VIB_Sample* src, int32_t width, int32_t height, int32_t stride, int32_t rx,
                           int32_t ry, int32_t first, int32_t end, Velmora_VIB_ProgressFn progress, void* context,
                           PixelFn&& pixel) {
  if (width <= 0 || height <= 0 || first >= end) return;
  Velmora_VIB_OrderWindow w;
  if (!Velmora_VIB_OrderWindow_Init(&w, rx, ry, width, height)) Velmora_VIB_OutOfMemory();
  bool stop = false;
  for (int32_t y0 = first; y0 < end && !stop; y0 += w.tile) {
    const int32_t y1 = y0 + w.tile < end ? y0 + w.tile : end;
    for (int32_t x0 = 0; x0 < width; x0 += w.tile) {
      const int32_t x1 = x0 + w.tile < width ? x0 + w.tile : width;
      Velmora_VIB_OrderWindow_Tile(&w, src, width, height, stride, x0, y0, x1, y1);
      for (int32_t y = y0;; ++y) {
        const bool forward = (y - y0) % 2 == 0;
        const int32_t from = forward ? x0 : x1 - 1, to = forward ? x1 - 1 : x0, step = forward ? 1 : -1;
        for (int32_t x = from;; x += step) {
          pixel(w, x, y);
          if (x == to) break;
          Velmora_VIB_OrderWindow_Step(&w, width, height, x, y, step, 0);
        }
        if (y == y1 - 1) break;
        Velmora_VIB_OrderWindow_Step(&w, width, height, to, y, 0, 1);
      }
    }
    for (int32_t y = y0; y < y1; ++y)
      if (Velmora_VIB_ReportProgress(progress, context, y, height)) {
        stop = true;
        break;
      }
  }
  Velmora_VIB_OrderWindow_Free(&w);
}
