// The fatal stop and the memory size (POSIX).
#include <unistd.h>

#include <cstdio>

#include "host/kernel.h"

void HOST_Kernel_Oops(const char* text) {
  if (text) std::fputs(text, stdout);
  std::fflush(stdout);
  // _exit: other threads may still run, and nothing registered at exit may
  // run over a state that has just been found broken.
  _exit(1);
}

uint64_t HOST_Kernel_GetAvailableMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}
