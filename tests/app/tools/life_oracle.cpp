// Super Structure's job as it was before its memory work (three-channel
// planes transformed out of place, the kernel spectrum kept for R, G and B),
// kept unchanged as the oracle that the tests hold the tool's results to, bit
// for bit. Its caches are the state block's, freed with Velmora_Life_FreeCaches.
#include "life_oracle.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/job/job.h"
#include "app/mask/apply_mask.h"
#include "image/analysis/stats.h"
#include "image/colour/channel_inherit.h"
#include "image/colour/desaturate.h"
#include "image/compose/paste.h"
#include "image/rank/rank_median.h"
#include "image/spectral/fft.h"
#include "image/tone/levels.h"
#include "image/tone/tone.h"
#include "tools/life/life.h"

namespace life_oracle {

typedef Velmora_VIB_Sample Sample;

// The two values are inverses to within single precision, so the gamma put on after the
// convolution undoes the one put on before it, and the blur works on samples with the first gamma
// applied.
constexpr double kLinearise = 0.45454543828964233;  // 1 / 2.2 in single precision
constexpr double kEncode = 2.200000047683716;       // 2.2 in single precision

bool Cancelled(const Velmora_State* state) { return state->bCancelRequested != 0; }

// One complex plane pair of n x n elements of R, G, B floats, zero-filled;
// null (nothing held) when the memory cannot be had.
struct Planes {
  // Element (x, y) of channel c lies at (y * n + x) * 3 + c in both planes. There is no
  // destructor, so whoever calls Get must call Release or hand the pointers on.
  float* re = nullptr;
  float* im = nullptr;
  // The count is worked out in 64 bits and checked first, because a wrapped size_t would give a
  // plane that is too small. For n = 8192 it is 201326592 floats, 768 MiB a plane and twice that
  // for the pair.
  bool Get(int64_t n) {
    const uint64_t count = uint64_t(n) * uint64_t(n) * 3u;
    if (count > SIZE_MAX / sizeof(float)) return false;
    re = static_cast<float*>(std::calloc(size_t(count), sizeof(float)));
    im = re ? static_cast<float*>(std::calloc(size_t(count), sizeof(float))) : nullptr;
    if (!im) Release();
    return im != nullptr;
  }
  // Resetting the pointers makes a second call harmless, so error paths can release a pair whose
  // Get has failed.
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

void Transform(Velmora_State* state, int64_t n, bool inverse, const Planes& in, const Planes& out) {
  // The planes come back through out, while in still belongs to the caller. The count goes up
  // without a look at how the call ended, so callers test Cancelled before they use the result.
  FFT2Df(intptr_t(n), uintptr_t(n), inverse ? 1 : 0, in.re, in.im, out.re, out.im, Application_Velmora_ThreadStatus,
         state);
  ++state->tools.OrbLife.lifeTransformCount;
}

// Steps of the kernel spectrum into the cache; false when out of memory.
bool KernelSpectrum(Velmora_State* state, int64_t N) {
  Velmora_OrbLife_State& life = state->tools.OrbLife;
  const int32_t S = int32_t(1) << life.lifeKernelPower;
  Velmora_VIB* K = Velmora_Life_Kernel(life.lifeStructureScale, life.lifeKernelPower, state);
  if (!K) return false;
  // The old spectrum goes before the new planes are allocated, so the two never take memory
  // together. Null pointers and size 0 make Structure build the spectrum again if an allocation
  // below fails.
  std::free(life.hLifeKernelSpectrumRe);
  std::free(life.hLifeKernelSpectrumIm);
  life.hLifeKernelSpectrumRe = life.hLifeKernelSpectrumIm = nullptr;
  life.lifeKernelSpectrumSize = 0;
  Planes in, out;
  // A failed Get has already released its own pair, so only in can still hold memory here.
  if (!in.Get(N) || !out.Get(N)) {
    in.Release();
    Velmora_VIB_Free(K);
    return false;
  }
  // The kernel field sits in the middle of the transform plane. With N = 1024 and S = 512 the
  // offset is 256, which puts the kernel's centre (256, 256) at 512 = N / 2. Structure relies on
  // this when it reads the result back.
  const int64_t o = (N - S) / 2;
  const Sample* planes[3] = {K->red, K->green, K->blue};
  for (int32_t y = 0; y < S; ++y)
    for (int32_t x = 0; x < S; ++x)
      for (int c = 0; c < 3; ++c)
        in.re[(size_t(o + y) * size_t(N) + size_t(o + x)) * 3 + size_t(c)] =
            float(planes[c][Velmora_VIB_Index(K, x, y)]) / 256.0f;
  Velmora_VIB_Free(K);
  if (!Cancelled(state)) Transform(state, N, false, in, out);
  in.Release();
  // The output planes now belong to the state block, so out is not released. The size, scale and
  // power stored with them are what Structure compares to decide whether the spectrum can be used
  // again.
  life.hLifeKernelSpectrumRe = out.re;
  life.hLifeKernelSpectrumIm = out.im;
  life.lifeKernelSpectrumSize = int32_t(N);
  life.lifeCachedKernelScale = life.lifeStructureScale;
  life.lifeCachedKernelPower = life.lifeKernelPower;
  return true;
}

// The structure extraction; true when the cache holds a new structure.
bool Structure(Velmora_State* state) {
  // The image is convolved with the kernel by way of the spectrum: it is centred in an N x N
  // plane, transformed, multiplied by the kernel spectrum, transformed back and read out at its
  // old size. False with bLifeTooLarge set means no memory; false without it means cancelled.
  Velmora_OrbLife_State& life = state->tools.OrbLife;
  const Velmora_VIB* image = state->hImage;
  const Velmora_Mask* mask = state->hMask;
  // A mask of another size counts as no mask. Only its red plane is read.
  const bool maskFits = mask && mask->red && mask->width == image->width && mask->height == image->height;
  const int64_t N = Velmora_Life_TransformSize(image->width, image->height, life.lifeKernelPower);
  if (!Velmora_Life_TransformFits(N)) {
    life.bLifeTooLarge = 1;
    return false;
  }
  const Sample M = image->maxValue;
  const int bits = image->bitsPerChannel;
  // This copy is first the source of the transform, then takes the result and ends up as the
  // cached structure, so each early return below has to free it.
  Velmora_VIB* src = Velmora_VIB_Clone(image);
  Velmora_VIB_GammaCorrect_RGB(src, kLinearise);
  Velmora_VIB_Cap(src, M);

  // The spectrum depends on scale, power and transform size alone. A new brightness threshold
  // therefore costs two transforms, and a new scale costs three.
  if (life.lifeStructureScale != life.lifeCachedKernelScale || life.lifeKernelPower != life.lifeCachedKernelPower ||
      !life.hLifeKernelSpectrumRe || !life.hLifeKernelSpectrumIm || life.lifeKernelSpectrumSize != N) {
    if (!KernelSpectrum(state, N)) {
      Velmora_VIB_Free(src);
      // A kernel that failed because of a cancel must not be reported as lack of memory.
      if (!Cancelled(state)) life.bLifeTooLarge = 1;
      return false;
    }
  }

  Planes in, out;
  if (!in.Get(N) || !out.Get(N)) {
    in.Release();
    Velmora_VIB_Free(src);
    life.bLifeTooLarge = 1;
    return false;
  }
  // The image is centred in the plane: 200 x 150 in N = 512 starts at column 156, row 181.
  const int64_t ox = (N - image->width) / 2, oy = (N - image->height) / 2;
  const double unit = std::ldexp(1.0, bits);
  // The slider is a percentage of the maximum: 25 with M = 255 gives 63. The product is taken in
  // 64 bits because M * 100 does not fit 32 bits at high depths.
  const int64_t threshold = int64_t(life.lifeBrightnessThreshold) * int64_t(M) / 100;
  const Sample* sp[3] = {src->red, src->green, src->blue};
  for (int64_t Y = 0; Y < N; ++Y) {
    // Clamping repeats the edge pixels into the borders, so the blur does not pull in black from
    // outside the image. With width 37 and N = 64 the image starts at column 13, and columns 49 to
    // 63 all read column 36.
    const int32_t sy = int32_t(std::clamp<int64_t>(Y - oy, 0, image->height - 1));
    for (int64_t X = 0; X < N; ++X) {
      const int32_t sx = int32_t(std::clamp<int64_t>(X - ox, 0, image->width - 1));
      const size_t at = Velmora_VIB_Index(src, sx, sy);
      // No mask is the whole image.
      if (maskFits && mask->red[Velmora_VIB_Index(mask, sx, sy)] == 0) continue;
      const int64_t mean = (int64_t(sp[0][at]) + int64_t(sp[1][at]) + int64_t(sp[2][at])) / 3;
      // A pixel must be strictly above the threshold. Those left out here or by the mask keep the
      // zero from calloc, and a border element shares the fate of the edge pixel it repeats.
      if (!(threshold < mean)) continue;
      float* e = in.re + (size_t(Y) * size_t(N) + size_t(X)) * 3;
      for (int c = 0; c < 3; ++c) e[c] = float(double(sp[c][at]) / unit);
    }
  }
  if (!Cancelled(state)) Transform(state, N, false, in, out);
  if (!Cancelled(state)) {
    const size_t count = size_t(N) * size_t(N) * 3;
    const float* kre = life.hLifeKernelSpectrumRe;
    const float* kim = life.hLifeKernelSpectrumIm;
    for (size_t e = 0; e < count; ++e) {
      // Complex product per element and channel: (1 + 2i)(3 + 4i) gives 3 - 8 = -5 and 6 + 4 = 10.
      // Both parts are copied first because the product overwrites them in place.
      const float re = out.re[e], im = out.im[e];
      out.re[e] = re * kre[e] - im * kim[e];
      out.im[e] = im * kre[e] + re * kim[e];
    }
    // The inverse writes into the first pair, whose image data is no longer needed, so no third
    // pair is allocated.
    Transform(state, N, true, out, in);
  }
  if (!Cancelled(state)) {
    Sample* dp[3] = {src->red, src->green, src->blue};
    for (int32_t y = 0; y < image->height; ++y) {
      // The kernel's centre at N / 2 shifts the result by half the plane, and adding N / 2 modulo
      // N undoes that. With N = 64 and height 23, oy is 20: row 0 is read from 52, and row 12
      // wraps to 0.
      const size_t row = size_t((y + oy + N / 2) % N) * size_t(N);
      for (int32_t x = 0; x < image->width; ++x) {
        const float* e = in.re + (row + size_t((x + ox + N / 2) % N)) * 3;
        const size_t at = Velmora_VIB_Index(src, x, y);
        for (int c = 0; c < 3; ++c) dp[c][at] = Velmora_VIB_Trunc(double(e[c]) * unit);
      }
    }
    Velmora_VIB_Cap(src, M - 1);
    Velmora_VIB_GammaCorrect_RGB(src, kEncode);
    Velmora_VIB_Cap(src, M - 1);
  }
  in.Release();
  out.Release();
  // The previous structure is still in the state block at this point and stays there after a
  // cancel.
  if (Cancelled(state)) {
    Velmora_VIB_Free(src);
    return false;
  }
  Velmora_VIB_Normalize(src);
  Velmora_VIB_Free(life.hLifeStructure);
  life.hLifeStructure = src;
  // These are the values OldRun compares to find the structure stale. The image and the mask are
  // not among them.
  life.lifeCachedStructureScale = life.lifeStructureScale;
  life.lifeCachedBrightnessThreshold = life.lifeBrightnessThreshold;
  life.lifeCachedKernelPower = life.lifeKernelPower;
  life.lifeCachedLvS1Value = life.lifeLvS1Value;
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
      // One channel at M - 1 or above is enough to leave the pixel out of the mask.
      const bool below = work->red[i] < M - 1 && work->green[i] < M - 1 && work->blue[i] < M - 1;
      // With M = 255 half is 127: grey 100 in work against 60 in the image is 27 away against 67,
      // so the pixel is set. Equal distances give 0.
      const bool nearer = std::llabs(grey(work, i) - half) < std::llabs(grey(image, i) - half);
      m->red[o] = m->green[o] = m->blue[o] = below && nearer ? M : 0;
    }
  return m;
}

// work is passed by reference because modes 3 and 4 free it and put a new image in its place. The
// caller must not keep an older copy of the pointer.
void Paste(Velmora_State* state, Velmora_VIB*& work, Velmora_VIB* layer) {
  const Velmora_OrbLife_State& life = state->tools.OrbLife;
  const Velmora_VIB* image = state->hImage;
  switch (life.lifePasteMode) {
    case 1:
    case 2: {
      // Here the strength acts on the layer before it is pasted; in modes 3 and 4 it acts on the
      // finished product.
      Velmora_VIB* p = Velmora_VIB_BlendPow(image, layer, life.lifeStrength);
      Velmora_VIB_Cap(p, image->maxValue);
      if (life.lifePasteMode == 1) Velmora_VIB_PasteScreen(work, p, 0, 0);
      else Velmora_VIB_PastePIP(work, p, 0, 0);
      Velmora_VIB_Free(p);
      break;
    }
    case 3:
    case 4: {
      Velmora_VIB_PasteMultiplyGammaCorrect(work, layer, 0, 0);
      if (life.lifePasteMode == 4) Velmora_VIB_GammaCorrect_RGB(work, 2.0);
      Velmora_VIB* blended = Velmora_VIB_BlendPow(image, work, life.lifeStrength);
      Velmora_VIB_Free(work);
      work = blended;
      Velmora_VIB_Normalize(work);
      break;
    }
    default:
      // Mode 0 and unknown values paste the layer as it is, without the strength.
      Velmora_VIB_Paste(work, layer, 0, 0);
      break;
  }
}

void OldComposite(Velmora_State* state, Velmora_VIB* work) {
  const Velmora_OrbLife_State& life = state->tools.OrbLife;
  const Velmora_VIB* image = state->hImage;
  const Sample M = image->maxValue;
  const int bits = image->bitsPerChannel;
  // Modes other than 1, 2 and 3 leave work unchanged.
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
        // The brighter the original, the more of it is kept. The shift divides by 2^bits, not by
        // M: with M = 255, 8 bits and L = 255, an original of 200 gives 51000 >> 8 = 199.
        for (int c = 0; c < 3; ++c) *w[c] = Sample((int64_t(*w[c]) * (int64_t(M) - L) + int64_t(o[c]) * L) >> bits);
      }
    if (life.lifeCompositeMode == 3) Velmora_VIB_PasteDarken(work, image, 0, 0);
  }
}

void Detail(Velmora_State* state, Velmora_VIB* work) {
  const Velmora_OrbLife_State& life = state->tools.OrbLife;
  const Velmora_VIB* image = state->hImage;
  if (life.lifeDetailMode == 1) {
    // Mode 1 takes what work has lost against the image, smooths it with a median and adds it
    // back. The median may return null, and then nothing is added.
    Velmora_VIB* diff = Velmora_VIB_Subtract(image, work);
    Velmora_VIB* med = Velmora_VIB_Median(diff, 25, Application_Velmora_ThreadStatus, state);
    Velmora_VIB_Free(diff);
    if (med) Velmora_VIB_PasteAdd(work, med, 0, 0);
    Velmora_VIB_Free(med);
    Velmora_VIB_Cap(work, image->maxValue);
  } else if (life.lifeDetailMode == 2) {
    double mw = 0;
    Velmora_VIB_MeanMedianMode(work, nullptr, nullptr, &mw);
    const double mo = life.lifeOriginalMode;
    // Both modes strictly inside (0, 1): a logarithm of 0 has no gamma.
    if (mw > 0 && mw < 1 && mo > 0 && mo < 1) {
      // The ratio of the logarithms is the power that takes mode mw to mo, and its inverse is
      // passed as the gamma. For mw = 0.04 and mo = 0.2 the ratio is 0.5 and the gamma 2.
      Velmora_VIB_GammaCorrect_RGB(work, 1.0 / (std::log(mo) / std::log(mw)));
      Velmora_VIB_PasteDarken(work, image, 0, 0);
    }
  }
}

// Brings the cached structure up to date if needed, then makes a layer from it and takes a copy of
// the image through paste, composite, detail and colour, in that order. Returns null without an
// image or when memory falls short; otherwise the caller owns the result.
Velmora_VIB* OldRun(Velmora_State* state) {
  Velmora_OrbLife_State& life = state->tools.OrbLife;
  const Velmora_VIB* image = state->hImage;
  life.bLifeTooLarge = 0;
  if (!image) return nullptr;
  Velmora_VIB* work = Velmora_VIB_Clone(image);
  const Sample M = image->maxValue;
  // Gamma, saturation, strength and the modes are missing here on purpose of the cache: they act
  // on copies after it, so changing them needs no transform.
  const bool stale = !life.hLifeStructure || life.lifeStructureScale != life.lifeCachedStructureScale ||
                     life.lifeBrightnessThreshold != life.lifeCachedBrightnessThreshold ||
                     life.lifeKernelPower != life.lifeCachedKernelPower ||
                     life.lifeLvS1Value != life.lifeCachedLvS1Value;
  if (stale) {
    if (!Structure(state)) {
      if (life.bLifeTooLarge) return Velmora_VIB_Free(work), nullptr;
      return work;  // cancelled: the return handler discards it
    }
  } else if (Cancelled(state)) {
    return work;
  }

  // The gamma layer (kept between runs then; its samples are the same made
  // afresh).
  Velmora_VIB* layer = Velmora_VIB_Clone(life.hLifeStructure);
  // The layer is a copy, so the cached structure stays as it was for the next run.
  Velmora_VIB_GammaCorrect_RGB(layer, life.lifeGamma);
  Velmora_VIB_Cap(layer, M - 1);
  Velmora_VIB_Desaturate(layer, life.lifeSaturation * 0.01, 0.333, 0.333);
  Velmora_VIB_Cap(layer, M);
  Paste(state, work, layer);
  Velmora_VIB_Free(layer);
  OldComposite(state, work);
  Velmora_VIB_Normalize(work);
  Detail(state, work);
  // Values other than 1 and 2 keep the colours that the steps above have made.
  if (life.lifeColourMode == 1) {
    Velmora_VIB_Channel_InheritChromaCIELAB(work, image);
    Velmora_VIB_Cap(work, M);
  } else if (life.lifeColourMode == 2) {
    Velmora_VIB_Channel_InheritLuminanceCIELAB(work, image);
    Velmora_VIB_Cap(work, M);
  }
  return work;
}

}  // namespace life_oracle
