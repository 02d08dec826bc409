// The OpenCL layer of the OpenCL builds: one state per process holding the
// chosen device, its context, one in-order queue and the twenty kernel
// programs "k0.cl" .. "k19.cl" from the "resources" container, each built for
// that device with its entry point VMOCLFn. The GPU bodies in image/opencl
// reach it through Velmora_OpenCL_Current() and run one kernel at a time:
// every run waits until the queue is finished.
//
// Every OpenCL failure prints one line on standard output and ends the
// process with status 1; there is no fallback to the CPU bodies. A kernel
// program that does not build also leaves the compiler's log in
// "OpenCLError.log" in the data folder, where a user who started the program
// without a terminal finds it.
#pragma once

#include <CL/cl.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

struct HOST_Resources;

// The number of kernel programs and the format of their member names.
constexpr uint32_t kVelmora_OpenCL_Kernels = 20;
constexpr const char* kVelmora_OpenCL_ProgramNameFormat = "k%d.cl";
// The file in the data folder whose leading digits name the preferred GPU.
constexpr const char* kVelmora_OpenCL_DeviceIndexFile = "opencldeviceindex.cfg";
// The file in the data folder that keeps what went wrong with a kernel program.
constexpr const char* kVelmora_OpenCL_ErrorLogFile = "OpenCLError.log";
// At most this many GPUs are fetched; the choice falls among them.
constexpr uint32_t kVelmora_OpenCL_MaxDevices = 4;

struct Velmora_OpenCL_Function {
  cl_program program;
  cl_kernel kernel;
  size_t multiple;  // the kernel's preferred work-group size multiple on the device
  size_t local;     // the local size of every run: a multiple of it (see Velmora_OpenCL_LocalSize)
};

// Work items per group that a run aims at: groups of only the preferred
// multiple (8 on a CPU device) cost more to schedule than their items take.
constexpr size_t kVelmora_OpenCL_GroupTarget = 256;

struct Velmora_OpenCL {
  uint32_t kernelCount;
  Velmora_OpenCL_Function* kernels[kVelmora_OpenCL_Kernels];
  cl_platform_id platform;
  uint32_t computeUnits;
  cl_device_id devices[kVelmora_OpenCL_MaxDevices];
  uint32_t deviceCount;  // as reported, may exceed the number fetched
  cl_context context;
  cl_command_queue queue;
  char* deviceName;
  uint32_t chosen;  // index into devices
  // Held by a GPU body for its whole run: kernel arguments are set on shared
  // kernel objects just before each run, so two bodies must never interleave.
  std::mutex busy;
};

// The process's state, published by Velmora_OpenCL_StartUp.
extern Velmora_OpenCL* g_hOpenCL;

// A new state with device, context and queue ready and no kernels.
Velmora_OpenCL* Velmora_OpenCL_Construct();
// Reads, unscrambles and builds one program of the container and appends it
// to the kernel table (at most kVelmora_OpenCL_Kernels of them).
Velmora_OpenCL_Function* Velmora_OpenCL_Function_Register(Velmora_OpenCL* state, HOST_Resources* resources,
                                                          const char* name);
// The same for a program text already read: builds it, takes VMOCLFn and
// appends it. A text that does not build leaves the compiler's log in
// "OpenCLError.log" and ends the process.
Velmora_OpenCL_Function* Velmora_OpenCL_Function_RegisterSource(Velmora_OpenCL* state, const char* name,
                                                                const char* text);
// Registers k0 .. k19 in order from the container, then publishes the state in g_hOpenCL.
void Velmora_OpenCL_RegisterPrograms(Velmora_OpenCL* state, HOST_Resources* resources);
// Construct, then Velmora_OpenCL_RegisterPrograms.
Velmora_OpenCL* Velmora_OpenCL_StartUp(HOST_Resources* resources);
// Releases everything the state owns, then the state; null does nothing.
void Velmora_OpenCL_Destruct(Velmora_OpenCL* state);

// The published state. When none is published yet the start-up routine set
// with Velmora_OpenCL_SetStartUp makes it (test programs build the layer only
// when an operation first needs it); without one the process ends.
Velmora_OpenCL* Velmora_OpenCL_Current();
void Velmora_OpenCL_SetStartUp(Velmora_OpenCL* (*startUp)());

// Sets the arguments 0 .. n-1 of kernel k: values[i] points at sizes[i] bytes.
void Velmora_OpenCL_Function_SetParameters(Velmora_OpenCL* state, uint32_t k, uint32_t n, const void* const* values,
                                           const uint32_t* sizes);
// Runs kernel k over n work items and waits; when destination, buffer and
// floatCount are all given, then reads floatCount floats from the start of
// the buffer into destination.
void Velmora_OpenCL_Function_Run(Velmora_OpenCL* state, uint32_t k, size_t n, float* destination, cl_mem buffer,
                                 size_t floatCount);
void Velmora_OpenCL_Function_Run(Velmora_OpenCL* state, uint32_t k, size_t n);

// The local size of a kernel: the largest multiple of the preferred multiple
// that is at most kVelmora_OpenCL_GroupTarget and the kernel's largest group
// (maxGroup), but never less than the multiple itself.
size_t Velmora_OpenCL_LocalSize(size_t multiple, size_t maxGroup);

// The global size of a run of n items with local size `local`: whole groups,
// always more than n (a full extra group when n is a multiple of it).
size_t Velmora_OpenCL_GlobalSize(size_t n, size_t local);

// The debug hook of the layer: does nothing.
void Velmora_OpenCL_DebugMessage();
// Appends "text :: code" (no line break) to "OpenCLError.log" in the data
// folder; a null text does nothing, a file that cannot be opened is skipped.
void Velmora_OpenCL_DebugMessageToFile(int32_t code, const char* text);

// Prints the text on standard output and ends the process with status 1.
[[noreturn]] void Velmora_OpenCL_Fail(const char* text);
// The same with a printf format.
[[noreturn]] void Velmora_OpenCL_Failf(const char* format, ...) __attribute__((format(printf, 1, 2)));
