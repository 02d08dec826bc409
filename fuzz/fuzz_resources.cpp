// Fuzz target for the "resources" container reader: mounts the input (twice,
// so that lookups cross containers), opens the names it can find in the
// input and a few fixed ones, and reads, seeks and unscrambles the members.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/resources.h"
#include "host/resources_format.h"

namespace {

// The input lives in a memory file that the reader opens by path.
const char* InputPath() {
  static char path[64];
  static int fd = -1;
  if (fd < 0) {
    fd = memfd_create("vdisk", 0);
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  }
  return fd < 0 ? nullptr : path;
}

bool WriteInput(const uint8_t* data, size_t size) {
  const char* path = InputPath();
  if (!path) return false;
  const int fd = std::atoi(path + std::strlen("/proc/self/fd/"));
  if (ftruncate(fd, 0) != 0) return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Short NUL-terminated runs of printable bytes: the record names an input
// may hold.
std::vector<std::string> CandidateNames(const uint8_t* data, size_t size) {
  std::vector<std::string> names = {"#", "about.txt", "k0.cl", "font.fnt", "a", ""};
  size_t start = 0;
  for (size_t i = 0; i < size && names.size() < 48; ++i) {
    if (data[i] == 0) {
      if (i > start && i - start <= 64) names.emplace_back(reinterpret_cast<const char*>(data + start), i - start);
      start = i + 1;
    } else if (data[i] < 0x20 || data[i] > 0x7E) {
      start = i + 1;
    }
  }
  return names;
}

uint32_t Exercise(VDisk* vdisk, VDisk_File* f) {
  uint32_t sum = 0;
  const uint32_t size = VDisk_File_Size_PLATFORM_STDC(vdisk, f);
  std::vector<uint8_t> all(size);
  VDisk_File_Read_PLATFORM_STDC(vdisk, f, all.data(), size);
  for (uint8_t b : all) sum += b;
  uint8_t chunk[37];
  const int32_t seeks[][2] = {{VDISK_SEEK_START, -5}, {VDISK_SEEK_END, -3},  {VDISK_SEEK_CURRENT, 17},
                              {VDISK_SEEK_END, 10},   {VDISK_SEEK_START, 1}, {9, 4}};
  for (const auto& s : seeks) {
    VDisk_File_Seek_PLATFORM_STDC(vdisk, f, s[0], s[1]);
    if (VDisk_File_Read_PLATFORM_STDC(vdisk, f, chunk, sizeof chunk) == VDISK_OK)
      for (uint8_t b : chunk) sum += b;
    VDisk_File_Read_PLATFORM_STDC(vdisk, f, nullptr, 3);
    sum += static_cast<uint32_t>(VDisk_File_Tell_PLATFORM_STDC(vdisk, f));
  }
  // What the OpenCL layer does with a kernel-program record.
  if (size >= VDISK_KERNEL_PROGRAM_LENGTH_SIZE) {
    const uint32_t length = (uint32_t{all[0]} << 16) | (uint32_t{all[1]} << 8) | all[2];
    if (uint64_t{length} + VDISK_KERNEL_PROGRAM_LENGTH_SIZE <= size) {
      std::vector<uint8_t> text(length + 1, 0);
      VDisk_KernelProgram_Unscramble(all.data() + VDISK_KERNEL_PROGRAM_LENGTH_SIZE, length, text.data());
      sum += text[length / 2];
    }
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!WriteInput(data, size)) return 0;
  VDisk* vdisk = VDisk_Construct();
  volatile uint32_t sink = 0;
  const int32_t first = VDisk_Disk_Mount_PLATFORM_STDC(vdisk, InputPath());
  if (first == VDISK_OK || first == VDISK_ERR_NOROOT) {
    VDisk_Disk_Mount_PLATFORM_STDC(vdisk, InputPath());
    for (const std::string& name : CandidateNames(data, size)) {
      for (int32_t mode : {VDISK_MODE_READ, VDISK_MODE_WRITE}) {
        if (VDisk_File_Open_PLATFORM_STDC(vdisk, name.c_str(), mode) != VDISK_OK) continue;
        VDisk_File* f = VDisk_File_GetLastOpenedFileHandle(vdisk);
        sink = sink + Exercise(vdisk, f);
        if (mode == VDISK_MODE_READ) VDisk_File_Close_PLATFORM_STDC(vdisk, f);
      }
    }
    // Members left open are closed by the unmount and the destructor.
    VDisk_Disk_Unmount_PLATFORM_STDC(vdisk, vdisk->disks);
  }
  VDisk_Destruct(vdisk);
  (void)sink;
  return 0;
}
