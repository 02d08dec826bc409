// The shrinkage of one wavelet layer's luminance detail in the main stage's
// preview: where a detail sample lies above its layer's percentile threshold
// and its weighted activity across the scales is weak against the local noise
// level, it is pulled toward the threshold; S's luminance takes the change and
// Rem what was taken away. Rows of eight (AVX-512) or four (AVX2) pixels go
// through vector bodies that do every pixel's operations in its order, so the
// samples are the same as one pixel at a time.
#pragma once

#include <cstdint>

#include "image/core/vib.h"
#include "tools/wavelet/wavelet.h"

// One worker's share of the shrinkage of layer a.
// One worker's share of the shrinkage of layer a.
struct Velmora_WaveletShrinkJob {
  const Velmora_WaveletPrepared* prepared;
  const Velmora_WaveletParams* params;
  int32_t layer;
  int32_t x0, y0, x1, y1;
  int32_t firstRow, endRow;  // row bands
  int32_t index, count;      // interleaved columns (when interleaved)
  uint8_t interleaved;
  Velmora_VIB_Sample* removed;             // Rem, over the region
  int32_t regionX, regionY, regionStride;  // the region's corner in the image and its row length
  Velmora_VIB* work;
  Velmora_VIB_Sample noise;  // W0
  int32_t percentileIndex;
  double weight[6];  // w[a][j]
  double factor[6];  // m_j
  Velmora_VIB_ProgressFn progress;
  void* context;
};

// A worker's rows (the job record: its row band, or every row of its
// interleaved columns), asking the progress callback every eighth row.
void Velmora_Wavelet_ShrinkThread(void* record);

// Row y of the box, whole, with the vector bodies where the processor has
// them (vectors) or one pixel at a time.
void Velmora_Wavelet_ShrinkRow(const Velmora_WaveletShrinkJob& job, int32_t y, bool vectors);
