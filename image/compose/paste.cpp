// Paste modes: a source combined into a destination at a pixel offset.
#include "image/compose/paste.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "image/core/workers.h"

namespace {

// How many leading slots a paste touches, in the order red, green, blue, alpha, lum. With kRGB the
// destination keeps its alpha and lum.
enum class Planes { kFive, kRGB, kRGBAlpha };

// Runs op(d, s) -> stored value over the overlap of src placed at (x, y) in dst.
template <typename Op>
void PasteFrame(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y, Planes set,
                Op op) {
  // The overlap is held in source coordinates: x = -3 starts at source column 3, and x = 10 with a
  // 12 wide destination ends after source column 1. The 64-bit type keeps the negation and
  // differences from overflowing.
  const int64_t x0 = std::max<int64_t>(0, -int64_t(x));
  const int64_t y0 = std::max<int64_t>(0, -int64_t(y));
  const int64_t x1 = std::min<int64_t>(src->width, int64_t(dst->width) - int64_t(x));
  const int64_t y1 = std::min<int64_t>(src->height, int64_t(dst->height) - int64_t(y));
  if (x0 >= x1 || y0 >= y1) return;
  Velmora_VIB_Sample *dp[5], *sp[5];
  Velmora_VIB_EnumerateSourceAndDestinationChannels(src, dst, sp, dp);
  const int slots = set == Planes::kFive ? 5 : set == Planes::kRGBAlpha ? 4 : 3;
  auto rows = [&](int p, int64_t from, int64_t to) {
    for (int64_t i = from; i < to; ++i) {
      // i counts source rows and i + y is the destination row. It cannot be negative, since y0 is
      // at least -y.
      Velmora_VIB_Sample* drow = dp[p] + uint32_t(i + y) * uint32_t(dst->stride);
      const Velmora_VIB_Sample* srow = sp[p] + uint32_t(i) * uint32_t(src->stride);
      for (int64_t j = x0; j < x1; ++j) {
        Velmora_VIB_Sample& d = drow[uint32_t(j + x)];
        d = op(d, srow[uint32_t(j)]);
      }
    }
  };
  for (int p = 0; p < slots; ++p) {
    // A slot that either image lacks is skipped; unlike Combine, a paste creates no planes.
    if (!dp[p] || !sp[p]) continue;
    // A plane that is also a source may read rows already written: in row order.
    bool shared = false;
    // Compared with every source slot, not only slot p, because one buffer may serve as different
    // channels of the two images. dp[p] is not null here, so an absent source plane cannot match.
    for (const Velmora_VIB_Sample* s : sp) shared |= s == dp[p];
    // Overlaps below 65536 samples also stay on the calling thread; 256 x 256 is the smallest
    // square that is split.
    if (shared || (y1 - y0) * (x1 - x0) < (int64_t(1) << 16)) {
      rows(p, y0, y1);
      continue;
    }
    // Bands count from 0, so y0 is added to get back to source rows.
    Velmora_VIB_Workers_ForBands(int32_t(y1 - y0), [&](int32_t first, int32_t end) { rows(p, y0 + first, y0 + end); });
  }
}

using S = Velmora_VIB_Sample;

S Abs(S v) { return v < 0 ? Velmora_VIB_Sub2(0, v) : v; }

// New image a (op) b over all slots both carry.
template <typename Op>
Velmora_VIB* Combine(const Velmora_VIB* a, const Velmora_VIB* b, Op op) {
  // A null a gives null, while a null b gives the image as CloneNoCopy made it, with no op
  // applied. Otherwise a's size and index serve both inputs and the result, so b must have a's
  // stride and at least its size.
  if (!a) return nullptr;
  Velmora_VIB_Held held(Velmora_VIB_CloneNoCopy(a));
  Velmora_VIB* out = held.get();
  if (!b) return held.Take();
  Velmora_VIB_Sample *ap[5], *bp[5], *op_[5];
  Velmora_VIB_EnumerateSourceAndDestinationChannels(a, b, ap, bp);
  Velmora_VIB_EnumerateChannels(out, op_);
  // Addresses of the image's own plane pointers, so that a plane created below is recorded in out
  // as well as in op_. The order must match that of the enumerated channels.
  Velmora_VIB_Sample** slots[5] = {&out->red, &out->green, &out->blue, &out->alpha, &out->lum};
  for (int p = 0; p < 5; ++p) {
    if (!ap[p] || !bp[p]) continue;
    // Reached when both inputs carry a plane that the fresh image does not have yet.
    if (!op_[p]) *slots[p] = op_[p] = Velmora_VIB_PlaneNew(out);
    // The new plane from the two alone: large ones a band of rows per worker.
    auto rows = [&](int32_t first, int32_t end) {
      for (int32_t y = first; y < end; ++y)
        for (int32_t x = 0; x < a->width; ++x) {
          const uint32_t i = Velmora_VIB_Index(a, x, y);
          op_[p][i] = op(ap[p][i], bp[p][i]);
        }
    };
    if (int64_t(a->width) * a->height < (int64_t(1) << 16)) rows(0, a->height);
    else Velmora_VIB_Workers_ForBands(a->height, rows);
  }
  return held.Take();
}

}  // namespace

// Only the lower end is limited: 10 with value -20 becomes 0, but a sum above maxValue is stored
// as it is. R, G and B must all be present.
void Velmora_VIB_AddValue(Velmora_VIB* image, Velmora_VIB_Sample value) {
  if (!image) return;
  // Every sample on its own: a band of rows per worker.
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (Velmora_VIB_Sample* plane : {image->red, image->green, image->blue})
      for (int32_t y = first; y < end; ++y)
        for (int32_t x = 0; x < image->width; ++x) {
          S& v = plane[Velmora_VIB_Index(image, x, y)];
          v = Velmora_VIB_Add2(v, value);
          if (v < 0) v = 0;
        }
  });
}

// Unlike AddValue, this keeps negative sums: 10 with value -20 stores -10. The plane is passed in
// and must have the image's stride and height.
void Velmora_VIB_AddValueChannel(Velmora_VIB* image, Velmora_VIB_Sample* plane, Velmora_VIB_Sample value) {
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      S& v = plane[Velmora_VIB_Index(image, x, y)];
      v = Velmora_VIB_Add2(v, value);
    }
}

Velmora_VIB* Velmora_VIB_Add(const Velmora_VIB* a, const Velmora_VIB* b) { return Combine(a, b, Velmora_VIB_Add2); }

// Differences are stored signed, so b larger than a leaves negative samples; SubtractABS folds
// them to positive.
Velmora_VIB* Velmora_VIB_Subtract(const Velmora_VIB* a, const Velmora_VIB* b) {
  return Combine(a, b, Velmora_VIB_Sub2);
}

Velmora_VIB* Velmora_VIB_SubtractABS(const Velmora_VIB* a, const Velmora_VIB* b) {
  return Combine(a, b, [](S p, S q) { return Abs(Velmora_VIB_Sub2(p, q)); });
}

void Velmora_VIB_Paste(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y) {
  // Only with identical geometry does a sample have the same offset in both planes, which the
  // whole-plane copy relies on.
  if (x == 0 && y == 0 && dst->width == src->width && dst->height == src->height && dst->stride == src->stride) {
    Velmora_VIB_Sample *dp[5], *sp[5];
    Velmora_VIB_EnumerateSourceAndDestinationChannels(src, dst, sp, dp);
    // Planes shared by both images are skipped: they already hold the result, and memcpy must not
    // be given overlapping ranges.
    for (int p = 0; p < 5; ++p)
      if (dp[p] && sp[p] && dp[p] != sp[p])
        std::memcpy(dp[p], sp[p], Velmora_VIB_PlaneSamples(dst) * sizeof(Velmora_VIB_Sample));
    return;
  }
  PasteFrame(dst, src, x, y, Planes::kFive, [](S, S s) { return s; });
}

void Velmora_VIB_PasteBlend(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y,
                            double percent) {
  // percent is not limited to 0 .. 100. For d = 100 and s = 200, 25 gives 125 and 150 extrapolates
  // to 250.
  const double f = 0.01 * percent;
  PasteFrame(dst, src, x, y, Planes::kFive,
             [f](S d, S s) { return Velmora_VIB_Trunc(double(d) * (1 - f) + double(s) * f); });
}

// Each channel is compared alone, so the result can be a colour neither picture had: (200, 10, 0)
// and (10, 200, 0) give (200, 200, 0).
void Velmora_VIB_PasteLighten(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y) {
  PasteFrame(dst, src, x, y, Planes::kFive, [](S d, S s) { return std::max(d, s); });
}

void Velmora_VIB_PasteDarken(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y) {
  PasteFrame(dst, src, x, y, Planes::kFive, [](S d, S s) { return std::min(d, s); });
}

// The sum is not limited to the destination's maximum: 200 and 100 store 300.
void Velmora_VIB_PasteAdd(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y) {
  PasteFrame(dst, src, x, y, Planes::kFive, Velmora_VIB_Add2);
}

void Velmora_VIB_PasteSubtract(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y) {
  PasteFrame(dst, src, x, y, Planes::kFive, Velmora_VIB_Sub2);
}

// The old destination sample is ignored. Alpha and lum are inverted too, and the maximum is the
// destination's, so the source should use the same range.
void Velmora_VIB_PasteInvert(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y) {
  const S m = dst->maxValue;
  PasteFrame(dst, src, x, y, Planes::kFive, [m](S, S s) { return Velmora_VIB_Sub2(m, s); });
}

namespace {

// a x b / c truncated toward zero, the product held exactly (a double loses
// the last units of a 30-bit quotient); saturates at the sample's range.
S ExactQuotient(S a, S b, S c) {
  const int64_t q = Velmora_VIB_MulDivExact(a, b, c);
  if (q > std::numeric_limits<S>::max()) return std::numeric_limits<S>::max();
  if (q < std::numeric_limits<S>::min()) return std::numeric_limits<S>::min();
  return S(q);
}

}  // namespace

void Velmora_VIB_PasteDivide(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y) {
  const S m = dst->maxValue;
  // A zero source gives the maximum even over a zero destination. With m = 255, d = 100 and s =
  // 200 give 127, while s = 50 gives 510, which is kept above the maximum.
  PasteFrame(dst, src, x, y, Planes::kFive, [m](S d, S s) { return s == 0 ? m : ExactQuotient(d, m, s); });
}

void Velmora_VIB_PasteDivideInverse(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x,
                                    Velmora_VIB_Offset y) {
  const S m = dst->maxValue;
  // The roles are swapped against PasteDivide: s / d, with d = 0 giving the maximum. d = 200 and s
  // = 100 give 127 for m = 255.
  PasteFrame(dst, src, x, y, Planes::kRGB,
             [m](S d, S s) { return d == 0 ? m : Velmora_VIB_Trunc((double(s) / double(d)) * double(m)); });
}

void Velmora_VIB_PasteScreen(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y) {
  const S m = dst->maxValue;
  const int n = dst->bitsPerChannel;
  PasteFrame(dst, src, x, y, Planes::kRGB, [m, n](S d, S s) {
    // Multiplies the distances from the maximum. With m = 255 and n = 8, two samples of 128 give
    // 255 - (16129 >> 8) = 192. The shift divides by 256 and not 255, so 0 on 0 gives 1.
    return Velmora_VIB_Sub2(m, Velmora_VIB_Mul(Velmora_VIB_Sub2(m, d), Velmora_VIB_Sub2(m, s)) >> n);
  });
}

void Velmora_VIB_PasteMultiply(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y) {
  // The source's depth, not the destination's: s acts as the fraction s / 2^n, and the product
  // stays on the destination's scale. At 8 bits 255 times 255 gives 254.
  const int n = src->bitsPerChannel;
  PasteFrame(dst, src, x, y, Planes::kRGB, [n](S d, S s) { return Velmora_VIB_Mul(s, d) >> n; });
}

void Velmora_VIB_PasteMultiplyGammaCorrect(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x,
                                           Velmora_VIB_Offset y) {
  PasteFrame(dst, src, x, y, Planes::kRGB,
             [](S d, S s) { return Velmora_VIB_Trunc(std::sqrt(double(Abs(Velmora_VIB_Mul(s, d))))); });
}

// Equals PasteMultiplyGammaCorrect as long as the product is not negative.
void Velmora_VIB_PasteMultiplySQRT(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x,
                                   Velmora_VIB_Offset y) {
  // A negative product has no root: it is stored as 0.
  PasteFrame(dst, src, x, y, Planes::kRGB,
             [](S d, S s) { return Velmora_VIB_Trunc(std::sqrt(double(Velmora_VIB_Mul(s, d)))); });
}

// Alpha is left alone; a difference there would turn two equally opaque pictures transparent.
void Velmora_VIB_PasteDifference(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y) {
  PasteFrame(dst, src, x, y, Planes::kRGB, [](S d, S s) { return Abs(Velmora_VIB_Sub2(d, s)); });
}

void Velmora_VIB_PasteSoftLight(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y) {
  const int n = dst->bitsPerChannel;
  PasteFrame(dst, src, x, y, Planes::kRGB, [n](S d, S s) {
    const S q = Velmora_VIB_Mul(s, s) >> n;
    const S a = Velmora_VIB_Mul(Velmora_VIB_Mul(2, s), d) >> n;
    // This is s^2 + 2 * d * (s - s^2) in unit range, so the source is the tone being bent and the
    // destination the light. At 8 bits s = 100 becomes 39 for d = 0 and 101 for d = 128, near its
    // own value.
    return Velmora_VIB_Sub2(Velmora_VIB_Add2(a, q), Velmora_VIB_Mul(2, Velmora_VIB_Mul(q, d) >> n));
  });
}

void Velmora_VIB_PasteOverlay(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y) {
  const S m = dst->maxValue, h = m / 2;
  const int n = dst->bitsPerChannel;
  PasteFrame(dst, src, x, y, Planes::kRGB, [m, h, n](S d, S s) {
    if (d < h) return Velmora_VIB_Mul(Velmora_VIB_Mul(2, s), d) >> n;
    // top is m at d = h and falls by 2 for each step of d. With m = 255, n = 8 and s = 100, d =
    // 191 gives top 127 and the result 255 - (127 * 155 >> 8) = 179.
    const S top = Velmora_VIB_Sub2(m, Velmora_VIB_Mul(2, Velmora_VIB_Sub2(d, h)));
    return Velmora_VIB_Sub2(m, Velmora_VIB_Mul(top, Velmora_VIB_Sub2(m, s)) >> n);
  });
}

void Velmora_VIB_PasteGIMPOverlay(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x,
                                  Velmora_VIB_Offset y) {
  const S m = dst->maxValue, h = m / 2;
  const int n = dst->bitsPerChannel;
  PasteFrame(dst, src, x, y, Planes::kRGB, [m, h, n](S d, S s) {
    // Here the source picks the branch, where PasteOverlay asks the destination. Shifting by n - 1
    // supplies the factor 2 without doubling the product first: at 8 bits s = 64 and d = 100 give
    // 6400 >> 7 = 50.
    if (s < h) return Velmora_VIB_Mul(s, d) >> (n - 1);
    return Velmora_VIB_Sub2(m, Velmora_VIB_Mul(Velmora_VIB_Sub2(m, s), Velmora_VIB_Sub2(m, d)) >> (n - 1));
  });
}

void Velmora_VIB_PastePIP(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y) {
  const S m = dst->maxValue;
  const double r = 1.0 / double(m);
  // The source lowers the exponent from 1 towards 0, which lifts d towards the maximum: d at a
  // quarter of m with s at half of it gives half of m.
  PasteFrame(dst, src, x, y, Planes::kRGB,
             [m, r](S d, S s) { return Velmora_VIB_Trunc(std::pow(double(d) * r, 1 - double(s) * r) * double(m)); });
}

namespace {

// Root mean square of the two, the constant being 1 / sqrt(2): 30 and 40 give 50 * 0.7071,
// truncated to 35.
S Distance(S d, S s) {
  const S sum = Velmora_VIB_Add2(Velmora_VIB_Mul(s, s), Velmora_VIB_Mul(d, d));
  return Velmora_VIB_Trunc(std::sqrt(double(sum)) * 0.7071067811865475);
}

}  // namespace

void Velmora_VIB_PasteDistance(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y) {
  PasteFrame(dst, src, x, y, Planes::kRGBAlpha, Distance);
}

void Velmora_VIB_PasteDistanceMultiplyGammaCorrectHybrid(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x,
                                                         Velmora_VIB_Offset y) {
  PasteFrame(dst, src, x, y, Planes::kRGBAlpha, [](S d, S s) {
    // Negative samples count as 0, so neither product below can be negative under its root.
    const S sp = std::max<S>(s, 0), dp = std::max<S>(d, 0);
    const S g = Velmora_VIB_Trunc(std::sqrt(double(Velmora_VIB_Mul(sp, dp))));
    const S e = Distance(dp, sp);
    // The geometric mean of g and e. For s = 100 and d = 25, g is 50 and e is 72, which gives 60;
    // if either sample is 0, g and the result are 0.
    return Velmora_VIB_Trunc(std::sqrt(double(Velmora_VIB_Mul(g, e))));
  });
}
