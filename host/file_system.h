// The few file-system calls that differ between POSIX and Windows, behind the
// replace-by-rename of host/file_stdio.cpp. POSIX bodies: host/file_posix.cpp;
// Win32 bodies: platform/win32/host/file_win32.cpp.
#pragma once

#include <cstdio>

// fopen of a path as the program keeps it (UTF-8; on Windows opened by its
// wide-character name); NULL for a NULL path or mode.
FILE* Velmora_File_OpenPath(const char* path, const char* mode);
// Creates and opens path for binary writing; NULL when it exists already
// (errno EEXIST) or cannot be made.
FILE* Velmora_File_CreateNew(const char* path);
// Flushes what was written through to the disk: 1 on success.
int Velmora_File_Commit(FILE* fp);
// Puts the file at from in place of the one at to (which may exist): 1 on success.
int Velmora_File_ReplaceWith(const char* from, const char* to);
// The process id, for temporary names.
long Velmora_File_ProcessId();
