// The fuzz input as a file for readers that take a path: a memory file
// rewritten for every input and named through /proc/self/fd.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/core/vib.h"

namespace fuzz_input {

inline int& Descriptor() {
  static int fd = -1;
  return fd;
}

// Path of the memory file holding `data`, or null when it cannot be written.
inline const char* Write(const uint8_t* data, size_t size) {
  static char path[64];
  int& fd = Descriptor();
  if (fd < 0) {
    fd = memfd_create("fuzz_input", 0);
    if (fd < 0) return nullptr;
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  }
  if (ftruncate(fd, 0) != 0) return nullptr;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
    if (n <= 0) return nullptr;
    done += size_t(n);
  }
  return path;
}

// Reads every sample of a loaded image (so that a bad plane size shows up
// under the sanitizers) and frees it.
inline void Consume(Velmora_VIB* image) {
  if (!image) return;
  Velmora_VIB_Sample sum = 0;
  const size_t n = size_t(image->stride) * size_t(image->height);
  for (Velmora_VIB_Sample* plane : {image->red, image->green, image->blue})
    for (size_t i = 0; i < n; ++i) sum ^= plane[i];
  if (image->metadata)
    for (uint32_t i = 0; i < image->metadataLength; ++i) sum ^= image->metadata[i];
  asm volatile("" : : "r"(sum) : "memory");  // keep the reads
  Velmora_VIB_Free(image);
}

}  // namespace fuzz_input
