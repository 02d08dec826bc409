// The fatal stop, the memory size and the host message box (Win32).
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "host/kernel.h"
#include "platform/win32/host/win32_globals.h"

void HOST_Kernel_Oops(const char* text) {
  if (text) std::fputs(text, stdout);
  std::fflush(stdout);
  _exit(1);
}

uint64_t HOST_Kernel_GetAvailableMemory() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return status.ullTotalPhys;
}

uint64_t HOST_Kernel_GetFreeMemory() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return UINT64_MAX;
  // A 32-bit process is bounded by its own address space as well.
  return status.ullAvailPhys < status.ullAvailVirtual ? status.ullAvailPhys : status.ullAvailVirtual;
}

bool HOST_Kernel_MemoryFits(uint64_t bytes) { return bytes <= HOST_Kernel_GetFreeMemory(); }

// Windows keeps no run-queue time of a thread.
int64_t HOST_Kernel_GetThreadRunQueueWait() { return 0; }

void HOST_Kernel_Message(const char* text) {
  MessageBoxA(gMainWindow, text ? text : "", "HOST MULTIPLATFORM MESSAGE: ", MB_OK);
}
