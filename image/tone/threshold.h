// Thresholding to black and white.
#pragma once

#include "image/core/vib.h"

// A pixel with any of R, G, B above level becomes white, every other black.
void Velmora_VIB_Threshold(Velmora_VIB* image, Velmora_VIB_Sample level);
