// Heal's image work and its background job.
#include <algorithm>

#include "app/job/job.h"
#include "app/tool/tool_conventions.h"
#include "host/kernel.h"
#include "image/compose/paste.h"
#include "image/filters/minmax_filter.h"
#include "image/geometry/crop_bin.h"
#include "image/repair/resynth.h"
#include "tools/heal/heal.h"

// Replaces the masked pixels of an image by resynthesis and runs that as a background job. The
// thread function passes the current image, mask and parameters to the heal, which turns the mask
// into a byte map, refuses empty or nearly full maps, and resynthesises a box around the tagged
// pixels. Results reach the form through the shared heal state, where its completion picks them
// up.
bool Velmora_Heal_TooManyTagged(int64_t n, int32_t width, int32_t height) {
  return n * 10 >= int64_t(width) * int64_t(height) * 9;
}

// A null mask gives an empty map and 0, so callers must check the count before indexing the map.
int64_t Velmora_Heal_BuildMap(const Velmora_Mask* mask, int32_t grow, std::vector<uint8_t>& map) {
  map.clear();
  if (!mask) return 0;
  Velmora_VIB* grown = grow > 0 ? Velmora_VIB_MaxFilter(mask, grow) : nullptr;
  const Velmora_VIB* g = grown ? grown : mask;
  const int32_t w = g->width, h = g->height;
  map.assign(size_t(w) * size_t(h), 0xFF);
  int64_t n = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (g->red[Velmora_VIB_Index(g, x, y)] != 0) {
        map[size_t(y) * size_t(w) + size_t(x)] = 0;
        ++n;
      }
  // Only the filtered copy is freed here; the mask stays the caller's, and without growing this
  // pointer is null.
  Velmora_VIB_Free(grown);
  return n;
}

int32_t Velmora_Heal_Margin(const Velmora_OrbHeal_Params& p) {
  const int32_t index = std::max(p.patchIndex, -1);  // -1: no selector (patch radius 1)
  // With patchIndex 1 and searchRadius 200, a is 3 and prop is 1, giving 200 + 4 * 4 + 64 = 280.
  // Index -1 still gives prop 1, because -1 / 2 truncates to 0.
  const int32_t a = index + 2, prop = index / 2 + 1, q = std::max(p.searchRadius, 0);
  return q + 4 * (a + prop) + 64;
}

Velmora_VIB* Velmora_Heal_Run(const Velmora_VIB* image, const Velmora_Mask* mask, const Velmora_OrbHeal_Params& p,
                              Velmora_VIB_ProgressFn progress, void* context) {
  if (!image || !mask || mask->width != image->width || mask->height != image->height) return nullptr;
  std::vector<uint8_t> map;
  const int64_t n = Velmora_Heal_BuildMap(mask, p.growRadius, map);
  if (n <= 0 || Velmora_Heal_TooManyTagged(n, image->width, image->height)) return nullptr;
  const int32_t w = image->width, h = image->height;
  // The tagged pixels' bounding box, widened by the margin: the resynthesis
  // runs on that part only, and the rest of the image stays as it is.
  int32_t x0 = w, y0 = h, x1 = -1, y1 = -1;
  // The count above is positive, so at least one zero byte replaces the inverted starting bounds.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (map[size_t(y) * size_t(w) + size_t(x)] == 0)
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  const int32_t m = Velmora_Heal_Margin(p);
  x0 = std::max(0, x0 - m), y0 = std::max(0, y0 - m);
  x1 = std::min(w - 1, x1 + m), y1 = std::min(h - 1, y1 + m);
  // Both bounds are inclusive, hence the + 1: tagged columns 100 to 120 with margin 280 in a 1000
  // wide image clamp to 0 to 400, so cw is 401.
  const int32_t cw = x1 - x0 + 1, ch = y1 - y0 + 1;
  const bool whole = cw == w && ch == h;
  Velmora_VIB* part = whole ? nullptr : Velmora_VIB_Crop(image, x0, y0, cw, ch);
  std::vector<uint8_t> partMap;
  if (part) {
    partMap.resize(size_t(cw) * size_t(ch));
    // The map is cut to the same box, its rows repacked to length cw to match the cropped image.
    for (int32_t y = 0; y < ch; ++y)
      std::copy_n(map.begin() + std::ptrdiff_t(size_t(y + y0) * size_t(w) + size_t(x0)), cw,
                  partMap.begin() + std::ptrdiff_t(size_t(y) * size_t(cw)));
  }
  const int32_t index = std::max(p.patchIndex, -1);  // -1: no selector (patch radius 1)
  Velmora_VIB* r =
      Velmora_VIB_HealResynth(part ? part : image, progress, context, part ? partMap.data() : map.data(), index + 2,
                              index / 2 + 1, 0.5, p.brightnessLimit, p.randomTries, p.sourceFlag, p.searchRadius);
  Velmora_VIB_Free(part);
  // A nonzero return means stop, so a finished result is still dropped when the request came late.
  if (r && Velmora_VIB_ReportProgress(progress, context, 1, 1)) {
    Velmora_VIB_Free(r);
    return nullptr;
  }
  if (r && !whole) {
    Velmora_VIB* out = Velmora_VIB_CloneRGB(image);
    Velmora_VIB_Paste(out, r, x0, y0);
    Velmora_VIB_Free(r);
    r = out;
  }
  return r;
}

void Application_Velmora_OrbHeal_ProcessThread(void* argument) {
  auto* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbHeal_State& he = state->tools.OrbHeal;
  // The launch's working copy of the image (the view shows the image till then).
  Application_Velmora_Tool_PrepareInJob(state, &he.bHealPrepared, [](Velmora_State* s) {
    Velmora_OrbHeal_State& h = s->tools.OrbHeal;
    // Made once, into the job's own slot; the completion moves it to hHealWorking on the UI
    // thread.
    if (!h.hHealWorking && !h.hHealJobWorking) h.hHealJobWorking = Velmora_VIB_Clone(s->hImage);
  });
  // The job always heals the current image, not the working copy.
  Velmora_VIB* r = Velmora_Heal_Run(state->hImage, state->hMask, he.healJob, Application_Velmora_ThreadStatus, state);
  HOST_Kernel_Mutex_Lock();
  const bool cancelled = state->bCancelRequested != 0;
  HOST_Kernel_Mutex_Unlock();
  if (cancelled) {
    Velmora_VIB_Free(r);
    r = nullptr;
  }
  // The previous result is freed even after a cancel or a refused heal, leaving null rather than a
  // stale image.
  Velmora_VIB_Free(he.hHealResult);
  he.hHealResult = r;
}
