// Scaling and sub-pixel shifting.
#include "image/geometry/scale.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "image/core/workers.h"
#include "image/geometry/sample.h"

namespace {

using S = Velmora_VIB_Sample;
using U = Velmora_VIB_USample;

// Fraction bits of the fixed-point sub-sample grid: as many as the word allows.
constexpr int kF = sizeof(S) == 8 ? 31 : 15;

Velmora_VIB* NewLike(const Velmora_VIB* image, int32_t w, int32_t h) {
  Velmora_VIB* out = Velmora_VIB_New(w, h);
  out->bitsPerChannel = image->bitsPerChannel;
  out->maxValue = image->maxValue;
  return out;
}

// Alpha and luminance planes (at the maximum) where the source has them.
void AttachExtraPlanes(const Velmora_VIB* image, Velmora_VIB* out) {
  if (image->alpha) Velmora_VIB_AttachAlphaChannel(out);
  if (image->lum) Velmora_VIB_AttachLumChannel(out);
}

// Fills slots R, G, B (and alpha, luminance where out has them) by the bilinear rule.
void FillBilinear(const Velmora_VIB* src, Velmora_VIB* out) {
  const int32_t w = out->width, h = out->height;
  // Positions start at 0 without a half-pixel offset. 100 columns to 200 step by 0.5, the last at
  // 99.5, which pairs column 99 with itself; 100 to 25 reads columns 0, 4, 8 and so on, with no
  // averaging.
  const double stepX = double(src->width) * (1.0 / double(w));
  // At least one entry is asked for, since malloc(0) may return null and would pass for a failed
  // allocation.
  Velmora_VIB_BilinearAxis* columns =
      static_cast<Velmora_VIB_BilinearAxis*>(std::malloc(sizeof(Velmora_VIB_BilinearAxis) * size_t(std::max(w, 1))));
  if (!columns) Velmora_VIB_OutOfMemory();
  for (int32_t j = 0; j < w; ++j) columns[j] = Velmora_VIB_BilinearAxisAt(src->width, double(j) * stepX);
  Velmora_VIB_Sample *sp[5], *op[5];
  Velmora_VIB_EnumerateSourceAndDestinationChannels(src, out, sp, op);
  // Rows are independent: a band of them per worker.
  Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
    for (int32_t i = first; i < end; ++i) {
      const Velmora_VIB_BilinearAxis row =
          Velmora_VIB_BilinearAxisAt(src->height, double(i) * (double(src->height) / double(h)));
      if (!row.inside) continue;
      for (int p = 0; p < 5; ++p) {
        if (!op[p] || !sp[p]) continue;
        S* dst = op[p] + Velmora_VIB_Index(out, 0, i);
        for (int32_t j = 0; j < w; ++j)
          if (columns[j].inside) dst[j] = Velmora_VIB_BilinearMix(src, sp[p], columns[j], row);
      }
    }
  });
  std::free(columns);
}

// The fixed-point sub-sample grid of the oversampling resizes.
struct Grid {
  // In fixed point with kF fraction bits, step is the source distance between two new pixels and d
  // the distance between samples inside one; sub is the plain number of samples per new pixel on
  // an axis.
  S stepX, stepY, subX, subY, dX, dY;
};

Grid MakeGrid(const Velmora_VIB* image, int32_t newW, int32_t newH, int32_t q) {
  Grid g;
  // newW and newH must not be 0; both callers return earlier on such sizes. For 100 to 50 with q =
  // 4 the step is 2.0, subX is 2 x 4 = 8 and dX is 0.25 of a pixel.
  g.stepX = S((U(image->width) << kF) / U(newW));
  g.stepY = S((U(image->height) << kF) / U(newH));
  g.subX = S(U(g.stepX) * U(q)) >> kF;
  g.subY = S(U(g.stepY) * U(q)) >> kF;
  // A strong enlargement rounds the count down to 0 (100 to 800 with q = 4: 0.125 x 4 = 0.5); at
  // least one sample is kept, or the divisions below would be by zero.
  if (g.subX <= 0) g.subX = 1;
  if (g.subY <= 0) g.subY = 1;
  g.dX = g.stepX / g.subX;
  g.dY = g.stepY / g.subY;
  return g;
}

// A 4 x 4 bicubic window around (xi, yi); neighbours outside take (xi, yi).
void FillWindow(const Velmora_VIB* image, const S* plane, int32_t xi, int32_t yi, int64_t window[16]) {
  // (xi, yi) must lie inside the image, which the sampler sees to by clamping first. The window
  // runs column by column, the layout the kernel expects.
  const S centre = plane[Velmora_VIB_Index(image, xi, yi)];
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b) {
      const int32_t x = xi - 1 + a, y = yi - 1 + b;
      const bool inside = x >= 0 && y >= 0 && x < image->width && y < image->height;
      window[4 * a + b] = inside ? int64_t(plane[Velmora_VIB_Index(image, x, y)]) : int64_t(centre);
    }
}

int32_t Clamp(S v, int32_t size) { return v < 0 ? 0 : v >= size ? size - 1 : int32_t(v); }

// Holds for negative positions too: -0.25 shifts to -64 and the mask gives 192, the distance above
// the whole position -1.
int64_t Fraction(S position) { return int64_t(position >> (kF - 8)) & 255; }

// Adds the bicubic value (>> 8) of R, G and B at a fixed-point position to sum;
// the windows are refilled only when the clamped whole position changes.
struct BicubicSampler {
  const Velmora_VIB* image;
  const S* planes[3];
  int64_t window[3][16];
  // No clamped position in a non-empty image is -1, so the first Add fills the windows.
  int32_t wx = -1, wy = -1;

  explicit BicubicSampler(const Velmora_VIB* source)
      : image(source), planes{source->red, source->green, source->blue} {}

  void Add(S x, S y, int64_t sum[3]) {
    const int32_t xi = Clamp(x >> kF, image->width), yi = Clamp(y >> kF, image->height);
    if (xi != wx || yi != wy) {
      for (int c = 0; c < 3; ++c) FillWindow(image, planes[c], xi, yi, window[c]);
      wx = xi, wy = yi;
    }
    // The kernel returns 256 times the value, so >> 8 brings each sample back to the plane's scale
    // before it is summed; overshoot can make the sum negative, which the callers cut to 0.
    for (int c = 0; c < 3; ++c) sum[c] += Velmora_BicubicInterpolate(window[c], Fraction(x), Fraction(y)) >> 8;
  }
};

S DitherRound(S v, int shift) { return S(U(v >> shift) << shift); }

}  // namespace

Velmora_VIB* Velmora_VIB_Scale_Bilinear(const Velmora_VIB* image, int32_t newW, int32_t newH) {
  // Every result position maps inside the source, so every sample is written:
  // the result needs no clearing first.
  // Held until it is returned: its extra planes and the fill may give up.
  Velmora_VIB_Held held(Velmora_VIB_NewNoClear(newW, newH));
  Velmora_VIB* out = held.get();
  out->bitsPerChannel = image->bitsPerChannel;
  out->maxValue = image->maxValue;
  // With an empty source no position is inside and FillBilinear writes nothing, so the uncleared
  // canvas has to be zeroed here.
  if (image->width <= 0 || image->height <= 0) Velmora_VIB_Clear(out);
  AttachExtraPlanes(image, out);
  FillBilinear(image, out);
  return held.Take();
}

Velmora_VIB* Velmora_VIB_Scale_Bicubic(const Velmora_VIB* image, int32_t newW, int32_t newH) {
  // No bicubic kernel runs here: the result is the bilinear one.
  return Velmora_VIB_Scale_Bilinear(image, newW, newH);
}

Velmora_VIB* Velmora_VIB_Scale_BilinearDither(const Velmora_VIB* image, int32_t newW, int32_t newH) {
  // The work is done on a 30-bit copy, leaving the caller's image alone: interpolation there keeps
  // low bits that the target depth has no room for, and the dither spreads them.
  const Velmora_VIB_Held heldWide(Velmora_VIB_Clone(image));
  Velmora_VIB* wide = heldWide.get();
  Velmora_VIB_SetBitsPerChannel(wide, 30);
  // Held until it is returned: a pass below may give up.
  Velmora_VIB_Held held(NewLike(wide, newW, newH));
  Velmora_VIB* out = held.get();
  FillBilinear(wide, out);
  // The number of low bits to lose: 22 for an 8-bit image, 0 for a 30-bit one, which skips the
  // dither.
  const int shift = 30 - int(image->bitsPerChannel);
  if (shift > 0) {
    for (S* plane : {out->red, out->green, out->blue})
      for (int32_t i = 0; i < newH; ++i)
        for (int32_t j = 0; j < newW; ++j) {
          S* here = plane + Velmora_VIB_Index(out, j, i);
          const S v = *here;
          // A sixteenth of what rounding down drops, handed on in the Floyd-Steinberg shares: 7
          // right, 3 below left, 5 below, 1 below right. A remainder of 1600 gives q = 100 and
          // passes on 700, 300, 500 and 100. The shares go only to pixels not yet visited, so the
          // rows must run in order; shares that would leave the picture are dropped.
          const S q = Velmora_VIB_Sub2(v, DitherRound(v, shift)) / 16;
          const bool lastColumn = j == newW - 1, lastRow = i == newH - 1;
          if (!lastColumn) {
            here[1] = Velmora_VIB_Add2(here[1], 7 * q);
            if (!lastRow) here[out->stride + 1] = Velmora_VIB_Add2(here[out->stride + 1], q);
          }
          if (!lastRow) {
            here[out->stride] = Velmora_VIB_Add2(here[out->stride], 5 * q);
            if (j > 0) here[out->stride - 1] = Velmora_VIB_Add2(here[out->stride - 1], 3 * q);
          }
          *here = DitherRound(v, shift);
        }
  }
  Velmora_VIB_SetBitsPerChannel(out, image->bitsPerChannel);
  return held.Take();
}

Velmora_VIB* Velmora_VIB_Scale_Bicubic_Oversampling(const Velmora_VIB* image, int32_t newW, int32_t newH, int mode,
                                                    int32_t oversampling, Velmora_VIB_ProgressFn progress,
                                                    void* context) {
  return Velmora_VIB_Scale_Bicubic_Internal(image, newW, newH, mode, oversampling, progress, context);
}

Velmora_VIB* Velmora_VIB_Scale_Bicubic_Internal(const Velmora_VIB* image, int32_t newW, int32_t newH, int mode,
                                                int32_t oversampling, Velmora_VIB_ProgressFn progress, void* context) {
  if (newW == image->width && newH == image->height) return Velmora_VIB_Clone(image);
  // Held until it is returned: a pass below may give up.
  Velmora_VIB_Held held(NewLike(image, newW, newH));
  Velmora_VIB* out = held.get();
  if (newW <= 0 || newH <= 0 || image->width <= 0 || image->height <= 0) return held.Take();
  const Grid g = MakeGrid(image, newW, newH, oversampling);
  const int64_t h = int64_t(g.subX) * int64_t(g.subY);
  const int64_t fluxNum = int64_t(image->width) * int64_t(image->height);
  const int64_t fluxDen = int64_t(newW) * int64_t(newH) * h;
  S* op[3] = {out->red, out->green, out->blue};
  BicubicSampler sampler(image);
  for (int32_t i = 0; i < newH; ++i) {
    // Asked on every 32nd row; a stop returns the picture as far as it got, not null.
    if (i % 32 == 0 && Velmora_VIB_ReportProgress(progress, context, i, newH)) return held.Take();
    for (int32_t j = 0; j < newW; ++j) {
      int64_t sum[3] = {0, 0, 0};
      for (S l = 0; l < g.subY; ++l) {
        const S y = S(U(i) * U(g.stepY) + U(l) * U(g.dY));
        for (S k = 0; k < g.subX; ++k) sampler.Add(S(U(j) * U(g.stepX) + U(k) * U(g.dX)), y, sum);
      }
      for (int c = 0; c < 3; ++c) {
        // sum holds h samples. Mode 0 takes their mean; mode 1 scales the mean by the area ratio,
        // which roughly keeps the total brightness (100 x 100 to 50 x 50 gives 4 times the mean);
        // other modes keep the plain sum.
        int64_t v = mode == 0 ? sum[c] / h : mode == 1 ? (fluxNum * sum[c]) / fluxDen : sum[c];
        op[c][Velmora_VIB_Index(out, j, i)] = v < 0 ? 0 : S(v);
      }
    }
  }
  return held.Take();
}

Velmora_VIB* Velmora_VIB_Scale_GetMinMax(const Velmora_VIB* image, int32_t newW, int32_t newH, int32_t oversampling,
                                         Velmora_VIB_ProgressFn progress, void* context) {
  if (newW == image->width && newH == image->height) return Velmora_VIB_Clone(image);
  // Held until it is returned: a pass below may give up.
  Velmora_VIB_Held held(NewLike(image, newW, newH));
  Velmora_VIB* out = held.get();
  if (newW <= 0 || newH <= 0 || image->width <= 0 || image->height <= 0) return held.Take();
  const Grid g = MakeGrid(image, newW, newH, oversampling);
  for (int32_t i = 0; i < newH; ++i) {
    if (i % 32 == 0 && Velmora_VIB_ReportProgress(progress, context, i, newH)) return held.Take();
    for (int32_t j = 0; j < newW; ++j) {
      S lo = image->maxValue, hi = 0;
      for (S l = 0; l < g.subY; ++l) {
        const int32_t yi = Clamp(S(U(i) * U(g.stepY) + U(l) * U(g.dY)) >> kF, image->height);
        for (S k = 0; k < g.subX; ++k) {
          const int32_t xi = Clamp(S(U(j) * U(g.stepX) + U(k) * U(g.dX)) >> kF, image->width);
          const uint32_t at = Velmora_VIB_Index(image, xi, yi);
          for (const S* plane : {image->red, image->green, image->blue}) {
            hi = std::max(hi, plane[at]);
            lo = std::min(lo, plane[at]);
          }
        }
      }
      // The result is not a picture: red holds the smallest and green the largest value over all
      // three colour planes.
      out->red[Velmora_VIB_Index(out, j, i)] = lo;
      out->green[Velmora_VIB_Index(out, j, i)] = hi;
    }
  }
  return held.Take();
}

Velmora_VIB* Velmora_VIB_Scale_Minimum(const Velmora_VIB* image, int32_t newW, int32_t newH, int32_t, int32_t,
                                       int32_t) {
  // Held until it is returned: a pass below may give up.
  Velmora_VIB_Held held(NewLike(image, newW, newH));
  Velmora_VIB* out = held.get();
  AttachExtraPlanes(image, out);
  Velmora_VIB_Sample *sp[5], *op[5];
  Velmora_VIB_EnumerateSourceAndDestinationChannels(image, out, sp, op);
  // The maximum is the neutral start for a minimum and must be in place before the bands run. New
  // pixels that no source pixel lands on keep it: from width 2 to 4, columns 1 and 3 do.
  for (S* plane : op)
    if (plane) std::fill(plane, plane + Velmora_VIB_PlaneSamples(out), out->maxValue);
  if (image->width <= 0 || image->height <= 0) return held.Take();
  std::vector<int32_t> columns(size_t(image->width));
  // Widened to 64 bits, as x times newW can pass 32 bits. Width 5 to 2 gives 0, 0, 0, 1, 1.
  for (int32_t x = 0; x < image->width; ++x) columns[size_t(x)] = int32_t((int64_t(x) * newW) / image->width);
  // Each worker takes a band of the new rows and the source rows that land in
  // it: a minimum does not depend on the order its samples come in.
  Velmora_VIB_Workers_ForBands(newH, [&](int32_t first, int32_t end) {
    for (int32_t y = 0; y < image->height; ++y) {
      const int32_t ty = int32_t((int64_t(y) * newH) / image->height);
      // Every worker goes through all source rows but keeps only those landing in its band, so no
      // new row is written by two workers and the minimum needs no lock.
      if (ty < first || ty >= end) continue;
      for (int32_t x = 0; x < image->width; ++x) {
        const uint32_t from = Velmora_VIB_Index(image, x, y), to = Velmora_VIB_Index(out, columns[size_t(x)], ty);
        for (int p = 0; p < 5; ++p)
          if (op[p] && sp[p]) op[p][to] = std::min(op[p][to], sp[p][from]);
      }
    }
  });
  return held.Take();
}

Velmora_VIB* Velmora_VIB_Shift_Bicubic(const Velmora_VIB* image, int32_t dx, int32_t dy,
                                       Velmora_VIB_RowCallback rowCallback) {
  Velmora_VIB* out = Velmora_VIB_Clone(image);
  // dx and dy are in 1/256 pixel: a dx of 128 reads half a pixel further right, which moves the
  // picture left.
  const S offsetX = S(U(S(dx)) << (kF - 8)), offsetY = S(U(S(dy)) << (kF - 8));
  // Each result is the mean of 4 x 4 samples a quarter pixel apart, from 0 to 3/4 past the shifted
  // position, so even a shift of 0 smooths the picture a little.
  const S quarter = S(1) << (kF - 2);
  S* op[3] = {out->red, out->green, out->blue};
  BicubicSampler sampler(image);
  for (int32_t i = 0; i < image->height; ++i) {
    if (rowCallback) rowCallback(i, image->height - 1);
    for (int32_t j = 0; j < image->width; ++j) {
      int64_t sum[3] = {0, 0, 0};
      for (int b = 0; b < 4; ++b) {
        const S y = S((U(i) << kF) + U(offsetY) + U(b) * U(quarter));
        for (int a = 0; a < 4; ++a) sampler.Add(S((U(j) << kF) + U(offsetX) + U(a) * U(quarter)), y, sum);
      }
      for (int c = 0; c < 3; ++c) {
        const int64_t v = sum[c] / 16;
        op[c][Velmora_VIB_Index(out, j, i)] = v < 0 ? 0 : S(v);
      }
    }
  }
  return out;
}
