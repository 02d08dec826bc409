// Star detection inside a star mask: a raster scan for seeds, and the three
// ways of measuring the star a seed belongs to (a core fit of saturated and
// unsaturated peaks, a brightness-weighted or brightest-pixel centre of a
// whole mask blob, and a debloom centre that ignores a vertical streak).
//
// The source image carries the mask in its alpha plane (nonzero = in the
// mask). The label image has the source's size; its green plane receives the
// id of the star that claimed a pixel (ids 1, 2, ... in detection order) and
// its blue plane the claimed mark: the image maximum on core pixels inside the
// fitted disc (core fit), the star's id on every pixel of its blob (the other
// modes). A pixel with a nonzero blue label is never a seed again.
#pragma once

#include <cstdint>
#include <vector>

#include "image/core/vib.h"

enum Velmora_StarDetectMode : int32_t {
  VELMORA_STARS_CORE_FIT = 0,
  VELMORA_STARS_WEIGHTED_CENTROID = 1,
  VELMORA_STARS_BRIGHTEST_PIXEL = 2,
  VELMORA_STARS_DEBLOOM = 3,
};

// One detected star: its sub-pixel centre and the bounds of its blob (the
// blob modes) or of its fitted disc (core fit).
struct Velmora_Star {
  double x;
  double y;
  int32_t minX;
  int32_t minY;
  int32_t maxX;
  int32_t maxY;
};

// Clears the label image, scans rows and columns 1 .. size - 2 in raster
// order and measures every seed (core fit and debloom: a pixel at least as
// bright, R + G + B, as each of its 8 neighbours; the blob modes: every
// unclaimed mask pixel). `stars` receives the records in detection order
// (the oldest first). Returns their number; 0 for images under 3 rows or
// columns and for a source without a mask. Modes outside 0 .. 3 use the
// core fit.
int32_t Velmora_Stars_Detect(int32_t mode, const Velmora_VIB* source, Velmora_VIB* labels,
                             std::vector<Velmora_Star>& stars);

// The three measurements of one seed (sx, sy) with the star's id.
Velmora_Star Velmora_Stars_FillStar(const Velmora_VIB* source, Velmora_VIB* labels, double sx, double sy,
                                    Velmora_VIB_Sample id);
Velmora_Star Velmora_Stars_FillStarRedistribute(const Velmora_VIB* source, Velmora_VIB* labels, double sx, double sy,
                                                Velmora_VIB_Sample id, bool brightest);
Velmora_Star Velmora_Stars_FillStarDebloom(const Velmora_VIB* source, Velmora_VIB* labels, double sx, double sy,
                                           Velmora_VIB_Sample id);
