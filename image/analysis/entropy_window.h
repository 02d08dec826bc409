// Entropy-weighted lightness: every channel is weighted by how much information
// it carries around each pixel (window entropy on a binned copy, blurred and
// scaled back), the weighted luminance becomes the image's CIELAB lightness.
#pragma once
#include <cstdint>

#include "image/core/vib.h"

// Current form: windows rescaled to their own range, weights are the channels'
// shares of the summed entropy (bin 1/6, blur sigma 8, weights normalised).
// A window flat in all three channels weighs them equally.
// Returns null when the image is too small to bin or the radius exceeds 1024.
Velmora_VIB* Velmora_VIB_EntropyWindow(const Velmora_VIB* image, uint32_t radius, Velmora_VIB_ProgressFn progress,
                                       void* context);
// Older form: raw samples, the channel of highest entropy takes all (red wins
// ties over green, either over blue), bin 1/8, blur sigma 16, no normalisation.
Velmora_VIB* Velmora_VIB_EntropyWindow_OLD(const Velmora_VIB* image, uint32_t radius, Velmora_VIB_ProgressFn progress,
                                           void* context);
// Older form: rescaled windows, winner takes all, bin 1/6, sigma 8, normalised.
Velmora_VIB* Velmora_VIB_EntropyWindow_OLD2(const Velmora_VIB* image, uint32_t radius, Velmora_VIB_ProgressFn progress,
                                            void* context);

// Window entropy (bits) of radius a around (x, y) in 256 levels, edge rows and
// columns repeated; rescale spreads the window's own range over the levels.
double Velmora_VIB_WindowEntropy256(const Velmora_VIB_Sample* plane, int32_t width, int32_t height, int32_t stride,
                                    Velmora_VIB_Sample max, int bits, int32_t x, int32_t y, int32_t a, bool rescale);

// The same entropy from a table of the (2a + 1)^2 + 1 terms p log2 p of the
// counts c = 0 .. (2a + 1)^2 (p = c / (2a + 1)^2; made by the terms function):
// the levels the window touches are visited in ascending order through a bit
// set, so the value equals the plain form's bit for bit.
void Velmora_VIB_WindowEntropy256Terms(int32_t a, double* terms);
double Velmora_VIB_WindowEntropy256Table(const Velmora_VIB_Sample* plane, int32_t width, int32_t height, int32_t stride,
                                         Velmora_VIB_Sample max, int bits, int32_t x, int32_t y, int32_t a,
                                         bool rescale, const double* terms);
