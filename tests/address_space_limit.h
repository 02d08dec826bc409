// Test support for refusals under little memory: limits this process's
// address space (as `ulimit -v` does) to what it holds now plus `room`
// bytes. Call it in a child process (a death test): the limit stays with the
// process. False when the limit could not be set or does not read back; a
// user-mode emulator (the 32-bit build's tests under qemu) may still keep it
// from the program, which callers check with the memory query itself.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>

namespace velmora_test {

inline bool LimitAddressSpace(uint64_t room) {
  uint64_t used = 0;
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "VmSize: %llu", &kib) == 1) used = uint64_t(kib) * 1024u;
    std::fclose(status);
  }
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
  const rlim_t wanted = rlim_t(used + room);
  limit.rlim_cur = wanted;
  if (setrlimit(RLIMIT_AS, &limit) != 0) return false;
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur == wanted;
}

}  // namespace velmora_test
