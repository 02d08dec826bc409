// The fatal stop and the memory sizes (POSIX).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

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

namespace {

// The value in kB of one "Name:   123 kB" line of a /proc file, in bytes.
bool ProcValue(const char* path, const char* name, uint64_t* bytes) {
  std::FILE* file = std::fopen(path, "r");
  if (!file) return false;
  char line[256];
  const size_t length = std::strlen(name);
  bool found = false;
  while (!found && std::fgets(line, sizeof line, file)) {
    unsigned long long kib = 0;
    if (std::strncmp(line, name, length) == 0 && std::sscanf(line + length, " %llu", &kib) == 1) {
      *bytes = uint64_t(kib) * 1024u;
      found = true;
    }
  }
  std::fclose(file);
  return found;
}

// One number from a cgroup file ("max" counts as no limit).
bool CgroupValue(const std::string& path, uint64_t* value) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return false;
  unsigned long long v = 0;
  const bool read = std::fscanf(file, "%llu", &v) == 1;
  std::fclose(file);
  if (read) *value = v;
  return read;
}

// Room left in this process's cgroup (v2), UINT64_MAX without a limit.
uint64_t CgroupRoom() {
  std::FILE* file = std::fopen("/proc/self/cgroup", "r");
  if (!file) return UINT64_MAX;
  char line[1024];
  std::string group;
  while (std::fgets(line, sizeof line, file)) {
    if (std::strncmp(line, "0::", 3) == 0) {
      group = line + 3;
      while (!group.empty() && (group.back() == '\n' || group.back() == '\r')) group.pop_back();
    }
  }
  std::fclose(file);
  if (group.empty() || group.find("..") != std::string::npos) return UINT64_MAX;
  const std::string base = "/sys/fs/cgroup" + (group == "/" ? std::string() : group);
  uint64_t limit = 0, current = 0;
  if (!CgroupValue(base + "/memory.max", &limit) || !CgroupValue(base + "/memory.current", &current)) return UINT64_MAX;
  return limit > current ? limit - current : 0;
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
  return std::min(free, CgroupRoom());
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
