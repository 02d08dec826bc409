// The wavelet denoiser's expensive stage and main-stage preview as they were
// before their speed and memory work, kept unchanged as the oracle that the
// tests hold the tool's results to, bit for bit.
#include "wavelet_oracle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

namespace wavelet_oracle {

// Splits an image into a brightness plane and two colour differences, blurs each at six growing
// scales and keeps the differences between neighbouring scales with their percentile tables.
// Prepare does this slow part once and leaves it in a Velmora_WaveletPrepared, which Preview only
// reads, so one preparation can serve many previews until FreePrepared. Preview shrinks the
// brightness detail of layers 0 to 4 inside a box over several workers, returns the removed part
// blurred, mixes in some of the original and restores colour. Both poll the progress callback
// between steps and drop their partial results on a stop.
typedef Velmora_VIB_Sample Sample;

namespace {

constexpr double kLn2 = 0.6931471805599453;

// True means the caller should give up. Some callers ignore the answer and rely on a later poll to
// end the run.
bool OracleStop(Velmora_VIB_ProgressFn progress, void* context, int32_t done, int32_t total) {
  return Velmora_VIB_ReportProgress(progress, context, done, total);
}

// Writes the truncated mean to all three planes, so 10, 10, 12 becomes 10 and any one plane then
// stands for the image. The first term is widened so that the sum is taken in 64 bits.
void MakeGreyAverage(Velmora_VIB* image) {
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      const Sample v = Sample((int64_t(image->red[i]) + image->green[i] + image->blue[i]) / 3);
      image->red[i] = image->green[i] = image->blue[i] = v;
    }
}

// Accepts the two corners in either order: {70, 61, 9, 5} gives x 9 to 70 and y 5 to 61. It does
// not clamp to an image; Preview does that itself.
void SortedBox(const int32_t box[4], int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
  *x0 = std::min(box[0], box[2]);
  *x1 = std::max(box[0], box[2]);
  *y0 = std::min(box[1], box[3]);
  *y1 = std::max(box[1], box[3]);
}

// An image of the source's size whose colour planes may not be had: null
// instead of ending the process.
Velmora_VIB* TryNewLike(const Velmora_VIB* like) {
  Velmora_VIB* image = Velmora_VIB_CloneHeaderOnly(like);
  if (!image) return nullptr;
  image->red = Velmora_VIB_PlaneAlloc(like->stride, like->height);
  image->green = Velmora_VIB_PlaneAlloc(like->stride, like->height);
  image->blue = Velmora_VIB_PlaneAlloc(like->stride, like->height);
  // One missing plane makes the whole image useless, so the header and whatever planes were had
  // are given back together.
  if (!image->red || !image->green || !image->blue) {
    Velmora_VIB_Free(image);
    return nullptr;
  }
  return image;
}

}  // namespace

// --- Expensive stage ----------------------------------------------------------

void Percentiles(const Velmora_VIB* layer, int64_t out[100][3]) {
  // Above 16 bits the magnitudes fall into 65536 bins; at 30 bits the shift is 14, so each bin
  // spans 16384 levels. At 16 bits or fewer the shift is 1 and each bin spans two levels.
  const int bits = layer->bitsPerChannel;
  const int32_t bins = bits > 16 ? 65536 : 1 << (bits - 1);
  const int shift = bits > 16 ? bits - 16 : 1;
  const Sample* planes[3] = {layer->red, layer->green, layer->blue};
  int64_t* count = static_cast<int64_t*>(std::calloc(size_t(bins), sizeof(int64_t)));
  if (!count) Velmora_VIB_OutOfMemory();
  const int64_t n = int64_t(layer->width) * layer->height;
  for (int c = 0; c < 3; ++c) {
    std::fill(count, count + bins, 0);
    for (int32_t y = 0; y < layer->height; ++y)
      for (int32_t x = 0; x < layer->width; ++x) {
        const int64_t d = planes[c][Velmora_VIB_Index(layer, x, y)];
        // Negating in unsigned arithmetic keeps the magnitude defined even for the most negative
        // 64-bit value, whose positive counterpart does not fit in int64_t.
        const uint64_t m = d < 0 ? uint64_t(0) - uint64_t(d) : uint64_t(d);
        count[std::min<uint64_t>(m >> shift, uint64_t(bins - 1))]++;
      }
    int64_t seen = 0;
    int32_t l = 0;
    // Entry p is written before the scan moves on, so it holds the lower edge of the bin where p
    // percent of the pixels was passed, and entry 0 is always 0. The scan steps before it adds, so
    // bin 0 is never counted although n includes its pixels. A plane of zeros therefore has the
    // top bin in every entry from 1 on.
    for (int p = 0; p < 100; ++p) {
      out[p][c] = int64_t(l) << shift;
      while (seen < n * (p + 1) / 100 && l < bins - 1) {
        ++l;
        seen += count[l];
      }
    }
  }
  std::free(count);
}

// Also serves Prepare when only some layers exist, which works because Prepare zeroes the struct
// first. The pointers are cleared afterwards, which is how Preview recognises a struct without
// data; the percentiles and the grey flag stay as they were.
void FreePrepared(Velmora_WaveletPrepared* prepared) {
  Velmora_VIB_Free(prepared->base);
  prepared->base = nullptr;
  for (Velmora_VIB*& layer : prepared->layers) {
    Velmora_VIB_Free(layer);
    layer = nullptr;
  }
  Velmora_VIB_PlaneFree(prepared->gain);
  prepared->gain = nullptr;
}

Velmora_WaveletPrepareResult Prepare(const Velmora_VIB* image, const Velmora_VIB* tracked, double grainRadius,
                                     double walkRadius, double walkAngle, Velmora_WaveletPrepared* out,
                                     Velmora_VIB_ProgressFn progress, void* context, Velmora_Wavelet_StatusFn status) {
  // Earlier contents are overwritten, not freed, so a struct in use must go through FreePrepared
  // before it is passed in again.
  std::memset(out, 0, sizeof *out);
  if (status) status(context, "Initializing");
  OracleStop(progress, context, 0, 1);
  // Tracked data of another size or stride is treated as absent. The code below indexes both
  // images with the same offsets and passes one image's width with the other's stride, which only
  // works when the layouts agree.
  if (tracked &&
      (tracked->width != image->width || tracked->height != image->height || tracked->stride != image->stride))
    tracked = nullptr;
  // The six layers are the bulk of the memory: had first, or refused.
  for (Velmora_VIB*& layer : out->layers)
    if (!(layer = TryNewLike(image))) {
      FreePrepared(out);
      return VELMORA_WAVELET_NO_MEMORY;
    }
  out->base = Velmora_VIB_Clone(image);
  if (tracked) {
    Velmora_VIB* e = Velmora_VIB_CloneHeaderOnly(image);
    if (!e) Velmora_VIB_OutOfMemory();
    Sample* ip[5];
    Sample* tp[5];
    Sample* ep[5] = {};
    Velmora_VIB_EnumerateChannels(image, ip);
    Velmora_VIB_EnumerateChannels(tracked, tp);
    for (int c = 0; c < 3; ++c)
      if (ip[c] && tp[c])
        ep[c] = Velmora_VIB_EqualizeSNRChannel(image, ip[c], tp[c], progress, context, 0.501f, 100000);
    e->red = ep[0], e->green = ep[1], e->blue = ep[2];
    // A stop here only skips the colour transfer; the poll after the gain map is the one that ends
    // the run.
    if (!OracleStop(progress, context, 1, 1)) Velmora_VIB_Channel_InheritChromaCIELAB(out->base, e);
    Velmora_VIB_Free(e);
  }

  // W: Y, B - Y, R - Y of the base.
  Velmora_VIB* w = Velmora_VIB_Clone(out->base);
  // Works in place, so the three samples are read before any is written. Afterwards red holds
  // brightness, and green and blue hold signed differences that go negative where a colour is
  // darker than the brightness.
  for (int32_t y = 0; y < w->height; ++y)
    for (int32_t x = 0; x < w->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(w, x, y);
      const double r = double(w->red[i]), g = double(w->green[i]), b = double(w->blue[i]);
      const double lum = 0.587 * g + 0.299 * r + 0.114 * b;
      w->red[i] = Velmora_VIB_Trunc(lum);
      w->green[i] = Velmora_VIB_Trunc(b - lum);
      w->blue[i] = Velmora_VIB_Trunc(r - lum);
    }

  if (status) status(context, "Creating Gain Map");
  OracleStop(progress, context, 0, 1);
  bool cancelled = false;
  if (tracked) {
    Velmora_VIB* t = Velmora_VIB_Clone(tracked);
    MakeGreyAverage(t);
    Velmora_VIB* l = Velmora_VIB_Clone(out->base);
    Velmora_VIB_DesaturatePerceivedSRGBLuminance(l);
    // Both images are grey by now, so the red plane alone is enough for the contrast maps.
    Sample* c1 = Velmora_VIB_GenerateVisualContrastMapChannel(t->width, t->height, t->stride, t->maxValue, t->red);
    Sample* c2 = Velmora_VIB_GenerateVisualContrastMapChannel(t->width, t->height, l->stride, t->maxValue, l->red);
    out->gain = Velmora_VIB_ContrastRatioMap(t, c2, c1, t->maxValue, progress, context);
    cancelled = OracleStop(progress, context, 1, 1);
    Velmora_VIB_PlaneFree(c1);
    Velmora_VIB_PlaneFree(c2);
    Velmora_VIB_Free(l);
    Velmora_VIB_Free(t);
  }

  // Scale layers: each plane of W blurred at the scale's sigma and smoothed
  // along the walking noise, then differences of neighbouring scales.
  Velmora_VIB* kernel = Application_Velmora_OrbWavelet_GenerateWalkingNoisePSF(walkRadius, walkAngle + 90);
  Sample* wp[3] = {w->red, w->green, w->blue};
  for (int i = 0; i < 6 && !cancelled; ++i) {
    if (status) {
      char text[64];
      std::snprintf(text, sizeof text, "Layer %d / %d Scale Extraction", i + 1, 6);
      status(context, text);
    }
    // Sigma runs from just above 0.5 up to twice the grain radius, its distance from 0.5 doubling
    // at each scale. For a radius of 0.8 the bracket is 1.1, giving about 0.53 at i = 0 and 1.6 at
    // i = 5.
    const double sigma = std::ldexp(1.0, i - 5) * (2 * grainRadius - 0.5) + 0.5;
    Sample* lp[3] = {out->layers[i]->red, out->layers[i]->green, out->layers[i]->blue};
    for (int c = 0; c < 3 && !cancelled; ++c) {
      Sample* blurred = Velmora_VIB_FractionalGaussianBlurChannel(w, wp[c], progress, context, sigma);
      cancelled = OracleStop(progress, context, i * 3 + c, 18);
      if (!cancelled) {
        Sample* smoothed = Velmora_VIB_ConvolveChannelWithPSFAuto(w, blurred, kernel, progress, context);
        std::memcpy(lp[c], smoothed, Velmora_VIB_PlaneSamples(w) * sizeof(Sample));
        Velmora_VIB_PlaneFree(smoothed);
        cancelled = OracleStop(progress, context, i * 3 + c + 1, 18);
      }
      Velmora_VIB_PlaneFree(blurred);
    }
  }
  Velmora_VIB_Free(kernel);
  if (!cancelled) {
    // Goes from the coarsest layer down because each difference needs the next finer layer while
    // that still holds its blur. Upwards, layer i - 1 would already be a difference. Layer 0 is
    // taken against the unblurred plane of w, which is why w is freed only after this.
    for (int i = 5; i >= 0; --i) {
      Sample* lp[3] = {out->layers[i]->red, out->layers[i]->green, out->layers[i]->blue};
      for (int c = 0; c < 3; ++c) {
        const Sample* finer = i == 0 ? wp[c]
                                     : (c == 0   ? out->layers[i - 1]->red
                                        : c == 1 ? out->layers[i - 1]->green
                                                 : out->layers[i - 1]->blue);
        for (int32_t y = 0; y < w->height; ++y)
          for (int32_t x = 0; x < w->width; ++x) {
            const uint32_t k = Velmora_VIB_Index(w, x, y);
            lp[c][k] = Velmora_VIB_Sub2(finer[k], lp[c][k]);
          }
      }
    }
    for (int i = 0; i < 6; ++i) Percentiles(out->layers[i], out->percentile[i]);
    cancelled = OracleStop(progress, context, 1, 1);
  }
  Velmora_VIB_Free(w);
  if (cancelled) {
    FreePrepared(out);
    return VELMORA_WAVELET_CANCELLED;
  }
  out->grey = Velmora_VIB_IsBlackAndWhite8Bit(image) ? 1 : 0;
  return VELMORA_WAVELET_READY;
}

// --- Main stage ---------------------------------------------------------------

namespace {

// One worker's share of the shrinkage of layer a.
struct ReSynthJob {
  const Velmora_WaveletPrepared* prepared;
  const Velmora_WaveletParams* params;
  int32_t layer;
  int32_t x0, y0, x1, y1;
  int32_t firstRow, endRow;  // row bands
  int32_t index, count;      // interleaved columns (when interleaved)
  uint8_t interleaved;
  Sample* removed;  // Rem
  Velmora_VIB* work;
  Sample noise;  // W0
  int32_t percentileIndex;
  double weight[6];  // w[a][j]
  double factor[6];  // m_j
  Velmora_VIB_ProgressFn progress;
  void* context;
};

// The product can exceed 64 bits, so it is formed in 128 and clamped after the shift. The shift
// rounds negative values down, and the other branch uses floor to do likewise: -3 shifted by one
// bit gives -2.
inline int64_t LocalLevel(Sample w0, Sample gain, int bits) {
#if defined(__SIZEOF_INT128__)
  const __int128 v = (__int128(w0) * __int128(gain)) >> bits;
  return v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : int64_t(v);
#else
  return Velmora_VIB_TruncI64(std::floor(double(w0) * double(gain) / std::ldexp(1.0, bits)));
#endif
}

void ShrinkPixel(const ReSynthJob& job, int32_t x, int32_t y) {
  const Velmora_WaveletPrepared& pr = *job.prepared;
  const Velmora_VIB* s = job.work;
  const uint32_t p = Velmora_VIB_Index(s, x, y);
  const Sample gain = pr.gain ? pr.gain[p] : s->maxValue;
  int64_t wt = LocalLevel(job.noise, gain, s->bitsPerChannel);
  // The level divides the activity below, so 0 is raised to 1.
  if (wt == 0) wt = 1;
  const int64_t t = pr.percentile[job.layer][job.percentileIndex][0];
  const int64_t z = pr.layers[job.layer]->red[p];
  int64_t zn = z;
  // Detail no larger than the layer's brightness percentile is left alone; only what rises above
  // it can be shrunk.
  if ((z < 0 ? -z : z) > t) {
    double sum = 0;
    for (int j = 0; j < 6; ++j) {
      // Truncating the product and then every partial sum is part of the result; a sum kept in
      // floating point throughout could end on another integer. The factors are percentages, hence
      // the division by 100 afterwards.
      const double d = double(Velmora_VIB_TruncI64(double(pr.layers[j]->red[p]) * job.factor[j]));
      sum = double(Velmora_VIB_TruncI64(std::fabs(d) * job.weight[j] + sum));
    }
    const int64_t activity = int64_t(sum) / 100;
    // Where the activity exceeds the local level the detail counts as signal and stays. Otherwise
    // it is pulled towards the threshold in proportion: z = 1000, t = 200, activity 300 and level
    // 600 give c = 0.5 and a new value of 600, or -600 for z = -1000.
    if (!(wt < activity)) {
      const double c = double(activity) / double(wt);
      zn = z >= 0 ? Velmora_VIB_TruncI64(c * double(z) + (1 - c) * double(t))
                  : Velmora_VIB_TruncI64(c * double(z) - (1 - c) * double(t));
    }
  }
  // Whatever leaves the work plane enters removed, so the sum of the two stays the same at every
  // pixel.
  s->red[p] = Velmora_VIB_Sample(int64_t(s->red[p]) + (zn - z));
  job.removed[p] = Velmora_VIB_Sample(int64_t(job.removed[p]) + (z - zn));
}

void ReSynthThread(void* record) {
  const ReSynthJob& job = *static_cast<const ReSynthJob*>(record);
  const int32_t height = job.work->height;
  const int32_t first = job.interleaved ? job.y0 : job.firstRow, end = job.interleaved ? job.y1 : job.endRow;
  for (int32_t y = first; y < end; ++y) {
    // Polls on every eighth row. A stop ends only this worker's share; Preview polls again itself
    // after the pass to decide whether to discard it.
    if ((y & 7) == 0 && OracleStop(job.progress, job.context, y, height)) return;
    if (job.interleaved)
      for (int32_t x = job.x0 + job.index; x < job.x1; x += job.count) ShrinkPixel(job, x, y);
    else
      for (int32_t x = job.x0; x < job.x1; ++x) ShrinkPixel(job, x, y);
  }
}

}  // namespace

// Returns a full-size image that the caller frees, or null for a stop, an empty box or a struct
// without data.
Velmora_VIB* Preview(const Velmora_VIB* image, const Velmora_WaveletPrepared& prepared,
                     const Velmora_WaveletParams& params, const int32_t box[4], Velmora_VIB_ProgressFn progress,
                     void* context, bool interleaved) {
  if (OracleStop(progress, context, 0, 1) || !prepared.base || !prepared.layers[5]) return nullptr;
  int32_t x0, y0, x1, y1;
  SortedBox(box, &x0, &y0, &x1, &y1);
  // The box is clamped to the image and half-open from here on: x1 and y1 are the first column and
  // row outside it.
  x0 = std::max(x0, 0), y0 = std::max(y0, 0);
  x1 = std::min(x1, prepared.base->width), y1 = std::min(y1, prepared.base->height);
  if (x1 - x0 <= 0 || y1 - y0 <= 0) return nullptr;

  Velmora_VIB* s = Velmora_VIB_Clone(prepared.base);
  Velmora_VIB_Channel_RGB2YCbYCr(s, 0.299, 0.114);
  // Keeps the untouched brightness for the final mix, since the passes below change s in place.
  Velmora_VIB* o = Velmora_VIB_Clone(s);
  Sample* acc = Velmora_VIB_PlaneNewZero(s);
  double strength[6];
  for (int j = 0; j < 6; ++j) strength[j] = j < 5 ? params.scaleStrength[j] : 0.0;

  const int32_t n = Velmora_VIB_Workers_Count();
  ReSynthJob* jobs = Velmora_VIB_Workers_NewRecords<ReSynthJob>(n);
  bool cancelled = false;
  // Layers 0 to 4 are shrunk one after another in the same work plane. Layer 5 is never shrunk and
  // only adds to the activity.
  for (int32_t k = 1; k <= 5 && !cancelled; ++k) {
    const int32_t a = k - 1;
    Sample* removed = Velmora_VIB_PlaneNewZero(s);
    ReSynthJob& r = jobs[0];
    r = ReSynthJob{};
    r.prepared = &prepared;
    r.params = &params;
    r.layer = a;
    r.x0 = x0, r.y0 = y0, r.x1 = x1, r.y1 = y1;
    r.count = n;
    r.interleaved = interleaved ? 1 : 0;
    r.removed = removed;
    r.work = s;
    // noiseLevel counts thousandths of the maximum, so 25 means 2.5 percent. Both truncations
    // affect the integer that results.
    r.noise = Velmora_VIB_Trunc(double(Velmora_VIB_Trunc(double(image->maxValue) * params.noiseLevel)) * 0.001);
    // More strength picks a lower percentile and so a lower threshold: 2.56 x 95 gives index 4,
    // and 0 gives 99.
    r.percentileIndex = Velmora_Wavelet_PercentileIndex(strength[a]);
    for (int j = 0; j < 6; ++j) {
      const double dj = double(a - j);
      // A layer counts fully for itself, and the weight halves at a distance of scaleSpread: with
      // a spread of 3, a layer three steps away weighs 0.5. A spread of 0 must skip the formula,
      // which would divide by zero.
      r.weight[j] = j == a                   ? 1.0
                    : params.scaleSpread > 0 ? std::exp(-kLn2 * dj * dj / (params.scaleSpread * params.scaleSpread))
                                             : 0.0;
      // Maps strength 0 to 256 onto 100 to 0, so a strongly denoised layer says little about
      // activity: 2.56 x 95 leaves 5.
      r.factor[j] = j == 5 ? 100.0 : (256 - strength[j]) * 0.390625;
    }
    r.progress = progress;
    r.context = context;
    if (interleaved) {
      Velmora_VIB_Workers_RunIndexed(ReSynthThread, jobs, n, &ReSynthJob::index);
    } else {
      // Row bands over the box: rows y0 + first .. y0 + end of each band.
      for (int32_t i = 0; i < n; ++i) {
        if (i > 0) jobs[i] = jobs[0];
        Velmora_VIB_Workers_Band(y1 - y0, n, i, &jobs[i].firstRow, &jobs[i].endRow);
        // The band is counted from the top of the box, while the worker loops over image rows.
        jobs[i].firstRow += y0, jobs[i].endRow += y0;
      }
      Velmora_VIB_Workers_Run(ReSynthThread, jobs, sizeof(ReSynthJob), n);
    }
    cancelled = OracleStop(progress, context, k, 5);
    if (!cancelled) {
      // The removed grain comes back softened, wider for coarser layers. With a grainSize of 2,
      // sigma is 1 for k = 1, 2 for k = 3 and 3 for k = 5. The blur spreads past the box, but only
      // samples inside it are added up.
      Sample* blurred = Velmora_VIB_FractionalGaussianBlurChannel(s, removed, progress, context,
                                                                  0.5 + (params.grainSize - 0.5) * (1.0 / 3.0) * k);
      for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
          const uint32_t i = Velmora_VIB_Index(s, x, y);
          acc[i] = Velmora_VIB_Add2(acc[i], blurred[i]);
        }
      Velmora_VIB_PlaneFree(blurred);
    }
    Velmora_VIB_PlaneFree(removed);
  }
  std::free(jobs);
  if (cancelled || OracleStop(progress, context, 1, 1)) {
    Velmora_VIB_PlaneFree(acc);
    Velmora_VIB_Free(o);
    Velmora_VIB_Free(s);
    return nullptr;
  }
  // Limits the denoised share so that at least originalShare of the original brightness remains in
  // the mix: 0.1 caps g at 0.9. Below the cap the gain map decides, a gain of 16384 giving 0.5.
  const double cap = 1 - params.originalShare;
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) {
      const uint32_t i = Velmora_VIB_Index(s, x, y);
      s->red[i] = Velmora_VIB_Add2(s->red[i], acc[i]);
      const Sample gain = prepared.gain ? prepared.gain[i] : s->maxValue;
      float g = float(double(gain) * (1.0 / 32768));
      if (double(g) > cap) g = float(cap);
      if (g > 0) {
        const float ys = float(s->red[i]), yo = float(o->red[i]);
        // The second product is rounded to float before it is widened, while the first is formed
        // in double. Doing both in one precision could change the last bits.
        s->red[i] = Velmora_VIB_Trunc(double(yo) * (1.0 - double(g)) + double(ys * g));
      }
    }
  Velmora_VIB_PlaneFree(acc);
  Velmora_VIB_Free(o);
  Velmora_VIB_Channel_YCbYCr2RGB(s, 0.299, 0.114);
  Velmora_VIB_Cap(s, s->maxValue);
  if (params.grey) Velmora_VIB_Desaturate(s, 0.0, 0.299, 0.114);

  // Colour of the box from an SNR-equalised copy of the image.
  Velmora_VIB* a = Velmora_VIB_Crop(image, x0, y0, x1 - x0, y1 - y0);
  Velmora_VIB* b = Velmora_VIB_Crop(s, x0, y0, x1 - x0, y1 - y0);
  const float q = float(0.1 * params.colourStrength);
  Velmora_VIB* e;
  // With q at 0 there is no equalising, and the box takes its colour straight from the image.
  if (q != 0) {
    e = Velmora_VIB_CloneHeaderOnly(a);
    if (!e) Velmora_VIB_OutOfMemory();
    Sample* ap[5];
    Sample* bp[5];
    Velmora_VIB_EnumerateChannels(a, ap);
    Velmora_VIB_EnumerateChannels(b, bp);
    Sample** ep[3] = {&e->red, &e->green, &e->blue};
    for (int c = 0; c < 3; ++c)
      if (ap[c] && bp[c]) *ep[c] = Velmora_VIB_EqualizeSNRChannel(a, ap[c], bp[c], progress, context, q, 100000);
  } else {
    e = Velmora_VIB_Clone(a);
  }
  Velmora_VIB_Channel_InheritChromaCIELAB(b, e);
  Velmora_VIB_Cap(b, b->maxValue);
  Velmora_VIB_Free(a);
  Velmora_VIB_Free(e);
  // Only the box gets the colour step; the rest of s is the base after its trip through the
  // brightness planes and back.
  Velmora_VIB_Paste(s, b, x0, y0);
  Velmora_VIB_Free(b);
  if (OracleStop(progress, context, 1, 1)) return Velmora_VIB_Free(s), nullptr;
  return s;
}

// While dragging, the box is tinted by moving green a quarter of the way to the maximum, so 100 of
// 1000 becomes 325. Otherwise everything outside is dimmed to three quarters. The edges differ:
// for x from 10 to 20 the tint covers columns 10 to 19, while 10 to 20 stay undimmed.
void DrawBox(Velmora_VIB* view, const Velmora_VIB* source, const int32_t box[4], bool dragging) {
  Velmora_VIB_Paste(view, source, 0, 0);
  int32_t x0, y0, x1, y1;
  SortedBox(box, &x0, &y0, &x1, &y1);
  const Sample max = view->maxValue;
  for (int32_t y = 0; y < view->height; ++y)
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
}

}  // namespace wavelet_oracle
