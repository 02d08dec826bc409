// Channel inheritance: one property of the source image (a plane, the
// luminance, the colour, HSL hue or saturation, CIELAB lightness or chroma)
// written into the target in place; the source is only read. Results are
// truncated toward zero and not clamped: callers cap where they need to.
// Target and source share width, height and stride unless an operation tests
// the sizes. Also the standard-deviation measures of a plane.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// Plane copies from the source; nothing happens when width or height differ.
void Velmora_VIB_Channel_InheritRed(Velmora_VIB* target, const Velmora_VIB* source);
void Velmora_VIB_Channel_InheritGreen(Velmora_VIB* target, const Velmora_VIB* source);
void Velmora_VIB_Channel_InheritBlue(Velmora_VIB* target, const Velmora_VIB* source);

// One plane copied into the other two of the same image (LumToAll: the
// luminance plane, which must be present, into all three).
void Velmora_VIB_Channel_RedToAll(Velmora_VIB* image);
void Velmora_VIB_Channel_GreenToAll(Velmora_VIB* image);
void Velmora_VIB_Channel_BlueToAll(Velmora_VIB* image);
void Velmora_VIB_Channel_LumToAll(Velmora_VIB* image);

// The target's largest channel becomes the source's Rec. 601 luminance
// (rescaled between the two maxima); the target's channel ratios stay. Nothing
// happens when width or height differ.
void Velmora_VIB_Channel_InheritLuminance(Velmora_VIB* target, const Velmora_VIB* source);

// Weighted luminance Y = wR R + (1 - wR - wB) G + wB B and the colour
// differences B - Y, R - Y: the luminance (or the differences) from the source.
void Velmora_VIB_Channel_InheritLuminanceYCbYCr(Velmora_VIB* target, const Velmora_VIB* source, double wR, double wB);
void Velmora_VIB_Channel_InheritChromaYCbYCr(Velmora_VIB* target, const Velmora_VIB* source, double wR, double wB);
// Bright source pixels pass unchanged; darker ones keep the target's colour at
// the source's luminance (blend weight (Ys / max)^4).
void Velmora_VIB_Channel_InheritLuminanceYCbYCrWipeStyle(Velmora_VIB* target, const Velmora_VIB* source, double wR,
                                                         double wB);

// HSL: hue and saturation, lightness, or saturation alone from the source.
void Velmora_VIB_Channel_InheritHueSaturation(Velmora_VIB* target, const Velmora_VIB* source);
void Velmora_VIB_Channel_InheritLuminanceHSL(Velmora_VIB* target, const Velmora_VIB* source);
void Velmora_VIB_Channel_InheritSaturation(Velmora_VIB* target, const Velmora_VIB* source);

// Colour ratios: the source's channel ratios at the target's luminance, or the
// target scaled by the source's luminance-to-largest-channel ratio. Pixels
// whose source is black stay as they are.
void Velmora_VIB_Channel_InheritChromaRGBColorRatio(Velmora_VIB* target, const Velmora_VIB* source);
void Velmora_VIB_Channel_InheritLuminanceRGBColorRatio(Velmora_VIB* target, const Velmora_VIB* source);

// CIELAB lightness (or a and b) from the source, the rest kept; run on the
// workers with the target's geometry and scale = source maximum - 1. CPU body
// in image/cpu, GPU body in image/opencl.
void Velmora_VIB_Channel_InheritLuminanceCIELAB(Velmora_VIB* target, const Velmora_VIB* source);
void Velmora_VIB_Channel_InheritChromaCIELAB(Velmora_VIB* target, const Velmora_VIB* source);
// True where the two run on the CPU workers, so that the rows function of
// channel_cielab.h gives their samples; false where the GPU body runs.
bool Velmora_VIB_Channel_CIELABOnWorkers();

// Declared in the headers of their own files:
#include "image/colour/channel_cielab.h"
#include "image/colour/channel_stddev.h"
