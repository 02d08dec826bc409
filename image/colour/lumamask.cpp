// Luminance masks.
#include "image/colour/lumamask.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "image/compose/paste.h"
#include "image/core/thread_scratch.h"
#include "image/core/vector_math.h"
#include "image/core/workers.h"

namespace {

using S = Velmora_VIB_Sample;

// brightness(i) gives Y and inverted(i) gives M - Y, each rounded as the
// caller computes it (Velmora_VIB_LumaMask: the truncated mean of the three
// channels, and M less that mean); the weight and the mix follow the mode.
template <typename Bright, typename Inverted>
void Mask(Velmora_VIB* image, const Velmora_VIB* other, int mode, double power, Bright bright, Inverted inverted) {
  if (!(power > 0)) {
    Velmora_VIB_Paste(image, other, 0, 0);
    return;
  }
  if (mode < 1 || mode > 6) return;
  const S m = image->maxValue;
  const int n = image->bitsPerChannel;
  const double r = 1.0 / double(m);
  auto weight = [&](double scaled) { return Velmora_VIB_Trunc(std::pow(scaled * r, power) * double(m)); };
  Velmora_VIB_Sample* ip[3] = {image->red, image->green, image->blue};
  const Velmora_VIB_Sample* op[3] = {other->red, other->green, other->blue};
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(image, x, y);
        S w;
        switch (mode) {
          case 1:
          case 5:
            w = weight(inverted(i));
            break;
          case 2:
          case 6:
            w = weight(bright(i));
            break;
          default:
            w = std::max(weight(bright(i)), weight(inverted(i)));
            break;
        }
        for (int c = 0; c < 3; ++c) {
          const S v = ip[c][i], o = op[c][i];
          const S mix = mode <= 3 ? Velmora_VIB_Add2(Velmora_VIB_Mul(v, m - w), Velmora_VIB_Mul(w, o))
                                  : Velmora_VIB_Add2(Velmora_VIB_Mul(o, m - w), Velmora_VIB_Mul(w, v));
          ip[c][i] = mix >> n;
        }
      }
  });
}

// The reference's brightness and its inverse, as the general operation rounds them.
double ReferenceBright(const Velmora_VIB* reference, uint32_t i) {
  return double(Velmora_VIB_Trunc(0.587 * double(reference->green[i]) + 0.299 * double(reference->red[i]) +
                                  0.114 * double(reference->blue[i])));
}
double ReferenceInverted(const Velmora_VIB* reference, double m, uint32_t i) {
  return double(Velmora_VIB_Trunc((m - (0.587 * double(reference->green[i]) + 0.299 * double(reference->red[i]))) -
                                  0.114 * double(reference->blue[i])));
}

double WeightPower(const Velmora_VIB_LumaWeight& c, double level) { return std::pow(level * c.r, c.power); }

// Relative bound, in units of 2^-53, on the distance between the vector
// math's power times max and the C library's: the vector power's own bound,
// the library's (within four ulps, as the CIELAB vector pass allows), both
// products' roundings and some room; a result is trusted only when 64 times
// that leaves its truncation the same (as in the CIELAB vector pass).
constexpr double kWeightBound = 2 * kVelmora_VectorPowError + 8 + 4;
constexpr double kWeightReach = 64 * kWeightBound * 0x1p-53;

// w[k] = trunc((level[k] / max)^power x max) for k < n; x and p are room
// for n doubles each.
void Weights(const Velmora_VIB_LumaWeight& c, const double* level, S* w, int32_t n, double* x, double* p, int32_t* at) {
  const bool vector = Velmora_VectorMath_Usable();
  int32_t count = 0;
  for (int32_t k = 0; k < n; ++k) {
    const double s = level[k];
    if (s >= 0 && s <= c.zeroTo) {
      w[k] = 0;
      continue;
    }
    const double v = s * c.r;
    if (vector && v >= c.vectorLow && v <= c.vectorHigh) {
      x[count] = v;
      at[count++] = k;
    } else {
      w[k] = Velmora_VIB_Trunc(std::pow(v, c.power) * c.m);
    }
  }
  if (count == 0) return;
  Velmora_VectorMath_Pow(x, c.power, p, size_t(count));
  for (int32_t j = 0; j < count; ++j) {
    // (Within +-2^50 a conversion truncates as Velmora_VIB_Trunc does.)
    const double y = p[j] * c.m;
    const double reach = y * kWeightReach;
    const S low = S(y - reach);
    if (y >= 0 && y < 0x1p50 && low == S(y + reach)) w[at[j]] = low;
    else w[at[j]] = Velmora_VIB_Trunc(std::pow(x[j], c.power) * c.m);
  }
}

// Row buffers of the rows function, kept by each thread for its next rows
// (band workers call it for a few rows at a time).
struct RowRoom {
  double *level, *x, *p;
  int32_t* at;
  S *w, *w2;
};
RowRoom Room(size_t n) {
  static Velmora_ThreadScratch level, x, p, at, w, w2;
  return RowRoom{level.Get<double>(n), x.Get<double>(n), p.Get<double>(n),
                 at.Get<int32_t>(n),   w.Get<S>(n),      w2.Get<S>(n)};
}

}  // namespace

Velmora_VIB_LumaWeight Velmora_VIB_LumaWeightOf(const Velmora_VIB* image, double power) {
  Velmora_VIB_LumaWeight c;
  c.power = power;
  c.m = double(image->maxValue);
  c.r = 1.0 / c.m;
  c.zeroTo = -1;
  c.vectorLow = 1;
  c.vectorHigh = 0;
  if (!(power > 0) || !std::isfinite(power) || !(c.m >= 1)) return c;
  // Levels whose power times max is below 1/2 as the library computes it:
  // every lower level's exact power is lower still, and the library's is
  // within a few ulps of it, so that its weight truncates to 0 as well.
  auto zero = [&](double level) { return WeightPower(c, level) * c.m < 0.5; };
  double lo = 0, hi = c.m;
  if (zero(hi)) {
    lo = hi;
  } else {
    while (hi - lo > 1) {
      const double mid = std::floor(lo + (hi - lo) / 2);
      (zero(mid) ? lo : hi) = mid;
    }
  }
  c.zeroTo = lo;
  // |power log x| <= 7.5, inside the vector power's domain (8), normal x.
  c.vectorLow = std::max(std::exp(-7.5 / power), 0x1p-1000);
  c.vectorHigh = std::exp(7.5 / power);
  return c;
}

namespace {

// The weights of row `row` (an offset) for a mode, into w.
void RowWeights(const Velmora_VIB* reference, double md, uint32_t row, int32_t W, int mode,
                const Velmora_VIB_LumaWeight& weight, S* w, const RowRoom& room) {
  const bool both = mode == 3 || mode == 4, inverse = mode == 1 || mode == 5;
  double* level = room.level;
  if (both || !inverse) {
    for (int32_t k = 0; k < W; ++k) level[k] = ReferenceBright(reference, row + uint32_t(k));
    Weights(weight, level, w, W, room.x, room.p, room.at);
  }
  if (both || inverse) {
    S* to = both ? room.w2 : w;
    for (int32_t k = 0; k < W; ++k) level[k] = ReferenceInverted(reference, md, row + uint32_t(k));
    Weights(weight, level, to, W, room.x, room.p, room.at);
    if (both)
      for (int32_t k = 0; k < W; ++k) w[k] = std::max(w[k], to[k]);
  }
}

inline S Mix(int mode, S v, S o, S m, S w, int n) {
  const S mix = mode <= 3 ? Velmora_VIB_Add2(Velmora_VIB_Mul(v, m - w), Velmora_VIB_Mul(w, o))
                          : Velmora_VIB_Add2(Velmora_VIB_Mul(o, m - w), Velmora_VIB_Mul(w, v));
  return mix >> n;
}

}  // namespace

void Velmora_VIB_LumaMaskWithReferenceRows(Velmora_VIB* image, const Velmora_VIB* other, const Velmora_VIB* reference,
                                           int mode, const Velmora_VIB_LumaWeight& weight, int32_t first, int32_t end) {
  if (first >= end) return;
  if (!(weight.power > 0)) {
    Velmora_VIB_Sample *dp[5], *sp[5];
    Velmora_VIB_EnumerateSourceAndDestinationChannels(other, image, sp, dp);
    const size_t stride = size_t(uint32_t(image->stride));
    for (int p = 0; p < 5; ++p)
      if (dp[p] && sp[p] && dp[p] != sp[p])
        std::memcpy(dp[p] + size_t(first) * stride, sp[p] + size_t(first) * stride,
                    size_t(end - first) * stride * sizeof(S));
    return;
  }
  if (mode < 1 || mode > 6) return;
  const S m = image->maxValue;
  const int n = image->bitsPerChannel;
  const int32_t W = image->width;
  if (W <= 0) return;
  const RowRoom room = Room(size_t(W));
  S* w = room.w;
  Velmora_VIB_Sample* ip[3] = {image->red, image->green, image->blue};
  const Velmora_VIB_Sample* op[3] = {other->red, other->green, other->blue};
  for (int32_t y = first; y < end; ++y) {
    const uint32_t row = Velmora_VIB_Index(image, 0, y);
    // All of the row's weights first: a pixel's weight reads the reference
    // at that pixel only, which the mix of other pixels leaves alone.
    RowWeights(reference, double(m), row, W, mode, weight, w, room);
    for (int32_t k = 0; k < W; ++k) {
      const uint32_t i = row + uint32_t(k);
      for (int c = 0; c < 3; ++c) ip[c][i] = Mix(mode, ip[c][i], op[c][i], m, w[k], n);
    }
  }
}

namespace {

// The levels a mode's weight reads, of the row at offset `row`.
bool ReadsBright(int mode) { return mode != 1 && mode != 5; }
bool ReadsInverted(int mode) { return mode != 2 && mode != 6; }

// The weights of a mode from a row's levels.
void WeightsOf(int mode, const Velmora_VIB_LumaWeight& weight, const double* bright, const double* inverted, S* w,
               int32_t W, const RowRoom& room) {
  const bool both = mode == 3 || mode == 4;
  if (ReadsBright(mode)) Weights(weight, bright, w, W, room.x, room.p, room.at);
  if (ReadsInverted(mode)) {
    S* to = both ? room.w2 : w;
    Weights(weight, inverted, to, W, room.x, room.p, room.at);
    if (both)
      for (int32_t k = 0; k < W; ++k) w[k] = std::max(w[k], to[k]);
  }
}

template <bool kLowA, bool kLowB>
void MixPair(Velmora_VIB* image, const Velmora_VIB* other, uint32_t row, int32_t W, const S* wa, const S* wb) {
  const S m = image->maxValue;
  const int n = image->bitsPerChannel;
  auto mix = [m, n](bool low, S v, S o, S w) {
    const S t = low ? Velmora_VIB_Add2(Velmora_VIB_Mul(v, m - w), Velmora_VIB_Mul(w, o))
                    : Velmora_VIB_Add2(Velmora_VIB_Mul(o, m - w), Velmora_VIB_Mul(w, v));
    return t >> n;
  };
  Velmora_VIB_Sample* const ip[3] = {image->red + row, image->green + row, image->blue + row};
  const Velmora_VIB_Sample* const op[3] = {other->red + row, other->green + row, other->blue + row};
  for (int c = 0; c < 3; ++c) {
    Velmora_VIB_Sample* to = ip[c];
    const Velmora_VIB_Sample* from = op[c];
    for (int32_t k = 0; k < W; ++k) {
      const S o = from[k];
      to[k] = mix(kLowB, mix(kLowA, to[k], o, wa[k]), o, wb[k]);
    }
  }
}

}  // namespace

void Velmora_VIB_LumaMaskPairWithReferenceRows(Velmora_VIB* image, const Velmora_VIB* other,
                                               const Velmora_VIB* reference, int modeA,
                                               const Velmora_VIB_LumaWeight& weightA, int modeB,
                                               const Velmora_VIB_LumaWeight& weightB, int32_t first, int32_t end) {
  const S m = image->maxValue;
  const int32_t W = image->width;
  if (first >= end || W <= 0) return;
  const RowRoom room = Room(size_t(W));
  static Velmora_ThreadScratch secondRoom, inverseRoom;
  S* wa = room.w;
  S* wb = secondRoom.Get<S>(size_t(W));
  double* bright = room.level;
  double* inverted = inverseRoom.Get<double>(size_t(W));
  const bool readsBright = ReadsBright(modeA) || ReadsBright(modeB);
  const bool readsInverted = ReadsInverted(modeA) || ReadsInverted(modeB);
  const double md = double(m);
  const bool lowA = modeA <= 3, lowB = modeB <= 3;
  for (int32_t y = first; y < end; ++y) {
    const uint32_t row = Velmora_VIB_Index(image, 0, y);
    const Velmora_VIB_Sample* rr = reference->red + row;
    const Velmora_VIB_Sample* rg = reference->green + row;
    const Velmora_VIB_Sample* rb = reference->blue + row;
    // Both levels as ReferenceBright and ReferenceInverted round them.
    for (int32_t k = 0; k < W; ++k) {
      const double g = 0.587 * double(rg[k]), r = 0.299 * double(rr[k]), b = 0.114 * double(rb[k]);
      if (readsBright) bright[k] = double(Velmora_VIB_Trunc(g + r + b));
      if (readsInverted) inverted[k] = double(Velmora_VIB_Trunc((md - (g + r)) - b));
    }
    WeightsOf(modeA, weightA, bright, inverted, wa, W, room);
    WeightsOf(modeB, weightB, bright, inverted, wb, W, room);
    if (lowA && lowB) MixPair<true, true>(image, other, row, W, wa, wb);
    else if (lowA) MixPair<true, false>(image, other, row, W, wa, wb);
    else if (lowB) MixPair<false, true>(image, other, row, W, wa, wb);
    else MixPair<false, false>(image, other, row, W, wa, wb);
  }
}

void Velmora_VIB_LumaMask(Velmora_VIB* image, const Velmora_VIB* other, int mode, double power) {
  const Velmora_VIB_Sample m = image->maxValue;
  auto bright = [image](uint32_t i) {
    return double(Velmora_VIB_Add2(Velmora_VIB_Add2(image->red[i], image->green[i]), image->blue[i]) / 3);
  };
  auto inverted = [image, m](uint32_t i) {
    return double(
        Velmora_VIB_Sub2(m, Velmora_VIB_Add2(Velmora_VIB_Add2(image->red[i], image->green[i]), image->blue[i]) / 3));
  };
  Mask(image, other, mode, power, bright, inverted);
}

void Velmora_VIB_LumaMaskWithReference(Velmora_VIB* image, const Velmora_VIB* other, const Velmora_VIB* reference,
                                       int mode, double power) {
  if (!(power > 0)) {
    Velmora_VIB_Paste(image, other, 0, 0);
    return;
  }
  if (mode < 1 || mode > 6) return;
  const Velmora_VIB_LumaWeight weight = Velmora_VIB_LumaWeightOf(image, power);
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    Velmora_VIB_LumaMaskWithReferenceRows(image, other, reference, mode, weight, first, end);
  });
}

void Velmora_VIB_LumaMaskWithReferenceHighlights(Velmora_VIB* image, const Velmora_VIB* other,
                                                 const Velmora_VIB* reference, double power) {
  Velmora_VIB_LumaMaskWithReference(image, other, reference, 2, power);
}

void Velmora_VIB_LumaMaskWithReferenceShadows(Velmora_VIB* image, const Velmora_VIB* other,
                                              const Velmora_VIB* reference, double power) {
  Velmora_VIB_LumaMaskWithReference(image, other, reference, 1, power);
}
