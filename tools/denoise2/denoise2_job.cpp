// The second denoiser's background job and its image work.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/job/job.h"
#include "image/analysis/contrast_map.h"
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
#include "tools/denoise2/denoise2.h"
#include "tools/stereo/stereo.h"

namespace {

typedef Velmora_VIB_Sample Sample;

bool Cancelled(const Velmora_State* state) { return state && state->bCancelRequested; }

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

// Planes of the image after `op` (pixel by pixel), without a whole-image
// copy: rows go through a small scratch image per worker, and plane k of the
// result is the scratch's plane which[k] afterwards. Laid out like the image.
template <size_t N, typename Op>
std::array<Sample*, N> PlanesOf(const Velmora_VIB* image, Op op, const std::array<Sample * Velmora_VIB::*, N>& which) {
  std::array<Velmora_VIB_HeldPlane, N> held;
  for (Velmora_VIB_HeldPlane& plane : held) plane.ref() = Velmora_VIB_PlaneNew(image);
  std::array<Sample*, N> planes;
  for (size_t k = 0; k < N; ++k) planes[k] = held[k].get();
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
      op(&chunk);
      for (size_t k = 0; k < N; ++k)
        for (int32_t r = 0; r < chunk.height; ++r)
          std::memcpy(planes[k] + size_t(y + r) * stride, chunk.*which[k] + size_t(r) * width, width * sizeof(Sample));
    }
  });
  for (Velmora_VIB_HeldPlane& plane : held) plane.Take();
  return planes;
}

// The image's grey plane as `desaturate` (writing R = G = B) makes it.
template <typename Desaturate>
Sample* GreyPlaneOf(const Velmora_VIB* image, Desaturate desaturate) {
  return PlanesOf<1>(image, desaturate, {&Velmora_VIB::red})[0];
}

// The luminance plane (the Y of ToLuma) of the crop of `source` at (x0, y0)
// laid out like `like`; pixels outside the source count as black.
Sample* LumaPlaneOfCrop(const Velmora_VIB* source, int32_t x0, int32_t y0, const Velmora_VIB* like) {
  // Held while the pass may give up.
  Velmora_VIB_HeldPlane held(Velmora_VIB_PlaneNew(like));
  Sample* plane = held.get();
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
  return held.Take();
}

bool SupportParamsDiffer(const Velmora_Denoise2Params& a, const Velmora_Denoise2Params& b) {
  return a.supportGamma != b.supportGamma || a.supportGrowPasses != b.supportGrowPasses ||
         a.supportScaleBase != b.supportScaleBase;
}

}  // namespace

namespace {

void Perceived(Velmora_VIB* image) { Velmora_VIB_DesaturatePerceivedSRGBLuminance(image); }

// The Y of ToLuma in the red plane (green and blue the colour differences).
void LumaOf(Velmora_VIB* image) { Velmora_VIB_Channel_RGB2YCbYCr(image, 0.299, 0.114); }

// The support map of an image whose red plane holds its perceived luminance
// (green and blue absent): taken over and returned as the map.
Velmora_VIB* SupportOfLuminance(Velmora_VIB* L, Velmora_State* state, int32_t passes, double base) {
  const size_t n = Velmora_VIB_PlaneSamples(L);
  auto blur = [&](const Sample* plane, double sigma) {
    return Velmora_VIB_FractionalGaussianBlurChannel(L, plane, Progress(state), state, sigma);
  };
  // Five band differences of neighbouring scales b^i and b^(i+1), each blurred
  // at b^i and summed in order; two scales are held at a time.
  Velmora_VIB_HeldPlane heldSum(Velmora_VIB_PlaneNewZero(L));
  Sample* sum = heldSum.get();
  double sigma = base;
  Velmora_VIB_HeldPlane heldFiner(blur(L->red, sigma));
  bool cancelled = Cancelled(state);
  for (int i = 1; i <= 5 && !cancelled; ++i) {
    Velmora_VIB_HeldPlane heldCoarser(blur(L->red, sigma * base));
    Sample* finer = heldFiner.get();
    const Sample* coarser = heldCoarser.get();
    cancelled = Cancelled(state);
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
      const Velmora_VIB_HeldPlane e(blur(band, sigma));
      rows([&](size_t k) { sum[k] += e.get()[k]; });
    }
    heldFiner.Reset();
    heldFiner.ref() = heldCoarser.Take();
    sigma *= base;
  }
  heldFiner.Reset();
  if (!cancelled) std::swap(L->red, heldSum.ref());
  heldSum.Reset();
  Velmora_VIB_HeldPlane heldG(
      Cancelled(state) ? nullptr
                       : Application_Velmora_OrbStereo_GenerateWaveletSupport_GrowMax(L, L->red, passes, state));
  const bool g = heldG.get() != nullptr;
  if (g) {
    std::memcpy(L->red, heldG.get(), n * sizeof(Sample));
    heldG.Reset();
  }
  L->green = Velmora_VIB_PlaneClone(L, L->red);
  L->blue = Velmora_VIB_PlaneClone(L, L->red);
  if (g) Velmora_VIB_Normalize(L);
  return L;
}

}  // namespace

Velmora_VIB* Application_Velmora_OrbDenoise2_GenerateWaveletSupport(Velmora_VIB* input, const Velmora_VIB*,
                                                                    Velmora_State* state, int32_t passes, double base) {
  Sample* luminance = GreyPlaneOf(input, Perceived);
  for (Sample** p : {&input->red, &input->green, &input->blue}) {
    Velmora_VIB_PlaneFree(*p);
    *p = nullptr;
  }
  input->red = luminance;
  return SupportOfLuminance(input, state, passes, base);
}

Velmora_VIB Velmora_Denoise2_SupportAsRGB(const Velmora_VIB* map) {
  Velmora_VIB rgb = *map;
  rgb.green = rgb.blue = rgb.red;
  return rgb;
}

uint64_t Velmora_Denoise2_JobBytes(const Velmora_State* state) {
  const Velmora_OrbDenoise2_State& d = state->tools.OrbDenoise2;
  const Velmora_VIB* image = state->hImage;
  if (!image) return 0;
  int32_t x0, y0, w, h;
  Velmora_Denoise2_Box(d.params.jobBox, &x0, &y0, &w, &h);
  const uint64_t s = sizeof(Sample), n = uint64_t(image->width) * uint64_t(image->height);
  const uint64_t p = uint64_t(std::max(w, 0)) * uint64_t(std::max(h, 0));
  const bool whole = x0 == 0 && y0 == 0 && w == image->width && h == image->height;
  // The gain map's grey and contrast planes (and the float map); the box's
  // luminance, chroma reference, support scales and smoothing; the output.
  const uint64_t gain = d.pDenoiseGainMap ? 0 : 4 * s * n + 4 * n;
  const uint64_t box = 14 * s * p + 4 * p + (whole ? 0 : 3 * s * n);
  return std::max(gain, box);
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
  // An output nobody took is stale once a new run starts.
  Velmora_VIB_Free(d.hDenoiseJobOutput);
  d.hDenoiseJobOutput = nullptr;

  // The gain map of the whole image, made once (before the box's working
  // images exist, so that their peaks do not meet).
  if (!d.pDenoiseGainMap) {
    Velmora_VIB_HeldPlane lin(
        GreyPlaneOf(d.hDenoiseLinearRef, [](Velmora_VIB* v) { Velmora_VIB_DesaturateAverage(v); }));
    Velmora_VIB_HeldPlane cur(GreyPlaneOf(image, Perceived));
    d.pDenoiseGainMap = Velmora_VIB_GenerateFloatGainMap(image, cur.get(), lin.get(), Progress(state), state);
    lin.Reset();
    cur.Reset();
  }

  // The box's pixels: the image itself when the box covers it (and the linear
  // reference is laid out alike), else its crop. The job holds the box's
  // luminance alone while it smooths.
  const bool whole = x0 == 0 && y0 == 0 && w == image->width && h == image->height && image->stride == w &&
                     d.hDenoiseLinearRef->width == w && d.hDenoiseLinearRef->height == h &&
                     d.hDenoiseLinearRef->stride == image->stride && !image->alpha && !image->lum &&
                     !d.hDenoiseLinearRef->alpha && !d.hDenoiseLinearRef->lum;
  Velmora_VIB_Held heldCrop(whole ? nullptr : Velmora_VIB_Crop(image, x0, y0, w, h));
  Velmora_VIB*& crop = heldCrop.ref();
  const Velmora_VIB* pixels = whole ? image : crop;
  // The header of the box's crop, without planes: what the plane operations
  // and the support map are laid out by.
  Velmora_VIB like = *image;
  like.width = like.stride = w, like.height = h;
  like.metadata = nullptr, like.metadataLength = 0, like.singlePlane = 0;
  like.red = like.green = like.blue = like.alpha = like.lum = nullptr;

  // The colour reference compares the box's pixels with the linear ones (the
  // images themselves when the box covers them). It is read by the mix only.
  // Over the whole image it is made after the smoothing, so that its planes
  // never meet the support scales' and the smoothing's; a smaller box holds
  // its crop from the start anyway, and makes it first, while its linear crop
  // meets the fewest other planes.
  if (p.chromaSmoothing != last.chromaSmoothing || boxChanged) {
    Velmora_VIB_Free(d.hDenoiseChromaRef);
    d.hDenoiseChromaRef = nullptr;
  }
  auto chromaReference = [&] {
    if (Cancelled(state) || d.hDenoiseChromaRef) return;
    const float s = float(p.chromaSmoothing - 0.5);
    if (state->bMono || s == 0) {
      d.hDenoiseChromaRef = crop ? Velmora_VIB_Clone(crop) : Velmora_VIB_Crop(image, x0, y0, w, h);
    } else {
      Velmora_VIB_Held ref(whole ? nullptr : Velmora_VIB_Crop(d.hDenoiseLinearRef, x0, y0, w, h));
      d.hDenoiseChromaRef =
          Velmora_VIB_EqualizeSNR(pixels, whole ? d.hDenoiseLinearRef : ref.get(), Progress(state), state, s, 100000);
      ref.Reset();
    }
  };
  if (!whole) chromaReference();

  const bool support = p.denoiseMode == 1 && p.supportGamma > 0;
  bool rebuiltSupport = false;
  Velmora_VIB_HeldPlane heldY;
  Sample*& Y = heldY.ref();
  bool mixed = false;
  if (!Cancelled(state)) {
    if (support && (!d.hDenoiseSupportMap || boxChanged || SupportParamsDiffer(p, last))) {
      Velmora_VIB_Free(d.hDenoiseSupportMap);
      d.hDenoiseSupportMap = nullptr;
      Velmora_VIB_Held heldL(Velmora_VIB_CloneHeaderOnly(&like));
      Velmora_VIB* L = heldL.get();
      if (!L) Velmora_VIB_OutOfMemory();
      // The perceived luminance of the luminance and colour differences.
      L->red = GreyPlaneOf(pixels, [](Velmora_VIB* v) {
        LumaOf(v);
        Perceived(v);
      });
      if (pixels->alpha) L->alpha = Velmora_VIB_PlaneClone(pixels, pixels->alpha);
      if (pixels->lum) L->lum = Velmora_VIB_PlaneClone(pixels, pixels->lum);
      SupportOfLuminance(L, state, int32_t(p.supportGrowPasses), p.supportScaleBase);
      d.hDenoiseSupportMap = heldL.Take();
      Velmora_VIB_GammaCorrect_RGB(d.hDenoiseSupportMap, p.supportGamma);
      // Its three planes are alike: the red one is kept.
      for (Sample** plane : {&d.hDenoiseSupportMap->green, &d.hDenoiseSupportMap->blue}) {
        Velmora_VIB_PlaneFree(*plane);
        *plane = nullptr;
      }
      rebuiltSupport = true;
    }
    // The modulation also follows the mode: a map made with support is wrong without it.
    if (d.pDenoiseGainMap && !Cancelled(state) &&
        (!d.pDenoiseModulation || boxChanged || SupportParamsDiffer(p, last) || p.denoiseMode != last.denoiseMode)) {
      Velmora_VIB_HeldBlock heldM(std::malloc(size_t(w) * size_t(h) * sizeof(float)));
      float* m = static_cast<float*>(heldM.get());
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
      if (Cancelled(state)) {
        heldM.Reset();
      } else {
        std::free(d.pDenoiseModulation);
        d.pDenoiseModulation = static_cast<float*>(heldM.Take());
      }
    }
    Y = GreyPlaneOf(pixels, LumaOf);
    Velmora_VIB_HeldPlane heldYd;
    Sample*& Yd = heldYd.ref();
    if (!Cancelled(state)) {
      Velmora_VIB_HeldPlane refLuma(LumaPlaneOfCrop(d.hDenoiseLinearRef, x0, y0, &like));
      if (support && d.hDenoiseSupportMap) {
        // The reference's contrast map first, so that its luminance is gone
        // before the box's map and the result exist.
        Velmora_VIB_HeldPlane refMap(
            Velmora_VIB_GenerateVisualContrastMapChannel(w, h, w, like.maxValue, refLuma.get()));
        refLuma.Reset();
        Velmora_VIB_HeldPlane map(Velmora_VIB_GenerateVisualContrastMapChannel(w, h, w, like.maxValue, Y));
        Yd = Velmora_VIB_EqualizeSNRRun(&like, Y, map.Take(), refMap.Take(), Progress(state), state,
                                        float(p.lumaSmoothing - 0.5), 10000,
                                        Velmora_VIB_EqualizeSNRChannelWithGainModulationThreadV2,
                                        d.hDenoiseSupportMap->red, float(1.0 / p.supportGamma), nullptr);
      } else {
        Yd = Velmora_VIB_EqualizeSNRChannel(&like, Y, refLuma.get(), Progress(state), state,
                                            float(p.lumaSmoothing - 0.5), 10000);
      }
      refLuma.Reset();
    }
    if (Yd && !Cancelled(state) && d.pDenoiseModulation) {
      const double Q = (p.blendAmount * 0.01) * (p.blendAmount * 0.01) * 100;
      const float* modulation = d.pDenoiseModulation;
      Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y)
          for (int32_t x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            Y[i] = Velmora_Denoise2_Blend(Y[i], Yd[i], modulation[i], Q);
          }
      });
      mixed = true;
    }
    heldYd.Reset();
  }

  if (whole) chromaReference();

  // The box in luminance and colour differences, its luminance the mixed one,
  // back to RGB.
  Velmora_VIB_Held heldWork;
  Velmora_VIB*& work = heldWork.ref();
  if (!Cancelled(state)) {
    if (crop) {
      work = heldCrop.Take();
      ToLuma(work);
      std::swap(work->red, Y);
    } else {
      work = Velmora_VIB_CloneHeaderOnly(&like);
      if (!work) Velmora_VIB_OutOfMemory();
      work->red = heldY.Take();
      const std::array<Sample*, 2> differences = PlanesOf<2>(image, LumaOf, {&Velmora_VIB::green, &Velmora_VIB::blue});
      work->green = differences[0], work->blue = differences[1];
    }
    FromLuma(work);
    if (mixed && d.hDenoiseChromaRef) {
      Velmora_VIB_Channel_InheritChromaCIELAB(work, d.hDenoiseChromaRef);
      Cap(work);
    }
  }
  heldY.Reset();
  heldCrop.Reset();
  if (!Cancelled(state) && support && d.hDenoiseSupportMap && d.hDenoiseSupportView) {
    const Velmora_VIB map = Velmora_Denoise2_SupportAsRGB(d.hDenoiseSupportMap);
    Velmora_VIB_Paste(d.hDenoiseSupportView, &map, x0, y0);
  }
  if (Cancelled(state)) {
    // A support map cut short is not kept for the next run.
    if (rebuiltSupport) {
      Velmora_VIB_Free(d.hDenoiseSupportMap);
      d.hDenoiseSupportMap = nullptr;
    }
    heldWork.Reset();
    return;
  }
  // The output: the image with the box pasted. A box over the whole image
  // is the output itself.
  Velmora_VIB_Held out;
  if (x0 == 0 && y0 == 0 && w == image->width && h == image->height && work->stride == image->stride && !image->alpha &&
      !image->lum && Velmora_VIB_SetMetadata(work, image->metadata, image->metadataLength)) {
    work->singlePlane = image->singlePlane;
    out.ref() = heldWork.Take();
  } else {
    out.ref() = Velmora_VIB_Clone(image);
    Velmora_VIB_Paste(out.get(), work, x0, y0);
    heldWork.Reset();
  }
  Cap(out.get());
  Velmora_VIB_Free(d.hDenoiseJobOutput);
  d.hDenoiseJobOutput = out.Take();
}
