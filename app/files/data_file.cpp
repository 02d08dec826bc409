/*
 * Opens, reads, deletes and renames files by names that the host turns into data folder paths.
 * Appending, writing and capped reading share one opener, which accepts only regular files and
 * reports a failure through a null result and errno. The capped reader depends on that errno to
 * tell a missing file from an unreadable one. Callers own the stream or buffer they receive.
 */
#include "app/files/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include "host/data_folder.h"

static FILE* OpenNoFollow(const char* name, int flags, const char* mode) {
  if (!name) return nullptr;
  int fd = open(HOST_DataFolder_Path(name).c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  struct stat st;
  // The check is made on the open descriptor, so it concerns the very file that will be used, even
  // if the name changes meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;  // there, but no regular file
    return nullptr;
  }
  FILE* file = fdopen(fd, mode);
  // When fdopen fails the descriptor still belongs to this function; on success fclose closes it.
  if (!file) close(fd);
  return file;
}

FILE* Application_Velmora_DataFile_OpenAppend(const char* name) {
  return OpenNoFollow(name, O_WRONLY | O_CREAT | O_APPEND, "a");
}

FILE* Application_Velmora_DataFile_OpenWrite(const char* name) {
  return OpenNoFollow(name, O_WRONLY | O_CREAT | O_TRUNC, "w");
}

char* Application_Velmora_DataFile_ReadCapped(const char* name, uint32_t cap, uint32_t* length, bool* found) {
  if (found) *found = false;
  FILE* file = OpenNoFollow(name, O_RDONLY, "r");
  if (!file) {
    // Something that is there but cannot be read as a file still counts as found.
    if (found && name) *found = errno != ENOENT;
    return nullptr;
  }
  if (found) *found = true;
  struct stat st;
  // The size is checked before it is narrowed to 32 bits. On every failure *length stays
  // untouched.
  if (fstat(fileno(file), &st) != 0 || st.st_size < 0 || uint64_t(st.st_size) > cap) {
    fclose(file);
    return nullptr;
  }
  auto size = uint32_t(st.st_size);
  char* text = static_cast<char*>(std::malloc(size_t(size) + 1));
  if (!text) {
    fclose(file);
    return nullptr;
  }
  size_t got = fread(text, 1, size, file);
  fclose(file);
  // The file may have shrunk since its size was taken, so the terminator goes after the bytes
  // actually read.
  text[got] = 0;
  if (length) *length = uint32_t(got);
  return text;
}

bool Application_Velmora_DataFile_Exists(const char* name) {
  FILE* file = name ? std::fopen(HOST_DataFolder_Path(name).c_str(), "r") : nullptr;
  if (!file) return false;
  std::fclose(file);
  return true;
}

void Application_Velmora_DataFile_Remove(const char* name) {
  if (name) unlink(HOST_DataFolder_Path(name).c_str());
}

bool Application_Velmora_DataFile_Rename(const char* from, const char* to) {
  return from && to && std::rename(HOST_DataFolder_Path(from).c_str(), HOST_DataFolder_Path(to).c_str()) == 0;
}
