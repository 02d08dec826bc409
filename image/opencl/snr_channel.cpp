// GPU bodies of the two SNR equalisations (k1 and k2): the planes go to the
// device as v / max; each work item forms the visual contrasts of both planes
// around its pixel and, where the plane has more contrast than the reference,
// the Gaussian-weighted mean the CPU workers compute; the pixels it keeps
// keep their exact samples.
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "image/filters/snr.h"
#include "image/opencl/gpu_buffers.h"

namespace {

typedef Velmora_VIB_Sample Sample;

constexpr uint32_t kPlain = 1, kGain = 2;

bool Tiny(const Velmora_VIB* image) { return int64_t(image->width) * int64_t(image->height) < 2; }

// The cap as the kernels take it: a float, infinite when it does not fit.
float CapOf(double cap) { return cap > double(FLT_MAX) ? INFINITY : float(cap); }

// gain == null: kernel 1 on (plane, reference); else kernel 2 with the gain.
Sample* Run(const Velmora_VIB* image, const Sample* plane, const Sample* reference, const float* gain, float strength,
            double cap) {
  const int32_t w = image->width, h = image->height;
  const size_t n = size_t(w) * size_t(h), bytes = n * sizeof(float);
  float* src = Velmora_OpenCL_PlaneToFloats(image, plane);
  float* ref = Velmora_OpenCL_PlaneToFloats(image, reference);
  const float capf = CapOf(cap), max = float(image->maxValue);
  {
    Velmora_OpenCL_Session cl;
    cl_mem in1 = Velmora_OpenCL_NewBuffer(cl.get(), CL_MEM_READ_ONLY, bytes, kVelmora_OpenCL_NoInputBuffer);
    cl_mem in2 = Velmora_OpenCL_NewBuffer(cl.get(), CL_MEM_READ_ONLY, bytes, kVelmora_OpenCL_NoInputBuffer);
    cl_mem g =
        gain ? Velmora_OpenCL_NewBuffer(cl.get(), CL_MEM_READ_ONLY, bytes, kVelmora_OpenCL_NoGainBuffer) : nullptr;
    cl_mem out = Velmora_OpenCL_NewBuffer(cl.get(), CL_MEM_WRITE_ONLY, bytes, kVelmora_OpenCL_NoOutputBuffer);
    Velmora_OpenCL_Write(cl.get(), in1, src, bytes, kVelmora_OpenCL_SendImageFailed);
    Velmora_OpenCL_Write(cl.get(), in2, ref, bytes, kVelmora_OpenCL_SendImageFailed);
    if (gain) {
      Velmora_OpenCL_Write(cl.get(), g, gain, bytes, kVelmora_OpenCL_SendImageFailed);
      Velmora_OpenCL_SetArgs(cl.get(), kGain, in1, in2, g, w, h, strength, out, capf, max);
      Velmora_OpenCL_Function_Run(cl.get(), kGain, n, src, out, n);
    } else {
      Velmora_OpenCL_SetArgs(cl.get(), kPlain, in1, in2, w, h, strength, out, capf, max);
      Velmora_OpenCL_Function_Run(cl.get(), kPlain, n, src, out, n);
    }
    Velmora_OpenCL_Release(in1);
    Velmora_OpenCL_Release(in2);
    Velmora_OpenCL_Release(g);
    Velmora_OpenCL_Release(out);
  }
  std::free(ref);
  // A NaN marks a pixel the kernel keeps: it gets the exact source sample.
  Sample* result = Velmora_VIB_PlaneNew(image);
  const size_t stride = size_t(uint32_t(image->stride)), width = size_t(w);
  for (size_t y = 0; y < size_t(h); ++y)
    for (size_t x = 0; x < width; ++x) {
      const float f = src[y * width + x];
      result[y * stride + x] = f != f ? plane[y * stride + x] : Velmora_VIB_Trunc(double(f * max));
    }
  std::free(src);
  return result;
}

}  // namespace

Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                   const Velmora_VIB_Sample* reference, Velmora_VIB_ProgressFn, void*,
                                                   float strength, double cap) {
  if (Tiny(image)) return Velmora_VIB_PlaneClone(image, plane);
  return Run(image, plane, reference, nullptr, strength, cap);
}

// The device equalises every row.
Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRChannelRows(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                       const Velmora_VIB_Sample* reference, int32_t, int32_t,
                                                       Velmora_VIB_ProgressFn progress, void* context, float strength,
                                                       double cap) {
  return Velmora_VIB_EqualizeSNRChannel(image, plane, reference, progress, context, strength, cap);
}

// The device makes the reference's map itself.
Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRReferenceMap(const Velmora_VIB*, const Velmora_VIB_Sample*) {
  return nullptr;
}

Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRChannelWithReferenceMap(
    const Velmora_VIB* image, const Velmora_VIB_Sample* plane, const Velmora_VIB_Sample* reference,
    const Velmora_VIB_Sample*, Velmora_VIB_ProgressFn progress, void* context, float strength, double cap) {
  return Velmora_VIB_EqualizeSNRChannel(image, plane, reference, progress, context, strength, cap);
}

Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRChannelWithPerPixelReference(
    const Velmora_VIB* image, const Velmora_VIB_Sample* plane, const Velmora_VIB_Sample* reference, const float* scale,
    Velmora_VIB_Sample offset, Velmora_VIB_Sample base, float strength, double cap, Velmora_VIB_ProgressFn, void*) {
  if (Tiny(image)) return Velmora_VIB_PlaneClone(image, plane);
  float* gain = Velmora_VIB_PerPixelReferenceGainMap(image, plane, reference, scale, offset, base);
  // Packed by width for the device.
  const size_t stride = size_t(uint32_t(image->stride)), width = size_t(uint32_t(image->width));
  float* packed = Velmora_OpenCL_Floats(width * size_t(uint32_t(image->height)));
  for (int32_t y = 0; y < image->height; ++y)
    for (size_t x = 0; x < width; ++x) packed[size_t(y) * width + x] = gain[size_t(y) * stride + x];
  std::free(gain);
  Sample* out = Run(image, plane, reference, packed, strength, cap);
  std::free(packed);
  return out;
}

bool Velmora_VIB_EqualizeSNROnWorkers() { return false; }
