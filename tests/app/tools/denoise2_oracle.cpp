// The second denoiser's background job as it was before its memory work,
// kept unchanged as the oracle that the tests hold the tool's results to, bit
// for bit.
#include "denoise2_oracle.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/job/job.h"
#include "image/colour/channel_inherit.h"
#include "image/colour/colour.h"
#include "image/colour/desaturate.h"
#include "image/compose/paste.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/filters/snr.h"
#include "image/filters/snr_image.h"
#include "image/geometry/crop_bin.h"
#include "image/tone/levels.h"
#include "image/tone/tone.h"
#include "tools/stereo/stereo.h"

#include "tools/denoise2/denoise2.h"

namespace denoise2_oracle {

typedef Velmora_VIB_Sample Sample;

namespace {

bool JobCancelled(const Velmora_State* state) { return state && state->bCancelRequested; }

Velmora_VIB_ProgressFn Progress(const Velmora_State* state) {
  return state ? Application_Velmora_ThreadStatus : nullptr;
}

// Runs a whole-image operation over row bands of the image on the workers:
// each worker hands it a header whose planes start at its first row. For
// operations that work pixel by pixel, so the bands give the same samples.
template <typename Op>
void OnBands(Velmora_VIB* image, const Op& op) {
  Velmora_VIB_Workers_ForBands(image->height, [image, &op](int32_t first, int32_t end) {
    Velmora_VIB band = *image;
    const size_t at = size_t(first) * size_t(uint32_t(image->stride));
    band.height = end - first;
    band.metadata = nullptr;
    band.metadataLength = 0;
    for (Sample** p : {&band.red, &band.green, &band.blue, &band.alpha, &band.lum})
      if (*p) *p += at;
    op(&band);
  });
}

// Luminance / colour difference in place: Y, B - Y, R - Y.
void ToLuma(Velmora_VIB* image) {
  OnBands(image, [](Velmora_VIB* band) { Velmora_VIB_Channel_RGB2YCbYCr(band, 0.299, 0.114); });
}

void FromLuma(Velmora_VIB* image) {
  OnBands(image, [](Velmora_VIB* band) { Velmora_VIB_Channel_YCbYCr2RGB(band, 0.299, 0.114); });
}

void Cap(Velmora_VIB* image) {
  OnBands(image, [](Velmora_VIB* band) { Velmora_VIB_Cap(band, band->maxValue); });
}

// The image's grey plane as `desaturate` (pixel by pixel, writing R = G = B)
// makes it, without a whole-image copy: rows go through a small scratch image
// per worker. Laid out like the image.
template <typename Desaturate>
Sample* GreyPlaneOf(const Velmora_VIB* image, Desaturate desaturate) {
  Sample* plane = Velmora_VIB_PlaneNew(image);
  constexpr int32_t kRows = 32;
  const size_t width = size_t(uint32_t(image->width)), stride = size_t(uint32_t(image->stride));
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    std::vector<Sample> scratch(3 * width * size_t(kRows));
    Velmora_VIB chunk = *image;
    chunk.stride = image->width;
    chunk.metadata = nullptr, chunk.metadataLength = 0, chunk.alpha = chunk.lum = nullptr;
    chunk.red = scratch.data();
    chunk.green = chunk.red + width * size_t(kRows);
    chunk.blue = chunk.green + width * size_t(kRows);
    for (int32_t y = first; y < end; y += kRows) {
      chunk.height = std::min(kRows, end - y);
      for (int32_t r = 0; r < chunk.height; ++r) {
        const size_t from = size_t(y + r) * stride, to = size_t(r) * width;
        std::memcpy(chunk.red + to, image->red + from, width * sizeof(Sample));
        std::memcpy(chunk.green + to, image->green + from, width * sizeof(Sample));
        std::memcpy(chunk.blue + to, image->blue + from, width * sizeof(Sample));
      }
      desaturate(&chunk);
      for (int32_t r = 0; r < chunk.height; ++r)
        std::memcpy(plane + size_t(y + r) * stride, chunk.red + size_t(r) * width, width * sizeof(Sample));
    }
  });
  return plane;
}

// The luminance plane (the Y of ToLuma) of the crop of `source` at (x0, y0)
// laid out like `like`; pixels outside the source count as black.
Sample* LumaPlaneOfCrop(const Velmora_VIB* source, int32_t x0, int32_t y0, const Velmora_VIB* like) {
  Sample* plane = Velmora_VIB_PlaneNew(like);
  const double wR = 0.299, wB = 0.114, wG = 1.0 - wR - wB;
  Velmora_VIB_Workers_ForBands(like->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < like->width; ++x) {
        const int64_t sx = int64_t(x0) + x, sy = int64_t(y0) + y;
        double r = 0, g = 0, b = 0;
        if (sx >= 0 && sy >= 0 && sx < source->width && sy < source->height) {
          const uint32_t i = Velmora_VIB_Index(source, int32_t(sx), int32_t(sy));
          r = double(source->red[i]), g = double(source->green[i]), b = double(source->blue[i]);
        }
        const double lum = wG * g + wR * r + wB * b;
        plane[Velmora_VIB_Index(like, x, y)] = Velmora_VIB_Trunc(lum);
      }
  });
  return plane;
}

bool SupportParamsDiffer(const Velmora_Denoise2Params& a, const Velmora_Denoise2Params& b) {
  return a.supportGamma != b.supportGamma || a.supportGrowPasses != b.supportGrowPasses ||
         a.supportScaleBase != b.supportScaleBase;
}

}  // namespace

namespace {

void Perceived(Velmora_VIB* image) { Velmora_VIB_DesaturatePerceivedSRGBLuminance(image); }

// The support map of an image whose red plane holds its perceived luminance
// (green and blue absent): taken over and returned as the map.
Velmora_VIB* SupportOfLuminance(Velmora_VIB* L, Velmora_State* state, int32_t passes, double base) {
  const size_t n = Velmora_VIB_PlaneSamples(L);
  auto blur = [&](const Sample* plane, double sigma) {
    return Velmora_VIB_FractionalGaussianBlurChannel(L, plane, Progress(state), state, sigma);
  };
  // Five band differences of neighbouring scales b^i and b^(i+1), each blurred
  // at b^i and summed in order; two scales are held at a time.
  Sample* sum = Velmora_VIB_PlaneNewZero(L);
  double sigma = base;
  Sample* finer = blur(L->red, sigma);
  bool cancelled = JobCancelled(state);
  for (int i = 1; i <= 5 && !cancelled; ++i) {
    Sample* coarser = blur(L->red, sigma * base);
    cancelled = JobCancelled(state);
    if (!cancelled) {
      // Pixel by pixel over the plane's rows (stride included), on the workers.
      auto rows = [&](auto body) {
        const size_t stride = size_t(uint32_t(L->stride));
        Velmora_VIB_Workers_ForBands(L->height, [&](int32_t first, int32_t end) {
          for (size_t k = size_t(first) * stride; k < size_t(end) * stride; ++k) body(k);
        });
      };
      Sample* band = finer;  // the finer scale is not needed again
      rows([&](size_t k) { band[k] = finer[k] > coarser[k] ? finer[k] - coarser[k] : coarser[k] - finer[k]; });
      Sample* e = blur(band, sigma);
      rows([&](size_t k) { sum[k] += e[k]; });
      Velmora_VIB_PlaneFree(e);
    }
    Velmora_VIB_PlaneFree(finer);
    finer = coarser;
    sigma *= base;
  }
  Velmora_VIB_PlaneFree(finer);
  if (!cancelled) std::swap(L->red, sum);
  Velmora_VIB_PlaneFree(sum);
  Sample* g = JobCancelled(state)
                  ? nullptr
                  : Application_Velmora_OrbStereo_GenerateWaveletSupport_GrowMax(L, L->red, passes, state);
  if (g) {
    std::memcpy(L->red, g, n * sizeof(Sample));
    Velmora_VIB_PlaneFree(g);
  }
  L->green = Velmora_VIB_PlaneClone(L, L->red);
  L->blue = Velmora_VIB_PlaneClone(L, L->red);
  if (g) Velmora_VIB_Normalize(L);
  return L;
}

}  // namespace

void ProcessThread(void* argument) {
  Velmora_State* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbDenoise2_State& d = state->tools.OrbDenoise2;
  const Velmora_Denoise2Params p = d.params;
  const Velmora_Denoise2Params& last = d.lastRun;
  const Velmora_VIB* image = state->hImage;
  if (JobCancelled(state) || !image || !d.hDenoiseLinearRef) return;
  int32_t x0, y0, w, h;
  Velmora_Denoise2_Box(p.jobBox, &x0, &y0, &w, &h);
  if (w <= 0 || h <= 0) return;
  const bool boxChanged = p.bJobBoxChanged != 0;

  // The gain map of the whole image, made once (before the box's working
  // images exist, so that their peaks do not meet).
  if (!d.pDenoiseGainMap) {
    Sample* lin = GreyPlaneOf(d.hDenoiseLinearRef, [](Velmora_VIB* v) { Velmora_VIB_DesaturateAverage(v); });
    Sample* cur = GreyPlaneOf(image, Perceived);
    d.pDenoiseGainMap = Velmora_VIB_GenerateFloatGainMap(image, cur, lin, Progress(state), state);
    Velmora_VIB_PlaneFree(lin);
    Velmora_VIB_PlaneFree(cur);
  }

  // The box's pixels; the chroma reference compares them with the linear
  // ones (the images themselves when the box covers them, laid out alike).
  Velmora_VIB* work = Velmora_VIB_Crop(image, x0, y0, w, h);
  const bool whole = x0 == 0 && y0 == 0 && w == image->width && h == image->height && work->stride == image->stride &&
                     d.hDenoiseLinearRef->width == w && d.hDenoiseLinearRef->height == h &&
                     d.hDenoiseLinearRef->stride == image->stride && !image->alpha && !image->lum &&
                     !d.hDenoiseLinearRef->alpha && !d.hDenoiseLinearRef->lum;
  if (p.chromaSmoothing != last.chromaSmoothing || boxChanged) {
    Velmora_VIB_Free(d.hDenoiseChromaRef);
    d.hDenoiseChromaRef = nullptr;
  }
  if (!d.hDenoiseChromaRef) {
    const float s = float(p.chromaSmoothing - 0.5);
    if (state->bMono || s == 0) {
      d.hDenoiseChromaRef = Velmora_VIB_Clone(work);
    } else {
      Velmora_VIB* ref = whole ? nullptr : Velmora_VIB_Crop(d.hDenoiseLinearRef, x0, y0, w, h);
      d.hDenoiseChromaRef = Velmora_VIB_EqualizeSNR(whole ? image : work, whole ? d.hDenoiseLinearRef : ref,
                                                    Progress(state), state, s, 100000);
      Velmora_VIB_Free(ref);
    }
  }

  // Luminance and colour differences of the box; the luminance is smoothed
  // against the linear data's and mixed back in place.
  ToLuma(work);
  const bool support = p.denoiseMode == 1 && p.supportGamma > 0;
  bool rebuiltSupport = false;
  if (!JobCancelled(state)) {
    if (support && (!d.hDenoiseSupportMap || boxChanged || SupportParamsDiffer(p, last))) {
      Velmora_VIB_Free(d.hDenoiseSupportMap);
      Velmora_VIB* L = Velmora_VIB_CloneHeaderOnly(work);
      if (!L) Velmora_VIB_OutOfMemory();
      L->red = GreyPlaneOf(work, Perceived);
      if (work->alpha) L->alpha = Velmora_VIB_PlaneClone(work, work->alpha);
      if (work->lum) L->lum = Velmora_VIB_PlaneClone(work, work->lum);
      d.hDenoiseSupportMap = SupportOfLuminance(L, state, int32_t(p.supportGrowPasses), p.supportScaleBase);
      Velmora_VIB_GammaCorrect_RGB(d.hDenoiseSupportMap, p.supportGamma);
      rebuiltSupport = true;
    }
    // The modulation also follows the mode: a map made with support is wrong without it.
    if (d.pDenoiseGainMap && !JobCancelled(state) &&
        (!d.pDenoiseModulation || boxChanged || SupportParamsDiffer(p, last) || p.denoiseMode != last.denoiseMode)) {
      float* m = static_cast<float*>(std::malloc(size_t(w) * size_t(h) * sizeof(float)));
      if (!m) Velmora_VIB_OutOfMemory();
      const Velmora_VIB* map = support ? d.hDenoiseSupportMap : nullptr;
      Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y)
          for (int32_t x = 0; x < w; ++x) {
            // Pixels of a box reaching past the image have no gain: weight 0.
            const int32_t ix = x0 + x, iy = y0 + y;
            const bool inside = ix < image->width && iy < image->height;
            const float g = inside ? d.pDenoiseGainMap[Velmora_VIB_Index(image, ix, iy)] : 1.0f;
            m[size_t(y) * size_t(w) + size_t(x)] =
                map ? Velmora_Denoise2_Modulation(g, map->red[Velmora_VIB_Index(map, x, y)], map->maxValue)
                    : Velmora_Denoise2_Modulation(g, 0, 0);
          }
      });
      if (JobCancelled(state)) {
        std::free(m);
      } else {
        std::free(d.pDenoiseModulation);
        d.pDenoiseModulation = m;
      }
    }
    Sample* Yd = nullptr;
    Sample* refLuma = LumaPlaneOfCrop(d.hDenoiseLinearRef, x0, y0, work);
    if (!JobCancelled(state))
      Yd = support && d.hDenoiseSupportMap
               ? Velmora_VIB_EqualizeSNRWithGainModulationChannel(work, work->red, refLuma, d.hDenoiseSupportMap->red,
                                                                  Progress(state), state, float(1.0 / p.supportGamma),
                                                                  float(p.lumaSmoothing - 0.5), 10000)
               : Velmora_VIB_EqualizeSNRChannel(work, work->red, refLuma, Progress(state), state,
                                                float(p.lumaSmoothing - 0.5), 10000);
    Velmora_VIB_PlaneFree(refLuma);
    if (Yd && !JobCancelled(state) && d.pDenoiseModulation) {
      const double Q = (p.blendAmount * 0.01) * (p.blendAmount * 0.01) * 100;
      const float* modulation = d.pDenoiseModulation;
      Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y)
          for (int32_t x = 0; x < w; ++x) {
            const uint32_t i = Velmora_VIB_Index(work, x, y);
            work->red[i] =
                Velmora_Denoise2_Blend(work->red[i], Yd[i], modulation[size_t(y) * size_t(w) + size_t(x)], Q);
          }
      });
      Velmora_VIB_PlaneFree(Yd);
      FromLuma(work);
      Velmora_VIB_Channel_InheritChromaCIELAB(work, d.hDenoiseChromaRef);
      Cap(work);
    } else {
      Velmora_VIB_PlaneFree(Yd);
      FromLuma(work);
    }
  }
  if (!JobCancelled(state) && support && d.hDenoiseSupportMap && d.hDenoiseSupportView)
    Velmora_VIB_Paste(d.hDenoiseSupportView, d.hDenoiseSupportMap, x0, y0);
  if (JobCancelled(state)) {
    // A support map cut short is not kept for the next run.
    if (rebuiltSupport) {
      Velmora_VIB_Free(d.hDenoiseSupportMap);
      d.hDenoiseSupportMap = nullptr;
    }
    Velmora_VIB_Free(work);
    return;
  }
  // The output: the image with the box pasted. A box over the whole image
  // is the output itself.
  Velmora_VIB* out = nullptr;
  if (x0 == 0 && y0 == 0 && w == image->width && h == image->height && work->stride == image->stride && !image->alpha &&
      !image->lum && Velmora_VIB_SetMetadata(work, image->metadata, image->metadataLength)) {
    work->singlePlane = image->singlePlane;
    out = work;
  } else {
    out = Velmora_VIB_Clone(image);
    Velmora_VIB_Paste(out, work, x0, y0);
    Velmora_VIB_Free(work);
  }
  Cap(out);
  Velmora_VIB_Free(d.hDenoiseJobOutput);
  d.hDenoiseJobOutput = out;
}

}  // namespace denoise2_oracle
