// Thresholding to black and white.
#include "image/tone/threshold.h"

#include "image/core/workers.h"

void Velmora_VIB_Threshold(Velmora_VIB* image, Velmora_VIB_Sample level) {
  const Velmora_VIB_Sample top = image->maxValue;
  // Every pixel on its own: a band of rows per worker.
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(image, x, y);
        const Velmora_VIB_Sample v =
            (image->red[i] > level || image->green[i] > level || image->blue[i] > level) ? top : 0;
        image->red[i] = image->green[i] = image->blue[i] = v;
      }
  });
}
