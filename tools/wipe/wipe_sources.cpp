// Detail difference, compose source, committed image and derived settings of
// the gradient removal tool.
#include "tools/wipe/wipe_sources.h"

#include <algorithm>

#include "image/compose/paste.h"
#include "image/core/workers.h"
#include "image/tone/levels.h"

namespace {
typedef Velmora_VIB_Sample Sample;
}

Velmora_VIB* Velmora_Wipe_DetailDifference(const Velmora_VIB* slot3, const Velmora_VIB* slot2) {
  if (!slot3 || !slot2) return nullptr;
  const int32_t w = std::min(slot3->width, slot2->width), h = std::min(slot3->height, slot2->height);
  // Every sample of the planes both carry is written below; the planes only
  // one of them carries do not exist here.
  Velmora_VIB* d = Velmora_VIB_NewNoClear(w, h);
  // The five slots come in one order: red, green, blue, alpha, luminance, so index 3 and 4 below
  // are the two optional planes.
  Sample *a[5], *b[5], *o[5];
  Velmora_VIB_EnumerateChannels(slot3, a);
  Velmora_VIB_EnumerateChannels(slot2, b);
  if (a[3] && b[3]) d->alpha = Velmora_VIB_PlaneAlloc(d->stride, d->height);
  if (a[4] && b[4]) d->lum = Velmora_VIB_PlaneAlloc(d->stride, d->height);
  // Listed only after the optional planes are attached, since the list holds plane pointers: taken
  // earlier, o[3] and o[4] would be null and the loop would skip them.
  Velmora_VIB_EnumerateChannels(d, o);
  // Handles rows first up to but not including end for all planes. Bands write separate rows of d
  // and only read the sources, so they need no lock.
  auto rows = [&](int32_t first, int32_t end) {
    for (int c = 0; c < 5; ++c) {
      if (!a[c] || !b[c] || !o[c]) continue;
      for (int32_t y = first; y < end; ++y)
        for (int32_t x = 0; x < w; ++x)
          o[c][Velmora_VIB_Index(d, x, y)] =
              a[c][Velmora_VIB_Index(slot3, x, y)] - b[c][Velmora_VIB_Index(slot2, x, y)];
    }
  };
  // Below 65536 pixels the work stays on the calling thread: 255 x 256 runs here, 256 x 256 is
  // split into bands. The product is formed in 64 bits so that large sides do not overflow it.
  if (uint64_t(uint32_t(w)) * uint64_t(uint32_t(h)) < (uint64_t(1) << 16)) rows(0, h);
  else Velmora_VIB_Workers_ForBands(h, rows);
  return d;
}

Velmora_VIB* Velmora_Wipe_MaskCopy(const Velmora_VIB* mask) {
  if (!mask) return nullptr;
  // A mask that admits every pixel tags them all, as no mask does.
  bool all = mask->red != nullptr;
  // Both loops stop at the first zero sample. A mask without a red plane starts with all false,
  // skips the scan and is copied as a header without planes.
  for (int32_t y = 0; y < mask->height && all; ++y) {
    const Sample* row = mask->red + Velmora_VIB_Index(mask, 0, y);
    for (int32_t x = 0; x < mask->width && all; ++x) all = row[x] != 0;
  }
  if (all) return nullptr;
  // The holder owns the copy until Take hands it to the caller. Only the red plane is cloned into
  // it.
  Velmora_VIB_Held m(Velmora_VIB_CloneHeaderOnly(mask));
  if (m.get() && mask->red) m.get()->red = Velmora_VIB_PlaneClone(mask, mask->red);
  return m.Take();
}

bool Velmora_Wipe_DetailDifferenceInPlace(Velmora_VIB* slot3, const Velmora_VIB* slot2) {
  if (!slot3 || !slot2 || slot3->width != slot2->width || slot3->height != slot2->height) return false;
  // Addresses of the image's own plane fields, so that a dropped plane can be both freed and
  // cleared in slot 3 itself.
  Sample** fields[5] = {&slot3->red, &slot3->green, &slot3->blue, &slot3->alpha, &slot3->lum};
  Sample* b[5];
  Velmora_VIB_EnumerateChannels(slot2, b);
  // Runs before the subtraction: afterwards every plane left in slot 3 has a partner, which is why
  // the row loop tests only a.
  for (int c = 0; c < 5; ++c)
    if (*fields[c] && !b[c]) {
      Velmora_VIB_PlaneFree(*fields[c]);
      *fields[c] = nullptr;
    }
  const int32_t w = slot3->width, h = slot3->height;
  auto rows = [&](int32_t first, int32_t end) {
    for (int c = 0; c < 5; ++c) {
      Sample* a = *fields[c];
      if (!a) continue;
      for (int32_t y = first; y < end; ++y)
        for (int32_t x = 0; x < w; ++x) a[Velmora_VIB_Index(slot3, x, y)] -= b[c][Velmora_VIB_Index(slot2, x, y)];
    }
  };
  if (uint64_t(uint32_t(w)) * uint64_t(uint32_t(h)) < (uint64_t(1) << 16)) rows(0, h);
  else Velmora_VIB_Workers_ForBands(h, rows);
  return true;
}

Velmora_VIB* Velmora_Wipe_ComposeSource(const Velmora_VIB* slot2, const Velmora_VIB* colour) {
  Velmora_VIB_Held held(Velmora_VIB_Clone(slot2));
  Velmora_VIB* s = held.get();
  // An existing luminance plane is reused, as every sample of it is overwritten next.
  if (!s->lum) Velmora_VIB_AttachLumChannel(s);
  // Must come before the colour copy below, because the mean is that of slot 2's own colours: 10,
  // 20 and 31 give 61 / 3 = 20.
  for (int32_t y = 0; y < s->height; ++y)
    for (int32_t x = 0; x < s->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(s, x, y);
      s->lum[i] = (s->red[i] + s->green[i] + s->blue[i]) / 3;
    }
  if (colour) {
    // Outside the common area the slot 2 colours stay. Each image is indexed on its own, as their
    // rows may differ in length.
    const int32_t w = std::min(s->width, colour->width), h = std::min(s->height, colour->height);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t i = Velmora_VIB_Index(s, x, y), j = Velmora_VIB_Index(colour, x, y);
        s->red[i] = colour->red[j];
        s->green[i] = colour->green[j];
        s->blue[i] = colour->blue[j];
      }
  }
  return held.Take();
}

Velmora_VIB* Velmora_Wipe_Committed(const Velmora_VIB* result, const Velmora_VIB* detail) {
  Velmora_VIB_Held held(Velmora_VIB_Clone(result));
  Velmora_VIB* c = held.get();
  // Added before the cap: the difference is signed and unclamped, so only the sum can be brought
  // into range.
  if (detail) Velmora_VIB_PasteAdd(c, detail, 0, 0);
  Velmora_VIB_Cap(c, c->maxValue);
  return held.Take();
}

int32_t Velmora_Wipe_ExtractionWindow(int32_t level, int32_t mapSize) {
  // Level 75 on a 256 map gives 25 * 256 / 100 = 64. Level 100, or a small product such as 1 * 64
  // / 100, truncates to 0 and is raised to 1.
  const int32_t window = (100 - level) * mapSize / 100;
  return window == 0 ? 1 : window;
}

bool Velmora_Wipe_NearGrey(const Velmora_VIB* image) {
  // The tolerance 2^(bits - 8) (1 up to 8 bits) is the 8-bit grey test's.
  return Velmora_VIB_IsBlackAndWhite8Bit(image);
}
