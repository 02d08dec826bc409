// Mirroring, cropping, offsetting and binning.
#include "image/geometry/crop_bin.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/geometry/sample.h"
#include "image/tone/levels.h"

namespace {

typedef Velmora_VIB_Sample Sample;

void MirrorPlanes(const Velmora_VIB* src, Velmora_VIB* dst, bool horizontal) {
  const Sample* from[4] = {src->red, src->green, src->blue, src->alpha};
  Sample* to[4] = {dst->red, dst->green, dst->blue, dst->alpha};
  const int32_t w = src->width, h = src->height;
  for (int p = 0; p < 4; ++p) {
    if (!from[p] || !to[p]) continue;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t tx = horizontal ? w - 1 - x : x, ty = horizontal ? y : h - 1 - y;
        to[p][Velmora_VIB_Index(dst, tx, ty)] = from[p][Velmora_VIB_Index(src, x, y)];
      }
  }
}

bool Stop(Velmora_VIB_ProgressFn progress, void* context) {
  return Velmora_VIB_ReportProgress(progress, context, 0, 1);
}

// Every sample of every plane of the result into [0, maximum - 1].
void ClampBelowMaximum(Velmora_VIB* image) { Velmora_VIB_Cap(image, image->maxValue); }

Velmora_VIB* NewCleared(int32_t w, int32_t h, const Velmora_VIB* like) {
  Velmora_VIB* out = Velmora_VIB_New(w, h);
  out->bitsPerChannel = like->bitsPerChannel;
  out->maxValue = like->maxValue;
  return out;
}

Velmora_VIB* BinBox(const Velmora_VIB* image, Velmora_VIB_ProgressFn progress, void* context, double scale,
                    int32_t newW, int32_t newH) {
  // Held until it is returned: a pass below may give up.
  Velmora_VIB_Held held(NewCleared(newW, newH, image));
  Velmora_VIB* out = held.get();
  // Source column x and row y go to result cell (trunc(x scale), trunc(y
  // scale)), dropped at newW or newH and beyond; both maps are
  // non-decreasing, so each result row sums a run of source rows. A worker
  // takes a band of result rows and sums one row at a time: one counter and
  // 64-bit sums per cell of that row (a byte-wide counter wraps to 0 at a
  // factor of 16 and divides by zero; 32-bit sums overflow in the 32-bit
  // builds at large factors). Integer sums do not depend on their order.
  std::vector<int32_t> columnOf(size_t(image->width > 0 ? image->width : 0));
  for (int32_t x = 0; x < image->width; ++x) columnOf[size_t(x)] = int32_t(double(x) * scale);
  Velmora_VIB_Workers_ForBands(newH, [&](int32_t first, int32_t end) {
    std::vector<uint32_t> count(static_cast<size_t>(newW));
    std::vector<int64_t> sum(size_t(newW) * 3);
    int32_t ry = -1;
    auto flush = [&]() {
      if (ry < 0) return;
      for (int32_t x = 0; x < newW; ++x) {
        const int64_t n = count[size_t(x)];
        if (n == 0) continue;
        const uint32_t o = Velmora_VIB_Index(out, x, ry);
        out->red[o] = Sample(sum[3 * size_t(x)] / n);
        out->green[o] = Sample(sum[3 * size_t(x) + 1] / n);
        out->blue[o] = Sample(sum[3 * size_t(x) + 2] / n);
      }
      std::fill(count.begin(), count.end(), 0u);
      std::fill(sum.begin(), sum.end(), int64_t(0));
    };
    for (int32_t y = 0; y < image->height; ++y) {
      const int32_t r = int32_t(double(y) * scale);
      if (r < first) continue;
      if (r >= end) break;
      if (r != ry) {
        flush();
        ry = r;
      }
      const uint32_t row = Velmora_VIB_Index(image, 0, y);
      for (int32_t x = 0; x < image->width; ++x) {
        const int32_t rx = columnOf[size_t(x)];
        if (rx >= newW) continue;
        const uint32_t s = row + uint32_t(x);
        sum[3 * size_t(rx)] += image->red[s];
        sum[3 * size_t(rx) + 1] += image->green[s];
        sum[3 * size_t(rx) + 2] += image->blue[s];
        count[size_t(rx)]++;
      }
    }
    flush();
  });
  if (progress && Stop(progress, context)) {
    return nullptr;
  }
  return held.Take();
}

Velmora_VIB* BinFractional(const Velmora_VIB* image, Velmora_VIB_ProgressFn progress, void* context, double scale,
                           double factor) {
  const Velmora_VIB_Held heldBlurred(
      Velmora_VIB_NyquistBlur(image, progress, context, 100.0 / (factor > 1 ? factor : 1)));
  const Velmora_VIB* blurred = heldBlurred.get();
  if (!blurred) return nullptr;
  if (Stop(progress, context)) return nullptr;
  const int32_t newW = int32_t(scale * double(blurred->width)), newH = int32_t(double(blurred->height) * scale);
  // Held until it is returned: a pass below may give up.
  Velmora_VIB_Held held(NewCleared(newW, newH, blurred));
  Velmora_VIB* out = held.get();
  const double sx = double(blurred->width) / double(newW), sy = double(blurred->height) / double(newH);
  // A band of result rows per worker (each row asks the callback first, as
  // the blur's workers do).
  Velmora_VIB_Workers_ForBands(newH, [&](int32_t first, int32_t end) {
    for (int32_t i = first; i < end; ++i) {
      if (Stop(progress, context)) continue;
      for (int32_t j = 0; j < newW; ++j) {
        const uint32_t d = Velmora_VIB_Index(out, j, i);
        Velmora_VIB_GetFractionalPixel(blurred, &out->red[d], &out->green[d], &out->blue[d], sx * double(j),
                                       sy * double(i));
      }
    }
  });
  if (Stop(progress, context)) return nullptr;
  return held.Take();
}

}  // namespace

Velmora_VIB* Velmora_VIB_MirrorHorizontal(const Velmora_VIB* image) {
  Velmora_VIB* out = Velmora_VIB_Clone(image);
  MirrorPlanes(image, out, true);
  return out;
}

Velmora_VIB* Velmora_VIB_MirrorVertical(const Velmora_VIB* image) {
  Velmora_VIB* out = Velmora_VIB_Clone(image);
  MirrorPlanes(image, out, false);
  return out;
}

Velmora_VIB* Velmora_VIB_Crop(const Velmora_VIB* image, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  // Held until it is returned: a pass below may give up.
  Velmora_VIB_Held held(NewCleared(width, height, image));
  Velmora_VIB* out = held.get();
  if (image->alpha) Velmora_VIB_AttachAlphaChannel(out);
  if (image->lum) Velmora_VIB_AttachLumChannel(out);
  Sample* from[5];
  Sample* to[5];
  Velmora_VIB_EnumerateSourceAndDestinationChannels(image, out, from, to);
  // A band of rows per worker (the tools crop every tracked slot as well).
  Velmora_VIB_Workers_ForBands(height, [&](int32_t first, int32_t end) {
    for (int p = 0; p < 5; ++p) {
      if (!from[p] || !to[p]) continue;
      for (int32_t r = first; r < end; ++r) {
        Sample* row = to[p] + Velmora_VIB_Index(out, 0, r);
        const int64_t sy = int64_t(y) + r;
        for (int32_t k = 0; k < width; ++k) {
          const int64_t sx = int64_t(x) + k;
          const bool inside = sy >= 0 && sy < image->height && sx >= 0 && sx < image->width;
          row[k] = inside ? from[p][Velmora_VIB_Index(image, int32_t(sx), int32_t(sy))] : 0;
        }
      }
    }
  });
  return held.Take();
}

Velmora_VIB* Velmora_VIB_OffsetFilter(const Velmora_VIB* image, double dx, double dy) {
  Velmora_VIB* out = Velmora_VIB_Clone(image);
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t d = Velmora_VIB_Index(out, x, y);
      Velmora_VIB_GetFractionalPixelAndWrap(image, &out->red[d], &out->green[d], &out->blue[d], double(x) + dx,
                                            double(y) + dy);
    }
  return out;
}

Velmora_VIB* Velmora_VIB_Bin(const Velmora_VIB* image, Velmora_VIB_ProgressFn progress, void* context, double scale) {
  if (!image) return nullptr;
  if (!(scale > 0)) return nullptr;
  const double w = double(image->width) * scale, h = double(image->height) * scale;
  if (!(w < 2147483647.0 && h < 2147483647.0)) return nullptr;
  const int32_t newW = int32_t(w), newH = int32_t(h);
  if (int64_t(newW) * int64_t(newH) <= 0) return nullptr;
  const double factor = 1.0 / scale;
  Velmora_VIB_Held out(factor == std::floor(factor) ? BinBox(image, progress, context, scale, newW, newH)
                                                    : BinFractional(image, progress, context, scale, factor));
  if (out.get()) ClampBelowMaximum(out.get());
  return out.Take();
}
