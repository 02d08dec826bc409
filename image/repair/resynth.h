// Patch resynthesis: the pixels a repair map marks (0) are replaced with
// texture copied from known parts of the same image. It starts from the smooth
// ring fill, lets the workers visit the marked pixels in a shuffled order,
// copies for each the best-matching patch found near the sources of its
// neighbours (propagation) or by a random search, and finally limits the
// detail of the result, band by band, to the detail that travelled with the
// copied pixels.
#pragma once

#include <atomic>
#include <cstdint>

#include "image/core/vib.h"

// New image (red, green and blue only; the caller frees it). a: patch radius,
// p: propagation radius, s: sensitivity of the logarithmic cost, g: brightness
// limit as a fraction of the maximum (0 and 1: off), k: random tries for
// pixels whose patch holds no known pixel, constrain: copy only from sources
// darker than the input pixel, q: random search radius (0: no random search).
// The input and the map are not changed. The callback is asked (1, 1) now and
// then from the workers; a stop leaves an unfinished image to be discarded.
Velmora_VIB* Velmora_VIB_HealResynth(const Velmora_VIB* image, Velmora_VIB_ProgressFn progress, void* context,
                                     const uint8_t* map, int32_t a, int32_t p, double s, double g, int32_t k,
                                     int constrain, int32_t q);

// Sets the process-wide seed of the shuffle and the random search (tests make
// runs repeatable with it); 0 makes the next use take a seed from the clock.
void Velmora_VIB_HealResynth_SetSeed(int32_t seed);

// One pixel to repair: its position and patch radius.
struct Velmora_VIB_HealPixel {
  int32_t x;
  int32_t y;
  int32_t r;
};

// Per-worker record. The planes, maps and state bytes are shared between the
// workers and read without the lock while others copy under it, so every
// access to them is atomic (relaxed).
struct Velmora_VIB_HealJob {
  int32_t width;
  int32_t height;
  int32_t stride;
  Velmora_VIB_ProgressFn progress;
  void* context;
  int32_t count;                // records in the pixel list
  std::atomic<int32_t>* taken;  // chunks of it taken by the workers (shared)
  uint8_t* state;               // 255 still to repair, 0 known or repaired
  Velmora_VIB_Sample maxValue;
  Velmora_VIB_Sample* work[3];    // Y, B - Y, R - Y
  Velmora_VIB_Sample* fine[3];    // |blur 0.75 - start|
  Velmora_VIB_Sample* coarse[3];  // |blur 1.5 - start|
  int32_t* xmap;                  // source position a pixel's value came from, -1 none
  int32_t* ymap;
  Velmora_VIB_HealPixel* list;
  int32_t bits;
  const Velmora_VIB_Sample* table;  // logarithmic cost of a scaled difference (null with the narrow one)
  const int32_t* narrowTable;       // the same in 32 bits when every entry fits, else null
  const int32_t* packedLow;         // the narrow one packed (see resynth.cpp), else null
  const uint8_t* packedExcess;
  int32_t tableLast;   // largest index the image's values can reach
  const uint8_t* map;  // the repair map argument (nonzero: known)
  // Input luminance where the darker-source test is asked for and a random
  // search may run, else null; without it the test takes the luminance of
  // each target from the input image.
  const Velmora_VIB_Sample* inputLum;
  const Velmora_VIB* input;
  int32_t a;
  int32_t p;
  int32_t k;
  uint8_t constrain;
  Velmora_VIB_Sample limit;  // trunc(maximum x g)
  int32_t q;
};

// The worker body (started through the worker frame).
void Velmora_VIB_HealResynth_HealThread(void* job);
