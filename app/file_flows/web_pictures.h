// The pictures the web exports embed: the 2.5-D page's depth map (stretched,
// less the fine detail of the image so that stars do not stand out as
// spikes) and the VR page's 4H x 2H eye canvases with the badge.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// Adaptive stretch and normalisation of the depth map, less the grey of
// image - (11 x 11 maximum of min(image, left, right)), normalised again.
Velmora_VIB* Velmora_Web_PageDepth(const Velmora_VIB* image, const Velmora_VIB* depth, const Velmora_VIB* left,
                                   const Velmora_VIB* right);

// The badge at working depth, scaled bilinearly to (128 H) / its height wide
// and (128 H) / its width high (integer divisions), for an image of height H;
// null for a null or empty badge or a size that comes out at 0.
Velmora_VIB* Velmora_Web_BadgeForHeight(const Velmora_VIB* badge, int32_t H);

// A black canvas of 4H x 2H with the view's header depth, the view pasted at
// (2H - width / 2, H / 2) and the badge (when given) straddling both side
// edges at height H - its height / 2. Pasting clips at the canvas.
Velmora_VIB* Velmora_Web_VRCanvas(const Velmora_VIB* view, const Velmora_VIB* badge, int32_t H);
