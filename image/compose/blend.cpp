// Whole-image blends: percentage mix, soft light, luminance overlay, mask combination.
#include "image/compose/blend.h"

#include <cmath>

#include "image/compose/paste.h"
#include "image/core/workers.h"

namespace {
using S = Velmora_VIB_Sample;
}

// The caller owns the returned image. Loops and index follow b, so a must have b's stride and at
// least its rows; planes other than R, G and B come from the clone of a.
Velmora_VIB* Velmora_VIB_BlendPow(const Velmora_VIB* a, const Velmora_VIB* b, int percent) {
  Velmora_VIB* out = Velmora_VIB_Clone(a);
  const S p = percent, q = 100 - S(percent);
  const Velmora_VIB_Sample* ap[3] = {a->red, a->green, a->blue};
  const Velmora_VIB_Sample* bp[3] = {b->red, b->green, b->blue};
  Velmora_VIB_Sample* op[3] = {out->red, out->green, out->blue};
  Velmora_VIB_Workers_ForBands(b->height, [&](int32_t first, int32_t end) {
    for (int c = 0; c < 3; ++c)
      for (int32_t y = first; y < end; ++y)
        for (int32_t x = 0; x < b->width; ++x) {
          const uint32_t i = Velmora_VIB_Index(b, x, y);
          // The weights sum to 100 and are not clamped. With percent 25, a = 200 and b = 100 this
          // is (2500 + 15000) / 100 = 175.
          op[c][i] = Velmora_VIB_Add2(Velmora_VIB_Mul(p, bp[c][i]), Velmora_VIB_Mul(q, ap[c][i])) / 100;
        }
  });
  return out;
}

Velmora_VIB* Velmora_VIB_Blend(const Velmora_VIB* a, const Velmora_VIB* b, int percent) {
  return Velmora_VIB_BlendPow(a, b, percent);
}

// Both pictures are scaled by the maximum of base and read at its index, so blend must share its
// range and layout.
Velmora_VIB* Velmora_VIB_SoftLight(const Velmora_VIB* base, const Velmora_VIB* blend) {
  if (!base || !blend) return nullptr;
  Velmora_VIB* out = Velmora_VIB_Clone(base);
  const double m = double(base->maxValue), r = 1.0 / m;
  const Velmora_VIB_Sample* bp[3] = {base->red, base->green, base->blue};
  const Velmora_VIB_Sample* tp[3] = {blend->red, blend->green, blend->blue};
  Velmora_VIB_Sample* op[3] = {out->red, out->green, out->blue};
  for (int32_t y = 0; y < base->height; ++y)
    for (int32_t x = 0; x < base->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(base, x, y);
      for (int c = 0; c < 3; ++c) {
        const double b = double(bp[c][i]) * r, t = double(tp[c][i]) * r;
        // The two curves meet at b = 0.25, where both give 0.5; the cubic keeps the slope finite
        // (4) at b = 0, where the root's is not.
        const double d = b <= 0.25 ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
        // t = 0.5 leaves b unchanged. For b = 0.5, t = 0 darkens to 0.25 and t = 1 lifts to the
        // root, 0.707.
        const double v = t < 0.5 ? (b - 1) * b * (1 - 2 * t) + b : (d - b) * (2 * t - 1) + b;
        op[c][i] = Velmora_VIB_Trunc(v * m);
      }
    }
  return out;
}

Velmora_VIB_Sample Velmora_VIB_Overlay_DoPixel(Velmora_VIB_Sample a, Velmora_VIB_Sample b, int bits) {
  const int32_t t = int32_t(uint32_t(1) << bits);
  const int32_t m = t - 1;
  // a alone picks the branch. At 8 bits, a = 64 and b = 128 give 16384 >> 8 = 64; a = 192 with the
  // same b gives 255 - (2 * 63 * 127 >> 8) = 193.
  if (a < (S(1) << (bits - 1))) {
    const S v = Velmora_VIB_Mul(Velmora_VIB_Mul(2, a), b) >> bits;
    return v >= t ? S(m) : v;
  }
  const S v =
      Velmora_VIB_Sub2(m, Velmora_VIB_Mul(Velmora_VIB_Mul(2, Velmora_VIB_Sub2(m, a)), Velmora_VIB_Sub2(m, b)) >> bits);
  return v < 0 ? 0 : v;
}

void Velmora_VIB_Overlay(Velmora_VIB* image, const Velmora_VIB* other) {
  const int n = image->bitsPerChannel;
  const S t = S(1) << n;
  // Truncated weights: at 8 bits 76, 151 and 28, which sum to 255 and not 256, so white has luma
  // 254.
  const S wr = S(0.3f * float(t)), wg = S(0.59f * float(t)), wb = S(0.11f * float(t));
  auto luma = [&](const Velmora_VIB* v, uint32_t i) {
    return Velmora_VIB_Add2(Velmora_VIB_Add2(Velmora_VIB_Mul(wr, v->red[i]), Velmora_VIB_Mul(wg, v->green[i])),
                            Velmora_VIB_Mul(wb, v->blue[i])) >>
           n;
  };
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      // k needs the pixel's old colour, so it is computed before the channel loop overwrites the
      // image.
      const S k = Velmora_VIB_Overlay_DoPixel(luma(image, i), luma(other, i), n);
      Velmora_VIB_Sample* ip[3] = {image->red, image->green, image->blue};
      const Velmora_VIB_Sample* op[3] = {other->red, other->green, other->blue};
      for (int c = 0; c < 3; ++c)
        ip[c][i] = Velmora_VIB_Add2(Velmora_VIB_Mul(ip[c][i], t - k), Velmora_VIB_Mul(op[c][i], k)) >> n;
    }
}

// Without b or mask the result is a plain clone of a.
Velmora_VIB* Velmora_VIB_CombineByMask(const Velmora_VIB* a, const Velmora_VIB* b, const Velmora_VIB* mask) {
  if (!a) return nullptr;
  Velmora_VIB* out = Velmora_VIB_Clone(a);
  if (!b || !mask) return out;
  const S mm = mask->maxValue;
  const int nm = mask->bitsPerChannel;
  const Velmora_VIB_Sample* ap[3] = {a->red, a->green, a->blue};
  const Velmora_VIB_Sample* bp[3] = {b->red, b->green, b->blue};
  const Velmora_VIB_Sample* mp[3] = {mask->red, mask->green, mask->blue};
  Velmora_VIB_Sample* op[3] = {out->red, out->green, out->blue};
  for (int c = 0; c < 3; ++c)
    for (int32_t y = 0; y < a->height; ++y)
      for (int32_t x = 0; x < a->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(a, x, y);
        const S m = mp[c][i];
        // Each mask channel steers its own colour channel: mm selects a, 0 selects b. The shift
        // divides by 2^nm, so with mm = 255 and nm = 8 a fully selected 200 becomes 199.
        op[c][i] =
            Velmora_VIB_Add2(Velmora_VIB_Mul(Velmora_VIB_Sub2(mm, m), bp[c][i]), Velmora_VIB_Mul(m, ap[c][i])) >> nm;
      }
  return out;
}
