// The host message box, the fatal stop and the memory size (X11/POSIX).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/kernel.h"
#include "host/process.h"

void HOST_Kernel_Message(const char* text) {
  std::string message = "HOST MULTIPLATFORM MESSAGE: \n\n";
  if (text) message += text;
  const char* const argv[] = {"xmessage", "-g", "300", "-center", "-buttons", "OK", message.c_str(), nullptr};
  HOST_Process_Run(argv, nullptr, nullptr, 0);
}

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
