// Heal's image work and its background job.
#include "app/job/job.h"
#include "host/kernel.h"
#include "image/filters/minmax_filter.h"
#include "image/repair/resynth.h"
#include "tools/heal/heal.h"

bool Velmora_Heal_TooManyTagged(int64_t n, int32_t width, int32_t height) {
  return n * 10 >= int64_t(width) * int64_t(height) * 9;
}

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
  Velmora_VIB_Free(grown);
  return n;
}

Velmora_VIB* Velmora_Heal_Run(const Velmora_VIB* image, const Velmora_Mask* mask, const Velmora_OrbHeal_Params& p,
                              Velmora_VIB_ProgressFn progress, void* context) {
  if (!image || !mask || mask->width != image->width || mask->height != image->height) return nullptr;
  std::vector<uint8_t> map;
  const int64_t n = Velmora_Heal_BuildMap(mask, p.growRadius, map);
  if (n <= 0 || Velmora_Heal_TooManyTagged(n, image->width, image->height)) return nullptr;
  const int32_t index = p.patchIndex < 0 ? 0 : p.patchIndex;
  Velmora_VIB* r = Velmora_VIB_HealResynth(image, progress, context, map.data(), index + 2, index / 2 + 1, 0.5,
                                           p.brightnessLimit, p.randomTries, p.sourceFlag, p.searchRadius);
  if (r && Velmora_VIB_ReportProgress(progress, context, 1, 1)) {
    Velmora_VIB_Free(r);
    return nullptr;
  }
  return r;
}

void Application_Velmora_OrbHeal_ProcessThread(void* argument) {
  auto* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbHeal_State& he = state->tools.OrbHeal;
  // The job always heals the current image, not the working copy.
  Velmora_VIB* r = Velmora_Heal_Run(state->hImage, state->hMask, he.healJob, Application_Velmora_ThreadStatus, state);
  HOST_Kernel_Mutex_Lock();
  const bool cancelled = state->bCancelRequested != 0;
  HOST_Kernel_Mutex_Unlock();
  if (cancelled) {
    Velmora_VIB_Free(r);
    r = nullptr;
  }
  Velmora_VIB_Free(he.hHealResult);
  he.hHealResult = r;
}
