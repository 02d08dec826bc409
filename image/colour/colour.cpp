// Colour-space conversions. The constants are used exactly as written.
#include "image/colour/colour.h"

#include <cmath>

#include "image/core/workers.h"

namespace {

// A null output is skipped, so callers can ask for only some results; the lightness-only CIELAB
// conversion below depends on this for X and Z.
void Store(double* out, double v) {
  if (out) *out = v;
}

}  // namespace

// Both differences are taken from the unrounded luminance and truncated on their own, so the trip
// back can lose a step. With wR 0.299 and wB 0.114, the pixel (100, 50, 20) has luminance 61.53;
// red's 38.47 is stored as 38, and 61 + 38 returns 99.
void Velmora_VIB_Channel_RGB2YCbYCr(Velmora_VIB* image, double wR, double wB) {
  const double wG = 1.0 - wR - wB;
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      for (int32_t x = 0; x < image->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(image, x, y);
        // All three samples are read before any is written, because the results replace them in
        // the same planes.
        const double r = double(image->red[i]), g = double(image->green[i]), b = double(image->blue[i]);
        const double lum = wG * g + wR * r + wB * b;
        image->red[i] = Velmora_VIB_Trunc(lum);
        image->green[i] = Velmora_VIB_Trunc(b - lum);
        image->blue[i] = Velmora_VIB_Trunc(r - lum);
      }
    }
  });
}

void Velmora_VIB_Channel_YCbYCr2RGB(Velmora_VIB* image, double wR, double wB) {
  // wR + wB must not be 1: the green formula below divides by wG.
  const double wG = 1.0 - wR - wB;
  const Velmora_VIB_Sample m = Velmora_VIB_MaxForBits(image->bitsPerChannel);
  auto limit = [m](double v) {
    Velmora_VIB_Sample s = Velmora_VIB_Trunc(v);
    if (s > m) s = m;
    return s < 0 ? Velmora_VIB_Sample(0) : s;
  };
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      for (int32_t x = 0; x < image->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(image, x, y);
        const double lum = double(image->red[i]), cb = double(image->green[i]), cr = double(image->blue[i]);
        const double r = lum + cr;
        // Green is the luminance equation solved for G, with R = lum + cr and B = lum + cb put in;
        // the lum terms then add up to exactly wG * lum.
        const double g = lum - (wB / wG) * cb - (wR / wG) * cr;
        const double b = lum + cb;
        image->red[i] = limit(r);
        image->green[i] = limit(g);
        image->blue[i] = limit(b);
      }
    }
  });
}

// Traces one channel around the hue circle: up from p to q in the first sixth, q until one half,
// back down to p at two thirds, then p. The wrap adds or takes one turn only, so t must lie within
// -1 .. 2.
double Velmora_VIB_Channel_Hue2RGB(double p, double q, double t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 0.16666666666666666) return p + (q - p) * 6 * t;
  if (t < 0.5) return q;
  if (t < 0.6666666666666666) return p + (q - p) * 6 * (0.6666666666666666 - t);
  return p;
}

void Velmora_VIB_Channel_HSL2RGBFraction(double* r, double* g, double* b, double t, double s, double l) {
  if (s == 0) {
    Store(r, l);
    Store(g, l);
    Store(b, l);
    return;
  }
  // q is the largest channel and p the smallest, with l halfway between. For l = 0.25 and s = 0.5,
  // q is 0.375 and p is 0.125.
  const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const double p = 2 * l - q;
  Store(r, Velmora_VIB_Channel_Hue2RGB(p, q, t + 0.3333333333333333));
  Store(g, Velmora_VIB_Channel_Hue2RGB(p, q, t));
  Store(b, Velmora_VIB_Channel_Hue2RGB(p, q, t - 0.3333333333333333));
}

void Velmora_VIB_Channel_HSL2RGB(double* r, double* g, double* b, double h, double s, double l) {
  Velmora_VIB_Channel_HSL2RGBFraction(r, g, b, h * 0.002777777777777778, s, l);
}

// The sector runs from -1 to 5 and is not wrapped: reds leaning to blue come out negative, so (1,
// 0, 0.5) gives -0.5, or -30 degrees in RGB2HSL.
void Velmora_VIB_Channel_RGB2HSLSector(double* sector, double* s, double* l, double r, double g, double b) {
  const double mx = std::fmax(r, std::fmax(g, b));
  const double mn = std::fmin(r, std::fmin(g, b));
  const double delta = mx - mn;
  Store(l, 0.5 * (mx + mn));
  // Greys must leave here: delta divides below, and for black or white the saturation's divisor
  // would be 0 as well.
  if (delta == 0) {
    Store(sector, 0);
    Store(s, 0);
    return;
  }
  if (r == mx) Store(sector, std::fmod((g - b) / delta, 6));
  else if (g == mx) Store(sector, (b - r) / delta + 2);
  else Store(sector, (r - g) / delta + 4);
  Store(s, delta / (1 - std::fabs(mx + mn - 1)));
}

void Velmora_VIB_Channel_RGB2HSL(double* h, double* s, double* l, double r, double g, double b) {
  double sector;
  Velmora_VIB_Channel_RGB2HSLSector(&sector, s, l, r, g, b);
  Store(h, 60 * sector);
}

// Unlike the HSL functions, this writes through its pointers directly, so none may be null. Hue is
// wrapped to 0 .. 360, and is 0 for black and grey.
void Velmora_VIB_Channel_RGB2HSV(double* h, double* s, double* v, double r, double g, double b) {
  const double mx = std::fmax(g, std::fmax(b, r));
  *v = mx;
  if (mx == 0) {
    *s = 0;
    *h = 0;
    return;
  }
  const double delta = mx - std::fmin(g, std::fmin(b, r));
  *s = delta / mx;
  if (*s == 0) {
    *h = 0;
    return;
  }
  double hue;
  if (r == mx) hue = (g - b) / delta;
  else if (g == mx) hue = (b - r) / delta + 2;
  else hue = (r - g) / delta + 4;
  hue *= 60;
  if (hue < 0) hue += 360;
  *h = hue;
}

void Velmora_VIB_Channel_HSV2RGB(int32_t* r, int32_t* g, int32_t* b, double h, double s, double v) {
  if (!std::isfinite(h)) h = 0;  // no hue to wrap: would never leave the loops
  while (h < 0) h += 360;
  while (h > 360) h -= 360;
  // Rises from -1 at 0 degrees to 0 at 60 and stays there. As k below, 0 leaves a channel at v and
  // -1 lowers it to v * (1 - s). Hue 30 with s = v = 1 gives k of 0, -0.5 and -1, hence 255, 127
  // and 0.
  auto c = [](double x) { return std::fmin(x * 0.016666666666666666, 1.0) - 1; };
  double kr, kg, kb;
  if (h < 120) {
    kr = c(120 - h), kg = c(h), kb = -1;
  } else if (h < 240) {
    kr = -1, kg = c(240 - h), kb = c(h - 120);
  } else {
    kr = c(h - 240), kg = -1, kb = c(360 - h);
  }
  auto out = [&](double k) {
    const double value = (v * 255) * (1 + s * k);
    // Converting NaN or an out-of-range double to int32_t is undefined, so NaN becomes 0 and large
    // values stop at the type's limits.
    return value != value ? 0 : value >= 2147483647.0 ? INT32_MAX : value <= -2147483648.0 ? INT32_MIN : int32_t(value);
  };
  *r = out(kr);
  *g = out(kg);
  *b = out(kb);
}

void RGBtoHSV(float r, float g, float b, float* h, float* s, float* v) {
  const float mx = std::fmax(r, std::fmax(b, g));
  *v = mx;
  if (mx == 0) {
    *s = 0;
    *h = -1;
    return;
  }
  const float delta = mx - std::fmin(r, std::fmin(b, g));
  *s = delta / mx;
  float hue;
  // Tested first because a grey pixel also satisfies r == mx and would divide 0 by 0.
  if (delta == 0) hue = 0;  // grey: no hue
  else if (r == mx) hue = (g - b) / delta;
  else if (g == mx) hue = 2 + (b - r) / delta;
  else hue = 4 + (r - g) / delta;
  hue *= 60;
  if (hue < 0) hue += 360;
  *h = hue;
}

// m holds the matrix row by row. The inputs are copies, so the outputs may point at the caller's
// own r, g and b.
void Velmora_VIB_Channel_RGB2XYZWithMatrix(double* X, double* Y, double* Z, const double m[9], double r, double g,
                                           double b) {
  Store(X, m[0] * r + m[1] * g + m[2] * b);
  Store(Y, m[3] * r + m[4] * g + m[5] * b);
  Store(Z, m[6] * r + m[7] * g + m[8] * b);
}

void Velmora_VIB_Channel_RGB2XYZ(double* X, double* Y, double* Z, double r, double g, double b) {
  Store(X, 0.4124 * r + 0.3576 * g + 0.1805 * b);
  Store(Y, 0.2126 * r + 0.7152 * g + 0.0722 * b);
  Store(Z, 0.0193 * r + 0.1192 * g + 0.9505 * b);
}

// Expects Y = 1 for white, not 100. The coefficients are rounded to four decimals, so this undoes
// RGB2XYZ only approximately.
void Velmora_VIB_Channel_XYZ2RGB(double* r, double* g, double* b, double X, double Y, double Z) {
  Store(r, 3.2406 * X - 1.5372 * Y - 0.4986 * Z);
  Store(g, -0.9689 * X + 1.8758 * Y + 0.0415 * Z);
  Store(b, 0.0557 * X - 0.2040 * Y + 1.0570 * Z);
}

namespace {

// The vector lanes repeat this function and the three below with the same constants and order of
// operations; a change here must be made there too, or the two passes give different samples.
double Linearise(double x) {
  return x > 0.04045 ? std::pow((x + 0.055) * 0.9478672985781991, 2.4) : x * 0.07739938080495357;
}

// Negative values, which out-of-gamut colours produce, take the linear branch and so never reach
// pow.
double Compand(double x) { return x > 0.0031308 ? 1.055 * std::pow(x, 0.4166666666666667) - 0.055 : 12.92 * x; }

double LabF(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 0.13793103448275862; }

// The knee is tested on the cube, which puts it at the same t as in LabF.
double LabInverse(double t) {
  const double cube = t * t * t;
  return cube > 0.008856 ? cube : (t - 0.13793103448275862) * 0.1284191601386927;
}

}  // namespace

double Velmora_VIB_Channel_SRGBLinearise(double x) { return Linearise(x); }

// The three factors divide by the white point 95.047, 100, 108.883. The matrix sends white to X =
// 95.05, so even r = g = bl = 1 gets an a of about 0.005 rather than 0.
void Velmora_VIB_Channel_LinearRGB2CIELAB(double* L, double* a, double* b, double r, double g, double bl) {
  double X, Y, Z;
  Velmora_VIB_Channel_RGB2XYZ(&X, &Y, &Z, r * 100, g * 100, bl * 100);
  const double fx = LabF(X * 0.010521110608435826);
  const double fy = LabF(Y * 0.01);
  const double fz = LabF(Z * 0.009184170164304804);
  Store(L, 116 * fy - 16);
  Store(a, 500 * (fx - fy));
  Store(b, 200 * (fy - fz));
}

void Velmora_VIB_Channel_RGB2CIELAB(double* L, double* a, double* b, double r, double g, double bl) {
  Velmora_VIB_Channel_LinearRGB2CIELAB(L, a, b, Linearise(r), Linearise(g), Linearise(bl));
}

// Uses the same operations as the L above, so both agree, while saving two cube roots.
double Velmora_VIB_Channel_LinearRGB2CIELABLightness(double r, double g, double bl) {
  double Y;
  Velmora_VIB_Channel_RGB2XYZ(nullptr, &Y, nullptr, r * 100, g * 100, bl * 100);
  return 116 * LabF(Y * 0.01) - 16;
}

// Undoes the steps of RGB2CIELAB in reverse order, with the white point scaled to Y = 1 as XYZ2RGB
// expects.
void Velmora_VIB_Channel_CIELAB2RGB(double* r, double* g, double* b, double L, double a, double bl) {
  const double fy = (L + 16) * 0.008620689655172414;
  const double fx = fy + a * 0.002;
  const double fz = fy - bl * 0.005;
  double lr, lg, lb;
  Velmora_VIB_Channel_XYZ2RGB(&lr, &lg, &lb, LabInverse(fx) * 0.95047, LabInverse(fy), LabInverse(fz) * 1.08883);
  Store(r, Compand(lr));
  Store(g, Compand(lg));
  Store(b, Compand(lb));
}
