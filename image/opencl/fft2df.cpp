// GPU body of the single-precision 2-D FFT: the bit-reversed copy into the
// output arrays on the host, then per channel the row pass (k18) and the
// column pass (k19) in place on the device, and the scale on the host.
#include <cstdlib>

#include "image/opencl/gpu_buffers.h"
#include "image/spectral/fft.h"

namespace {

constexpr uint32_t kRowPass = 18, kColumnPass = 19;

void Gather(const float* from, float* to, size_t pixels, int ch) {
  for (size_t p = 0; p < pixels; ++p) to[p] = from[p * 3 + size_t(ch)];
}

void Scatter(const float* from, float* to, size_t pixels, int ch, float scale) {
  for (size_t p = 0; p < pixels; ++p) to[p * 3 + size_t(ch)] = from[p] * scale;
}

}  // namespace

void FFT2Df(intptr_t rows, uintptr_t columns, int inverse, const float* inReal, const float* inImag, float* outReal,
            float* outImag, Velmora_VIB_ProgressFn progress, void* context) {
  if (rows < 1 || rows > (intptr_t(1) << 28) || columns > (uintptr_t(1) << 28)) return;
  const int32_t rb = Velmora_FFT_Log2Exact(uint64_t(rows)), cb = Velmora_FFT_Log2Exact(uint64_t(columns));
  if (rb < 0 || cb < 0) return;
  Velmora_FFT_ReorderFloat(uint64_t(rows), uint64_t(columns), inReal, inImag, outReal, outImag);
  if (Velmora_VIB_ReportProgress(progress, context, 1, 3)) return;

  const size_t pixels = size_t(rows) * size_t(columns), bytes = pixels * sizeof(float);
  const float scale = 1.0f / float(inverse ? uint64_t(rows) : uint64_t(columns));
  const int32_t flag = inverse ? 1 : 0, length = int32_t(columns), count = int32_t(rows);
  float* host = Velmora_OpenCL_Floats(pixels);
  for (int ch = 0; ch < 3; ++ch) {
    bool stopped = false;
    {
      Velmora_OpenCL_Session cl;
      cl_mem re = Velmora_OpenCL_NewBuffer(cl.get(), CL_MEM_READ_WRITE, bytes, kVelmora_OpenCL_NoInputBuffer);
      cl_mem im = Velmora_OpenCL_NewBuffer(cl.get(), CL_MEM_READ_WRITE, bytes, kVelmora_OpenCL_NoInputBuffer);
      Gather(outReal, host, pixels, ch);
      Velmora_OpenCL_Write(cl.get(), re, host, bytes, "Error during sending the image data to the OpenCL buffer\n");
      Gather(outImag, host, pixels, ch);
      Velmora_OpenCL_Write(cl.get(), im, host, bytes, "Error during sending the image data to the OpenCL buffer\n");
      // The passes transform (X, Z) in place; the input arrays W and Y stay
      // on the host, so the same buffers stand in for them.
      Velmora_OpenCL_SetArgs(cl.get(), kRowPass, re, im, re, im, flag, length, count, cb);
      Velmora_OpenCL_Function_Run(cl.get(), kRowPass, size_t(rows));
      stopped = Velmora_VIB_ReportProgress(progress, context, 2, 3);
      if (!stopped) {
        Velmora_OpenCL_SetArgs(cl.get(), kColumnPass, re, im, re, im, flag, length, count, rb);
        Velmora_OpenCL_Function_Run(cl.get(), kColumnPass, size_t(columns));
      }
      // After a stop between the passes the channel keeps the reordered values.
      if (!stopped) {
        Velmora_OpenCL_Read(cl.get(), re, host, bytes);
        Scatter(host, outReal, pixels, ch, scale);
        Velmora_OpenCL_Read(cl.get(), im, host, bytes);
        Scatter(host, outImag, pixels, ch, scale);
      }
      Velmora_OpenCL_Release(re);
      Velmora_OpenCL_Release(im);
    }
    if (stopped) {
      for (size_t p = 0; p < pixels; ++p) {
        outReal[p * 3 + size_t(ch)] *= scale;
        outImag[p * 3 + size_t(ch)] *= scale;
      }
    }
    if (Velmora_VIB_ReportProgress(progress, context, 3, 3)) break;
  }
  std::free(host);
}
