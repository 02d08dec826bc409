// Convolution with kernels, PSF images and "psf.jpg", and the PSF worker.
#include "image/filters/convolve.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Filters sample planes in two ways. The PSF worker and the general kernel routine gather: each
// output sums the samples under its window, and the worker also divides by the weights that fell
// inside the image. The image-as-kernel, "psf.jpg" and double-plane routines scatter: each source
// value is spread over its neighbours by adding into the output, which must therefore start at
// zero. Scattering lays the kernel down as stored, while gathering mirrors it. Before workers
// start, the wide-sum test tells whether 64-bit sums could overflow.
typedef Velmora_VIB_Sample Sample;

// Atomic, so a loader may be set while another thread convolves; the reader takes one copy and
// both tests and calls that copy.
std::atomic<Velmora_VIB_JPEGLoader> g_jpegLoader{nullptr};

#if defined(__SIZEOF_INT128__)
typedef __int128 WideSum;
#else
typedef int64_t WideSum;  // 32-bit builds: 15-bit samples and weights leave 64 bits ample room
#endif

// The elements are uninitialised and the block is released with std::free. A count of 0 still
// allocates one element, so a null result can only mean failure.
template <typename T>
T* NewArray(size_t n) {
  T* p = static_cast<T*>(std::malloc((n ? n : 1) * sizeof(T)));
  if (!p) Velmora_VIB_OutOfMemory();
  return p;
}

// The PSF worker's loop over its columns, summing in Acc.
template <typename Acc>
void PSFColumns(const Velmora_VIB_PSFJob* job, const Sample* weights) {
  const int32_t w = job->width, h = job->height, pw = job->psfWidth, ph = job->psfHeight;
  const int32_t hx = pw / 2, hy = ph / 2;
  const size_t stride = size_t(uint32_t(job->stride));
  for (int32_t y = 0; y < h; ++y) {
    // Asked once a row; a true answer ends this worker and leaves its columns from row y down
    // unwritten.
    if (Velmora_VIB_ReportProgress(job->progress, job->context, y, h)) return;
    // Clips the window to the image: with ph = 5 and h = 10, row 0 uses ky 2 .. 4 and row 9 uses
    // ky 0 .. 2, which are source rows 7 .. 9.
    const int32_t ky0 = hy - y > 0 ? hy - y : 0;
    const int32_t ky1 = h - y + hy < ph ? h - y + hy : ph;
    // Workers interleave columns: index 1 of count 4 takes 1, 5, 9 and so on. Distinct indices
    // below count never write the same sample, so dst needs no lock.
    for (int32_t x = job->index; x < w; x += job->count) {
      const int32_t kx0 = hx - x > 0 ? hx - x : 0;
      const int32_t kx1 = w - x + hx < pw ? w - x + hx : pw;
      Acc sum = 0;
      int64_t weight = 0;
      for (int32_t ky = ky0; ky < ky1; ++ky) {
        const Sample* s = job->src + size_t(y - hy + ky) * stride + size_t(x - hx);
        const Sample* k = weights + size_t(ky) * size_t(pw);
        for (int32_t kx = kx0; kx < kx1; ++kx) {
          sum += Acc(k[kx]) * Acc(s[kx]);
          weight += k[kx];
        }
      }
      // Dividing by only the weights used keeps a flat area flat at the borders. Weights 1, 2, 1
      // at column 0 over samples 10 and 16 give (20 + 16) / 3 = 12. A weight sum of 0 leaves the
      // sum undivided.
      if (weight != 0) sum /= Acc(weight);
      job->dst[size_t(y) * stride + size_t(x)] = Sample(sum);
    }
  }
}

// Largest |sample| of a plane and the sum of |weight| of a PSF: their product
// bounds every partial sum of the worker.
uint64_t MaxAbs(const Sample* p, int32_t w, int32_t h, int32_t stride) {
  uint64_t m = 0;
  for (int32_t y = 0; y < h; ++y) {
    const Sample* row = p + size_t(y) * size_t(uint32_t(stride));
    for (int32_t x = 0; x < w; ++x) {
      // Negating in unsigned arithmetic gives the right magnitude even for the most negative
      // 64-bit value, whose signed negation would overflow.
      const uint64_t a = row[x] < 0 ? uint64_t(0) - uint64_t(int64_t(row[x])) : uint64_t(row[x]);
      if (a > m) m = a;
    }
  }
  return m;
}

Sample SaturateSample(int64_t v) {
  // The largest signed sample, taken from the unsigned type's bits; with 64-bit samples the clamp
  // changes nothing.
  constexpr int64_t hi = int64_t(Velmora_VIB_USample(~Velmora_VIB_USample(0)) >> 1);
  return Sample(v > hi ? hi : (v < -hi - 1 ? -hi - 1 : v));
}

// Scatter of a plane through a kernel of doubles: every source value v and
// every kernel entry e that is not 0 with its target inside the plane give
// add(target, v * e).
template <typename T, typename Add>
void Scatter(const T* src, T* dst, int32_t w, int32_t h, size_t stride, const double* kernel, int32_t kw, int32_t kh,
             Add add) {
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const double v = double(src[size_t(y) * stride + size_t(x)]);
      for (int32_t ky = 0; ky < kh; ++ky) {
        const int32_t ty = y - kh / 2 + ky;
        if (ty < 0 || ty >= h) continue;
        for (int32_t kx = 0; kx < kw; ++kx) {
          const double e = kernel[size_t(ky) * size_t(kw) + size_t(kx)];
          const int32_t tx = x - kw / 2 + kx;
          // Skipping zero entries also keeps an infinite or NaN source value from turning into NaN
          // through a product with 0.
          if (e == 0 || tx < 0 || tx >= w) continue;
          add(dst[size_t(ty) * stride + size_t(tx)], v * e);
        }
      }
    }
}

// On samples, truncated toward zero at every addition.
void ScatterPlane(const Velmora_VIB* image, const Sample* src, Sample* dst, const double* kernel, int32_t kw,
                  int32_t kh) {
  Scatter(src, dst, image->width, image->height, size_t(uint32_t(image->stride)), kernel, kw, kh,
          [](Sample& t, double p) { t = Velmora_VIB_Trunc(p + double(t)); });
}

}  // namespace

void Velmora_VIB_SetJPEGLoader(Velmora_VIB_JPEGLoader loader) { g_jpegLoader.store(loader); }

void Velmora_VIB_ConvolveChannelWithPSFThread(void* record) {
  const Velmora_VIB_PSFJob* job = static_cast<const Velmora_VIB_PSFJob*>(record);
  const size_t taps = size_t(uint32_t(job->psfWidth)) * size_t(uint32_t(job->psfHeight));
  // A packed copy with rows psfWidth apart, as PSFColumns indexes it. The shift by 4 must match
  // Velmora_VIB_PSFNeedsWideSums, or its bound no longer covers these weights.
  Sample* weights = NewArray<Sample>(taps);
  for (int32_t j = 0; j < job->psfHeight; ++j)
    for (int32_t i = 0; i < job->psfWidth; ++i)
      weights[size_t(j) * size_t(job->psfWidth) + size_t(i)] =
          job->psf[size_t(j) * size_t(uint32_t(job->psfStride)) + size_t(i)] >> 4;
  if (job->wideSums) PSFColumns<WideSum>(job, weights);
  else PSFColumns<int64_t>(job, weights);
  std::free(weights);
}

bool Velmora_VIB_PSFNeedsWideSums(const Velmora_VIB* image, const Sample* plane, const Velmora_VIB* psf) {
  uint64_t weightSum = 0;
  for (int32_t j = 0; j < psf->height; ++j)
    for (int32_t i = 0; i < psf->width; ++i) {
      const int64_t wgt = int64_t(psf->red[size_t(j) * size_t(uint32_t(psf->stride)) + size_t(i)] >> 4);
      weightSum += uint64_t(wgt < 0 ? -wgt : wgt);
    }
  const uint64_t top = MaxAbs(plane, image->width, image->height, image->stride);
  // Dividing the limit avoids overflow in the product itself. A weight sum of 2^20 allows
  // magnitudes up to 2^43 - 1 in 64 bits.
  return weightSum != 0 && top > uint64_t(INT64_MAX) / weightSum;
}

Velmora_VIB* Velmora_VIB_Convolve(const Velmora_VIB* image, const double* kernel, int32_t kw, int32_t kh) {
  Velmora_VIB* out = Velmora_VIB_Clone(image);
  // Without a usable kernel the caller gets the plain copy.
  if (!kernel || kw < 1 || kh < 1) return out;
  const size_t stride = size_t(uint32_t(image->stride));
  const int32_t w = image->width, h = image->height;
  const Sample* src[3] = {image->red, image->green, image->blue};
  Sample* dst[3] = {out->red, out->green, out->blue};
  for (int c = 0; c < 3; ++c)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        int64_t acc = 0;
        for (int32_t ky = 0; ky < kh; ++ky) {
          const int32_t sy = y - kh / 2 + ky;
          if (sy < 0 || sy >= h) continue;
          for (int32_t kx = 0; kx < kw; ++kx) {
            const int32_t sx = x - kw / 2 + kx;
            if (sx < 0 || sx >= w) continue;
            // Truncated after every tap: samples 5 and 5 with weights 0.5 and 0.5 give 2, then 4.
            // Taps outside the image are dropped without rescaling.
            acc = Velmora_VIB_TruncI64(double(acc) + double(src[c][size_t(sy) * stride + size_t(sx)]) *
                                                         kernel[size_t(ky) * size_t(kw) + size_t(kx)]);
          }
        }
        dst[c][size_t(y) * stride + size_t(x)] = SaturateSample(acc);
      }
  return out;
}

double* Velmora_VIB_GreyPSFKernel(const Velmora_VIB* psf) {
  const size_t n = size_t(uint32_t(psf->width)) * size_t(uint32_t(psf->height));
  double* k = NewArray<double>(n);
  const double scale = 3.0 * double(psf->maxValue);
  double total = 0;
  for (int32_t y = 0; y < psf->height; ++y)
    for (int32_t x = 0; x < psf->width; ++x) {
      const size_t i = size_t(y) * size_t(uint32_t(psf->stride)) + size_t(x);
      const int64_t sum = int64_t(psf->red[i]) + int64_t(psf->green[i]) + int64_t(psf->blue[i]);
      // With maxValue 255, channels 51, 102 and 102 give 255 / 765, a third. A scale that is not
      // positive makes the whole kernel zero.
      const double e = (sum == 0 || !(scale > 0)) ? 0.0 : double(sum) / scale;
      k[size_t(y) * size_t(psf->width) + size_t(x)] = e;
      total += e;
    }
  // A zero or NaN total is left alone, since dividing by it would fill the kernel with NaN; an
  // all-black PSF thus stays a zero kernel.
  if (total != 0 && total == total) {
    const double inverse = 1.0 / total;
    for (size_t i = 0; i < n; ++i) k[i] *= inverse;
  }
  return k;
}

Velmora_VIB* Velmora_VIB_ConvolveWithAnotherVIB(const Velmora_VIB* image, const Velmora_VIB* psf) {
  Velmora_VIB_Held out(Velmora_VIB_Clone(image));  // held while the kernel and the passes may give up
  // The scatter adds to what the planes hold, so the cloned picture must be cleared first.
  Velmora_VIB_Clear(out.get());
  const Velmora_VIB_HeldBlock kernel(Velmora_VIB_GreyPSFKernel(psf));
  const Sample* src[3] = {image->red, image->green, image->blue};
  Sample* dst[3] = {out.get()->red, out.get()->green, out.get()->blue};
  for (int c = 0; c < 3; ++c)
    ScatterPlane(image, src[c], dst[c], static_cast<const double*>(kernel.get()), psf->width, psf->height);
  return out.Take();
}

Velmora_VIB_Sample* Velmora_VIB_ConvolveWithPSF(const Velmora_VIB* image, const Velmora_VIB_Sample* plane) {
  const Velmora_VIB_JPEGLoader load = g_jpegLoader.load();
  Velmora_VIB_Held psf(load ? load("psf.jpg") : nullptr);
  if (!psf.get()) return nullptr;
  // Each held while the later steps may give up.
  const Velmora_VIB_HeldBlock kernel(Velmora_VIB_GreyPSFKernel(psf.get()));
  const int32_t kw = psf.get()->width, kh = psf.get()->height;
  // The kernel has its own numbers, but the width and height must be read before this.
  psf.Reset();
  Velmora_VIB_HeldPlane out(Velmora_VIB_PlaneNewZero(image));
  ScatterPlane(image, plane, out.get(), static_cast<const double*>(kernel.get()), kw, kh);
  return out.Take();
}

// The planes are packed, w values a row, and sums are not truncated. Negative sizes count as 0 and
// still return a block, which the caller frees.
double* Velmora_VIB_ConvolveWithPSF2(const double* plane, int32_t w, int32_t h, const double* kernel, int32_t kw,
                                     int32_t kh) {
  if (w < 0) w = 0;
  if (h < 0) h = 0;
  double* out = NewArray<double>(size_t(w) * size_t(h));
  std::memset(out, 0, size_t(w) * size_t(h) * sizeof(double));
  Scatter(plane, out, w, h, size_t(w), kernel, kw, kh, [](double& t, double p) { t += p; });
  return out;
}
