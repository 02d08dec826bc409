// The Win32 bodies of platform/win32/host/posix_win32.h, and rename with the
// POSIX meaning (an existing target is replaced), which the shared code's
// write-then-rename relies on.
#include "platform/win32/host/posix_win32.h"

#include <windows.h>

#include <direct.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/host/wide_path.h"

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  // The position travels in two 32-bit halves: offset 0x100000010 becomes Offset 0x10 and
  // OffsetHigh 1.
  OVERLAPPED at{};
  const unsigned long long position = static_cast<unsigned long long>(offset);
  at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(position >> 32);
  // ReadFile takes a 32-bit count, so a larger request is capped at 1 GiB instead of being
  // truncated by the cast. The result can therefore be shorter than count, and the caller must
  // loop for the rest.
  const DWORD chunk = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
  DWORD got = 0;
  if (!ReadFile(file, buffer, chunk, &got, &at)) {
    // With an OVERLAPPED position, a read at or past the end fails with this error; it becomes the
    // 0 that pread returns at end of file.
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = EIO;
    return -1;
  }
  return static_cast<ssize_t>(got);
}

// Overwrites the six trailing X characters in place, so name must be writable; on success the same
// pointer comes back.
extern "C" char* mkdtemp(char* name) {
  const size_t length = name ? std::strlen(name) : 0;
  if (length < 6 || std::strcmp(name + length - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // The process id is mixed in so that two processes starting in the same tick try different
  // names.
  unsigned long long seed = GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 20);
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (size_t i = length - 6; i < length; ++i) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      // Takes high bits of the state, since the low bits of such a generator repeat with short
      // periods.
      name[i] = digits[(seed >> 33) % 36];
    }
    if (CreateDirectoryW(HOST_Win32_WidePath(name).c_str(), nullptr)) return name;
    // Only a name already taken is worth another try; the seed runs on, so the next pass builds a
    // different one.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  errno = EEXIST;
  return nullptr;
}

extern "C" int link(const char* existing, const char* name) {
  // CreateHardLinkW wants the new name first, the reverse of link.
  if (CreateHardLinkW(HOST_Win32_WidePath(name).c_str(), HOST_Win32_WidePath(existing).c_str(), nullptr)) return 0;
  errno = GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : EIO;
  return -1;
}

extern "C" long sysconf(int name) {
  if (name != _SC_NPROCESSORS_ONLN) {
    errno = EINVAL;
    return -1;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return static_cast<long>(info.dwNumberOfProcessors);
}

extern "C" int rename(const char* from, const char* to) {
  // The copy flag lets a file move to another volume, where a plain rename would fail.
  if (MoveFileExW(HOST_Win32_WidePath(from).c_str(), HOST_Win32_WidePath(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
    return 0;
  errno = GetLastError() == ERROR_FILE_NOT_FOUND ? ENOENT : EACCES;
  return -1;
}

extern "C" int HOST_Win32_OpenPath(const char* path, int flags, int mode) {
  // The comma expression sets errno and yields -1 for a null path, before any conversion is tried.
  return path ? _wopen(HOST_Win32_WidePath(path).c_str(), flags, mode) : (errno = EINVAL, -1);
}

extern "C" int HOST_Win32_UnlinkPath(const char* path) {
  return path ? _wunlink(HOST_Win32_WidePath(path).c_str()) : (errno = EINVAL, -1);
}

extern "C" int HOST_Win32_RemoveFolderPath(const char* path) {
  return path ? _wrmdir(HOST_Win32_WidePath(path).c_str()) : (errno = EINVAL, -1);
}

extern "C" const char* HOST_Win32_GetEnvPath(const char* name) {
  // Holds the text behind the returned pointer, so the next successful lookup overwrites it;
  // callers that keep the value must copy it.
  static std::string value;
  const wchar_t* wide = name ? _wgetenv(HOST_Win32_WidePath(name).c_str()) : nullptr;
  if (!wide) return nullptr;
  value = HOST_Win32_Utf8Path(wide);
  return value.c_str();
}
