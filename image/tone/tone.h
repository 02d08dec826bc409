// Tone curves: the power-law gamma correction.
#pragma once

#include "image/core/vib.h"

// v := trunc(pow(v / max, 1 / gamma) * max) on red, green and blue (gamma 2 with
// a square root, 0.5 with a square). Samples outside 0 .. max are clamped into
// that range before the power (a negative sample has no real power). CPU body
// in image/cpu; the GPU body in image/opencl maps v / max in single precision.
void Velmora_VIB_GammaCorrect_RGB(Velmora_VIB* image, double gamma);
void Velmora_VIB_GammaAdjust(Velmora_VIB* image, double gamma);
// One plane of the header's width, height, stride and maximum.
void Velmora_VIB_GammaCorrect_Channel(const Velmora_VIB* image, Velmora_VIB_Sample* plane, double gamma);
