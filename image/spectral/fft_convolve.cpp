// PSF convolution through overlap-save FFT tiles (see fft_convolve.h).
#include "image/spectral/fft_convolve.h"
#include "image/core/simd_level.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/core/workers.h"
#include "image/filters/convolve.h"
#include "image/spectral/fft_lines.h"
#include "image/spectral/fft_quotients.h"

#include "image/spectral/fft_convolve_lanes.h"

struct Velmora_PSFConvolver {
  Velmora_VIB_Held psf;  // own copy, for the direct form
  bool fft;
  int32_t pw, ph;
  std::vector<int64_t> weights;  // red >> 4, pw x ph
  std::vector<int64_t> prefix;   // (ph + 1) x (pw + 1) prefix sums of the weights
  // At the tile size last used: the conjugated spectrum of the kernel, scaled
  // by 1 / (rows x columns) (rows x columns, row-major), and the twiddles and
  // bit-reversal tables of the two axes.
  int32_t rows = 0, columns = 0;
  std::vector<std::complex<double>> spectrum;
  std::vector<std::complex<double>> twRows, twColumns;
  std::vector<uint32_t> revRows, revColumns;
  // The same twiddles by stage, contiguous for the vector butterflies: the
  // stage of length len holds tw[k * (n / len)] for k < len / 2 from entry
  // len / 2 - 1 on; the inverse's are their conjugates.
  std::vector<std::complex<double>> stagedRows[2], stagedColumns[2];
};

namespace {

typedef std::complex<double> Complex;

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

// Twiddles e^(-2 pi i k / n) for k < n / 2 (each from the library's sine and
// cosine, so no error accumulates) and the bit-reversal permutation.
void Tables(int32_t n, std::vector<Complex>& tw, std::vector<uint32_t>& rev) {
  tw.resize(size_t(std::max(1, n / 2)));
  for (int32_t k = 0; k < n / 2; ++k) {
    const double a = -2.0 * 3.14159265358979323846 * double(k) / double(n);
    tw[size_t(k)] = Complex(std::cos(a), std::sin(a));
  }
  rev.resize(size_t(n));
  int32_t bits = 0;
  while ((1 << bits) < n) ++bits;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t r = 0;
    for (int32_t b = 0; b < bits; ++b) r |= uint32_t((i >> b) & 1) << (bits - 1 - b);
    rev[size_t(i)] = r;
  }
}

// Twiddles by stage (see Velmora_PSFConvolver), forward and inverse.
void StagedTables(const std::vector<Complex>& tw, int32_t n, std::vector<Complex> staged[2]) {
  for (int inverse = 0; inverse < 2; ++inverse) {
    staged[inverse].assign(size_t(std::max(1, n)), Complex(0, 0));
    for (int32_t len = 2; len <= n; len <<= 1)
      for (int32_t k = 0; k < len / 2; ++k) {
        const Complex w = tw[size_t(k * (n / len))];
        staged[inverse][size_t(len / 2 - 1 + k)] = inverse ? std::conj(w) : w;
      }
  }
}

// The butterflies of one stage of half length `half` over n values, k from k0
// on in every group, one at a time.
void PlainStage(Complex* x, int32_t n, int32_t half, int32_t k0, const Complex* w) {
  for (int32_t start = 0; start < n; start += 2 * half)
    for (int32_t k = k0; k < half; ++k) {
      const Complex t = w[k] * x[start + k + half];
      x[start + k + half] = x[start + k] - t;
      x[start + k] += t;
    }
}

// The vector butterflies (fft_convolve_lanes.h).
typedef Velmora_FFT_StageFn StageFn;

int32_t NoVectorStage(Complex*, int32_t, int32_t, const Complex*) { return 0; }

StageFn PickStage() {
#if defined(VELMORA_SIMD_SETS_X64)
  return Velmora_Simd_Pick<StageFn>(NoVectorStage, Velmora_FFT_StageAVX2, Velmora_FFT_StageAVX512);
#else
  return NoVectorStage;
#endif
}

std::atomic<bool> gPlainLines{false};

// In-place radix-2 transform of n contiguous values (unscaled; inverse with
// the conjugate twiddles), the stages' twiddles from `staged`.
void Line(Complex* x, int32_t n, const std::vector<uint32_t>& rev, const std::vector<Complex>& staged) {
  for (int32_t i = 0; i < n; ++i)
    if (int32_t(rev[size_t(i)]) > i) std::swap(x[i], x[rev[size_t(i)]]);
  const StageFn vector = gPlainLines.load(std::memory_order_relaxed) ? NoVectorStage : PickStage();
  for (int32_t len = 2; len <= n; len <<= 1) {
    const int32_t half = len / 2;
    const Complex* w = staged.data() + (half - 1);
    const int32_t k0 = vector(x, n, half, w);
    if (k0 < half) PlainStage(x, n, half, k0, w);
  }
}

// rows x columns (row-major in a) to its transform, transposed into b
// (columns x rows); the inverse goes from b back to a.
void Forward(const Velmora_PSFConvolver* c, Complex* a, Complex* b) {
  const int32_t R = c->rows, C = c->columns;
  for (int32_t i = 0; i < R; ++i) Line(a + size_t(i) * size_t(C), C, c->revColumns, c->stagedColumns[0]);
  for (int32_t i = 0; i < R; ++i)
    for (int32_t k = 0; k < C; ++k) b[size_t(k) * size_t(R) + size_t(i)] = a[size_t(i) * size_t(C) + size_t(k)];
  for (int32_t k = 0; k < C; ++k) Line(b + size_t(k) * size_t(R), R, c->revRows, c->stagedRows[0]);
}
void Inverse(const Velmora_PSFConvolver* c, Complex* b, Complex* a) {
  const int32_t R = c->rows, C = c->columns;
  for (int32_t k = 0; k < C; ++k) Line(b + size_t(k) * size_t(R), R, c->revRows, c->stagedRows[1]);
  for (int32_t i = 0; i < R; ++i)
    for (int32_t k = 0; k < C; ++k) a[size_t(i) * size_t(C) + size_t(k)] = b[size_t(k) * size_t(R) + size_t(i)];
  for (int32_t i = 0; i < R; ++i) Line(a + size_t(i) * size_t(C), C, c->revColumns, c->stagedColumns[1]);
}

void PrepareSpectrum(Velmora_PSFConvolver* c, int32_t rows, int32_t columns) {
  if (c->rows == rows && c->columns == columns) return;
  c->rows = rows;
  c->columns = columns;
  Tables(rows, c->twRows, c->revRows);
  Tables(columns, c->twColumns, c->revColumns);
  StagedTables(c->twRows, rows, c->stagedRows);
  StagedTables(c->twColumns, columns, c->stagedColumns);
  const size_t n = size_t(rows) * size_t(columns);
  std::vector<Complex> a(n), b(n);
  for (int32_t j = 0; j < c->ph; ++j)
    for (int32_t i = 0; i < c->pw; ++i)
      a[size_t(j) * size_t(columns) + size_t(i)] = double(c->weights[size_t(j) * size_t(c->pw) + size_t(i)]);
  Forward(c, a.data(), b.data());
  // Correlation is the product with the conjugate; the inverse transform is
  // unscaled.
  const double scale = 1.0 / double(n);
  c->spectrum.resize(n);
  for (int32_t i = 0; i < rows; ++i)
    for (int32_t k = 0; k < columns; ++k)
      c->spectrum[size_t(i) * size_t(columns) + size_t(k)] = std::conj(b[size_t(k) * size_t(rows) + size_t(i)]) * scale;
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

#if defined(__SIZEOF_INT128__)
typedef __int128 WideSum;
#else
typedef int64_t WideSum;  // 32-bit builds: 15-bit samples leave 64 bits ample room
#endif

// Two real tiles travel in one complex transform: one as the real part, one
// as the imaginary part (the kernel is real, so they stay apart).
constexpr int kTilesPerTransform = 2;

// Columns per strip of the column transforms: the tile's rows of 16 complex
// values (64 KB at 256 rows) stay in the cache through the forward
// transform, the product with the spectrum and the inverse.
constexpr int32_t kStripColumns = 16;

// The tiles in a to the inverse of their spectrum's product with the
// kernel's: the rows' transforms, then for each strip of columns their
// transforms, the product and the inverse, then the first rowsOut rows'
// inverse (nothing reads the others). Every line and every product is the one
// Forward, the product in its transposed order and Inverse make, so the
// values are the same bits; b is only for the plain arithmetic.
void ConvolveTiles(const Velmora_PSFConvolver* c, Complex* a, std::vector<Complex>& b, int32_t rowsOut, bool plain) {
  const int32_t R = c->rows, C = c->columns;
  if (plain) {
    b.resize(size_t(R) * size_t(C));
    Forward(c, a, b.data());
    for (int32_t i = 0; i < R; ++i)
      for (int32_t k = 0; k < C; ++k)
        b[size_t(k) * size_t(R) + size_t(i)] *= c->spectrum[size_t(i) * size_t(C) + size_t(k)];
    Inverse(c, b.data(), a);
    return;
  }
  const auto row = [c, C](Complex* x, int inverse) {
    if (!Velmora_FFT_Row(x, C, c->revColumns.data(), c->stagedColumns[inverse].data()))
      Line(x, C, c->revColumns, c->stagedColumns[inverse]);
  };
  for (int32_t i = 0; i < R; ++i) row(a + size_t(i) * size_t(C), 0);
  for (int32_t k = 0; k < C; k += kStripColumns) {
    const int32_t end = std::min(C, k + kStripColumns);
    Velmora_FFT_ColumnStrip(a, R, C, k, end, c->revRows.data(), c->stagedRows[0].data());
    Velmora_FFT_MultiplyStrip(a, c->spectrum.data(), R, C, k, end);
    Velmora_FFT_ColumnStrip(a, R, C, k, end, c->revRows.data(), c->stagedRows[1].data());
  }
  for (int32_t i = 0; i < rowsOut; ++i) row(a + size_t(i) * size_t(C), 1);
}

// The output of one tile's value (its part: 0 real, 1 imaginary) for the
// tile's offset and the weight inside the image.
Velmora_VIB_Sample Output(Complex value, int part, Velmora_VIB_Sample offset, int64_t weight, bool plain) {
  // The exact sum is a whole number: rounded to it, the offset's share added
  // back, then divided as the direct form divides.
  const double sum = std::nearbyint(part ? value.imag() : value.real());
  if (!(weight != 0 && std::fabs(sum) < 9.0e18)) {
    const double whole = sum + double(offset) * double(weight);
    return Velmora_VIB_Trunc(weight != 0 ? whole / double(weight) : whole);
  }
  const WideSum whole = WideSum(int64_t(sum)) + WideSum(offset) * WideSum(weight);
  if (!plain && weight > 0 && weight < kVelmora_FFT_ExactDoubles && std::fabs(sum) < double(kVelmora_FFT_ExactDoubles))
    return Velmora_VIB_Sample(Velmora_FFT_OffsetQuotient(int64_t(sum), offset, weight, whole < 0));
    // Within 64 bits (INT64_MIN left out, which -1 would overflow) the narrow
    // division truncates to the same quotient, much sooner.
#if defined(__SIZEOF_INT128__)
  const bool narrow = !plain && whole > WideSum(INT64_MIN) && whole <= WideSum(INT64_MAX);
#else
  const bool narrow = !plain;
#endif
  return narrow ? Velmora_VIB_Sample(int64_t(whole) / weight) : Velmora_VIB_Sample(whole / WideSum(weight));
}

void TileWorker(void* record) {
  const TileJob* job = static_cast<const TileJob*>(record);
  const Velmora_PSFConvolver* c = job->c;
  const int32_t R = c->rows, C = c->columns, hx = c->pw / 2, hy = c->ph / 2, pw = c->pw, ph = c->ph;
  const int32_t w = job->width, h = job->height;
  const size_t n = size_t(R) * size_t(C);
  const size_t stride = size_t(uint32_t(job->stride));
  const int32_t total = job->tilesX * job->tilesY;
  std::vector<Complex> a(n), b;
  // Each tile is transformed less its first sample, added back exactly after
  // the division's rounding: the sums stay small where the image is smooth,
  // and a flat tile comes out exact.
  Velmora_VIB_Sample offset[kTilesPerTransform] = {};
  const bool plain = gPlainLines.load(std::memory_order_relaxed);
  for (int32_t g = job->index; g < job->groups; g += job->count) {
    if (Velmora_VIB_ReportProgress(job->progress, job->context, g, job->groups)) return;
    // The tiles' corners (less the margin) and their columns inside the image.
    int32_t x0[kTilesPerTransform] = {}, y0[kTilesPerTransform] = {};
    int32_t u0[kTilesPerTransform] = {}, u1[kTilesPerTransform] = {};
    int32_t rowsOut = 0;
    for (int s = 0; s < kTilesPerTransform; ++s) {
      const int32_t t = g * kTilesPerTransform + s;
      if (t >= total) {
        y0[s] = h;  // no rows inside: the part stays 0
        continue;
      }
      x0[s] = (t % job->tilesX) * job->tileW - hx, y0[s] = (t / job->tilesX) * job->tileH - hy;
      u0[s] = std::max(0, -x0[s]), u1[s] = std::min(C, w - x0[s]);
      offset[s] = job->src[size_t(y0[s] + hy) * stride + size_t(x0[s] + hx)];
      rowsOut = std::max(rowsOut, std::min(job->tileH, h - (y0[s] + hy)));
    }
    // Row by row, both parts at once; 0 where a part has no sample.
    for (int32_t v = 0; v < R; ++v) {
      double* out = reinterpret_cast<double*>(a.data() + size_t(v) * size_t(C));
      bool covered = true;
      for (int s = 0; s < kTilesPerTransform; ++s) {
        const int32_t y = y0[s] + v;
        covered = covered && y >= 0 && y < h && u0[s] == 0 && u1[s] == C;
      }
      if (!covered) std::fill(out, out + 2 * size_t(C), 0.0);
      for (int s = 0; s < kTilesPerTransform; ++s) {
        const int32_t y = y0[s] + v;
        if (y < 0 || y >= h) continue;
        const Velmora_VIB_Sample* row = job->src + size_t(y) * stride;
        for (int32_t u = u0[s]; u < u1[s]; ++u) out[size_t(u) * 2 + size_t(s)] = double(row[x0[s] + u] - offset[s]);
      }
    }
    ConvolveTiles(c, a.data(), b, rowsOut, plain);
    for (int s = 0; s < kTilesPerTransform; ++s) {
      const int32_t t = g * kTilesPerTransform + s;
      if (t >= total) break;
      const int32_t ox = (t % job->tilesX) * job->tileW, oy = (t / job->tilesX) * job->tileH;
      const int32_t ex = std::min(w, ox + job->tileW), ey = std::min(h, oy + job->tileH);
      // Columns whose taps all land inside the image: one weight per row.
      const int32_t xa = std::max(ox, hx), xb = std::min(ex, w + hx - pw + 1);
      for (int32_t y = oy; y < ey; ++y) {
        // Kernel rows whose taps land inside the image (as in the direct form).
        const int32_t ky0 = std::max(0, hy - y), ky1 = std::min(ph, h - y + hy);
        const int64_t* top = c->prefix.data() + size_t(ky0) * size_t(pw + 1);
        const int64_t* bottom = c->prefix.data() + size_t(ky1) * size_t(pw + 1);
        const Complex* in = a.data() + size_t(y - oy) * size_t(C);  // value of column x at x - ox
        Velmora_VIB_Sample* out = job->dst + size_t(y) * stride;
        const auto one = [&](int32_t x) {
          const int32_t kx0 = std::max(0, hx - x), kx1 = std::min(pw, w - x + hx);
          out[x] = Output(in[x - ox], s, offset[s], bottom[kx1] - bottom[kx0] - top[kx1] + top[kx0], plain);
        };
        const int64_t inner = bottom[pw] - bottom[0] - top[pw] + top[0];
        const bool runs =
            sizeof(Velmora_VIB_Sample) == 8 && !plain && inner > 0 && inner < kVelmora_FFT_QuotientRunWeights;
        for (int32_t x = ox; x < ex;) {
          if (runs && x >= xa && xb - x >= 4) {
            x += Velmora_FFT_OffsetQuotients(in + (x - ox), s, reinterpret_cast<int64_t*>(out + x), xb - x, inner,
                                             int64_t(offset[s]));
            // The four it stopped before (if any) by the formula.
            for (const int32_t stop = std::min(x + 4, ex); x < stop; ++x) one(x);
          } else {
            one(x++);
          }
        }
      }
    }
  }
}

}  // namespace

Velmora_PSFConvolver* Velmora_PSFConvolver_New(const Velmora_VIB* psf, Velmora_PSFConvolver_Path path) {
  // Held until whole: a copy that cannot be had gives the convolver back.
  Velmora_PSFConvolver_Held c(new Velmora_PSFConvolver);
  c->psf.ref() = Velmora_VIB_Clone(psf);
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
  return c.release();
}

void Velmora_PSFConvolver_Free(Velmora_PSFConvolver* convolver) { delete convolver; }

void Velmora_PSFConvolver_SetPlainArithmetic(bool plain) { gPlainLines = plain; }

bool Velmora_PSFConvolver_UsesFFT(const Velmora_PSFConvolver* convolver) { return convolver && convolver->fft; }

Velmora_VIB_Sample* Velmora_PSFConvolver_Run(Velmora_PSFConvolver* c, const Velmora_VIB* image,
                                             const Velmora_VIB_Sample* plane, Velmora_VIB_ProgressFn progress,
                                             void* context) {
  if (!c->fft) return Velmora_VIB_ConvolveChannelWithPSF(image, plane, c->psf.get(), progress, context);
  if (int64_t(image->width) * int64_t(image->height) < 2) return Velmora_VIB_PlaneClone(image, plane);
  PrepareSpectrum(c, TileSize(image->height, c->ph), TileSize(image->width, c->pw));
  Velmora_VIB_HeldPlane dst(Velmora_VIB_PlaneNewZero(image));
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
  base.dst = dst.get();
  base.progress = progress;
  base.context = context;
  const int32_t n = std::max(1, std::min(Velmora_VIB_Workers_Count(), base.groups));
  base.count = n;
  TileJob* jobs = Velmora_VIB_Workers_NewRecords<TileJob>(n);
  const Velmora_VIB_Workers_RecordsFree release{jobs};
  jobs[0] = base;
  Velmora_VIB_Workers_RunIndexed(TileWorker, jobs, n, &TileJob::index);
  return dst.Take();
}

Velmora_VIB_Sample* Velmora_VIB_ConvolveChannelWithPSFByFFT(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                            const Velmora_VIB* psf, Velmora_VIB_ProgressFn progress,
                                                            void* context) {
  const Velmora_PSFConvolver_Held c(Velmora_PSFConvolver_New(psf, VELMORA_PSF_PATH_FFT));
  return Velmora_PSFConvolver_Run(c.get(), image, plane, progress, context);
}

Velmora_VIB_Sample* Velmora_VIB_ConvolveChannelWithPSFAuto(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                           const Velmora_VIB* psf, Velmora_VIB_ProgressFn progress,
                                                           void* context) {
  const Velmora_PSFConvolver_Held c(Velmora_PSFConvolver_New(psf, VELMORA_PSF_PATH_AUTO));
  return Velmora_PSFConvolver_Run(c.get(), image, plane, progress, context);
}
