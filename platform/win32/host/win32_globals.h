// The window the Windows host layer's kernel services refer to (message box
// owner, dialog owner, blit target). Set by the shell; NULL before the window
// exists and after it is destroyed.
#pragma once

#include <windows.h>

extern HWND gMainWindow;
extern HDC gWindowDC;
