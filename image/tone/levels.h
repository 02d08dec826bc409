// Levels, normalisation and clipping: in-place operations that move samples
// back into or across the image's range. Factors are doubles; results go back
// to samples by truncation toward zero.
#pragma once

#include "image/core/vib.h"
#include "image/tone/threshold.h"

// R, G, B: [low, high] onto [0, maximum - 1] linearly; no lower clamp.
void Velmora_VIB_NormalizeByValue(Velmora_VIB* image, Velmora_VIB_Sample low, Velmora_VIB_Sample high);
void Velmora_VIB_NormalizeByValueRGB(Velmora_VIB* image, Velmora_VIB_Sample lowR, Velmora_VIB_Sample highR,
                                     Velmora_VIB_Sample lowG, Velmora_VIB_Sample highG, Velmora_VIB_Sample lowB,
                                     Velmora_VIB_Sample highB);
// With the image's own range (Velmora_VIB_Stats), or that of a blurred copy.
void Velmora_VIB_Normalize(Velmora_VIB* image);
void Velmora_VIB_NormalizeFiltered(Velmora_VIB* image, double radius);
// Every plane present stretched to [0, maximum] by its own range.
void Velmora_VIB_NormalizeChannels(Velmora_VIB* image);
// The smallest and largest sample of count planes laid out as the image's,
// gathered a band per worker; lo and hi are left alone for an empty image.
void Velmora_VIB_PlanesRange(const Velmora_VIB* image, const Velmora_VIB_Sample* const* planes, int32_t count,
                             Velmora_VIB_Sample* lo, Velmora_VIB_Sample* hi);

// Scale so that the largest sample becomes the maximum.
void Velmora_VIB_FitUnity(Velmora_VIB* image);
void Velmora_VIB_FitUnityChannel(Velmora_VIB* image, Velmora_VIB_Sample* plane);
// Scales down only; returns the factor applied (1.0 when none).
double Velmora_VIB_FitUnityChannelNoScaleUp(Velmora_VIB* image, Velmora_VIB_Sample* plane);
void Velmora_VIB_FitUnityChannels(Velmora_VIB* image);

// Samples above limit become limit (no lower clamp).
void Velmora_VIB_CapChannel(Velmora_VIB* image, Velmora_VIB_Sample* plane, Velmora_VIB_Sample limit);
// Every plane present clamped to [0, limit - 1].
void Velmora_VIB_Cap(Velmora_VIB* image, Velmora_VIB_Sample limit);
// R, G, B above level become level.
void Velmora_VIB_ClipTopEnd(Velmora_VIB* image, Velmora_VIB_Sample level);

// Sigmoid compression about the middle: whole range, top half, bottom half.
void Velmora_VIB_SoftClip(Velmora_VIB* image);
void Velmora_VIB_SoftClipTopEnd(Velmora_VIB* image);
void Velmora_VIB_SoftClipBottomEnd(Velmora_VIB* image);

// Drops `bits` bits of depth with Floyd-Steinberg error diffusion.
void Velmora_VIB_Dither(Velmora_VIB* image, int bits);
