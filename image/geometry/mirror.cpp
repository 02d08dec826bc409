#include "image/geometry/mirror.h"

#include <algorithm>

#include "image/core/workers.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// The mirrored planes of the image: R, G, B, alpha; missing ones are null.
void MirroredPlanes(Velmora_VIB* image, Sample* planes[4]) {
  planes[0] = image->red;
  planes[1] = image->green;
  planes[2] = image->blue;
  planes[3] = image->alpha;
}

// Small images are not worth the threads.
bool Threaded(const Velmora_VIB* image) { return uint64_t(image->width) * uint64_t(image->height) >= 65536u; }

template <typename Body>
void Rows(const Velmora_VIB* image, int32_t rows, const Body& body) {
  if (Threaded(image)) Velmora_VIB_Workers_ForBands(rows, body);
  else body(0, rows);
}

}  // namespace

void Velmora_VIB_MirrorHorizontalInPlace(Velmora_VIB* image) {
  if (!image || image->width <= 1 || image->height <= 0) return;
  Sample* planes[4];
  MirroredPlanes(image, planes);
  Rows(image, image->height, [image, &planes](int32_t first, int32_t end) {
    for (Sample* plane : planes) {
      if (!plane) continue;
      for (int32_t y = first; y < end; ++y) {
        Sample* row = plane + Velmora_VIB_Index(image, 0, y);
        std::reverse(row, row + image->width);
      }
    }
  });
}

void Velmora_VIB_MirrorVerticalInPlace(Velmora_VIB* image) {
  if (!image || image->width <= 0 || image->height <= 1) return;
  Sample* planes[4];
  MirroredPlanes(image, planes);
  // Row y of the top half trades places with row height - 1 - y; the middle
  // row of an odd height stays.
  const int32_t h = image->height;
  Rows(image, h / 2, [image, h, &planes](int32_t first, int32_t end) {
    for (Sample* plane : planes) {
      if (!plane) continue;
      for (int32_t y = first; y < end; ++y) {
        Sample* top = plane + Velmora_VIB_Index(image, 0, y);
        Sample* bottom = plane + Velmora_VIB_Index(image, 0, h - 1 - y);
        std::swap_ranges(top, top + image->width, bottom);
      }
    }
  });
}
