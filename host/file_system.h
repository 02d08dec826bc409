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

// What a save to path replaces: path itself or, for a symbolic link, the file
// its chain of links ends at (which need not exist yet). Newly allocated
// (free); null when out of memory.
char* Velmora_File_ReplaceTarget(const char* path);
// 0 when a file exists at path that this user may not write, 1 otherwise: a
// save does not rename its new file over a file it may not change.
int Velmora_File_MayReplace(const char* path);
// Gives the file being written the permission bits of the file at path, if
// one exists.
void Velmora_File_TakeMode(FILE* fp, const char* path);
// 1 while the process with this id runs (or may run: it is not ours to see).
int Velmora_File_ProcessRuns(long pid);
// Removes, from the folder of path, the temporary files ("NAME.<pid>.<n>.part")
// of writes whose process no longer runs: a save that was killed.
void Velmora_File_RemoveStaleParts(const char* path);
// The process id in a temporary file's name "NAME.<pid>.<n>.part"; -1 for any
// other name.
long Velmora_File_PartProcess(const char* name);
