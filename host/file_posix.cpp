// The POSIX bodies of host/file_system.h.
#include "host/file_system.h"

#include <unistd.h>

FILE* Velmora_File_OpenPath(const char* path, const char* mode) {
  return path && mode ? std::fopen(path, mode) : nullptr;
}

FILE* Velmora_File_CreateNew(const char* path) { return std::fopen(path, "wbx"); }

int Velmora_File_Commit(FILE* fp) { return fsync(fileno(fp)) == 0; }

int Velmora_File_ReplaceWith(const char* from, const char* to) { return std::rename(from, to) == 0; }

long Velmora_File_ProcessId() { return static_cast<long>(getpid()); }
