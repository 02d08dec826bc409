// The few file-system calls that differ between POSIX and Windows, behind the
// replace-by-rename of host/file_stdio.cpp. POSIX bodies: host/file_posix.cpp;
// Win32 bodies: platform/win32/host/file_win32.cpp.
#pragma once

#include <cstdio>

// fopen of a path as the program keeps it (UTF-8; on Windows opened by its
// wide-character name); NULL for a NULL path or mode. A reading mode ("r"
// without "+") opens only a plain file: anything else (a pipe, a device, a
// folder) gives NULL at once, without waiting for it.
FILE* Velmora_File_OpenPath(const char* path, const char* mode);
// Creates and opens path for binary writing, held as a live write until it is
// closed (see Velmora_File_RemoveStaleParts); NULL when it exists already
// (errno EEXIST) or cannot be made.
FILE* Velmora_File_CreateNew(const char* path);
// Flushes what was written through to the disk: 1 on success.
int Velmora_File_Commit(FILE* fp);
// Puts the file at from in place of the one at to (which may exist): 1 on success.
int Velmora_File_ReplaceWith(const char* from, const char* to);
// Closes fp, the finished file at from (made by Velmora_File_CreateNew and
// committed), and puts it in place of the one at to: 1 when the file at to is
// the new one, 0 when it is not, the file at from then removed. The order is
// the platform's (see the bodies).
int Velmora_File_CloseAndReplace(FILE* fp, const char* from, const char* to);
// Closes fp, the unfinished file at path (made by Velmora_File_CreateNew), and
// removes it, in the order that keeps it held until its name is gone.
void Velmora_File_CloseAndRemove(FILE* fp, const char* path);
// Removes the file at path (a name as the program keeps it): 1 on success.
int Velmora_File_RemovePath(const char* path);
// The process id, for temporary names.
long Velmora_File_ProcessId();

// What a save to path replaces: path itself or, for a symbolic link, the file
// its chain of links ends at (which need not exist yet). Newly allocated
// (free); null when out of memory, and (errno EACCES) when the chain holds a
// link in a sticky folder that everyone may write whose owner is neither this
// user nor the folder's: such a link is not followed, as the system's own rule
// for shared folders has it.
char* Velmora_File_ReplaceTarget(const char* path);
// 0 when a file exists at path that this user may not write, 1 otherwise: a
// save does not rename its new file over a file it may not change.
int Velmora_File_MayReplace(const char* path);
// Gives the file being written the permission bits of the file at path, if
// one exists (just before it replaces that file: until then its owner may
// read it, so that a clean-up can open and lock it).
void Velmora_File_TakeMode(FILE* fp, const char* path);
// Removes, from the folder of path, what writes of path that ended without
// finishing left (a save that was killed): the temporary files of path's own
// name (Velmora_File_IsPartOf) that this user made and that no live write
// holds, whichever process, machine or namespace it runs in. Every other file
// stays, whatever its name.
void Velmora_File_RemoveStaleParts(const char* path);
// 1 when name is that of a temporary file of a write of the file named
// target (a name without folder): target, then "." and a process id, "." and
// a serial number (1 to 10 digits each), then ".part". 0 for any other name.
int Velmora_File_IsPartOf(const char* name, const char* target);
