// Levels, normalisation and clipping.
#include "image/tone/levels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "image/analysis/stats.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"

namespace {

// Rescales, clamps and dithers the samples of an image in place. The scaling operations take or
// measure a range or peak, derive a double factor from it, and hand a small visitor to a plane
// walker that applies it to the pixels inside width x height. Walkers named OnWorkers run bands of
// rows at once, so their visitors may change nothing but the sample they are given; visitors that
// gather a peak use the serial walkers. Velmora_VIB_PlanesRange gathers ranges across threads by
// merging one result per band through atomics. Dithering stays serial because a pixel depends on
// the ones before it.
typedef Velmora_VIB_Sample Sample;

bool HasRGB(const Velmora_VIB* image) { return image && image->red && image->green && image->blue; }

// Visits every pixel (x < width, y < height) of a plane.
template <typename F>
void ForPlane(const Velmora_VIB* image, Sample* plane, F f) {
  for (int32_t y = 0; y < image->height; ++y) {
    Sample* row = plane + Velmora_VIB_Index(image, 0, y);
    for (int32_t x = 0; x < image->width; ++x) f(row[x]);
  }
}

// The same a band of rows per worker: for visitors that only change the
// sample they are given.
template <typename F>
void ForPlaneOnWorkers(const Velmora_VIB* image, Sample* plane, F f) {
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      Sample* row = plane + Velmora_VIB_Index(image, 0, y);
      for (int32_t x = 0; x < image->width; ++x) f(row[x]);
    }
  });
}

// Each plane's walk gets its own copy of f, so a visitor that gathers over all three planes must
// keep its state by reference, as the peak search in Velmora_VIB_FitUnity does.
template <typename F>
void ForRGB(Velmora_VIB* image, F f) {
  ForPlane(image, image->red, f);
  ForPlane(image, image->green, f);
  ForPlane(image, image->blue, f);
}

// The same for the three colour planes, a band of rows per worker: for
// visitors that only change the sample they are given.
template <typename F>
struct RGBBandJob {
  const Velmora_VIB* image;
  Sample* planes[3];
  // Points at the parameter of ForRGBOnWorkers, so a record must not be used once that call has
  // returned.
  const F* f;
  // The band is half open, [firstRow, endRow), and is filled in through the member pointers given
  // to Velmora_VIB_Workers_RunBands.
  int32_t firstRow;
  int32_t endRow;
};

template <typename F>
void RGBBand(void* record) {
  const RGBBandJob<F>* job = static_cast<const RGBBandJob<F>*>(record);
  const Velmora_VIB* image = job->image;
  for (Sample* plane : job->planes) {
    for (int32_t y = job->firstRow; y < job->endRow; ++y) {
      Sample* row = plane + Velmora_VIB_Index(image, 0, y);
      for (int32_t x = 0; x < image->width; ++x) (*job->f)(row[x]);
    }
  }
}

template <typename F>
void ForRGBOnWorkers(Velmora_VIB* image, Sample* red, Sample* green, Sample* blue, F f) {
  const int32_t workers = Velmora_VIB_Workers_Count();
  RGBBandJob<F>* jobs = Velmora_VIB_Workers_NewRecords<RGBBandJob<F>>(workers);
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  jobs[0] = RGBBandJob<F>{image, {red, green, blue}, &f, 0, 0};
  Velmora_VIB_Workers_RunBands(RGBBand<F>, jobs, workers, image->height, &RGBBandJob<F>::firstRow,
                               &RGBBandJob<F>::endRow);
}

// The peak starts at 1, so callers can divide by it even when a plane is black or wholly negative.
Sample PlanePeak(const Velmora_VIB* image, Sample* plane) {
  Sample m = 1;
  ForPlane(image, plane, [&m](Sample& v) { m = v > m ? v : m; });
  return m;
}

}  // namespace

// With maximum 1000, low 100 and high 300 the factor is 5: 200 becomes 500, 300 reaches 1000 and
// is held at 999, and 50 becomes -250 and stays negative.
void Velmora_VIB_NormalizeByValue(Velmora_VIB* image, Sample low, Sample high) {
  // An empty or inverted range leaves the image untouched. The difference is widened before
  // subtracting so that two distant bounds cannot wrap.
  if (!image || high == 0 || int64_t(high) - int64_t(low) < 1) return;
  const Sample top = image->maxValue;
  const double k = double(top) / double(int64_t(high) - int64_t(low));
  ForRGBOnWorkers(image, image->red, image->green, image->blue, [=](Sample& v) {
    const Sample n = Velmora_VIB_Trunc(double(int64_t(v) - int64_t(low)) * k);
    v = n >= top ? top - 1 : n;
  });
}

void Velmora_VIB_NormalizeByValueRGB(Velmora_VIB* image, Sample lowR, Sample highR, Sample lowG, Sample highG,
                                     Sample lowB, Sample highB) {
  if (!image) return;
  const Sample top = image->maxValue;
  Sample* planes[3] = {image->red, image->green, image->blue};
  const Sample lows[3] = {lowR, lowG, lowB}, highs[3] = {highR, highG, highB};
  for (int c = 0; c < 3; ++c) {
    const int64_t range = int64_t(highs[c]) - int64_t(lows[c]);
    // A channel whose range is empty or inverted gets factor 0 and so turns wholly to 0, where
    // Velmora_VIB_NormalizeByValue would leave the image alone.
    const double k = range > 0 ? double(top) / double(range) : 0.0;
    const Sample low = lows[c];
    ForPlane(image, planes[c], [=](Sample& v) {
      const Sample n = Velmora_VIB_Trunc(double(int64_t(v) - int64_t(low)) * k);
      v = n >= top ? top - 1 : n;
    });
  }
}

void Velmora_VIB_PlanesRange(const Velmora_VIB* image, const Sample* const* planes, int32_t count, Sample* lo,
                             Sample* hi) {
  if (image->width <= 0 || image->height <= 0 || count <= 0) return;
  // The seeds lose against any sample. A band without rows keeps the same seeds in l and h and
  // therefore changes nothing in the merge.
  std::atomic<int64_t> low{INT64_MAX}, high{INT64_MIN};
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    int64_t l = INT64_MAX, h = INT64_MIN;
    for (int32_t c = 0; c < count; ++c)
      for (int32_t y = first; y < end; ++y) {
        const Sample* row = planes[c] + Velmora_VIB_Index(image, 0, y);
        for (int32_t x = 0; x < image->width; ++x) {
          l = row[x] < l ? row[x] : l;
          h = row[x] > h ? row[x] : h;
        }
      }
    int64_t v = low.load();
    // A failed exchange reloads v with the current value, so the loop retries only while this
    // band's minimum is still the smaller one. The maximum below is merged the same way.
    while (l < v && !low.compare_exchange_weak(v, l)) {
    }
    v = high.load();
    while (h > v && !high.compare_exchange_weak(v, h)) {
    }
  });
  *lo = Sample(low.load()), *hi = Sample(high.load());
}

// The range of Velmora_VIB_Stats over R, G and B (seeded from the first
// pixel; an empty image keeps the seeds), gathered a band per worker.
static void RangeOnWorkers(const Velmora_VIB* image, Sample* lo, Sample* hi) {
  *lo = image->maxValue, *hi = -image->maxValue;
  const Sample* planes[3] = {image->red, image->green, image->blue};
  Velmora_VIB_PlanesRange(image, planes, 3, lo, hi);
}

void Velmora_VIB_Normalize(Velmora_VIB* image) {
  if (!HasRGB(image)) return;
  Sample lo = 0, hi = 0;
  RangeOnWorkers(image, &lo, &hi);
  // A flat image passes this test but is left unchanged by the range check in
  // Velmora_VIB_NormalizeByValue.
  if (hi != 0) Velmora_VIB_NormalizeByValue(image, lo, hi);
}

void Velmora_VIB_NormalizeFiltered(Velmora_VIB* image, double radius) {
  if (!image) return;
  Sample lo = 0, hi = 0;
  // The range comes from the blurred values but is applied to the sharp samples, so some may lie
  // outside it: those above are held at maximum - 1, those below turn negative.
  Velmora_VIB_StatsFiltered(image, &lo, &hi, radius);
  if (hi != 0) Velmora_VIB_NormalizeByValue(image, lo, hi);
}

void Velmora_VIB_NormalizeChannels(Velmora_VIB* image) {
  const Sample top = image->maxValue;
  Sample* planes[5];
  Velmora_VIB_EnumerateChannels(image, planes);
  for (Sample* p : planes) {
    if (!p) continue;
    Sample low = 0, high = 0;
    const Sample* one[1] = {p};
    Velmora_VIB_PlanesRange(image, one, 1, &low, &high);
    int64_t lo = int64_t(top) * 10000, hi = -int64_t(top) * 10000;
    if (image->width > 0 && image->height > 0) {
      lo = std::min<int64_t>(lo, low);
      hi = std::max<int64_t>(hi, high);
    }
    // Skips flat planes, which would divide by zero, and empty images, where the seeds leave hi
    // far below lo.
    if (hi - lo < 1) continue;
    const double range = double(hi - lo);
    // The top of the range lands on the maximum itself, not one below it. With lo 20, hi 120 and
    // maximum 1000, 70 becomes 50 * 1000 / 100 = 500.
    ForPlaneOnWorkers(image, p,
                      [=](Sample& v) { v = Velmora_VIB_Trunc(double(int64_t(v) - lo) * double(top) / range); });
  }
}

void Velmora_VIB_FitUnity(Velmora_VIB* image) {
  if (!HasRGB(image)) return;
  Sample m = -image->maxValue;
  // One peak is shared by the three planes, so the ratios between red, green and blue survive
  // apart from truncation.
  ForRGB(image, [&m](Sample& v) { m = v > m ? v : m; });
  if (m == 0) return;
  const double top = double(image->maxValue), peak = double(m);
  ForRGB(image, [=](Sample& v) { v = Velmora_VIB_Trunc(double(v) * top / peak); });
}

void Velmora_VIB_FitUnityChannel(Velmora_VIB* image, Sample* plane) {
  if (!image || !plane) return;
  const double top = double(image->maxValue), peak = double(PlanePeak(image, plane));
  ForPlane(image, plane, [=](Sample& v) { v = Velmora_VIB_Trunc(double(v) * top / peak); });
}

double Velmora_VIB_FitUnityChannelNoScaleUp(Velmora_VIB* image, Sample* plane) {
  if (!image || !plane) return 1.0;
  const double k = double(image->maxValue) / double(PlanePeak(image, plane));
  // The factor is below 1 only when the peak exceeds the maximum: maximum 1000 and peak 4000 give
  // 0.25, while peak 500 leaves the plane as it is.
  if (!(k < 1)) return 1.0;
  ForPlane(image, plane, [=](Sample& v) { v = Velmora_VIB_Trunc(double(v) * k); });
  return k;
}

void Velmora_VIB_FitUnityChannels(Velmora_VIB* image) {
  if (!image) return;
  const Sample top = image->maxValue;
  Sample* planes[3] = {image->red, image->green, image->blue};
  for (Sample* p : planes) {
    // Each plane is scaled by its own peak, which can shift the colour balance, and its brightest
    // sample ends at maximum - 1.
    const double peak = double(PlanePeak(image, p));
    ForPlane(image, p, [=](Sample& v) {
      const Sample n = Velmora_VIB_Trunc(double(v) * double(top) / peak);
      v = n >= top ? top - 1 : n;
    });
  }
}

void Velmora_VIB_CapChannel(Velmora_VIB* image, Sample* plane, Sample limit) {
  if (!image || !plane) return;
  ForPlane(image, plane, [=](Sample& v) { v = v > limit ? limit : v; });
}

void Velmora_VIB_Cap(Velmora_VIB* image, Sample limit) {
  if (!image) return;
  Sample* planes[5];
  Velmora_VIB_EnumerateChannels(image, planes);
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (Sample* p : planes) {
      if (!p) continue;
      for (int32_t y = first; y < end; ++y) {
        Sample* row = p + Velmora_VIB_Index(image, 0, y);
        // Both bounds as selects on one load (the loop vectorises).
        for (int32_t x = 0; x < image->width; ++x) {
          // The upper bound goes first, so a limit of 0 or less still ends in 0: with limit 0 a
          // sample of 7 becomes -1, then 0. With limit 256, 256 becomes 255.
          const Sample v = row[x] >= limit ? limit - 1 : row[x];
          row[x] = v < 0 ? 0 : v;
        }
      }
    }
  });
}

void Velmora_VIB_ClipTopEnd(Velmora_VIB* image, Sample level) {
  if (!image) return;
  ForRGB(image, [=](Sample& v) { v = v > level ? level : v; });
}

namespace {

// Maps any g into -1 .. 1 with slope 1 at 0; g = 1 gives about 0.707.
double Sigmoid(double g) { return g / std::sqrt(g * g + 1); }

template <typename Curve>
void SoftClipWith(Velmora_VIB* image, Curve curve) {
  if (!image) return;
  const double top = double(image->maxValue), inv = 1.0 / top;
  // The fraction handed to the curve is not clamped, so samples beyond the range reach it as
  // values below 0 or above 1.
  ForRGB(image, [=](Sample& v) { v = curve(double(v) * inv, top); });
}

}  // namespace

void Velmora_VIB_SoftClip(Velmora_VIB* image) {
  SoftClipWith(image, [](double f, double top) {
    // Moves 0 .. 1 onto -1 .. 1 around the middle. Full white (g = 1) comes out at about 0.854 of
    // the maximum and black at about 0.146; only samples far outside the range get near the ends.
    const double g = 2 * (f - 0.5);
    return Velmora_VIB_Trunc((Sigmoid(g) + 1) * (top * 0.5));
  });
}

void Velmora_VIB_SoftClipTopEnd(Velmora_VIB* image) {
  SoftClipWith(image, [](double f, double top) {
    const double g = 2 * (f - 0.5);
    // Both branches give 0.5 with slope 1 at the middle, so the curve joins without a step or
    // kink. A fraction of 2 gives g = 3 and comes out at about 0.974.
    const double fo = f <= 0.5 ? f : 0.5 * (Sigmoid(g) + 1);
    return Velmora_VIB_Trunc(fo * top);
  });
}

void Velmora_VIB_SoftClipBottomEnd(Velmora_VIB* image) {
  SoftClipWith(image, [](double f, double top) {
    const double g = 2 * (f - 0.5);
    const double fo = f >= 0.5 ? f : 0.5 * (Sigmoid(g) + 1);
    return Velmora_VIB_Trunc(fo * top);
  });
}

void Velmora_VIB_Dither(Velmora_VIB* image, int bits) {
  Sample* planes[5];
  Velmora_VIB_EnumerateChannels(image, planes);
  // Eight fractional bits are added so that the diffused errors keep precision below one sample
  // step.
  for (Sample* p : planes)
    if (p) ForPlane(image, p, [](Sample& v) { v = Velmora_VIB_Trunc(double(v) * 256.0); });
  const int s = bits + 8;
  const int32_t w = image->width, h = image->height;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      for (Sample* p : planes) {
        if (!p) continue;
        const Sample v = p[i];
        // The shift rounds down, for negative samples too, so the error v - q is never negative.
        // With bits = 4, sample 1000 is held as 256000, q is 62 * 4096 = 253952, the error is 2048
        // and e is 128.
        const Sample q = Sample((v >> s) * (Sample(1) << s));
        const Sample e = (v - q) / 16;
        // The shares 7, 1, 5 and 3 add up to 16 and go only to pixels not visited yet, so the scan
        // order must stay left to right, top to bottom. Shares that would leave the image are
        // dropped.
        if (x + 1 < w) p[Velmora_VIB_Index(image, x + 1, y)] += 7 * e;
        if (y + 1 < h) {
          if (x + 1 < w) p[Velmora_VIB_Index(image, x + 1, y + 1)] += e;
          p[Velmora_VIB_Index(image, x, y + 1)] += 5 * e;
          if (x > 0) p[Velmora_VIB_Index(image, x - 1, y + 1)] += 3 * e;
        }
        // Exact, as q is a multiple of 256; the sample keeps its scale with the low bits cleared,
        // 992 in the example above.
        p[i] = q / 256;
      }
    }
  Velmora_VIB_SetBitsPerChannel(image, int(image->bitsPerChannel) - bits);
}
