// PSF convolution through overlap-save FFT tiles (see fft_convolve.h).
#include "image/spectral/fft_convolve.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "image/core/workers.h"
#include "image/filters/convolve.h"
#include "image/spectral/fft.h"

struct Velmora_PSFConvolver {
  Velmora_VIB* psf;  // own copy, for the direct form
  bool fft;
  int32_t pw, ph;
  std::vector<int64_t> weights;  // red >> 4, pw x ph
  std::vector<int64_t> prefix;   // (ph + 1) x (pw + 1) prefix sums of the weights
  // Spectrum of the kernel at the tile size last used (conjugated, scaled for
  // the transform's normalisation).
  int32_t rows = 0, columns = 0;
  std::vector<double> specRe, specIm;
};

namespace {

uint32_t PowerOfTwoAtLeast(int64_t v) {
  uint32_t p = 1;
  while (int64_t(p) < v && p < (1u << 30)) p <<= 1;
  return p;
}

// Tile transform size along one axis: room for four kernel widths (at least
// 128), but no more than the image with its margin needs.
int32_t TileSize(int32_t imageSize, int32_t kernelSize) {
  const uint32_t wanted = PowerOfTwoAtLeast(std::max<int64_t>(128, 4 * int64_t(kernelSize)));
  const uint32_t needed = PowerOfTwoAtLeast(int64_t(imageSize) + kernelSize - 1);
  return int32_t(std::min(wanted, needed));
}

void PrepareSpectrum(Velmora_PSFConvolver* c, int32_t rows, int32_t columns) {
  if (c->rows == rows && c->columns == columns) return;
  const size_t n = size_t(rows) * size_t(columns);
  std::vector<double> re(n * 3, 0.0), im(n * 3, 0.0);
  for (int32_t j = 0; j < c->ph; ++j)
    for (int32_t i = 0; i < c->pw; ++i)
      re[(size_t(j) * size_t(columns) + size_t(i)) * 3] = double(c->weights[size_t(j) * size_t(c->pw) + size_t(i)]);
  FFT2D(rows, columns, 0, re.data(), im.data(), re.data(), im.data(), nullptr, nullptr);
  // Correlation is the product with the conjugate; the forward transform
  // divides by the columns once more than a plain convolution wants.
  c->specRe.resize(n);
  c->specIm.resize(n);
  for (size_t k = 0; k < n; ++k) {
    c->specRe[k] = re[k * 3] * double(columns);
    c->specIm[k] = -im[k * 3] * double(columns);
  }
  c->rows = rows;
  c->columns = columns;
}

struct TileJob {
  const Velmora_PSFConvolver* c;
  int32_t width, height, stride;
  int32_t tileW, tileH;  // outputs per tile
  int32_t tilesX, tilesY;
  int32_t groups;
  int32_t index, count;
  const Velmora_VIB_Sample* src;
  Velmora_VIB_Sample* dst;
  Velmora_VIB_ProgressFn progress;
  void* context;
};

constexpr int kTilesPerTransform = 6;

void TileWorker(void* record) {
  const TileJob* job = static_cast<const TileJob*>(record);
  const Velmora_PSFConvolver* c = job->c;
  const int32_t R = c->rows, C = c->columns, hx = c->pw / 2, hy = c->ph / 2, pw = c->pw, ph = c->ph;
  const int32_t w = job->width, h = job->height;
  const size_t n = size_t(R) * size_t(C);
  const size_t stride = size_t(uint32_t(job->stride));
  std::vector<double> re(n * 3), im(n * 3);
  for (int32_t g = job->index; g < job->groups; g += job->count) {
    if (Velmora_VIB_ReportProgress(job->progress, job->context, g, job->groups)) return;
    std::fill(re.begin(), re.end(), 0.0);
    std::fill(im.begin(), im.end(), 0.0);
    const int32_t total = job->tilesX * job->tilesY;
    // Slot s holds tile g * 6 + s: channel s / 2, real (even s) or imaginary part.
    for (int s = 0; s < kTilesPerTransform; ++s) {
      const int32_t t = g * kTilesPerTransform + s;
      if (t >= total) break;
      const int32_t x0 = (t % job->tilesX) * job->tileW - hx, y0 = (t / job->tilesX) * job->tileH - hy;
      std::vector<double>& part = (s & 1) ? im : re;
      const int ch = s / 2;
      for (int32_t v = 0; v < R; ++v) {
        const int32_t y = y0 + v;
        if (y < 0 || y >= h) continue;
        const Velmora_VIB_Sample* row = job->src + size_t(y) * stride;
        const int32_t u0 = std::max(0, -x0), u1 = std::min(C, w - x0);
        double* out = part.data() + size_t(v) * size_t(C) * 3 + size_t(ch);
        for (int32_t u = u0; u < u1; ++u) out[size_t(u) * 3] = double(row[x0 + u]);
      }
    }
    FFT2D(R, C, 0, re.data(), im.data(), re.data(), im.data(), nullptr, nullptr);
    for (size_t k = 0; k < n; ++k) {
      const double kr = c->specRe[k], ki = c->specIm[k];
      for (int ch = 0; ch < 3; ++ch) {
        const double a = re[k * 3 + size_t(ch)], b = im[k * 3 + size_t(ch)];
        re[k * 3 + size_t(ch)] = a * kr - b * ki;
        im[k * 3 + size_t(ch)] = a * ki + b * kr;
      }
    }
    FFT2D(R, C, 1, re.data(), im.data(), re.data(), im.data(), nullptr, nullptr);
    for (int s = 0; s < kTilesPerTransform; ++s) {
      const int32_t t = g * kTilesPerTransform + s;
      if (t >= total) break;
      const int32_t ox = (t % job->tilesX) * job->tileW, oy = (t / job->tilesX) * job->tileH;
      const std::vector<double>& part = (s & 1) ? im : re;
      const int ch = s / 2;
      const int32_t ex = std::min(w, ox + job->tileW), ey = std::min(h, oy + job->tileH);
      for (int32_t y = oy; y < ey; ++y) {
        // Kernel rows whose taps land inside the image (as in the direct form).
        const int32_t ky0 = std::max(0, hy - y), ky1 = std::min(ph, h - y + hy);
        const int64_t* top = c->prefix.data() + size_t(ky0) * size_t(pw + 1);
        const int64_t* bottom = c->prefix.data() + size_t(ky1) * size_t(pw + 1);
        const double* in = part.data() + size_t(y - oy) * size_t(C) * 3 + size_t(ch);
        Velmora_VIB_Sample* out = job->dst + size_t(y) * stride;
        for (int32_t x = ox; x < ex; ++x) {
          const int32_t kx0 = std::max(0, hx - x), kx1 = std::min(pw, w - x + hx);
          const int64_t weight = bottom[kx1] - bottom[kx0] - top[kx1] + top[kx0];
          const double sum = in[size_t(x - ox) * 3];
          out[x] = Velmora_VIB_Trunc(weight != 0 ? sum / double(weight) : sum);
        }
      }
    }
  }
}

}  // namespace

Velmora_PSFConvolver* Velmora_PSFConvolver_New(const Velmora_VIB* psf, Velmora_PSFConvolver_Path path) {
  Velmora_PSFConvolver* c = new Velmora_PSFConvolver;
  c->psf = Velmora_VIB_Clone(psf);
  c->pw = psf->width;
  c->ph = psf->height;
  const int64_t taps = int64_t(c->pw) * int64_t(c->ph);
  c->fft = path == VELMORA_PSF_PATH_FFT || (path == VELMORA_PSF_PATH_AUTO && taps >= kVelmora_PSFConvolver_FFTMinTaps);
  c->weights.resize(size_t(taps));
  c->prefix.assign(size_t(c->ph + 1) * size_t(c->pw + 1), 0);
  for (int32_t j = 0; j < c->ph; ++j)
    for (int32_t i = 0; i < c->pw; ++i) {
      const int64_t v = int64_t(psf->red[size_t(j) * size_t(uint32_t(psf->stride)) + size_t(i)] >> 4);
      c->weights[size_t(j) * size_t(c->pw) + size_t(i)] = v;
      const size_t p = size_t(j + 1) * size_t(c->pw + 1) + size_t(i + 1);
      c->prefix[p] = v + c->prefix[p - 1] + c->prefix[p - size_t(c->pw + 1)] - c->prefix[p - size_t(c->pw + 1) - 1];
    }
  return c;
}

void Velmora_PSFConvolver_Free(Velmora_PSFConvolver* convolver) {
  if (!convolver) return;
  Velmora_VIB_Free(convolver->psf);
  delete convolver;
}

bool Velmora_PSFConvolver_UsesFFT(const Velmora_PSFConvolver* convolver) { return convolver && convolver->fft; }

Velmora_VIB_Sample* Velmora_PSFConvolver_Run(Velmora_PSFConvolver* c, const Velmora_VIB* image,
                                             const Velmora_VIB_Sample* plane, Velmora_VIB_ProgressFn progress,
                                             void* context) {
  if (!c->fft) return Velmora_VIB_ConvolveChannelWithPSF(image, plane, c->psf, progress, context);
  if (int64_t(image->width) * int64_t(image->height) < 2) return Velmora_VIB_PlaneClone(image, plane);
  PrepareSpectrum(c, TileSize(image->height, c->ph), TileSize(image->width, c->pw));
  Velmora_VIB_Sample* dst = Velmora_VIB_PlaneNewZero(image);
  TileJob base{};
  base.c = c;
  base.width = image->width;
  base.height = image->height;
  base.stride = image->stride;
  base.tileW = c->columns - c->pw + 1;
  base.tileH = c->rows - c->ph + 1;
  base.tilesX = (image->width + base.tileW - 1) / base.tileW;
  base.tilesY = (image->height + base.tileH - 1) / base.tileH;
  base.groups = (base.tilesX * base.tilesY + kTilesPerTransform - 1) / kTilesPerTransform;
  base.src = plane;
  base.dst = dst;
  base.progress = progress;
  base.context = context;
  const int32_t n = std::max(1, std::min(Velmora_VIB_Workers_Count(), base.groups));
  base.count = n;
  TileJob* jobs = Velmora_VIB_Workers_NewRecords<TileJob>(n);
  jobs[0] = base;
  Velmora_VIB_Workers_RunIndexed(TileWorker, jobs, n, &TileJob::index);
  std::free(jobs);
  return dst;
}

Velmora_VIB_Sample* Velmora_VIB_ConvolveChannelWithPSFByFFT(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                            const Velmora_VIB* psf, Velmora_VIB_ProgressFn progress,
                                                            void* context) {
  Velmora_PSFConvolver* c = Velmora_PSFConvolver_New(psf, VELMORA_PSF_PATH_FFT);
  Velmora_VIB_Sample* out = Velmora_PSFConvolver_Run(c, image, plane, progress, context);
  Velmora_PSFConvolver_Free(c);
  return out;
}

Velmora_VIB_Sample* Velmora_VIB_ConvolveChannelWithPSFAuto(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                           const Velmora_VIB* psf, Velmora_VIB_ProgressFn progress,
                                                           void* context) {
  Velmora_PSFConvolver* c = Velmora_PSFConvolver_New(psf, VELMORA_PSF_PATH_AUTO);
  Velmora_VIB_Sample* out = Velmora_PSFConvolver_Run(c, image, plane, progress, context);
  Velmora_PSFConvolver_Free(c);
  return out;
}
