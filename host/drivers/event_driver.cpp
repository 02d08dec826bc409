// The portable half of the "event" driver: the sys-event methods, and the
// kernel's ring methods registered under this driver's name.
#include "host/driver.h"
#include "host/drivers/drivers.h"
#include "host/kernel.h"

namespace {

// Connects named method calls on the driver to their platform functions. The constructor attaches
// a zeroed data block to the driver, lets the platform set itself up, and only then registers the
// callbacks. The callbacks defined here return 0 in every case, so a getter's answer travels only
// through the argument pointer, and a null argument skips the platform call.
intptr_t HOST_Driver_Implementation_Event_SysEventGetNext(HOST_Driver* driver, HOST_Method*, void* argument) {
  if (argument)
    HOST_Driver_Implementation_Event_SysEventGetNext_Platform(driver, static_cast<HOST_SysEvent*>(argument));
  return 0;
}

intptr_t HOST_Driver_Implementation_Event_SysEventGetNumPending(HOST_Driver* driver, HOST_Method*, void* argument) {
  if (argument)
    HOST_Driver_Implementation_Event_SysEventGetNumPending_Platform(driver, static_cast<int32_t*>(argument));
  return 0;
}

intptr_t HOST_Driver_Implementation_Event_Destruct(HOST_Driver* driver, HOST_Method*, void*) {
  // Platform teardown waits for the last user: with users at 2 this call does nothing, with users
  // at 1 it runs.
  if (driver->users == 1) HOST_Driver_Implementation_Event_Destruct_Platform(driver);
  return 0;
}

intptr_t HOST_Driver_Implementation_Event_Resume(HOST_Driver* driver, HOST_Method*, void*) {
  HOST_Driver_Implementation_Event_Resume_Platform(driver);
  return 0;
}

}  // namespace

HOST_Driver* HOST_Driver_Implementation_Event_Construct() {
  HOST_Driver* driver = HOST_Driver_New("event");
  if (!driver) return nullptr;
  HOST_EventData* data = static_cast<HOST_EventData*>(HOST_Mem_Allocate(sizeof(HOST_EventData)));
  if (!data) HOST_Kernel_Oops("Out of memory\n");
  HOST_Mem_Set(data, sizeof(HOST_EventData), 0);
  driver->data = data;
  // The platform function receives only the driver, so the zeroed data must already be attached.
  HOST_Driver_Implementation_Event_Construct_Platform(driver);

  HOST_Driver_Method_Register(driver, "Event_SysEventGetNext", HOST_Driver_Implementation_Event_SysEventGetNext);
  HOST_Driver_Method_Register(driver, "Event_SysEventGetNumPending",
                              HOST_Driver_Implementation_Event_SysEventGetNumPending);
  // The keyboard, pointer and video drivers reach the enqueue method by its name string, so that
  // string must stay in step with theirs.
  HOST_Driver_Method_Register(driver, "Event_AppEventSetHandler", HOST_Driver_Implementation_Event_AppEventSetHandler);
  HOST_Driver_Method_Register(driver, "Event_AppEventEnqueue", HOST_Driver_Implementation_Event_AppEventEnqueue);
  HOST_Driver_Method_Register(driver, "DESTRUCT", HOST_Driver_Implementation_Event_Destruct);
  HOST_Driver_Method_Register(driver, "RESUME", HOST_Driver_Implementation_Event_Resume);
  return driver;
}
