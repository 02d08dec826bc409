// Which device the OpenCL layer takes: among the GPUs the preferred index from
// "opencldeviceindex.cfg" when it names a fetched one, else the last fetched
// GPU; without a GPU the one CPU device. Pure functions, so that the rule can
// be checked without the devices.
#pragma once

#include <cstddef>
#include <cstdint>

// The leading decimal digits of the bytes (no sign, no blank), saturating at
// INT32_MAX; 0 when the text does not begin with a digit.
int32_t Velmora_OpenCL_ParseDeviceIndex(const char* bytes, size_t count);

// The preferred GPU index from the file at `path`: at most its first 32 bytes
// are read; a missing or unreadable file gives 0.
int32_t Velmora_OpenCL_ReadDeviceIndex(const char* path);

// "opencldeviceindex.cfg" in the data folder (host/data_folder.h).
int32_t Velmora_OpenCL_GetPreferredDeviceIndex();

// The index into the fetched devices: with GPUs (gpuCount as reported, of
// which at most `fetchLimit` were fetched) the preferred index when it names
// a fetched GPU, else the last fetched one; without GPUs 0, the CPU device.
uint32_t Velmora_OpenCL_ChooseDevice(bool haveGpu, uint32_t gpuCount, uint32_t fetchLimit, int32_t preferred);
