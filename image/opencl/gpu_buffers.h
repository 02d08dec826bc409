// What every GPU body does around its kernels: planes to packed floats of
// v / max and back, device buffers whose creation or filling ends the process
// with the body's message, and kernel arguments from a plain list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/core/vib.h"
#include "image/opencl/opencl.h"

// The failure texts of the GPU bodies.
extern const char* const kVelmora_OpenCL_NoInputBuffer;     // "Unable to create input buffer object\n"
extern const char* const kVelmora_OpenCL_NoKernelBuffer;    // "Unable to create kernel buffer object\n"
extern const char* const kVelmora_OpenCL_NoOutputBuffer;    // "Unable to create output buffer object\n"
extern const char* const kVelmora_OpenCL_NoGainBuffer;      // "Unable to create gain map buffer object\n"
extern const char* const kVelmora_OpenCL_SendImageFailed;   // "... to the OpenCL buffer %d\n" (the error code)
extern const char* const kVelmora_OpenCL_SendKernelFailed;  // "Error during sending the gaussian kernel ..."

// A float array of `count` values (the process ends when memory runs out).
float* Velmora_OpenCL_Floats(size_t count);

// The width x height samples of a plane (at the image's stride) packed by
// width as (float)v * (1 / (float)max).
float* Velmora_OpenCL_PlaneToFloats(const Velmora_VIB* image, const Velmora_VIB_Sample* plane);
// Back: each value f becomes the sample trunc(f * (float)max) at the stride,
// never above the image's maximum.
void Velmora_OpenCL_FloatsToPlane(const Velmora_VIB* image, const float* values, Velmora_VIB_Sample* plane);

// A buffer of `bytes` on the state's context; failText when it cannot be made.
cl_mem Velmora_OpenCL_NewBuffer(Velmora_OpenCL* state, cl_mem_flags flags, size_t bytes, const char* failText);
// Blocking write from offset 0; failFormat (which may hold one %d for the
// error code) when it fails.
void Velmora_OpenCL_Write(Velmora_OpenCL* state, cl_mem buffer, const void* values, size_t bytes,
                          const char* failFormat);
// Blocking read from offset 0; the process ends when it fails.
void Velmora_OpenCL_Read(Velmora_OpenCL* state, cl_mem buffer, void* values, size_t bytes);
void Velmora_OpenCL_Release(cl_mem buffer);

// Sets the arguments 0 .. n-1 of kernel k from the values given (buffer
// handles, 32-bit integers, floats), in order.
template <typename... Args>
void Velmora_OpenCL_SetArgs(Velmora_OpenCL* state, uint32_t k, const Args&... args) {
  const void* values[] = {static_cast<const void*>(&args)...};
  const uint32_t sizes[] = {uint32_t(sizeof(Args))...};
  Velmora_OpenCL_Function_SetParameters(state, k, uint32_t(sizeof...(Args)), values, sizes);
}

// The layer held by one GPU body for its whole run.
class Velmora_OpenCL_Session {
 public:
  Velmora_OpenCL_Session() : state_(Velmora_OpenCL_Current()), lock_(state_->busy) {}
  Velmora_OpenCL* operator->() const { return state_; }
  Velmora_OpenCL* get() const { return state_; }

 private:
  Velmora_OpenCL* state_;
  std::lock_guard<std::mutex> lock_;
};
