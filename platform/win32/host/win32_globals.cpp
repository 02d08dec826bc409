/*
 * Defines the shared window and device context handles, both initially null.
 */
#include "platform/win32/host/win32_globals.h"

HWND gMainWindow = nullptr;
HDC gWindowDC = nullptr;
