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
  FILE* fp = _wfopen(HOST_Win32_WidePath(path).c_str(), HOST_Win32_WidePath(mode).c_str());
  // A reading takes only a file on a disk: not a pipe, a console or a device.
  if (fp && mode[0] == 'r' && !std::strchr(mode, '+') &&
      GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(fp)))) != FILE_TYPE_DISK) {
    std::fclose(fp);
    return nullptr;
  }
  return fp;
}

// An open file cannot be deleted here (the C runtime opens without
// FILE_SHARE_DELETE, and a file server keeps that rule for every machine): a
// live write's temporary file is held simply by being open, where the POSIX
// bodies need a lock.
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

int Velmora_File_CloseAndReplace(FILE* fp, const char* from, const char* to) {
  // Closed first: an open file cannot be renamed either.
  const int closed = std::fclose(fp) == 0;
  if (closed && Velmora_File_ReplaceWith(from, to)) return 1;
  Velmora_File_RemovePath(from);
  return 0;
}

void Velmora_File_CloseAndRemove(FILE* fp, const char* path) {
  // Closed first: an open file cannot be deleted. Until then no other write
  // can have the name either.
  std::fclose(fp);
  Velmora_File_RemovePath(path);
}

int Velmora_File_RemovePath(const char* path) { return _wremove(HOST_Win32_WidePath(path).c_str()) == 0; }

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

void Velmora_File_RemoveStaleParts(const char* path) {
  std::wstring folder = HOST_Win32_WidePath(path);
  const size_t slash = folder.find_last_of(L"\\/");
  const std::wstring name = slash == std::wstring::npos ? folder : folder.substr(slash + 1);
  folder = slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
  if (name.empty()) return;
  const std::string target = HOST_Win32_Utf8Path(name.c_str());
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + name + L".*.part").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    if (!Velmora_File_IsPartOf(HOST_Win32_Utf8Path(found.cFileName).c_str(), target.c_str())) continue;
    // Refused while a write has the file open (see Velmora_File_CreateNew),
    // and where the file's permissions do not let this user delete it.
    DeleteFileW((folder + found.cFileName).c_str());
  } while (FindNextFileW(find, &found));
  FindClose(find);
}
