// GPU body of the PSF convolution (k0): the PSF-weighted mean of the
// neighbourhood around every pixel over the taps inside the plane. The
// weights are the PSF's red samples shifted right by 4 bits, as the CPU
// worker takes them; the neighbourhood is centred at (psf width / 2,
// psf height / 2).
#include <cstdlib>

#include "image/filters/convolve.h"
#include "image/opencl/gpu_buffers.h"

namespace {
constexpr uint32_t kConvolve = 0;
}

Velmora_VIB_Sample* Velmora_VIB_ConvolveChannelWithPSF(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                       const Velmora_VIB* psf, Velmora_VIB_ProgressFn, void*) {
  if (int64_t(image->width) * int64_t(image->height) < 2) return Velmora_VIB_PlaneClone(image, plane);
  const int32_t w = image->width, h = image->height, pw = psf->width, ph = psf->height;
  if (pw <= 0 || ph <= 0) return Velmora_VIB_PlaneNewZero(image);  // no tap: every weight sum is 0
  const size_t n = size_t(w) * size_t(h), taps = size_t(pw) * size_t(ph);
  const size_t psfStride = size_t(uint32_t(psf->stride));
  float* weights = Velmora_OpenCL_Floats(taps);
  for (size_t y = 0; y < size_t(ph); ++y)
    for (size_t x = 0; x < size_t(pw); ++x) weights[y * size_t(pw) + x] = float(psf->red[y * psfStride + x] >> 4);
  float* values = Velmora_OpenCL_PlaneToFloats(image, plane);
  {
    Velmora_OpenCL_Session cl;
    cl_mem in = Velmora_OpenCL_NewBuffer(cl.get(), CL_MEM_READ_ONLY, n * sizeof(float), kVelmora_OpenCL_NoInputBuffer);
    cl_mem wt =
        Velmora_OpenCL_NewBuffer(cl.get(), CL_MEM_READ_ONLY, taps * sizeof(float), kVelmora_OpenCL_NoKernelBuffer);
    cl_mem out =
        Velmora_OpenCL_NewBuffer(cl.get(), CL_MEM_WRITE_ONLY, n * sizeof(float), kVelmora_OpenCL_NoOutputBuffer);
    Velmora_OpenCL_Write(cl.get(), in, values, n * sizeof(float),
                         "Error during sending the image data to the OpenCL buffer\n");
    Velmora_OpenCL_Write(cl.get(), wt, weights, taps * sizeof(float), kVelmora_OpenCL_SendKernelFailed);
    const int32_t half = (pw - 1) / 2;
    Velmora_OpenCL_SetArgs(cl.get(), kConvolve, in, wt, w, h, half, out, pw, ph);
    Velmora_OpenCL_Function_Run(cl.get(), kConvolve, n, values, out, n);
    Velmora_OpenCL_Release(in);
    Velmora_OpenCL_Release(wt);
    Velmora_OpenCL_Release(out);
  }
  std::free(weights);
  Velmora_VIB_Sample* result = Velmora_VIB_PlaneNew(image);
  Velmora_OpenCL_FloatsToPlane(image, values, result);
  std::free(values);
  return result;
}
