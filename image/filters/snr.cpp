// SNR equalisation: the four workers, the operations that run on the workers
// in every build and the gain maps.
#include "image/filters/snr.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/analysis/contrast_map.h"
#include "image/filters/snr_window.h"

namespace {

// Smooths a plane with a window chosen per pixel from the ratio of two contrast maps, and also
// makes maps of such ratios. The entry points build the two maps and pass them down to one run
// function, which fills a job record and starts a worker function on all workers. Each worker
// function supplies only two rules, ratio to sigma and sigma to window, to a common row loop that
// picks the pixels to smooth and leaves the others as copies. Workers share the source, the maps,
// the result plane and a row counter, while scratch rows and the smoother belong to one worker.
// Map ownership moves down the calls, so a map that was handed over must not be used again.
typedef Velmora_VIB_Sample Sample;

// With the weight exp(-d * d / (s * s)) this is the distance, in sigmas, at which the weight has
// fallen to 2^-12.
constexpr double kRadiusPerSigma = 2.884053773201766;  // sqrt(12 ln 2)
// Turns a natural logarithm into half a base-2 one: ln(16) times this is 2.
constexpr double kHalfLog2 = 0.7213475204444817;       // 1 / (2 ln 2)
constexpr double kLn2 = 0.6931471805599453;

// min(a, cap) that keeps a NaN a (so that the pixel is copied).
inline double CapAt(double a, double cap) { return cap < a ? cap : a; }

// The logarithms of the sigmas: at most 1 (or NaN) has no positive
// logarithm, and the pixel is copied whatever the library gives, so the call
// is left out there.
inline double Log2Above1(double x) { return x > 1 ? std::log2(x) : 0.0; }
inline double LogAbove1(double x) { return x > 1 ? std::log(x) : 0.0; }

typedef Velmora_SNR_Window Window;

// R = trunc(s * sqrt(12 ln 2) + 1), no larger than the image needs (taps
// beyond the longer side never fall inside, so the result is the same).
int32_t RadiusOf(double s, const Velmora_VIB_ChannelJob* job) {
  // The comparison is made in double before the conversion, so a huge or infinite sigma ends at
  // the limit and never reaches the int32_t cast. A sigma of 2 gives 6.77 and so a radius of 6; a
  // tiny sigma still gives 1.
  const int32_t limit = job->width > job->height ? job->width : job->height;
  const double r = s * kRadiusPerSigma + 1;
  return r >= double(limit) ? limit : int32_t(r);
}

// One row y of the equalisation: sigma(i, m1, m2) gives a pixel's sigma,
// window(s) its window; aux1, aux2 and dst point to the row's samples of the
// two maps and the result. Saturated pixels and those where either map is 0
// are copied before their sigma is asked for.
template <typename Sigma, typename MakeWindow>
void EqualizeRow(const Velmora_VIB_ChannelJob* job, Sigma sigma, MakeWindow window, Velmora_SNR_RowSmoother* smoother,
                 Window* windows, uint8_t* live, int32_t y, const Sample* aux1, const Sample* aux2, Sample* dst) {
  // `at` is the row's place in the whole plane. Only src and the index given to sigma use it;
  // aux1, aux2 and dst already point at their row, which lets a caller pass buffers that hold just
  // a band of rows.
  const size_t at = size_t(y) * size_t(uint32_t(job->stride)), width = size_t(uint32_t(job->width));
  const Sample* src = job->src + at;
  for (size_t x = 0; x < width; ++x) {
    const Sample v = src[x];
    live[x] = 0;
    // The copy comes first, so every early exit below leaves the source sample in the result.
    dst[x] = v;
    if (v >= job->maxMinusOne || aux1[x] == 0 || aux2[x] == 0) continue;
    const double s = sigma(at + x, double(aux1[x]), double(aux2[x]));
    // Written as a negated test so that a NaN sigma is copied as well as a zero one.
    if (!(s > 0)) continue;
    // Entries of windows are set for live pixels only. The others keep whatever an earlier row
    // left there, so live must be consulted before a window is read.
    windows[x] = window(s);
    live[x] = 1;
  }
  smoother->Row(y, windows, live, dst);
}

// The worker skeleton: the rows of the worker's share, row by row
// (EqualizeRow). The workers take the rows a few at a time from the shared
// count (a row's windows may cost many times another's, so that fixed bands
// would leave most workers waiting for the slowest), else each takes its band.
template <typename Sigma, typename MakeWindow>
void Equalize(const Velmora_VIB_ChannelJob* job, Sigma sigma, MakeWindow window) {
  // An endRow of 0 means the whole plane; otherwise the rows are firstRow .. endRow - 1. The band
  // and the shared counter both count from 0 and are moved by top.
  const int32_t top = job->endRow > 0 ? job->firstRow : 0, bottom = job->endRow > 0 ? job->endRow : job->height;
  constexpr int32_t kRowsAtATime = 8;
  int32_t first = 0, end = 0;
  Velmora_VIB_Workers_Band(bottom - top, job->count, job->index, &first, &end);
  first += top, end += top;
  auto next = [&](int32_t* from, int32_t* to) {
    if (!job->rowsTaken) {
      *from = first, *to = end;
      // The band is handed out once: first now equals end, so the next call finds an empty range
      // and ends the loop.
      first = end;
      return *from < *to;
    }
    // The counter gives each worker a different start. For rows 100 .. 119 the values 0, 8 and 16
    // give 100 .. 107, 108 .. 115 and 116 .. 119, and a worker that draws 24 stops. Relaxed order
    // is enough to keep the claims apart, because the counter carries no other data.
    const int32_t taken = job->rowsTaken->fetch_add(kRowsAtATime, std::memory_order_relaxed);
    if (taken >= bottom - top) return false;
    *from = top + taken;
    *to = std::min(bottom, *from + kRowsAtATime);
    return true;
  };
  // The smoother and the two scratch rows are made once per worker and reused for its rows. They
  // are written for every row, so they must not be shared between workers.
  Velmora_SNR_RowSmoother smoother(job->src, job->width, job->height, job->stride);
  const size_t stride = size_t(uint32_t(job->stride)), width = size_t(uint32_t(job->width));
  std::vector<Window> windows(width);
  std::vector<uint8_t> live(width);
  for (int32_t from = 0, to = 0; next(&from, &to);) {
    for (int32_t y = from; y < to; ++y) {
      // A nonzero answer ends this worker before row y is written. The others go on until their
      // own report says the same, so finished and untouched rows can be mixed in the result.
      if (Velmora_VIB_ReportProgress(job->progress, job->context, y - top, bottom - top)) return;
      const size_t at = size_t(y) * stride;
      EqualizeRow(job, sigma, window, &smoother, windows.data(), live.data(), y, job->aux1 + at, job->aux2 + at,
                  job->dst + at);
    }
  }
}

// Raising both contrasts to at least 1 avoids a division by zero, and dividing by the smaller of
// the two keeps the ratio from falling below 1. Contrasts 12 and 3 give 4, while 3 and 12 give 1:
// only contrast that the first map has in excess counts.
double RatioV2(double m1, double m2) {
  const double h1 = m1 > 1 ? m1 : 1, h2 = m2 > 1 ? m2 : 1;
  return h1 / (h2 < h1 ? h2 : h1);
}

Window GaussWindow(double s, const Velmora_VIB_ChannelJob* job) { return Window{-1.0 / (s * s), RadiusOf(s, job)}; }

Sample* NewPlane(const Velmora_VIB* image) { return Velmora_VIB_PlaneNew(image); }

// The extra sample keeps the request above zero bytes, so a null pointer can only mean failure.
// The contents are not initialised, and the gain map loops write just the first width samples of
// each row, not the padding up to the stride.
float* NewFloatPlane(const Velmora_VIB* image) {
  float* p = static_cast<float*>(std::malloc((Velmora_VIB_PlaneSamples(image) + 1) * sizeof(float)));
  if (!p) Velmora_VIB_OutOfMemory();
  return p;
}

Sample* Visual(const Velmora_VIB* image, const Sample* plane) {
  return Velmora_VIB_GenerateVisualContrastMapChannel(image->width, image->height, image->stride, image->maxValue,
                                                      plane);
}

Sample* Plain(const Velmora_VIB* image, const Sample* plane) {
  return Velmora_VIB_GenerateContrastMapChannel(image->width, image->height, image->stride, image->maxValue, plane);
}

// A float to a signed 64-bit integer, truncated; saturating, NaN -> 0.
int64_t FloatToI64(float f) { return Velmora_VIB_TruncI64(double(f)); }

// The progress and cancel of the gain maps: every 8th row, (height + y, height - 1).
bool GainMapCancelled(const Velmora_VIB* image, int32_t y, Velmora_VIB_ProgressFn progress, void* context) {
  return y % 8 == 0 && Velmora_VIB_ReportProgress(progress, context, image->height + y, image->height - 1);
}

// Takes the two maps (freed on return, also when the output cannot be had).
Sample* IntegerGainMap(const Velmora_VIB* image, Sample* ca, Sample* cb, Velmora_VIB_ProgressFn progress, void* context,
                       float gain) {
  const Velmora_VIB_HeldPlane heldA(ca), heldB(cb);
  Sample* out = NewPlane(image);
  // Gains are fixed point with 15 fraction bits. With gain 1.5, a = 2 and b = 3, X and q are both
  // 49152 and g is 73728, which is 2.25 in that scale. A zero in either map gives 0, which also
  // keeps a out of the division.
  const int64_t X = FloatToI64(gain * 32768.0f);
  const size_t stride = size_t(uint32_t(image->stride));
  uint64_t sum = 0;  // wraps instead of overflowing
  for (int32_t y = 0; y < image->height; ++y) {
    if (GainMapCancelled(image, y, progress, context)) {
      Velmora_VIB_PlaneFree(out);
      out = nullptr;
      break;
    }
    for (int32_t x = 0; x < image->width; ++x) {
      const size_t i = size_t(y) * stride + size_t(x);
      const int64_t a = ca[i], b = cb[i];
      int64_t g = 0;
      if (a != 0 && b != 0) {
        const int64_t q = int64_t(uint64_t(b) * 32768u) / a;
        g = int64_t(uint64_t(X) * uint64_t(q)) / 32768;
      }
      out[i] = Sample(g);
      sum += uint64_t(g);
    }
  }
  // The second pass scales the map so that its mean becomes about maxValue. Values 1 and 3 with a
  // maximum of 100 have the sum 4, so f is 50 and they become 50 and 150; single samples may thus
  // exceed the maximum. A zero sum would divide by zero and leaves the map as it is.
  if (out && int64_t(sum) != 0) {
    const int32_t pixels = int32_t(uint32_t(image->width) * uint32_t(image->height));
    const double f = (double(image->maxValue) / double(int64_t(sum))) * double(pixels);
    for (int32_t y = 0; y < image->height; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        Sample& g = out[size_t(y) * stride + size_t(x)];
        g = Velmora_VIB_Trunc(double(g) * f);
      }
  }
  return out;
}

// The sigma and the window of the visual-map equalisation. Where the
// reference has as much contrast as the plane (a ratio of 1, about a quarter
// of the pixels of a denoised image) the sigma is the same for every pixel:
// its logarithm is taken once.
struct SigmaV2 {
  const Velmora_VIB_ChannelJob* job;
  // The initialiser reads job, so job has to stay declared before it. With a strength of 1 or less
  // this is 0, and every pixel with a ratio of 1 is copied.
  double atOne = Log2Above1(CapAt(double(job->f), job->d));
  double operator()(size_t, double m1, double m2) const {
    const double r = RatioV2(m1, m2);
    return r == 1.0 ? atOne : Log2Above1(CapAt(r * double(job->f), job->d));
  }
};
struct WindowV2 {
  const Velmora_VIB_ChannelJob* job;
  Window operator()(double s) const { return GaussWindow(s, job); }
};

}  // namespace

// Sigma is log2 of ratio times strength, after the cap. Ratio 4, strength 1 and a cap of 8 give a
// sigma of 2, hence the factor -0.25 and a radius of 6.
void Velmora_VIB_EqualizeSNRChannelThreadV2(void* record) {
  const Velmora_VIB_ChannelJob* job = static_cast<const Velmora_VIB_ChannelJob*>(record);
  Equalize(job, SigmaV2{job}, WindowV2{job});
}

// Sets up the same equalisation for a caller that brings its maps band by band. Fields not
// assigned here stay zero, and the row code used by Rows does not read them. The plane is kept by
// pointer and must outlive the object.
Velmora_SNR_VisualRows::Velmora_SNR_VisualRows(const Velmora_VIB* image, const Sample* plane, float strength,
                                               double cap)
    : job_{},
      smoother_(plane, image->width, image->height, image->stride),
      windows_(size_t(uint32_t(image->width))),
      live_(size_t(uint32_t(image->width))) {
  job_.stride = image->stride;
  job_.width = image->width;
  job_.height = image->height;
  job_.count = 1;
  job_.src = plane;
  job_.maxMinusOne = Velmora_VIB_Sub2(image->maxValue, 1);
  job_.f = strength;
  job_.d = cap;
}

// Row `from` is the first row of map1, map2 and out, while the source is addressed by the absolute
// row: with from = 40, row 42 reads row 2 of the maps. All calls on one object use its scratch
// rows, so they must not overlap in time.
void Velmora_SNR_VisualRows::Rows(int32_t from, int32_t to, const Sample* map1, const Sample* map2, Sample* out) {
  const size_t stride = size_t(uint32_t(job_.stride));
  for (int32_t y = from; y < to; ++y) {
    const size_t at = size_t(y - from) * stride;
    EqualizeRow(&job_, SigmaV2{&job_}, WindowV2{&job_}, &smoother_, windows_.data(), live_.data(), y, map1 + at,
                map2 + at, out + at);
  }
}

void Velmora_VIB_EqualizeSNRChannelWithGainModulationThreadV2(void* record) {
  const Velmora_VIB_ChannelJob* job = static_cast<const Velmora_VIB_ChannelJob*>(record);
  const float inverse = 1.0f / float(job->maxMinusOne);
  Equalize(
      job,
      [job, inverse](size_t i, double m1, double m2) {
        const float g = float(job->modulation[i]) * inverse;
        // The modulation sample lowers the strength. With an exponent of 2, half of maxMinusOne
        // leaves 0.75 of the strength and maxMinusOne leaves none, so that pixel is copied. For a
        // positive strength and exponent, a sample above maxMinusOne makes the factor negative,
        // which ends in a copy too.
        const double lowered = double(job->f) * (1.0 - std::pow(double(g), double(job->modulationExponent)));
        return Log2Above1(CapAt(lowered * RatioV2(m1, m2), job->d));
      },
      [job](double s) { return GaussWindow(s, job); });
}

void Velmora_VIB_EqualizeSNRChannelWithGainMapThread(void* record) {
  const Velmora_VIB_ChannelJob* job = static_cast<const Velmora_VIB_ChannelJob*>(record);
  Equalize(
      job,
      [job](size_t i, double m1, double m2) {
        // Unlike RatioV2 this does not raise the contrasts to 1. It relies on EqualizeRow having
        // skipped pixels where either map is 0, as the division has no guard of its own. The next
        // line keeps the ratio at 1 or more but lets a NaN through, so that the pixel is copied.
        double r = m1 / (m2 < m1 ? m2 : m1);
        r = 1 < r ? r : (r == r ? 1.0 : r);
        // The gain map is indexed like the plane, by stride and not by width.
        const float q = job->f * job->gainMap[i];
        return LogAbove1(CapAt(double(q) * r, job->d)) * kHalfLog2;
      },
      [job](double s) {
        // Here the weight is 1/2 at distance s. A capped product of 16 gives s = 2, so a neighbour
        // two pixels away counts half.
        return Window{-kLn2 / (s * s), RadiusOf(s, job)};
      });
}

// Takes sigma as half the base-2 logarithm, like the gain map worker, but searches for the radius
// instead of deriving it from a constant.
void Velmora_VIB_EqualizeSNRChannelThreadForDeconV2(void* record) {
  const Velmora_VIB_ChannelJob* job = static_cast<const Velmora_VIB_ChannelJob*>(record);
  const int32_t limit = job->width > job->height ? job->width : job->height;
  Equalize(
      job,
      [job](size_t, double m1, double m2) {
        return LogAbove1(CapAt(RatioV2(m1, m2) * double(job->f), job->d)) * kHalfLog2;
      },
      [limit](double s) {
        const double beta = -kLn2 / (s * s);
        int32_t r = 1;
        while (r < limit && std::exp(double(int64_t(r) * r) * beta) > 0.000244140625) ++r;
        return Window{beta, r};
      });
}

// Frees map1 but leaves map2 to the caller, who can use one reference map for several planes. The
// two zeros for the rows select the whole plane.
Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRRunKeep(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                   Velmora_VIB_Sample* map1, const Velmora_VIB_Sample* map2,
                                                   Velmora_VIB_ProgressFn progress, void* context, float strength,
                                                   double cap, Velmora_VIB_WorkerFn worker,
                                                   const Velmora_VIB_Sample* modulation, float exponent,
                                                   const float* gainMap) {
  return Velmora_VIB_EqualizeSNRRunRows(image, plane, map1, map2, 0, 0, progress, context, strength, cap, worker,
                                        modulation, exponent, gainMap);
}

Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRRunRows(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                   Velmora_VIB_Sample* map1, const Velmora_VIB_Sample* map2,
                                                   int32_t firstRow, int32_t endRow, Velmora_VIB_ProgressFn progress,
                                                   void* context, float strength, double cap,
                                                   Velmora_VIB_WorkerFn worker, const Velmora_VIB_Sample* modulation,
                                                   float exponent, const float* gainMap) {
  // Ownership of map1 is taken before anything is allocated, so it is released on every way out.
  const Velmora_VIB_HeldPlane heldMap1(map1);
  // Zeroed in row bands on the workers (the samples a cancelled run leaves).
  Velmora_VIB_HeldPlane dst(Velmora_VIB_PlaneNew(image));
  const size_t rowSamples = size_t(uint32_t(image->stride));
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    std::memset(dst.get() + size_t(first) * rowSamples, 0, size_t(end - first) * rowSamples * sizeof(Sample));
  });
  const int32_t n = Velmora_VIB_Workers_Count();
  Velmora_VIB_ChannelJob* jobs = Velmora_VIB_Workers_NewRecords<Velmora_VIB_ChannelJob>(n);
  const Velmora_VIB_Workers_RecordsFree release{jobs};
  jobs[0] =
      Velmora_VIB_ChannelJob{image->stride, image->width, image->height, n,       0,
                             progress,      context,      plane,         map1,    map2,
                             dst.get(),     modulation,   exponent,      gainMap, Velmora_VIB_Sub2(image->maxValue, 1),
                             strength,      cap};
  jobs[0].firstRow = firstRow;
  jobs[0].endRow = endRow;
  // The counter lives in this stack frame and the workers reach it through a pointer, so all of
  // them must have finished before the function returns.
  std::atomic<int32_t> rowsTaken{0};
  jobs[0].rowsTaken = &rowsTaken;
  Velmora_VIB_Workers_RunIndexed(worker, jobs, n, &Velmora_VIB_ChannelJob::index);
  // The plane is returned after a cancelled run as well, with zeros in the rows that were not
  // reached. Rows outside firstRow .. endRow - 1 are zero for the same reason.
  return dst.Take();
}

// Takes both maps: map2 is held here until the run is over, and map1 is passed on to be freed
// further down.
Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRRun(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                               Velmora_VIB_Sample* map1, Velmora_VIB_Sample* map2,
                                               Velmora_VIB_ProgressFn progress, void* context, float strength,
                                               double cap, Velmora_VIB_WorkerFn worker,
                                               const Velmora_VIB_Sample* modulation, float exponent,
                                               const float* gainMap) {
  const Velmora_VIB_HeldPlane heldMap2(map2);
  return Velmora_VIB_EqualizeSNRRunKeep(image, plane, map1, map2, progress, context, strength, cap, worker, modulation,
                                        exponent, gainMap);
}

Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRChannelWithHistogramXlat(const Velmora_VIB* image, const double* table,
                                                                    const Velmora_VIB_Sample* plane,
                                                                    const Velmora_VIB_Sample* reference,
                                                                    Velmora_VIB_ProgressFn progress, void* context,
                                                                    float strength, double cap) {
  auto map = [&](const Sample* p) {
    return Velmora_VIB_GenerateVisualContrastMapChannelHistogramXlat(image->width, image->height, image->stride,
                                                                     image->maxValue, table, p);
  };
  // The plane's own map comes first, so smoothing grows where the plane has more contrast than the
  // reference. Both maps must use the same table, or the ratio would compare different scales.
  Velmora_VIB_HeldPlane map1(map(plane)), map2(map(reference));
  return Velmora_VIB_EqualizeSNRRun(image, plane, map1.Take(), map2.Take(), progress, context, strength, cap,
                                    Velmora_VIB_EqualizeSNRChannelThreadV2, nullptr, 0, nullptr);
}

Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRChannelWithHistogramXlatAndGainMap(
    const Velmora_VIB* image, const double* table, const float* gainMap, const Velmora_VIB_Sample* plane,
    const Velmora_VIB_Sample* reference, Velmora_VIB_ProgressFn progress, void* context, float strength, double cap) {
  auto map = [&](const Sample* p) {
    return Velmora_VIB_GenerateVisualContrastMapChannelHistogramXlat(image->width, image->height, image->stride,
                                                                     image->maxValue, table, p);
  };
  Velmora_VIB_HeldPlane map1(map(plane)), map2(map(reference));
  return Velmora_VIB_EqualizeSNRRun(image, plane, map1.Take(), map2.Take(), progress, context, strength, cap,
                                    Velmora_VIB_EqualizeSNRChannelWithGainMapThread, nullptr, 0, gainMap);
}

Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRChannelWithReference(
    const Velmora_VIB* image, const Velmora_VIB_Sample* reference, const Velmora_VIB_Sample* plane,
    const Velmora_VIB_Sample* comparison, Velmora_VIB_ProgressFn progress, void* context, float strength, double cap) {
  // The plane to be smoothed is not measured here: the ratio is that of comparison over reference,
  // and the argument order differs from the neighbouring functions.
  Velmora_VIB_HeldPlane map1(Plain(image, comparison)), map2(Plain(image, reference));
  return Velmora_VIB_EqualizeSNRRun(image, plane, map1.Take(), map2.Take(), progress, context, strength, cap,
                                    Velmora_VIB_EqualizeSNRChannelThreadV2, nullptr, 0, nullptr);
}

Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRWithGainModulationChannel(const Velmora_VIB* image,
                                                                     const Velmora_VIB_Sample* plane,
                                                                     const Velmora_VIB_Sample* reference,
                                                                     const Velmora_VIB_Sample* modulation,
                                                                     Velmora_VIB_ProgressFn progress, void* context,
                                                                     float exponent, float strength, double cap) {
  // The modulation plane is only read by the workers and stays with the caller.
  Velmora_VIB_HeldPlane map1(Visual(image, plane)), map2(Visual(image, reference));
  return Velmora_VIB_EqualizeSNRRun(image, plane, map1.Take(), map2.Take(), progress, context, strength, cap,
                                    Velmora_VIB_EqualizeSNRChannelWithGainModulationThreadV2, modulation, exponent,
                                    nullptr);
}

float* Velmora_VIB_GenerateFloatGainMap(const Velmora_VIB* image, const Velmora_VIB_Sample* a,
                                        const Velmora_VIB_Sample* b, Velmora_VIB_ProgressFn progress, void* context) {
  // The ratio is a over b, the reverse of IntegerGainMap, and it is never below 1. A cancelled run
  // frees the output and returns null; otherwise the caller owns the block and releases it with
  // free.
  const Velmora_VIB_HeldPlane heldA(Visual(image, a)), heldB(Visual(image, b));
  const Sample* ca = heldA.get();
  const Sample* cb = heldB.get();
  float* out = NewFloatPlane(image);
  const size_t stride = size_t(uint32_t(image->stride));
  for (int32_t y = 0; y < image->height && out; ++y) {
    if (GainMapCancelled(image, y, progress, context)) {
      std::free(out);
      out = nullptr;
      break;
    }
    for (int32_t x = 0; x < image->width; ++x) {
      const size_t i = size_t(y) * stride + size_t(x);
      const double r = RatioV2(double(ca[i]), double(cb[i]));
      out[i] = float(r > 1 ? r : 1.0);
    }
  }
  return out;
}

Velmora_VIB_Sample* Velmora_VIB_GenerateGainMap(const Velmora_VIB* image, const Velmora_VIB_Sample* a,
                                                const Velmora_VIB_Sample* b, Velmora_VIB_ProgressFn progress,
                                                void* context, float gain) {
  // Each map is held until both exist, then both go to IntegerGainMap, which frees them even when
  // it is cancelled and returns null.
  Velmora_VIB_HeldPlane ca(Plain(image, a)), cb(Plain(image, b));
  return IntegerGainMap(image, ca.Take(), cb.Take(), progress, context, gain);
}

Velmora_VIB_Sample* Velmora_VIB_GenerateVisualGainMap(const Velmora_VIB* image, const Velmora_VIB_Sample* a,
                                                      const Velmora_VIB_Sample* b, Velmora_VIB_ProgressFn progress,
                                                      void* context, float gain) {
  Velmora_VIB_HeldPlane ca(Visual(image, a)), cb(Visual(image, b));
  return IntegerGainMap(image, ca.Take(), cb.Take(), progress, context, gain);
}

float* Velmora_VIB_PerPixelReferenceGainMap(const Velmora_VIB* image, const Sample* plane, const Sample* reference,
                                            const float* scale, Sample offset, Sample base) {
  // Every step is per pixel or reads a pixel's neighbourhood only: the
  // transfer and the ratios run in row bands on the workers.
  Velmora_VIB_HeldPlane heldP(Velmora_VIB_PlaneNew(image)), heldQ(Velmora_VIB_PlaneNew(image));
  Sample* p = heldP.get();
  Sample* q = heldQ.get();
  const size_t stride = size_t(uint32_t(image->stride)), width = size_t(uint32_t(image->width));
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        const size_t i = size_t(y) * stride + size_t(x);
        // scale is packed by width, while the planes, and the map returned at the end, are laid
        // out by stride. A difference of 200 with a scale of 1.5 and a base of 10 gives 310.
        const double s = double(scale[size_t(y) * width + size_t(x)]);
        p[i] = Velmora_VIB_Trunc(double(Velmora_VIB_Sub2(plane[i], offset)) * s + double(base));
        q[i] = Velmora_VIB_Trunc(double(Velmora_VIB_Sub2(reference[i], offset)) * s + double(base));
      }
  });
  // The float gain map of p and q (Velmora_VIB_GenerateFloatGainMap).
  const Velmora_VIB_HeldPlane heldA(Visual(image, p)), heldB(Visual(image, q));
  const Sample* ca = heldA.get();
  const Sample* cb = heldB.get();
  // The contrast maps are complete by now, so the two scaled planes are given up before the float
  // plane is allocated. p and q must not be read below this point.
  heldP.Reset();
  heldQ.Reset();
  // Held while the pass may give up (its bands' records are allocated too).
  Velmora_VIB_HeldBlock heldGain(NewFloatPlane(image));
  float* gain = static_cast<float*>(heldGain.get());
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        const size_t i = size_t(y) * stride + size_t(x);
        const double r = RatioV2(double(ca[i]), double(cb[i]));
        gain[i] = float(r > 1 ? r : 1.0);
      }
  });
  // Take hands the block to the caller; without it the holder would release the map on return.
  return static_cast<float*>(heldGain.Take());
}
