// The fatal stop and the memory sizes (POSIX).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/cgroup_memory.h"
#include "host/kernel.h"
#include "host/kernel_text.h"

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

namespace {

// The value in kB of one "Name:   123 kB" line of a /proc file, in bytes
// (blanks or tabs after the name); false when no such line reads or its
// count in bytes would not fit in 64 bits.
bool ProcValue(const char* path, const char* name, uint64_t* bytes) {
  const size_t length = std::strlen(name);
  bool found = false;
  HOST_Kernel_ForEachTextLine(path, 4096, [&](const std::string& line) {
    if (found || line.compare(0, length, name) != 0) return;
    const size_t begin = line.find_first_not_of(" \t", length);
    const size_t end = begin == std::string::npos ? begin : line.find(' ', begin);
    uint64_t kib = 0;
    if (end == std::string::npos || line.compare(end, std::string::npos, " kB") != 0 ||
        !HOST_Kernel_ParseCount(line.substr(begin, end - begin), &kib) || kib > UINT64_MAX / 1024)
      return;
    *bytes = kib * 1024;
    found = true;
  });
  return found;
}

}  // namespace

uint64_t HOST_Kernel_GetFreeMemory() {
  uint64_t free = UINT64_MAX;
  uint64_t available = 0;
  if (ProcValue("/proc/meminfo", "MemAvailable:", &available)) {
    free = available;
  } else {
#if defined(_SC_AVPHYS_PAGES)
    const long pages = sysconf(_SC_AVPHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) free = uint64_t(pages) * uint64_t(pageSize);
#endif
  }
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    uint64_t used = 0;
    ProcValue("/proc/self/status", "VmSize:", &used);
    const uint64_t cap = uint64_t(limit.rlim_cur);
    free = std::min(free, cap > used ? cap - used : 0);
  }
  // Never more than the machine has (a 32-bit process is told at most what it can address).
  const uint64_t machine = HOST_Kernel_GetAvailableMemory();
  if (machine > 0) free = std::min(free, machine);
  return std::min(free, HOST_Kernel_CgroupMemoryRoom(""));
}

bool HOST_Kernel_MemoryFits(uint64_t bytes) { return bytes <= HOST_Kernel_GetFreeMemory(); }

int64_t HOST_Kernel_GetThreadRunQueueWait() {
  // schedstat: the time on a processor, the time waiting in its run queue
  // (both in nanoseconds) and the slices run.
  std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
  if (!file) return 0;
  unsigned long long running = 0, waiting = 0;
  const bool read = std::fscanf(file, "%llu %llu", &running, &waiting) == 2;
  std::fclose(file);
  return read ? int64_t(waiting / 1000000u) : 0;
}
