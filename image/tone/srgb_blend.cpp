// The final blend of the adaptive stretch a row at a time: the powers of a
// row on the vector units where they are usable, each result checked against
// the error bound of those powers and redone with the C library where the
// bound leaves its truncation open. A sample equal to the red one of its pixel
// takes the red result (grey images compute one plane of three).
#include "image/tone/srgb_blend.h"

#include <cmath>
#include <vector>

#include "image/core/thread_scratch.h"
#include "image/core/vector_math.h"
#include "image/core/workers.h"

namespace {

typedef Velmora_VIB_Sample S;

struct Blend {
  double M;       // the maximum
  double scaled;  // blend x max
  double keep;    // 1 - blend
};

// The formula with the C library's powers.
S Exact(const Blend& b, S s) {
  double t = double(s) / b.M;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  const double lin = t <= 0.04045 ? t * 0.07739938080495357 : std::pow((t + 0.055) * 0.9478672985781991, 2.4);
  return Velmora_VIB_Trunc(std::pow(lin, 0.45454545454545453) * b.scaled + double(s) * b.keep);
}

// Relative distance, in units of 2^-53, between the vector result and the
// library's before the final sum: the linear value's two powers (the vector
// one within 2 kVelmora_VectorPowError of 2^-53, the library's within four
// ulps), carried through the second power at under half their size, the
// second power's own two errors, and the product's roundings in both; the
// sums' roundings are bounded by the same units of the result. A result is
// trusted only when 64 times that leaves its truncation the same.
constexpr double kPowUnits = 2 * kVelmora_VectorPowError + 8;
constexpr double kBlendUnits = 0.5 * kPowUnits + kPowUnits + 4;
constexpr double kBlendReach = 64 * kBlendUnits * 0x1p-53;
// Below this the second power's argument leaves the vector bound's domain
// (|y log x| <= 8 with y = 1 / 2.2 needs x >= e^-17.6).
constexpr double kSmallestLinear = 1e-7;

struct Room {
  double *x, *lin, *p;
  int32_t *at, *upper;
};

Room RowRoom(size_t n) {
  static Velmora_ThreadScratch x, lin, p, at, upper;
  return Room{x.Get<double>(n), lin.Get<double>(n), p.Get<double>(n), at.Get<int32_t>(n), upper.Get<int32_t>(n)};
}

// out[k] = Exact(in[k]) for the n samples listed in idx (or 0 .. n-1 when idx
// is null).
void BlendSamples(const Blend& b, const S* in, S* out, const int32_t* idx, int32_t n, bool vector) {
  if (!vector) {
    for (int32_t j = 0; j < n; ++j) {
      const int32_t k = idx ? idx[j] : j;
      out[k] = Exact(b, in[k]);
    }
    return;
  }
  const Room r = RowRoom(size_t(n));
  // Lanes with 0 < t: those above the linear part take the first power.
  int32_t count = 0, uppers = 0;
  for (int32_t j = 0; j < n; ++j) {
    const int32_t k = idx ? idx[j] : j;
    const S s = in[k];
    double t = double(s) / b.M;
    if (!(t > 0)) {
      out[k] = Exact(b, s);
      continue;
    }
    t = t > 1 ? 1 : t;
    if (t <= 0.04045) {
      const double lin = t * 0.07739938080495357;
      if (lin < kSmallestLinear) {
        out[k] = Exact(b, s);
        continue;
      }
      r.lin[count] = lin;
    } else {
      r.x[uppers] = (t + 0.055) * 0.9478672985781991;
      r.upper[uppers++] = count;
    }
    r.at[count++] = k;
  }
  if (count == 0) return;
  if (uppers > 0) {
    Velmora_VectorMath_Pow(r.x, 2.4, r.p, size_t(uppers));
    for (int32_t u = 0; u < uppers; ++u) r.lin[r.upper[u]] = r.p[u];
  }
  Velmora_VectorMath_Pow(r.lin, 0.45454545454545453, r.p, size_t(count));
  for (int32_t j = 0; j < count; ++j) {
    const int32_t k = r.at[j];
    const double a = r.p[j] * b.scaled;
    const double y = a + double(in[k]) * b.keep;
    const double reach = (std::fabs(a) + std::fabs(y)) * kBlendReach;
    // (Within +-2^50 a conversion truncates as Velmora_VIB_Trunc does.)
    const S low = S(y - reach);
    if (std::fabs(y) < 0x1p50 && low == S(y + reach)) out[k] = low;
    else out[k] = Exact(b, in[k]);
  }
}

}  // namespace

void Velmora_VIB_SRGBRegammaBlend(Velmora_VIB* image, double blend) {
  Blend b;
  b.M = double(image->maxValue);
  b.scaled = blend * b.M;
  b.keep = 1 - blend;
  const bool vector = Velmora_VectorMath_Usable();
  const int32_t width = image->width;
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    std::vector<S> red(size_t(width > 0 ? width : 0)), done(red.size());
    std::vector<int32_t> differ(red.size());
    for (int32_t y = first; y < end; ++y) {
      S* rr = image->red + Velmora_VIB_Index(image, 0, y);
      for (int32_t x = 0; x < width; ++x) red[size_t(x)] = rr[x];
      BlendSamples(b, red.data(), done.data(), nullptr, width, vector);
      for (int32_t x = 0; x < width; ++x) rr[x] = done[size_t(x)];
      for (S* plane : {image->green, image->blue}) {
        S* row = plane + Velmora_VIB_Index(image, 0, y);
        int32_t n = 0;
        for (int32_t x = 0; x < width; ++x) {
          if (row[x] == red[size_t(x)]) row[x] = done[size_t(x)];
          else differ[size_t(n++)] = x;
        }
        BlendSamples(b, row, row, differ.data(), n, vector);
      }
    }
  });
}
