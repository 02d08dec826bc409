// Wavelet denoise's image work: the walking-noise kernel, the set-up preview,
// the expensive stage (base image, gain map, scale layers, percentiles) and
// the main stage's preview (its shrinkage workers in wavelet_shrink.cpp).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/kernel.h"
#include "image/analysis/contrast_map.h"
#include "image/analysis/contrast_ratio.h"
#include "image/colour/channel_inherit.h"
#include "image/colour/colour.h"
#include "image/colour/desaturate.h"
#include "image/compose/paste.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/filters/snr.h"
#include "image/geometry/crop_bin.h"
#include "image/spectral/fft_convolve.h"
#include "image/tone/levels.h"
#include "tools/wavelet/wavelet.h"
#include "tools/wavelet/wavelet_bands.h"
#include "tools/wavelet/wavelet_colour.h"
#include "tools/wavelet/wavelet_preview_cache.h"
#include "tools/wavelet/wavelet_shrink.h"

typedef Velmora_VIB_Sample Sample;

namespace {

constexpr double kLn2 = 0.6931471805599453;

bool Stop(Velmora_VIB_ProgressFn progress, void* context, int32_t done, int32_t total) {
  return Velmora_VIB_ReportProgress(progress, context, done, total);
}

// Rows of about 2^16 pixels (at least 8) of the given width: the runs of
// rows the workers take one at a time from a shared count, so that none
// waits for another's band (the machine's other work may hold one up).
int32_t RunRows(int32_t width) { return std::max<int32_t>(8, int32_t((int64_t(1) << 16) / std::max(width, 1))); }

// Runs body(first, end) over runs of rows 0 .. height - 1 (rows of the given
// width) on the workers, or at once on the calling thread when they are few
// pixels (where starting the workers would cost more than the work).
template <typename Body>
void ForBandRows(int32_t width, int32_t height, const Body& body) {
  if (int64_t(width) * height < (int64_t(1) << 16)) {
    body(0, height);
    return;
  }
  const int32_t rows = RunRows(width);
  Velmora_VIB_Workers_ForItems((height + rows - 1) / rows, [&](int32_t, int32_t item) {
    body(item * rows, std::min(height, item * rows + rows));
    return true;
  });
}

// The same over the rows of an image.
template <typename Body>
void ForRowBands(const Velmora_VIB* image, const Body& body) {
  ForBandRows(image->width, image->height, body);
}

// Runs fn(band) over row bands of the image (Velmora_Wavelet_BandOf). For per-pixel
// operations.
template <typename Fn>
void ForBandViews(const Velmora_VIB* image, const Fn& fn) {
  ForRowBands(image, [&](int32_t first, int32_t end) {
    Velmora_VIB band = Velmora_Wavelet_BandOf(image, first, end);
    fn(&band);
  });
}

// Per-pixel body over every sample of the image's rows, on the workers.
template <typename Fn>
void ForPixelsParallel(const Velmora_VIB* image, const Fn& fn) {
  ForRowBands(image, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < image->width; ++x) fn(Velmora_VIB_Index(image, x, y));
  });
}

}  // namespace

Velmora_VIB* Velmora_Wavelet_TryClone(const Velmora_VIB* src) {
  Velmora_VIB* image = Velmora_VIB_CloneHeaderOnly(src);
  if (!image) return nullptr;
  const Sample* from[5] = {src->red, src->green, src->blue, src->alpha, src->lum};
  Sample** to[5] = {&image->red, &image->green, &image->blue, &image->alpha, &image->lum};
  for (int p = 0; p < 5; ++p) {
    if (!from[p]) continue;
    if (!(*to[p] = Velmora_VIB_PlaneAlloc(src->stride, src->height))) {
      Velmora_VIB_Free(image);
      return nullptr;
    }
  }
  // Copied on the workers, which also share the first touch of the new pages.
  const size_t stride = size_t(uint32_t(src->stride));
  ForRowBands(src, [&](int32_t first, int32_t end) {
    for (int p = 0; p < 5; ++p)
      if (from[p])
        std::memcpy(*to[p] + size_t(first) * stride, from[p] + size_t(first) * stride,
                    size_t(end - first) * stride * sizeof(Sample));
  });
  return image;
}

namespace {

// A checked plane of the image's geometry, cleared: null when the memory
// cannot be had.
Sample* TryPlaneZero(const Velmora_VIB* like) {
  Sample* plane = Velmora_VIB_PlaneAlloc(like->stride, like->height);
  if (plane) {
    const size_t stride = size_t(uint32_t(like->stride));
    ForRowBands(like, [&](int32_t first, int32_t end) {
      std::memset(plane + size_t(first) * stride, 0, size_t(end - first) * stride * sizeof(Sample));
    });
  }
  return plane;
}

// Bytes of one plane of the image.
uint64_t PlaneBytes(const Velmora_VIB* image) { return uint64_t(Velmora_VIB_PlaneSamples(image)) * sizeof(Sample); }

// The luminance of the image's pixel i as Velmora_VIB_Channel_RGB2YCbYCr
// (0.299, 0.114) computes it, before and after its truncation.
double LumOf(const Velmora_VIB* image, uint32_t i) {
  const double wR = 0.299, wB = 0.114, wG = 1.0 - wR - wB;
  const double r = double(image->red[i]), g = double(image->green[i]), b = double(image->blue[i]);
  return wG * g + wR * r + wB * b;
}
Sample Lum(const Velmora_VIB* image, uint32_t i) { return Velmora_VIB_Trunc(LumOf(image, i)); }

void MakeGreyAverage(Velmora_VIB* image) {
  ForPixelsParallel(image, [image](uint32_t i) {
    const Sample v = Sample((int64_t(image->red[i]) + image->green[i] + image->blue[i]) / 3);
    image->red[i] = image->green[i] = image->blue[i] = v;
  });
}

void SortedBox(const int32_t box[4], int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
  *x0 = std::min(box[0], box[2]);
  *x1 = std::max(box[0], box[2]);
  *y0 = std::min(box[1], box[3]);
  *y1 = std::max(box[1], box[3]);
}

}  // namespace

// --- Walking-noise kernel --------------------------------------------------

Velmora_VIB* Application_Velmora_OrbWavelet_GenerateWalkingNoisePSF(double radius, double angle) {
  const double c = radius * 2.884053773201766 + 1;
  const int32_t e = 2 * (int32_t(c) / 2) + 2;
  // Held until it is returned: the normalisation may give up.
  Velmora_VIB_Held held(Velmora_VIB_NewNoClear(e + 1, e + 1));
  Velmora_VIB* psf = held.get();
  Velmora_VIB_Clear(psf);
  const float k = float(-(kLn2 / ((0.5 * radius) * (0.5 * radius))));
  const double half = c * 0.5;
  const double h = (double(e + 1) - 1) * 0.5;
  const float a = float(angle * 0.017453292);
  const float s = std::sin(a), co = std::cos(a);
  const double amplitude = double(psf->maxValue) * (1.0 / 256);
  const float dirs[2][2] = {{s, -co}, {-s, co}};
  for (const auto& d : dirs) {
    float t = 0;
    double w = 1;
    for (;;) {
      const double px = h + double(t * d[0]), py = h + double(t * d[1]);
      const int32_t ix = int32_t(px), iy = int32_t(py);
      const double fx = px - ix, fy = py - iy;
      const struct {
        int32_t x, y;
        double f;
      } cells[4] = {{ix, iy, (1 - fx) * (1 - fy)},
                    {ix, iy + 1, (1 - fx) * fy},
                    {ix + 1, iy, fx * (1 - fy)},
                    {ix + 1, iy + 1, fx * fy}};
      for (const auto& cell : cells)
        if (cell.x >= 0 && cell.x <= e && cell.y >= 0 && cell.y <= e) {
          Sample& v = psf->red[Velmora_VIB_Index(psf, cell.x, cell.y)];
          v = Velmora_VIB_Trunc(double(v) + amplitude * w * cell.f);
        }
      t += 1.0f / 256;
      if (!(half > double(t))) break;
      w = std::exp(double(t) * double(t) * double(k));
    }
  }
  Velmora_VIB_Normalize(psf);
  std::memcpy(psf->green, psf->red, Velmora_VIB_PlaneSamples(psf) * sizeof(Sample));
  std::memcpy(psf->blue, psf->red, Velmora_VIB_PlaneSamples(psf) * sizeof(Sample));
  return held.Take();
}

// --- Set-up preview -----------------------------------------------------------

Velmora_VIB* Velmora_Wavelet_SetupPreview(const Velmora_VIB* image, double grainRadius, double walkRadius,
                                          double walkAngle, Velmora_VIB_ProgressFn progress, void* context) {
  // A blur that was asked to stop leaves samples it never reached: nothing
  // more is done with them.
  Velmora_VIB_Held held(Velmora_VIB_FractionalGaussianBlur(image, progress, context, grainRadius));
  Velmora_VIB* p = held.get();
  if (Stop(progress, context, 1, 3)) return nullptr;
  MakeGreyAverage(p);
  if (walkRadius > 0.5) {
    Velmora_VIB_Held kernel(Application_Velmora_OrbWavelet_GenerateWalkingNoisePSF(walkRadius, walkAngle + 90));
    Velmora_VIB_HeldPlane smoothed(Velmora_VIB_ConvolveChannelWithPSFAuto(p, p->red, kernel.get(), progress, context));
    if (Stop(progress, context, 2, 3)) return nullptr;
    Velmora_VIB_PlaneFree(p->red);
    p->red = smoothed.Take();
    Velmora_VIB_SetBitsPerChannel(p, p->bitsPerChannel);
    std::memcpy(p->green, p->red, Velmora_VIB_PlaneSamples(p) * sizeof(Sample));
    std::memcpy(p->blue, p->red, Velmora_VIB_PlaneSamples(p) * sizeof(Sample));
    kernel.Reset();
    const Velmora_VIB_Held marker(Application_Velmora_OrbWavelet_GenerateWalkingNoisePSF(40, walkAngle));
    const Velmora_VIB* m = marker.get();
    Velmora_VIB_Paste(p, m, p->width / 2 - m->width / 2, p->height / 2 - m->height / 2);
  }
  Velmora_VIB_Cap(p, p->maxValue);
  if (Stop(progress, context, 1, 1)) return nullptr;
  return held.Take();
}

// --- Expensive stage ----------------------------------------------------------

int32_t Velmora_Wavelet_PercentileIndex(double strength) {
  const double v = (256.0 - strength) * 0.390625;
  return v > 99 ? 99 : int32_t(v);
}

namespace {

// One worker's magnitude histogram over its band of a plane of detail.
struct HistogramJob {
  const Velmora_VIB* layer;
  const Sample* plane;
  int64_t* counts;  // bins per worker, worker after worker
  int32_t bins, shift;
  int32_t index, count;
};

void HistogramThread(void* record) {
  const HistogramJob& job = *static_cast<const HistogramJob*>(record);
  int32_t first, end;
  Velmora_VIB_Workers_Band(job.layer->height, job.count, job.index, &first, &end);
  int64_t* count = job.counts + size_t(job.index) * size_t(job.bins);
  const uint64_t top = uint64_t(job.bins - 1);
  for (int32_t y = first; y < end; ++y) {
    const Sample* row = job.plane + Velmora_VIB_Index(job.layer, 0, y);
    for (int32_t x = 0; x < job.layer->width; ++x) {
      const int64_t d = row[x];
      const uint64_t m = d < 0 ? uint64_t(0) - uint64_t(d) : uint64_t(d);
      count[std::min<uint64_t>(m >> job.shift, top)]++;
    }
  }
}

// Entries out[p][channel] of one plane of detail (the layer gives geometry
// and depth): 65536 bins above 16 bits, else 2^(bits - 1) bins with a shift
// of 1. False when the counts cannot be had.
bool PlanePercentiles(const Velmora_VIB* layer, const Sample* plane, int64_t out[100][3], int channel) {
  const int bits = layer->bitsPerChannel;
  const int32_t bins = bits > 16 ? 65536 : 1 << (bits - 1);
  const int shift = bits > 16 ? bits - 16 : 1;
  const bool small = int64_t(layer->width) * layer->height < (int64_t(1) << 16);
  const int32_t n = small ? 1 : std::max<int32_t>(1, std::min<int32_t>(Velmora_VIB_Workers_Count(), layer->height));
  int64_t* counts = static_cast<int64_t*>(std::calloc(size_t(bins) * size_t(n), sizeof(int64_t)));
  HistogramJob* jobs = counts ? static_cast<HistogramJob*>(std::calloc(size_t(n), sizeof(HistogramJob))) : nullptr;
  if (!jobs) {
    std::free(counts);
    return false;
  }
  jobs[0] = HistogramJob{layer, plane, counts, bins, shift, 0, n};
  if (small) HistogramThread(jobs);
  else Velmora_VIB_Workers_RunIndexed(HistogramThread, jobs, n, &HistogramJob::index);
  std::free(jobs);
  for (int32_t k = 1; k < n; ++k)
    for (int32_t b = 0; b < bins; ++b) counts[b] += counts[size_t(k) * size_t(bins) + size_t(b)];
  const int64_t total = int64_t(layer->width) * layer->height;
  int64_t seen = 0;
  int32_t l = 0;
  for (int p = 0; p < 100; ++p) {
    out[p][channel] = int64_t(l) << shift;
    while (seen < total * (p + 1) / 100 && l < bins - 1) {
      ++l;
      seen += counts[l];
    }
  }
  std::free(counts);
  return true;
}

}  // namespace

void Velmora_Wavelet_Percentiles(const Velmora_VIB* layer, int64_t out[100][3]) {
  const Sample* planes[3] = {layer->red, layer->green, layer->blue};
  for (int c = 0; c < 3; ++c)
    if (!PlanePercentiles(layer, planes[c], out, c)) Velmora_VIB_OutOfMemory();
}

void Velmora_Wavelet_FreePrepared(Velmora_WaveletPrepared* prepared) {
  Velmora_VIB_Free(prepared->base);
  prepared->base = nullptr;
  for (Velmora_VIB*& layer : prepared->layers) {
    Velmora_VIB_Free(layer);
    layer = nullptr;
  }
  Velmora_VIB_PlaneFree(prepared->gain);
  prepared->gain = nullptr;
}

uint64_t Velmora_Wavelet_PrepareBytes(const Velmora_VIB* image) {
  // The base (3 planes), the gain map, W (3), the six luminance layers, the
  // coarsest smoothed plane, the two colour-difference planes of the scale
  // before and the blur's and the convolution's planes.
  return PlaneBytes(image) * 17;
}

namespace {

// The luminance planes kept as layers and, for the colour differences, only
// their percentiles: scale i of W's channel c, B(i) = the walking-noise
// smoothing of W's plane blurred at sigma_i; the detail of layer i is
// B(i - 1) - B(i) (W - B(0) for layer 0).
struct ScaleBuilder {
  const Velmora_VIB* w;
  Velmora_PSFConvolver* kernel;
  Velmora_VIB_ProgressFn progress;
  void* context;

  // B(i) of one of W's planes (step of 18 for the progress), or null when
  // cancelled (nothing kept) or out of memory. With `last`, the plane of W
  // (*last) is freed once blurred.
  Sample* Smoothed(int step, const Sample* plane, double sigma, Sample** last, bool* cancelled) {
    Velmora_VIB_HeldPlane blurred(Velmora_VIB_FractionalGaussianBlurChannel(w, plane, progress, context, sigma));
    if (last) {
      Velmora_VIB_PlaneFree(*last);
      *last = nullptr;
    }
    *cancelled = Stop(progress, context, step, 18);
    Velmora_VIB_HeldPlane smoothed;
    if (!*cancelled) {
      smoothed.ref() = Velmora_PSFConvolver_Run(kernel, w, blurred.get(), progress, context);
      *cancelled = Stop(progress, context, step + 1, 18);
    }
    blurred.Reset();
    return *cancelled ? nullptr : smoothed.Take();
  }
};

// detail = finer - coarser, written over `into` (which is one of the two).
void Difference(const Velmora_VIB* w, const Sample* finer, const Sample* coarser, Sample* into) {
  ForPixelsParallel(w, [=](uint32_t k) { into[k] = Velmora_VIB_Sub2(finer[k], coarser[k]); });
}

}  // namespace

Velmora_WaveletPrepareResult Velmora_Wavelet_Prepare(const Velmora_VIB* image, const Velmora_VIB* tracked,
                                                     double grainRadius, double walkRadius, double walkAngle,
                                                     Velmora_WaveletPrepared* out, Velmora_VIB_ProgressFn progress,
                                                     void* context, Velmora_Wavelet_StatusFn status) {
  std::memset(out, 0, sizeof *out);
  if (status) status(context, "Initializing");
  Stop(progress, context, 0, 1);
  if (tracked &&
      (tracked->width != image->width || tracked->height != image->height || tracked->stride != image->stride))
    tracked = nullptr;
  // The whole working set is compared with the memory there is before any of
  // it is made: the system may promise more than it can give.
  if (!HOST_Kernel_MemoryFits(Velmora_Wavelet_PrepareBytes(image))) return VELMORA_WAVELET_NO_MEMORY;
  auto noMemory = [out]() {
    Velmora_Wavelet_FreePrepared(out);
    return VELMORA_WAVELET_NO_MEMORY;
  };
  if (!(out->base = Velmora_Wavelet_TryClone(image))) return noMemory();
  if (tracked) {
    const Velmora_VIB_Held e(Velmora_VIB_CloneHeaderOnly(image));
    if (!e.get()) return noMemory();
    Sample* ip[5];
    Sample* tp[5];
    Velmora_VIB_EnumerateChannels(image, ip);
    Velmora_VIB_EnumerateChannels(tracked, tp);
    // Each equalised plane goes into e as it is made.
    Sample** ep[3] = {&e.get()->red, &e.get()->green, &e.get()->blue};
    for (int c = 0; c < 3; ++c) {
      *ep[c] = nullptr;
      if (ip[c] && tp[c])
        *ep[c] = Velmora_VIB_EqualizeSNRChannel(image, ip[c], tp[c], progress, context, 0.501f, 100000);
    }
    if (!Stop(progress, context, 1, 1)) Velmora_VIB_Channel_InheritChromaCIELAB(out->base, e.get());
  }

  if (status) status(context, "Creating Gain Map");
  Stop(progress, context, 0, 1);
  bool cancelled = false;
  if (tracked) {
    // The tracked data made grey: only its red plane is read.
    Velmora_VIB_HeldPlane grey(Velmora_VIB_PlaneAlloc(tracked->stride, tracked->height));
    Velmora_VIB_Held l(grey.get() ? Velmora_Wavelet_TryClone(out->base) : nullptr);
    if (!l.get()) return noMemory();
    Sample* g = grey.get();
    ForPixelsParallel(tracked, [tracked, g](uint32_t i) {
      g[i] = Sample((int64_t(tracked->red[i]) + tracked->green[i] + tracked->blue[i]) / 3);
    });
    ForBandViews(l.get(), [](Velmora_VIB* band) { Velmora_VIB_DesaturatePerceivedSRGBLuminance(band); });
    const Velmora_VIB_HeldPlane c1(Velmora_VIB_GenerateVisualContrastMapChannel(tracked->width, tracked->height,
                                                                                tracked->stride, tracked->maxValue, g));
    const Velmora_VIB_HeldPlane c2(Velmora_VIB_GenerateVisualContrastMapChannel(
        tracked->width, tracked->height, l.get()->stride, tracked->maxValue, l.get()->red));
    l.Reset();
    grey.Reset();
    out->gain = Velmora_VIB_ContrastRatioMap(tracked, c2.get(), c1.get(), tracked->maxValue, progress, context);
    cancelled = Stop(progress, context, 1, 1);
  }

  // W: Y, B - Y, R - Y of the base.
  Velmora_VIB_Held heldW(cancelled ? nullptr : Velmora_Wavelet_TryClone(out->base));
  Velmora_VIB* w = heldW.get();
  if (!cancelled && !w) return noMemory();
  if (w)
    ForPixelsParallel(w, [w](uint32_t i) {
      const double r = double(w->red[i]), g = double(w->green[i]), b = double(w->blue[i]);
      const double lum = 0.587 * g + 0.299 * r + 0.114 * b;
      w->red[i] = Velmora_VIB_Trunc(lum);
      w->green[i] = Velmora_VIB_Trunc(b - lum);
      w->blue[i] = Velmora_VIB_Trunc(r - lum);
    });

  // Scale layers, finest first: each plane of W blurred at the scale's sigma
  // and smoothed along the walking noise, then differences of neighbouring
  // scales. Only the luminance detail is kept (the preview reads nothing
  // else); the colour differences leave their percentiles.
  Velmora_VIB_Held psf(Application_Velmora_OrbWavelet_GenerateWalkingNoisePSF(walkRadius, walkAngle + 90));
  Velmora_PSFConvolver_Held kernel(Velmora_PSFConvolver_New(psf.get(), VELMORA_PSF_PATH_AUTO));
  psf.Reset();
  ScaleBuilder scales{w, kernel.get(), progress, context};
  Velmora_VIB_HeldPlane previous[3];  // B(i - 1) of each channel (one at a time)
  bool noRoom = false;
  for (int i = 0; i < 6 && !cancelled && !noRoom; ++i)
    if (!(out->layers[i] = Velmora_VIB_CloneHeaderOnly(w))) noRoom = true;
  // Channel by channel, each finest scale first: only the scale before is
  // kept beside the one being made, and a channel of W goes as soon as its
  // coarsest scale is blurred.
  Sample* none = nullptr;
  Sample** wp[3] = {w ? &w->red : &none, w ? &w->green : &none, w ? &w->blue : &none};
  for (int c = 0; c < 3 && !cancelled && !noRoom; ++c) {
    for (int i = 0; i < 6 && !cancelled && !noRoom; ++i) {
      if (status) {
        char text[64];
        std::snprintf(text, sizeof text, "Layer %d / %d Scale Extraction", i + 1, 6);
        status(context, text);
      }
      const double sigma = std::ldexp(1.0, i - 5) * (2 * grainRadius - 0.5) + 0.5;
      Velmora_VIB_HeldPlane current(scales.Smoothed(c * 6 + i, *wp[c], sigma, i == 5 ? wp[c] : nullptr, &cancelled));
      if (cancelled) break;
      Velmora_VIB_HeldPlane detail;
      if (i == 0) {
        // W - B(0) in a plane of its own: W is blurred again at every scale.
        if (!(detail.ref() = Velmora_VIB_PlaneAlloc(w->stride, w->height))) {
          noRoom = true;
          break;
        }
        Difference(w, *wp[c], current.get(), detail.get());
      } else {
        detail.ref() = previous[c].Take();
        Difference(w, detail.get(), current.get(), detail.get());
      }
      // The coarsest scale leaves only its difference.
      if (i == 5) current.Reset();
      else previous[c].ref() = current.Take();
      if (!PlanePercentiles(w, detail.get(), out->percentile[i], c)) noRoom = true;
      if (c == 0) out->layers[i]->red = detail.Take();
    }
  }
  for (Velmora_VIB_HeldPlane& plane : previous) plane.Reset();
  kernel.reset();
  if (!cancelled && !noRoom) cancelled = Stop(progress, context, 1, 1);
  heldW.Reset();
  if (noRoom) return noMemory();
  if (cancelled) {
    Velmora_Wavelet_FreePrepared(out);
    return VELMORA_WAVELET_CANCELLED;
  }
  std::atomic<bool> grey{true};
  ForBandViews(image, [&grey](Velmora_VIB* band) {
    if (grey.load(std::memory_order_relaxed) && !Velmora_VIB_IsBlackAndWhite8Bit(band)) grey = false;
  });
  out->grey = grey ? 1 : 0;
  return VELMORA_WAVELET_READY;
}

// --- Main stage ---------------------------------------------------------------

namespace {

// The five layers shrunk into S's luminance (which starts as the base's)
// over the box x0, y0, x1, y1, each layer's removed detail blurred at its
// grain over the region and the sum of the blurs added to S's luminance in the
// box. Acc, the sum, starts as the first blur (the sum of none is 0, and the
// adds wrap, so the grouping is the one of 0 + b1 + ... + b5) and takes the
// last one in the same pass that adds it to S. Rem (a zeroed plane of the
// region) is freed; false when the callback asked to stop.
bool ShrinkAndPutBack(const Velmora_VIB* image, const Velmora_WaveletPrepared& prepared,
                      const Velmora_WaveletParams& params, const int32_t box[4], bool interleaved,
                      const Velmora_VIB& region, int32_t rx0, int32_t ry0, Velmora_VIB* s,
                      Velmora_VIB_HeldPlane& removed, Velmora_VIB_ProgressFn progress, void* context) {
  const int32_t x0 = box[0], y0 = box[1], x1 = box[2], y1 = box[3];
  auto at = [&](int32_t x, int32_t y) { return size_t(y - ry0) * size_t(region.width) + size_t(x - rx0); };
  double strength[6];
  for (int j = 0; j < 6; ++j) strength[j] = j < 5 ? params.scaleStrength[j] : 0.0;

  const int32_t n = Velmora_VIB_Workers_Count();
  Velmora_WaveletShrinkJob* jobs = Velmora_VIB_Workers_NewRecords<Velmora_WaveletShrinkJob>(n);
  Velmora_VIB_HeldBlock heldJobs(jobs);
  bool cancelled = false;
  Velmora_VIB_HeldPlane heldAcc;
  Sample*& acc = heldAcc.ref();
  bool added = false;  // the last blur added to S
  for (int32_t k = 1; k <= 5 && !cancelled; ++k) {
    const int32_t a = k - 1;
    Velmora_WaveletShrinkJob& r = jobs[0];
    r = Velmora_WaveletShrinkJob{};
    r.prepared = &prepared;
    r.params = &params;
    r.layer = a;
    r.x0 = x0, r.y0 = y0, r.x1 = x1, r.y1 = y1;
    r.count = n;
    r.interleaved = interleaved ? 1 : 0;
    r.removed = removed.get();
    r.regionX = rx0, r.regionY = ry0, r.regionStride = region.stride;
    r.work = s;
    r.noise = Velmora_VIB_Trunc(double(Velmora_VIB_Trunc(double(image->maxValue) * params.noiseLevel)) * 0.001);
    r.percentileIndex = Velmora_Wavelet_PercentileIndex(strength[a]);
    for (int j = 0; j < 6; ++j) {
      const double dj = double(a - j);
      r.weight[j] = j == a                   ? 1.0
                    : params.scaleSpread > 0 ? std::exp(-kLn2 * dj * dj / (params.scaleSpread * params.scaleSpread))
                                             : 0.0;
      r.factor[j] = j == 5 ? 100.0 : (256 - strength[j]) * 0.390625;
    }
    r.progress = progress;
    r.context = context;
    if (interleaved) {
      Velmora_VIB_Workers_RunIndexed(Velmora_Wavelet_ShrinkThread, jobs, n, &Velmora_WaveletShrinkJob::index);
    } else {
      // Runs of rows of the box, taken one at a time by the workers.
      const int32_t rows = RunRows(x1 - x0);
      Velmora_VIB_Workers_ForItems((y1 - y0 + rows - 1) / rows, [&](int32_t, int32_t item) {
        Velmora_WaveletShrinkJob job = jobs[0];
        job.firstRow = y0 + item * rows;
        job.endRow = std::min(y1, job.firstRow + rows);
        Velmora_Wavelet_ShrinkThread(&job);
        return true;
      });
    }
    cancelled = Stop(progress, context, k, 5);
    if (!cancelled) {
      Velmora_VIB_HeldPlane heldBlurred(Velmora_VIB_FractionalGaussianBlurChannel(
          &region, removed.get(), progress, context, 0.5 + (params.grainSize - 0.5) * (1.0 / 3.0) * k));
      if (!acc) {
        acc = heldBlurred.Take();
        continue;
      }
      const Sample* blurred = heldBlurred.get();
      ForBandRows(x1 - x0, y1 - y0, [&](int32_t first, int32_t end) {
        for (int32_t y = y0 + first; y < y0 + end; ++y)
          for (int32_t x = x0; x < x1; ++x) {
            const size_t i = at(x, y);
            const Sample sum = Velmora_VIB_Add2(acc[i], blurred[i]);
            if (k < 5) {
              acc[i] = sum;
            } else {
              const uint32_t p = Velmora_VIB_Index(s, x, y);
              s->red[p] = Velmora_VIB_Add2(s->red[p], sum);
            }
          }
      });
      heldBlurred.Reset();
      added = k == 5;
    }
  }
  heldJobs.Reset();
  removed.Reset();
  heldAcc.Reset();
  return !(cancelled || !added || Stop(progress, context, 1, 1));
}

}  // namespace

Velmora_VIB* Velmora_Wavelet_Preview(const Velmora_VIB* image, const Velmora_WaveletPrepared& prepared,
                                     const Velmora_WaveletParams& params, const int32_t box[4],
                                     Velmora_VIB_ProgressFn progress, void* context, bool interleaved, bool* noMemory,
                                     Velmora_WaveletPreviewCache* cache) {
  if (noMemory) *noMemory = false;
  if (Stop(progress, context, 0, 1) || !prepared.base || !prepared.layers[5]) return nullptr;
  int32_t x0, y0, x1, y1;
  SortedBox(box, &x0, &y0, &x1, &y1);
  x0 = std::max(x0, 0), y0 = std::max(y0, 0);
  x1 = std::min(x1, prepared.base->width), y1 = std::min(y1, prepared.base->height);
  if (x1 - x0 <= 0 || y1 - y0 <= 0) return nullptr;
  // The luminance an earlier preview left, when only the controls that come
  // after it have moved since; else what it kept goes before anything is made.
  const int32_t sorted[4] = {x0, y0, x1, y1};
  const bool kept = cache && WaveletPreviewCacheHolds(*cache, image, prepared, params, sorted);
  if (cache && !kept) Velmora_Wavelet_FreePreviewCache(cache);

  const bool whole = x0 == 0 && y0 == 0 && x1 == image->width && y1 == image->height &&
                     image->width == prepared.base->width && image->height == prepared.base->height &&
                     image->stride == prepared.base->stride;
  // The removed detail is blurred over the box and the widest blur's reach
  // around it (within the image): a blur's output inside the box reads nothing
  // farther, and Rem is 0 outside the box, so the box gets the same samples as
  // from a blur of the whole plane.
  int64_t reach = 0;
  for (int32_t k = 1; k <= 5; ++k)
    reach = std::max<int64_t>(reach, Velmora_VIB_BlurRadius(0.5 + (params.grainSize - 0.5) * (1.0 / 3.0) * k));
  Velmora_VIB region = *prepared.base;
  region.red = region.green = region.blue = region.alpha = region.lum = nullptr;
  region.metadata = nullptr, region.metadataLength = 0;
  const int32_t rx0 = int32_t(std::max<int64_t>(0, x0 - reach)), ry0 = int32_t(std::max<int64_t>(0, y0 - reach));
  region.width = int32_t(std::min<int64_t>(region.width, x1 + reach)) - rx0;
  region.height = int32_t(std::min<int64_t>(region.height, y1 + reach)) - ry0;
  region.stride = region.width;

  // The working set (the luminance of S, and over the region Acc, Rem and
  // its blur; then S's colour differences, the equalised colour of the box
  // and the equalisation's two maps, on crops of the box unless it is the
  // whole image) against the memory there is.
  const uint64_t boxBytes = uint64_t(x1 - x0) * uint64_t(y1 - y0) * sizeof(Sample);
  auto refuse = [noMemory]() -> Velmora_VIB* {
    if (noMemory) *noMemory = true;
    return nullptr;
  };
  // A luminance to keep for the next preview is the box's samples more;
  // without the room for them nothing is kept.
  const bool keep = cache && !kept &&
                    HOST_Kernel_MemoryFits(PlaneBytes(prepared.base) * 3 + PlaneBytes(&region) * 3 + boxBytes +
                                           (whole ? PlaneBytes(prepared.base) * 5 : boxBytes * 11));
  if (!HOST_Kernel_MemoryFits(PlaneBytes(prepared.base) * 3 + (kept ? 0 : PlaneBytes(&region) * 3) +
                              (whole ? PlaneBytes(prepared.base) * 5 : boxBytes * 11)))
    return refuse();
  // S holds only its luminance while the layers are shrunk: its colour
  // differences come from the base afterwards, when Acc and Rem are gone.
  // The luminance of the base before the shrinkage is not kept either: the
  // blend recomputes it (Lum).
  Velmora_VIB_Held held(Velmora_VIB_CloneHeaderOnly(prepared.base));
  if (held.get() && !(held.get()->red = Velmora_VIB_PlaneAlloc(held.get()->stride, held.get()->height))) held.Reset();
  Velmora_VIB* s = held.get();
  const Velmora_VIB* base = prepared.base;
  if (kept) {
    if (!s) return refuse();
    ++cache->uses;
    // Outside the box S keeps the base's luminance.
    const size_t width = size_t(x1 - x0);
    ForRowBands(s, [&](int32_t first, int32_t end) {
      for (int32_t y = first; y < end; ++y) {
        Sample* row = s->red + Velmora_VIB_Index(s, 0, y);
        if (y < y0 || y >= y1) {
          for (int32_t x = 0; x < s->width; ++x) row[x] = Lum(base, Velmora_VIB_Index(s, x, y));
          continue;
        }
        for (int32_t x = 0; x < x0; ++x) row[x] = Lum(base, Velmora_VIB_Index(s, x, y));
        std::memcpy(row + x0, cache->luminance + size_t(y - y0) * width, width * sizeof(Sample));
        for (int32_t x = x1; x < s->width; ++x) row[x] = Lum(base, Velmora_VIB_Index(s, x, y));
      }
    });
  } else {
    // Rem, the box's samples rewritten by every layer.
    Velmora_VIB_HeldPlane removed(s ? TryPlaneZero(&region) : nullptr);
    if (!removed.get()) return refuse();
    ForPixelsParallel(s, [s, base](uint32_t i) { s->red[i] = Lum(base, i); });
    if (!ShrinkAndPutBack(image, prepared, params, sorted, interleaved, region, rx0, ry0, s, removed, progress,
                          context))
      return nullptr;
    if (keep && !WaveletPreviewCacheKeep(cache, s, image, prepared, params, sorted)) return refuse();
  }
  // S's colour differences (and the base's alpha and luminance planes).
  if (!(s->green = Velmora_VIB_PlaneAlloc(s->stride, s->height)) ||
      !(s->blue = Velmora_VIB_PlaneAlloc(s->stride, s->height)) ||
      (base->alpha && !(s->alpha = Velmora_VIB_PlaneAlloc(s->stride, s->height))) ||
      (base->lum && !(s->lum = Velmora_VIB_PlaneAlloc(s->stride, s->height))))
    return refuse();
  // A few rows at a time, while they are in the cache: the blend with the
  // unprocessed luminance in the box, the colour differences, then the
  // conversion to RGB, the cap and the grey of those rows (all per pixel).
  const double cap = 1 - params.originalShare;
  const bool grey = params.grey != 0;
  ForRowBands(s, [&](int32_t bandFirst, int32_t bandEnd) {
    constexpr int32_t kRows = 8;
    for (int32_t first = bandFirst; first < bandEnd; first += kRows) {
      const int32_t end = std::min(bandEnd, first + kRows);
      for (int32_t y = first; y < end; ++y) {
        const uint32_t row = Velmora_VIB_Index(s, 0, y);
        if (y >= y0 && y < y1)
          for (int32_t x = x0; x < x1; ++x) {
            const uint32_t i = row + uint32_t(x);
            const Sample gain = prepared.gain ? prepared.gain[i] : s->maxValue;
            float g = float(double(gain) * (1.0 / 32768));
            if (double(g) > cap) g = float(cap);
            if (g > 0) {
              const float ys = float(s->red[i]), yo = float(Lum(base, i));
              s->red[i] = Velmora_VIB_Trunc(double(yo) * (1.0 - double(g)) + double(ys * g));
            }
          }
        for (int32_t x = 0; x < s->width; ++x) {
          const uint32_t i = row + uint32_t(x);
          const double r = double(base->red[i]), b = double(base->blue[i]);
          const double lum = LumOf(base, i);
          s->green[i] = Velmora_VIB_Trunc(b - lum);
          s->blue[i] = Velmora_VIB_Trunc(r - lum);
        }
      }
      const size_t stride = size_t(uint32_t(s->stride)), from = size_t(first) * stride,
                   n = size_t(end - first) * stride;
      if (s->alpha) std::memcpy(s->alpha + from, base->alpha + from, n * sizeof(Sample));
      if (s->lum) std::memcpy(s->lum + from, base->lum + from, n * sizeof(Sample));
      Velmora_VIB rows = Velmora_Wavelet_BandOf(s, first, end);
      Velmora_VIB_Channel_YCbYCr2RGB(&rows, 0.299, 0.114);
      Velmora_VIB_Cap(&rows, rows.maxValue);
      if (grey) Velmora_VIB_Desaturate(&rows, 0.0, 0.299, 0.114);
    }
  });

  // Colour of the box from an SNR-equalised copy of the image: on crops of
  // the box, or on the image and S themselves when the box is all of it.
  Velmora_VIB_Held ca(whole ? nullptr : Velmora_VIB_Crop(image, x0, y0, x1 - x0, y1 - y0));
  Velmora_VIB_Held crop(whole ? nullptr : Velmora_VIB_Crop(s, x0, y0, x1 - x0, y1 - y0));
  Velmora_VIB* b = whole ? s : crop.get();
  const Velmora_VIB* a = whole ? image : ca.get();
  const float q = float(0.1 * params.colourStrength);
  Velmora_VIB_Held e;
  const Velmora_VIB* colour = a;
  if (whole && q != 0 && Velmora_Wavelet_ColourInStrips(image, s, q, progress, context)) {
    colour = nullptr;  // done
  } else if (q != 0) {
    e.ref() = Velmora_VIB_CloneHeaderOnly(a);
    if (!e.get()) return refuse();
    Sample* ap[5];
    Sample* bp[5];
    Velmora_VIB_EnumerateChannels(a, ap);
    Velmora_VIB_EnumerateChannels(b, bp);
    Sample** ep[3] = {&e.get()->red, &e.get()->green, &e.get()->blue};
    for (int c = 0; c < 3; ++c)
      if (ap[c] && bp[c]) *ep[c] = Velmora_VIB_EqualizeSNRChannel(a, ap[c], bp[c], progress, context, q, 100000);
    colour = e.get();
  }
  if (colour) {
    Velmora_VIB_Channel_InheritChromaCIELAB(b, colour);
    Velmora_VIB_Cap(b, b->maxValue);
  }
  ca.Reset();
  e.Reset();
  if (b != s) {
    Velmora_VIB_Paste(s, b, x0, y0);
    crop.Reset();
  }
  if (Stop(progress, context, 1, 1)) return nullptr;
  return held.Take();
}

void Velmora_Wavelet_CopyPixels(Velmora_VIB* dst, const Velmora_VIB* src) {
  if (dst->width != src->width || dst->height != src->height || dst->stride != src->stride) {
    Velmora_VIB_Paste(dst, src, 0, 0);
    return;
  }
  ForRowBands(dst, [&](int32_t first, int32_t end) {
    Velmora_VIB to = Velmora_Wavelet_BandOf(dst, first, end);
    const Velmora_VIB from = Velmora_Wavelet_BandOf(src, first, end);
    Velmora_VIB_Paste(&to, &from, 0, 0);
  });
}

void Velmora_Wavelet_DrawBox(Velmora_VIB* view, const Velmora_VIB* source, const int32_t box[4], bool dragging) {
  Velmora_Wavelet_CopyPixels(view, source);
  int32_t x0, y0, x1, y1;
  SortedBox(box, &x0, &y0, &x1, &y1);
  const Sample max = view->maxValue;
  ForRowBands(view, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < view->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(view, x, y);
        if (dragging) {
          if (x >= x0 && x < x1 && y >= y0 && y < y1) view->green[i] = Sample((3 * int64_t(view->green[i]) + max) / 4);
        } else if (x < x0 || x > x1 || y < y0 || y > y1) {
          view->red[i] = Sample(3 * int64_t(view->red[i]) / 4);
          view->green[i] = Sample(3 * int64_t(view->green[i]) / 4);
          view->blue[i] = Sample(3 * int64_t(view->blue[i]) / 4);
        }
      }
  });
}
