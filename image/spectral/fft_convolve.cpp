// Overlap-save correlation through square FFT tiles on the workers.
#include "image/spectral/fft_convolve.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/core/workers.h"
#include "image/filters/convolve.h"

namespace {

// In-place radix-2 complex FFT of n = 2^bits values (separate real and
// imaginary arrays); sign -1 forward, +1 inverse (unscaled).
struct Radix2 {
  int32_t n = 0;
  std::vector<double> cosT, sinT;  // e^(-2 pi i k / n), k < n / 2
  std::vector<int32_t> rev;
  explicit Radix2(int32_t size) : n(size), cosT(size_t(size / 2)), sinT(size_t(size / 2)), rev(size_t(size)) {
    int32_t bits = 0;
    while ((1 << bits) < n) ++bits;
    for (int32_t k = 0; k < n / 2; ++k) {
      const double a = -2.0 * M_PI * double(k) / double(n);
      cosT[size_t(k)] = std::cos(a);
      sinT[size_t(k)] = std::sin(a);
    }
    for (int32_t i = 0; i < n; ++i) {
      int32_t r = 0;
      for (int32_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
      rev[size_t(i)] = r;
    }
  }
  void Run(double* re, double* im, bool inverse) const {
    for (int32_t i = 0; i < n; ++i) {
      const int32_t r = rev[size_t(i)];
      if (i < r) {
        std::swap(re[i], re[r]);
        std::swap(im[i], im[r]);
      }
    }
    const double s = inverse ? -1.0 : 1.0;
    for (int32_t len = 2; len <= n; len <<= 1) {
      const int32_t half = len / 2, step = n / len;
      for (int32_t i = 0; i < n; i += len)
        for (int32_t k = 0; k < half; ++k) {
          const double wr = cosT[size_t(k * step)], wi = s * sinT[size_t(k * step)];
          const int32_t a = i + k, b = a + half;
          const double tr = re[b] * wr - im[b] * wi;
          const double ti = re[b] * wi + im[b] * wr;
          re[b] = re[a] - tr;
          im[b] = im[a] - ti;
          re[a] += tr;
          im[a] += ti;
        }
    }
  }
};

constexpr int32_t kLanes = 8;

// The same transform on kLanes lines at once, element e of lane l at
// [e * kLanes + l]: every butterfly runs across the lanes, which vectorises.
void RunLanes(const Radix2& f, double* re, double* im, bool inverse) {
  const int32_t n = f.n;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t r = f.rev[size_t(i)];
    if (i < r)
      for (int32_t l = 0; l < kLanes; ++l) {
        std::swap(re[i * kLanes + l], re[r * kLanes + l]);
        std::swap(im[i * kLanes + l], im[r * kLanes + l]);
      }
  }
  const double s = inverse ? -1.0 : 1.0;
  for (int32_t len = 2; len <= n; len <<= 1) {
    const int32_t half = len / 2, step = n / len;
    for (int32_t i = 0; i < n; i += len)
      for (int32_t k = 0; k < half; ++k) {
        const double wr = f.cosT[size_t(k * step)], wi = s * f.sinT[size_t(k * step)];
        double* ar = re + (i + k) * kLanes;
        double* ai = im + (i + k) * kLanes;
        double* br = ar + half * kLanes;
        double* bi = ai + half * kLanes;
        for (int32_t l = 0; l < kLanes; ++l) {
          const double tr = br[l] * wr - bi[l] * wi;
          const double ti = br[l] * wi + bi[l] * wr;
          br[l] = ar[l] - tr;
          bi[l] = ai[l] - ti;
          ar[l] += tr;
          ai[l] += ti;
        }
      }
  }
}

// Rows, then columns of a t x t tile (t a multiple of kLanes), kLanes lines
// at a time through a lane buffer of t x kLanes values per part.
void Fft2(const Radix2& f, double* re, double* im, double* laneRe, double* laneIm, bool inverse) {
  const int32_t t = f.n;
  for (int32_t y0 = 0; y0 < t; y0 += kLanes) {
    for (int32_t l = 0; l < kLanes; ++l)
      for (int32_t x = 0; x < t; ++x) {
        laneRe[x * kLanes + l] = re[size_t(y0 + l) * size_t(t) + size_t(x)];
        laneIm[x * kLanes + l] = im[size_t(y0 + l) * size_t(t) + size_t(x)];
      }
    RunLanes(f, laneRe, laneIm, inverse);
    for (int32_t l = 0; l < kLanes; ++l)
      for (int32_t x = 0; x < t; ++x) {
        re[size_t(y0 + l) * size_t(t) + size_t(x)] = laneRe[x * kLanes + l];
        im[size_t(y0 + l) * size_t(t) + size_t(x)] = laneIm[x * kLanes + l];
      }
  }
  for (int32_t x0 = 0; x0 < t; x0 += kLanes) {
    for (int32_t y = 0; y < t; ++y)
      for (int32_t l = 0; l < kLanes; ++l) {
        laneRe[y * kLanes + l] = re[size_t(y) * size_t(t) + size_t(x0 + l)];
        laneIm[y * kLanes + l] = im[size_t(y) * size_t(t) + size_t(x0 + l)];
      }
    RunLanes(f, laneRe, laneIm, inverse);
    for (int32_t y = 0; y < t; ++y)
      for (int32_t l = 0; l < kLanes; ++l) {
        re[size_t(y) * size_t(t) + size_t(x0 + l)] = laneRe[y * kLanes + l];
        im[size_t(y) * size_t(t) + size_t(x0 + l)] = laneIm[y * kLanes + l];
      }
  }
}

struct CorrelateJob {
  const double* in;
  double* out;
  int32_t w, h, stride, kw, kh, t;
  int32_t tilesX, tilePairs;
  const Radix2* fft;
  const double* specRe;  // the kernel's spectrum
  const double* specIm;
  Velmora_VIB_ProgressFn progress;
  void* context;
  int32_t index, count;
  uint8_t failed;
  // Sample mode (in and out null): read samples, write the weighted means.
  const Velmora_VIB_Sample* inSamples;
  Velmora_VIB_Sample* outSamples;
  const int64_t* sat;  // (kw + 1) x (kh + 1) summed-area table of the weights
};

// The direct sums divide exact integers and truncate; a quotient the FFT
// leaves a rounding error away from a whole number is taken as that number,
// so that flat areas keep their level instead of dropping by one.
Velmora_VIB_Sample TruncQuotient(double q) {
  const double r = std::nearbyint(q);
  if (std::fabs(q - r) <= std::max(1e-6, std::fabs(q) * 1e-11)) return Velmora_VIB_Trunc(r);
  return Velmora_VIB_Trunc(q);
}

void CorrelateThread(void* record) {
  auto* job = static_cast<CorrelateJob*>(record);
  const int32_t t = job->t, ow = t - job->kw + 1, oh = t - job->kh + 1;
  const int32_t hx = job->kw / 2, hy = job->kh / 2;
  const size_t area = size_t(t) * size_t(t);
  double* buf = static_cast<double*>(std::malloc((2 * area + 2 * size_t(t) * kLanes) * sizeof(double)));
  if (!buf) {
    job->failed = 1;
    return;
  }
  double* re = buf;
  double* im = buf + area;
  double* lineRe = im + area;
  double* lineIm = lineRe + size_t(t) * kLanes;
  const int32_t tiles = job->tilesX * ((job->h + oh - 1) / oh);
  for (int32_t pair = job->index; pair < job->tilePairs; pair += job->count) {
    if (Velmora_VIB_ReportProgress(job->progress, job->context, pair, job->tilePairs)) break;
    int32_t ox[2], oy[2];
    const int32_t nTiles = 2 * pair + 1 < tiles ? 2 : 1;
    for (int32_t k = 0; k < 2; ++k) {
      const int32_t tile = std::min(2 * pair + k, tiles - 1);
      ox[k] = (tile % job->tilesX) * ow;
      oy[k] = (tile / job->tilesX) * oh;
    }
    // Input window of tile k starts at (ox - hx, oy - hy); zero outside the plane.
    for (int32_t y = 0; y < t; ++y)
      for (int32_t k = 0; k < 2; ++k) {
        double* dst = (k == 0 ? re : im) + size_t(y) * size_t(t);
        const int32_t sy = oy[k] - hy + y;
        if (k == 1 && nTiles == 1) {
          std::memset(dst, 0, size_t(t) * sizeof(double));
          continue;
        }
        if (sy < 0 || sy >= job->h) {
          std::memset(dst, 0, size_t(t) * sizeof(double));
          continue;
        }
        const size_t row = size_t(sy) * size_t(job->stride);
        for (int32_t x = 0; x < t; ++x) {
          const int32_t sx = ox[k] - hx + x;
          dst[x] = sx < 0 || sx >= job->w ? 0.0
                   : job->in              ? job->in[row + size_t(sx)]
                                          : double(job->inSamples[row + size_t(sx)]);
        }
      }
    Fft2(*job->fft, re, im, lineRe, lineIm, false);
    // Times the conjugate spectrum of the (real) kernel: a correlation.
    for (size_t i = 0; i < area; ++i) {
      const double a = re[i], b = im[i], c = job->specRe[i], d = -job->specIm[i];
      re[i] = a * c - b * d;
      im[i] = a * d + b * c;
    }
    Fft2(*job->fft, re, im, lineRe, lineIm, true);
    const double scale = 1.0 / double(area);
    for (int32_t k = 0; k < nTiles; ++k) {
      const double* src = k == 0 ? re : im;
      const int32_t n = std::min(ow, job->w - ox[k]);
      for (int32_t y = 0; y < oh && oy[k] + y < job->h; ++y) {
        const size_t row = size_t(oy[k] + y) * size_t(job->stride) + size_t(ox[k]);
        const double* s = src + size_t(y) * size_t(t);
        if (job->out) {
          for (int32_t x = 0; x < n; ++x) job->out[row + size_t(x)] = s[x] * scale;
          continue;
        }
        // The sum of the weights whose taps fall inside the plane.
        const int32_t py = oy[k] + y, pw = job->kw, ph = job->kh;
        const int32_t ky0 = std::max(0, hy - py), ky1 = std::min(ph, job->h - py + hy);
        const int64_t* s0 = job->sat + size_t(ky0) * size_t(pw + 1);
        const int64_t* s1 = job->sat + size_t(ky1) * size_t(pw + 1);
        for (int32_t x = 0; x < n; ++x) {
          const int32_t px = ox[k] + x;
          const int32_t kx0 = std::max(0, hx - px), kx1 = std::min(pw, job->w - px + hx);
          const int64_t weight = s1[kx1] - s1[kx0] - s0[kx1] + s0[kx0];
          const double sum = s[x] * scale;
          job->outSamples[row + size_t(x)] = weight != 0 ? TruncQuotient(sum / double(weight)) : TruncQuotient(sum);
        }
      }
    }
  }
  std::free(buf);
}

}  // namespace

int32_t Velmora_FFT_ConvolveTileSide(int32_t kw, int32_t kh) {
  const int32_t k = std::max(kw, kh);
  int32_t best = 1024;
  double bestCost = -1;
  for (int32_t t = 32, bits = 5; t <= 1024; t <<= 1, ++bits) {
    if (t - k + 1 < std::max(8, k)) continue;
    const double useful = double(t - kw + 1) * double(t - kh + 1);
    const double cost = double(t) * double(t) * bits / useful;
    if (bestCost < 0 || cost < bestCost) bestCost = cost, best = t;
  }
  return best;
}

namespace {

// Runs the tiles of one correlation over the workers; record 0 holds the
// plane fields (in/out or the sample fields).
bool Correlate(CorrelateJob base, const double* kernel) {
  const int32_t t = Velmora_FFT_ConvolveTileSide(base.kw, base.kh);
  if (base.kw > t || base.kh > t) return false;
  const size_t area = size_t(t) * size_t(t);
  Radix2 fft(t);
  std::vector<double> specRe(area, 0.0), specIm(area, 0.0), line(2 * size_t(t) * kLanes);
  for (int32_t j = 0; j < base.kh; ++j)
    for (int32_t i = 0; i < base.kw; ++i)
      specRe[size_t(j) * size_t(t) + size_t(i)] = kernel[size_t(j) * size_t(base.kw) + size_t(i)];
  Fft2(fft, specRe.data(), specIm.data(), line.data(), line.data() + size_t(t) * kLanes, false);

  const int32_t ow = t - base.kw + 1, oh = t - base.kh + 1;
  base.t = t;
  base.tilesX = (base.w + ow - 1) / ow;
  base.tilePairs = (base.tilesX * ((base.h + oh - 1) / oh) + 1) / 2;
  base.fft = &fft;
  base.specRe = specRe.data();
  base.specIm = specIm.data();
  const int32_t n = Velmora_VIB_Workers_Count();
  base.count = n;
  CorrelateJob* jobs = Velmora_VIB_Workers_NewRecords<CorrelateJob>(n);
  jobs[0] = base;
  Velmora_VIB_Workers_RunIndexed(CorrelateThread, jobs, n, &CorrelateJob::index);
  bool ok = !Velmora_VIB_ReportProgress(base.progress, base.context, 1, 1);
  for (int32_t k = 0; k < n; ++k) ok = ok && !jobs[k].failed;
  std::free(jobs);
  return ok;
}

}  // namespace

bool Velmora_FFT_CorrelatePlane(const double* in, int32_t w, int32_t h, int32_t stride, const double* kernel,
                                int32_t kw, int32_t kh, double* out, Velmora_VIB_ProgressFn progress, void* context) {
  if (w <= 0 || h <= 0 || kw <= 0 || kh <= 0) return true;
  CorrelateJob job{};
  job.in = in, job.out = out, job.w = w, job.h = h, job.stride = stride, job.kw = kw, job.kh = kh;
  job.progress = progress, job.context = context;
  return Correlate(job, kernel);
}

Velmora_VIB_Sample* Velmora_VIB_ConvolveChannelWithPSFFFT(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                          const Velmora_VIB* psf, Velmora_VIB_ProgressFn progress,
                                                          void* context) {
  const int32_t pw = psf->width, ph = psf->height;
  if (int64_t(image->width) * int64_t(image->height) < 2) return Velmora_VIB_PlaneClone(image, plane);
  Velmora_VIB_Sample* dst = Velmora_VIB_PlaneNewZero(image);
  // Integer weights, and their summed-area table for the sum of the taps
  // that fall inside the image at each pixel.
  std::vector<double> kernel(size_t(pw) * size_t(ph));
  std::vector<int64_t> sat(size_t(pw + 1) * size_t(ph + 1), 0);
  for (int32_t j = 0; j < ph; ++j)
    for (int32_t i = 0; i < pw; ++i) {
      const int64_t wt = int64_t(psf->red[size_t(j) * size_t(uint32_t(psf->stride)) + size_t(i)] >> 4);
      kernel[size_t(j) * size_t(pw) + size_t(i)] = double(wt);
      sat[size_t(j + 1) * size_t(pw + 1) + size_t(i + 1)] = wt + sat[size_t(j) * size_t(pw + 1) + size_t(i + 1)] +
                                                            sat[size_t(j + 1) * size_t(pw + 1) + size_t(i)] -
                                                            sat[size_t(j) * size_t(pw + 1) + size_t(i)];
    }
  CorrelateJob job{};
  job.inSamples = plane, job.outSamples = dst, job.sat = sat.data();
  job.w = image->width, job.h = image->height, job.stride = image->stride, job.kw = pw, job.kh = ph;
  job.progress = progress, job.context = context;
  if (!Correlate(job, kernel.data()) && !Velmora_VIB_ReportProgress(progress, context, 1, 1)) {
    // A tile buffer could not be had: the direct sums need none.
    Velmora_VIB_PlaneFree(dst);
    return Velmora_VIB_ConvolveChannelWithPSF(image, plane, psf, progress, context);
  }
  return dst;
}

Velmora_VIB_Sample* Velmora_VIB_ConvolveChannelWithPSFAuto(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                           const Velmora_VIB* psf, Velmora_VIB_ProgressFn progress,
                                                           void* context) {
  if (int64_t(psf->width) * int64_t(psf->height) > kVelmora_FFTConvolveMinTaps)
    return Velmora_VIB_ConvolveChannelWithPSFFFT(image, plane, psf, progress, context);
  return Velmora_VIB_ConvolveChannelWithPSF(image, plane, psf, progress, context);
}
