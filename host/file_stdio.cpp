// Stdio-like file access over the system library's buffered streams.
#include "host/file_callbacks.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/file_system.h"

namespace {

FILE* Stream(void* handle) { return static_cast<FILE*>(handle); }

int Origin(int origin) {
  if (origin == VELMORA_FILE_SEEK_SET) return SEEK_SET;
  if (origin == VELMORA_FILE_SEEK_END) return SEEK_END;
  return SEEK_CUR;
}

// Empty reads in a row that Velmora_File_Read tolerates before it gives up on
// a stream that is neither at its end nor reporting an error.
constexpr int kMaxEmptyReads = 8;

thread_local Velmora_File_ReadStop tReadStop{nullptr, nullptr};

bool ReadStopped() { return tReadStop.stop && tReadStop.stop(tReadStop.context) != 0; }

}  // namespace

Velmora_File_ReadStop Velmora_File_SetReadStop(Velmora_File_ReadStop stop) {
  const Velmora_File_ReadStop before = tReadStop;
  tReadStop = stop;
  return before;
}

void* Velmora_File_Open(const char* path, const char* mode) { return Velmora_File_OpenPath(path, mode); }

void Velmora_File_Close(void* handle) {
  if (handle) std::fclose(Stream(handle));
}

size_t Velmora_File_Read(void* handle, void* buffer, size_t count) {
  if (!handle || !buffer) return 0;
  unsigned char* dst = static_cast<unsigned char*>(buffer);
  size_t total = 0;
  int empty = 0;
  while (total < count && !ReadStopped()) {
    const size_t piece = count - total < VELMORA_FILE_READ_PIECE ? count - total : VELMORA_FILE_READ_PIECE;
    size_t got = std::fread(dst + total, 1, piece, Stream(handle));
    if (got == 0) {
      if (std::ferror(Stream(handle))) break;
      intptr_t pos = Velmora_File_Tell(handle);
      intptr_t size = Velmora_File_Size(handle);
      if (pos < 0 || size < 0 || pos >= size) break;
      if (++empty >= kMaxEmptyReads) break;
      continue;
    }
    empty = 0;
    total += got;
  }
  return total;
}

intptr_t Velmora_File_Tell(void* handle) {
  if (!handle) return 0;
  return static_cast<intptr_t>(ftello(Stream(handle)));
}

int Velmora_File_Seek(void* handle, intptr_t offset, int origin) {
  if (!handle) return -1;
  return fseeko(Stream(handle), static_cast<off_t>(offset), Origin(origin));
}

intptr_t Velmora_File_Size(void* handle) {
  if (!handle) return 0;
  FILE* fp = Stream(handle);
  off_t here = ftello(fp);
  if (here < 0) return 0;
  if (fseeko(fp, 0, SEEK_END) != 0) return 0;
  off_t end = ftello(fp);
  fseeko(fp, here, SEEK_SET);
  return end < 0 ? 0 : static_cast<intptr_t>(end);
}

size_t Velmora_File_Write(void* handle, const void* data, size_t count) {
  if (!handle || !data || count == 0) return 0;
  return std::fwrite(data, 1, count, Stream(handle));
}

const Velmora_FileCallbacks Velmora_File_Callbacks = {Velmora_File_Open, Velmora_File_Close, Velmora_File_Read,
                                                      Velmora_File_Tell, Velmora_File_Seek};

namespace {

void ReplaceRelease(Velmora_FileReplace* replace) {
  std::free(replace->tempPath);
  std::free(replace->path);
  replace->tempPath = nullptr;
  replace->path = nullptr;
  replace->file = nullptr;
}

}  // namespace

int Velmora_File_IsPartOf(const char* name, const char* target) {
  if (!name || !target || !*target) return 0;
  const size_t n = std::strlen(name), t = std::strlen(target), suffix = std::strlen(".part");
  if (n <= t + suffix || std::strncmp(name, target, t) != 0 || std::strcmp(name + n - suffix, ".part") != 0) return 0;
  // Between the target's name and ".part": "." and digits, twice.
  size_t at = t;
  for (int field = 0; field < 2; ++field) {
    if (name[at] != '.') return 0;
    const size_t begin = ++at;
    while (at < n - suffix && name[at] >= '0' && name[at] <= '9') ++at;
    if (at == begin || at - begin > 10) return 0;
  }
  return at == n - suffix;
}

namespace {

// The names a write's start has made, freed unless it hands them on, also
// when a step of it gives up (an allocation of the clean-up's names).
struct HeldNames {
  char* target;
  char* temp;
  ~HeldNames() {
    std::free(temp);
    std::free(target);
  }
};

}  // namespace

int Velmora_FileReplace_Begin(Velmora_FileReplace* replace, const char* path) {
  if (!replace) return 0;
  *replace = Velmora_FileReplace{};
  if (!path || !*path) return 0;
  static std::atomic<unsigned> serial{0};
  // A link is kept and the file it leads to replaced, in that file's folder.
  errno = 0;
  HeldNames names{Velmora_File_ReplaceTarget(path), nullptr};
  if (names.target) names.temp = static_cast<char*>(std::malloc(std::strlen(names.target) + 64));
  if (!names.temp || !Velmora_File_MayReplace(names.target)) {
    replace->noMemory = errno == ENOMEM;
    return 0;
  }
  Velmora_File_RemoveStaleParts(names.target);
  // The temporary file sits next to the target so that the final rename
  // stays within one file system; its name is the one Velmora_File_IsPartOf
  // knows, and an existing name is never reused.
  const size_t n = std::strlen(names.target) + 64;
  FILE* fp = nullptr;
  for (int attempt = 0; attempt < 16 && !fp; ++attempt) {
    std::snprintf(names.temp, n, "%s.%ld.%u.part", names.target, Velmora_File_ProcessId(), serial++);
    fp = Velmora_File_CreateNew(names.temp);
    if (!fp && errno != EEXIST) break;
  }
  if (!fp) {
    replace->noMemory = errno == ENOMEM;
    return 0;
  }
  replace->file = fp;
  replace->tempPath = names.temp;
  replace->path = names.target;
  names.temp = names.target = nullptr;
  return 1;
}

void Velmora_FileReplace_Write(Velmora_FileReplace* replace, const void* data, size_t count) {
  if (!replace || !replace->file) return;
  if (count == 0) return;
  errno = 0;
  if (Velmora_File_Write(replace->file, data, count) != count) {
    replace->failed = 1;
    if (errno == ENOMEM) replace->noMemory = 1;
  }
}

int Velmora_FileReplace_Finish(Velmora_FileReplace* replace) {
  if (!replace || !replace->file) return 0;
  FILE* fp = Stream(replace->file);
  int ok = !replace->failed;
  errno = 0;
  if (std::fflush(fp) != 0 || std::ferror(fp)) {
    ok = 0;
    if (errno == ENOMEM) replace->noMemory = 1;
  }
  if (ok && !Velmora_File_Commit(fp)) ok = 0;
  replace->file = nullptr;
  if (ok) {
    // The old file's permission bits come last, so that a clean-up could
    // always open the file while it was written.
    Velmora_File_TakeMode(fp, replace->path);
    ok = Velmora_File_CloseAndReplace(fp, replace->tempPath, replace->path);
  } else {
    Velmora_File_CloseAndRemove(fp, replace->tempPath);
  }
  ReplaceRelease(replace);
  return ok;
}

void Velmora_FileReplace_Abort(Velmora_FileReplace* replace) {
  if (!replace) return;
  if (replace->file) Velmora_File_CloseAndRemove(Stream(replace->file), replace->tempPath);
  ReplaceRelease(replace);
}

int Velmora_FileReplace_WriteAll(const char* path, const void* data, size_t count) {
  Velmora_FileReplace file;
  if (!Velmora_FileReplace_Begin(&file, path)) return 0;
  Velmora_FileReplace_Write(&file, data, count);
  return Velmora_FileReplace_Finish(&file);
}
