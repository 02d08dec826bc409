// Detail difference, compose source, committed image and derived settings of
// the gradient removal tool.
#include "tools/wipe/wipe_sources.h"

#include <algorithm>

#include "image/compose/paste.h"
#include "image/tone/levels.h"

namespace {
typedef Velmora_VIB_Sample Sample;
}

Velmora_VIB* Velmora_Wipe_DetailDifference(const Velmora_VIB* slot3, const Velmora_VIB* slot2) {
  if (!slot3 || !slot2) return nullptr;
  const int32_t w = std::min(slot3->width, slot2->width), h = std::min(slot3->height, slot2->height);
  Velmora_VIB* d = Velmora_VIB_New(w, h);
  if (slot3->alpha && slot2->alpha) Velmora_VIB_AttachAlphaChannel(d);
  if (slot3->lum && slot2->lum) Velmora_VIB_AttachLumChannel(d);
  Sample *a[5], *b[5], *o[5];
  Velmora_VIB_EnumerateChannels(slot3, a);
  Velmora_VIB_EnumerateChannels(slot2, b);
  Velmora_VIB_EnumerateChannels(d, o);
  for (int c = 0; c < 5; ++c) {
    if (!a[c] || !b[c] || !o[c]) continue;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        o[c][Velmora_VIB_Index(d, x, y)] = a[c][Velmora_VIB_Index(slot3, x, y)] - b[c][Velmora_VIB_Index(slot2, x, y)];
  }
  return d;
}

Velmora_VIB* Velmora_Wipe_ComposeSource(const Velmora_VIB* slot2, const Velmora_VIB* colour) {
  Velmora_VIB* s = Velmora_VIB_Clone(slot2);
  if (!s->lum) Velmora_VIB_AttachLumChannel(s);
  for (int32_t y = 0; y < s->height; ++y)
    for (int32_t x = 0; x < s->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(s, x, y);
      s->lum[i] = (s->red[i] + s->green[i] + s->blue[i]) / 3;
    }
  if (colour) {
    const int32_t w = std::min(s->width, colour->width), h = std::min(s->height, colour->height);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t i = Velmora_VIB_Index(s, x, y), j = Velmora_VIB_Index(colour, x, y);
        s->red[i] = colour->red[j];
        s->green[i] = colour->green[j];
        s->blue[i] = colour->blue[j];
      }
  }
  return s;
}

Velmora_VIB* Velmora_Wipe_Committed(const Velmora_VIB* result, const Velmora_VIB* detail) {
  Velmora_VIB* c = Velmora_VIB_Clone(result);
  if (detail) Velmora_VIB_PasteAdd(c, detail, 0, 0);
  Velmora_VIB_Cap(c, c->maxValue);
  return c;
}

int32_t Velmora_Wipe_ExtractionWindow(int32_t level, int32_t mapSize) {
  const int32_t window = (100 - level) * mapSize / 100;
  return window == 0 ? 1 : window;
}

bool Velmora_Wipe_NearGrey(const Velmora_VIB* image) {
  const int bits = image->bitsPerChannel;
  const Sample tol = bits > 8 ? Sample(1) << (bits - 8) : 1;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      const Sample r = image->red[i], g = image->green[i], b = image->blue[i];
      const Sample d1 = r > g ? r - g : g - r, d2 = g > b ? g - b : b - g, d3 = r > b ? r - b : b - r;
      if (d1 >= tol || d2 >= tol || d3 >= tol) return false;
    }
  return true;
}
