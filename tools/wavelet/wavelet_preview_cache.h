// The luminance one wavelet preview keeps for the next (Velmora_WaveletPreviewCache):
// whether it still holds for a preview, and keeping a preview's own.
#pragma once

#include "tools/wavelet/wavelet.h"

// True when the cache holds the luminance of this image, prepared data and
// sorted box at these scale strengths, spread, noise level and grain size.
bool WaveletPreviewCacheHolds(const Velmora_WaveletPreviewCache& cache, const Velmora_VIB* image,
                              const Velmora_WaveletPrepared& prepared, const Velmora_WaveletParams& params,
                              const int32_t box[4]);
// S's luminance inside the sorted box copied into the cache under those keys;
// false, and nothing kept, when its plane cannot be had (the memory check let
// the preview count on it: the preview gives up).
bool WaveletPreviewCacheKeep(Velmora_WaveletPreviewCache* cache, const Velmora_VIB* s, const Velmora_VIB* image,
                             const Velmora_WaveletPrepared& prepared, const Velmora_WaveletParams& params,
                             const int32_t box[4]);
