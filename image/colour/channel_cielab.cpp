// The two CIELAB inheritance workers: per pixel of the worker's rows, the
// target and the source go to CIELAB, the inherited components are swapped
// in and the triple goes back, scaled by the record's scale, unclamped.
#include "image/colour/channel_cielab.h"

#include <cstdlib>

#include "image/colour/channel_inherit.h"
#include "image/colour/colour.h"
#include "image/core/workers.h"

namespace {

// Lab of the target (and of the source) for every owned pixel; pick makes the
// triple to convert back from (target Lab, source's sRGB-decoded values).
template <typename Pick>
void Inherit(const Velmora_VIB_CIELABJob* job, Pick pick) {
  const double s = job->scale, q = 1.0 / s;
  const double* table = job->linear;
  const Velmora_VIB_Sample size = table ? job->linearSize : 0;
  auto lin = [q, table, size](Velmora_VIB_Sample v) {
    return v >= 0 && v < size ? table[v] : Velmora_VIB_Channel_SRGBLinearise(double(v) * q);
  };
  int32_t first = 0, end = 0;
  Velmora_VIB_Workers_Band(job->height, job->count > 0 ? job->count : 1, job->index, &first, &end);
  for (int32_t y = first; y < end; ++y)
    for (int32_t x = 0; x < job->width; ++x) {
      const uint32_t i = uint32_t(y) * uint32_t(job->stride) + uint32_t(x);
      double t[3], out[3];
      Velmora_VIB_Channel_LinearRGB2CIELAB(&t[0], &t[1], &t[2], lin(job->dstRed[i]), lin(job->dstGreen[i]),
                                           lin(job->dstBlue[i]));
      pick(t, lin(job->srcRed[i]), lin(job->srcGreen[i]), lin(job->srcBlue[i]));
      Velmora_VIB_Channel_CIELAB2RGB(&out[0], &out[1], &out[2], t[0], t[1], t[2]);
      job->dstRed[i] = Velmora_VIB_Trunc(s * out[0]);
      job->dstGreen[i] = Velmora_VIB_Trunc(s * out[1]);
      job->dstBlue[i] = Velmora_VIB_Trunc(s * out[2]);
    }
}

}  // namespace

void Velmora_VIB_Channel_InheritLuminanceCIELABThread(void* job) {
  Inherit(static_cast<const Velmora_VIB_CIELABJob*>(job), [](double* lab, double r, double g, double b) {
    lab[0] = Velmora_VIB_Channel_LinearRGB2CIELABLightness(r, g, b);
  });
}

void Velmora_VIB_Channel_InheritChromaCIELABThread(void* job) {
  Inherit(static_cast<const Velmora_VIB_CIELABJob*>(job), [](double* lab, double r, double g, double b) {
    Velmora_VIB_Channel_LinearRGB2CIELAB(nullptr, &lab[1], &lab[2], r, g, b);
  });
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
