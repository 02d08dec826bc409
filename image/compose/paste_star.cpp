// Sub-pixel star paste: a small image drawn at a fractional position with
// bilinear weights, screened (keeping the brighter value) or added.
#include "image/compose/paste_star.h"

#include <cmath>

#include "image/compose/paste.h"

namespace {

using S = Velmora_VIB_Sample;

struct StarFrame {
  S ox, oy;
  double fx, fy;
  int64_t xe, ye;
};

// Limits: the star's columns and rows, cut at the destination's far edge.
void Limits(const Velmora_VIB* dst, const Velmora_VIB* star, StarFrame* f) {
  f->xe = star->width;
  if (int64_t(f->ox) + star->width > int64_t(dst->width) - 1) f->xe = int64_t(dst->width) - 1 - f->ox;
  f->ye = star->height;
  if (int64_t(f->oy) + star->height > int64_t(dst->height) - 1) f->ye = int64_t(dst->height) - 1 - f->oy;
}

double Fraction(int32_t size, double v) {
  const double p = double(size) + v;
  return p - std::trunc(p);
}

// Visits star rows 1 .. ye-1 and columns 1 .. xe-1 whose target lies inside dst;
// visit(dstIndex, starIndexOf(row, col)) per colour channel.
template <typename Visit>
void ForEachTarget(Velmora_VIB* dst, const Velmora_VIB* star, const StarFrame& f, Visit visit) {
  for (int64_t i = 1; i < f.ye; ++i) {
    const int64_t ty = int64_t(f.oy) + i;
    if (ty < 0 || ty >= dst->height) continue;
    for (int64_t k = 1; k < f.xe; ++k) {
      const int64_t tx = int64_t(f.ox) + k;
      if (tx < 0 || tx >= dst->width) continue;
      const uint32_t di = Velmora_VIB_Index(dst, int32_t(tx), int32_t(ty));
      const uint32_t up = uint32_t(i - 1) * uint32_t(star->stride), row = uint32_t(i) * uint32_t(star->stride);
      visit(di, up + uint32_t(k), up + uint32_t(k - 1), row + uint32_t(k - 1), row + uint32_t(k));
    }
  }
}

}  // namespace

void Velmora_VIB_PasteSpecialMultiplyChannel(Velmora_VIB* dst, const Velmora_VIB* star, double x, double y, double wR,
                                             double wG, double wB) {
  if (wR == 0 && wG == 0 && wB == 0) return;
  StarFrame f;
  f.ox = x >= 0 ? Velmora_VIB_Trunc(x) : Velmora_VIB_Sub2(Velmora_VIB_Sub2(0, Velmora_VIB_Trunc(std::fabs(x))), 1);
  f.oy = y >= 0 ? Velmora_VIB_Trunc(y) : Velmora_VIB_Sub2(Velmora_VIB_Sub2(0, Velmora_VIB_Trunc(std::fabs(y))), 1);
  f.fx = Fraction(star->width, x);
  f.fy = Fraction(star->height, y);
  Limits(dst, star, &f);
  const S m = dst->maxValue;
  const double g = 1.0 / (0.9803921568627451 * double(m));
  Velmora_VIB_Sample* dp[3] = {dst->red, dst->green, dst->blue};
  const Velmora_VIB_Sample* sp[3] = {star->red, star->green, star->blue};
  const double w[3] = {wR, wG, wB};
  ForEachTarget(dst, star, f, [&](uint32_t di, uint32_t upK, uint32_t upK1, uint32_t rowK1, uint32_t rowK) {
    for (int c = 0; c < 3; ++c) {
      const Velmora_VIB_Sample* s = sp[c];
      const double v = (double(s[upK]) * (1 - f.fx) + double(s[upK1]) * f.fx) * f.fy +
                       (double(s[rowK1]) * f.fx + double(s[rowK]) * (1 - f.fx)) * (1 - f.fy);
      const S k = Velmora_VIB_Trunc(double(Velmora_VIB_Trunc(v)) * w[c]);
      S& d = dp[c][di];
      // In double: a star weighted far beyond the maximum (a bright, wide star
      // drawn from a PSF whose samples exceed it) must not wrap the product.
      // Within the word's range both forms round the same exact product once.
      const double product = double(Velmora_VIB_Sub2(m, k)) * double(Velmora_VIB_Sub2(m, d));
      const S candidate = Velmora_VIB_Trunc(double(m) - product * g);
      if (candidate > d) d = candidate;
    }
  });
}

void Velmora_VIB_PasteAdditionChannel(Velmora_VIB* dst, const Velmora_VIB* star, double x, double y, double wR,
                                      double wG, double wB) {
  if (wR == 0 && wG == 0 && wB == 0) return;
  x -= 1;
  y -= 1;
  StarFrame f;
  f.ox = Velmora_VIB_Trunc(x);
  f.oy = Velmora_VIB_Trunc(y);
  f.fx = Fraction(star->width, x);
  f.fy = Fraction(star->height, y);
  Limits(dst, star, &f);
  Velmora_VIB_Sample* dp[3] = {dst->red, dst->green, dst->blue};
  const Velmora_VIB_Sample* sp[3] = {star->red, star->green, star->blue};
  const double w[3] = {wR, wG, wB};
  ForEachTarget(dst, star, f, [&](uint32_t di, uint32_t upK, uint32_t upK1, uint32_t rowK1, uint32_t rowK) {
    for (int c = 0; c < 3; ++c) {
      const Velmora_VIB_Sample* s = sp[c];
      const double v = (double(s[upK]) * f.fx + double(s[upK1]) * (1 - f.fx)) * (1 - f.fy) +
                       (double(s[rowK1]) * (1 - f.fx) + double(s[rowK]) * f.fx) * f.fy;
      dp[c][di] = Velmora_VIB_Add2(dp[c][di], Velmora_VIB_Trunc(double(Velmora_VIB_Trunc(v)) * w[c]));
    }
  });
}
