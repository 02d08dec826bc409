// Test support for refusals under little memory: limits this process's
// address space (as `ulimit -v` does) to what it holds now plus `room`
// bytes. Call it in a child process (a death test): the limit stays with the
// process. The band workers are detached threads that report their band done
// before they exit; their stacks leave the address space only then, so the
// size is read once this thread is the process's only one (else the room
// would grow by the stacks of workers still ending). False when the limit could not be set or does not read back; a
// user-mode emulator (the 32-bit build's tests under qemu) may still keep it
// from the program, which callers check with the memory query itself.
#pragma once

#include <sys/resource.h>

#include <time.h>

#include <cstdint>
#include <cstdio>

namespace velmora_test {

// VmSize in bytes and the number of threads, from /proc/self/status.
inline void ReadProcessStatus(uint64_t* size, int* threads) {
  *size = 0, *threads = 0;
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, status)) {
      if (std::sscanf(line, "VmSize: %llu", &kib) == 1) *size = uint64_t(kib) * 1024u;
      std::sscanf(line, "Threads: %d", threads);
    }
    std::fclose(status);
  }
}

inline bool LimitAddressSpace(uint64_t room) {
  uint64_t used = 0;
  int threads = 0;
  // Ending threads take microseconds, on a loaded machine longer. A count
  // that stays above one for half a second is the emulator's own threads.
  ReadProcessStatus(&used, &threads);
  for (int last = threads, steady = 0; threads > 1 && steady < 500; ++steady) {
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
    ReadProcessStatus(&used, &threads);
    if (threads != last) last = threads, steady = 0;
  }
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
  const rlim_t wanted = rlim_t(used + room);
  limit.rlim_cur = wanted;
  if (setrlimit(RLIMIT_AS, &limit) != 0) return false;
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur == wanted;
}

}  // namespace velmora_test
