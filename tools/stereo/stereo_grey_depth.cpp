// The job's depth map in one plane, from the grey cached terms: the distance
// and volume terms are not kept but made per sample in the pass, from the
// image and the volume base.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "image/core/workers.h"
#include "tools/stereo/stereo.h"

namespace {

// Builds the depth map as a single plane in sweeps over bands of rows. A first sweep gathers the
// mean brightness and the range of the volume base, which the per-sample terms depend on. The
// second blends the weighted terms and records the range of the outcome, and the third stretches
// that range and applies the gamma. Each sweep must finish before the next, since it supplies
// whole-image figures. Truncation after each step is part of the result, so reordering or merging
// steps changes samples.
typedef Velmora_VIB_Sample Sample;

// Both factors are widened before the multiplication, so the offset of a row far down a large
// image does not overflow 32 bits.
const Sample* RedRow(const Velmora_VIB* v, int32_t y) { return v->red + size_t(y) * size_t(uint32_t(v->stride)); }

inline Sample Largest(Sample r, Sample g, Sample b) { return r > g ? (r > b ? r : b) : (g > b ? g : b); }

// A base sample through the volume term's sign (the product with -1 of the
// balances past 50).
inline Sample Signed(Sample v, bool negate) { return negate ? Velmora_VIB_Trunc(double(v) * -1) : v; }

// Computes m - ((m - d) * (m - s) >> bits). With m = 256, bits = 8 and both samples 128, that is
// 256 - (16384 >> 8) = 192; a term of 0 leaves d at 128.
inline Sample GreyScreen(Sample d, Sample s, Sample m, int bits) {
  return Velmora_VIB_Sub2(m, Velmora_VIB_Mul(Velmora_VIB_Sub2(m, d), Velmora_VIB_Sub2(m, s)) >> bits);
}

// What one sweep over the image and the volume base gathers: the sum of
// max(R, G, B) >> 8 (the image statistics' mean of the distance term) and the
// range of the signed base (its normalisation).
struct Gathered {
  int64_t shiftedSum = 0;
  Sample lo = 0, hi = 0;
};

// Workers write only the slots of their own rows and the totals are merged afterwards, so no
// locking is needed and the result does not depend on how the rows are split.
Gathered Gather(const Velmora_VIB* image, const Velmora_VIB* base, bool negate) {
  const int32_t w = image->width, h = image->height;
  std::vector<int64_t> sums(size_t(std::max(h, 0)));
  std::vector<Sample> lows(sums.size()), highs(sums.size());
  Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      const Sample *r = RedRow(image, y), *g = image->green + (r - image->red), *b = image->blue + (r - image->red);
      const Sample* v = RedRow(base, y);
      int64_t s = 0;
      Sample lo = Signed(v[0], negate), hi = lo;
      for (int32_t x = 0; x < w; ++x) {
        const Sample top = Largest(r[x], g[x], b[x]);
        s += int64_t(Sample((top + top + top) / 3)) >> 8;
        const Sample t = Signed(v[x], negate);
        lo = t < lo ? t : lo;
        hi = t > hi ? t : hi;
      }
      sums[size_t(y)] = s, lows[size_t(y)] = lo, highs[size_t(y)] = hi;
    }
  });
  Gathered g;
  for (int64_t s : sums) g.shiftedSum += s;
  // An empty image has no rows to take a minimum from, and dereferencing the end of an empty
  // vector is undefined; the range then stays 0 .. 0.
  if (w > 0 && h > 0) {
    g.lo = *std::min_element(lows.begin(), lows.end());
    g.hi = *std::max_element(highs.begin(), highs.end());
  }
  return g;
}

}  // namespace

Velmora_VIB* Velmora_Stereo_GreyDepth(const Velmora_VIB* image, const Velmora_VIB* structure,
                                      const Velmora_VIB* volumeBase, const Velmora_VIB* subtract,
                                      const Velmora_StereoParams& p) {
  Velmora_VIB_Held held(Velmora_VIB_CloneHeaderOnly(structure));
  Velmora_VIB* depth = held.get();
  if (!depth) Velmora_VIB_OutOfMemory();
  depth->red = Velmora_VIB_PlaneNew(depth);
  const int32_t w = depth->width, h = depth->height;
  const bool any = w > 0 && h > 0;

  // The distance term: |max(R, G, B) - mean|, the mean as the statistics take it.
  const bool negate = p.lumaToVolume > 50;
  const Gathered g = Gather(image, volumeBase, negate);
  // The sum holds samples already divided by 256, so it is divided by the pixel count in 256ths:
  // 1,000,000 pixels give 3906. Below 256 pixels that count is 0, and the sum is scaled up
  // instead: 100 pixels summing to 1000 give 1000 * 256 / 100 = 2560.
  const int64_t pixels = int64_t(w) * int64_t(h), in256ths = pixels >> 8;
  const Sample mean = pixels <= 0    ? 0
                      : in256ths > 0 ? Sample(g.shiftedSum / in256ths)
                                     : Sample(g.shiftedSum * 256 / pixels);
  // The volume term: the signed base normalised, then weighted by the balance.
  const Sample vTop = volumeBase->maxValue;
  // A flat range is left alone, which also avoids a division by zero. So is one whose top is
  // exactly 0: a base running from 0 to vTop - 1, once negated, ends at 0 and keeps its negative
  // values.
  const bool stretchVolume = any && g.hi != 0 && int64_t(g.hi) - int64_t(g.lo) >= 1;
  const double vk = stretchVolume ? double(vTop) / double(int64_t(g.hi) - int64_t(g.lo)) : 0.0;
  // The weight grows with the distance from the middle: 50 gives 0, 75 gives 0.5, and 0 or 100
  // gives 1.
  const double vf = std::abs(50 - p.lumaToVolume) * 0.02;
  auto volume = [&](Sample v) {
    v = Signed(v, negate);
    if (stretchVolume) {
      const Sample n = Velmora_VIB_Trunc(double(int64_t(v) - int64_t(g.lo)) * vk);
      // The largest sample would land on vTop itself, so it is held one below, as in
      // NormalizeGrey.
      v = n >= vTop ? vTop - 1 : n;
    }
    return Velmora_VIB_Trunc(double(v) * vf);
  };

  const Sample m = depth->maxValue;
  const int bits = depth->bitsPerChannel;
  const double amount = p.structureAmount * 0.01;
  // The share of the plain structure kept when the distance term is mixed in. A weight of 25 gives
  // 0.75, so a screened 200 over a plain 100 becomes 200 * 0.25 + 100 * 0.75 = 125.
  const double f = 0.01 * double(100 - p.distanceWeight);
  const double b = p.brightnessWeight * 0.01;
  const double s = p.blurredLumaSubtract * 0.01;
  const size_t stride = size_t(uint32_t(depth->stride));
  std::vector<Sample> rowLow(size_t(std::max(h, 0))), rowHigh(size_t(std::max(h, 0)));
  Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      const Sample* r = RedRow(image, y);
      const Sample *gr = image->green + (r - image->red), *bl = image->blue + (r - image->red);
      const Sample *st = RedRow(structure, y), *vo = RedRow(volumeBase, y), *su = RedRow(subtract, y);
      Sample* o = depth->red + size_t(y) * stride;
      Sample lo = 0, hi = 0;
      for (int32_t x = 0; x < w; ++x) {
        const Sample top = Largest(r[x], gr[x], bl[x]);
        const Sample di = top > mean ? top - mean : mean - top;
        const Sample plain = Velmora_VIB_Trunc(double(st[x]) * amount);
        Sample d = GreyScreen(plain, di, m, bits);
        d = Velmora_VIB_Trunc(double(d) * (1 - f) + double(plain) * f);
        d = GreyScreen(d, volume(vo[x]), m, bits);
        d = GreyScreen(d, Velmora_VIB_Trunc(double(top) * b), m, bits);
        // This can take the depth below zero. The negative value is stored as it is, and the
        // stretch below measures from the lowest sample.
        d -= Velmora_VIB_Trunc(double(su[x]) * s);
        o[x] = d;
        // The range starts from the row's first sample; starting from 0 would pull 0 into the
        // range of a row that never reaches it.
        if (x == 0) lo = hi = d;
        lo = d < lo ? d : lo;
        hi = d > hi ? d : hi;
      }
      rowLow[size_t(y)] = lo, rowHigh[size_t(y)] = hi;
    }
  });
  const Sample lo = any ? *std::min_element(rowLow.begin(), rowLow.end()) : 0;
  const Sample hi = any ? *std::max_element(rowHigh.begin(), rowHigh.end()) : 0;
  const bool stretch = any && hi != 0 && int64_t(hi) - int64_t(lo) >= 1;
  // With lo = -100, hi = 900 and m = 1000 the factor is 1, and a sample of 400 becomes 500.
  const double k = stretch ? double(m) / double(int64_t(hi) - int64_t(lo)) : 0.0;
  const double gamma = p.depthGamma;
  // The exponent is the inverse of the gamma, so values above 1 lift the middle: at gamma 2 a
  // quarter of the maximum becomes half of it.
  const double inv = 1.0 / double(m), e = 1.0 / gamma;
  Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      Sample* o = depth->red + size_t(y) * stride;
      for (int32_t x = 0; x < w; ++x) {
        Sample v = o[x];
        if (stretch) {
          const Sample q = Velmora_VIB_Trunc(double(int64_t(v) - int64_t(lo)) * k);
          v = q >= m ? m - 1 : q;
        }
        if (m > 0) {
          // Needed when the stretch was skipped: a sample may then still be negative, and a
          // fractional power of a negative number is not a number.
          v = v < 0 ? 0 : v > m ? m : v;
          const double t = double(v) * inv;
          // pow(t, 1) is t exactly: the default gamma takes no power.
          const double gm = e == 1.0 ? t : gamma == 2.0 ? std::sqrt(t) : gamma == 0.5 ? t * t : std::pow(t, e);
          v = Velmora_VIB_Trunc(gm * double(m));
        }
        o[x] = v;
      }
    }
  });
  return held.Take();
}

// Each plane of the result is its own allocation, so a caller may change or free one without
// touching the others or the map.
Velmora_VIB* Velmora_Stereo_FullPlanes(const Velmora_VIB* map) {
  if (!map) return nullptr;
  if (map->green && map->blue) return Velmora_VIB_Clone(map);
  Velmora_VIB* full = Velmora_VIB_CloneHeaderOnly(map);
  if (!full) Velmora_VIB_OutOfMemory();
  full->red = Velmora_VIB_PlaneClone(map, map->red);
  full->green = Velmora_VIB_PlaneClone(map, map->red);
  full->blue = Velmora_VIB_PlaneClone(map, map->red);
  if (map->alpha) full->alpha = Velmora_VIB_PlaneClone(map, map->alpha);
  if (map->lum) full->lum = Velmora_VIB_PlaneClone(map, map->lum);
  return full;
}
