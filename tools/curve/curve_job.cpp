// Develop's background job: black and white points, the curves on three
// workers (one per colour plane), colour weights, pedestal, the display
// histogram and, for a redone stretch, the detail carried over.
#include <algorithm>
#include <cmath>

#include "app/job/job.h"
#include "app/tool/progress_job.h"
#include "image/analysis/stats.h"
#include "image/colour/desaturate.h"
#include "image/compose/paste.h"
#include "image/core/workers.h"
#include "image/tone/inherit_stretch.h"
#include "image/tone/levels.h"
#include "tools/curve/curve.h"

double Velmora_Curve_Exponent(int32_t gammaLevel) { return gammaLevel <= 5 ? 20.0 : 100.0 / gammaLevel; }

Velmora_VIB_Sample Velmora_Curve_Apply(Velmora_VIB_Sample v, Velmora_VIB_Sample maxValue, double p, double maxPow,
                                       double ddp, bool digital) {
  if (v < 0 || v > maxValue) return v;
  const double vp = std::pow(double(v), p);
  if (!digital) return Velmora_VIB_Sample(vp * double(maxValue) / maxPow);
  const double t = vp / maxPow;
  return Velmora_VIB_Sample(t / (ddp + t) * double(maxValue));
}

static void CurvePlane(Velmora_CurveRecord* r, bool digital) {
  for (int32_t y = 0; y < r->height; ++y) {
    if ((y & 31) == 0 && r->progress && r->progress(r->context, y, r->height)) return;
    Velmora_VIB_Sample* row = r->plane + size_t(y) * size_t(r->stride);
    for (int32_t x = 0; x < r->width; ++x)
      row[x] = Velmora_Curve_Apply(row[x], r->maxValue, r->exponent, r->maxPow, r->ddp, digital);
  }
}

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

void Velmora_Curve_ColourWeights(Velmora_VIB* image, int32_t wR, int32_t wG, int32_t wB) {
  if (wR == 100 && wG == 100 && wB == 100) return;
  for (int32_t y = 0; y < image->height; ++y) {
    const size_t o = size_t(y) * size_t(image->stride);
    for (int32_t x = 0; x < image->width; ++x) {
      const int64_t R = image->red[o + x], G = image->green[o + x], B = image->blue[o + x];
      const int64_t L = R * wR / 100 + G * wG / 100 + B * wB / 100 + 1;
      const int64_t K = R + G + B + 1;
      image->red[o + x] = Velmora_VIB_Sample(R * L / K);
      image->green[o + x] = Velmora_VIB_Sample(G * L / K);
      image->blue[o + x] = Velmora_VIB_Sample(B * L / K);
    }
  }
}

void Velmora_Curve_Histogram(const Velmora_VIB* image, double out[256]) {
  int64_t count[256] = {};
  const int shift = std::max(0, int(image->bitsPerChannel) - 8);
  for (int32_t y = 0; y < image->height; ++y) {
    const size_t o = size_t(y) * size_t(image->stride);
    for (int32_t x = 0; x < image->width; ++x) {
      int64_t grey = (int64_t(image->red[o + x]) + image->green[o + x] + image->blue[o + x]) / 3;
      count[std::clamp<int64_t>(grey >> shift, 0, 255)]++;
    }
  }
  if (int64_t(image->width) * image->height <= 0) return;
  const int64_t largest = *std::max_element(count, count + 256);
  for (int k = 0; k < 256; ++k) out[k] = double(count[k]) / double(largest + 1);
}

uint32_t Velmora_Curve_AutoDdpLevel(double mode, uint32_t gammaLevel, uint32_t ddpLevel) {
  const double q = gammaLevel == 0 ? 100.0 : 100.0 / gammaLevel;
  const double f = std::pow(std::max(mode, 0.00001), q);
  const double v = ((1.0 - f) * (1.0 - f) * 100.0 + 0.01 * ddpLevel) * 50.0;
  return v <= 0 ? 0u : uint32_t(std::min(v, 4294967295.0));
}

Velmora_VIB* Velmora_Curve_Stretch(Velmora_State* state, Velmora_VIB* img) {
  Velmora_OrbCurve_State& cu = state->tools.OrbCurve;
  const Velmora_VIB_Sample M = img->maxValue;
  Velmora_VIB_Cap(img, M);
  const double p = Velmora_Curve_Exponent(cu.curveGammaLevel);
  const double maxPow = std::pow(double(M), p);

  Velmora_VIB_Sample mnR = 0, mxR = 0, mnG = 0, mxG = 0, mnB = 0, mxB = 0;
  Velmora_VIB_GetMinMaxValuesRGBFiltered(img, &mnR, &mxR, &mnG, &mxG, &mnB, &mxB, cu.curveRangeRadius,
                                         Application_Velmora_ThreadStatus, state);
  if (Application_Velmora_Tool_JobCancelled(state)) return Velmora_VIB_Free(img), nullptr;
  const Velmora_VIB_Sample low = std::min({mnR, mnG, mnB});
  const Velmora_VIB_Sample high = cu.curveRangeMode == 0 ? M - 1 : std::max({mxR, mxG, mxB});
  if (high != 0) Velmora_VIB_NormalizeByValue(img, low, high);

  for (Velmora_VIB_Sample* plane : {img->red, img->green, img->blue})
    for (int32_t y = 0; y < img->height; ++y) {
      Velmora_VIB_Sample* row = plane + size_t(y) * size_t(img->stride);
      for (int32_t x = 0; x < img->width; ++x) {
        if (row[x] < 0) row[x] = Velmora_VIB_Sample(double(row[x]) * cu.curveShadowFactor);
        else if (row[x] > M) row[x] = M;
      }
    }
  Velmora_VIB_Normalize(img);
  if (Application_Velmora_Tool_JobCancelled(state)) return Velmora_VIB_Free(img), nullptr;

  Velmora_CurveRecord records[3] = {};
  records[0].maxValue = M;
  records[0].width = img->width, records[0].height = img->height, records[0].stride = img->stride;
  records[0].exponent = p, records[0].maxPow = maxPow;
  const double x = cu.curveDdpLevel;
  records[0].ddp = (1.0 - 0.01 * x) * (1.0 - 0.01 * x);
  records[0].progress = Application_Velmora_ThreadStatus;
  records[0].context = state;
  records[0].planes[0] = img->red, records[0].planes[1] = img->green, records[0].planes[2] = img->blue;
  Velmora_VIB_Workers_RunIndexed(
      x != 0 ? Application_Velmora_OrbCurve_GammaDDPThread : Application_Velmora_OrbCurve_GammaThread, records, 3,
      &Velmora_CurveRecord::index);
  if (Application_Velmora_Tool_JobCancelled(state)) return Velmora_VIB_Free(img), nullptr;

  Velmora_Curve_ColourWeights(img, cu.curveWeightRed, cu.curveWeightGreen, cu.curveWeightBlue);
  if (Application_Velmora_Tool_JobCancelled(state)) return Velmora_VIB_Free(img), nullptr;
  Velmora_VIB_Normalize(img);
  const double E = cu.curvePedestal;
  if (E > 0) {
    Velmora_VIB_AddValue(img, Velmora_VIB_Sample(double(M) * E));
    Velmora_VIB_FitUnity(img);
  }
  if (Application_Velmora_Tool_JobCancelled(state)) return Velmora_VIB_Free(img), nullptr;
  Velmora_Curve_Histogram(img, cu.curveHistogram);

  if (cu.bCurveRedoGlobal && cu.hCurvePreviousStretch && cu.hCurveLinear && state->hImage) {
    Velmora_VIB_Cap(img, M);
    Velmora_VIB_Free(cu.hCurveJobTracking);
    cu.hCurveJobTracking = Velmora_VIB_Clone(img);
    if (cu.bCurveGrey) Velmora_VIB_Desaturate(cu.hCurveJobTracking, 0.0, 0.299, 0.114);
    Velmora_VIB_InheritDetailWithLinearReference(img, cu.hCurvePreviousStretch, state->hImage, cu.hCurveLinear);
    Velmora_VIB_Normalize(img);
    if (E > 0) {
      Velmora_VIB_AddValue(img, Velmora_VIB_Sample(E * double(M)));
      Velmora_VIB_FitUnity(img);
    }
    if (cu.bCurveGrey) Velmora_VIB_Desaturate(img, 0.0, 0.299, 0.114);
  }
  return img;
}

void Application_Velmora_OrbCurve_ProcessThread(void* argument) {
  Velmora_State* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbCurve_State& cu = state->tools.OrbCurve;
  Velmora_VIB* img = cu.hCurveLinear ? Velmora_VIB_Clone(cu.hCurveLinear) : Velmora_VIB_CloneRGB(state->hImage);
  cu.hCurveJobResult = Velmora_Curve_Stretch(state, img);
  if (!cu.hCurveJobResult) {
    Velmora_VIB_Free(cu.hCurveJobTracking);
    cu.hCurveJobTracking = nullptr;
  }
}
