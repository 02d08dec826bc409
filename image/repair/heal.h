// Smooth fills of masked areas: the ring-by-ring Gaussian fill that patch
// resynthesis starts from, the inverse-square rim fill of alpha holes, and the
// Park-Miller generator of the healing family.
//
// Repair map: one byte per pixel, row-major with the image width as row
// length; 0 = pixel to repair, 255 = known pixel usable as a source.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// New image: a clone of the input whose pixels with map 0 are filled from the
// rim inward, ring by ring; ring k is the Gaussian-weighted mean (weight
// 2^(-d^2/R^2)) of the known and already filled pixels in a window of radius
// R = Velmora_VIB_HealGradient_RingRadius(k). Map bytes other than 0 and 255
// are neither filled nor read. Pixels no ring reaches keep their values. The
// callback is accepted for a uniform signature and not called; the input and
// the map are not changed.
Velmora_VIB* Velmora_VIB_HealGradient(const Velmora_VIB* image, Velmora_VIB_ProgressFn progress, void* context,
                                      const uint8_t* map);

// Window radius of ring k (from 0): k / 2 + 1, at most 31.
int32_t Velmora_VIB_HealGradient_RingRadius(int32_t k);

// New image: each 4-connected hole of zero alpha filled with the 1/d^2-weighted
// mean of the known pixels on its rim (0 for a hole without rim); filled pixels
// get a full alpha. The callback is asked (1, 1) before every pixel; a stop
// returns the partly filled image. Without an alpha plane: a plain copy.
Velmora_VIB* Velmora_VIB_HealSimple2(const Velmora_VIB* image, Velmora_VIB_ProgressFn progress, void* context);

// Next value of the process-wide Park-Miller generator (seed 11 at start),
// 1 .. 2^31 - 2. Callers on several threads serialise it.
int32_t Velmora_VIB_Heal_Random();

// One Park-Miller step of a seed (Schrage's form; 0 steps to 2^31 - 1).
int32_t Velmora_VIB_Heal_RandomStep(int32_t seed);

// Node of the fill stack, pushed at the head.
struct Velmora_HealFillNode {
  Velmora_VIB_Sample x;
  Velmora_VIB_Sample y;
  Velmora_VIB_Sample spare;
  Velmora_HealFillNode* next;
};

// Pushes a new node (x, y) at the head of the list (system allocator).
void Velmora_VIB_Heal_FloodFill_AddNode(Velmora_HealFillNode** head, Velmora_VIB_Sample x, Velmora_VIB_Sample y);
