// The few POSIX calls the shared layers make, for the Windows builds, which
// include this header in every source of those layers (by CMake). Opening
// with O_NOFOLLOW also opens in binary mode: every such open is of a data
// file, and Windows has no symbolic links in the data folder to refuse.
#pragma once

#ifdef __cplusplus
#include <cstddef>
#include <ctime>
#else
#include <stddef.h>
#include <time.h>
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/types.h>
#include <unistd.h>

#ifndef O_NOFOLLOW
#define O_NOFOLLOW _O_BINARY
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif
#ifndef _SC_NPROCESSORS_ONLN
#define _SC_NPROCESSORS_ONLN 84
#endif

#ifdef __cplusplus
extern "C" {
#endif
// Reads at an offset without moving the descriptor's position.
ssize_t pread(int fd, void* buffer, size_t count, off_t offset);
// A new folder named by template (ending in XXXXXX; UTF-8); the template or NULL.
char* mkdtemp(char* name);
// A hard link (both names on one volume; UTF-8): 0 or -1.
int link(const char* existing, const char* name);
// Only _SC_NPROCESSORS_ONLN: the number of logical processors.
long sysconf(int name);
// open, unlink and rmdir of a path as the program keeps it (UTF-8), made by
// its wide-character name, so that a folder whose name lies outside the ANSI
// code page works.
int HOST_Win32_OpenPath(const char* path, int flags, int mode);
int HOST_Win32_UnlinkPath(const char* path);
int HOST_Win32_RemoveFolderPath(const char* path);
// An environment variable's value as UTF-8 (from its wide-character value);
// NULL when it is not set. The text stays valid until the next call.
const char* HOST_Win32_GetEnvPath(const char* name);
#ifdef __cplusplus
}
inline struct tm* localtime_r(const time_t* time, struct tm* result) {
  return localtime_s(result, time) == 0 ? result : nullptr;
}
#endif
