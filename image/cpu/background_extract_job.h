// The workers of the CPU body of the background extraction and their record.
#pragma once

#include <cstdint>

#include "image/background/background_extract.h"

// Per-worker record of the two stages.
struct Velmora_VIB_BackgroundExtractJob {
  int32_t hsize;
  int32_t vsize;
  int32_t extra1;
  int32_t extra2;
  int32_t stride;
  int32_t width;
  int32_t height;
  int32_t count;  // number of workers n
  int32_t index;  // this worker: it takes the row bands index, index + n, ...
  float s;
  float g;
  const Velmora_VIB_BackgroundGeometry* geometry;  // the windows
  Velmora_VIB_ProgressFn progress;
  void* context;
  const Velmora_VIB_Sample* src;
  Velmora_VIB_Sample* dst;
  Velmora_VIB_Sample maxValue;
  const uint64_t* sums;  // the mean stage's summed-area table of the minima (width x height)
  int32_t bandRows;      // rows per band
};

// Stage 1: every pixel of the worker's bands takes min(maxValue, minimum of src
// over its window); an empty window gives maxValue.
void Velmora_VIB_BackgroundExtractChannel_FindSmallestThread(void* job);

// Stage 2: every pixel of the worker's bands takes the truncated mean of the
// minima over its window, read from the summed-area table; a pixel whose window
// holds no sample keeps its minimum.
void Velmora_VIB_BackgroundExtractChannel_SpreadSmallestThread(void* job);
