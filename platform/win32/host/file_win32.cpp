// The Win32 bodies of host/file_system.h.
#include "host/file_system.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>

FILE* Velmora_File_CreateNew(const char* path) {
  const int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, 0600);
  if (fd < 0) return nullptr;
  FILE* fp = _fdopen(fd, "wb");
  if (!fp) _close(fd);
  return fp;
}

int Velmora_File_Commit(FILE* fp) { return _commit(_fileno(fp)) == 0; }

int Velmora_File_ReplaceWith(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

long Velmora_File_ProcessId() { return static_cast<long>(GetCurrentProcessId()); }
