// The POSIX half of the "os" driver.
#include "host/process.h"
#include "host/x11/x11.h"

// The browser is whatever the desktop's opener picks; its status and output
// are of no interest, and a missing opener simply shows nothing.
void HOST_Driver_Implementation_OS_ShowURL_Platform(const char* url) {
  const char* argv[] = {"xdg-open", url, nullptr};
  HOST_Process_Run(argv, nullptr, nullptr, 0);
}
