// What the rank filters share beyond the window: the row loop of a worker, the
// channel operation that runs one worker per band, and the image operation
// that filters the planes one after the other.
#pragma once

#include <cstdint>

#include "image/core/vib.h"
#include "image/core/workers.h"
#include "image/rank/rank_window.h"

// Rows first, first + step, ... below end of a worker: the window is built at the
// start of each row and slides across it; pixel(window, x, y) is called for every
// pixel before the window moves on. Each finished row is reported, and a nonzero
// answer stops the worker. An empty image or band does nothing.
template <typename PixelFn>
void Velmora_VIB_RankRows(const Velmora_VIB_Sample* src, int32_t width, int32_t height, int32_t stride, int32_t rx,
                          int32_t ry, bool positions, int32_t first, int32_t end, int32_t step,
                          Velmora_VIB_ProgressFn progress, void* context, PixelFn&& pixel) {
  if (width <= 0 || height <= 0 || first >= end || step <= 0) return;
  Velmora_VIB_RankWindow window;
  if (!Velmora_VIB_RankWindow_Init(&window, rx, ry, positions)) Velmora_VIB_OutOfMemory();
  for (int32_t y = first; y < end; y += step) {
    Velmora_VIB_RankWindow_Build(&window, src, width, height, stride, y);
    for (int32_t x = 0;; ++x) {
      pixel(window, x, y);
      if (x == width - 1) break;  // the slide past the last column would not be read
      Velmora_VIB_RankWindow_Slide(&window, src, width, height, stride, x, y);
    }
    if (Velmora_VIB_ReportProgress(progress, context, y, height)) break;
  }
  Velmora_VIB_RankWindow_Free(&window);
}

// Sample (x, y) of a plane of the given stride.
inline Velmora_VIB_Sample& Velmora_VIB_PlaneAt(Velmora_VIB_Sample* plane, int32_t stride, int32_t x, int32_t y) {
  return plane[size_t(uint32_t(y)) * size_t(uint32_t(stride)) + size_t(uint32_t(x))];
}
inline Velmora_VIB_Sample Velmora_VIB_PlaneAt(const Velmora_VIB_Sample* plane, int32_t stride, int32_t x, int32_t y) {
  return plane[size_t(uint32_t(y)) * size_t(uint32_t(stride)) + size_t(uint32_t(x))];
}

// Runs one worker per processor over the image's rows. The record holds the
// filter's planes and parameters; width, height, stride and the rows are filled
// here. Bands: worker i of n takes band i of n. Interleaved: worker i takes rows
// i, i + n, ... (its first-row field is i, its end-row field n).
void Velmora_VIB_RankFilterRun(const Velmora_VIB* image, const Velmora_VIB_RankFilterJob& record,
                               Velmora_VIB_WorkerFn entry, bool interleaved);

// A new plane filtered by the entry: the record's destination is allocated here.
Velmora_VIB_Sample* Velmora_VIB_RankFilterPlane(const Velmora_VIB* image, Velmora_VIB_RankFilterJob record,
                                                Velmora_VIB_WorkerFn entry);

// A record for a plane: source, callback and size set, everything else zero.
Velmora_VIB_RankFilterJob Velmora_VIB_RankFilterRecord(const Velmora_VIB_Sample* plane, int32_t size,
                                                       Velmora_VIB_ProgressFn progress, void* context);

// The image operation: a header copy of the image whose R, G, B planes (and,
// with allPlanes, its alpha and luminance planes when present) are
// channel(source plane), computed one plane after the other.
template <typename ChannelFn>
Velmora_VIB* Velmora_VIB_RankFilterImage(const Velmora_VIB* image, bool allPlanes, ChannelFn&& channel) {
  // Held, so that a give-up in a later plane frees the earlier ones.
  Velmora_VIB_Held held(Velmora_VIB_CloneHeaderOnly(image));
  Velmora_VIB* out = held.get();
  if (!out) Velmora_VIB_OutOfMemory();
  out->red = channel(image->red);
  out->green = channel(image->green);
  out->blue = channel(image->blue);
  if (allPlanes) {
    if (image->alpha) out->alpha = channel(image->alpha);
    if (image->lum) out->lum = channel(image->lum);
  }
  return held.Take();
}

// The window routine of a filter called with the fields of a worker record,
// one overload per shape of routine: square window; square window and the
// maximum value; rectangular window; square window writing mode, minimum and
// maximum.
inline void Velmora_VIB_RankFilterCall(void (*alt)(const Velmora_VIB_Sample*, Velmora_VIB_Sample*, int32_t, int32_t,
                                                   int32_t, int32_t, Velmora_VIB_ProgressFn, void*, int32_t, int32_t),
                                       const Velmora_VIB_RankFilterJob& j) {
  alt(j.src, j.dst, j.width, j.height, j.stride, j.windowSize, j.progress, j.context, j.firstRow, j.endRow);
}
inline void Velmora_VIB_RankFilterCall(void (*alt)(const Velmora_VIB_Sample*, Velmora_VIB_Sample*, int32_t, int32_t,
                                                   int32_t, int32_t, Velmora_VIB_ProgressFn, void*, int32_t, int32_t,
                                                   Velmora_VIB_Sample),
                                       const Velmora_VIB_RankFilterJob& j) {
  alt(j.src, j.dst, j.width, j.height, j.stride, j.windowSize, j.progress, j.context, j.firstRow, j.endRow, j.maxValue);
}
inline void Velmora_VIB_RankFilterCall(void (*alt)(const Velmora_VIB_Sample*, Velmora_VIB_Sample*, int32_t, int32_t,
                                                   int32_t, int32_t, int32_t, Velmora_VIB_ProgressFn, void*, int32_t,
                                                   int32_t),
                                       const Velmora_VIB_RankFilterJob& j) {
  alt(j.src, j.dst, j.width, j.height, j.stride, j.windowSize, j.windowHeight, j.progress, j.context, j.firstRow,
      j.endRow);
}
inline void Velmora_VIB_RankFilterCall(void (*alt)(const Velmora_VIB_Sample*, Velmora_VIB_Sample*, Velmora_VIB_Sample*,
                                                   Velmora_VIB_Sample*, int32_t, int32_t, int32_t, int32_t,
                                                   Velmora_VIB_ProgressFn, void*, int32_t, int32_t),
                                       const Velmora_VIB_RankFilterJob& j) {
  alt(j.src, j.dst, j.dstMin, j.dstMax, j.width, j.height, j.stride, j.windowSize, j.progress, j.context, j.firstRow,
      j.endRow);
}

// The thread entry Velmora_VIB_<Name>AltThreadStart(job) of a filter: its
// window routine Velmora_VIB_<Name>Alt over the worker record's rows.
#define VELMORA_RANK_FILTER_THREAD_START(Name)                                                                \
  void Velmora_VIB_##Name##AltThreadStart(void* job) {                                                        \
    Velmora_VIB_RankFilterCall(Velmora_VIB_##Name##Alt, *static_cast<const Velmora_VIB_RankFilterJob*>(job)); \
  }

// The entry points of a square-window filter made from its window routine
// Velmora_VIB_<Name>Alt: the thread entry, the channel operation
// Velmora_VIB_<Name>Channel(image, plane, size, progress, context) (one worker
// per band of rows) and the image operation Velmora_VIB_<Name>(image, size,
// progress, context) (R, G, B; with allPlanes also alpha and luminance).
#define VELMORA_RANK_FILTER(Name, allPlanes)                                                                      \
  VELMORA_RANK_FILTER_THREAD_START(Name)                                                                          \
  Velmora_VIB_Sample* Velmora_VIB_##Name##Channel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,      \
                                                  int32_t size, Velmora_VIB_ProgressFn progress, void* context) { \
    return Velmora_VIB_RankFilterPlane(image, Velmora_VIB_RankFilterRecord(plane, size, progress, context),       \
                                       Velmora_VIB_##Name##AltThreadStart);                                       \
  }                                                                                                               \
  Velmora_VIB* Velmora_VIB_##Name(const Velmora_VIB* image, int32_t size, Velmora_VIB_ProgressFn progress,        \
                                  void* context) {                                                                \
    return Velmora_VIB_RankFilterImage(image, allPlanes, [&](const Velmora_VIB_Sample* plane) {                   \
      return Velmora_VIB_##Name##Channel(image, plane, size, progress, context);                                  \
    });                                                                                                           \
  }
