// Channel inheritance in plain planes, weighted luminance and colour
// differences, HSL and colour ratios (in place on the target, large images a
// band of rows per worker).
#include "image/colour/channel_inherit.h"

#include "image/colour/colour.h"
#include "image/core/workers.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// Calls f(i) for the index of every pixel of the geometry's width x height;
// from a megapixel on, a band of rows per worker (every f here reads and
// writes its own pixel alone).
template <typename F>
void ForEachPixel(const Velmora_VIB* geometry, F f) {
  // Takes a half-open band, so the same lambda serves the whole image (0, height) and the separate
  // bands of the workers.
  const auto rows = [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < geometry->width; ++x) f(Velmora_VIB_Index(geometry, x, y));
  };
  // The product is formed in 64 bits so that large dimensions cannot wrap it. 1024 x 1023 is
  // 1047552 pixels and stays on the calling thread, while 1024 x 1024 reaches 2^20 and goes to the
  // workers.
  if (uint64_t(geometry->width) * uint64_t(geometry->height) < (uint64_t(1) << 20)) rows(0, geometry->height);
  else Velmora_VIB_Workers_ForBands(geometry->height, rows);
}

bool SameSize(const Velmora_VIB* a, const Velmora_VIB* b) { return a->width == b->width && a->height == b->height; }

// One index addresses both planes, so both must be laid out with the geometry's stride. A null
// plane or a copy onto itself is skipped, which lets callers pass planes without testing them
// first.
void CopyPlane(const Velmora_VIB* geometry, Sample* to, const Sample* from) {
  if (!to || !from || to == from) return;
  ForEachPixel(geometry, [&](uint32_t i) { to[i] = from[i]; });
}

void InheritPlane(Velmora_VIB* target, Sample* to, const Velmora_VIB* source, const Sample* from) {
  if (SameSize(target, source)) CopyPlane(source, to, from);
}

// Writes to all three colour planes and relies on CopyPlane to skip the one that is itself the
// origin. A null origin leaves the image as it was.
void SpreadPlane(Velmora_VIB* image, const Sample* from) {
  CopyPlane(image, image->red, from);
  CopyPlane(image, image->green, from);
  CopyPlane(image, image->blue, from);
}

double Max3(double a, double b, double c) {
  const double m = a > b ? a : b;
  return m > c ? m : c;
}

// Rec. 601 luminance in the order the colour-ratio operations form it.
Sample RatioLuminance(Sample r, Sample g, Sample b) {
  // The sum is truncated to a whole sample before callers scale by it: (10, 20, 30) gives 11.74 +
  // 2.99 + 3.42 = 18.15, hence 18. Changing the order of the terms can change the rounding, and so
  // the sample.
  return Velmora_VIB_Trunc(0.587 * double(g) + 0.299 * double(r) + 0.114 * double(b));
}

struct Weights {
  double r, g, b;
  // Green takes the remainder, so the weights sum to one: 0.299 and 0.114 leave 0.587. The
  // colour-difference operations divide by g, so wR + wB must not be 1 there.
  Weights(double wR, double wB) : r(wR), g(1.0 - wR - wB), b(wB) {}
  double Luma(double R, double G, double B) const { return r * R + g * G + b * B; }
};

// Which HSL component comes from the source.
struct HslTake {
  bool hue, saturation, lightness;
};

// Takes both pixels to HSL, picks each component from one of them and converts back. The source is
// read on the target's scale, as inv comes from the target's maximum for both.
void InheritHsl(Velmora_VIB* target, const Velmora_VIB* source, HslTake take) {
  const double inv = 1.0 / double(target->maxValue), m = double(target->maxValue);
  ForEachPixel(target, [&](uint32_t i) {
    double ht, st, lt, hs, ss, ls;
    Velmora_VIB_Channel_RGB2HSLSector(&ht, &st, &lt, double(target->red[i]) * inv, double(target->green[i]) * inv,
                                      double(target->blue[i]) * inv);
    Velmora_VIB_Channel_RGB2HSLSector(&hs, &ss, &ls, double(source->red[i]) * inv, double(source->green[i]) * inv,
                                      double(source->blue[i]) * inv);
    // The hue arrives counted in sixths of the circle and is needed as a fraction of it: sector 3
    // becomes 0.5.
    const double hue = (take.hue ? hs : ht) * 0.16666666666666669;
    double r, g, b;
    Velmora_VIB_Channel_HSL2RGBFraction(&r, &g, &b, hue, take.saturation ? ss : st, take.lightness ? ls : lt);
    target->red[i] = Velmora_VIB_Trunc(r * m);
    target->green[i] = Velmora_VIB_Trunc(g * m);
    target->blue[i] = Velmora_VIB_Trunc(b * m);
  });
}

}  // namespace

void Velmora_VIB_Channel_InheritRed(Velmora_VIB* target, const Velmora_VIB* source) {
  InheritPlane(target, target->red, source, source->red);
}

void Velmora_VIB_Channel_InheritGreen(Velmora_VIB* target, const Velmora_VIB* source) {
  InheritPlane(target, target->green, source, source->green);
}

void Velmora_VIB_Channel_InheritBlue(Velmora_VIB* target, const Velmora_VIB* source) {
  InheritPlane(target, target->blue, source, source->blue);
}

void Velmora_VIB_Channel_RedToAll(Velmora_VIB* image) { SpreadPlane(image, image->red); }
void Velmora_VIB_Channel_GreenToAll(Velmora_VIB* image) { SpreadPlane(image, image->green); }
void Velmora_VIB_Channel_BlueToAll(Velmora_VIB* image) { SpreadPlane(image, image->blue); }
void Velmora_VIB_Channel_LumToAll(Velmora_VIB* image) { SpreadPlane(image, image->lum); }

// Scales all three target channels by one factor, which keeps their ratios. With both maxima 255,
// target (100, 50, 0) and source luminance 51 give 51, 25.5 and 0 before truncation.
void Velmora_VIB_Channel_InheritLuminance(Velmora_VIB* target, const Velmora_VIB* source) {
  if (!SameSize(target, source)) return;
  const double tmax = double(target->maxValue), sinv = 1.0 / double(source->maxValue);
  ForEachPixel(source, [&](uint32_t i) {
    const Sample ls = Velmora_VIB_Trunc(0.299 * double(source->red[i]) + 0.587 * double(source->green[i]) +
                                        0.114 * double(source->blue[i]));
    Sample mx = target->red[i];
    if (target->green[i] > mx) mx = target->green[i];
    if (target->blue[i] > mx) mx = target->blue[i];
    // Without a positive or negative largest channel there is no ratio to scale and the division
    // below would be by zero, so the pixel becomes black whatever the source's luminance.
    if (mx == 0) {
      target->red[i] = target->green[i] = target->blue[i] = 0;
      return;
    }
    const double k = (tmax / double(mx)) * double(ls);
    target->red[i] = Velmora_VIB_Trunc(double(target->red[i]) * k * sinv);
    target->green[i] = Velmora_VIB_Trunc(double(target->green[i]) * k * sinv);
    target->blue[i] = Velmora_VIB_Trunc(double(target->blue[i]) * k * sinv);
  });
}

void Velmora_VIB_Channel_InheritLuminanceYCbYCr(Velmora_VIB* target, const Velmora_VIB* source, double wR, double wB) {
  const Weights w(wR, wB);
  ForEachPixel(target, [&](uint32_t i) {
    const double R = double(target->red[i]), G = double(target->green[i]), B = double(target->blue[i]);
    const double yt = w.Luma(R, G, B);
    const double ys = w.Luma(double(source->red[i]), double(source->green[i]), double(source->blue[i]));
    // A grey pixel has no colour differences (the weighted sum need not give
    // its value back exactly): it takes the luminance alone.
    if (target->red[i] == target->green[i] && target->green[i] == target->blue[i]) {
      target->red[i] = target->green[i] = target->blue[i] = Velmora_VIB_Trunc(ys);
      return;
    }
    // R - Y and B - Y are kept and Y is replaced. Nothing is clamped, so a saturated colour moved
    // to a low luminance can go negative.
    target->red[i] = Velmora_VIB_Trunc(R - yt + ys);
    // Green is solved so that the weighted sum comes out as ys. With wR = wB = 0.25, target (80,
    // 40, 0) has yt = 40; for ys = 60 the result is (100, 60, 20), whose luminance is 25 + 30 + 5
    // = 60.
    target->green[i] = Velmora_VIB_Trunc(ys - (w.b / w.g) * (B - yt) - (w.r / w.g) * (R - yt));
    target->blue[i] = Velmora_VIB_Trunc(ys + (B - yt));
  });
}

// The mirror of the luminance operation: yt stays and the differences come from the source. yt is
// taken before the first write, since the target is changed in place.
void Velmora_VIB_Channel_InheritChromaYCbYCr(Velmora_VIB* target, const Velmora_VIB* source, double wR, double wB) {
  const Weights w(wR, wB);
  ForEachPixel(target, [&](uint32_t i) {
    const double yt = w.Luma(double(target->red[i]), double(target->green[i]), double(target->blue[i]));
    const double Rs = double(source->red[i]), Gs = double(source->green[i]), Bs = double(source->blue[i]);
    const double ys = w.Luma(Rs, Gs, Bs);
    // Colour differences of a grey source pixel are none.
    if (source->red[i] == source->green[i] && source->green[i] == source->blue[i]) {
      target->red[i] = target->green[i] = target->blue[i] = Velmora_VIB_Trunc(yt);
      return;
    }
    target->red[i] = Velmora_VIB_Trunc(yt + (Rs - ys));
    target->green[i] = Velmora_VIB_Trunc(yt - (w.b / w.g) * (Bs - ys) - (w.r / w.g) * (Rs - ys));
    target->blue[i] = Velmora_VIB_Trunc(yt + (Bs - ys));
  });
}

void Velmora_VIB_Channel_InheritLuminanceYCbYCrWipeStyle(Velmora_VIB* target, const Velmora_VIB* source, double wR,
                                                         double wB) {
  const Weights w(wR, wB);
  const double tmax = double(target->maxValue);
  Sample* t[3] = {target->red, target->green, target->blue};
  const Sample* s[3] = {source->red, source->green, source->blue};
  ForEachPixel(target, [&](uint32_t i) {
    const double yt = w.Luma(double(t[0][i]), double(t[1][i]), double(t[2][i]));
    const double ys = w.Luma(double(s[0][i]), double(s[1][i]), double(s[2][i]));
    const double p = yt > ys ? yt : ys;
    // Neither luminance is positive, so the division by p has no meaning; the source pixel is
    // copied instead.
    if (!(p > 0)) {
      for (int c = 0; c < 3; ++c) t[c][i] = s[c][i];
      return;
    }
    // r is ys / yt where the target is the brighter one and 1 otherwise, so the target's share is
    // dimmed but not raised. The fourth power keeps the source's share small until it is bright:
    // ys at half of tmax gives wt = 0.0625, at tmax it gives 1 and the target drops out.
    const double r = ys / p, v = ys / tmax, wt = (v * v) * (v * v);
    for (int c = 0; c < 3; ++c) t[c][i] = Velmora_VIB_Trunc(double(s[c][i]) * wt + double(t[c][i]) * r * (1 - wt));
  });
}

void Velmora_VIB_Channel_InheritHueSaturation(Velmora_VIB* target, const Velmora_VIB* source) {
  InheritHsl(target, source, {true, true, false});
}

void Velmora_VIB_Channel_InheritLuminanceHSL(Velmora_VIB* target, const Velmora_VIB* source) {
  InheritHsl(target, source, {false, false, true});
}

void Velmora_VIB_Channel_InheritSaturation(Velmora_VIB* target, const Velmora_VIB* source) {
  InheritHsl(target, source, {false, true, false});
}

void Velmora_VIB_Channel_InheritChromaRGBColorRatio(Velmora_VIB* target, const Velmora_VIB* source) {
  ForEachPixel(target, [&](uint32_t i) {
    const double ms = Max3(double(source->red[i]), double(source->green[i]), double(source->blue[i]));
    // A black source has no ratios and would divide by zero, so the target pixel is left alone.
    if (ms <= 0) return;
    // The luminance must be read before the writes below change the target. Ratios are to the
    // source's largest channel, so that channel lands on lt: source (200, 100, 50) at lt = 100
    // gives 100, 50 and 25 before truncation.
    const double lt = double(RatioLuminance(target->red[i], target->green[i], target->blue[i])), inv = 1.0 / ms;
    target->red[i] = Velmora_VIB_Trunc(double(source->red[i]) * inv * lt);
    target->green[i] = Velmora_VIB_Trunc(double(source->green[i]) * inv * lt);
    target->blue[i] = Velmora_VIB_Trunc(double(source->blue[i]) * inv * lt);
  });
}

void Velmora_VIB_Channel_InheritLuminanceRGBColorRatio(Velmora_VIB* target, const Velmora_VIB* source) {
  ForEachPixel(target, [&](uint32_t i) {
    const double ms = Max3(double(source->red[i]), double(source->green[i]), double(source->blue[i]));
    if (ms <= 0) return;
    // The target is scaled by ls / ms rather than set to the source's luminance. Source (200, 100,
    // 50) has luminance 124.2, truncated to 124, so the factor is 0.62 and a target sample of 100
    // becomes about 62.
    const double ls = double(RatioLuminance(source->red[i], source->green[i], source->blue[i])), inv = 1.0 / ms;
    target->red[i] = Velmora_VIB_Trunc(inv * double(target->red[i]) * ls);
    target->green[i] = Velmora_VIB_Trunc(inv * double(target->green[i]) * ls);
    target->blue[i] = Velmora_VIB_Trunc(inv * double(target->blue[i]) * ls);
  });
}
