// Super Structure's background job: the structure extraction (the kernel
// spectrum and the N x N convolution, both cached) and the cheap composite.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__linux__) || defined(__APPLE__)
#include <unistd.h>
#endif

#include "app/job/job.h"
#include "app/mask/apply_mask.h"
#include "image/analysis/stats.h"
#include "image/colour/channel_inherit.h"
#include "image/colour/desaturate.h"
#include "image/compose/paste.h"
#include "image/core/workers.h"
#include "image/rank/rank_median.h"
#include "image/spectral/fft.h"
#include "image/tone/levels.h"
#include "image/tone/tone.h"
#include "tools/life/life.h"

namespace {

typedef Velmora_VIB_Sample Sample;

constexpr double kLinearise = 0.45454543828964233;  // 1 / 2.2 in single precision
constexpr double kEncode = 2.200000047683716;       // 2.2 in single precision

bool Cancelled(const Velmora_State* state) { return state->bCancelRequested != 0; }

// One complex plane pair of n x n elements of R, G, B floats, zero-filled;
// null (nothing held) when the memory cannot be had.
struct Planes {
  float* re = nullptr;
  float* im = nullptr;
  bool Get(int64_t n) {
    const uint64_t count = uint64_t(n) * uint64_t(n) * 3u;
    if (count > SIZE_MAX / sizeof(float)) return false;
    re = static_cast<float*>(std::calloc(size_t(count), sizeof(float)));
    im = re ? static_cast<float*>(std::calloc(size_t(count), sizeof(float))) : nullptr;
    if (!im) Release();
    return im != nullptr;
  }
  void Release() {
    std::free(re);
    std::free(im);
    re = im = nullptr;
  }
};

int32_t Log2Ceil(int64_t v) {
  int32_t s = 0;
  while ((int64_t(1) << s) < v) ++s;
  return s;
}

uint64_t PhysicalMemory() {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
  const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && size > 0) return uint64_t(pages) * uint64_t(size);
#endif
  return UINT64_MAX;
}

}  // namespace

int64_t Velmora_Life_TransformSize(int32_t width, int32_t height, int32_t kernelPower) {
  const int32_t s = std::max({Log2Ceil(std::max(width, 1)), Log2Ceil(std::max(height, 1)), kernelPower});
  return s > 30 ? 0 : int64_t(1) << s;
}

int32_t Velmora_Life_DiskRadius(double structureScale, int32_t kernelPower) {
  return int32_t(structureScale * 0.0078125 * double(int64_t(1) << kernelPower));
}

uint64_t Velmora_Life_TransformBytes(int64_t n) { return uint64_t(n) * uint64_t(n) * sizeof(float) * 4u; }

bool Velmora_Life_TransformFits(int64_t n) {
  if (n <= 0) return false;
  if (sizeof(void*) < 8 && n >= 8192) return false;  // the planes and the image copies fill the address space
  return Velmora_Life_TransformBytes(n) <= PhysicalMemory();
}

Velmora_VIB* Velmora_Life_Disk(int32_t radius, int32_t kernelPower) {
  const int32_t S = int32_t(1) << kernelPower;
  Velmora_VIB* K = Velmora_VIB_New(S, S);
  const Sample unit = K->maxValue / 16;
  const int64_t g = 16 * int64_t(S / 2), R2 = int64_t(16 * int64_t(radius)) * int64_t(16 * int64_t(radius));
  std::vector<int32_t> count(static_cast<size_t>(S));
  for (int32_t row = 0; row < S; ++row) {
    std::fill(count.begin(), count.end(), 0);
    for (int64_t i = 16 * int64_t(row); i < 16 * int64_t(row) + 16; ++i) {
      const int64_t d = R2 - (i - g) * (i - g);  // (j - g)^2 < d
      if (d <= 0) continue;
      int64_t h = int64_t(std::sqrt(double(d)));
      while (h * h >= d) --h;
      while ((h + 1) * (h + 1) < d) ++h;
      const int64_t j0 = std::max<int64_t>(g - h, 0), j1 = std::min<int64_t>(g + h, 16 * int64_t(S) - 1);
      for (int64_t c = j0 / 16; c <= j1 / 16; ++c) {
        const int64_t lo = std::max(j0, 16 * c), hi = std::min(j1, 16 * c + 15);
        count[size_t(c)] += int32_t(hi - lo + 1);
      }
    }
    for (int32_t c = 0; c < S; ++c) {
      const size_t at = Velmora_VIB_Index(K, c, row);
      K->red[at] = K->green[at] = K->blue[at] = Sample(count[size_t(c)]) * unit;
    }
  }
  return K;
}

Velmora_VIB* Velmora_Life_Kernel(double structureScale, int32_t kernelPower, Velmora_State* state) {
  const int32_t S = int32_t(1) << kernelPower;
  Velmora_VIB* K = Velmora_Life_Disk(Velmora_Life_DiskRadius(structureScale, kernelPower), kernelPower);
  Planes in, out;
  if (!in.Get(S) || !out.Get(S)) {
    in.Release();
    Velmora_VIB_Free(K);
    return nullptr;
  }
  const float scale = 1.0f / float(Velmora_VIB_Sample(1) << K->bitsPerChannel);
  const Sample* planes[3] = {K->red, K->green, K->blue};
  for (int32_t y = 0; y < S; ++y)
    for (int32_t x = 0; x < S; ++x)
      for (int c = 0; c < 3; ++c)
        in.re[(size_t(y) * size_t(S) + size_t(x)) * 3 + size_t(c)] =
            float(planes[c][Velmora_VIB_Index(K, x, y)]) * scale;
  FFT2Df(S, uintptr_t(S), 0, in.re, in.im, out.re, out.im, Application_Velmora_ThreadStatus, state);
  // Windowed magnitude, shifted so that the zero frequency sits in the centre.
  Sample* dst[3] = {K->red, K->green, K->blue};
  const double L = double(S / 2);
  for (int32_t y = 0; y < S; ++y)
    for (int32_t x = 0; x < S; ++x) {
      const int32_t u = (y + S / 2) % S, v = (x + S / 2) % S;
      const double du = double(u - S / 2), dv = double(v - S / 2);
      const double d = std::sqrt(du * du + dv * dv);
      const double o = std::max(0.0, (L - d) / L);
      const double P = std::exp(-4.0 * (1.0 - o));
      for (int c = 0; c < 3; ++c) {
        const size_t e = (size_t(y) * size_t(S) + size_t(x)) * 3 + size_t(c);
        const float m = std::sqrt(out.re[e] * out.re[e] + out.im[e] * out.im[e]);
        dst[c][Velmora_VIB_Index(K, v, u)] = Velmora_VIB_Trunc(double(m) * P * 256.0);
      }
    }
  in.Release();
  out.Release();
  K->bitsPerChannel = 8;
  K->maxValue = 255;
  Velmora_VIB_Normalize(K);
  return K;
}

void Velmora_Life_FreeCaches(Velmora_OrbLife_State& life) {
  Velmora_VIB_Free(life.hLifeStructure);
  Velmora_VIB_Free(life.hLifeStructureGamma);
  std::free(life.hLifeKernelSpectrumRe);
  std::free(life.hLifeKernelSpectrumIm);
  life.hLifeStructure = life.hLifeStructureGamma = nullptr;
  life.hLifeKernelSpectrumRe = life.hLifeKernelSpectrumIm = nullptr;
  life.lifeKernelSpectrumSize = 0;
}

namespace {

uint32_t ReverseBits(uint32_t v, int32_t bits) {
  uint32_t r = 0;
  for (int32_t b = 0; b < bits; ++b) r = (r << 1) | ((v >> b) & 1u);
  return r;
}

// The bit-reversed order of 0 .. n - 1 for a power of two n.
std::vector<uint32_t> Reversed(int64_t n) {
  const int32_t bits = Log2Ceil(n);
  std::vector<uint32_t> r(static_cast<size_t>(n));
  for (size_t k = 0; k < r.size(); ++k) r[k] = ReverseBits(uint32_t(k), bits);
  return r;
}

// One complex plane of n x n floats, one value per element. The transforms run
// in place on it, its input written in bit-reversed order.
struct Plane {
  float* re = nullptr;
  float* im = nullptr;
  // Zero-filled (only part of it is written) or left as it comes (every
  // element is written); false, nothing held, when the memory cannot be had.
  bool Get(int64_t n, bool zero) {
    const uint64_t count = uint64_t(n) * uint64_t(n);
    if (count > SIZE_MAX / sizeof(float)) return false;
    if (zero) {
      re = static_cast<float*>(std::calloc(size_t(count), sizeof(float)));
      im = re ? static_cast<float*>(std::calloc(size_t(count), sizeof(float))) : nullptr;
    } else {
      re = static_cast<float*>(std::malloc(size_t(count) * sizeof(float)));
      im = re ? static_cast<float*>(std::malloc(size_t(count) * sizeof(float))) : nullptr;
    }
    if (!im) Release();
    return im != nullptr;
  }
  void Release() {
    std::free(re);
    std::free(im);
    re = im = nullptr;
  }
};

void TransformPlane(Velmora_State* state, int64_t n, bool inverse, const Plane& p) {
  FFT2Df_Reordered(intptr_t(n), uintptr_t(n), 1, inverse ? 1 : 0, p.re, p.im, Application_Velmora_ThreadStatus, state);
}

// Steps of the kernel spectrum into the cache; false when out of memory or
// cancelled (the cache then stays empty). The kernel is grey (its three planes
// are equal and so are their spectra): one plane is transformed and kept.
bool KernelSpectrum(Velmora_State* state, int64_t N) {
  Velmora_OrbLife_State& life = state->tools.OrbLife;
  const int32_t S = int32_t(1) << life.lifeKernelPower;
  Velmora_VIB* K = Velmora_Life_Kernel(life.lifeStructureScale, life.lifeKernelPower, state);
  if (!K) return false;
  std::free(life.hLifeKernelSpectrumRe);
  std::free(life.hLifeKernelSpectrumIm);
  life.hLifeKernelSpectrumRe = life.hLifeKernelSpectrumIm = nullptr;
  life.lifeKernelSpectrumSize = 0;
  Plane p;
  if (!p.Get(N, true)) {
    Velmora_VIB_Free(K);
    return false;
  }
  const int64_t o = (N - S) / 2;
  const std::vector<uint32_t> rev = Reversed(N);
  for (int32_t y = 0; y < S; ++y) {
    float* row = p.re + size_t(rev[size_t(o + y)]) * size_t(N);
    for (int32_t x = 0; x < S; ++x) row[rev[size_t(o + x)]] = float(K->red[Velmora_VIB_Index(K, x, y)]) / 256.0f;
  }
  Velmora_VIB_Free(K);
  if (!Cancelled(state)) {
    TransformPlane(state, N, false, p);
    ++life.lifeTransformCount;
  }
  if (Cancelled(state)) {
    p.Release();
    return false;
  }
  life.hLifeKernelSpectrumRe = p.re;
  life.hLifeKernelSpectrumIm = p.im;
  life.lifeKernelSpectrumSize = int32_t(N);
  life.lifeCachedKernelScale = life.lifeStructureScale;
  life.lifeCachedKernelPower = life.lifeKernelPower;
  return true;
}

// The rows i of an n x n plane with i <= rev i: each stands for the pair of
// rows (i, rev i) that the bit-reversed reordering swaps.
std::vector<uint32_t> PairRows(const std::vector<uint32_t>& rev) {
  std::vector<uint32_t> rows;
  for (size_t i = 0; i < rev.size(); ++i)
    if (i <= rev[i]) rows.push_back(uint32_t(i));
  return rows;
}

// The structure extraction; true when the cache holds a new structure. The
// channels are convolved one after the other in one working plane: the
// channel's field (the linearised image embedded in the N x N plane, its
// borders repeated) written in bit-reversed order, transformed in place,
// multiplied by the kernel spectrum and written back in bit-reversed order,
// transformed back in place and read into the channel.
bool Structure(Velmora_State* state) {
  Velmora_OrbLife_State& life = state->tools.OrbLife;
  const Velmora_VIB* image = state->hImage;
  const Velmora_Mask* mask = state->hMask;
  const bool maskFits = mask && mask->red && mask->width == image->width && mask->height == image->height;
  const int64_t N = Velmora_Life_TransformSize(image->width, image->height, life.lifeKernelPower);
  if (!Velmora_Life_TransformFits(N)) {
    life.bLifeTooLarge = 1;
    return false;
  }
  const Sample M = image->maxValue;
  const int bits = image->bitsPerChannel;
  Velmora_VIB* src = Velmora_VIB_Clone(image);
  Velmora_VIB_GammaCorrect_RGB(src, kLinearise);
  Velmora_VIB_Cap(src, M);

  if (life.lifeStructureScale != life.lifeCachedKernelScale || life.lifeKernelPower != life.lifeCachedKernelPower ||
      !life.hLifeKernelSpectrumRe || !life.hLifeKernelSpectrumIm || life.lifeKernelSpectrumSize != N) {
    if (!KernelSpectrum(state, N)) {
      Velmora_VIB_Free(src);
      if (!Cancelled(state)) life.bLifeTooLarge = 1;
      return false;
    }
  }

  // The pixels that take part (inside the mask, mean above the threshold),
  // marked before the first channel is read back over its linearised copy.
  uint8_t* takesPart = static_cast<uint8_t*>(std::calloc(Velmora_VIB_PlaneSamples(src), 1));
  Plane p;
  if (!takesPart || !p.Get(N, false)) {
    std::free(takesPart);
    Velmora_VIB_Free(src);
    life.bLifeTooLarge = 1;
    return false;
  }
  const std::vector<uint32_t> rev = Reversed(N);
  const std::vector<uint32_t> pairs = PairRows(rev);
  const size_t n = size_t(N);
  const int64_t ox = (N - image->width) / 2, oy = (N - image->height) / 2;
  const double unit = std::ldexp(1.0, bits);
  const int64_t threshold = int64_t(life.lifeBrightnessThreshold) * int64_t(M) / 100;
  const Sample* sp[3] = {src->red, src->green, src->blue};
  Sample* dp[3] = {src->red, src->green, src->blue};
  const float* kre = life.hLifeKernelSpectrumRe;
  const float* kim = life.hLifeKernelSpectrumIm;
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        const size_t at = Velmora_VIB_Index(src, x, y);
        // No mask is the whole image.
        if (maskFits && mask->red[Velmora_VIB_Index(mask, x, y)] == 0) continue;
        const int64_t mean = (int64_t(sp[0][at]) + int64_t(sp[1][at]) + int64_t(sp[2][at])) / 3;
        takesPart[at] = uint8_t(threshold < mean);
      }
  });
  for (int c = 0; c < 3 && !Cancelled(state); ++c) {
    Velmora_VIB_Workers_ForBands(int32_t(N), [&](int32_t first, int32_t end) {
      for (int32_t Y = first; Y < end; ++Y) {
        const int32_t sy = int32_t(std::clamp<int64_t>(Y - oy, 0, image->height - 1));
        float* re = p.re + size_t(rev[size_t(Y)]) * n;
        float* im = p.im + size_t(rev[size_t(Y)]) * n;
        for (int64_t X = 0; X < N; ++X) {
          const int32_t sx = int32_t(std::clamp<int64_t>(X - ox, 0, image->width - 1));
          const size_t at = Velmora_VIB_Index(src, sx, sy);
          re[rev[size_t(X)]] = takesPart[at] ? float(double(sp[c][at]) / unit) : 0.0f;
          im[rev[size_t(X)]] = 0.0f;
        }
      }
    });
    if (Cancelled(state)) break;
    TransformPlane(state, N, false, p);
    if (c == 0) ++life.lifeTransformCount;
    if (Cancelled(state)) break;
    Velmora_VIB_Workers_ForBands(int32_t(pairs.size()), [&](int32_t first, int32_t end) {
      for (int32_t q = first; q < end; ++q) {
        const size_t i = pairs[size_t(q)], j = rev[i];
        for (size_t k = 0; k < n; ++k) {
          const size_t a = i * n + k, b = j * n + rev[k];
          if (i == j && b < a) continue;  // the pair's other element did both
          const float ar = p.re[a], ai = p.im[a], br = p.re[b], bi = p.im[b];
          p.re[b] = ar * kre[a] - ai * kim[a];
          p.im[b] = ai * kre[a] + ar * kim[a];
          p.re[a] = br * kre[b] - bi * kim[b];
          p.im[a] = bi * kre[b] + br * kim[b];
        }
      }
    });
    TransformPlane(state, N, true, p);
    if (c == 0) ++life.lifeTransformCount;
    if (Cancelled(state)) break;
    Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
      for (int32_t y = first; y < end; ++y) {
        const float* row = p.re + size_t((y + oy + N / 2) % N) * n;
        for (int32_t x = 0; x < image->width; ++x)
          dp[c][Velmora_VIB_Index(src, x, y)] = Velmora_VIB_Trunc(double(row[size_t((x + ox + N / 2) % N)]) * unit);
      }
    });
  }
  p.Release();
  std::free(takesPart);
  if (Cancelled(state)) {
    Velmora_VIB_Free(src);
    return false;
  }
  Velmora_VIB_Cap(src, M - 1);
  Velmora_VIB_GammaCorrect_RGB(src, kEncode);
  Velmora_VIB_Cap(src, M - 1);
  Velmora_VIB_Normalize(src);
  Velmora_VIB_Free(life.hLifeStructure);
  life.hLifeStructure = src;
  life.lifeCachedStructureScale = life.lifeStructureScale;
  life.lifeCachedBrightnessThreshold = life.lifeBrightnessThreshold;
  life.lifeCachedKernelPower = life.lifeKernelPower;
  life.lifeCachedLvS1Value = life.lifeLvS1Value;
  Velmora_VIB_Free(life.hLifeStructureGamma);
  life.hLifeStructureGamma = nullptr;
  return true;
}

// The self-made mask of composite mode 1: the maximum where work lies nearer
// mid-grey than the image and is not saturated.
Velmora_VIB* NearerMidMask(const Velmora_VIB* work, const Velmora_VIB* image) {
  Velmora_VIB* m = Velmora_VIB_New(image->width, image->height);
  const Sample M = image->maxValue;
  const int64_t half = int64_t(M) / 2;
  auto grey = [](const Velmora_VIB* v, size_t i) {
    return Velmora_VIB_TruncI64(0.299 * double(v->red[i]) + 0.557 * double(v->green[i]) + 0.144 * double(v->blue[i]));
  };
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const size_t i = Velmora_VIB_Index(image, x, y), o = Velmora_VIB_Index(m, x, y);
      const bool below = work->red[i] < M - 1 && work->green[i] < M - 1 && work->blue[i] < M - 1;
      const bool nearer = std::llabs(grey(work, i) - half) < std::llabs(grey(image, i) - half);
      m->red[o] = m->green[o] = m->blue[o] = below && nearer ? M : 0;
    }
  return m;
}

// Pastes the layer into work by the paste mode; the layer is freed once its
// last reader is done.
void Paste(Velmora_State* state, Velmora_VIB*& work, Velmora_VIB* layer) {
  const Velmora_OrbLife_State& life = state->tools.OrbLife;
  const Velmora_VIB* image = state->hImage;
  switch (life.lifePasteMode) {
    case 1:
    case 2: {
      Velmora_VIB* p = Velmora_VIB_BlendPow(image, layer, life.lifeStrength);
      Velmora_VIB_Free(layer);
      Velmora_VIB_Cap(p, image->maxValue);
      if (life.lifePasteMode == 1) Velmora_VIB_PasteScreen(work, p, 0, 0);
      else Velmora_VIB_PastePIP(work, p, 0, 0);
      Velmora_VIB_Free(p);
      break;
    }
    case 3:
    case 4: {
      Velmora_VIB_PasteMultiplyGammaCorrect(work, layer, 0, 0);
      Velmora_VIB_Free(layer);
      if (life.lifePasteMode == 4) Velmora_VIB_GammaCorrect_RGB(work, 2.0);
      Velmora_VIB* blended = Velmora_VIB_BlendPow(image, work, life.lifeStrength);
      Velmora_VIB_Free(work);
      work = blended;
      Velmora_VIB_Normalize(work);
      break;
    }
    default:
      Velmora_VIB_Paste(work, layer, 0, 0);
      Velmora_VIB_Free(layer);
      break;
  }
}

void Composite(Velmora_State* state, Velmora_VIB* work) {
  const Velmora_OrbLife_State& life = state->tools.OrbLife;
  const Velmora_VIB* image = state->hImage;
  const Sample M = image->maxValue;
  const int bits = image->bitsPerChannel;
  if (life.lifeCompositeMode == 1) {
    Velmora_VIB* m = NearerMidMask(work, image);
    Application_Velmora_ApplyMask(state, work, image, m, life.lifeMaskFeather, life.lifeMaskFeather);
    Velmora_VIB_Free(m);
  } else if (life.lifeCompositeMode == 2 || life.lifeCompositeMode == 3) {
    for (int32_t y = 0; y < image->height; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        const size_t i = Velmora_VIB_Index(image, x, y);
        const int64_t L = Velmora_VIB_TruncI64(0.299 * double(image->red[i]) + 0.587 * double(image->green[i]) +
                                               0.114 * double(image->blue[i]));
        Sample* w[3] = {&work->red[i], &work->green[i], &work->blue[i]};
        const Sample o[3] = {image->red[i], image->green[i], image->blue[i]};
        for (int c = 0; c < 3; ++c) *w[c] = Sample((int64_t(*w[c]) * (int64_t(M) - L) + int64_t(o[c]) * L) >> bits);
      }
    if (life.lifeCompositeMode == 3) Velmora_VIB_PasteDarken(work, image, 0, 0);
  }
}

void Detail(Velmora_State* state, Velmora_VIB* work) {
  const Velmora_OrbLife_State& life = state->tools.OrbLife;
  const Velmora_VIB* image = state->hImage;
  if (life.lifeDetailMode == 1) {
    // Work plus the 25 x 25 median of (image - work), one channel at a time.
    const Sample* ip[3] = {image->red, image->green, image->blue};
    Sample* wp[3] = {work->red, work->green, work->blue};
    for (int c = 0; c < 3; ++c) {
      Sample* diff = Velmora_VIB_PlaneNew(image);
      Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y)
          for (int32_t x = 0; x < image->width; ++x) {
            const uint32_t i = Velmora_VIB_Index(image, x, y);
            diff[i] = Velmora_VIB_Sub2(ip[c][i], wp[c][i]);
          }
      });
      Sample* med = Velmora_VIB_MedianChannel(image, diff, 25, Application_Velmora_ThreadStatus, state);
      Velmora_VIB_PlaneFree(diff);
      Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y)
          for (int32_t x = 0; x < image->width; ++x) {
            const uint32_t i = Velmora_VIB_Index(image, x, y);
            wp[c][i] = Velmora_VIB_Add2(wp[c][i], med[i]);
          }
      });
      Velmora_VIB_PlaneFree(med);
    }
    Velmora_VIB_Cap(work, image->maxValue);
  } else if (life.lifeDetailMode == 2) {
    double mw = 0;
    Velmora_VIB_MeanMedianMode(work, nullptr, nullptr, &mw);
    const double mo = life.lifeOriginalMode;
    // Both modes strictly inside (0, 1): a logarithm of 0 has no gamma.
    if (mw > 0 && mw < 1 && mo > 0 && mo < 1) {
      Velmora_VIB_GammaCorrect_RGB(work, 1.0 / (std::log(mo) / std::log(mw)));
      Velmora_VIB_PasteDarken(work, image, 0, 0);
    }
  }
}

}  // namespace

Velmora_VIB* Velmora_Life_Run(Velmora_State* state) {
  Velmora_OrbLife_State& life = state->tools.OrbLife;
  const Velmora_VIB* image = state->hImage;
  life.bLifeTooLarge = 0;
  if (!image) return nullptr;
  const Sample M = image->maxValue;
  const bool stale = !life.hLifeStructure || life.lifeStructureScale != life.lifeCachedStructureScale ||
                     life.lifeBrightnessThreshold != life.lifeCachedBrightnessThreshold ||
                     life.lifeKernelPower != life.lifeCachedKernelPower ||
                     life.lifeLvS1Value != life.lifeCachedLvS1Value;
  if (stale) {
    if (!Structure(state)) {
      if (life.bLifeTooLarge) return nullptr;
      return Velmora_VIB_Clone(image);  // cancelled: the return handler discards it
    }
  } else if (Cancelled(state)) {
    return Velmora_VIB_Clone(image);
  }

  if (!life.hLifeStructureGamma || life.lifeGamma != life.lifeCachedGamma) {
    Velmora_VIB_Free(life.hLifeStructureGamma);
    life.hLifeStructureGamma = Velmora_VIB_Clone(life.hLifeStructure);
    Velmora_VIB_GammaCorrect_RGB(life.hLifeStructureGamma, life.lifeGamma);
    Velmora_VIB_Cap(life.hLifeStructureGamma, M - 1);
    life.lifeCachedGamma = life.lifeGamma;
  }
  // The copy of the image is made once the structure's working planes are gone.
  Velmora_VIB* work = Velmora_VIB_Clone(image);
  Velmora_VIB* layer = Velmora_VIB_Clone(life.hLifeStructureGamma);
  Velmora_VIB_Desaturate(layer, life.lifeSaturation * 0.01, 0.333, 0.333);
  Velmora_VIB_Cap(layer, M);
  Paste(state, work, layer);
  Composite(state, work);
  Velmora_VIB_Normalize(work);
  Detail(state, work);
  if (life.lifeColourMode == 1) {
    Velmora_VIB_Channel_InheritChromaCIELAB(work, image);
    Velmora_VIB_Cap(work, M);
  } else if (life.lifeColourMode == 2) {
    Velmora_VIB_Channel_InheritLuminanceCIELAB(work, image);
    Velmora_VIB_Cap(work, M);
  }
  return work;
}

void Application_Velmora_OrbLife_ProcessThread(void* argument) {
  Velmora_State* state = static_cast<Velmora_State*>(argument);
  state->tools.OrbLife.hLifeJobResult = Velmora_Life_Run(state);
}
