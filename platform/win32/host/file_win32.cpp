// The Win32 bodies of host/file_system.h.
#include "host/file_system.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>

#include "platform/win32/host/wide_path.h"

FILE* Velmora_File_OpenPath(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  return _wfopen(HOST_Win32_WidePath(path).c_str(), HOST_Win32_WidePath(mode).c_str());
}

FILE* Velmora_File_CreateNew(const char* path) {
  const int fd = _wopen(HOST_Win32_WidePath(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, 0600);
  if (fd < 0) return nullptr;
  FILE* fp = _fdopen(fd, "wb");
  if (!fp) _close(fd);
  return fp;
}

int Velmora_File_Commit(FILE* fp) { return _commit(_fileno(fp)) == 0; }

int Velmora_File_ReplaceWith(const char* from, const char* to) {
  return MoveFileExW(HOST_Win32_WidePath(from).c_str(), HOST_Win32_WidePath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

long Velmora_File_ProcessId() { return static_cast<long>(GetCurrentProcessId()); }
