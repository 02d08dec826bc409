// The two CIELAB inheritance workers: per pixel of the worker's rows, the
// target and the source go to CIELAB, the inherited components are swapped
// in and the triple goes back, scaled by the record's scale, unclamped. The
// vector pass (cielab_vector.h) gives the same samples; what it cannot vouch
// for is computed here.
#include "image/colour/channel_cielab.h"

#include <cstdlib>
#include <vector>

#include "image/colour/channel_inherit.h"
#include "image/colour/cielab_vector.h"
#include "image/colour/colour.h"
#include "image/core/thread_scratch.h"
#include "image/core/workers.h"

namespace {

// The per-pixel way: Lab of the target (and of the source); pick makes the
// triple to convert back from (target Lab, source's decoded values).
template <typename Pick>
struct PerPixel {
  const Velmora_VIB_CIELABJob* job;
  Pick pick;
  double s = job->scale, q = 1.0 / s;
  Velmora_VIB_Sample size = job->linear ? job->linearSize : 0;

  double Lin(Velmora_VIB_Sample v) const {
    return v >= 0 && v < size ? job->linear[v] : Velmora_VIB_Channel_SRGBLinearise(double(v) * q);
  }

  void operator()(uint32_t i) const {
    double t[3], out[3];
    Velmora_VIB_Channel_LinearRGB2CIELAB(&t[0], &t[1], &t[2], Lin(job->dstRed[i]), Lin(job->dstGreen[i]),
                                         Lin(job->dstBlue[i]));
    pick(t, Lin(job->srcRed[i]), Lin(job->srcGreen[i]), Lin(job->srcBlue[i]));
    Velmora_VIB_Channel_CIELAB2RGB(&out[0], &out[1], &out[2], t[0], t[1], t[2]);
    job->dstRed[i] = Velmora_VIB_Trunc(s * out[0]);
    job->dstGreen[i] = Velmora_VIB_Trunc(s * out[1]);
    job->dstBlue[i] = Velmora_VIB_Trunc(s * out[2]);
  }
};

// The colour a pixel's result takes is neutral: the source's for chroma
// inheritance, the target's own for lightness inheritance. The conversion's
// white point is not exactly that of the RGB primaries, so a neutral pixel
// has a small chroma that grows with its lightness, and moving lightness or
// chroma between two grey pixels would tint the result; such a result is made
// neutral again, its three channels their mean.
struct Neutral {
  const Velmora_VIB_CIELABJob* job;
  bool lightness;
  uint8_t* flags;

  void Mark(uint32_t row) {
    const Velmora_VIB_Sample* r = lightness ? job->dstRed : job->srcRed;
    const Velmora_VIB_Sample* g = lightness ? job->dstGreen : job->srcGreen;
    const Velmora_VIB_Sample* b = lightness ? job->dstBlue : job->srcBlue;
    for (int32_t x = 0; x < job->width; ++x) {
      const uint32_t i = row + uint32_t(x);
      flags[size_t(x)] = r[i] == g[i] && g[i] == b[i];
    }
  }

  void Apply(uint32_t row) const {
    for (int32_t x = 0; x < job->width; ++x) {
      if (!flags[size_t(x)]) continue;
      const uint32_t i = row + uint32_t(x);
      const int64_t sum = int64_t(job->dstRed[i]) + int64_t(job->dstGreen[i]) + int64_t(job->dstBlue[i]);
      job->dstRed[i] = job->dstGreen[i] = job->dstBlue[i] = Velmora_VIB_Sample(sum / 3);
    }
  }
};

// The worker's rows: through the vector pass where it runs, the pixels it
// leaves (and all of them elsewhere) the per-pixel way.
template <typename Pick>
void Inherit(Velmora_VIB_CIELABJob* job, bool lightness, Pick pick) {
  int32_t first = 0, end = 0;
  Velmora_VIB_Workers_Band(job->height, job->count > 0 ? job->count : 1, job->index, &first, &end);
  const PerPixel<Pick> pixel{job, pick};
  const uint32_t stride = uint32_t(job->stride);
  job->vectorised = job->recomputed = 0;
  if (first >= end || job->width <= 0) return;
  // Row buffers, kept by each thread for its next rows (band workers may
  // come a few rows at a time).
  static Velmora_ThreadScratch flagsRoom, leftRoom;
  uint8_t* const flags = flagsRoom.Get<uint8_t>(size_t(job->width));
  int32_t* const left = leftRoom.Get<int32_t>(size_t(job->width));
  Neutral neutral{job, lightness, flags};
  if (!Velmora_VIB_CIELABVectorUsable()) {
    for (int32_t y = first; y < end; ++y) {
      neutral.Mark(uint32_t(y) * stride);
      for (int32_t x = 0; x < job->width; ++x) pixel(uint32_t(y) * stride + uint32_t(x));
      neutral.Apply(uint32_t(y) * stride);
    }
    job->recomputed = int64_t(end - first) * job->width;
    return;
  }
  for (int32_t y = first; y < end; ++y) {
    neutral.Mark(uint32_t(y) * stride);
    const int32_t n = Velmora_VIB_CIELABVectorRow(job, lightness, y, left);
    for (int32_t k = 0; k < n; ++k) pixel(uint32_t(y) * stride + uint32_t(left[size_t(k)]));
    neutral.Apply(uint32_t(y) * stride);
    job->vectorised += job->width - n;
    job->recomputed += n;
  }
}

}  // namespace

void Velmora_VIB_Channel_InheritLuminanceCIELABThread(void* job) {
  Inherit(static_cast<Velmora_VIB_CIELABJob*>(job), true, [](double* lab, double r, double g, double b) {
    lab[0] = Velmora_VIB_Channel_LinearRGB2CIELABLightness(r, g, b);
  });
}

void Velmora_VIB_Channel_InheritChromaCIELABThread(void* job) {
  Inherit(static_cast<Velmora_VIB_CIELABJob*>(job), false, [](double* lab, double r, double g, double b) {
    Velmora_VIB_Channel_LinearRGB2CIELAB(nullptr, &lab[1], &lab[2], r, g, b);
  });
}

void Velmora_VIB_Channel_InheritCIELABRows(Velmora_VIB* target, const Velmora_VIB* source, bool lightness,
                                           const double* linear, int32_t linearSize, int32_t first, int32_t end) {
  if (first >= end) return;
  Velmora_VIB_CIELABJob job{};
  Velmora_VIB_CIELABJob_Bind(&job, target, source, 1);
  const size_t at = size_t(first) * size_t(uint32_t(target->stride));
  job.height = end - first;
  job.srcRed += at, job.srcGreen += at, job.srcBlue += at;
  job.dstRed += at, job.dstGreen += at, job.dstBlue += at;
  job.scale = double(source->maxValue - 1);
  job.linear = linear;
  job.linearSize = linear ? linearSize : 0;
  if (lightness) Velmora_VIB_Channel_InheritLuminanceCIELABThread(&job);
  else Velmora_VIB_Channel_InheritChromaCIELABThread(&job);
}

void Velmora_VIB_CIELABJob_Bind(Velmora_VIB_CIELABJob* job, Velmora_VIB* target, const Velmora_VIB* source,
                                int32_t count) {
  job->stride = target->stride;
  job->width = target->width;
  job->height = target->height;
  job->count = count;
  job->srcRed = source->red;
  job->srcGreen = source->green;
  job->srcBlue = source->blue;
  job->dstRed = target->red;
  job->dstGreen = target->green;
  job->dstBlue = target->blue;
}

double* Velmora_VIB_CIELABJob_LinearTable(Velmora_VIB_Sample maxValue, double scale, int32_t* size) {
  *size = 0;
  if (maxValue < 0 || maxValue >= (Velmora_VIB_Sample(1) << 16)) return nullptr;
  const int32_t n = int32_t(maxValue) + 1;
  double* table = static_cast<double*>(std::malloc(sizeof(double) * size_t(n)));
  if (!table) Velmora_VIB_OutOfMemory();
  const double q = 1.0 / scale;
  for (int32_t v = 0; v < n; ++v) table[v] = Velmora_VIB_Channel_SRGBLinearise(double(v) * q);
  *size = n;
  return table;
}
