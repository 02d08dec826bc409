// The program entry: the one mutex, the host kernel with the X11 drivers and
// the application's event handler, the event loop, and shut-down.
#include <csignal>
#include <cstring>

#include "app/startup/startup.h"
#include "host/kernel.h"
#include "host/mem.h"
#include "host/x11/x11.h"

namespace {

// A desktop logout (SIGTERM), a closed terminal (SIGHUP) and Ctrl+C (SIGINT)
// end the program as the close button does: the event loop sees the flag on
// its next tick, at most a tenth of a second later. A second signal of the
// kind ends the process at once, should shut-down itself hang.
void OnShutdownSignal(int signal) {
  g_shutdownSignal = signal;
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
}

void CatchShutdownSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnShutdownSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) sigaction(signal, &action, nullptr);
}

}  // namespace

int main() {
  HOST_Mem_ShareHeaps();
  CatchShutdownSignals();
  HOST_Kernel_Mutex_Init();
  HOST_Kernel_SetDriverSet(&HOST_X11_DriverSet);
  HOST_Kernel_Construct(Application_EventHandler);
  HOST_Kernel_EventLoop();
  HOST_Kernel_Destruct();
  HOST_Kernel_Mutex_Destroy();
  return 0;
}
