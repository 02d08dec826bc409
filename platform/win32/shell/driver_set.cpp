// The Windows drivers as one set, for HOST_Kernel_SetDriverSet.
#include "host/drivers/drivers.h"
#include "platform/win32/shell/win32.h"

// The initialisers are positional, so their order must follow the members of HOST_DriverSet: six
// constructors, then the idle wait defined in event_win32.cpp.
const HOST_DriverSet HOST_Win32_DriverSet = {
    HOST_Driver_Implementation_Video_Construct,      HOST_Driver_Implementation_Event_Construct,
    HOST_Driver_Implementation_Keyboard_Construct,   HOST_Driver_Implementation_Pointer_Construct,
    HOST_Driver_Implementation_FileDialog_Construct, HOST_Driver_Implementation_OS_Construct,
    HOST_Driver_Implementation_Video_Sleep_Platform,
};
