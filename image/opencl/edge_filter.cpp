// GPU body of the progressive edge filter (k15): the plane as floats of
// v / max; inside the filtered area each value becomes the mean of its box
// (values outside the plane counting as 0), elsewhere it is kept; back as
// trunc(f * max) into a new plane.
#include <cstdlib>

#include "image/background/edge_filter.h"
#include "image/opencl/gpu_buffers.h"

namespace {
constexpr uint32_t kFilter = 15;
}

Velmora_VIB_Sample* Velmora_VIB_FilterAreaProgressivelyFromEdgeChannel(const Velmora_VIB* image,
                                                                       const Velmora_VIB_Sample* plane, int32_t a,
                                                                       int32_t b, int32_t radius,
                                                                       Velmora_VIB_ProgressFn, void*) {
  Velmora_VIB_Sample* dst = Velmora_VIB_PlaneClone(image, plane);
  const int32_t w = image->width, h = image->height;
  int32_t x0, x1, y0, y1;
  Velmora_VIB_EdgeFilterArea(w, h, a, b, &x0, &x1, &y0, &y1);
  const int32_t r = radius < kVelmora_EdgeFilterMaxRadius ? radius : kVelmora_EdgeFilterMaxRadius;
  if (x0 >= x1 || y0 >= y1 || r <= 0) return dst;  // radius 0: every box is its own sample
  const size_t n = size_t(w) * size_t(h), bytes = n * sizeof(float);
  float* values = Velmora_OpenCL_PlaneToFloats(image, plane);
  {
    Velmora_OpenCL_Session cl;
    cl_mem in = Velmora_OpenCL_NewBuffer(cl.get(), CL_MEM_READ_ONLY, bytes, kVelmora_OpenCL_NoInputBuffer);
    cl_mem out = Velmora_OpenCL_NewBuffer(cl.get(), CL_MEM_WRITE_ONLY, bytes, kVelmora_OpenCL_NoOutputBuffer);
    Velmora_OpenCL_Write(cl.get(), in, values, bytes, "Error during sending the image data to the OpenCL buffer\n");
    Velmora_OpenCL_SetArgs(cl.get(), kFilter, in, w, h, x1, y1, x0, y0, r, out);
    Velmora_OpenCL_Function_Run(cl.get(), kFilter, n, values, out, n);
    Velmora_OpenCL_Release(in);
    Velmora_OpenCL_Release(out);
  }
  // Only the filtered pixels come back (NaN: a box of one sample, kept): the
  // rest keep their exact samples.
  const size_t stride = size_t(uint32_t(image->stride));
  const float max = float(image->maxValue);
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x)
      if (Velmora_VIB_EdgeFilterRadiusAt(w, h, r, x, y) > 0)
        dst[size_t(y) * stride + size_t(x)] =
            Velmora_VIB_Trunc(double(values[size_t(y) * size_t(w) + size_t(x)] * max));
  std::free(values);
  return dst;
}
