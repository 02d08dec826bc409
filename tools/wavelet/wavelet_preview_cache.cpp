// The luminance a wavelet preview keeps for the next one, and its keys.
#include "tools/wavelet/wavelet_preview_cache.h"

#include <cstring>

#include "image/core/workers.h"

// Manages the single luminance plane that one preview leaves for the next, together with the
// inputs it was computed from. A preview asks whether those inputs still match; when they don't,
// keeping a new plane first frees the old one and then records the new keys. Freeing also resets
// every key, so an emptied cache can be filled again, while deleting gives up the record itself
// and nulls the caller's pointer.
void Velmora_Wavelet_FreePreviewCache(Velmora_WaveletPreviewCache* cache) {
  Velmora_VIB_PlaneFree(cache->luminance);
  *cache = Velmora_WaveletPreviewCache{};
}

void Velmora_Wavelet_DeletePreviewCache(Velmora_WaveletPreviewCache** cache) {
  if (!*cache) return;
  Velmora_Wavelet_FreePreviewCache(*cache);
  delete *cache;
  *cache = nullptr;
}

bool WaveletPreviewCacheHolds(const Velmora_WaveletPreviewCache& cache, const Velmora_VIB* image,
                              const Velmora_WaveletPrepared& prepared, const Velmora_WaveletParams& params,
                              const int32_t box[4]) {
  // Image and base are compared as pointers, not by content, so the cache has to be dropped when
  // the prepared data is replaced, as the expensive stage does.
  if (!cache.luminance || cache.image != image || cache.base != prepared.base) return false;
  for (int k = 0; k < 4; ++k)
    if (cache.box[k] != box[k]) return false;
  for (int j = 0; j < 5; ++j)
    if (cache.scaleStrength[j] != params.scaleStrength[j]) return false;
  return cache.scaleSpread == params.scaleSpread && cache.noiseLevel == params.noiseLevel &&
         cache.grainSize == params.grainSize;
}

bool WaveletPreviewCacheKeep(Velmora_WaveletPreviewCache* cache, const Velmora_VIB* s, const Velmora_VIB* image,
                             const Velmora_WaveletPrepared& prepared, const Velmora_WaveletParams& params,
                             const int32_t box[4]) {
  Velmora_Wavelet_FreePreviewCache(cache);
  const int32_t width = box[2] - box[0], height = box[3] - box[1];
  Velmora_VIB_Sample* plane = Velmora_VIB_PlaneAlloc(width, height);
  // The old plane is already gone here, so a failure leaves an empty cache that matches nothing.
  if (!plane) return false;
  auto copy = [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      std::memcpy(plane + size_t(y) * size_t(width), s->red + Velmora_VIB_Index(s, box[0], box[1] + y),
                  size_t(width) * sizeof(Velmora_VIB_Sample));
  };
  // The product is taken in 64 bits so it can't overflow. A 200 x 300 box (60000 samples) is
  // copied on this thread; 256 x 256 (65536) goes to the workers.
  if (int64_t(width) * height < (int64_t(1) << 16)) copy(0, height);
  else Velmora_VIB_Workers_ForBands(height, copy);
  cache->luminance = plane;
  cache->image = image;
  cache->base = prepared.base;
  std::memcpy(cache->box, box, sizeof cache->box);
  for (int j = 0; j < 5; ++j) cache->scaleStrength[j] = params.scaleStrength[j];
  cache->scaleSpread = params.scaleSpread;
  cache->noiseLevel = params.noiseLevel;
  cache->grainSize = params.grainSize;
  return true;
}
