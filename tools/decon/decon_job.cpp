// Deconvolution's background job: the de-ringing mask, the box inputs, the
// ratio map, the PSF, the iterations with their SNR regularisation, range,
// de-ringing and mask blends, and the transfer of the deconvolved luminance
// to the stretched image and to the tracking image.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/job/job.h"
#include "app/mask/apply_mask.h"
#include "app/tool/progress_job.h"
#include "image/analysis/stats.h"
#include "image/colour/channel_inherit.h"
#include "image/colour/colour.h"
#include "image/colour/desaturate.h"
#include "image/compose/paste.h"
#include "image/core/exact_exp.h"
#include "image/core/plane_cache.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/filters/snr.h"
#include "image/geometry/crop_bin.h"
#include "image/masks/mask_builders.h"
#include "image/spectral/fft_convolve.h"
#include "image/tone/levels.h"
#include "tools/decon/decon.h"

namespace {

typedef Velmora_VIB_Sample Sample;

struct Box {
  int32_t x, y, w, h;
};

Box JobBox(const Velmora_OrbDecon_State& d) {
  const int32_t* b = d.deconJobBox;
  const int32_t x0 = std::min(b[0], b[2]), x1 = std::max(b[0], b[2]);
  const int32_t y0 = std::min(b[1], b[3]), y1 = std::max(b[1], b[3]);
  return Box{x0, y0, x1 - x0, y1 - y0};
}

size_t PlaneSize(const Velmora_VIB* image) { return size_t(image->width) * size_t(image->height); }

// A grey image held as one plane: red, green and blue are the same block.
// Read it like any image; free it with FreeGrey (or hold it in a HeldGrey).
// Takes the plane, also when the record cannot be had.
Velmora_VIB* GreyImage(const Velmora_VIB* like, Sample* plane) {
  Velmora_VIB_HeldPlane held(plane);
  Velmora_VIB* grey = Velmora_VIB_CloneHeaderOnly(like);
  if (!grey) Velmora_VIB_OutOfMemory();
  Velmora_VIB_SetMetadata(grey, nullptr, 0);
  grey->red = grey->green = grey->blue = held.Take();
  return grey;
}

void FreeGrey(Velmora_VIB* grey) {
  if (!grey) return;
  if (grey->green == grey->red) grey->green = nullptr;
  if (grey->blue == grey->red) grey->blue = nullptr;
  Velmora_VIB_Free(grey);
}

// Owns an image whose green and blue may be its red plane (FreeGrey), or a
// plane it borrows, until it is handed on or the job gives up.
struct GreyRelease {
  const Sample* borrowed = nullptr;
  void operator()(Velmora_VIB* grey) const {
    if (borrowed && grey->green == borrowed) grey->green = nullptr;
    if (borrowed && grey->blue == borrowed) grey->blue = nullptr;
    FreeGrey(grey);
  }
};
using HeldGrey = std::unique_ptr<Velmora_VIB, GreyRelease>;

// The box of an image made grey, (R + G + B) / 3, and clamped to 0 .. max - 1
// (pixels outside the image count as black), as a one-plane grey image laid
// out like a crop of the box.
Velmora_VIB* GreyCrop(const Velmora_VIB* image, const Box& b) {
  const Velmora_VIB_Held held(Velmora_VIB_NewNoAllocate(b.w, b.h));
  Velmora_VIB* layout = held.get();
  layout->bitsPerChannel = image->bitsPerChannel;
  layout->maxValue = image->maxValue;
  Velmora_VIB_HeldPlane out(Velmora_VIB_PlaneNew(layout));
  Sample* plane = out.get();
  const Sample max = image->maxValue;
  Velmora_VIB_Workers_ForBands(b.h, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < b.w; ++x) {
        const int64_t sx = int64_t(b.x) + x, sy = int64_t(b.y) + y;
        Sample v = 0;
        if (sx >= 0 && sy >= 0 && sx < image->width && sy < image->height) {
          const uint32_t i = Velmora_VIB_Index(image, int32_t(sx), int32_t(sy));
          v = Sample((int64_t(image->red[i]) + int64_t(image->green[i]) + int64_t(image->blue[i])) / 3);
        }
        plane[Velmora_VIB_Index(layout, x, y)] = v >= max ? max - 1 : (v < 0 ? 0 : v);
      }
  });
  return GreyImage(layout, out.Take());
}

// A copy of a plane laid out like `like` (Velmora_VIB_PlaneClone), copied in
// row bands on the workers.
Sample* ClonePlane(const Velmora_VIB* like, const Sample* plane) {
  Velmora_VIB_HeldPlane copy(Velmora_VIB_PlaneNew(like));
  const size_t rowSamples = size_t(uint32_t(like->stride));
  Velmora_VIB_Workers_ForBands(like->height, [&](int32_t first, int32_t end) {
    std::memcpy(copy.get() + size_t(first) * rowSamples, plane + size_t(first) * rowSamples,
                size_t(end - first) * rowSamples * sizeof(Sample));
  });
  return copy.Take();
}

bool ParametersChanged(const Velmora_OrbDecon_State& d) {
  return d.deconSnrWeight != d.deconLastSnrWeight || d.deconPsfRadius != d.deconLastPsfRadius ||
         d.deconPsfSource != d.deconLastPsfSource || d.deconPsfModel != d.deconLastPsfModel ||
         d.deconIterations != d.deconLastIterations || d.deconDeringAmount != d.deconLastDeringAmount ||
         d.deconRangeMode != d.deconLastRangeMode || d.deconDeringFuzz != d.deconLastDeringFuzz ||
         d.bDeconJobBoxChanged != 0;
}

// The grey (R + G + B) / 3 of an image as one plane laid out like `like`.
Sample* GreyPlane(const Velmora_VIB* image, const Velmora_VIB* like) {
  Velmora_VIB_HeldPlane held(Velmora_VIB_PlaneNew(like));
  Sample* plane = held.get();
  Velmora_VIB_Workers_ForBands(like->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < like->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(image, x, y);
        plane[Velmora_VIB_Index(like, x, y)] =
            Sample((int64_t(image->red[i]) + int64_t(image->green[i]) + int64_t(image->blue[i])) / 3);
      }
  });
  return held.Take();
}

// One peak-clipping pass on a plane (the grey form of ApplyFilterIteration:
// with three equal planes the largest difference is the plane's own).
void ClipPeaksPlane(Velmora_State* state, const Velmora_VIB* like, Sample* plane, int32_t sigma, int32_t threshold) {
  const Velmora_VIB_HeldPlane held(
      Velmora_VIB_FractionalGaussianBlurChannel(like, plane, Application_Velmora_ThreadStatus, state, double(sigma)));
  const Sample* blurred = held.get();
  const int64_t limit = int64_t(threshold) * int64_t(like->maxValue) / 256;
  Velmora_VIB_Workers_ForBands(like->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < like->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(like, x, y);
        if (std::max<int64_t>(0, int64_t(plane[i]) - int64_t(blurred[i])) > limit) plane[i] = blurred[i];
      }
  });
}

// The smallest and largest sample of a plane laid out like `like` (what
// Velmora_VIB_StatsChannel gives for them), each band's range on the workers,
// then the range of those. A plane without samples leaves max and -max.
void RangeOfPlane(const Velmora_VIB* like, const Sample* plane, Sample* lo, Sample* hi) {
  *lo = like->maxValue, *hi = -like->maxValue;
  if (like->width <= 0 || like->height <= 0) return;
  const int32_t n = Velmora_VIB_Workers_Count();
  std::vector<Sample> los(size_t(n), plane[0]), his(size_t(n), plane[0]);
  std::atomic<int32_t> next{0};
  Velmora_VIB_Workers_ForBands(like->height, [&](int32_t first, int32_t end) {
    Sample a = plane[0], b = plane[0];
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < like->width; ++x) {
        const Sample v = plane[Velmora_VIB_Index(like, x, y)];
        a = v < a ? v : a;
        b = v > b ? v : b;
      }
    const int32_t k = next++;
    los[size_t(k)] = a, his[size_t(k)] = b;
  });
  *lo = *std::min_element(los.begin(), los.end());
  *hi = *std::max_element(his.begin(), his.end());
}

// The mask of DeringMask spread by the fuzz, in place: the spread red plane
// alone, as the masks are read by their red plane.
void SpreadDeringMask(Velmora_VIB* mask, int fuzz) {
  Sample* spread = Velmora_VIB_MaskShrinkAndFeatherBounds(mask, fuzz);
  for (Sample** p : {&mask->red, &mask->green, &mask->blue}) {
    Velmora_VIB_PlaneFree(*p);
    *p = nullptr;
  }
  mask->red = spread;
}

// The whole-image de-ringing mask: what clipping the bright compact peaks of
// the stretched image (equalised against the linear one) removes, normalised
// to its range over the whole image and, when `spread`, spread by the fuzz.
// Both inputs are made grey first, so every step runs on one plane, and the
// spread mask is its red plane alone. Without the spread the red plane holds the
// mask and the green one the equalised peaks (a preview box spreads its own
// part of the mask). Null when cancelled.
Velmora_VIB* DeringMask(Velmora_State* state, bool spread) {
  Velmora_OrbDecon_State& d = state->tools.OrbDecon;
  // The record alone: its planes are the ones built below, so no block of
  // the plane store is spent on planes that would be freed untouched.
  Velmora_VIB_Held held(Velmora_VIB_NewNoAllocate(state->hImage->width, state->hImage->height));
  Velmora_VIB* mask = held.get();
  mask->bitsPerChannel = state->hImage->bitsPerChannel;
  mask->maxValue = Velmora_VIB_MaxForBits(mask->bitsPerChannel);
  // The equalised peaks depend on the two images alone: a mask kept before
  // its spread holds them (green) for the next amount or fuzz, and hands
  // them over here.
  // The clipping runs on `peaks`; `before` keeps the equalised samples.
  Velmora_VIB* kept = d.hDeconDeringMask;
  Velmora_VIB_HeldPlane before, clipped;
  if (kept && d.bDeconDeringUnspread && kept->green && kept->width == mask->width && kept->height == mask->height &&
      kept->stride == mask->stride) {
    before.ref() = kept->green;
    kept->green = nullptr;
    clipped.ref() = ClonePlane(mask, before.get());
  } else {
    Velmora_VIB_HeldPlane g1(GreyPlane(state->hImage, mask));
    Velmora_VIB_HeldPlane g2(GreyPlane(d.hDeconLinear, mask));
    // Where the build makes the linear plane's contrast map here, the plane
    // itself goes before the equalisation makes its own planes (one
    // whole-image plane fewer at once).
    if (const Velmora_VIB_HeldPlane linearMap{Velmora_VIB_EqualizeSNRReferenceMap(mask, g2.get())}; linearMap.get()) {
      g2.Reset();
      clipped.ref() = Velmora_VIB_EqualizeSNRChannelWithReferenceMap(
          mask, g1.get(), nullptr, linearMap.get(), Application_Velmora_ThreadStatus, state, 0.501f, 1000.0);
    } else {
      clipped.ref() = Velmora_VIB_EqualizeSNRChannel(mask, g1.get(), g2.get(), Application_Velmora_ThreadStatus, state,
                                                     0.501f, 1000.0);
    }
    g2.Reset();
    g1.Reset();
    before.ref() = ClonePlane(mask, clipped.get());
  }
  Sample* peaks = clipped.get();
  int32_t sigma[8], threshold[8];
  const int32_t levels = Velmora_Decon_DeringThresholds(d.deconDeringAmount, sigma, threshold);
  for (int32_t k = 0; k < levels && !Application_Velmora_Tool_JobCancelled(state); ++k)
    ClipPeaksPlane(state, mask, peaks, sigma[k], threshold[k]);
  // What the clipping removed (written over the clipped peaks), clamped to
  // 0 .. max - 1 and normalised to its range.
  const Sample top = mask->maxValue;
  Sample lo = 0, hi = 0;
  const Sample* equalisedPeaks = before.get();
  Velmora_VIB_Workers_ForBands(mask->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < mask->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(mask, x, y);
        peaks[i] = std::clamp<Sample>(Velmora_VIB_Sub2(equalisedPeaks[i], peaks[i]), 0, top - 1);
      }
  });
  Sample* removed = peaks;
  // The equalised peaks are kept with the unspread mask.
  if (spread) before.Reset();
  RangeOfPlane(mask, removed, &lo, &hi);
  if (hi != 0 && int64_t(hi) - int64_t(lo) >= 1) {
    const double k = double(top) / double(int64_t(hi) - int64_t(lo));
    Velmora_VIB_Workers_ForBands(mask->height, [&](int32_t first, int32_t end) {
      for (int32_t y = first; y < end; ++y)
        for (int32_t x = 0; x < mask->width; ++x) {
          Sample& v = removed[Velmora_VIB_Index(mask, x, y)];
          const Sample n = Velmora_VIB_Trunc(double(int64_t(v) - int64_t(lo)) * k);
          v = n >= top ? top - 1 : n;
        }
    });
  }
  mask->red = clipped.Take();
  if (spread) {
    SpreadDeringMask(mask, int(d.deconDeringFuzz));
  } else {
    mask->green = before.Take();
  }
  if (Application_Velmora_Tool_JobCancelled(state)) return nullptr;
  return held.Take();
}

// body(begin, end) over the samples 0 .. width x height - 1 of an image's
// layout (one run of indices per row band), on the workers.
template <typename Body>
void ForSampleRuns(const Velmora_VIB* like, const Body& body) {
  const size_t width = size_t(like->width);
  Velmora_VIB_Workers_ForBands(like->height,
                               [&](int32_t first, int32_t end) { body(size_t(first) * width, size_t(end) * width); });
}

// The smallest of at(x, y) over an image's pixels and `start`: each band's
// minimum, then the smallest of those (the same as one pass).
template <typename At>
Sample MinimumOver(const Velmora_VIB* image, Sample start, const At& at) {
  std::atomic<Sample> m{start};
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    Sample band = start;
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < image->width; ++x) band = std::min(band, at(Velmora_VIB_Index(image, x, y)));
    Sample seen = m.load();
    while (band < seen && !m.compare_exchange_weak(seen, band)) {
    }
  });
  return m.load();
}

// The smallest red sample of an image, searched from `start`.
Sample MinimumRed(const Velmora_VIB* image, Sample start) {
  return MinimumOver(image, start, [image](uint32_t i) { return image->red[i]; });
}

// The smallest grey value (R + G + B) / 3 of an image, searched from `start`.
Sample MinimumGrey(const Velmora_VIB* image, Sample start) {
  return MinimumOver(image, start, [image](uint32_t i) {
    return Sample((int64_t(image->red[i]) + image->green[i] + image->blue[i]) / 3);
  });
}

// The smallest sample of a plane laid out like `like`, searched from `start`.
Sample MinimumPlane(const Velmora_VIB* like, const Sample* plane, Sample start) {
  return MinimumOver(like, start, [plane](uint32_t i) { return plane[i]; });
}

// True when every red, green and blue sample lies in 0 .. max - 1 (clamping
// would change nothing).
bool WithinRange(const Velmora_VIB* image) {
  const Sample top = image->maxValue - 1;
  std::atomic<bool> inside{true};
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    bool ok = true;
    for (int32_t y = first; y < end && ok; ++y)
      for (const Sample* p : {image->red, image->green, image->blue})
        for (int32_t x = 0; x < image->width; ++x) {
          const Sample v = p[Velmora_VIB_Index(image, x, y)];
          ok &= v >= 0 && v <= top;
        }
    if (!ok) inside = false;
  });
  return inside;
}

// The grey (R + G + B) / 3 of the box of an image after clamping each sample
// to 0 .. max - 1 (pixels outside the image count as black), laid out like `like`.
Sample* ClampedGreyPlane(const Velmora_VIB* image, const Box& b, const Velmora_VIB* like) {
  Velmora_VIB_HeldPlane held(Velmora_VIB_PlaneNew(like));  // while the pass may give up
  Sample* plane = held.get();
  const Sample max = image->maxValue;
  auto clamp = [max](Sample v) { return v >= max ? max - 1 : (v < 0 ? Sample(0) : v); };
  Velmora_VIB_Workers_ForBands(b.h, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < b.w; ++x) {
        const int64_t sx = int64_t(b.x) + x, sy = int64_t(b.y) + y;
        int64_t sum = 0;
        if (sx >= 0 && sy >= 0 && sx < image->width && sy < image->height) {
          const uint32_t i = Velmora_VIB_Index(image, int32_t(sx), int32_t(sy));
          sum = int64_t(clamp(image->red[i])) + int64_t(clamp(image->green[i])) + int64_t(clamp(image->blue[i]));
        }
        plane[Velmora_VIB_Index(like, x, y)] = Sample(sum / 3);
      }
  });
  return held.Take();
}

void BuildRatioMap(Velmora_OrbDecon_State& d, const Velmora_VIB* linBox, const Velmora_VIB* curBox) {
  std::free(d.deconRatioMap);
  d.deconRatioMap = static_cast<float*>(std::malloc(std::max<size_t>(1, PlaneSize(linBox)) * sizeof(float)));
  if (!d.deconRatioMap) Velmora_VIB_OutOfMemory();
  d.deconLinearMinimum = MinimumRed(linBox, linBox->maxValue);
  d.deconStretchedMinimum = MinimumRed(curBox, linBox->maxValue);
  float* ratio = d.deconRatioMap;
  const int64_t minL = d.deconLinearMinimum, minC = d.deconStretchedMinimum;
  Velmora_VIB_Workers_ForBands(linBox->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < linBox->width; ++x) {
        const int64_t l = int64_t(linBox->red[Velmora_VIB_Index(linBox, x, y)]) - minL;
        const int64_t c = int64_t(curBox->red[Velmora_VIB_Index(curBox, x, y)]) - minC;
        ratio[size_t(y) * size_t(linBox->width) + size_t(x)] = l < 1 ? 1.0f : float(double(c) / double(l));
      }
  });
}

// The PSF of a star source sampled from the estimate; a sample without light
// (no star there) falls back to the synthetic PSF of the model.
Velmora_VIB* StarOrSynthetic(const Velmora_OrbDecon_State& d, const Velmora_VIB* estimate, const Box& b,
                             const Velmora_VIB* like) {
  Velmora_VIB* psf = Velmora_Decon_StarPSF(estimate, d.deconJobStarX - b.x, d.deconJobStarY - b.y, d.deconJobStarHalf,
                                           d.deconPsfModel, d.deconPsfRadius);
  return psf ? psf : Velmora_Decon_SyntheticPSF(d.deconPsfModel, d.deconPsfRadius, like);
}

// The grown mask of the box, read by sample index. Its samples lie in
// 0 .. max, so where samples are wider than 32 bits it is held in 32 bits
// once every sample is seen to fit (else, or without room for the copy, as
// it was made).
struct GrownMask {
  Sample* wide;
  int32_t* narrow;
  int64_t operator[](size_t i) const { return narrow ? int64_t(narrow[i]) : int64_t(wide[i]); }
};

// The 32-bit copy of the grown mask, or null (it does not fit, or no room).
int32_t* Narrowed(const Velmora_VIB* like, const Sample* grown) {
  if constexpr (sizeof(Sample) > sizeof(int32_t)) {
    const size_t rowSamples = size_t(uint32_t(like->stride));
    int32_t* narrow =
        static_cast<int32_t*>(std::malloc(std::max<size_t>(1, Velmora_VIB_PlaneSamples(like)) * sizeof(int32_t)));
    if (!narrow) return nullptr;
    std::atomic<bool> fits{true};
    Velmora_VIB_Workers_ForBands(like->height, [&](int32_t first, int32_t end) {
      bool ok = true;
      for (size_t i = size_t(first) * rowSamples; i < size_t(end) * rowSamples; ++i) {
        ok &= grown[i] >= INT32_MIN && grown[i] <= INT32_MAX;
        narrow[i] = int32_t(grown[i]);
      }
      if (!ok) fits = false;
    });
    if (fits) return narrow;
    std::free(narrow);
  }
  (void)like, (void)grown;
  return nullptr;
}

// The grown mask of the box as it is held (taken from the mask builder):
// its 32-bit copy where that fits, else the plane itself. Handed back when it
// goes out of scope, or before by Free.
struct GrownPlanes {
  Velmora_VIB_HeldPlane wide;
  Velmora_VIB_HeldBlock narrow;
  GrownPlanes(const Velmora_VIB* like, Sample* grown) : wide(grown), narrow(Narrowed(like, grown)) {
    if (narrow.get()) wide.Reset();
  }
  GrownMask View() const { return GrownMask{wide.get(), static_cast<int32_t*>(narrow.get())}; }
  void Free() {
    wide.Reset();
    narrow.Reset();
  }
};

// One step of the iteration on the estimate's red plane: the multiplicative
// (exponential) correction toward the linear data, weighted by the grown mask.
// Rows in bands on the workers.
struct CorrectionJob {
  Sample* est;
  const Sample* previous;
  const Sample* blurred;
  const Sample* linear;
  GrownMask grown;
  int64_t max;
  int32_t bits, width, first, end;
};

template <typename Weight>
void CorrectionRowsOf(const CorrectionJob* job, const Weight* grown) {
  const int64_t max = job->max;
  // Bounding the corrected value keeps every product below 2^63 whatever the
  // iteration count; within it the arithmetic is the plain one.
  const int64_t bound = max * 4;
  // The corrections diff e^(diff / max), truncated, a run of samples at a time.
  constexpr size_t kRun = 512;
  double diffs[kRun], exponents[kRun];
  int64_t corrections[kRun];
  const size_t end = size_t(job->end) * size_t(job->width);
  for (size_t begin = size_t(job->first) * size_t(job->width); begin < end; begin += kRun) {
    const size_t n = std::min(kRun, end - begin);
    for (size_t k = 0; k < n; ++k) {
      const double diff = double(int64_t(job->linear[begin + k]) - int64_t(job->blurred[begin + k]));
      diffs[k] = diff;
      exponents[k] = diff / double(max);
    }
    Velmora_ExactTruncTimesExp(diffs, exponents, corrections, n);
    for (size_t k = 0; k < n; ++k) {
      const size_t i = begin + k;
      const int64_t w = std::clamp<int64_t>(
          std::clamp<int64_t>(job->est[i], -bound, bound) + std::clamp<int64_t>(corrections[k], -bound, bound), -bound,
          bound);
      const int64_t m = grown[i];
      job->est[i] = Sample(((max - m) * int64_t(job->previous[i]) + w * m) >> job->bits);
    }
  }
}

void CorrectionRows(void* record) {
  const CorrectionJob* job = static_cast<const CorrectionJob*>(record);
  if (job->grown.narrow) CorrectionRowsOf(job, job->grown.narrow);
  else CorrectionRowsOf(job, job->grown.wide);
}

void CorrectionStep(Sample* est, const Sample* previous, const Sample* blurred, const Velmora_VIB* linBox,
                    const GrownMask& grown) {
  const int32_t n = Velmora_VIB_Workers_Count();
  CorrectionJob* jobs = Velmora_VIB_Workers_NewRecords<CorrectionJob>(n);
  const Velmora_VIB_Workers_RecordsFree release{jobs};
  jobs[0] = CorrectionJob{
      est,           previous, blurred, linBox->red, grown, int64_t(linBox->maxValue), int32_t(linBox->bitsPerChannel),
      linBox->width, 0,        0};
  Velmora_VIB_Workers_RunBands(CorrectionRows, jobs, n, linBox->height, &CorrectionJob::first, &CorrectionJob::end);
}

// True when the kept iterated box was made with the settings and box of this
// job: only the de-ringing amount may differ, and neither the box nor the
// mask changed since.
bool IteratedKept(const Velmora_OrbDecon_State& d, const Box& b) {
  const Velmora_VIB* kept = d.hDeconIterated;
  const int32_t* k = d.deconIteratedBox;
  return kept && !d.bDeconJobBoxChanged && kept->width == b.w && kept->height == b.h && k[0] == b.x && k[1] == b.y &&
         k[2] == b.w && k[3] == b.h && d.deconIteratedStar[0] == d.deconJobStarX &&
         d.deconIteratedStar[1] == d.deconJobStarY && d.deconIteratedSnrWeight == d.deconSnrWeight &&
         d.deconIteratedPsfRadius == d.deconPsfRadius && d.deconIteratedDeringFuzz == d.deconDeringFuzz &&
         d.deconIteratedPsfSource == d.deconPsfSource && d.deconIteratedPsfModel == d.deconPsfModel &&
         d.deconIteratedIterations == d.deconIterations && d.deconIteratedRangeMode == d.deconRangeMode;
}

// Keeps a copy of the iterated box (its red plane) with what it was made of.
void KeepIterated(Velmora_OrbDecon_State& d, const Box& b, const Velmora_VIB* estimate, double f) {
  Velmora_VIB_Free(d.hDeconIterated);
  d.hDeconIterated = nullptr;
  Velmora_VIB_Held kept(Velmora_VIB_CloneHeaderOnly(estimate));
  if (!kept.get()) return;
  Velmora_VIB_SetMetadata(kept.get(), nullptr, 0);
  kept.get()->red = ClonePlane(estimate, estimate->red);
  d.hDeconIterated = kept.Take();
  d.deconIteratedFactor = f;
  d.deconIteratedSnrWeight = d.deconSnrWeight, d.deconIteratedPsfRadius = d.deconPsfRadius;
  d.deconIteratedDeringFuzz = d.deconDeringFuzz, d.deconIteratedPsfSource = d.deconPsfSource;
  d.deconIteratedPsfModel = d.deconPsfModel, d.deconIteratedIterations = d.deconIterations;
  d.deconIteratedRangeMode = d.deconRangeMode;
  d.deconIteratedBox[0] = b.x, d.deconIteratedBox[1] = b.y, d.deconIteratedBox[2] = b.w, d.deconIteratedBox[3] = b.h;
  d.deconIteratedStar[0] = d.deconJobStarX, d.deconIteratedStar[1] = d.deconJobStarY;
}

// The iterations and the range step on the box: the estimate with R = G = B
// (and its range factor in *f), kept for another de-ringing amount; null when
// cancelled.
Velmora_VIB* IterateBox(Velmora_State* state, const Box& b, Velmora_VIB* linBox, const GrownMask& grown,
                        double* rangeFactor) {
  Velmora_OrbDecon_State& d = state->tools.OrbDecon;
  const Velmora_VIB* linear = d.hDeconLinear;
  HeldGrey held(GreyImage(linBox, ClonePlane(linBox, linBox->red)), GreyRelease{linBox->red});
  Velmora_VIB* estimate = held.get();
  estimate->green = estimate->blue = linBox->red;
  if (Application_Velmora_Tool_JobCancelled(state)) return nullptr;
  if (d.bDeconJobBoxChanged || !d.deconRatioMap) {
    const HeldGrey curBox(GreyCrop(state->hImage, b));
    BuildRatioMap(d, linBox, curBox.get());
  }

  // The PSF: none for the synthetic Gaussian (blurred instead), a star sample
  // re-taken before every iteration for a dynamic source with a star.
  const int32_t source = d.deconPsfSource;
  const bool star = source >= 1 && source <= 6;
  const bool dynamic = source >= 4 && source <= 6 && d.deconJobStarX != 0 && d.deconJobStarY != 0;
  if (star) d.deconJobStarHalf = Velmora_Decon_StarHalf(source);
  Velmora_VIB_Held psf;
  if (!star) psf.ref() = Velmora_Decon_SyntheticPSF(d.deconPsfModel, d.deconPsfRadius, linear);
  else if (!dynamic) psf.ref() = StarOrSynthetic(d, estimate, b, linear);
  Velmora_PSFConvolver_Held convolver(psf.get() ? Velmora_PSFConvolver_New(psf.get(), VELMORA_PSF_PATH_AUTO) : nullptr);

  const Sample max = linBox->maxValue;
  bool cancelled = false;
  d.deconSnrSteps = 0;
  for (int32_t it = 0; it < d.deconIterations; ++it) {
    if (dynamic) {
      const Velmora_VIB_Held sampled(StarOrSynthetic(d, estimate, b, linear));
      convolver.reset(sampled.get() ? Velmora_PSFConvolver_New(sampled.get(), VELMORA_PSF_PATH_AUTO) : nullptr);
    }
    const Velmora_VIB_HeldPlane previous(ClonePlane(estimate, estimate->red));
    Velmora_VIB_HeldPlane blurred(
        convolver ? Velmora_PSFConvolver_Run(convolver.get(), estimate, estimate->red, Application_Velmora_ThreadStatus,
                                             state)
                  : Velmora_VIB_FractionalGaussianBlurChannel(estimate, estimate->red, Application_Velmora_ThreadStatus,
                                                              state, d.deconPsfRadius));
    if (dynamic) convolver.reset();
    if (Application_Velmora_Tool_JobCancelled(state)) {
      blurred.Reset();
      cancelled = true;
      break;
    }
    CorrectionStep(estimate->red, previous.get(), blurred.get(), linBox, grown);
    blurred.Reset();
    if (it + 1 < d.deconIterations) {
      Sample* equalised = Velmora_VIB_EqualizeSNRChannelWithPerPixelReference(
          estimate, estimate->red, previous.get(), d.deconRatioMap, Sample(d.deconLinearMinimum),
          Sample(d.deconStretchedMinimum), float(2 * d.deconSnrWeight), 100.0, Application_Velmora_ThreadStatus, state);
      Velmora_VIB_PlaneFree(estimate->red);
      estimate->red = equalised;
      ++d.deconSnrSteps;
    }
  }
  convolver.reset();
  psf.Reset();
  if (cancelled || Application_Velmora_Tool_JobCancelled(state)) return nullptr;
  estimate->green = Velmora_VIB_PlaneNew(estimate);
  estimate->blue = Velmora_VIB_PlaneNew(estimate);

  // Range: scale down to fit, or clip at the maximum.
  double f = 1.0;
  if (d.deconRangeMode == 1) {
    f = Velmora_VIB_FitUnityChannelNoScaleUp(estimate, estimate->red);
  } else {
    ForSampleRuns(estimate, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) estimate->red[i] = std::min(estimate->red[i], max);
    });
  }
  Velmora_VIB_Channel_RedToAll(estimate);
  Velmora_VIB_Cap(estimate, max);
  KeepIterated(d, b, estimate, f);
  *rangeFactor = f;
  return held.release();
}

// Steps 8 to 11 on the iterated box: the de-ringing and mask blends and the
// transfer. `unmasked` marks the box's pixels the user's mask leaves off.
// Frees the box inputs before the transfer; hands on the estimate (null when
// cancelled). *tracking is held by the caller.
Velmora_VIB* FinishBox(Velmora_State* state, const Box& b, HeldGrey& heldLinBox, const std::vector<uint8_t>& unmasked,
                       GrownPlanes& heldGrown, Velmora_VIB_Held& heldEstimate, double f, Velmora_VIB** tracking) {
  Velmora_OrbDecon_State& d = state->tools.OrbDecon;
  const Velmora_VIB* linear = d.hDeconLinear;
  const Velmora_VIB* linBox = heldLinBox.get();
  const GrownMask grown = heldGrown.View();
  Velmora_VIB* estimate = heldEstimate.get();
  const Sample max = linBox->maxValue;
  auto release = [&]() {
    heldLinBox.reset();
    heldGrown.Free();
  };

  // De-ringing: inside its mask no pixel ends darker than the linear data.
  if (d.deconDeringAmount != 0 && d.hDeconDeringMask && !Application_Velmora_Tool_JobCancelled(state)) {
    const Velmora_VIB* mask = d.hDeconDeringMask;
    const bool whole = !d.bDeconDeringUnspread && b.x == 0 && b.y == 0 && b.w == mask->width && b.h == mask->height &&
                       mask->stride == linBox->stride && !mask->alpha && !mask->lum;
    const Velmora_VIB_Held ring(whole ? nullptr
                                : d.bDeconDeringUnspread
                                    ? Velmora_Decon_DeringBoxMask(mask, b.x, b.y, b.w, b.h, int(d.deconDeringFuzz))
                                    : Velmora_VIB_Crop(mask, b.x, b.y, b.w, b.h));
    Velmora_Decon_DeringLighten(state, estimate, linBox, whole ? mask : ring.get());
  }
  if (Application_Velmora_Tool_JobCancelled(state)) return nullptr;

  // The user's mask (grown): linear data where it is off; unmasked pixels
  // never end brighter than the linear data.
  {
    const int bits = estimate->bitsPerChannel;
    Sample* e[3] = {estimate->red, estimate->green, estimate->blue};
    const Sample* l[3] = {linBox->red, linBox->green, linBox->blue};
    ForSampleRuns(estimate, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        const int64_t g = grown[i];
        for (int c = 0; c < 3; ++c) e[c][i] = Sample(((int64_t(max) - g) * l[c][i] + g * int64_t(e[c][i])) >> bits);
        if (unmasked[i] && int64_t(e[0][i]) + e[1][i] + e[2][i] > int64_t(l[0][i]) + l[1][i] + l[2][i])
          for (int c = 0; c < 3; ++c) e[c][i] = l[c][i];
      }
    });
  }
  if (Application_Velmora_Tool_JobCancelled(state)) return nullptr;

  // Transfer to the stretched image (and the tracking image). A box over the
  // whole image reads the images themselves where a clamped crop would hold
  // the same samples.
  // What the transfer reads of the linear box: which pixels are dark.
  const double dark = 0.0001 * double(linBox->maxValue);
  std::vector<uint8_t> darkPixels;
  if (d.hDeconLinear) {
    darkPixels.resize(PlaneSize(estimate));
    ForSampleRuns(estimate, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) darkPixels[i] = double(linBox->red[i]) <= dark;
    });
  }
  release();
  if (d.hDeconLinear) {
    // The chroma of the tracking image: the linear data itself unless a
    // copy of it was given.
    const Velmora_VIB* linearChroma = d.hDeconLinearChroma ? d.hDeconLinearChroma : linear;
    const bool whole = b.x == 0 && b.y == 0 && b.w == linear->width && b.h == linear->height;
    auto sameLayout = [&](const Velmora_VIB* v) {
      return whole && v->width == b.w && v->height == b.h && v->stride == estimate->stride;
    };
    // The tracking image: a whole-image box's alone (a preview has none).
    if (whole) {
      Velmora_VIB_Held held(Velmora_VIB_Clone(estimate));
      Velmora_VIB* t = held.get();
      Velmora_VIB_DesaturateAverage(t);
      Velmora_VIB_Cap(t, t->maxValue);
      const Velmora_VIB_Held chroma(sameLayout(linearChroma) ? nullptr
                                                             : Velmora_VIB_Crop(linearChroma, b.x, b.y, b.w, b.h));
      Velmora_VIB_Channel_InheritChromaYCbYCr(t, chroma.get() ? chroma.get() : linearChroma, 0.333, 0.333);
      Velmora_VIB_Cap(t, t->maxValue);
      *tracking = held.Take();
    }

    Velmora_VIB_Held curCrop;
    if (!sameLayout(state->hImage) || !WithinRange(state->hImage)) {
      curCrop.ref() = Velmora_VIB_Crop(state->hImage, b.x, b.y, b.w, b.h);
      Velmora_VIB_Cap(curCrop.get(), curCrop.get()->maxValue);
    }
    const Velmora_VIB* curColour = curCrop.get() ? curCrop.get() : state->hImage;
    Velmora_VIB_HeldPlane heldGreyL(ClampedGreyPlane(linear, b, estimate));
    const Sample* greyL = heldGreyL.get();
    const Sample minL = MinimumPlane(estimate, greyL, linear->maxValue);
    const Sample minC = MinimumGrey(curColour, linear->maxValue);
    const int32_t width = estimate->width;
    Velmora_VIB_Workers_ForBands(estimate->height, [&](int32_t first, int32_t end) {
      for (size_t i = size_t(first) * size_t(width); i < size_t(end) * size_t(width); ++i) {
        const int64_t greyC = (int64_t(curColour->red[i]) + curColour->green[i] + curColour->blue[i]) / 3;
        const int64_t gL = greyL[i];
        const double ratio = gL - minL > 0 ? double(greyC - minC) / double(gL - minL) : 1.0;
        estimate->red[i] = Velmora_VIB_Trunc(double(int64_t(estimate->red[i]) - minL) * f * ratio + double(minC));
        if (darkPixels[i]) estimate->red[i] = Sample(greyC);
      }
    });
    heldGreyL.Reset();
    Velmora_VIB_Channel_RedToAll(estimate);
    Velmora_VIB_Cap(estimate, estimate->maxValue);
    Velmora_VIB_Channel_InheritChromaYCbYCr(estimate, curColour, 0.333, 0.333);
    Velmora_VIB_Cap(estimate, estimate->maxValue);
  }
  return heldEstimate.Take();
}

// Steps 3 to 11 on the box: the deconvolved, blended, transferred box, or null
// when cancelled. `tracking` receives the tracking image of a whole-image box.
// With `trimStore` the freed-plane store gives its blocks back before the
// blends and the transfer (a preview that holds its output's planes: the
// box's freed planes kept there would stay resident beside them).
Velmora_VIB* ComputeBox(Velmora_State* state, const Box& b, Velmora_VIB** tracking, bool trimStore) {
  Velmora_OrbDecon_State& d = state->tools.OrbDecon;
  const Velmora_VIB* linear = d.hDeconLinear;
  // Grey images are one plane; the iterations work on the estimate's red
  // plane alone, its green and blue read the linear box until the range step.
  HeldGrey linBox(GreyCrop(linear, b));
  Velmora_VIB_Held maskBox(state->hMask ? Velmora_VIB_Crop(state->hMask, b.x, b.y, b.w, b.h)
                                        : Velmora_VIB_New(b.w, b.h));
  GrownPlanes grown(maskBox.get(), Velmora_VIB_MaskGrowAndFeatherBounds(maskBox.get(), int(d.deconDeringFuzz)));
  // From here on only which pixels the mask leaves off is read of it.
  std::vector<uint8_t> unmasked(PlaneSize(maskBox.get()));
  ForSampleRuns(maskBox.get(), [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) unmasked[i] = maskBox.get()->red[i] == 0;
  });
  maskBox.Reset();
  double f = 1.0;
  Velmora_VIB_Held estimate;
  if (IteratedKept(d, b)) {
    // Another de-ringing amount: the iterations and the range step as the
    // last job left them.
    HeldGrey kept(GreyImage(linBox.get(), ClonePlane(linBox.get(), d.hDeconIterated->red)));
    kept->green = Velmora_VIB_PlaneNew(kept.get());
    kept->blue = Velmora_VIB_PlaneNew(kept.get());
    estimate.ref() = kept.release();
    Velmora_VIB_Channel_RedToAll(estimate.get());
    f = d.deconIteratedFactor;
    if (d.deconPsfSource >= 1 && d.deconPsfSource <= 6) d.deconJobStarHalf = Velmora_Decon_StarHalf(d.deconPsfSource);
  } else {
    estimate.ref() = IterateBox(state, b, linBox.get(), grown.View(), &f);
    if (!estimate.get()) return nullptr;
  }
  if (trimStore) Velmora_PlaneCache_Clear();
  return FinishBox(state, b, linBox, unmasked, grown, estimate, f, tracking);
}

}  // namespace

void Velmora_Decon_DeringLighten(const Velmora_State* state, Velmora_VIB* estimate, const Velmora_VIB* linBox,
                                 const Velmora_VIB* mask) {
  // A stopped job, or a mask of another size, blends nothing: the linear box
  // alone lightens then.
  const bool blend = !Application_Velmora_Tool_JobCancelled(state) && mask && mask->width == linBox->width &&
                     mask->height == linBox->height && estimate->width == linBox->width &&
                     estimate->height == linBox->height;
  const int bits = mask ? std::clamp(int(mask->bitsPerChannel), 1, 62) : 1;
  const int64_t one = int64_t(1) << bits;
  const int32_t w = std::min(estimate->width, linBox->width), h = std::min(estimate->height, linBox->height);
  Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      const uint32_t i = Velmora_VIB_Index(estimate, 0, y), j = Velmora_VIB_Index(linBox, 0, y);
      const Sample* m = blend ? mask->red + Velmora_VIB_Index(mask, 0, y) : nullptr;
      Sample* const e[3] = {estimate->red + i, estimate->green + i, estimate->blue + i};
      const Sample* const l[3] = {linBox->red + j, linBox->green + j, linBox->blue + j};
      for (int c = 0; c < 3; ++c)
        for (int32_t x = 0; x < w; ++x) {
          Sample v = l[c][x];
          if (blend) {
            const int64_t weight = Velmora_Mask_Weight(m[x], bits);
            v = Sample(((one - weight) * int64_t(e[c][x]) + weight * int64_t(v)) >> bits);
          }
          e[c][x] = std::max(e[c][x], v);
        }
    }
  });
}

uint64_t Velmora_Decon_JobBytes(const Velmora_State* state) {
  const Velmora_OrbDecon_State& d = state->tools.OrbDecon;
  if (!state->hImage) return 0;
  const Box b = JobBox(d);
  const uint64_t s = sizeof(Sample), n = uint64_t(state->hImage->width) * uint64_t(state->hImage->height);
  const uint64_t p = uint64_t(std::max(b.w, 0)) * uint64_t(std::max(b.h, 0));
  const bool dering = d.deconDeringAmount != 0 && (d.deconDeringAmount != d.deconLastDeringAmount ||
                                                   d.deconDeringFuzz != d.deconLastDeringFuzz || !d.hDeconDeringMask);
  // As measured in the program on a 24-megapixel colour image: the mask's
  // plane and the grey planes of its build; the box's grey planes, SNR steps
  // and transfer (about 7.6 planes of the box, the whole mask included);
  // the output: a whole-image box becomes the result (with the tracking image
  // and the kept iterations), a preview box is pasted onto a copy of the image.
  const bool whole = b.x == 0 && b.y == 0 && b.w == state->hImage->width && b.h == state->hImage->height;
  const uint64_t mask = dering ? 8 * n : 0, box = ParametersChanged(d) ? 8 * p : 0;
  const uint64_t output = whole ? 7 * p : 3 * n + 6 * p;
  return s * std::max({mask, box, output});
}

void Application_Velmora_OrbDecon_ProcessThread_ApplyFilterIteration(Velmora_State* state, Velmora_VIB* image,
                                                                     int32_t sigma, int32_t threshold) {
  Velmora_VIB* blurred = Velmora_VIB_FractionalGaussianBlur(image, Application_Velmora_ThreadStatus, state, sigma);
  const int64_t limit = int64_t(threshold) * int64_t(image->maxValue) / 256;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      const int64_t d =
          std::max({int64_t(0), int64_t(image->red[i]) - blurred->red[i], int64_t(image->green[i]) - blurred->green[i],
                    int64_t(image->blue[i]) - blurred->blue[i]});
      if (d > limit) {
        image->red[i] = blurred->red[i];
        image->green[i] = blurred->green[i];
        image->blue[i] = blurred->blue[i];
      }
    }
  Velmora_VIB_Free(blurred);
}

namespace {

// The settings the cache (or the result) was made with.
void RecordSettings(Velmora_OrbDecon_State& d) {
  d.deconLastSnrWeight = d.deconSnrWeight;
  d.deconLastPsfRadius = d.deconPsfRadius;
  d.deconLastPsfSource = d.deconPsfSource;
  d.deconLastPsfModel = d.deconPsfModel;
  d.deconLastIterations = d.deconIterations;
  d.deconLastDeringAmount = d.deconDeringAmount;
  d.deconLastRangeMode = d.deconRangeMode;
  d.deconLastDeringFuzz = d.deconDeringFuzz;
  d.bDeconJobBoxChanged = 0;
}

// The outputs of a whole-image box: the image with the box's colour planes
// (the box itself gives them up when the layouts agree), made grey for a grey
// image, and the tracking image in its stored form. Both are handed to the
// tool's area once whole.
void FinishWhole(Velmora_State* state, Velmora_VIB_Held& heldBox, Velmora_VIB_Held& tracking) {
  Velmora_OrbDecon_State& d = state->tools.OrbDecon;
  const Velmora_VIB* image = state->hImage;
  Velmora_VIB* box = heldBox.get();
  Velmora_VIB_Held held;
  if (box->stride == image->stride && box->width == image->width && box->height == image->height && !box->alpha &&
      !box->lum && box->red && box->green && box->blue && box->red != box->green && box->red != box->blue &&
      box->green != box->blue) {
    held.ref() = Velmora_VIB_CloneHeaderOnly(image);
    Velmora_VIB* out = held.get();
    if (!out) Velmora_VIB_OutOfMemory();
    for (auto [to, from] :
         {std::pair{&out->red, &box->red}, std::pair{&out->green, &box->green}, std::pair{&out->blue, &box->blue}}) {
      *to = *from;
      *from = nullptr;
    }
    for (auto [to, from] : {std::pair{&out->alpha, image->alpha}, std::pair{&out->lum, image->lum}})
      if (from) *to = Velmora_VIB_PlaneClone(image, from);
  } else {
    held.ref() = Velmora_VIB_Clone(image);
    Velmora_VIB_Paste(held.get(), box, 0, 0);
  }
  heldBox.Reset();
  if (d.bDeconGrey) Velmora_VIB_DesaturateAverage(held.get());
  if (tracking.get()) Velmora_VIB_Channel_RGB2YCbYCr(tracking.get(), 0.299, 0.114);
  d.hDeconJobTracking = tracking.Take();
  d.hDeconJobResult = held.Take();
}

}  // namespace

namespace {

// Blocks for a preview's output image, taken from the freed-plane store while
// it still keeps the whole-image planes the de-ringing mask has freed: the
// box's planes would push them out, and the output would then fault in (and
// have cleared) fresh pages. Only blocks the store holds are taken, so nothing
// is held that was not resident already, and two of the three at most: held
// through the blends and the transfer, a third would lift the job's peak above
// that of an output made afterwards. The rest are allocated with the output;
// blocks not used go back to the store.
struct HeldPlanes {
  Sample* plane[3] = {};
  HeldPlanes() = default;
  HeldPlanes(const HeldPlanes&) = delete;
  HeldPlanes& operator=(const HeldPlanes&) = delete;
  ~HeldPlanes() {
    for (Sample* p : plane) Velmora_VIB_PlaneFree(p);
  }
  bool Any() const { return plane[0] || plane[1] || plane[2]; }
  void Take(const Velmora_VIB* like) {
    const uint64_t n = uint64_t(uint32_t(like->stride)) * uint64_t(uint32_t(like->height));
    if (n == 0 || n > UINT32_MAX) return;
    for (int c = 0; c < 2; ++c)
      if (!plane[c]) plane[c] = static_cast<Sample*>(Velmora_PlaneCache_Take(size_t(n) * sizeof(Sample)));
  }
};

// Velmora_VIB_Clone of an image, its colour planes in the held blocks where
// there are some (copied a band of rows per worker).
Velmora_VIB* CloneInto(const Velmora_VIB* image, HeldPlanes& held) {
  if (!held.Any()) return Velmora_VIB_Clone(image);
  Velmora_VIB_Held copy(Velmora_VIB_CloneHeaderOnly(image));
  Velmora_VIB* out = copy.get();
  if (!out) Velmora_VIB_OutOfMemory();
  Sample** const to[3] = {&out->red, &out->green, &out->blue};
  const Sample* const from[3] = {image->red, image->green, image->blue};
  for (int c = 0; c < 3; ++c) {
    *to[c] = held.plane[c] ? held.plane[c] : Velmora_VIB_PlaneNew(image);
    held.plane[c] = nullptr;
  }
  const size_t rowSamples = size_t(uint32_t(image->stride));
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    const size_t at = size_t(first) * rowSamples, count = size_t(end - first) * rowSamples;
    for (int c = 0; c < 3; ++c) std::memcpy(*to[c] + at, from[c] + at, count * sizeof(Sample));
  });
  for (auto [slot, plane] : {std::pair{&out->alpha, image->alpha}, std::pair{&out->lum, image->lum}}) {
    if (!plane) continue;
    *slot = Velmora_VIB_PlaneAlloc(out->stride, out->height);
    if (*slot) std::memcpy(*slot, plane, Velmora_VIB_PlaneSamples(out) * sizeof(Sample));
  }
  return copy.Take();
}

void Process(void* argument) {
  Velmora_State* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbDecon_State& d = state->tools.OrbDecon;
  d.hDeconJobResult = nullptr;
  d.hDeconJobTracking = nullptr;
  if (!state->hImage || !d.hDeconLinear) return;
  const Box b = JobBox(d);
  // A box without area has nothing to deconvolve or paste: no output, the
  // shown result stays.
  if (b.w <= 0 || b.h <= 0) return;

  Velmora_VIB_Held tracking;
  const bool whole = b.x == 0 && b.y == 0 && b.w == state->hImage->width && b.h == state->hImage->height;
  HeldPlanes held;
  if (!ParametersChanged(d)) {
    if (!d.hDeconBoxCache || d.hDeconBoxCache->width != b.w || d.hDeconBoxCache->height != b.h) return;
  } else {
    if (d.deconDeringAmount != 0 && (d.deconDeringAmount != d.deconLastDeringAmount ||
                                     d.deconDeringFuzz != d.deconLastDeringFuzz || !d.hDeconDeringMask)) {
      // A preview box keeps the mask before its spread and spreads its own
      // part; the whole image spreads the whole mask.
      Velmora_VIB* mask = DeringMask(state, whole);
      if (!mask) return;
      Velmora_VIB_Free(d.hDeconDeringMask);
      d.hDeconDeringMask = mask;
      d.bDeconDeringUnspread = !whole;
    } else if (d.deconDeringAmount != 0 && whole && d.bDeconDeringUnspread) {
      SpreadDeringMask(d.hDeconDeringMask, int(d.deconDeringFuzz));
      d.bDeconDeringUnspread = 0;
    }
    if (Application_Velmora_Tool_JobCancelled(state)) return;
    if (!whole) held.Take(state->hImage);
    Velmora_VIB_Held box(ComputeBox(state, b, &tracking.ref(), held.Any()));
    if (!box.get()) return;
    Velmora_VIB_Free(d.hDeconBoxCache);
    d.hDeconBoxCache = nullptr;
    if (whole) {
      // The whole image is the result itself: no cache is kept (a job with
      // the same settings has nothing to bring), and a job stopped now leaves
      // the settings to be made again.
      if (Application_Velmora_Tool_JobCancelled(state)) return;
      FinishWhole(state, box, tracking);
      RecordSettings(d);
      return;
    }
    d.hDeconBoxCache = box.Take();  // pasted from the cache below
    RecordSettings(d);
  }
  if (Application_Velmora_Tool_JobCancelled(state)) return;
  Velmora_VIB_Held out(CloneInto(state->hImage, held));
  Velmora_VIB_Paste(out.get(), d.hDeconBoxCache, b.x, b.y);
  if (d.bDeconGrey) Velmora_VIB_DesaturateAverage(out.get());
  if (tracking.get()) Velmora_VIB_Channel_RGB2YCbYCr(tracking.get(), 0.299, 0.114);
  d.hDeconJobTracking = tracking.Take();
  d.hDeconJobResult = out.Take();
}

}  // namespace

void Application_Velmora_OrbDecon_ProcessThread(void* argument) {
  // An allocation that fails past the memory check gives the run up: the
  // caches are dropped before they are made again and the outputs reach the
  // tool's area only once whole.
  Application_Velmora_RunGivingUpOnMemory(Process, argument);
}
