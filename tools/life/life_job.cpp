// Super Structure's background job: the structure extraction (the kernel
// spectrum and the N x N convolution, both cached, in life_structure.cpp) and
// the cheap composite.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/job/job.h"
#include "app/mask/apply_mask.h"
#include "app/tool/memory_check.h"
#include "app/tool/tool_conventions.h"
#include "host/kernel.h"
#include "image/analysis/stats.h"
#include "image/colour/channel_inherit.h"
#include "image/colour/desaturate.h"
#include "image/compose/paste.h"
#include "image/core/vib.h"
#include "image/core/workers.h"
#include "image/rank/rank_median.h"
#include "image/spectral/fft.h"
#include "image/tone/levels.h"
#include "image/tone/tone.h"
#include "tools/life/life.h"
#include "tools/life/life_structure.h"

namespace {

typedef Velmora_VIB_Sample Sample;

bool Cancelled(const Velmora_State* state) { return state->bCancelRequested != 0; }

// One complex plane pair of n x n elements of R, G, B floats, zero-filled;
// null (nothing held) when the memory cannot be had.
struct Planes {
  float* re = nullptr;
  float* im = nullptr;
  Planes() = default;
  Planes(const Planes&) = delete;
  Planes& operator=(const Planes&) = delete;
  // Also when the transform gives up.
  ~Planes() { Release(); }
  bool Get(int64_t n) {
    const uint64_t count = uint64_t(n) * uint64_t(n) * 3u;
    if (count > SIZE_MAX / sizeof(float)) return false;
    re = static_cast<float*>(std::calloc(size_t(count), sizeof(float)));
    im = re ? static_cast<float*>(std::calloc(size_t(count), sizeof(float))) : nullptr;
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

int32_t Log2Ceil(int64_t v) {
  int32_t s = 0;
  while ((int64_t(1) << s) < v) ++s;
  return s;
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
  const uint64_t machine = HOST_Kernel_GetAvailableMemory();
  return Velmora_Life_TransformBytes(n) <= (machine ? machine : UINT64_MAX);
}

uint64_t Velmora_Life_WorkingBytes(int32_t width, int32_t height, int64_t n, int32_t kernelPower) {
  const uint64_t image = Velmora_Tool_PlaneBytes(width, height, 3);
  const uint64_t S = uint64_t(1) << kernelPower;
  // The structure's copy of the image, its pixel flags and the transform's
  // planes; the kernel's disk and its two complex transform planes; then the
  // run's work and layer copies and the detail's two planes (the structure's
  // copy stays as the cache); the band workers' stacks.
  return Velmora_Life_TransformBytes(n) + 3 * image + Velmora_Tool_PlaneBytes(width, height, 2) +
         uint64_t(width) * uint64_t(height) + S * S * (3 * sizeof(Sample) + 2 * 2 * 3 * sizeof(float)) +
         Velmora_Tool_WorkerStackBytes();
}

Velmora_VIB* Velmora_Life_Disk(int32_t radius, int32_t kernelPower) {
  const int32_t S = int32_t(1) << kernelPower;
  // Held while the counts below may give up.
  Velmora_VIB_Held held(Velmora_VIB_New(S, S));
  Velmora_VIB* K = held.get();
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
  return held.Take();
}

Velmora_VIB* Velmora_Life_Kernel(double structureScale, int32_t kernelPower, Velmora_State* state) {
  const int32_t S = int32_t(1) << kernelPower;
  // Held while the transform may give up.
  Velmora_VIB_Held held(Velmora_Life_Disk(Velmora_Life_DiskRadius(structureScale, kernelPower), kernelPower));
  Velmora_VIB* K = held.get();
  Planes in, out;
  if (!in.Get(S) || !out.Get(S)) return nullptr;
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
  return held.Take();
}

void Velmora_Life_FreeCaches(Velmora_OrbLife_State& life) {
  Velmora_VIB_Free(life.hLifeStructure);
  std::free(life.hLifeKernelSpectrumRe);
  std::free(life.hLifeKernelSpectrumIm);
  life.hLifeStructure = nullptr;
  life.hLifeKernelSpectrumRe = life.hLifeKernelSpectrumIm = nullptr;
  life.lifeKernelSpectrumSize = 0;
}

namespace {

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
      // Held, so that a give-up in the median frees it.
      Velmora_VIB_HeldPlane heldDiff(Velmora_VIB_PlaneNew(image));
      Sample* diff = heldDiff.get();
      Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y)
          for (int32_t x = 0; x < image->width; ++x) {
            const uint32_t i = Velmora_VIB_Index(image, x, y);
            diff[i] = Velmora_VIB_Sub2(ip[c][i], wp[c][i]);
          }
      });
      Sample* med = Velmora_VIB_MedianChannel(image, diff, 25, Application_Velmora_ThreadStatus, state);
      heldDiff.Reset();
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
    if (!Velmora_Life_Structure(state)) {
      if (life.bLifeTooLarge) return nullptr;
      return Velmora_VIB_Clone(image);  // cancelled: the return handler discards it
    }
  } else if (Cancelled(state)) {
    return Velmora_VIB_Clone(image);
  }

  // The layer is the structure after lifeGamma, made for each run rather than
  // kept beside the structure: one pass instead of an image held for the
  // tool's life. The copy of the image is made once the structure's working
  // planes are gone.
  Velmora_VIB_Held held(Velmora_VIB_Clone(image));
  Velmora_VIB_Held layer(Velmora_VIB_Clone(life.hLifeStructure));
  Velmora_VIB_GammaCorrect_RGB(layer.get(), life.lifeGamma);
  Velmora_VIB_Cap(layer.get(), M - 1);
  Velmora_VIB_Desaturate(layer.get(), life.lifeSaturation * 0.01, 0.333, 0.333);
  Velmora_VIB_Cap(layer.get(), M);
  Paste(state, held.ref(), layer.Take());
  Velmora_VIB* work = held.get();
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
  return held.Take();
}

void Application_Velmora_OrbLife_ProcessThread(void* argument) {
  // An allocation that fails past the memory check gives the run up: the
  // caches and the result reach the tool's area only once whole.
  Application_Velmora_RunGivingUpOnMemory(
      [](void* context) {
        Velmora_State* state = static_cast<Velmora_State*>(context);
        Velmora_OrbLife_State& life = state->tools.OrbLife;
        // The image's mode, once per launch.
        Application_Velmora_Tool_PrepareInJob(state, &life.bLifePrepared, [](Velmora_State* s) {
          if (s->hImage) Velmora_VIB_MeanMedianMode(s->hImage, nullptr, nullptr, &s->tools.OrbLife.lifeOriginalMode);
        });
        life.hLifeJobResult = Velmora_Life_Run(state);
      },
      argument);
}
