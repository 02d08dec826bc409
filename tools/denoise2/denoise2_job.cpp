// The second denoiser's background job and its image work.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/job/job.h"
#include "image/colour/channel_inherit.h"
#include "image/colour/colour.h"
#include "image/colour/desaturate.h"
#include "image/compose/paste.h"
#include "image/filters/blur.h"
#include "image/filters/snr.h"
#include "image/filters/snr_image.h"
#include "image/geometry/crop_bin.h"
#include "image/tone/levels.h"
#include "image/tone/tone.h"
#include "tools/denoise2/denoise2.h"
#include "tools/stereo/stereo.h"

namespace {

typedef Velmora_VIB_Sample Sample;

bool Cancelled(const Velmora_State* state) { return state && state->bCancelRequested; }

Velmora_VIB_ProgressFn Progress(const Velmora_State* state) {
  return state ? Application_Velmora_ThreadStatus : nullptr;
}

// Luminance / colour difference in place: Y, B - Y, R - Y.
void ToLuma(Velmora_VIB* image) { Velmora_VIB_Channel_RGB2YCbYCr(image, 0.299, 0.114); }

bool SupportParamsDiffer(const Velmora_Denoise2Params& a, const Velmora_Denoise2Params& b) {
  return a.supportGamma != b.supportGamma || a.supportGrowPasses != b.supportGrowPasses ||
         a.supportScaleBase != b.supportScaleBase;
}

}  // namespace

Velmora_VIB* Application_Velmora_OrbDenoise2_GenerateWaveletSupport(Velmora_VIB* input, const Velmora_VIB*,
                                                                    Velmora_State* state, int32_t passes, double base) {
  Velmora_VIB* L = Velmora_VIB_Clone(input);
  Velmora_VIB_DesaturatePerceivedSRGBLuminance(L);
  Sample* blurs[7] = {};
  double sigma[7] = {};
  bool cancelled = false;
  for (int i = 1; i <= 6 && !cancelled; ++i) {
    sigma[i] = i == 1 ? base : sigma[i - 1] * base;
    blurs[i] = Velmora_VIB_FractionalGaussianBlurChannel(L, L->red, Progress(state), state, sigma[i]);
    cancelled = Cancelled(state);
  }
  const size_t n = Velmora_VIB_PlaneSamples(L);
  if (!cancelled) {
    std::fill(L->red, L->red + n, Sample(0));
    Sample* band = Velmora_VIB_PlaneNew(L);
    for (int i = 1; i <= 5; ++i) {
      for (size_t k = 0; k < n; ++k)
        band[k] = blurs[i][k] > blurs[i + 1][k] ? blurs[i][k] - blurs[i + 1][k] : blurs[i + 1][k] - blurs[i][k];
      Sample* e = Velmora_VIB_FractionalGaussianBlurChannel(L, band, Progress(state), state, sigma[i]);
      for (size_t k = 0; k < n; ++k) L->red[k] += e[k];
      Velmora_VIB_PlaneFree(e);
    }
    Velmora_VIB_PlaneFree(band);
  }
  for (Sample* b : blurs) Velmora_VIB_PlaneFree(b);
  if (!Cancelled(state)) {
    if (Sample* g = Application_Velmora_OrbStereo_GenerateWaveletSupport_GrowMax(L, L->red, passes, state)) {
      std::memcpy(L->red, g, n * sizeof(Sample));
      std::memcpy(L->green, g, n * sizeof(Sample));
      std::memcpy(L->blue, g, n * sizeof(Sample));
      Velmora_VIB_PlaneFree(g);
      Velmora_VIB_Normalize(L);
    }
  }
  Velmora_VIB_Free(input);
  return L;
}

float Velmora_Denoise2_SRGB(float u) {
  return u > 0.0031308f ? 1.055f * std::pow(u, 1.0f / 2.4f) - 0.055f : 12.92f * u;
}

float Velmora_Denoise2_Modulation(float gain, Sample s, Sample m) {
  const float u = m > 0 ? std::log((1.0f - float(s) / float(m)) * gain) : std::log(gain);
  return Velmora_Denoise2_SRGB(u);
}

Sample Velmora_Denoise2_Blend(Sample Y, Sample Yd, float modulation, double Q) {
  const float q = float(Q);
  const float P = std::min(modulation, q);
  if (!(P > 0)) return Y;
  return Velmora_VIB_Trunc((float(Y) * (q - P) + float(Yd) * P) / q);
}

void Velmora_Denoise2_Box(const int32_t c[4], int32_t* x0, int32_t* y0, int32_t* w, int32_t* h) {
  *x0 = std::min(c[0], c[2]);
  *y0 = std::min(c[1], c[3]);
  *w = std::max(c[0], c[2]) - *x0;
  *h = std::max(c[1], c[3]) - *y0;
}

void Velmora_Denoise2_Shade(Velmora_VIB* preview, const int32_t c[4], bool dragging) {
  int32_t x0, y0, w, h;
  Velmora_Denoise2_Box(c, &x0, &y0, &w, &h);
  const int32_t x1 = x0 + w, y1 = y0 + h;
  const Sample M = preview->maxValue;
  for (int32_t y = 0; y < preview->height; ++y)
    for (int32_t x = 0; x < preview->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(preview, x, y);
      if (dragging) {
        if (x >= x0 && x < x1 && y >= y0 && y < y1) preview->green[i] = (3 * preview->green[i] + M) / 4;
      } else if (!(x >= x0 && x <= x1 && y >= y0 && y <= y1)) {
        preview->red[i] = preview->red[i] * 3 / 4;
        preview->green[i] = preview->green[i] * 3 / 4;
        preview->blue[i] = preview->blue[i] * 3 / 4;
      }
    }
}

void Application_Velmora_OrbDenoise2_ProcessThread(void* argument) {
  Velmora_State* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbDenoise2_State& d = state->tools.OrbDenoise2;
  const Velmora_Denoise2Params p = d.params;
  const Velmora_Denoise2Params& last = d.lastRun;
  const Velmora_VIB* image = state->hImage;
  if (Cancelled(state) || !image || !d.hDenoiseLinearRef) return;
  int32_t x0, y0, w, h;
  Velmora_Denoise2_Box(p.jobBox, &x0, &y0, &w, &h);
  if (w <= 0 || h <= 0) return;
  const bool boxChanged = p.bJobBoxChanged != 0;

  Velmora_VIB* out = Velmora_VIB_Clone(image);
  Velmora_VIB* box = Velmora_VIB_Crop(image, x0, y0, w, h);
  Velmora_VIB* ref = Velmora_VIB_Crop(d.hDenoiseLinearRef, x0, y0, w, h);

  if (p.chromaSmoothing != last.chromaSmoothing || boxChanged) {
    Velmora_VIB_Free(d.hDenoiseChromaRef);
    d.hDenoiseChromaRef = nullptr;
  }
  if (!d.hDenoiseChromaRef) {
    const float s = float(p.chromaSmoothing - 0.5);
    d.hDenoiseChromaRef = state->bMono || s == 0 ? Velmora_VIB_Clone(box)
                                                 : Velmora_VIB_EqualizeSNR(box, ref, Progress(state), state, s, 100000);
  }

  Velmora_VIB* work = Velmora_VIB_Clone(box);
  ToLuma(work);
  Velmora_VIB* luma = Velmora_VIB_Clone(work);
  ToLuma(ref);
  const bool support = p.denoiseMode == 1 && p.supportGamma > 0;
  bool rebuiltSupport = false;
  if (!Cancelled(state)) {
    if (support && (!d.hDenoiseSupportMap || boxChanged || SupportParamsDiffer(p, last))) {
      Velmora_VIB_Free(d.hDenoiseSupportMap);
      d.hDenoiseSupportMap = Application_Velmora_OrbDenoise2_GenerateWaveletSupport(
          Velmora_VIB_Clone(work), ref, state, int32_t(p.supportGrowPasses), p.supportScaleBase);
      Velmora_VIB_GammaCorrect_RGB(d.hDenoiseSupportMap, p.supportGamma);
      rebuiltSupport = true;
    }
    if (!d.pDenoiseGainMap) {
      Velmora_VIB* lin = Velmora_VIB_Clone(d.hDenoiseLinearRef);
      Velmora_VIB_DesaturateAverage(lin);
      Velmora_VIB* cur = Velmora_VIB_Clone(image);
      Velmora_VIB_DesaturatePerceivedSRGBLuminance(cur);
      d.pDenoiseGainMap = Velmora_VIB_GenerateFloatGainMap(cur, cur->red, lin->red, Progress(state), state);
      Velmora_VIB_Free(lin);
      Velmora_VIB_Free(cur);
    }
    // The modulation also follows the mode: a map made with support is wrong without it.
    if (d.pDenoiseGainMap && !Cancelled(state) &&
        (!d.pDenoiseModulation || boxChanged || SupportParamsDiffer(p, last) || p.denoiseMode != last.denoiseMode)) {
      float* m = static_cast<float*>(std::malloc(size_t(w) * size_t(h) * sizeof(float)));
      if (!m) Velmora_VIB_OutOfMemory();
      const Velmora_VIB* map = support ? d.hDenoiseSupportMap : nullptr;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          // Pixels of a box reaching past the image have no gain: weight 0.
          const int32_t ix = x0 + x, iy = y0 + y;
          const bool inside = ix < image->width && iy < image->height;
          const float g = inside ? d.pDenoiseGainMap[Velmora_VIB_Index(image, ix, iy)] : 1.0f;
          m[size_t(y) * size_t(w) + size_t(x)] =
              map ? Velmora_Denoise2_Modulation(g, map->red[Velmora_VIB_Index(map, x, y)], map->maxValue)
                  : Velmora_Denoise2_Modulation(g, 0, 0);
        }
      if (Cancelled(state)) {
        std::free(m);
      } else {
        std::free(d.pDenoiseModulation);
        d.pDenoiseModulation = m;
      }
    }
    Sample* Yd = nullptr;
    if (!Cancelled(state))
      Yd = support && d.hDenoiseSupportMap
               ? Velmora_VIB_EqualizeSNRWithGainModulationChannel(luma, luma->red, ref->red, d.hDenoiseSupportMap->red,
                                                                  Progress(state), state, float(1.0 / p.supportGamma),
                                                                  float(p.lumaSmoothing - 0.5), 10000)
               : Velmora_VIB_EqualizeSNRChannel(luma, luma->red, ref->red, Progress(state), state,
                                                float(p.lumaSmoothing - 0.5), 10000);
    if (Yd && !Cancelled(state) && d.pDenoiseModulation) {
      const double Q = (p.blendAmount * 0.01) * (p.blendAmount * 0.01) * 100;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const uint32_t i = Velmora_VIB_Index(work, x, y);
          work->red[i] =
              Velmora_Denoise2_Blend(luma->red[i], Yd[i], d.pDenoiseModulation[size_t(y) * size_t(w) + size_t(x)], Q);
        }
      Velmora_VIB_Channel_YCbYCr2RGB(work, 0.299, 0.114);
      Velmora_VIB_Channel_InheritChromaCIELAB(work, d.hDenoiseChromaRef);
      Velmora_VIB_Cap(work, work->maxValue);
    } else {
      Velmora_VIB_Channel_YCbYCr2RGB(work, 0.299, 0.114);
    }
    Velmora_VIB_PlaneFree(Yd);
  }
  Velmora_VIB_Free(luma);
  Velmora_VIB_Free(ref);
  Velmora_VIB_Free(box);
  if (!Cancelled(state) && support && d.hDenoiseSupportMap && d.hDenoiseSupportView)
    Velmora_VIB_Paste(d.hDenoiseSupportView, d.hDenoiseSupportMap, x0, y0);
  if (Cancelled(state)) {
    // A support map cut short is not kept for the next run.
    if (rebuiltSupport) {
      Velmora_VIB_Free(d.hDenoiseSupportMap);
      d.hDenoiseSupportMap = nullptr;
    }
    Velmora_VIB_Free(work);
    Velmora_VIB_Free(out);
    return;
  }
  Velmora_VIB_Paste(out, work, x0, y0);
  Velmora_VIB_Free(work);
  Velmora_VIB_Cap(out, out->maxValue);
  Velmora_VIB_Free(d.hDenoiseJobOutput);
  d.hDenoiseJobOutput = out;
}
