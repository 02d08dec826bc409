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
// A new folder named by template (ending in XXXXXX); the template or NULL.
char* mkdtemp(char* name);
// A hard link (both names on one volume): 0 or -1.
int link(const char* existing, const char* name);
// Only _SC_NPROCESSORS_ONLN: the number of logical processors.
long sysconf(int name);
#ifdef __cplusplus
}
inline struct tm* localtime_r(const time_t* time, struct tm* result) {
  return localtime_s(result, time) == 0 ? result : nullptr;
}
#endif
