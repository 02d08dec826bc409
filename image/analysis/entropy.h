// Shannon entropy (bits) of sample levels: globally over an image's luminance or
// one plane, and per pixel in sliding windows for the per-channel entropy map.
#pragma once

#include "image/core/vib.h"
#include "image/core/workers.h"

// Per-worker record of the windowed entropy map (interleaved columns or rows).
struct Velmora_VIB_EntropyJob {
  int32_t stride;
  int32_t width;
  int32_t height;
  int32_t count;
  int32_t index;
  Velmora_VIB_Sample maxValue;
  uint16_t bitsPerChannel;
  Velmora_VIB_ProgressFn progress;
  void* context;
  Velmora_VIB_Sample* const* src;  // R, G, B of the binned image
  Velmora_VIB_Sample* const* dst;  // R, G, B of the map
  int32_t radius;
};

// Entropy of the Rec. 601 luminance (16-bit levels); 0 for a null image.
double Velmora_VIB_Entropy(const Velmora_VIB* image);
// Entropy of one plane of the image's shape; 0 for a null image.
double Velmora_VIB_EntropyChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane);

// Per-channel local entropy shares of the image binned by factor, blurred with
// sigma 8, scaled back to full size and stretched to the full range. A pixel
// whose three window entropies are all 0 gets the share 0 in every channel.
// Returns null when the binned copy would be empty or the progress callback
// reports cancellation. other is not read.
Velmora_VIB* Velmora_VIB_EntropyWindowMapOnly(const Velmora_VIB* image, const Velmora_VIB* other, int32_t radius,
                                              Velmora_VIB_ProgressFn progress, void* context, float factor);
// The same map made by the given worker: the per-window worker (interleaved
// columns, every window counted afresh) or the row worker (interleaved rows,
// sliding counts), which give the same map.
Velmora_VIB* Velmora_VIB_EntropyWindowMapOnlyWith(const Velmora_VIB* image, const Velmora_VIB* other, int32_t radius,
                                                  Velmora_VIB_ProgressFn progress, void* context, float factor,
                                                  Velmora_VIB_WorkerFn worker);
void Velmora_VIB_EntropyWindowMapOnlyThread(void* job);
void Velmora_VIB_EntropyWindowMapOnlyRowThread(void* job);

// Entropy of one window of radius a around (x, y) (edge rows and columns
// repeated), its samples rescaled to the window's range, in 2^levelBits levels.
// The plain form clears a full histogram; the tracked form visits only the
// levels the window touched, in ascending order, and gives the same value.
double Velmora_VIB_WindowEntropyPlain(const Velmora_VIB_Sample* plane, int32_t width, int32_t height, int32_t stride,
                                      Velmora_VIB_Sample max, int bits, int levelBits, int32_t x, int32_t y, int32_t a,
                                      int64_t* histogram);
double Velmora_VIB_WindowEntropyTracked(const Velmora_VIB_Sample* plane, int32_t width, int32_t height, int32_t stride,
                                        Velmora_VIB_Sample max, int bits, int levelBits, int32_t x, int32_t y,
                                        int32_t a, int64_t* histogram, int32_t* touched);

// Scratch of the table form for 2^levelBits levels: the counts, a bit per level
// and a bit per 64-level word (all zero between calls), and the terms -p log2 p
// of the counts 0 .. (2a + 1)^2. The counts are 16-bit (a cache-sized array):
// windows of more samples (a > 127) have no scratch.
struct Velmora_VIB_WindowEntropyScratch {
  uint16_t* histogram;
  uint64_t* levels;
  uint64_t* words;
  double* terms;
};
// Allocates and fills the scratch; false when out of memory or the window is
// too large for 16-bit counts (then nothing is held).
bool Velmora_VIB_WindowEntropyScratch_Init(Velmora_VIB_WindowEntropyScratch* s, int levelBits, int32_t a);
void Velmora_VIB_WindowEntropyScratch_Free(Velmora_VIB_WindowEntropyScratch* s);
// The tracked form's value, its terms from the table and its levels in
// ascending order from the bit sets.
double Velmora_VIB_WindowEntropyTable(const Velmora_VIB_Sample* plane, int32_t width, int32_t height, int32_t stride,
                                      Velmora_VIB_Sample max, int bits, int levelBits, int32_t x, int32_t y, int32_t a,
                                      Velmora_VIB_WindowEntropyScratch* scratch);
