// The program entry: the one mutex, the host kernel with the X11 drivers and
// the application's event handler, the event loop, and shut-down.
#include "app/startup/startup.h"
#include "host/kernel.h"
#include "host/x11/x11.h"

int main() {
  HOST_Kernel_Mutex_Init();
  HOST_Kernel_SetDriverSet(&HOST_X11_DriverSet);
  HOST_Kernel_Construct(Application_EventHandler);
  HOST_Kernel_EventLoop();
  HOST_Kernel_Destruct();
  HOST_Kernel_Mutex_Destroy();
  return 0;
}
