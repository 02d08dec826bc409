// Entropy boost's image work and its two background jobs: the channel
// entropy map (Do) and the realtime composite from it.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/job/job.h"
#include "app/mask/apply_mask.h"
#include "host/kernel.h"
#include "image/analysis/entropy.h"
#include "image/colour/channel_inherit.h"
#include "image/colour/desaturate.h"
#include "image/compose/paste.h"
#include "image/core/workers.h"
#include "image/filters/snr.h"
#include "image/tone/levels.h"
#include "tools/boost2/boost2.h"
#include "tools/boost2/boost2_stages.h"

namespace {

typedef Velmora_VIB_Sample Sample;

constexpr double kThird = 0.3333333333333333;
constexpr int32_t kEntropyWindow = 10;

bool Cancelled(const Velmora_State* state) { return state && state->bCancelRequested; }

bool SameSize(const Velmora_VIB* a, const Velmora_VIB* b) {
  return a && b && a->width == b->width && a->height == b->height && a->red && a->green && a->blue && b->red &&
         b->green && b->blue;
}

// (R + G + B) / 3 on integers.
int64_t Mean3(const Velmora_VIB* image, size_t i) {
  return (int64_t(image->red[i]) + int64_t(image->green[i]) + int64_t(image->blue[i])) / 3;
}

int64_t Abs(int64_t v) { return v < 0 ? -v : v; }

}  // namespace

void Velmora_Boost2_ChannelWeights(int32_t mode, double w[3]) {
  static const double kTable[7][3] = {
      {kThird, kThird, kThird}, {kThird, 0, 0},      {kThird, 0, kThird}, {kThird, kThird, 0},
      {0, kThird, 0},           {0, kThird, kThird}, {0, 0, kThird}};
  const int32_t m = mode >= 1 && mode <= 6 ? mode : 0;
  for (int c = 0; c < 3; ++c) w[c] = kTable[m][c];
}

float Velmora_Boost2_MapScale(int32_t scaleMode) {
  if (scaleMode == 1) return 0.25f;
  if (scaleMode == 2) return 0.5f;
  return 0.125f;
}

void Velmora_Boost2_RelativeWeights(Velmora_VIB* map) {
  if (!map || !map->red || !map->green || !map->blue) return;
  const Sample M = map->maxValue;
  Sample* planes[3] = {map->red, map->green, map->blue};
  Velmora_VIB_Workers_ForBands(map->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < map->width; ++x) {
        const size_t i = Velmora_VIB_Index(map, x, y);
        const int64_t t = int64_t(map->red[i]) + int64_t(map->green[i]) + int64_t(map->blue[i]);
        if (t != 0) {
          const double f = 3.0 * double(M) / double(t);
          for (Sample* p : planes) p[i] = Velmora_VIB_Trunc(double(p[i]) * f);
        } else {
          for (Sample* p : planes) p[i] = M / 3;
        }
      }
  });
  Velmora_VIB_Cap(map, M);
}

Velmora_VIB* Velmora_Boost2_EntropyMap(const Velmora_VIB* source, const Velmora_VIB* image, int32_t scaleMode,
                                       Velmora_State* state) {
  if (!source) return nullptr;
  Velmora_VIB* map = Velmora_VIB_EntropyWindowMapOnly(source, image, kEntropyWindow, Application_Velmora_ThreadStatus,
                                                      state, Velmora_Boost2_MapScale(scaleMode));
  if (Cancelled(state) || !map || !map->red || !map->green || !map->blue) {
    Velmora_VIB_Free(map);
    return nullptr;
  }
  Velmora_Boost2_RelativeWeights(map);
  return map;
}

Velmora_Boost2_GreyWeights Velmora_Boost2_GreyWeightsOf(int32_t channelMode, Sample max) {
  Velmora_Boost2_GreyWeights g;
  Velmora_Boost2_ChannelWeights(channelMode, g.w);
  g.wmax = std::max({g.w[0], g.w[1], g.w[2]});
  g.wsum = g.w[0] + g.w[1] + g.w[2];
  g.max = max;
  g.maxShift = -1;
  for (int32_t k = 0; k < 62; ++k)
    if (int64_t(max) == int64_t(1) << k) g.maxShift = k;
  return g;
}

Velmora_VIB* Velmora_Boost2_BoostedGrey(const Velmora_VIB* image, const Velmora_VIB* map, int32_t channelMode) {
  const Velmora_Boost2_GreyWeights g = Velmora_Boost2_GreyWeightsOf(channelMode, image->maxValue);
  Velmora_VIB* b = Velmora_VIB_Clone(image);
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        const size_t i = Velmora_VIB_Index(image, x, y);
        b->red[i] = b->green[i] = b->blue[i] = Velmora_Boost2_BoostedSample(g, image, map, i);
      }
  });
  Velmora_VIB_Cap(b, image->maxValue);
  return b;
}

Velmora_VIB* Velmora_Boost2_NearerMidMask(const Velmora_VIB* processed, const Velmora_VIB* image) {
  Velmora_VIB* k = Velmora_VIB_NewNoClear(image->width, image->height);
  const Sample M = image->maxValue;
  const int64_t half = int64_t(M) / 2;
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        const size_t i = Velmora_VIB_Index(image, x, y);
        const size_t o = Velmora_VIB_Index(k, x, y);
        const bool nearer = Abs(Mean3(processed, i) - half) < Abs(Mean3(image, i) - half);
        k->red[o] = k->green[o] = k->blue[o] = nearer ? M : 0;
      }
  });
  return k;
}

namespace {

// The SNR step with the visual maps of the image's planes where given. When
// `consumed` is `processed` itself, each of its planes is freed as soon as its
// equalised plane is made (the later planes reuse its pages) and the record
// is freed at the end.
Velmora_VIB* EqualizeSNRWithMaps(const Velmora_VIB* processed, const Velmora_VIB* image, Velmora_State* state,
                                 Sample* const maps[5], Velmora_VIB* consumed) {
  Velmora_VIB* r = Velmora_VIB_CloneHeaderOnly(processed);
  if (!r) Velmora_VIB_OutOfMemory();
  Sample *src[5], *ref[5];
  Velmora_VIB_EnumerateChannels(processed, src);
  Velmora_VIB_EnumerateChannels(image, ref);
  Sample** dst[5] = {&r->red, &r->green, &r->blue, &r->alpha, &r->lum};
  Sample** own[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  if (consumed) {
    own[0] = &consumed->red, own[1] = &consumed->green, own[2] = &consumed->blue;
    own[3] = &consumed->alpha, own[4] = &consumed->lum;
  }
  for (int c = 0; c < 5; ++c) {
    *dst[c] = nullptr;
    if (!src[c] || !ref[c]) continue;
    *dst[c] = Velmora_VIB_EqualizeSNRChannelWithReferenceMap(r, src[c], ref[c], maps ? maps[c] : nullptr,
                                                             Application_Velmora_ThreadStatus, state, 0.501f, 1000.0);
    if (own[c]) {
      Velmora_VIB_PlaneFree(*own[c]);
      *own[c] = nullptr;
    }
  }
  Velmora_VIB_Free(consumed);
  if (Cancelled(state) || !r->red || !r->green || !r->blue) {
    Velmora_VIB_Free(r);
    return nullptr;
  }
  Velmora_VIB_Cap(r, r->maxValue);
  return r;
}

}  // namespace

Velmora_VIB* Velmora_Boost2_EqualizeSNR(const Velmora_VIB* processed, const Velmora_VIB* image, Velmora_State* state) {
  return EqualizeSNRWithMaps(processed, image, state, nullptr, nullptr);
}

void Velmora_Boost2_DropFeather(Velmora_OrbBoost2_State* b2) {
  for (Sample*& plane : b2->hBoost2KeptFeather) {
    Velmora_VIB_PlaneFree(plane);
    plane = nullptr;
  }
}

void Velmora_Boost2_DropKept(Velmora_OrbBoost2_State* b2) {
  Velmora_VIB_Free(b2->hBoost2KeptLight);
  b2->hBoost2KeptLight = nullptr;
  Velmora_Boost2_DropFeather(b2);
  for (Sample*& plane : b2->hBoost2KeptSNRMap) {
    Velmora_VIB_PlaneFree(plane);
    plane = nullptr;
  }
  b2->boost2KeptImage = b2->boost2KeptMap = nullptr;
}

namespace {

// The controls that shape the self-made mask and its feather: all but the mask
// strength and tracking.
bool SameMaskControls(const Velmora_Boost2_Params& a, const Velmora_Boost2_Params& b) {
  return a.strength == b.strength && a.balance == b.balance && a.maskFeather == b.maskFeather &&
         a.channelMode == b.channelMode && a.grey == b.grey;
}

size_t ImageBytes(const Velmora_VIB* image) {
  Sample* planes[5];
  Velmora_VIB_EnumerateChannels(image, planes);
  size_t n = 0;
  for (Sample* p : planes) n += p ? Velmora_VIB_PlaneSamples(image) : 0;
  return n * sizeof(Sample);
}

}  // namespace

Velmora_VIB* Velmora_Boost2_Composite(const Velmora_VIB* image, const Velmora_VIB* map, const Velmora_Boost2_Params& p,
                                      Velmora_State* state) {
  if (!SameSize(image, map)) return nullptr;
  const Sample M = image->maxValue;
  // Stages are kept only for the tool's own image and map: the tool drops them
  // when it makes a new map and when it closes.
  Velmora_OrbBoost2_State* kept = state ? &state->tools.OrbBoost2 : nullptr;
  if (kept && (image != state->hImage || map != kept->hBoost2EntropyMap)) kept = nullptr;
  if (kept && (kept->boost2KeptImage != image || kept->boost2KeptMap != map || kept->boost2KeptWidth != image->width ||
               kept->boost2KeptHeight != image->height)) {
    Velmora_Boost2_DropKept(kept);
    kept->boost2KeptImage = image;
    kept->boost2KeptMap = map;
    kept->boost2KeptWidth = image->width;
    kept->boost2KeptHeight = image->height;
  }

  // Where the mask step feathers a new mask, the mask is one byte per pixel
  // (the feathers blur it without a plane of it); the lightness stage makes
  // those bytes as it goes when the blend is the boosted image itself.
  const bool blend = state != nullptr;
  const bool reuse = kept && kept->hBoost2KeptFeather[0] && SameMaskControls(kept->boost2KeptMask, p);
  const double lumaFeather = double(p.maskFeather), chromaFeather = 4.0 * p.maskFeather;
  std::unique_ptr<uint8_t, void (*)(void*)> nearer(nullptr, std::free);
  if (p.maskStrength != 0 && blend && !reuse && (lumaFeather > 0.5 || chromaFeather > 0.5))
    nearer.reset(Velmora_Boost2_NearerBytesNew(image));
  const bool direct = p.balance == 50 && p.strength == 100 && !p.grey;
  bool nearerMade = false;

  // The lightness stage depends on the channel mode alone.
  Velmora_VIB* L = nullptr;
  if (kept && kept->hBoost2KeptLight && kept->boost2KeptChannel == p.channelMode) {
    L = Velmora_VIB_Clone(kept->hBoost2KeptLight);
  } else {
    L = Velmora_Boost2_Light(image, map, p.channelMode, direct ? nearer.get() : nullptr);
    nearerMade = direct && nearer;
    if (kept) {
      Velmora_VIB_Free(kept->hBoost2KeptLight);
      kept->hBoost2KeptLight = nullptr;
      if (HOST_Kernel_MemoryFits(ImageBytes(L))) {
        kept->hBoost2KeptLight = Velmora_VIB_Clone(L);
        kept->boost2KeptChannel = p.channelMode;
      }
    }
  }

  // Balance: blend in the lightened (above 50) or darkened (below 50) copy.
  if (!Cancelled(state) && p.balance != 50) {
    Velmora_VIB* b2 = Velmora_VIB_Clone(L);
    if (p.balance > 50) Velmora_VIB_PasteLighten(b2, image, 0, 0);
    else Velmora_VIB_PasteDarken(b2, image, 0, 0);
    Velmora_VIB_PasteBlend(L, b2, 0, 0, p.balance > 50 ? 2.0 * p.balance - 100 : 100.0 - 2.0 * p.balance);
    Velmora_VIB_Free(b2);
  }
  if (Cancelled(state)) return Velmora_VIB_Free(L), nullptr;

  // At full strength the blend is the boosted image itself.
  Velmora_VIB* P = L;
  if (p.strength != 100) {
    P = Velmora_VIB_BlendPow(image, L, p.strength);
    Velmora_VIB_Free(L);
  }
  if (Cancelled(state)) return Velmora_VIB_Free(P), nullptr;
  if (p.grey) Velmora_VIB_Desaturate(P, 0.0, 0.299, 0.114);
  // The lightness comes capped: only a step since then needs the cap again.
  if (p.balance != 50 || p.strength != 100 || p.grey) Velmora_VIB_Cap(P, M);

  // The self-made mask keeps the boost where it moves a pixel toward mid-grey;
  // it is built from the images alone, so the selection mask is not read. Its
  // feathered planes hold while only the mask strength moves.
  Velmora_Boost2_MaskStep step{false, false, nullptr, nullptr, nullptr, 0.0};
  Sample* feather[2] = {nullptr, nullptr};
  if (p.maskStrength != 0 && !Cancelled(state)) {
    // Without a state the mask blend does not run (as in the application's mask step).
    if (reuse) {
      feather[0] = kept->hBoost2KeptFeather[0];
      feather[1] = kept->hBoost2KeptFeather[1];
    }
    // Kept feathered planes, or the mask's bytes, leave the mask's plane unread.
    step.mask = Velmora_Boost2_MaskRed(P, image, blend && !feather[0] && !nearer);
    if (!reuse && blend) {
      if (kept) Velmora_Boost2_DropFeather(kept);
      if (nearer) {
        if (!nearerMade) Velmora_Boost2_NearerBytesFill(P, image, nearer.get());
        Velmora_Mask_FeatherSet(step.mask, nearer.get(), image->width, M, lumaFeather, chromaFeather,
                                Application_Velmora_ThreadStatus, state, &feather[0], &feather[1]);
        nearer.reset();
      } else {
        Velmora_Mask_Feather(step.mask, lumaFeather, chromaFeather, Application_Velmora_ThreadStatus, state,
                             &feather[0], &feather[1]);
      }
    }
    step.run = true;
    step.blend = blend && !Cancelled(state);
    step.luma = feather[0];
    step.chroma = feather[1];
    step.percent = 100.0 - p.maskStrength;
  }
  // The mask step, the image's colour and the last caps, block by block. The
  // colour round trip leaves a grey image slightly coloured: it is made grey again.
  Velmora_Boost2_Finish(P, image, step, p.grey != 0);
  if (step.run) {
    Velmora_VIB_Free(const_cast<Velmora_VIB*>(step.mask));
    if (!reuse) {
      // Planes a cancel cut short are never kept.
      const size_t bytes = Velmora_VIB_PlaneSamples(image) * sizeof(Sample) * 2;
      if (kept && feather[0] && !Cancelled(state) && HOST_Kernel_MemoryFits(bytes)) {
        kept->hBoost2KeptFeather[0] = feather[0];
        kept->hBoost2KeptFeather[1] = feather[1];
        kept->boost2KeptMask = p;
      } else {
        Velmora_VIB_PlaneFree(feather[0]);
        Velmora_VIB_PlaneFree(feather[1]);
      }
    }
  }

  if (!p.tracking && !Cancelled(state)) {
    // The image's maps depend on the image alone: kept from the first SNR step on.
    if (kept && !kept->hBoost2KeptSNRMap[0] && HOST_Kernel_MemoryFits(ImageBytes(image))) {
      Sample* ref[5];
      Velmora_VIB_EnumerateChannels(image, ref);
      for (int c = 0; c < 5; ++c)
        kept->hBoost2KeptSNRMap[c] = ref[c] ? Velmora_VIB_EqualizeSNRReferenceMap(P, ref[c]) : nullptr;
    }
    P = EqualizeSNRWithMaps(P, image, state, kept ? kept->hBoost2KeptSNRMap : nullptr, P);
  }
  if (Cancelled(state)) return Velmora_VIB_Free(P), nullptr;
  return P;
}

void Application_Velmora_OrbBoost2_MainThread(void* argument) {
  Velmora_State* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbBoost2_State& b2 = state->tools.OrbBoost2;
  state->progressText = "Generating channel entropy map";
  // The tracked linear data when the form loaded it, else the current image.
  Velmora_VIB* source = b2.hBoost2Source ? b2.hBoost2Source : Velmora_VIB_Clone(state->hImage);
  b2.hBoost2Source = nullptr;
  Velmora_VIB* map = Velmora_Boost2_EntropyMap(source, state->hImage, b2.boost2JobScaleMode, state);
  Velmora_VIB_Free(source);
  if (!map) return;
  Velmora_Boost2_DropKept(&b2);
  Velmora_VIB_Free(b2.hBoost2EntropyMap);
  b2.hBoost2EntropyMap = map;
}

void Application_Velmora_OrbBoost2_CompositeThread(void* argument) {
  Velmora_State* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbBoost2_State& b2 = state->tools.OrbBoost2;
  if (!b2.hBoost2EntropyMap || !state->hImage) return;
  b2.hBoost2JobResult = Velmora_Boost2_Composite(state->hImage, b2.hBoost2EntropyMap, b2.boost2Job, state);
}
