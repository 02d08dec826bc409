// The device choice of the OpenCL layer.
#include "image/opencl/device_choice.h"

#include <cstdio>

#include "host/data_folder.h"
#include "image/opencl/opencl.h"

namespace {
// Turns the start of a small text file into a device index. Reading and parsing accept whatever
// number they find, and only Velmora_OpenCL_ChooseDevice compares an index with the fetched
// devices.
constexpr size_t kMaxIndexFileBytes = 32;
}

int32_t Velmora_OpenCL_ParseDeviceIndex(const char* bytes, size_t count) {
  int64_t value = 0;
  for (size_t i = 0; i < count && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
    value = value * 10 + (bytes[i] - '0');
    // Checked after every digit, so value never exceeds ten times INT32_MAX plus 9 and the 64-bit
    // sum cannot overflow.
    if (value > INT32_MAX) return INT32_MAX;
  }
  return int32_t(value);
}

int32_t Velmora_OpenCL_ReadDeviceIndex(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  char bytes[kMaxIndexFileBytes];
  const size_t got = std::fread(bytes, 1, sizeof bytes, f);
  std::fclose(f);
  return Velmora_OpenCL_ParseDeviceIndex(bytes, got);
}

int32_t Velmora_OpenCL_GetPreferredDeviceIndex() {
  return Velmora_OpenCL_ReadDeviceIndex(HOST_DataFolder_Path(kVelmora_OpenCL_DeviceIndexFile).c_str());
}

uint32_t Velmora_OpenCL_ChooseDevice(bool haveGpu, uint32_t gpuCount, uint32_t fetchLimit, int32_t preferred) {
  if (!haveGpu || gpuCount == 0 || fetchLimit == 0) return 0;
  const uint32_t last = (gpuCount < fetchLimit ? gpuCount : fetchLimit) - 1;
  // With 3 GPUs and a fetch limit of 2, last is 1: a preferred 0 is taken, while 2 or -1 gives 1.
  return preferred >= 0 && uint32_t(preferred) <= last ? uint32_t(preferred) : last;
}
