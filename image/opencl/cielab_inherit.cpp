// GPU body of the CIELAB lightness and chroma inheritance (k4 and k3): both
// images as packed R, G, B floats of v / max (the target's geometry and the
// source's maximum serve for both, as on the CPU workers), one pass in place on the target's buffer, back as
// trunc(x * max), unclamped.
#include <cstdlib>

#include "image/colour/channel_inherit.h"
#include "image/opencl/gpu_buffers.h"

namespace {

constexpr uint32_t kChroma = 3, kLuminance = 4;

float* Triples(const Velmora_VIB* image, size_t w, size_t h, size_t stride, float scale) {
  float* out = Velmora_OpenCL_Floats(w * h * 3);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      const size_t i = y * stride + x, o = 3 * (y * w + x);
      out[o] = float(image->red[i]) * scale;
      out[o + 1] = float(image->green[i]) * scale;
      out[o + 2] = float(image->blue[i]) * scale;
    }
  return out;
}

void Inherit(Velmora_VIB* target, const Velmora_VIB* source, uint32_t k) {
  if (target->width <= 0 || target->height <= 0) return;
  const size_t w = size_t(target->width), h = size_t(target->height), stride = size_t(uint32_t(target->stride));
  const size_t n = w * h, bytes = n * 3 * sizeof(float);
  const float m = float(source->maxValue), scale = 1.0f / m;
  float* t = Triples(target, w, h, stride, scale);
  float* s = Triples(source, w, h, stride, scale);
  {
    Velmora_OpenCL_Session cl;
    cl_mem bt = Velmora_OpenCL_NewBuffer(cl.get(), CL_MEM_READ_WRITE, bytes, kVelmora_OpenCL_NoInputBuffer);
    cl_mem bs = Velmora_OpenCL_NewBuffer(cl.get(), CL_MEM_READ_ONLY, bytes, kVelmora_OpenCL_NoInputBuffer);
    Velmora_OpenCL_Write(cl.get(), bt, t, bytes, kVelmora_OpenCL_SendImageFailed);
    Velmora_OpenCL_Write(cl.get(), bs, s, bytes, kVelmora_OpenCL_SendImageFailed);
    Velmora_OpenCL_SetArgs(cl.get(), k, bt, bs, int32_t(w), int32_t(h));
    Velmora_OpenCL_Function_Run(cl.get(), k, n, t, bt, n * 3);
    Velmora_OpenCL_Release(bt);
    Velmora_OpenCL_Release(bs);
  }
  std::free(s);
  // A result whose colour comes from a grey pixel (the source's for chroma,
  // the target's own for lightness) is made grey again: the conversion's
  // white point would tint it.
  const Velmora_VIB* neutral = k == kLuminance ? target : source;
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      const size_t i = y * stride + x, o = 3 * (y * w + x);
      const bool grey = neutral->red[i] == neutral->green[i] && neutral->green[i] == neutral->blue[i];
      target->red[i] = Velmora_VIB_Trunc(double(t[o] * m));
      target->green[i] = Velmora_VIB_Trunc(double(t[o + 1] * m));
      target->blue[i] = Velmora_VIB_Trunc(double(t[o + 2] * m));
      if (grey) {
        const int64_t sum = int64_t(target->red[i]) + int64_t(target->green[i]) + int64_t(target->blue[i]);
        target->red[i] = target->green[i] = target->blue[i] = Velmora_VIB_Sample(sum / 3);
      }
    }
  std::free(t);
}

}  // namespace

void Velmora_VIB_Channel_InheritLuminanceCIELAB(Velmora_VIB* target, const Velmora_VIB* source) {
  Inherit(target, source, kLuminance);
}

void Velmora_VIB_Channel_InheritChromaCIELAB(Velmora_VIB* target, const Velmora_VIB* source) {
  Inherit(target, source, kChroma);
}

bool Velmora_VIB_Channel_CIELABOnWorkers() { return false; }
