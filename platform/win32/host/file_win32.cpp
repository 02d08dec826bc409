// The Win32 bodies of host/file_system.h.
#include "host/file_system.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <cstdlib>
#include <cstring>
#include <string>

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

char* Velmora_File_ReplaceTarget(const char* path) {
  // Links are rare on Windows and MoveFileEx replaces the name given.
  const size_t n = path ? std::strlen(path) : 0;
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy) {
    if (n) std::memcpy(copy, path, n);
    copy[n] = '\0';
  }
  return copy;
}

int Velmora_File_MayReplace(const char* path) {
  const DWORD attributes = GetFileAttributesW(HOST_Win32_WidePath(path).c_str());
  return attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY);
}

void Velmora_File_TakeMode(FILE*, const char*) {}

int Velmora_File_ProcessRuns(long pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const BOOL known = GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return !known || code == STILL_ACTIVE;
}

void Velmora_File_RemoveStaleParts(const char* path) {
  std::wstring folder = HOST_Win32_WidePath(path);
  const size_t slash = folder.find_last_of(L"\\/");
  folder = slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"*.part").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) continue;
    const long pid = Velmora_File_PartProcess(HOST_Win32_Utf8Path(found.cFileName).c_str());
    if (pid < 0 || pid == Velmora_File_ProcessId() || Velmora_File_ProcessRuns(pid)) continue;
    DeleteFileW((folder + found.cFileName).c_str());
  } while (FindNextFileW(find, &found));
  FindClose(find);
}
