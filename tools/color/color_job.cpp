// The colour tool's job: the pixel steps and their order.
//
// Every step up to the highlight repair, and the mask blend and the histogram
// after it, works on each pixel alone. The job therefore runs them as one
// pass over the image (two around a repair): each band worker takes a few
// rows at a time through all the steps while they are in its cache. Where a
// step must see the whole image at once (the GPU body of the CIELAB
// inheritance, or images whose rows lie differently in memory), the same
// steps run one after the other over the whole image instead; the samples
// are the same either way.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/mask/apply_mask.h"
#include "image/colour/channel_cielab.h"
#include "image/colour/channel_inherit.h"
#include "image/colour/desaturate.h"
#include "image/colour/lumamask.h"
#include "image/compose/paste.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/tone/levels.h"
#include "tools/color/color.h"

typedef Velmora_VIB_Sample Sample;

static void Clamp(Velmora_VIB* image) { Velmora_VIB_Cap(image, image->maxValue - 1); }

// Runs row(y) for every row, a band of rows per worker: for steps whose rows
// are independent.
template <typename Row>
static void ForRows(const Velmora_VIB* image, const Row& row) {
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) row(y);
  });
}

static bool SameSize(const Velmora_VIB* a, const Velmora_VIB* b) {
  return a && b && a->width == b->width && a->height == b->height;
}

// --- The pixel steps on rows ------------------------------------------------

// Every plane present within 0 .. max - 2 (Velmora_VIB_Cap at max - 1).
// Planes `from` .. 4 (red, green, blue, alpha, luminance) of those present.
static void CapRows(Velmora_VIB* image, int32_t first, int32_t end, int from = 0) {
  const Sample limit = image->maxValue - 1;
  Sample* const planes[5] = {image->red, image->green, image->blue, image->alpha, image->lum};
  for (int c = from; c < 5; ++c) {
    Sample* p = planes[c];
    if (!p) continue;
    for (int32_t y = first; y < end; ++y) {
      Sample* row = p + Velmora_VIB_Index(image, 0, y);
      for (int32_t x = 0; x < image->width; ++x) {
        Sample v = row[x];
        if (v >= limit) v = limit - 1;
        row[x] = v < 0 ? Sample(0) : v;
      }
    }
  }
}

// The bias multipliers divided by max(m_R, min(m_G, m_B)).
static void BiasFactors(const double multipliers[3], double m[3]) {
  for (int c = 0; c < 3; ++c) m[c] = multipliers[c];
  const double d = std::max(m[0], std::min(m[1], m[2]));
  if (d > 0)
    for (int c = 0; c < 3; ++c) m[c] /= d;
}

// One sample within 0 .. limit - 1 as Velmora_VIB_Cap(image, limit) leaves it.
static inline Sample Capped(Sample v, Sample limit) {
  if (v >= limit) v = limit - 1;
  return v < 0 ? Sample(0) : v;
}

// The bias, and with `cap` the colour planes then capped at max - 1 (CapRows).
template <bool kCap>
static void BiasRowsOf(Velmora_VIB* out, const Velmora_VIB* source, const double m[3], int32_t first, int32_t end) {
  const Sample top = out->maxValue - 1;
  for (int32_t y = first; y < end; ++y)
    for (int32_t x = 0; x < out->width; ++x) {
      const uint32_t s = Velmora_VIB_Index(source, x, y), o = Velmora_VIB_Index(out, x, y);
      Sample v[3] = {source->red[s], source->green[s], source->blue[s]};
      if (v[0] >= top || v[1] >= top || v[2] >= top) v[0] = v[1] = v[2] = top;
      Sample r = Sample(double(v[0]) * m[0]), g = Sample(double(v[1]) * m[1]), b = Sample(double(v[2]) * m[2]);
      if (kCap) r = Capped(r, top), g = Capped(g, top), b = Capped(b, top);
      out->red[o] = r;
      out->green[o] = g;
      out->blue[o] = b;
    }
}

static void BiasRows(Velmora_VIB* out, const Velmora_VIB* source, const double m[3], int32_t first, int32_t end) {
  BiasRowsOf<false>(out, source, m, first, end);
}

static void RatioRows(Velmora_VIB* out, const double* map, int32_t first, int32_t end) {
  for (int32_t y = first; y < end; ++y)
    for (int32_t x = 0; x < out->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(out, x, y);
      out->red[i] = Sample(double(out->red[i]) * map[i]);
      out->green[i] = Sample(double(out->green[i]) * map[i]);
      out->blue[i] = Sample(double(out->blue[i]) * map[i]);
    }
}

static void PaletteRows(Velmora_VIB* out, const int64_t w[9], int32_t first, int32_t end) {
  for (int32_t y = first; y < end; ++y)
    for (int32_t x = 0; x < out->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(out, x, y);
      const int64_t v[3] = {int64_t(out->red[i]), int64_t(out->green[i]), int64_t(out->blue[i])};
      int64_t r[3];
      for (int c = 0; c < 3; ++c)
        r[c] = w[3 * c] * v[0] / 10000 + w[3 * c + 1] * v[1] / 10000 + w[3 * c + 2] * v[2] / 10000;
      out->red[i] = Sample(r[0]);
      out->green[i] = Sample(r[1]);
      out->blue[i] = Sample(r[2]);
    }
}

// The masked histogram's counts, added up over rows.
struct Histogram {
  int64_t bins[3][256] = {};
  int64_t counted = 0;
};

static void HistogramRows(const Velmora_VIB* out, const Velmora_VIB* mask, int32_t width, int32_t first, int32_t end,
                          Histogram* h) {
  const int shift = std::max(0, int(out->bitsPerChannel) - 8);
  int64_t counted = 0;
  for (int32_t y = first; y < end; ++y) {
    const Sample* m = mask->red + Velmora_VIB_Index(mask, 0, y);
    const uint32_t i = Velmora_VIB_Index(out, 0, y);
    const Sample *r = out->red + i, *g = out->green + i, *b = out->blue + i;
    for (int32_t x = 0; x < width; ++x) {
      if (m[x] == 0) continue;
      ++h->bins[0][std::clamp<Sample>(r[x] >> shift, 0, 255)];
      ++h->bins[1][std::clamp<Sample>(g[x] >> shift, 0, 255)];
      ++h->bins[2][std::clamp<Sample>(b[x] >> shift, 0, 255)];
      ++counted;
    }
  }
  h->counted += counted;
}

// The curves of the counts; false (curves untouched) when none counted.
static bool HistogramCurves(const Histogram& h, double curves[3][256]) {
  if (h.counted == 0) return false;
  for (int c = 0; c < 3; ++c) {
    const int64_t m = *std::max_element(h.bins[c], h.bins[c] + 256);
    for (int k = 0; k < 256; ++k) curves[c][k] = std::min(1.0, double(h.bins[c][k]) / double(m + 1));
  }
  return true;
}

// Bands' counts gathered from the workers.
struct SharedHistogram {
  std::atomic<int64_t> bins[3][256] = {};
  std::atomic<int64_t> counted{0};

  void Add(const Histogram& h) {
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 256; ++k)
        if (h.bins[c][k]) bins[c][k] += h.bins[c][k];
    counted += h.counted;
  }
  Histogram Total() const {
    Histogram h;
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 256; ++k) h.bins[c][k] = bins[c][k].load();
    h.counted = counted.load();
    return h;
  }
};

// --- The public steps -------------------------------------------------------

bool Velmora_Color_RatioMap(const Velmora_VIB* tracked, const Velmora_VIB* other, double* map) {
  if (!tracked || !map) return false;
  const size_t n = size_t(tracked->stride) * size_t(tracked->height);
  std::fill(map, map + n, 1.0);
  if (!SameSize(tracked, other)) return false;
  auto clamp = [](Sample v, Sample max) { return v >= max - 1 ? max - 2 : (v < 0 ? Sample(0) : v); };
  ForRows(tracked, [&](int32_t y) {
    for (int32_t x = 0; x < tracked->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(tracked, x, y);
      const double y2 = double(clamp(tracked->red[i], tracked->maxValue));
      const double ya = double(clamp(other->red[Velmora_VIB_Index(other, x, y)], other->maxValue));
      if (y2 > 0 && y2 <= ya) map[i] = ya / y2;
    }
  });
  return true;
}

void Velmora_Color_ApplyBias(Velmora_VIB* out, const Velmora_VIB* source, const double multipliers[3]) {
  if (!SameSize(out, source)) return;
  double m[3];
  BiasFactors(multipliers, m);
  Velmora_VIB_Workers_ForBands(out->height, [&](int32_t first, int32_t end) { BiasRows(out, source, m, first, end); });
}

void Velmora_Color_ApplyRatioMap(Velmora_VIB* out, const double* map) {
  if (!out || !map) return;
  Velmora_VIB_Workers_ForBands(out->height, [&](int32_t first, int32_t end) { RatioRows(out, map, first, end); });
}

void Velmora_Color_ApplyPalette(Velmora_VIB* out, const OrbColor_MatrixEntry* row) {
  if (!out || !row) return;
  int64_t w[9];
  for (int k = 0; k < 9; ++k) w[k] = int64_t(row->trans[k]);
  Velmora_VIB_Workers_ForBands(out->height, [&](int32_t first, int32_t end) { PaletteRows(out, w, first, end); });
}

bool Velmora_Color_HighlightRepair(Velmora_VIB* out, int32_t r, Velmora_VIB_ProgressFn progress, void* context,
                                   bool (*cancelled)(void* context)) {
  if (!out || r <= 0) return true;
  const Sample T = Sample(0.996 * double(out->maxValue));
  const int32_t W = out->width, H = out->height;
  if (W <= 0 || H <= 0) return true;
  // The window centres: pixels with a channel above T (a threshold of the
  // image at T to its maximum, which is not 0).
  const size_t n = size_t(W) * size_t(H);
  std::vector<uint8_t> centre(n);
  std::atomic<int64_t> centres{0};
  Velmora_VIB_Workers_ForBands(H, [&](int32_t first, int32_t end) {
    int64_t count = 0;
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const uint32_t i = Velmora_VIB_Index(out, x, y);
        const bool set = out->maxValue != 0 && (out->red[i] > T || out->green[i] > T || out->blue[i] > T);
        centre[size_t(y) * size_t(W) + size_t(x)] = set;
        count += set;
      }
    centres += count;
  });
  // Without a centre no pixel changes: the blurred picture is not needed.
  if (centres.load() == 0) return !(cancelled && cancelled(context));
  Velmora_VIB* blurred = Velmora_VIB_FractionalGaussianBlur(out, progress, context, double(r));
  const bool stop = !blurred || (cancelled && cancelled(context));
  if (!stop) {
    Velmora_VIB_Channel_InheritLuminanceCIELAB(blurred, out);
    Clamp(blurred);
    // Each pixel q takes one blend step toward the blurred picture for every
    // centre whose window (rows and columns within r - 1) holds it, unless
    // its three channels are all at T or above by then: the steps are the
    // same function of q's own samples, so only their count matters. The
    // count is a box sum of the centres: across each row, then down.
    const int32_t reach = r - 1;
    std::vector<int32_t> across(n);
    Velmora_VIB_Workers_ForBands(H, [&](int32_t first, int32_t end) {
      std::vector<int32_t> prefix(size_t(W) + 1);
      for (int32_t y = first; y < end; ++y) {
        const uint8_t* c = centre.data() + size_t(y) * size_t(W);
        for (int32_t x = 0; x < W; ++x) prefix[size_t(x) + 1] = prefix[size_t(x)] + c[x];
        int32_t* a = across.data() + size_t(y) * size_t(W);
        for (int32_t x = 0; x < W; ++x) {
          const int32_t lo = std::max(0, x - reach), hi = int32_t(std::min<int64_t>(W - 1, int64_t(x) + reach));
          a[x] = prefix[size_t(hi) + 1] - prefix[size_t(lo)];
        }
      }
    });
    Sample* o[3] = {out->red, out->green, out->blue};
    const Sample* b[3] = {blurred->red, blurred->green, blurred->blue};
    Velmora_VIB_Workers_ForBands(H, [&](int32_t first, int32_t end) {
      std::vector<int64_t> down(size_t(W), 0);
      auto add = [&](int32_t y, int64_t sign) {
        const int32_t* a = across.data() + size_t(y) * size_t(W);
        for (int32_t x = 0; x < W; ++x) down[size_t(x)] += sign * a[x];
      };
      int32_t lo = std::max(0, first - reach), hi = int32_t(std::min<int64_t>(H - 1, int64_t(first) + reach));
      for (int32_t y = lo; y <= hi; ++y) add(y, 1);
      for (int32_t qy = first; qy < end; ++qy) {
        if (qy > first) {
          const int32_t leaving = qy - 1 - reach, entering = int32_t(std::min<int64_t>(int64_t(qy) + reach, H));
          if (leaving >= 0) add(leaving, -1);
          if (entering < H) add(entering, 1);
        }
        for (int32_t qx = 0; qx < W; ++qx) {
          int64_t steps = down[size_t(qx)];
          if (steps == 0) continue;
          const uint32_t q = Velmora_VIB_Index(out, qx, qy);
          const uint32_t qb = Velmora_VIB_Index(blurred, qx, qy);
          for (; steps > 0; --steps) {
            if (o[0][q] >= T && o[1][q] >= T && o[2][q] >= T) break;
            bool moved = false;
            for (int c = 0; c < 3; ++c) {
              const Sample v = (o[c][q] * r + b[c][qb]) / (r + 1);
              moved |= v != o[c][q];
              o[c][q] = v;
            }
            if (!moved) break;  // every further step would leave it as it is
          }
        }
      }
    });
  }
  Velmora_VIB_Free(blurred);
  return !stop;
}

bool Velmora_Color_HistogramCurves(const Velmora_VIB* out, const Velmora_VIB* mask, double curves[3][256]) {
  if (!out || !mask || !curves) return false;
  const int32_t w = std::min(out->width, mask->width), h = std::min(out->height, mask->height);
  SharedHistogram shared;
  Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
    Histogram band;
    HistogramRows(out, mask, w, first, end, &band);
    shared.Add(band);
  });
  return HistogramCurves(shared.Total(), curves);
}

bool Velmora_Color_SaturationApplies(int32_t saturation, int32_t compositeMode) {
  return !(saturation == 100 && compositeMode != 2 && compositeMode != 4);
}

double Velmora_Color_SaturationAmount(int32_t saturation, int32_t compositeMode) {
  return (compositeMode == 2 || compositeMode == 4) ? double(saturation) / 50.0 : double(saturation) / 100.0;
}

// --- The job ----------------------------------------------------------------

namespace {

// Rows first .. end - 1 of an image as an image of their own: its header and
// planes from row `first` on, without the blob. Never freed.
Velmora_VIB RowsOf(const Velmora_VIB* image, int32_t first, int32_t end) {
  Velmora_VIB v = *image;
  v.height = end - first;
  v.metadata = nullptr;
  v.metadataLength = 0;
  const size_t at = size_t(first) * size_t(uint32_t(image->stride));
  for (Sample** p : {&v.red, &v.green, &v.blue, &v.alpha, &v.lum})
    if (*p) *p += at;
  return v;
}

// A new image of the header of `like`, `height` rows, unfilled: the colour
// planes and the alpha and luminance planes `like` has.
Velmora_VIB* NewLike(const Velmora_VIB* like, int32_t height) {
  Velmora_VIB_Held held(Velmora_VIB_CloneHeaderOnly(like));
  Velmora_VIB* image = held.get();
  if (!image) Velmora_VIB_OutOfMemory();
  image->height = height;
  const Sample* from[5] = {like->red, like->green, like->blue, like->alpha, like->lum};
  Sample** to[5] = {&image->red, &image->green, &image->blue, &image->alpha, &image->lum};
  for (int c = 0; c < 5; ++c)
    if (c < 3 || from[c]) *to[c] = Velmora_VIB_PlaneNew(image);
  return held.Take();
}

// Rows first .. end - 1 of every plane of `from` copied whole (stride) into `to`.
void CopyRows(Velmora_VIB* to, const Velmora_VIB* from, int32_t first, int32_t end) {
  const size_t stride = size_t(uint32_t(from->stride));
  const Sample* f[5] = {from->red, from->green, from->blue, from->alpha, from->lum};
  Sample* t[5] = {to->red, to->green, to->blue, to->alpha, to->lum};
  for (int c = 0; c < 5; ++c)
    if (f[c] && t[c])
      std::memcpy(t[c] + size_t(first) * stride, f[c] + size_t(first) * stride,
                  size_t(end - first) * stride * sizeof(Sample));
}

// The same for the planes and samples the bias leaves to the base: alpha,
// luminance and the colour planes' samples past the width.
void CopyRowsAroundBias(Velmora_VIB* to, const Velmora_VIB* from, int32_t first, int32_t end) {
  const size_t stride = size_t(uint32_t(from->stride));
  const Sample* f[5] = {from->red, from->green, from->blue, from->alpha, from->lum};
  Sample* t[5] = {to->red, to->green, to->blue, to->alpha, to->lum};
  const size_t width = size_t(std::max(0, from->width));
  for (int c = 0; c < 5; ++c) {
    if (!f[c] || !t[c]) continue;
    if (c >= 3) {
      std::memcpy(t[c] + size_t(first) * stride, f[c] + size_t(first) * stride,
                  size_t(end - first) * stride * sizeof(Sample));
    } else if (stride > width) {
      for (int32_t y = first; y < end; ++y)
        std::memcpy(t[c] + size_t(y) * stride + width, f[c] + size_t(y) * stride + width,
                    (stride - width) * sizeof(Sample));
    }
  }
}

// What the job does, settled once before any pixel.
struct Plan {
  const Velmora_ColorJob* job;
  bool fused;    // all steps row by row on the band workers
  int32_t rows;  // the most rows at a time there
  double bias[3];
  bool camera;
  double k[3][3];
  bool ratio, ratioGrey;
  bool palette;
  int64_t palette9[9];
  bool saturateFirst, saturateLater;
  double amount;
  bool green;
  bool masks, masksOnGrey;
  Velmora_VIB_LumaWeight highlight, shadow, one;
  bool repair;
  // The CIELAB decoding tables of the inheritances' sources (rows mode).
  double* linearImage;
  int32_t linearImageSize;
  double* linearOut;
  int32_t linearOutSize;

  bool Stopped() const { return job->cancelled && job->cancelled(job->context); }

  // fn(first, end) over rows 0 .. height - 1 of the images at hand: all at
  // once on this worker in rows mode, else a band per worker.
  template <typename Fn>
  void Rows(int32_t height, const Fn& fn) const {
    if (fused) fn(0, height);
    else Velmora_VIB_Workers_ForBands(height, fn);
  }

  void Cap(Velmora_VIB* image) const {
    Rows(image->height, [&](int32_t first, int32_t end) { CapRows(image, first, end); });
  }
  void Desaturate(Velmora_VIB* image, double amount) const {
    Rows(image->height,
         [&](int32_t first, int32_t end) { Velmora_VIB_DesaturateRows(image, amount, 0.333, 0.333, first, end); });
  }
  void Saturate(Velmora_VIB* out) const {
    if (Velmora_Color_SaturationApplies(job->saturation, job->compositeMode)) Desaturate(out, amount);
  }
  // A copy of an image (Velmora_VIB_Clone's samples and header); in rows
  // mode into the worker's own image kept in *keep for the next rows.
  Velmora_VIB* Copy(const Velmora_VIB* image, Velmora_VIB** keep) const {
    if (!keep) return Velmora_VIB_Clone(image);
    if (!*keep) *keep = NewLike(image, rows);
    (*keep)->height = image->height;
    CopyRows(*keep, image, 0, image->height);
    return *keep;
  }
  void Release(Velmora_VIB* copy, Velmora_VIB** keep) const {
    if (!keep) Velmora_VIB_Free(copy);
  }
  Velmora_VIB* Grey(const Velmora_VIB* image, Velmora_VIB** keep) const {
    Velmora_VIB* g = Copy(image, keep);
    Desaturate(g, 0.0);
    return g;
  }
  // CIELAB lightness of source into target.
  void InheritLightness(Velmora_VIB* target, const Velmora_VIB* source, const double* linear, int32_t size) const {
    if (fused) Velmora_VIB_Channel_InheritCIELABRows(target, source, true, linear, size, 0, target->height);
    else Velmora_VIB_Channel_InheritLuminanceCIELAB(target, source);
  }
  void LumaMask(Velmora_VIB* out, const Velmora_VIB* other, const Velmora_VIB* reference, int mode,
                const Velmora_VIB_LumaWeight& weight) const {
    if (!(weight.power > 0)) {
      Velmora_VIB_Paste(out, other, 0, 0);
      return;
    }
    Rows(out->height, [&](int32_t first, int32_t end) {
      Velmora_VIB_LumaMaskWithReferenceRows(out, other, reference, mode, weight, first, end);
    });
  }
};

// A worker's own images for the copies of a few rows (rows mode).
struct Scratch {
  Velmora_VIB* copy = nullptr;
  Velmora_VIB* greyOut = nullptr;
  Velmora_VIB* greyImage = nullptr;
  ~Scratch() {
    for (Velmora_VIB* image : {copy, greyOut, greyImage}) Velmora_VIB_Free(image);
  }
};

// The images of one stretch of rows (all of them, or a few in rows mode).
struct Views {
  Scratch* scratch;    // rows mode, else null
  Velmora_VIB* out;    // the result, made by the first step
  Velmora_VIB* fresh;  // composite modes 1 and 3: the result from the composite on
  const Velmora_VIB* base;
  const Velmora_VIB* source;
  const Velmora_VIB* image;
  const Velmora_VIB* lumaRef;
  const double* ratioMap;
};

// The steps up to the highlight repair; returns the image holding the result.
Velmora_VIB* Steps(const Plan& plan, const Views& v) {
  const Velmora_ColorJob& job = *plan.job;
  Velmora_VIB* out = v.out;
  const Velmora_VIB* I = v.image;
  const int32_t H = out->height;
  // The base's planes, the bias, the camera matrix and the cap, in one go:
  // the camera conversion ends with the cap's own clamp of every plane.
  if (v.source) {
    const bool camera = plan.camera && !plan.Stopped();
    plan.Rows(H, [&](int32_t first, int32_t end) {
      CopyRowsAroundBias(out, v.base, first, end);
      if (camera) {
        BiasRowsOf<false>(out, v.source, plan.bias, first, end);
        OrbColor_CameraToSrgbRows(out, plan.k, first, end);
      } else {
        BiasRowsOf<true>(out, v.source, plan.bias, first, end);
        CapRows(out, first, end, 3);
      }
    });
  } else {
    plan.Rows(H, [&](int32_t first, int32_t end) {
      CopyRows(out, v.base, first, end);
      CapRows(out, first, end);
    });
  }
  // (The cap again only where the saturation may have left the range.)
  if (plan.saturateFirst && !plan.Stopped() && Velmora_Color_SaturationApplies(job.saturation, job.compositeMode)) {
    plan.Saturate(out);
    plan.Cap(out);
  }
  Velmora_VIB* greyImage = nullptr;  // Grey(I), made once for the steps that read it
  auto keep = [&](Velmora_VIB* Scratch::*kind) { return v.scratch ? &(v.scratch->*kind) : nullptr; };
  auto greyOfImage = [&] {
    if (!greyImage) greyImage = plan.Grey(I, keep(&Scratch::greyImage));
    return greyImage;
  };
  if (plan.ratio && !plan.Stopped()) {
    plan.Rows(H, [&](int32_t first, int32_t end) {
      RatioRows(out, v.ratioMap, first, end);
      CapRows(out, first, end);
    });
    if (plan.ratioGrey) {
      Velmora_VIB* grey = plan.Grey(out, keep(&Scratch::greyOut));
      plan.LumaMask(out, grey, greyOfImage(), 2, plan.one);
      plan.Release(grey, keep(&Scratch::greyOut));
    }
  }
  if (plan.palette && !plan.Stopped()) {
    plan.Rows(H, [&](int32_t first, int32_t end) {
      PaletteRows(out, plan.palette9, first, end);
      CapRows(out, first, end);
    });
  }
  if (plan.green && !plan.Stopped()) {
    Velmora_VIB* copy = plan.Copy(out, keep(&Scratch::copy));
    Velmora_VIB_NoGreen(out);
    Velmora_VIB_PasteBlend(out, copy, 0, 0, double(100 - job.greenRemoval));
    plan.InheritLightness(out, copy, plan.linearOut, plan.linearOutSize);
    plan.Release(copy, keep(&Scratch::copy));
  }
  if (!plan.Stopped()) {
    switch (job.compositeMode) {
      case 0:
        plan.InheritLightness(out, I, plan.linearImage, plan.linearImageSize);
        break;
      case 1:
      case 3: {
        Velmora_VIB* fresh = v.fresh;
        plan.Rows(H, [&](int32_t first, int32_t end) { CopyRows(fresh, I, first, end); });
        Velmora_VIB_Channel_InheritChromaRGBColorRatio(fresh, out);
        if (job.compositeMode == 1) plan.InheritLightness(fresh, I, plan.linearImage, plan.linearImageSize);
        out = fresh;
        break;
      }
      case 2:
      case 4:
        if (v.lumaRef) Velmora_VIB_PasteBlend(out, v.lumaRef, 0, 0, 50.0);
        if (job.compositeMode == 2) plan.InheritLightness(out, I, plan.linearImage, plan.linearImageSize);
        break;
      default:
        break;
    }
  }
  if (plan.saturateLater && !plan.Stopped()) {
    plan.Saturate(out);
    plan.Cap(out);
  }
  if (plan.masks && !plan.Stopped()) {
    if (plan.masksOnGrey) {
      const Velmora_VIB* src = greyOfImage();
      if (plan.highlight.power > 0 && plan.shadow.power > 0) {
        plan.Rows(H, [&](int32_t first, int32_t end) {
          Velmora_VIB_LumaMaskPairWithReferenceRows(out, src, v.lumaRef, 2, plan.highlight, 1, plan.shadow, first, end);
        });
      } else {
        plan.LumaMask(out, src, v.lumaRef, 2, plan.highlight);
        plan.LumaMask(out, src, v.lumaRef, 1, plan.shadow);
      }
    } else if (plan.highlight.power > 0 && plan.shadow.power > 0) {
      // Both masks read the luminance reference alone: one go per pixel.
      plan.Rows(H, [&](int32_t first, int32_t end) {
        Velmora_VIB_LumaMaskPairWithReferenceRows(out, v.lumaRef, v.lumaRef, 2, plan.highlight, 1, plan.shadow, first,
                                                  end);
      });
    } else {
      plan.LumaMask(out, v.lumaRef, v.lumaRef, 2, plan.highlight);
      plan.LumaMask(out, v.lumaRef, v.lumaRef, 1, plan.shadow);
    }
  }
  plan.Release(greyImage, keep(&Scratch::greyImage));
  if (!plan.Stopped()) plan.Cap(out);
  return out;
}

}  // namespace

Velmora_VIB* Velmora_Color_RunJob(const Velmora_ColorJob& job, double curves[3][256]) {
  const Velmora_VIB* I = job.image;
  if (!job.base || !I || !SameSize(job.base, I)) return nullptr;
  if (job.source && !SameSize(job.source, I)) return nullptr;
  if (!job.source && !(job.base->red && job.base->green && job.base->blue)) return nullptr;
  if (job.lumaRef && !SameSize(job.lumaRef, I)) return nullptr;
  if (job.mask && !SameSize(job.mask, I)) return nullptr;
  const bool cameraRow = job.source && job.tracking && job.bayer;
  const int32_t H = I->height, W = I->width;

  Plan plan{};
  plan.job = &job;
  BiasFactors(job.multipliers, plan.bias);
  if (job.matrixIndex != 0 && cameraRow && job.base->maxValue > 0) {
    if (OrbColor_MatrixEntry* row = Application_Velmora_OrbColor_GetCameraXYZMatrixEntry(job.matrixIndex)) {
      plan.camera = OrbColor_CameraToSrgbCoefficients(row, plan.k);
      OrbColor_FreeMatrixEntry(row);
    }
  }
  plan.amount = Velmora_Color_SaturationAmount(job.saturation, job.compositeMode);
  plan.saturateFirst = job.style == 0;
  plan.saturateLater = job.style == 1 || job.style == 2;
  plan.ratio = job.tracking && job.ratioMap && job.style >= 0 && job.style <= 2;
  plan.ratioGrey = plan.ratio && job.style != 0;
  if (plan.ratioGrey) plan.one = Velmora_VIB_LumaWeightOf(job.base, 1.0);
  if (job.matrixIndex != 0 && !cameraRow) {
    if (OrbColor_MatrixEntry* row = Application_Velmora_OrbColor_GetUniversalRGBMatrixEntry(job.matrixIndex)) {
      plan.palette = true;
      for (int k = 0; k < 9; ++k) plan.palette9[k] = int64_t(row->trans[k]);
      OrbColor_FreeMatrixEntry(row);
    }
  }
  plan.green = job.greenRemoval != 0;
  plan.masks = job.lumaRef && !(job.highlightPower == 10.0 && job.shadowPower == 10.0);
  plan.masksOnGrey = job.compositeMode == 3 || job.compositeMode == 4;
  // The result's header is the base's (a clone of the image's from composite
  // modes 1 and 3 on): the masks' weight curves follow its maximum.
  const Velmora_VIB* resultLike = (job.compositeMode == 1 || job.compositeMode == 3) ? I : job.base;
  if (plan.masks) {
    plan.highlight = Velmora_VIB_LumaWeightOf(resultLike, job.highlightPower);
    plan.shadow = Velmora_VIB_LumaWeightOf(resultLike, job.shadowPower);
  }
  plan.repair = job.repairRadius > 0;

  // Rows mode needs every image's rows where the result's lie, and the
  // CIELAB inheritance (if the job has one) on the CPU workers.
  const bool inherits = plan.green || job.compositeMode == 0 || job.compositeMode == 1 || job.compositeMode == 2;
  bool rows = !inherits || Velmora_VIB_Channel_CIELABOnWorkers();
  for (const Velmora_VIB* other : {job.source, job.lumaRef, job.mask, job.base})
    if (other && other->stride != I->stride) rows = false;

  const bool fresh = job.compositeMode == 1 || job.compositeMode == 3;
  // In rows mode the composite modes 1 and 3 keep the base's result for a
  // few rows at a time only (each worker its own).
  // Held until the result is handed back, so that a stop or a give-up frees them.
  Velmora_VIB_Held heldOut(rows && fresh ? nullptr : NewLike(job.base, H));
  Velmora_VIB* out = heldOut.get();
  Velmora_VIB_Held heldFresh(fresh ? NewLike(I, H) : nullptr);
  Velmora_VIB* freshImage = heldFresh.get();
  Velmora_VIB* result = fresh ? freshImage : out;
  Velmora_VIB_Sample *featherLuma = nullptr, *featherChroma = nullptr;  // the mask's blurs, if any
  bool feathered = false;
  const bool blends = job.mask != nullptr;
  SharedHistogram histogram;
  const bool counts = curves && job.mask;

  if (!rows) {
    // Step by step over the whole image.
    plan.fused = false;
    const Views whole{nullptr, out, freshImage, job.base, job.source, I, job.lumaRef, job.ratioMap};
    result = Steps(plan, whole);
    if (!plan.Stopped() && plan.repair)
      Velmora_Color_HighlightRepair(result, job.repairRadius, job.progress, job.context, job.cancelled);
    if (!plan.Stopped())
      Velmora_Mask_Apply(result, I, job.mask, job.feather, job.feather, job.progress, job.context, plan.Stopped());
    if (!plan.Stopped() && curves) Velmora_Color_HistogramCurves(result, job.mask, curves);
  } else {
    plan.fused = true;
    if (inherits && I->maxValue >= 0) {
      plan.linearImage = Velmora_VIB_CIELABJob_LinearTable(I->maxValue, double(I->maxValue - 1), &plan.linearImageSize);
      if (plan.green)
        plan.linearOut =
            Velmora_VIB_CIELABJob_LinearTable(job.base->maxValue, double(job.base->maxValue - 1), &plan.linearOutSize);
    }
    // A few rows at a time: about 16 K pixels, whose planes stay in the cache.
    const int32_t chunk = std::max<int32_t>(1, int32_t(16384 / std::max(1, W)));
    plan.rows = chunk;
    const bool scratch = fresh;
    // The steps and, without a repair between, the blend and the counts.
    auto pass = [&](bool steps, bool finish) {
      if (finish && blends && !plan.Stopped()) {
        Velmora_Mask_Feather(job.mask, job.feather, job.feather, job.progress, job.context, &featherLuma,
                             &featherChroma);
        feathered = true;
      }
      // Each worker takes the next few rows until none are left: a worker
      // that the system holds back leaves its share to the others.
      std::atomic<int32_t> next{0};
      const int32_t chunks = int32_t((int64_t(H) + chunk - 1) / chunk);
      Velmora_VIB_Workers_ForBands(Velmora_VIB_Workers_Count(), [&](int32_t, int32_t) {
        const Velmora_VIB_Held ownHeld(steps && scratch ? NewLike(job.base, std::min(chunk, H)) : nullptr);
        Velmora_VIB* own = ownHeld.get();
        Scratch copies;
        Histogram band;
        for (int32_t c = next++; c < chunks; c = next++) {
          if (plan.Stopped()) break;
          const int32_t y = c * chunk, stop = int32_t(std::min<int64_t>(H, int64_t(y) + chunk));
          Velmora_VIB r = RowsOf(result, y, stop);
          if (steps) {
            Velmora_VIB o = own ? *own : RowsOf(out, y, stop);
            o.height = stop - y;
            const Velmora_VIB b = RowsOf(job.base, y, stop), i = RowsOf(I, y, stop);
            Velmora_VIB s, l, f = r;
            if (job.source) s = RowsOf(job.source, y, stop);
            if (job.lumaRef) l = RowsOf(job.lumaRef, y, stop);
            Views v{};
            v.scratch = &copies;
            v.out = &o;
            v.fresh = fresh ? &f : nullptr;
            v.base = &b;
            v.source = job.source ? &s : nullptr;
            v.image = &i;
            v.lumaRef = job.lumaRef ? &l : nullptr;
            v.ratioMap = job.ratioMap ? job.ratioMap + size_t(y) * size_t(uint32_t(I->stride)) : nullptr;
            Steps(plan, v);
          }
          if (finish && !plan.Stopped()) {
            if (feathered) Velmora_Mask_BlendFeatheredRows(result, I, job.mask, featherLuma, featherChroma, y, stop);
            if (counts) {
              const Velmora_VIB m = RowsOf(job.mask, y, stop);
              HistogramRows(&r, &m, W, 0, stop - y, &band);
            }
          }
        }
        if (counts) histogram.Add(band);
      });
    };
    if (plan.repair) {
      pass(true, false);
      if (!plan.Stopped())
        Velmora_Color_HighlightRepair(result, job.repairRadius, job.progress, job.context, job.cancelled);
      if (!plan.Stopped()) pass(false, true);
    } else {
      pass(true, true);
    }
    Velmora_VIB_PlaneFree(featherChroma);
    Velmora_VIB_PlaneFree(featherLuma);
    std::free(plan.linearImage);
    std::free(plan.linearOut);
    if (counts && !plan.Stopped()) HistogramCurves(histogram.Total(), curves);
  }
  if (plan.Stopped()) return nullptr;
  if (result == freshImage) return heldFresh.Take();
  if (result == out) return heldOut.Take();
  return result;
}
