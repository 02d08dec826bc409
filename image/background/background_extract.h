// Background extraction of one plane: every pixel first takes the minimum of a
// window around it (the darkest value nearby, which rejects stars and
// nebulosity), then the mean of the same kind of window over those minima. The
// window is largest at the image centre and shrinks toward the corners along a
// cos^4 fall-off; where it crosses an image edge it gives up s times the
// overflow on the opposite side and widens by g times the overflow on both
// perpendicular sides.
//
// One signature for every build: the GPU body has no progress reporting and
// ignores the callback and its context.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// Replaces the plane (of the image's geometry) in place by its background
// model. hsize, vsize: the half sizes of the window at the centre; angle
// percent: 0 keeps the full window everywhere, 100 lets it fall to about
// nothing in the corners; s: opposite-side factor, g: widening factor. The two
// extra integers are handed to the GPU kernels only. Progress is
// progress(context, row, height) from the workers; a true answer stops them and
// leaves a partly processed plane that the caller discards.
void Velmora_VIB_BackgroundExtractChannel(const Velmora_VIB* image, Velmora_VIB_Sample* plane, int32_t hsize,
                                          int32_t vsize, int32_t anglePercent, int32_t extra1, float s, float g,
                                          int32_t extra2, Velmora_VIB_ProgressFn progress, void* context);

// The fall-off table of a width x height plane: M + 1 floats, M = max(width,
// height), entry i = cos(i * a)^4 with a = (p / 100) * (1 / (M + 1)) * pi / 2
// (single precision; the cosine and the power in double). Entry 0 is 1. The
// caller frees it with std::free.
float* Velmora_VIB_BackgroundExtract_FallOffTable(int32_t width, int32_t height, int32_t anglePercent);

// The window of one pixel, edges included (left <= right and top <= bottom
// unless the window is empty).
struct Velmora_VIB_BackgroundWindow {
  int32_t left, right, top, bottom;
};

// What the window of every pixel of a plane depends on: the half sizes by
// (integer) distance from the centre and the edge factors.
struct Velmora_VIB_BackgroundGeometry {
  int32_t width, height;
  float s, g;
  int32_t maxDistance;  // the half diagonal l: distances run 0 .. l
  int32_t* halfX;       // l + 1 horizontal half sizes by distance
  int32_t* halfY;       // l + 1 vertical half sizes by distance
};

// Fills the geometry of a width x height plane (free it with ..._GeometryFree).
// The table index of a 1 x 1 plane (half diagonal 0) is 0.
void Velmora_VIB_BackgroundExtract_GeometryInit(Velmora_VIB_BackgroundGeometry* geometry, int32_t width, int32_t height,
                                                int32_t hsize, int32_t vsize, int32_t anglePercent, float s, float g);
void Velmora_VIB_BackgroundExtract_GeometryFree(Velmora_VIB_BackgroundGeometry* geometry);

// floor(sqrt(v)) for v >= 0, exact.
int64_t Velmora_VIB_BackgroundExtract_ISqrt(int64_t v);

// The clamped window of pixel (x, y) whose distance from the centre is d, for a
// window that crosses an edge. spread = false: the minimum stage (a crossing
// side keeps its value until the clamp); true: the mean stage (a crossing side
// is set to the edge at its own step). An empty window has left > right or top
// > bottom.
Velmora_VIB_BackgroundWindow Velmora_VIB_BackgroundExtract_WindowAtEdge(const Velmora_VIB_BackgroundGeometry* geometry,
                                                                        int32_t x, int32_t y, int32_t d, bool spread);

// The same for any pixel.
inline Velmora_VIB_BackgroundWindow Velmora_VIB_BackgroundExtract_Window(const Velmora_VIB_BackgroundGeometry* geometry,
                                                                         int32_t x, int32_t y, int32_t d, bool spread) {
  const int32_t hx = geometry->halfX[d], hy = geometry->halfY[d];
  if (x >= hx && y >= hy && x + hx < geometry->width && y + hy < geometry->height)
    return {x - hx, x + hx, y - hy, y + hy};
  return Velmora_VIB_BackgroundExtract_WindowAtEdge(geometry, x, y, d, spread);
}
