// The OpenCL layer: device choice, context and queue, the kernel programs of
// the "resources" container, argument setting and synchronous runs.
#include "image/opencl/opencl.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "host/data_folder.h"
#include "host/resources.h"
#include "host/resources_format.h"
#include "image/opencl/device_choice.h"

// Sets up one OpenCL device, builds the kernel programs for it and runs them one at a time to
// completion. Start-up constructs the state, registers the programs in order, so that a kernel's
// number is its place in the table, and publishes the state last. Current hands out the published
// state or has the start-up routine make it. For a run the caller first sets the kernel's
// arguments, then starts it with the same number. Checked failures end in Fail, which does not
// return, so the code after a check relies on success.
Velmora_OpenCL* g_hOpenCL = nullptr;

namespace {

// While this is null, Current can only hand out a state that was published some other way.
Velmora_OpenCL* (*g_startUp)() = nullptr;

// What a user of the OpenCL build on a machine without a runtime reads.
[[noreturn]] void NoRuntime(const char* what, cl_int error) {
  char text[400];
  std::snprintf(text, sizeof text,
                "OpenCL: %s (error %d).\n"
                "This build needs an OpenCL runtime: install one (on Debian the package pocl-opencl-icd) or use the "
                "build without OpenCL.\n",
                what, int(error));
  // The log is written first because Fail ends the process.
  Velmora_OpenCL_DebugMessageToFile(error, text);
  Velmora_OpenCL_Fail(text);
}

// The member as a zero-terminated program text; fails when it is missing or
// shorter than the length it states.
char* ReadProgram(HOST_Resources* resources, const char* name) {
  if (!resources || !resources->vdisk) Velmora_OpenCL_Failf("No resources container for the kernel program %s\n", name);
  VDisk* vdisk = resources->vdisk;
  if (VDisk_File_Open_PLATFORM_STDC(vdisk, name, VDISK_MODE_READ) != VDISK_OK)
    Velmora_OpenCL_Failf("Cannot open the kernel program %s\n", name);
  VDisk_File* member = VDisk_File_GetLastOpenedFileHandle(vdisk);
  const uint32_t size = VDisk_File_Size_PLATFORM_STDC(vdisk, member);
  // An empty member still gets one byte, so a null pointer here always means that memory ran out.
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
  if (!bytes) Velmora_OpenCL_Fail("Out of memory\n");
  const int32_t read = VDisk_File_Read_PLATFORM_STDC(vdisk, member, bytes, size);
  VDisk_File_Close_PLATFORM_STDC(vdisk, member);
  const uint32_t head = VDISK_KERNEL_PROGRAM_LENGTH_SIZE;
  // Both conditions must be ruled out before the length bytes are read and before size - head is
  // formed, which would wrap around for a smaller size.
  if (read != VDISK_OK || size < head) Velmora_OpenCL_Failf("Cannot read the kernel program %s\n", name);
  // The length is stored in three bytes, highest first: 0, 1, 2 means 1 * 256 + 2 = 258.
  const uint32_t length = (uint32_t(bytes[0]) << 16) | (uint32_t(bytes[1]) << 8) | uint32_t(bytes[2]);
  // Only a member that is too short is refused; bytes beyond the stated length are ignored.
  if (size - head < length) Velmora_OpenCL_Failf("The kernel program %s is shorter than it states\n", name);
  // The extra zeroed byte stays behind as the terminator, which RegisterSource needs for its
  // strlen.
  char* text = static_cast<char*>(std::calloc(size_t(length) + 1, 1));
  if (!text) Velmora_OpenCL_Fail("Out of memory\n");
  VDisk_KernelProgram_Unscramble(bytes + head, length, reinterpret_cast<uint8_t*>(text));
  std::free(bytes);
  return text;
}

[[noreturn]] void BuildFailed(Velmora_OpenCL* state, cl_program program, const char* name, cl_int error) {
  std::string text = "Cannot build the kernel program " + std::string(name) + "\n";
  size_t size = 0;
  const cl_device_id device = state->devices[state->chosen];
  // The first query asks only for the size. It counts the terminator, so a size of 1 is an empty
  // log and is left out.
  if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) == CL_SUCCESS && size > 1) {
    std::string log(size, '\0');
    if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr) == CL_SUCCESS) {
      // Cuts the string at its first zero byte; otherwise the terminator would sit inside text and
      // hide the line break added after it from the C string functions.
      log.resize(std::strlen(log.c_str()));
      text += log + "\n";
    }
  }
  Velmora_OpenCL_DebugMessageToFile(error, text.c_str());
  // The log goes through %s because compiler output may itself contain percent signs.
  std::printf("%s", text.c_str());
  Velmora_OpenCL_Failf("Error %d\n", int(error));
}

}  // namespace

void Velmora_OpenCL_DebugMessage() {}

void Velmora_OpenCL_DebugMessageToFile(int32_t code, const char* text) {
  if (!text) return;
  std::FILE* file = std::fopen(HOST_DataFolder_Path(kVelmora_OpenCL_ErrorLogFile).c_str(), "a");
  if (!file) return;
  std::fprintf(file, "%s :: %d", text, int(code));
  std::fclose(file);
}

void Velmora_OpenCL_Fail(const char* text) {
  // The explicit flushes matter because _Exit need not write out buffered output.
  std::fputs(text, stdout);
  std::fflush(stdout);
  std::fflush(stderr);
  // Without running exit handlers: the runtime's own threads may still be
  // inside the failed call.
  std::_Exit(1);
}

void Velmora_OpenCL_Failf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  Velmora_OpenCL_Fail("");
}

Velmora_OpenCL* Velmora_OpenCL_Construct() {
  // The empty braces zero the counts and pointers, so registration starts at kernel 0 and Destruct
  // can tell what was created.
  Velmora_OpenCL* state = new (std::nothrow) Velmora_OpenCL{};
  if (!state) Velmora_OpenCL_Fail("Out of memory\n");
  cl_uint platforms = 0;
  // Only the first platform is taken, however many are reported.
  cl_int error = clGetPlatformIDs(1, &state->platform, &platforms);
  if (error != CL_SUCCESS) NoRuntime("no OpenCL platform found", error);
  if (platforms == 0) NoRuntime("no OpenCL platform found", CL_INVALID_PLATFORM);

  cl_uint count = 0;
  // The count covers all GPUs present, while at most kVelmora_OpenCL_MaxDevices handles are
  // stored: with 6 GPUs, count is 6 but only devices[0] to devices[3] are filled. ChooseDevice
  // therefore gets both numbers.
  error = clGetDeviceIDs(state->platform, CL_DEVICE_TYPE_GPU, kVelmora_OpenCL_MaxDevices, state->devices, &count);
  if (error == CL_SUCCESS && count > 0) {
    state->deviceCount = count;
    state->chosen =
        Velmora_OpenCL_ChooseDevice(true, count, kVelmora_OpenCL_MaxDevices, Velmora_OpenCL_GetPreferredDeviceIndex());
  } else {
    // An error from the GPU query is not fatal, since having no GPU is reported as one; only a
    // failed CPU query ends the process. The preferred device index is not consulted on this path.
    error = clGetDeviceIDs(state->platform, CL_DEVICE_TYPE_CPU, 1, state->devices, &count);
    if (error != CL_SUCCESS) NoRuntime("no OpenCL GPU or CPU device found", error);
    if (count == 0) NoRuntime("no OpenCL GPU or CPU device found", CL_DEVICE_NOT_FOUND);
    state->deviceCount = count;
    state->chosen = Velmora_OpenCL_ChooseDevice(false, count, 1, 0);
  }
  const cl_device_id device = state->devices[state->chosen];

  size_t nameSize = 0;
  clGetDeviceInfo(device, CL_DEVICE_NAME, 0, nullptr, &nameSize);
  // If the size query fails, nameSize stays 0 and the name becomes an empty string, not a null
  // pointer.
  state->deviceName = static_cast<char*>(std::calloc(nameSize + 1, 1));
  if (!state->deviceName) Velmora_OpenCL_Fail("Out of memory\n");
  clGetDeviceInfo(device, CL_DEVICE_NAME, nameSize, state->deviceName, nullptr);
  cl_uint units = 0;
  clGetDeviceInfo(device, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof units, &units, nullptr);
  state->computeUnits = units;

  // The property list consists of name and value pairs and must end with 0.
  const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM, cl_context_properties(state->platform), 0};
  state->context = clCreateContext(properties, 1, &device, nullptr, nullptr, &error);
  if (error != CL_SUCCESS || !state->context)
    Velmora_OpenCL_Failf("Cannot create the OpenCL context, error %d\n", int(error));
  // With no properties set the queue runs its commands in order.
  state->queue = clCreateCommandQueue(state->context, device, 0, &error);
  if (error != CL_SUCCESS || !state->queue)
    Velmora_OpenCL_Failf("Cannot create the OpenCL command queue, error %d\n", int(error));
  return state;
}

Velmora_OpenCL_Function* Velmora_OpenCL_Function_Register(Velmora_OpenCL* state, HOST_Resources* resources,
                                                          const char* name) {
  char* text = ReadProgram(resources, name);
  Velmora_OpenCL_Function* function = Velmora_OpenCL_Function_RegisterSource(state, name, text);
  // The text can go now, as the registered function keeps only the program, the kernel and its
  // sizes.
  std::free(text);
  return function;
}

Velmora_OpenCL_Function* Velmora_OpenCL_Function_RegisterSource(Velmora_OpenCL* state, const char* name,
                                                                const char* text) {
  // This check protects the fixed-size kernel table and comes before anything is allocated.
  if (state->kernelCount >= kVelmora_OpenCL_Kernels) Velmora_OpenCL_Failf("Too many kernel programs at %s\n", name);
  Velmora_OpenCL_Function* function = static_cast<Velmora_OpenCL_Function*>(std::calloc(1, sizeof *function));
  if (!function) Velmora_OpenCL_Fail("Out of memory\n");
  const char* source = text;
  const size_t length = std::strlen(text);
  cl_int error = CL_SUCCESS;
  function->program = clCreateProgramWithSource(state->context, 1, &source, &length, &error);
  if (error != CL_SUCCESS || !function->program)
    Velmora_OpenCL_Failf("Cannot create the kernel program %s, error %d\n", name, int(error));
  const cl_device_id device = state->devices[state->chosen];
  error = clBuildProgram(function->program, 1, &device, nullptr, nullptr, nullptr);
  if (error != CL_SUCCESS) BuildFailed(state, function->program, name, error);
  function->kernel = clCreateKernel(function->program, "VMOCLFn", &error);
  if (error != CL_SUCCESS || !function->kernel)
    Velmora_OpenCL_Failf("The kernel program %s has no VMOCLFn, error %d\n", name, int(error));
  // The starting values stand in when a query fails: a multiple of 1 puts no demand on the group
  // size, and a maxGroup of 0 makes LocalSize fall back to the multiple.
  size_t multiple = 1;
  clGetKernelWorkGroupInfo(function->kernel, device, CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE, sizeof multiple,
                           &multiple, nullptr);
  function->multiple = multiple > 0 ? multiple : 1;
  size_t maxGroup = 0;
  clGetKernelWorkGroupInfo(function->kernel, device, CL_KERNEL_WORK_GROUP_SIZE, sizeof maxGroup, &maxGroup, nullptr);
  function->local = Velmora_OpenCL_LocalSize(function->multiple, maxGroup);
  // The entry is added only when complete, and its position becomes the number k used for
  // arguments and runs.
  state->kernels[state->kernelCount++] = function;
  return function;
}

// Expects a state without kernels, since k0 must land in slot 0 and all the programs together fill
// the table.
void Velmora_OpenCL_RegisterPrograms(Velmora_OpenCL* state, HOST_Resources* resources) {
  for (uint32_t k = 0; k < kVelmora_OpenCL_Kernels; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, kVelmora_OpenCL_ProgramNameFormat, int(k));
    Velmora_OpenCL_Function_Register(state, resources, name);
  }
  // Published only after every program is built, so Current does not hand out a half-filled table
  // through this pointer.
  g_hOpenCL = state;
}

Velmora_OpenCL* Velmora_OpenCL_StartUp(HOST_Resources* resources) {
  Velmora_OpenCL* state = Velmora_OpenCL_Construct();
  Velmora_OpenCL_RegisterPrograms(state, resources);
  return state;
}

// No GPU body may still hold the state, because its mutex is destroyed with it. Kernels and
// programs go before the queue and context they were used with.
void Velmora_OpenCL_Destruct(Velmora_OpenCL* state) {
  if (!state) return;
  for (uint32_t k = 0; k < state->kernelCount; ++k) {
    clReleaseKernel(state->kernels[k]->kernel);
    clReleaseProgram(state->kernels[k]->program);
    std::free(state->kernels[k]);
  }
  if (state->queue) clReleaseCommandQueue(state->queue);
  if (state->context) clReleaseContext(state->context);
  std::free(state->deviceName);
  // A different published state is left alone. Once the pointer is cleared, Current can start the
  // layer again.
  if (g_hOpenCL == state) g_hOpenCL = nullptr;
  delete state;
}

Velmora_OpenCL* Velmora_OpenCL_Current() {
  static std::mutex startingUp;
  if (!g_hOpenCL && g_startUp) {
    std::lock_guard<std::mutex> lock(startingUp);
    // Checked again under the lock: a thread that waited while another started the layer must not
    // build a second state. The assignment also publishes a state whose start-up routine did not
    // do so itself.
    if (!g_hOpenCL) g_hOpenCL = g_startUp();
  }
  // Also reached when the start-up routine returns null.
  if (!g_hOpenCL) Velmora_OpenCL_Fail("The OpenCL layer is not set up\n");
  return g_hOpenCL;
}

void Velmora_OpenCL_SetStartUp(Velmora_OpenCL* (*startUp)()) { g_startUp = startUp; }

void Velmora_OpenCL_Function_SetParameters(Velmora_OpenCL* state, uint32_t k, uint32_t n, const void* const* values,
                                           const uint32_t* sizes) {
  // The bound is the number of registered kernels, not the table size, because later slots are
  // still null.
  if (k >= state->kernelCount) Velmora_OpenCL_Failf("No kernel %u\n", unsigned(k));
  for (uint32_t i = 0; i < n; ++i) {
    // OpenCL copies the value during the call, so the pointers need not outlive it. The argument
    // stays set on the kernel until it is replaced.
    const cl_int error = clSetKernelArg(state->kernels[k]->kernel, i, sizes[i], values[i]);
    if (error != CL_SUCCESS)
      Velmora_OpenCL_Failf("Could not set the kernel parameter %d, error %d\n", int(i), int(error));
  }
}

// With multiple 48 and maxGroup 1000 the limit is 256, 256 / 48 gives 5 whole multiples, and the
// result is 240. When not even one multiple fits, the multiple itself is returned.
size_t Velmora_OpenCL_LocalSize(size_t multiple, size_t maxGroup) {
  if (multiple == 0) multiple = 1;
  const size_t limit = maxGroup < kVelmora_OpenCL_GroupTarget ? maxGroup : kVelmora_OpenCL_GroupTarget;
  const size_t groups = limit / multiple;
  return multiple * (groups > 1 ? groups : 1);
}

// For local 256, n = 1000 gives 256 * (3 + 1) = 1024 and n = 512 gives 768. Work items numbered n
// and above therefore always exist, and a kernel has to recognise them from its own arguments.
size_t Velmora_OpenCL_GlobalSize(size_t n, size_t local) {
  if (local == 0) local = 1;
  return local * (n / local + 1);
}

void Velmora_OpenCL_Function_Run(Velmora_OpenCL* state, uint32_t k, size_t n, float* destination, cl_mem buffer,
                                 size_t floatCount) {
  if (k >= state->kernelCount) Velmora_OpenCL_Failf("No kernel %u\n", unsigned(k));
  const Velmora_OpenCL_Function* function = state->kernels[k];
  const size_t local = function->local;
  const size_t global = Velmora_OpenCL_GlobalSize(n, local);
  // The null offset makes work item numbers start at 0. n itself is not passed to the kernel.
  cl_int error =
      clEnqueueNDRangeKernel(state->queue, function->kernel, 1, nullptr, &global, &local, 0, nullptr, nullptr);
  if (error != CL_SUCCESS) Velmora_OpenCL_Failf("Cannot run the kernel k%u, error %d\n", unsigned(k), int(error));
  // Leaving out any one of the three skips the read, and the result stays in the device buffer.
  if (destination && buffer && floatCount) {
    clFlush(state->queue);
    error = clFinish(state->queue);
    // Waiting before the read keeps a failed run apart from a failed read in the messages.
    if (error != CL_SUCCESS) Velmora_OpenCL_Failf("Cannot run the kernel k%u, error %d\n", unsigned(k), int(error));
    error = clEnqueueReadBuffer(state->queue, buffer, CL_TRUE, 0, floatCount * sizeof(float), destination, 0, nullptr,
                                nullptr);
    if (error != CL_SUCCESS)
      Velmora_OpenCL_Failf("Cannot read the result of the kernel k%u, error %d\n", unsigned(k), int(error));
  }
  clFlush(state->queue);
  // Covers runs without a read too: once this returns, the caller may release the buffers or set
  // new arguments for the next run.
  error = clFinish(state->queue);
  if (error != CL_SUCCESS) Velmora_OpenCL_Failf("Cannot run the kernel k%u, error %d\n", unsigned(k), int(error));
}

// For runs whose result is not needed in host memory yet; it still waits for the kernel to finish.
void Velmora_OpenCL_Function_Run(Velmora_OpenCL* state, uint32_t k, size_t n) {
  Velmora_OpenCL_Function_Run(state, k, n, nullptr, nullptr, 0);
}
