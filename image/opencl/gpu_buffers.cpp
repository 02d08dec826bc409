// Transfers and buffers of the GPU bodies.
#include "image/opencl/gpu_buffers.h"

#include <cstdlib>

// Moves samples between image planes, packed float arrays and device buffers. A body typically
// packs a plane, creates and writes its buffers, runs a kernel, and turns the floats it got back
// into samples. Failed allocations, buffer creations and transfers are reported from here and do
// not return to the caller, so callers use the results unchecked. The float arrays belong to the
// caller, who frees them with std::free.
const char* const kVelmora_OpenCL_NoInputBuffer = "Unable to create input buffer object\n";
const char* const kVelmora_OpenCL_NoKernelBuffer = "Unable to create kernel buffer object\n";
const char* const kVelmora_OpenCL_NoOutputBuffer = "Unable to create output buffer object\n";
const char* const kVelmora_OpenCL_NoGainBuffer = "Unable to create gain map buffer object\n";
const char* const kVelmora_OpenCL_SendImageFailed = "Error during sending the image data to the OpenCL buffer %d\n";
const char* const kVelmora_OpenCL_SendKernelFailed = "Error during sending the gaussian kernel to the OpenCL buffer\n";

// A count of 0 still allocates one float, because malloc(0) may return null and that would be
// taken for running out of memory.
float* Velmora_OpenCL_Floats(size_t count) {
  float* p = static_cast<float*>(std::malloc((count ? count : 1) * sizeof(float)));
  if (!p) Velmora_VIB_OutOfMemory();
  return p;
}

float* Velmora_OpenCL_PlaneToFloats(const Velmora_VIB* image, const Velmora_VIB_Sample* plane) {
  const size_t w = size_t(uint32_t(image->width)), h = size_t(uint32_t(image->height));
  const size_t stride = size_t(uint32_t(image->stride));
  float* out = Velmora_OpenCL_Floats(w * h);
  const float scale = 1.0f / float(image->maxValue);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) out[y * w + x] = float(plane[y * stride + x]) * scale;
  return out;
}

void Velmora_OpenCL_FloatsToPlane(const Velmora_VIB* image, const float* values, Velmora_VIB_Sample* plane) {
  const size_t w = size_t(uint32_t(image->width)), h = size_t(uint32_t(image->height));
  const size_t stride = size_t(uint32_t(image->stride));
  const float max = float(image->maxValue);
  // A 30-bit maximum is not a float: (float)max rounds up to 2^30, so a value
  // at the top would come back one above the image's maximum. Blur, PSF
  // convolution and background extraction never exceed it on the CPU either.
  const Velmora_VIB_Sample top = image->maxValue;
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      // The product is formed in float and widened only afterwards; the fraction is then cut, not
      // rounded: 0.5 with a maximum of 255 gives 127.5 and is stored as 127.
      const Velmora_VIB_Sample v = Velmora_VIB_Trunc(double(values[y * w + x] * max));
      plane[y * stride + x] = v > top ? top : v;
    }
}

cl_mem Velmora_OpenCL_NewBuffer(Velmora_OpenCL* state, cl_mem_flags flags, size_t bytes, const char* failText) {
  cl_int error = CL_SUCCESS;
  cl_mem buffer = clCreateBuffer(state->context, flags, bytes, nullptr, &error);
  if (error != CL_SUCCESS || !buffer) Velmora_OpenCL_Fail(failText);
  return buffer;
}

void Velmora_OpenCL_Write(Velmora_OpenCL* state, cl_mem buffer, const void* values, size_t bytes,
                          const char* failFormat) {
  // CL_TRUE makes the call wait until the data is copied, so the caller may reuse or free values
  // at once.
  const cl_int error = clEnqueueWriteBuffer(state->queue, buffer, CL_TRUE, 0, bytes, values, 0, nullptr, nullptr);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The error code is passed even when the format has no %d; printf ignores surplus arguments.
  if (error != CL_SUCCESS) Velmora_OpenCL_Failf(failFormat, int(error));
#pragma GCC diagnostic pop
}

void Velmora_OpenCL_Read(Velmora_OpenCL* state, cl_mem buffer, void* values, size_t bytes) {
  const cl_int error = clEnqueueReadBuffer(state->queue, buffer, CL_TRUE, 0, bytes, values, 0, nullptr, nullptr);
  if (error != CL_SUCCESS) Velmora_OpenCL_Failf("Cannot read an OpenCL buffer, error %d\n", int(error));
}

void Velmora_OpenCL_Release(cl_mem buffer) {
  if (buffer) clReleaseMemObject(buffer);
}
