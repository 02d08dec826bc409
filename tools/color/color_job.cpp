// The colour tool's job: the pixel steps and their order.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "app/mask/apply_mask.h"
#include "image/colour/channel_inherit.h"
#include "image/colour/desaturate.h"
#include "image/colour/lumamask.h"
#include "image/compose/paste.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/tone/levels.h"
#include "image/tone/threshold.h"
#include "tools/color/color.h"

typedef Velmora_VIB_Sample Sample;

static void Clamp(Velmora_VIB* image) { Velmora_VIB_Cap(image, image->maxValue - 1); }

// Runs row(y) for every row, a band of rows per worker: for steps whose rows
// are independent.
template <typename Row>
static void ForRows(const Velmora_VIB* image, const Row& row) {
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) row(y);
  });
}

// A copy of the image whose planes are written on the workers.
static Velmora_VIB* CloneOnWorkers(const Velmora_VIB* image) {
  Velmora_VIB* copy = Velmora_VIB_CloneHeaderOnly(image);
  if (!copy) Velmora_VIB_OutOfMemory();
  const Velmora_VIB_Sample* from[5] = {image->red, image->green, image->blue, image->alpha, image->lum};
  Velmora_VIB_Sample** to[5] = {&copy->red, &copy->green, &copy->blue, &copy->alpha, &copy->lum};
  for (int c = 0; c < 5; ++c)
    if (from[c]) *to[c] = Velmora_VIB_PlaneNew(copy);
  const size_t stride = size_t(uint32_t(image->stride));
  ForRows(image, [&](int32_t y) {
    for (int c = 0; c < 5; ++c)
      if (from[c]) std::memcpy(*to[c] + size_t(y) * stride, from[c] + size_t(y) * stride, stride * sizeof(Sample));
  });
  return copy;
}

static bool SameSize(const Velmora_VIB* a, const Velmora_VIB* b) {
  return a && b && a->width == b->width && a->height == b->height;
}

bool Velmora_Color_RatioMap(const Velmora_VIB* tracked, const Velmora_VIB* other, double* map) {
  if (!tracked || !map) return false;
  const size_t n = size_t(tracked->stride) * size_t(tracked->height);
  std::fill(map, map + n, 1.0);
  if (!SameSize(tracked, other)) return false;
  auto clamp = [](Sample v, Sample max) { return v >= max - 1 ? max - 2 : (v < 0 ? Sample(0) : v); };
  for (int32_t y = 0; y < tracked->height; ++y)
    for (int32_t x = 0; x < tracked->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(tracked, x, y);
      const double y2 = double(clamp(tracked->red[i], tracked->maxValue));
      const double ya = double(clamp(other->red[Velmora_VIB_Index(other, x, y)], other->maxValue));
      if (y2 > 0 && y2 <= ya) map[i] = ya / y2;
    }
  return true;
}

void Velmora_Color_ApplyBias(Velmora_VIB* out, const Velmora_VIB* source, const double multipliers[3]) {
  if (!SameSize(out, source)) return;
  double m[3] = {multipliers[0], multipliers[1], multipliers[2]};
  const double d = std::max(m[0], std::min(m[1], m[2]));
  if (d > 0)
    for (double& v : m) v /= d;
  const Sample top = out->maxValue - 1;
  ForRows(out, [&](int32_t y) {
    for (int32_t x = 0; x < out->width; ++x) {
      const uint32_t s = Velmora_VIB_Index(source, x, y), o = Velmora_VIB_Index(out, x, y);
      Sample v[3] = {source->red[s], source->green[s], source->blue[s]};
      if (v[0] >= top || v[1] >= top || v[2] >= top) v[0] = v[1] = v[2] = top;
      out->red[o] = Sample(double(v[0]) * m[0]);
      out->green[o] = Sample(double(v[1]) * m[1]);
      out->blue[o] = Sample(double(v[2]) * m[2]);
    }
  });
}

void Velmora_Color_ApplyRatioMap(Velmora_VIB* out, const double* map) {
  if (!out || !map) return;
  ForRows(out, [&](int32_t y) {
    for (int32_t x = 0; x < out->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(out, x, y);
      out->red[i] = Sample(double(out->red[i]) * map[i]);
      out->green[i] = Sample(double(out->green[i]) * map[i]);
      out->blue[i] = Sample(double(out->blue[i]) * map[i]);
    }
  });
}

void Velmora_Color_ApplyPalette(Velmora_VIB* out, const OrbColor_MatrixEntry* row) {
  if (!out || !row) return;
  int64_t w[9];
  for (int k = 0; k < 9; ++k) w[k] = int64_t(row->trans[k]);
  ForRows(out, [&](int32_t y) {
    for (int32_t x = 0; x < out->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(out, x, y);
      const int64_t v[3] = {int64_t(out->red[i]), int64_t(out->green[i]), int64_t(out->blue[i])};
      int64_t r[3];
      for (int c = 0; c < 3; ++c)
        r[c] = w[3 * c] * v[0] / 10000 + w[3 * c + 1] * v[1] / 10000 + w[3 * c + 2] * v[2] / 10000;
      out->red[i] = Sample(r[0]);
      out->green[i] = Sample(r[1]);
      out->blue[i] = Sample(r[2]);
    }
  });
}

bool Velmora_Color_HighlightRepair(Velmora_VIB* out, int32_t r, Velmora_VIB_ProgressFn progress, void* context,
                                   bool (*cancelled)(void* context)) {
  if (!out || r <= 0) return true;
  const Sample T = Sample(0.996 * double(out->maxValue));
  Velmora_VIB* mask = Velmora_VIB_Clone(out);
  Velmora_VIB_Threshold(mask, T);
  Velmora_VIB* blurred = Velmora_VIB_FractionalGaussianBlur(out, progress, context, double(r));
  const bool stop = !blurred || (cancelled && cancelled(context));
  if (!stop) {
    Velmora_VIB_Channel_InheritLuminanceCIELAB(blurred, out);
    Clamp(blurred);
    const int32_t W = out->width, H = out->height;
    Sample* o[3] = {out->red, out->green, out->blue};
    const Sample* b[3] = {blurred->red, blurred->green, blurred->blue};
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        if (mask->red[Velmora_VIB_Index(mask, x, y)] == 0) continue;
        for (int32_t qy = std::max(0, y - r + 1); qy <= std::min(H - 1, y + r - 1); ++qy)
          for (int32_t qx = std::max(0, x - r + 1); qx <= std::min(W - 1, x + r - 1); ++qx) {
            const uint32_t q = Velmora_VIB_Index(out, qx, qy);
            const uint32_t qb = Velmora_VIB_Index(blurred, qx, qy);
            if (o[0][q] >= T && o[1][q] >= T && o[2][q] >= T) continue;
            for (int c = 0; c < 3; ++c) o[c][q] = (o[c][q] * r + b[c][qb]) / (r + 1);
          }
      }
  }
  Velmora_VIB_Free(blurred);
  Velmora_VIB_Free(mask);
  return !stop;
}

bool Velmora_Color_HistogramCurves(const Velmora_VIB* out, const Velmora_VIB* mask, double curves[3][256]) {
  if (!out || !mask || !curves) return false;
  const int shift = std::max(0, int(out->bitsPerChannel) - 8);
  std::atomic<int64_t> binsOf[3][256] = {};
  std::atomic<int64_t> countedOf{0};
  const int32_t w = std::min(out->width, mask->width), h = std::min(out->height, mask->height);
  const Sample* p[3] = {out->red, out->green, out->blue};
  Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
    int64_t band[3][256] = {};
    int64_t n = 0;
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < w; ++x) {
        if (mask->red[Velmora_VIB_Index(mask, x, y)] == 0) continue;
        const uint32_t i = Velmora_VIB_Index(out, x, y);
        for (int c = 0; c < 3; ++c) ++band[c][std::clamp<Sample>(p[c][i] >> shift, 0, 255)];
        ++n;
      }
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 256; ++k)
        if (band[c][k]) binsOf[c][k] += band[c][k];
    countedOf += n;
  });
  const int64_t counted = countedOf.load();
  if (counted == 0) return false;
  int64_t bins[3][256];
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 256; ++k) bins[c][k] = binsOf[c][k].load();
  for (int c = 0; c < 3; ++c) {
    const int64_t m = *std::max_element(bins[c], bins[c] + 256);
    for (int k = 0; k < 256; ++k) curves[c][k] = std::min(1.0, double(bins[c][k]) / double(m + 1));
  }
  return true;
}

bool Velmora_Color_SaturationApplies(int32_t saturation, int32_t compositeMode) {
  return !(saturation == 100 && compositeMode != 2 && compositeMode != 4);
}

double Velmora_Color_SaturationAmount(int32_t saturation, int32_t compositeMode) {
  return (compositeMode == 2 || compositeMode == 4) ? double(saturation) / 50.0 : double(saturation) / 100.0;
}

static void Saturate(Velmora_VIB* out, const Velmora_ColorJob& job) {
  if (Velmora_Color_SaturationApplies(job.saturation, job.compositeMode))
    Velmora_VIB_Desaturate(out, Velmora_Color_SaturationAmount(job.saturation, job.compositeMode), 0.333, 0.333);
}

static Velmora_VIB* Grey(const Velmora_VIB* image) {
  Velmora_VIB* g = Velmora_VIB_Clone(image);
  Velmora_VIB_Desaturate(g, 0.0, 0.333, 0.333);
  return g;
}

Velmora_VIB* Velmora_Color_RunJob(const Velmora_ColorJob& job, double curves[3][256]) {
  const Velmora_VIB* I = job.image;
  if (!job.base || !I || !SameSize(job.base, I)) return nullptr;
  if (job.source && !SameSize(job.source, I)) return nullptr;
  if (job.lumaRef && !SameSize(job.lumaRef, I)) return nullptr;
  if (job.mask && !SameSize(job.mask, I)) return nullptr;
  auto stop = [&] { return job.cancelled && job.cancelled(job.context); };
  const bool cameraRow = job.source && job.tracking && job.bayer;

  Velmora_VIB* out = CloneOnWorkers(job.base);
  if (!stop() && job.source) Velmora_Color_ApplyBias(out, job.source, job.multipliers);
  if (!stop() && job.matrixIndex != 0 && cameraRow) {
    if (OrbColor_MatrixEntry* row = Application_Velmora_OrbColor_GetCameraXYZMatrixEntry(job.matrixIndex)) {
      mtr(out, row);
      OrbColor_FreeMatrixEntry(row);
    }
  }
  Clamp(out);
  if (!stop() && job.style == 0) Saturate(out, job);
  Clamp(out);
  if (!stop() && job.tracking && job.ratioMap && job.style >= 0 && job.style <= 2) {
    Velmora_Color_ApplyRatioMap(out, job.ratioMap);
    Clamp(out);
    if (job.style != 0) {
      Velmora_VIB* grey = Grey(out);
      Velmora_VIB* ref = Grey(I);
      Velmora_VIB_LumaMaskWithReference(out, grey, ref, 2, 1.0);
      Velmora_VIB_Free(grey);
      Velmora_VIB_Free(ref);
    }
  }
  if (!stop() && job.matrixIndex != 0 && !cameraRow) {
    if (OrbColor_MatrixEntry* row = Application_Velmora_OrbColor_GetUniversalRGBMatrixEntry(job.matrixIndex)) {
      Velmora_Color_ApplyPalette(out, row);
      OrbColor_FreeMatrixEntry(row);
      Clamp(out);
    }
  }
  if (!stop() && job.greenRemoval != 0) {
    Velmora_VIB* copy = Velmora_VIB_Clone(out);
    Velmora_VIB_NoGreen(out);
    Velmora_VIB_PasteBlend(out, copy, 0, 0, double(100 - job.greenRemoval));
    Velmora_VIB_Channel_InheritLuminanceCIELAB(out, copy);
    Velmora_VIB_Free(copy);
  }
  if (!stop()) {
    switch (job.compositeMode) {
      case 0:
        Velmora_VIB_Channel_InheritLuminanceCIELAB(out, I);
        break;
      case 1:
      case 3: {
        Velmora_VIB* fresh = Velmora_VIB_Clone(I);
        Velmora_VIB_Channel_InheritChromaRGBColorRatio(fresh, out);
        if (job.compositeMode == 1) Velmora_VIB_Channel_InheritLuminanceCIELAB(fresh, I);
        Velmora_VIB_Free(out);
        out = fresh;
        break;
      }
      case 2:
      case 4:
        if (job.lumaRef) Velmora_VIB_PasteBlend(out, job.lumaRef, 0, 0, 50.0);
        if (job.compositeMode == 2) Velmora_VIB_Channel_InheritLuminanceCIELAB(out, I);
        break;
      default:
        break;
    }
  }
  if (!stop() && (job.style == 1 || job.style == 2)) {
    Saturate(out, job);
    Clamp(out);
  }
  if (!stop() && job.lumaRef && !(job.highlightPower == 10.0 && job.shadowPower == 10.0)) {
    if (job.compositeMode == 3 || job.compositeMode == 4) {
      Velmora_VIB* src = Grey(I);
      Velmora_VIB_LumaMaskWithReference(out, src, job.lumaRef, 2, job.highlightPower);
      Velmora_VIB_LumaMaskWithReference(out, src, job.lumaRef, 1, job.shadowPower);
      Velmora_VIB_Free(src);
    } else {
      Velmora_VIB_LumaMaskWithReference(out, job.lumaRef, job.lumaRef, 2, job.highlightPower);
      Velmora_VIB_LumaMaskWithReference(out, job.lumaRef, job.lumaRef, 1, job.shadowPower);
    }
  }
  if (!stop()) {
    Clamp(out);
    if (job.repairRadius != 0)
      Velmora_Color_HighlightRepair(out, job.repairRadius, job.progress, job.context, job.cancelled);
  }
  if (!stop()) Velmora_Mask_Apply(out, I, job.mask, job.feather, job.feather, job.progress, job.context, stop());
  if (!stop() && curves) Velmora_Color_HistogramCurves(out, job.mask, curves);
  if (stop()) {
    Velmora_VIB_Free(out);
    return nullptr;
  }
  return out;
}
