// The Linux drivers as one set, for HOST_Kernel_SetDriverSet.
#include "host/x11/x11.h"

// Constant table of the drivers' construct functions, ending with the idle wait. Entries are
// positional: their order must match the members of HOST_DriverSet.
const HOST_DriverSet HOST_X11_DriverSet = {
    HOST_Driver_Implementation_Video_Construct,      HOST_Driver_Implementation_Event_Construct,
    HOST_Driver_Implementation_Keyboard_Construct,   HOST_Driver_Implementation_Pointer_Construct,
    HOST_Driver_Implementation_FileDialog_Construct, HOST_Driver_Implementation_OS_Construct,
    HOST_Driver_Implementation_Video_Sleep_Platform,
};
