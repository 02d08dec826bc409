// GPU body of the background extraction: the plane as floats of v / max, the
// minimum stage (k7) into a second buffer and the mean stage (k8) back, both
// with the windows' half sizes by distance from the shared geometry; the
// result is written back in place as trunc(f * max).
#include <cstdlib>

#include "image/background/background_extract.h"
#include "image/opencl/gpu_buffers.h"

namespace {
// Filters one plane in place within a single device session. The geometry's two half-size tables
// are uploaded once and serve both stages, and one host array carries the plane to the device and
// the result back.
constexpr uint32_t kSmallest = 7, kSpread = 8;
}

// The progress callback and its context are ignored, so a call cannot be stopped halfway.
void Velmora_VIB_BackgroundExtractChannel(const Velmora_VIB* image, Velmora_VIB_Sample* plane, int32_t hsize,
                                          int32_t vsize, int32_t anglePercent, int32_t extra1, float s, float g,
                                          int32_t extra2, Velmora_VIB_ProgressFn, void*) {
  // Unusable input returns before anything is allocated and leaves the plane untouched.
  if (!image || !plane || image->width <= 0 || image->height <= 0 || image->stride < image->width) return;
  const int32_t w = image->width, h = image->height;
  const size_t n = size_t(w) * size_t(h), bytes = n * sizeof(float);
  Velmora_VIB_BackgroundGeometry geometry;
  Velmora_VIB_BackgroundExtract_GeometryInit(&geometry, w, h, hsize, vsize, anglePercent, s, g);
  const int32_t l = geometry.maxDistance;
  // Distances run from 0 to l inclusive, hence the extra entry: l = 100 needs 101 integers per
  // table.
  const size_t halves = (size_t(l) + 1) * sizeof(int32_t);
  float* values = Velmora_OpenCL_PlaneToFloats(image, plane);
  {
    Velmora_OpenCL_Session cl;
    cl_mem a = Velmora_OpenCL_NewBuffer(cl.get(), CL_MEM_READ_WRITE, bytes, kVelmora_OpenCL_NoInputBuffer);
    cl_mem b = Velmora_OpenCL_NewBuffer(cl.get(), CL_MEM_READ_WRITE, bytes, kVelmora_OpenCL_NoOutputBuffer);
    cl_mem hx = Velmora_OpenCL_NewBuffer(cl.get(), CL_MEM_READ_ONLY, halves, kVelmora_OpenCL_NoKernelBuffer);
    cl_mem hy = Velmora_OpenCL_NewBuffer(cl.get(), CL_MEM_READ_ONLY, halves, kVelmora_OpenCL_NoKernelBuffer);
    Velmora_OpenCL_Write(cl.get(), a, values, bytes, "Error during sending the image data to the OpenCL buffer\n");
    Velmora_OpenCL_Write(cl.get(), hx, geometry.halfX, halves,
                         "Error during sending the LUT data to the OpenCL buffer\n");
    Velmora_OpenCL_Write(cl.get(), hy, geometry.halfY, halves,
                         "Error during sending the LUT data to the OpenCL buffer\n");
    Velmora_OpenCL_SetArgs(cl.get(), kSmallest, a, w, h, hsize, vsize, anglePercent, extra1, extra2, s, g, b, hx, hy,
                           l);
    Velmora_OpenCL_Function_Run(cl.get(), kSmallest, n);
    // The buffers trade places: b, filled by the minimum stage, is now the input and a the output.
    // The original values in a are overwritten, which is fine because the minimum stage was their
    // last reader.
    Velmora_OpenCL_SetArgs(cl.get(), kSpread, b, w, h, hsize, vsize, anglePercent, extra1, extra2, s, g, a, hx, hy, l);
    Velmora_OpenCL_Function_Run(cl.get(), kSpread, n, values, a, n);
    Velmora_OpenCL_Release(a);
    Velmora_OpenCL_Release(b);
    Velmora_OpenCL_Release(hx);
    Velmora_OpenCL_Release(hy);
  }
  // The tables are the source of the two uploads above, so they are freed only after the session's
  // scope has closed.
  Velmora_VIB_BackgroundExtract_GeometryFree(&geometry);
  Velmora_OpenCL_FloatsToPlane(image, values, plane);
  std::free(values);
}
