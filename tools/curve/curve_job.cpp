// Develop's background job: black and white points, the curves on three
// workers (one per colour plane), colour weights, pedestal, the display
// histogram and, for a redone stretch, the detail carried over.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "app/job/job.h"
#include "app/tool/progress_job.h"
#include "app/tool/tool_conventions.h"
#include "image/analysis/stats.h"
#include "image/colour/desaturate.h"
#include "image/compose/paste.h"
#include "image/core/workers.h"
#include "image/tone/inherit_stretch.h"
#include "image/tone/levels.h"
#include "tools/curve/curve.h"

// Levels above 5 give 100 / level, so 100 gives 1.0 and 50 gives 2.0. Levels up to 5, zero and
// negative ones included, get 20.0, which is also what 100 / 5 yields, so the switch makes no jump
// and nothing is divided by zero.
double Velmora_Curve_Exponent(int32_t gammaLevel) { return gammaLevel <= 5 ? 20.0 : 100.0 / gammaLevel; }

// Scales the sample's power by maxPow, which has to be pow(maxValue, p) for the same p, or full
// scale no longer maps onto itself. With maxValue 100, p 2 and a sample of 50 the power is 2500 of
// 10000, so the plain curve gives 25; the digital one with ddp 1 gives 0.25 / 1.25 of full scale,
// which is 20.
Velmora_VIB_Sample Velmora_Curve_Apply(Velmora_VIB_Sample v, Velmora_VIB_Sample maxValue, double p, double maxPow,
                                       double ddp, bool digital) {
  // Out-of-range samples pass through unchanged; a negative base with a fractional exponent would
  // make pow return NaN.
  if (v < 0 || v > maxValue) return v;
  const double vp = std::pow(double(v), p);
  if (!digital) return Velmora_VIB_Sample(vp * double(maxValue) / maxPow);
  const double t = vp / maxPow;
  // A smaller ddp lifts the dark end more. Full scale lands on maxValue / (1 + ddp), half of it
  // for ddp 1, and Velmora_Curve_Stretch normalises afterwards to regain the range.
  return Velmora_VIB_Sample(t / (ddp + t) * double(maxValue));
}

static void CurvePlane(Velmora_CurveRecord* r, bool digital) {
  for (int32_t y = 0; y < r->height; ++y) {
    // The callback is optional and is asked every 32 rows. A non-zero answer ends the plane early:
    // the rows above are already curved in place while those below still hold their input.
    if ((y & 31) == 0 && r->progress && r->progress(r->context, y, r->height)) return;
    Velmora_VIB_Sample* row = r->plane + size_t(y) * size_t(r->stride);
    for (int32_t x = 0; x < r->width; ++x)
      row[x] = Velmora_Curve_Apply(row[x], r->maxValue, r->exponent, r->maxPow, r->ddp, digital);
  }
}

// The chosen plane is written into the record itself, so workers that run at the same time need a
// record each, with its own index.
void Application_Velmora_OrbCurve_GammaThread(void* record) {
  auto* r = static_cast<Velmora_CurveRecord*>(record);
  r->plane = r->planes[r->index];
  CurvePlane(r, false);
}

void Application_Velmora_OrbCurve_GammaDDPThread(void* record) {
  auto* r = static_cast<Velmora_CurveRecord*>(record);
  r->plane = r->planes[r->index];
  CurvePlane(r, true);
}

// Multiplies the three channels of a pixel by one factor L / K, so their ratios stay and the
// brightness follows the weights. For R 100, G 60, B 39 and a red weight of 50, L is 150 and K is
// 200, which turns red into 75 and green into 45.
void Velmora_Curve_ColourWeights(Velmora_VIB* image, int32_t wR, int32_t wG, int32_t wB) {
  if (wR == 100 && wG == 100 && wB == 100) return;
  for (int32_t y = 0; y < image->height; ++y) {
    const size_t o = size_t(y) * size_t(image->stride);
    for (int32_t x = 0; x < image->width; ++x) {
      const int64_t R = image->red[o + x], G = image->green[o + x], B = image->blue[o + x];
      const int64_t L = R * wR / 100 + G * wG / 100 + B * wB / 100 + 1;
      // The 1 keeps the divisor above zero for a black pixel; L carries the same 1, so weights of
      // 100 give a factor of exactly 1.
      const int64_t K = R + G + B + 1;
      image->red[o + x] = Velmora_VIB_Sample(Velmora_VIB_MulDivExact(R, L, K));
      image->green[o + x] = Velmora_VIB_Sample(Velmora_VIB_MulDivExact(G, L, K));
      image->blue[o + x] = Velmora_VIB_Sample(Velmora_VIB_MulDivExact(B, L, K));
    }
  }
}

// Bins the mean of R, G and B into 256 levels and scales the counts by the largest one plus 1, so
// results stay below 1: a largest bin of 999 becomes 0.999.
void Velmora_Curve_Histogram(const Velmora_VIB* image, double out[256]) {
  int64_t count[256] = {};
  const int shift = std::max(0, int(image->bitsPerChannel) - 8);
  for (int32_t y = 0; y < image->height; ++y) {
    const size_t o = size_t(y) * size_t(image->stride);
    for (int32_t x = 0; x < image->width; ++x) {
      int64_t grey = (int64_t(image->red[o + x]) + image->green[o + x] + image->blue[o + x]) / 3;
      // The clamp puts negative greys into bin 0 and greys above full scale into bin 255 instead
      // of indexing outside the array.
      count[std::clamp<int64_t>(grey >> shift, 0, 255)]++;
    }
  }
  // An empty image leaves the caller's array as it was.
  if (int64_t(image->width) * image->height <= 0) return;
  const int64_t largest = *std::max_element(count, count + 256);
  for (int k = 0; k < 256; ++k) out[k] = double(count[k]) / double(largest + 1);
}

// The darker the histogram's mode is after the gamma, the higher the level. Mode 0.5 at gamma
// level 50 gives the exponent 2, f 0.25 and 0.5625 x 100 x 50 = 2812.5, returned as 2812 when
// ddpLevel is 0.
uint32_t Velmora_Curve_AutoDdpLevel(double mode, uint32_t gammaLevel, uint32_t ddpLevel) {
  const double q = gammaLevel == 0 ? 100.0 : 100.0 / gammaLevel;
  const double f = std::pow(std::max(mode, 0.00001), q);
  const double v = ((1.0 - f) * (1.0 - f) * 100.0 + 0.01 * ddpLevel) * 50.0;
  // The bounds come before the conversion because a double outside the range of uint32_t has no
  // defined result there.
  return v <= 0 ? 0u : uint32_t(std::min(v, 4294967295.0));
}

// Velmora_Curve_Stretch recognises its source by address alone, so this has to run when an image
// is changed in place or freed; another image at the same address would otherwise inherit the old
// range and extremes.
void Velmora_Curve_ForgetSource(Velmora_State* state) {
  Velmora_OrbCurve_State& cu = state->tools.OrbCurve;
  cu.hCurveKeptSource = nullptr;
  cu.bCurveKeptExtremes = 0;
}

namespace {

typedef Velmora_VIB_Sample Sample;

// Limits a sample to 0..M - 1: the full-scale value M itself becomes M - 1.
Sample CapSample(Sample v, Sample M) {
  if (v >= M) v = M - 1;
  return v < 0 ? Sample(0) : v;
}

// The linear map of Velmora_VIB_NormalizeByValue(low, high), or none where it
// leaves the image as it is.
struct LinearMap {
  bool on = false;
  Sample low = 0, top = 0;
  double k = 0;
  LinearMap(Sample lo, Sample hi, Sample M, bool wanted) {
    // An empty or reversed range switches the map off, which also avoids dividing by zero. The
    // seeds M and -M of an empty image end up here.
    if (!wanted || hi == 0 || int64_t(hi) - int64_t(lo) < 1) return;
    on = true, low = lo, top = M;
    k = double(top) / double(int64_t(hi) - int64_t(lo));
  }
  Sample operator()(Sample v) const {
    if (!on) return v;
    const Sample n = Velmora_VIB_Trunc(double(int64_t(v) - int64_t(low)) * k);
    // With low 10, high 60 and M 100 the factor is 2: 35 becomes 50, and 60 becomes 100, which is
    // cut to 99. There is no lower bound, so 0 becomes -20 and the caller has to deal with
    // negatives.
    return n >= top ? top - 1 : n;
  }
};

// Grows a shared minimum and maximum by a band's.
void Widen(std::atomic<int64_t>& lo, std::atomic<int64_t>& hi, int64_t bandLo, int64_t bandHi) {
  // A failed exchange reloads v with the current value, so the loop tries again until the band's
  // value is stored or another worker has stored one at least as extreme.
  int64_t v = lo.load();
  while (bandLo < v && !lo.compare_exchange_weak(v, bandLo)) {
  }
  v = hi.load();
  while (bandHi > v && !hi.compare_exchange_weak(v, bandHi)) {
  }
}

// Min and max over R, G, B of the source's pixels (Velmora_VIB_Stats: seeded
// from the first pixel, so an empty image keeps the seeds M and -M).
void SourceRange(const Velmora_VIB* src, Sample* lo, Sample* hi) {
  const Sample M = src->maxValue;
  *lo = M, *hi = -M;
  if (src->width <= 0 || src->height <= 0) return;
  std::atomic<int64_t> low{INT64_MAX}, high{INT64_MIN};
  Velmora_VIB_Workers_ForBands(src->height, [&](int32_t first, int32_t end) {
    int64_t l = INT64_MAX, h = INT64_MIN;
    for (const Sample* plane : {src->red, src->green, src->blue})
      for (int32_t y = first; y < end; ++y) {
        const Sample* row = plane + Velmora_VIB_Index(src, 0, y);
        for (int32_t x = 0; x < src->width; ++x) {
          l = row[x] < l ? row[x] : l;
          h = row[x] > h ? row[x] : h;
        }
      }
    Widen(low, high, l, h);
  });
  *lo = Sample(low.load()), *hi = Sample(high.load());
}

// The per-plane extremes of the blurred, clamped source; false when cancelled.
bool BlurredExtremes(Velmora_State* state, const Velmora_VIB* src, bool inRange, double radius, Sample out[6]) {
  Velmora_VIB* capped = nullptr;
  if (!inRange) {
    // The clamp works on a copy because the source belongs to the caller and is read again by the
    // main pass.
    capped = Velmora_VIB_CloneRGB(src);
    Velmora_VIB_Cap(capped, src->maxValue);
  }
  Velmora_VIB_GetMinMaxValuesRGBFiltered(capped ? capped : src, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5],
                                         radius, Application_Velmora_ThreadStatus, state);
  Velmora_VIB_Free(capped);
  // After a cancel the extremes may be unfinished, so the caller must not keep them when this is
  // false.
  return !Application_Velmora_Tool_JobCancelled(state);
}

}  // namespace

// Every step of the stretch before the second normalisation is a function of
// one sample that never decreases (clamp, the black/white-point map, the
// shadow factor, the normalisation, the curve) or a per-pixel mix (the
// weights), so the steps run fused in one pass over the source into the
// result, a band of rows per worker. The first normalisation's range is the
// first steps applied to the source's range (they never decrease); the second
// one's is gathered during that pass, and the second pass applies it with the
// pedestal and counts the display histogram.
Velmora_VIB* Velmora_Curve_Stretch(Velmora_State* state, const Velmora_VIB* source, bool colourOnly) {
  // The caller owns the returned image; null means cancelled. The null returns all come before the
  // histogram is written, so a cancelled run leaves the displayed one alone.
  Velmora_OrbCurve_State& cu = state->tools.OrbCurve;
  const Sample M = source->maxValue;
  const int32_t W = source->width, H = source->height;
  if (cu.hCurveKeptSource != source) {
    Velmora_Curve_ForgetSource(state);
    SourceRange(source, &cu.curveKeptRange[0], &cu.curveKeptRange[1]);
    cu.hCurveKeptSource = source;
  }
  const bool empty = W <= 0 || H <= 0;
  const Sample srcLo = cu.curveKeptRange[0], srcHi = cu.curveKeptRange[1];
  // The blurred extremes depend on the source and the radius, so a run that changes just gamma,
  // weights or pedestal reuses them. The flag drops before the blur starts, and a cancelled blur
  // therefore leaves nothing marked as valid.
  if (!cu.bCurveKeptExtremes || cu.curveKeptRadius != cu.curveRangeRadius) {
    cu.bCurveKeptExtremes = 0;
    Sample e[6];
    if (!BlurredExtremes(state, source, empty || (srcLo >= 0 && srcHi < M), cu.curveRangeRadius, e)) return nullptr;
    std::copy(e, e + 6, cu.curveKeptExtremes);
    cu.curveKeptRadius = cu.curveRangeRadius;
    cu.bCurveKeptExtremes = 1;
  }
  if (Application_Velmora_Tool_JobCancelled(state)) return nullptr;

  Velmora_VIB* img = Velmora_VIB_CloneHeaderOnly(source);
  if (!img) Velmora_VIB_OutOfMemory();
  // Held until returned: a pass below may give up.
  Velmora_VIB_Held held(img);
  for (Velmora_VIB_Sample** plane : {&img->red, &img->green, &img->blue}) *plane = Velmora_VIB_PlaneNew(img);
  if (!colourOnly) {
    // The other planes are carried over clamped, as the whole-image clamp leaves them.
    const Velmora_VIB_Sample* from[2] = {source->alpha, source->lum};
    Velmora_VIB_Sample** to[2] = {&img->alpha, &img->lum};
    for (int c = 0; c < 2; ++c) {
      if (!from[c]) continue;
      *to[c] = Velmora_VIB_PlaneClone(source, from[c]);
      Velmora_VIB_Sample* plane = *to[c];
      Velmora_VIB_Workers_ForBands(H, [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y) {
          Sample* row = plane + Velmora_VIB_Index(source, 0, y);
          for (int32_t x = 0; x < W; ++x) row[x] = CapSample(row[x], M);
        }
      });
    }
  }

  const Sample* e = cu.curveKeptExtremes;
  // The six extremes alternate minimum and maximum for red, green and blue. One black and one
  // white point serve all three planes, which keeps their balance.
  const Sample low = std::min({e[0], e[2], e[4]});
  // Mode 0 leaves the white point at the top of the range and moves the black point alone.
  const Sample high = cu.curveRangeMode == 0 ? M - 1 : std::max({e[1], e[3], e[5]});
  const LinearMap points(low, high, M, high != 0);
  const double shadow = cu.curveShadowFactor;
  auto early = [&](Sample v) {
    Sample n = points(CapSample(v, M));
    // Samples below the black point are negative here, since the blur's minimum can lie above
    // single dark pixels. A factor of 0.5 turns -20 into -10 and 0 clips it; the first
    // normalisation then lifts what is left back to zero and above.
    if (n < 0) n = Sample(double(n) * shadow);
    else if (n > M) n = M;
    return n;
  };
  const LinearMap first(empty ? M : early(srcLo), empty ? -M : early(srcHi), M, true);
  const double p = Velmora_Curve_Exponent(cu.curveGammaLevel);
  const double maxPow = std::pow(double(M), p);
  const double x = cu.curveDdpLevel;
  // Level 0 gives ddp 1, level 50 gives 0.25. Level 0 still needs the separate flag below, because
  // t / (1 + t) is not the plain curve.
  const double ddp = (1.0 - 0.01 * x) * (1.0 - 0.01 * x);
  const bool digital = x != 0;
  // At the exponent 1 (gamma 1.00, the launch value) the power is the level
  // itself: pow returns a representable exact result exactly.
  auto curve = [&](Sample v) {
    if (p != 1.0) return Velmora_Curve_Apply(v, M, p, maxPow, ddp, digital);
    if (v < 0 || v > M) return v;
    if (!digital) return Sample(double(v) * double(M) / maxPow);
    const double t = double(v) / maxPow;
    return Sample(t / (ddp + t) * double(M));
  };
  const int32_t wR = cu.curveWeightRed, wG = cu.curveWeightGreen, wB = cu.curveWeightBlue;
  const bool weighted = !(wR == 100 && wG == 100 && wB == 100);
  const size_t pad = size_t(uint32_t(source->stride)) - size_t(W);

  std::atomic<int64_t> lo{INT64_MAX}, hi{INT64_MIN};
  Velmora_VIB_Workers_ForBands(H, [&](int32_t firstRow, int32_t endRow) {
    int64_t l = INT64_MAX, h = INT64_MIN;
    for (int32_t y = firstRow; y < endRow; ++y) {
      // Rows are counted from the band's start, so each worker polls on its first row. A stopped
      // band returns without adding its extremes, which is why the cancel check after the pass
      // comes before they are used.
      if (((y - firstRow) & 31) == 0 && Application_Velmora_ThreadStatus(state, y - firstRow, endRow - firstRow))
        return;
      const uint32_t base = Velmora_VIB_Index(source, 0, y);
      const Sample* in[3] = {source->red + base, source->green + base, source->blue + base};
      Sample* out[3] = {img->red + base, img->green + base, img->blue + base};
      for (int c = 0; c < 3; ++c) {
        for (int32_t i = 0; i < W; ++i) out[c][i] = curve(first(early(in[c][i])));
        for (size_t i = 0; i < pad; ++i) out[c][size_t(W) + i] = in[c][size_t(W) + i];
      }
      if (weighted)
        for (int32_t i = 0; i < W; ++i) {
          // This is the formula of Velmora_Curve_ColourWeights on the curved samples; the two have
          // to change together.
          const int64_t R = out[0][i], G = out[1][i], B = out[2][i];
          const int64_t L = R * wR / 100 + G * wG / 100 + B * wB / 100 + 1;
          const int64_t K = R + G + B + 1;
          out[0][i] = Sample(Velmora_VIB_MulDivExact(R, L, K));
          out[1][i] = Sample(Velmora_VIB_MulDivExact(G, L, K));
          out[2][i] = Sample(Velmora_VIB_MulDivExact(B, L, K));
        }
      // The extremes are taken after the weights, because the second normalisation has to fit the
      // weighted samples.
      for (int c = 0; c < 3; ++c)
        for (int32_t i = 0; i < W; ++i) {
          l = out[c][i] < l ? out[c][i] : l;
          h = out[c][i] > h ? out[c][i] : h;
        }
    }
    Widen(lo, hi, l, h);
  });
  if (Application_Velmora_Tool_JobCancelled(state)) return nullptr;

  const LinearMap second(empty ? M : Sample(lo.load()), empty ? -M : Sample(hi.load()), M, true);
  const double E = cu.curvePedestal;
  const Sample add = E > 0 ? Sample(double(M) * E) : 0;
  auto pedestal = [&](Sample v) {
    v = Velmora_VIB_Add2(v, add);
    return v < 0 ? Sample(0) : v;
  };
  // The fit to full scale after the pedestal: its peak is the largest sample's.
  const Sample peak = empty || E <= 0 ? 0 : std::max(-M, pedestal(second(Sample(hi.load()))));
  const double top = double(M), fit = double(peak);
  const int shift = std::max(0, int(img->bitsPerChannel) - 8);
  std::atomic<int64_t> counts[256] = {};
  Velmora_VIB_Workers_ForBands(H, [&](int32_t firstRow, int32_t endRow) {
    // Each band counts into its own array and adds it to the shared atomics once at the end, so
    // workers do not contend for every pixel.
    int64_t count[256] = {};
    for (int32_t y = firstRow; y < endRow; ++y) {
      const uint32_t base = Velmora_VIB_Index(img, 0, y);
      Sample* out[3] = {img->red + base, img->green + base, img->blue + base};
      for (Sample* row : out)
        for (int32_t i = 0; i < W; ++i) {
          Sample v = second(row[i]);
          if (E > 0) {
            v = pedestal(v);
            if (peak != 0) v = Velmora_VIB_Trunc(double(v) * top / fit);
          }
          row[i] = v;
        }
      for (int32_t i = 0; i < W; ++i) {
        const int64_t grey = (int64_t(out[0][i]) + out[1][i] + out[2][i]) / 3;
        count[std::clamp<int64_t>(grey >> shift, 0, 255)]++;
      }
    }
    for (int k = 0; k < 256; ++k)
      if (count[k]) counts[k] += count[k];
  });
  if (Application_Velmora_Tool_JobCancelled(state)) return nullptr;
  if (!empty) {
    int64_t largest = 0;
    for (const auto& c : counts) largest = std::max<int64_t>(largest, c.load());
    for (int k = 0; k < 256; ++k) cu.curveHistogram[k] = double(counts[k].load()) / double(largest + 1);
  }

  // The histogram above describes the stretch before this step. The tracking copy is also taken
  // before it, so it holds the plain stretch without the carried-over detail.
  if (cu.bCurveRedoGlobal && cu.hCurvePreviousStretch && cu.hCurveLinear && state->hImage) {
    Velmora_VIB_Cap(img, M);
    Velmora_VIB_Free(cu.hCurveJobTracking);
    cu.hCurveJobTracking = Velmora_VIB_Clone(img);
    if (cu.bCurveGrey) Velmora_VIB_Desaturate(cu.hCurveJobTracking, 0.0, 0.299, 0.114);
    Velmora_VIB_InheritDetailWithLinearReference(img, cu.hCurvePreviousStretch, state->hImage, cu.hCurveLinear);
    Velmora_VIB_Normalize(img);
    // The pedestal is added again because the normalisation just before works on the whole range
    // anew.
    if (E > 0) {
      Velmora_VIB_AddValue(img, Velmora_VIB_Sample(E * double(M)));
      Velmora_VIB_FitUnity(img);
    }
    if (cu.bCurveGrey) Velmora_VIB_Desaturate(img, 0.0, 0.299, 0.114);
  }
  return held.Take();
}

// The launch's slow part: the linear source and the previous stretch from
// tracking, and whether the image is grey.
static void Prepare(Velmora_State* state) {
  Velmora_OrbCurve_State& cu = state->tools.OrbCurve;
  if (state->bTracking) {
    // Slot 3 holds the deconvolved linear data that Deconvolution's Keep writes, slot 2 the data
    // from before it.
    if (!cu.bCurveAsIs) cu.hCurveLinear = Application_Velmora_Tool_LoadTrackSlotOf(state, state->bDeconvolved ? 3 : 2);
    cu.hCurvePreviousStretch = Application_Velmora_Tool_LoadTrackSlotOf(state, 4);
  }
  cu.bCurveGrey = Velmora_VIB_IsBlackAndWhite8Bit(state->hImage) ? 1 : 0;
}

void Application_Velmora_OrbCurve_ProcessThread(void* argument) {
  Velmora_State* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbCurve_State& cu = state->tools.OrbCurve;
  Application_Velmora_Tool_PrepareInJob(state, &cu.bCurvePrepared, Prepare);
  // The copy is made once and then reused, so its address stays the same and the kept range and
  // extremes remain valid between runs.
  if (cu.bCurveAsIs && !cu.hCurveLinear) cu.hCurveLinear = Velmora_VIB_Clone(state->hImage);
  cu.hCurveJobResult = cu.hCurveLinear ? Velmora_Curve_Stretch(state, cu.hCurveLinear, false)
                                       : Velmora_Curve_Stretch(state, state->hImage, true);
  // A cancelled stretch returns before it makes a tracking copy, so one found here is from an
  // earlier run and must not be paired with a missing result.
  if (!cu.hCurveJobResult) {
    Velmora_VIB_Free(cu.hCurveJobTracking);
    cu.hCurveJobTracking = nullptr;
  }
}
