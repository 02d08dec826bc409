// The two CIELAB inheritance workers: per pixel of the worker's rows, the
// target and the source go to CIELAB, the inherited components are swapped
// in and the triple goes back, scaled by the record's scale, unclamped.
#include "image/colour/channel_cielab.h"

#include "image/colour/channel_inherit.h"
#include "image/colour/colour.h"
#include "image/core/workers.h"

namespace {

// Lab of the target (and of the source) for every owned pixel; pick makes the
// triple to convert back from (target Lab, source Lab).
template <typename Pick>
void Inherit(const Velmora_VIB_CIELABJob* job, Pick pick) {
  const double s = job->scale, q = 1.0 / s;
  int32_t first = 0, end = 0;
  Velmora_VIB_Workers_Band(job->height, job->count > 0 ? job->count : 1, job->index, &first, &end);
  for (int32_t y = first; y < end; ++y)
    for (int32_t x = 0; x < job->width; ++x) {
      const uint32_t i = uint32_t(y) * uint32_t(job->stride) + uint32_t(x);
      double t[3], src[3], out[3];
      Velmora_VIB_Channel_RGB2CIELAB(&t[0], &t[1], &t[2], double(job->dstRed[i]) * q, double(job->dstGreen[i]) * q,
                                     double(job->dstBlue[i]) * q);
      pick(t, src, double(job->srcRed[i]) * q, double(job->srcGreen[i]) * q, double(job->srcBlue[i]) * q);
      Velmora_VIB_Channel_CIELAB2RGB(&out[0], &out[1], &out[2], t[0], t[1], t[2]);
      job->dstRed[i] = Velmora_VIB_Trunc(s * out[0]);
      job->dstGreen[i] = Velmora_VIB_Trunc(s * out[1]);
      job->dstBlue[i] = Velmora_VIB_Trunc(s * out[2]);
    }
}

}  // namespace

void Velmora_VIB_Channel_InheritLuminanceCIELABThread(void* job) {
  Inherit(static_cast<const Velmora_VIB_CIELABJob*>(job), [](double* lab, double* src, double r, double g, double b) {
    (void)src;
    lab[0] = Velmora_VIB_Channel_RGB2CIELABLightness(r, g, b);
  });
}

void Velmora_VIB_Channel_InheritChromaCIELABThread(void* job) {
  Inherit(static_cast<const Velmora_VIB_CIELABJob*>(job), [](double* lab, double* src, double r, double g, double b) {
    Velmora_VIB_Channel_RGB2CIELAB(nullptr, &src[1], &src[2], r, g, b);
    lab[1] = src[1];
    lab[2] = src[2];
  });
}
