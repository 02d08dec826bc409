// The "os" driver: opening a web address in the user's browser.
#include "host/driver.h"
#include "host/drivers/drivers.h"
#include "host/kernel.h"

namespace {

// Hands a string to the platform to open. The callback returns 0 whatever happens, so a caller
// cannot learn of a failure from it, and a null argument never reaches the platform.
intptr_t HOST_Driver_Implementation_OS_ShowURL(HOST_Driver*, HOST_Method*, void* argument) {
  if (argument) HOST_Driver_Implementation_OS_ShowURL_Platform(static_cast<const char*>(argument));
  return 0;
}

// The constructor attaches nothing beyond the record itself, so there is nothing extra to release
// here.
intptr_t HOST_Driver_Implementation_OS_Destruct(HOST_Driver*, HOST_Method*, void*) { return 0; }

}  // namespace

HOST_Driver* HOST_Driver_Implementation_OS_Construct() {
  HOST_Driver* driver = HOST_Driver_New("os");
  if (!driver) return nullptr;
  HOST_OSData* data = static_cast<HOST_OSData*>(HOST_Mem_Allocate(sizeof(HOST_OSData)));
  if (!data) HOST_Kernel_Oops("Out of memory\n");
  data->unused = 0;
  driver->data = data;
  HOST_Driver_Method_Register(driver, "OS_ShowURL", HOST_Driver_Implementation_OS_ShowURL);
  HOST_Driver_Method_Register(driver, "DESTRUCT", HOST_Driver_Implementation_OS_Destruct);
  return driver;
}
