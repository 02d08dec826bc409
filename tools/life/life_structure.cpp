// Super Structure's expensive stage. The image is linearised and convolved with
// the kernel in the frequency domain, one channel at a time in one complex
// plane that the transforms work on in place: the input is written in
// bit-reversed order, so no reordering pass and no second plane is needed.
#include "tools/life/life_structure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/job/job.h"
#include "host/kernel.h"
#include "image/core/vib.h"
#include "image/core/workers.h"
#include "image/spectral/fft.h"
#include "image/tone/levels.h"
#include "image/tone/tone.h"
#include "tools/life/life.h"

namespace {

typedef Velmora_VIB_Sample Sample;

constexpr double kLinearise = 0.45454543828964233;  // 1 / 2.2 in single precision
constexpr double kEncode = 2.200000047683716;       // 2.2 in single precision

bool Cancelled(const Velmora_State* state) { return state->bCancelRequested != 0; }

struct FreeBytes {
  void operator()(void* bytes) const { std::free(bytes); }
};

int32_t Log2Ceil(int64_t v) {
  int32_t s = 0;
  while ((int64_t(1) << s) < v) ++s;
  return s;
}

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
  Plane() = default;
  Plane(const Plane&) = delete;
  Plane& operator=(const Plane&) = delete;
  ~Plane() { Release(); }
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
    if (im) return true;
    Release();
    // In the job, past the size and room checks: "Not enough memory", not "too large".
    Velmora_VIB_GiveUpOnMemory();
    return false;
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
  Velmora_VIB_Held K(Velmora_Life_Kernel(life.lifeStructureScale, life.lifeKernelPower, state));
  if (!K.get()) return false;
  std::free(life.hLifeKernelSpectrumRe);
  std::free(life.hLifeKernelSpectrumIm);
  life.hLifeKernelSpectrumRe = life.hLifeKernelSpectrumIm = nullptr;
  life.lifeKernelSpectrumSize = 0;
  Plane p;
  if (!p.Get(N, true)) return false;
  const int64_t o = (N - S) / 2;
  const std::vector<uint32_t> rev = Reversed(N);
  for (int32_t y = 0; y < S; ++y) {
    float* row = p.re + size_t(rev[size_t(o + y)]) * size_t(N);
    for (int32_t x = 0; x < S; ++x)
      row[rev[size_t(o + x)]] = float(K.get()->red[Velmora_VIB_Index(K.get(), x, y)]) / 256.0f;
  }
  K.Reset();
  if (!Cancelled(state)) {
    TransformPlane(state, N, false, p);
    ++life.lifeTransformCount;
  }
  if (Cancelled(state)) return false;
  life.hLifeKernelSpectrumRe = p.re;
  life.hLifeKernelSpectrumIm = p.im;
  p.re = p.im = nullptr;  // the cache's now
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
}  // namespace

bool Velmora_Life_Structure(Velmora_State* state) {
  Velmora_OrbLife_State& life = state->tools.OrbLife;
  const Velmora_VIB* image = state->hImage;
  const Velmora_Mask* mask = state->hMask;
  const bool maskFits = mask && mask->red && mask->width == image->width && mask->height == image->height;
  const int64_t N = Velmora_Life_TransformSize(image->width, image->height, life.lifeKernelPower);
  if (!Velmora_Life_TransformFits(N) ||
      !HOST_Kernel_MemoryFits(Velmora_Life_WorkingBytes(image->width, image->height, N, life.lifeKernelPower))) {
    life.bLifeTooLarge = 1;
    return false;
  }
  const Sample M = image->maxValue;
  const int bits = image->bitsPerChannel;
  Velmora_VIB_Held held(Velmora_VIB_Clone(image));
  Velmora_VIB* src = held.get();
  Velmora_VIB_GammaCorrect_RGB(src, kLinearise);
  Velmora_VIB_Cap(src, M);

  if (life.lifeStructureScale != life.lifeCachedKernelScale || life.lifeKernelPower != life.lifeCachedKernelPower ||
      !life.hLifeKernelSpectrumRe || !life.hLifeKernelSpectrumIm || life.lifeKernelSpectrumSize != N) {
    if (!KernelSpectrum(state, N)) {
      if (!Cancelled(state)) life.bLifeTooLarge = 1;
      return false;
    }
  }

  // The pixels that take part (inside the mask, mean above the threshold),
  // marked before the first channel is read back over its linearised copy.
  const std::unique_ptr<uint8_t, FreeBytes> flags(static_cast<uint8_t*>(std::calloc(Velmora_VIB_PlaneSamples(src), 1)));
  uint8_t* takesPart = flags.get();
  Plane p;
  if (!takesPart) Velmora_VIB_GiveUpOnMemory();
  if (!takesPart || !p.Get(N, false)) {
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
  if (Cancelled(state)) return false;
  Velmora_VIB_Cap(src, M - 1);
  Velmora_VIB_GammaCorrect_RGB(src, kEncode);
  Velmora_VIB_Cap(src, M - 1);
  Velmora_VIB_Normalize(src);
  Velmora_VIB_Free(life.hLifeStructure);
  life.hLifeStructure = held.Take();
  life.lifeCachedStructureScale = life.lifeStructureScale;
  life.lifeCachedBrightnessThreshold = life.lifeBrightnessThreshold;
  life.lifeCachedKernelPower = life.lifeKernelPower;
  life.lifeCachedLvS1Value = life.lifeLvS1Value;
  return true;
}
