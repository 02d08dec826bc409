// Paths in the program are UTF-8 (the file dialogs return wide names, which
// are kept as UTF-8); the Windows file calls take them as UTF-16, so that a
// name outside the ANSI code page ("Ørsted-М31.tif") opens and saves.
#pragma once

#include <string>

// The UTF-16 form of a UTF-8 path. A text that is not valid UTF-8 is taken
// in the ANSI code page instead (names from older sources). Empty for NULL.
std::wstring HOST_Win32_WidePath(const char* path);
// The UTF-8 form of a UTF-16 path; empty for NULL or an unpaired surrogate.
std::string HOST_Win32_Utf8Path(const wchar_t* path);
