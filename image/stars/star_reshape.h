// Rebuilding a star as a circular one, inside a square box cut around it:
// the rim tracer (distance from the centre to where the star ends in one
// direction), the radial warp (the star's own pixels moved so that its rim
// becomes a circle) and the ring redistribution (the star's pixels sorted,
// brightest first, onto concentric rings). Both reshapers work on the box
// upscaled by a factor and return a new image of the box's size.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// Directions of the radial warp: at most this many.
constexpr int32_t kVelmora_StarsMaxDirections = 64;
// Upscaled samples a reshaper may work on before the factor is reduced.
constexpr double kVelmora_StarsSampleBudget = 102400.0;

// Distance in pixels from (x, y) to the star's rim at the angle (degrees;
// 0 points to row 0, growing clockwise on screen): the walk ends where the
// mask ends (largest of its R, G, B below half the maximum), where the
// profile rises again by more than a tenth of the maximum (a neighbour), or
// where it falls below half the start pixel's brightness; the recorded
// profile is fitted with a Gaussian (0.75 x its width, when shorter than the
// walk). 0 when (x, y) is outside the image or nothing was recorded.
double Velmora_Stars_TraceToRim(const Velmora_VIB* image, const Velmora_VIB* mask, double x, double y, double angle);

// The factor a box of width x height is upscaled by for a requested scale:
// the scale, reduced when scale^2 x width x height exceeds the sample budget
// (multiplied by budget / (scale^2 x width x height)).
double Velmora_Stars_UpscaleFactor(int32_t scale, int32_t width, int32_t height);

// Radial warp of the star at (cx, cy) in the box (relative to the box): n
// directions (kept within 4 .. 64), scale K. With multiCore set, a traced
// radius more than 1.25 times the opposite one (or opposite a 0) falls back
// to the opposite one. Canvas pixels outside the outer circle are 0.
Velmora_VIB* Velmora_Stars_RoundStar(const Velmora_VIB* box, const Velmora_VIB* maskBox, int32_t directions,
                                     int32_t scale, bool multiCore, double cx, double cy);

// Ring redistribution of the masked pixels of the box around (cx, cy): ring i
// takes the next trunc(pi (i+1)^2) - trunc(pi i^2) pixels of the list sorted
// by R + G + B, largest first, and shows their mean. An empty mask gives a
// white ring 0.
Velmora_VIB* Velmora_Stars_RoundStarNewAverage(const Velmora_VIB* box, const Velmora_VIB* maskBox, int32_t scale,
                                               double cx, double cy);
