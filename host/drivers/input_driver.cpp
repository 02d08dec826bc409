// The "keyboard" and "pointer" drivers: each turns the input sys events of its
// device into application events of type 2, unchanged. The event driver does
// all platform translation, so neither has a platform half.
#include "host/driver.h"
#include "host/drivers/drivers.h"
#include "host/kernel.h"

namespace {

// Passes input events on to the application queue, filtered by device. Both drivers come from one
// shared constructor and register the same method name with different callbacks; each callback
// calls this function with its own device constant. A null event or one from another device is
// dropped silently, so an event offered to both drivers is queued by at most one of them.
void HOST_Input_Queue(const HOST_InputEvent* input, int32_t device) {
  if (!input || input->device != device) return;
  HOST_AppEvent event{};
  event.type = HOST_AppEvent_Input;
  event.input = *input;
  // The event lives on this stack frame, so its address is good only until this function returns.
  HOST_Driver_Do("*", "Event_AppEventEnqueue", &event);
}

intptr_t HOST_Driver_Implementation_Keyboard_ProcessInputSysEvent(HOST_Driver*, HOST_Method*, void* argument) {
  HOST_Input_Queue(static_cast<HOST_InputEvent*>(argument), HOST_Input_Keyboard);
  return 0;
}

intptr_t HOST_Driver_Implementation_Pointer_ProcessInputSysEvent(HOST_Driver*, HOST_Method*, void* argument) {
  HOST_Input_Queue(static_cast<HOST_InputEvent*>(argument), HOST_Input_Pointer);
  return 0;
}

intptr_t HOST_Driver_Implementation_Input_Destruct(HOST_Driver*, HOST_Method*, void*) { return 0; }

HOST_Driver* HOST_Input_Construct(const char* name, HOST_MethodCallback process) {
  HOST_Driver* driver = HOST_Driver_New(name);
  if (!driver) return nullptr;
  HOST_InputData* data = static_cast<HOST_InputData*>(HOST_Mem_Allocate(sizeof(HOST_InputData)));
  if (!data) HOST_Kernel_Oops("Out of memory\n");
  data->unused = 0;
  driver->data = data;
  // The callback passed in and the driver's name are all that differ between the two drivers.
  HOST_Driver_Method_Register(driver, "Input_ProcessInputSysEvent", process);
  HOST_Driver_Method_Register(driver, "DESTRUCT", HOST_Driver_Implementation_Input_Destruct);
  return driver;
}

}  // namespace

HOST_Driver* HOST_Driver_Implementation_Keyboard_Construct() {
  return HOST_Input_Construct("keyboard", HOST_Driver_Implementation_Keyboard_ProcessInputSysEvent);
}

HOST_Driver* HOST_Driver_Implementation_Pointer_Construct() {
  return HOST_Input_Construct("pointer", HOST_Driver_Implementation_Pointer_ProcessInputSysEvent);
}
