// HDR's image work and its background job.
#include <algorithm>
#include <cmath>

#include "app/job/job.h"
#include "app/tool/progress_job.h"
#include "host/kernel.h"
#include "image/colour/channel_inherit.h"
#include "image/colour/colour.h"
#include "image/colour/desaturate.h"
#include "image/compose/paste.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/geometry/crop_bin.h"
#include "image/geometry/scale.h"
#include "image/rank/local_histogram.h"
#include "image/rank/rank_mode.h"
#include "image/tone/levels.h"
#include "tools/bright/bright.h"

typedef Velmora_VIB_Sample Sample;

// The cache keys (context size, bin index, radius) hold settings and nothing about the image, so a
// change of image has to come through here or the next run reuses planes of the old one. The keys
// can stay as they are: the null pointers alone force a rebuild.
void Velmora_Bright_FreeCaches(Velmora_OrbBright_State& area) {
  Velmora_VIB_Free(area.hBrightEqualised);
  Velmora_VIB_Free(area.hBrightBinned);
  Velmora_VIB_PlaneFree(area.pBrightLHO);
  area.hBrightEqualised = area.hBrightBinned = nullptr;
  area.pBrightLHO = nullptr;
}

// Blends the image back into out in place, most strongly near black and white. A larger p keeps
// more of the result; from 10 on out stays untouched. The loops run over the size of out, so image
// must be at least as wide and high.
void Velmora_Bright_Fade(Velmora_VIB* out, const Velmora_VIB* image, double p) {
  if (!out || !image || p >= 10) return;
  const Sample M = image->maxValue;
  const int bits = image->bitsPerChannel;
  // Every pixel on its own: a band of rows per worker.
  Velmora_VIB_Workers_ForBands(out->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < out->width; ++x) {
        // Each image is indexed by its own stride, since the two may pad their rows differently.
        const size_t i = size_t(y) * size_t(out->stride) + size_t(x);
        const size_t j = size_t(y) * size_t(image->stride) + size_t(x);
        // An exact copy, free of the rounding of the weighted mix below.
        if (p <= 0) {
          out->red[i] = image->red[j], out->green[i] = image->green[j], out->blue[i] = image->blue[j];
          continue;
        }
        // Grey levels beyond the range would have no real power: kept to it.
        const Sample m = std::clamp<Sample>((out->red[i] + out->green[i] + out->blue[i]) / 3, 0, M);
        const double t = double(m) / double(M);
        // The weight of the image is the larger of t^p and (1 - t)^p, scaled to M. With p = 2, mid
        // grey (t = 0.5) gives a quarter of M, while t = 0 or t = 1 gives all of M.
        const int64_t v =
            std::max(int64_t(Velmora_VIB_Trunc(std::pow(t, p) * double(M))),
                     int64_t(Velmora_VIB_Trunc(std::pow((double(M) - double(m)) / double(M), p) * double(M))));
        auto mix = [&](Sample* o, const Sample* in) {
          o[i] = Sample((v * int64_t(in[j]) + int64_t(o[i]) * (int64_t(M) - v)) >> bits);
        };
        mix(out->red, image->red), mix(out->green, image->green), mix(out->blue, image->blue);
      }
  });
}

namespace {

// Leaves the combined result in out.
void SoftClipCombination(Velmora_VIB* out, const Velmora_VIB* image) {
  // Cloned before the first clip, so that both clips start from the same pixels.
  Velmora_VIB* twin = Velmora_VIB_Clone(out);
  Velmora_VIB_SoftClipTopEnd(out);
  Velmora_VIB_SoftClipBottomEnd(twin);
  Velmora_VIB_PasteLighten(out, image, 0, 0);
  Velmora_VIB_PasteDarken(out, twin, 0, 0);
  Velmora_VIB_Free(twin);
  Velmora_VIB_ClipTopEnd(out, out->maxValue);
  Velmora_VIB_Normalize(out);
}

// The local histogram optimisation of the luminance blended in by a weight
// that grows with the distance of the bounded ratio from the grey level.
// False when stopped (the plane cache is then left empty).
bool LuminanceOptimisation(Velmora_VIB* out, Velmora_OrbBright_State& area, Velmora_VIB_ProgressFn progress,
                           bool (*cancelled)(void*), void* context) {
  const Sample M = out->maxValue;
  const Velmora_VIB_Held held(Velmora_VIB_Clone(out));
  Velmora_VIB* y = held.get();
  // From here the red plane of y carries the luminance; out keeps its RGB for the grey level
  // below.
  Velmora_VIB_Channel_RGB2YCbYCr(y, 0.333, 0.333);
  // A window of at least one pixel (a context of 0 would give none).
  const int32_t r = std::max(1, int32_t(std::sqrt(double(area.jobContextSize / (area.jobBinIndex + 1)))));
  // A context size of 400 with bin index 3 gives r = sqrt(400 / 4) = 10. Settings that lead to the
  // same radius share one plane.
  if (!area.pBrightLHO || r != area.cachedLHORadius) {
    Velmora_VIB_PlaneFree(area.pBrightLHO);
    area.pBrightLHO = nullptr;
    area.cachedLHORadius = r;
    // Held until the cache takes it: the scaling pass may give up.
    Velmora_VIB_HeldPlane held(Velmora_VIB_LHOChannel(y, y->red, r, progress, context));
    Sample* plane = held.get();
    // The cache pointer is already null here, so a run that gives up makes the next one rebuild,
    // although the radius is already stored.
    if (!plane || (cancelled && cancelled(context))) return false;
    // The window side is made odd: r = 10 gives n = 11. With M = 65535, f is 65535 / 121 = 541
    // rounded down, so a plane value of 121 becomes 65461 and stays within M.
    const int64_t n = (r % 2 == 1) ? r : r + 1;
    const Sample f = Sample(int64_t(M) / (n * n));
    Velmora_VIB_Workers_ForBands(y->height, [&](int32_t first, int32_t end) {
      for (int32_t yy = first; yy < end; ++yy)
        for (int32_t x = 0; x < y->width; ++x) plane[size_t(yy) * size_t(y->stride) + size_t(x)] *= f;
    });
    // Handed over only after scaling, so a cached plane is multiplied by f exactly once.
    area.pBrightLHO = held.Take();
  }
  // Per pixel, a band of rows per worker.
  const double a = area.jobRatio;
  const Sample* lho = area.pBrightLHO;
  Velmora_VIB_Workers_ForBands(y->height, [&](int32_t first, int32_t end) {
    for (int32_t yy = first; yy < end; ++yy)
      for (int32_t x = 0; x < y->width; ++x) {
        const size_t i = size_t(yy) * size_t(y->stride) + size_t(x);
        const size_t o = size_t(yy) * size_t(out->stride) + size_t(x);
        const double Y = double(y->red[i]), L = double(lho[i]);
        const double m = double((out->red[o] + out->green[o] + out->blue[o]) / 3);
        // Near black the ratio is fixed at 1, which avoids a division by zero and wild ratios from
        // tiny values.
        const double z = Y > double(M / 256) ? L / Y : 1.0;
        const double zc = z < 1.0 / a ? 1.0 / a : std::min(z, a);
        const double t = double(std::clamp<Sample>(Velmora_VIB_Trunc(zc * Y), 0, M));
        // With M = 60000, a = 2, Y = m = 10000 and L = 40000, the ratio 4 is held to 2, t is
        // 20000, w is 1/6 and the new luminance is about 15000.
        const double w = std::fabs(t - m) / double(M);
        y->red[i] = Velmora_VIB_Trunc(Y * (1 - w) + w * L);
      }
  });
  Velmora_VIB_Channel_YCbYCr2RGB(y, 0.333, 0.333);
  Velmora_VIB_Cap(y, M);
  Velmora_VIB_Normalize(y);
  if (area.jobMode == 4) Velmora_VIB_PasteDarken(out, y, 0, 0);
  else Velmora_VIB_Paste(out, y, 0, 0);
  return true;
}

}  // namespace

// Returns a new image that the caller must free, or null when there is no image, the run is
// stopped or a step yields nothing. The caches in area outlive the call, so a change of fade,
// inherit or mono alone does not repeat the equalisation.
Velmora_VIB* Velmora_Bright_Run(const Velmora_VIB* image, Velmora_OrbBright_State& area, bool mono,
                                Velmora_VIB_ProgressFn progress, bool (*cancelled)(void* context), void* context) {
  if (!image) return nullptr;
  auto stop = [&] { return cancelled && cancelled(context); };
  const Sample M = image->maxValue;
  const int32_t mode = area.jobMode;
  const bool luminance = mode == 4 || mode == 5;
  // Both pointers are tested as well as the keys, because a stopped run leaves old keys beside
  // null images.
  const bool current = area.jobContextSize == area.cachedContextSize && area.jobBinIndex == area.cachedBinIndex &&
                       area.hBrightEqualised && area.hBrightBinned;
  if (!current && !luminance) {
    Velmora_VIB_Free(area.hBrightEqualised);
    Velmora_VIB_Free(area.hBrightBinned);
    area.hBrightEqualised = area.hBrightBinned = nullptr;
    // Bin index 0 works at full size; index 3 gives k = 4 and a scale of 0.25.
    const int32_t k = std::max(1, area.jobBinIndex + 1);
    // Held, so that a give-up on the way frees them.
    const Velmora_VIB_Held binned(Velmora_VIB_Bin(image, progress, context, 1.0 / k));
    if (binned.get() && !stop()) {
      Velmora_VIB_Held scaled(Velmora_VIB_Scale_Bilinear(binned.get(), image->width, image->height));
      const int32_t window = int32_t(std::sqrt(double(float(area.jobContextSize) / float(k))));
      const Velmora_VIB_Held eq(Velmora_VIB_LocalHistogramEqualize(binned.get(), window, progress, context));
      const Velmora_VIB_Held eq2(eq.get() && !stop() ? Velmora_VIB_NyquistBlur(eq.get(), progress, context, 100.0 / k)
                                                     : nullptr);
      // Images and keys are stored together, only once the whole chain has succeeded.
      if (eq2.get() && !stop()) {
        area.hBrightEqualised = Velmora_VIB_Scale_Bilinear(eq2.get(), image->width, image->height);
        area.hBrightBinned = scaled.Take();
        area.cachedContextSize = area.jobContextSize;
        area.cachedBinIndex = area.jobBinIndex;
      }
    }
  }
  if (stop()) return nullptr;
  // Catches a failed step when nobody cancelled.
  if (!luminance && (!area.hBrightEqualised || !area.hBrightBinned)) return nullptr;

  // Held until it is whole, so that a give-up frees it.
  Velmora_VIB_Held held(Velmora_VIB_Clone(image));
  Velmora_VIB* out = held.get();
  // Swaps the binned background for its equalised form and keeps the detail: 500 - 400 + 600 =
  // 700. The sum can leave the sample range, which the mode steps then deal with.
  if (!luminance) {
    Velmora_VIB_PasteSubtract(out, area.hBrightBinned, 0, 0);
    Velmora_VIB_PasteAdd(out, area.hBrightEqualised, 0, 0);
  }
  switch (mode) {
    case 0:
      Velmora_VIB_ClipTopEnd(out, M);
      Velmora_VIB_Normalize(out);
      break;
    case 1:
      Velmora_VIB_PasteSoftLight(out, image, 0, 0);
      SoftClipCombination(out, image);
      break;
    case 2:
      Velmora_VIB_PasteGIMPOverlay(out, image, 0, 0);
      SoftClipCombination(out, image);
      break;
    case 3:
      Velmora_VIB_PasteDarken(out, image, 0, 0);
      Velmora_VIB_Cap(out, M);
      break;
    case 4:
    case 5:
      // Works on a plain copy of the image, as modes 4 and 5 skip the subtract and add above.
      if (!LuminanceOptimisation(out, area, progress, cancelled, context)) return nullptr;
      break;
    case 6:
      Velmora_VIB_ClipTopEnd(out, M);
      Velmora_VIB_Normalize(out);
      Velmora_VIB_PasteLighten(out, image, 0, 0);
      break;
    default:
      break;
  }
  if (stop()) return nullptr;
  if (area.jobInherit == 1) {
    Velmora_VIB_Channel_InheritChromaYCbYCr(out, image, 0.299, 0.114);
    Velmora_VIB_Cap(out, M);
  } else if (area.jobInherit == 2) {
    Velmora_VIB_Channel_InheritLuminanceCIELAB(out, image);
    Velmora_VIB_Cap(out, M);
  }
  // Fading comes after the inherit step, so a fade of 0 brings back the image's own colours; mono
  // comes last and so covers the faded pixels too.
  Velmora_Bright_Fade(out, image, area.jobFade);
  if (mono) Velmora_VIB_Desaturate(out, 0, 0.299, 0.114);
  return held.Take();
}

void Application_Velmora_OrbBright_ProcessThread(void* argument) {
  Velmora_State* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbBright_State& sb = state->tools.OrbBright;
  if (!state->hImage) return;
  Velmora_VIB* out = Velmora_Bright_Run(state->hImage, sb, sb.bBrightMono != 0, Application_Velmora_ThreadStatus,
                                        Application_Velmora_Tool_JobCancelled, state);
  if (!out && Application_Velmora_Tool_JobCancelled(state)) return;  // a cancelled run leaves the last output alone
  // A run that failed without a cancel also gets here, and the stored output then becomes null. A
  // finished image is stored even if a cancel arrives late.
  Velmora_VIB_Free(sb.hBrightJobOutput);
  sb.hBrightJobOutput = out;
}
