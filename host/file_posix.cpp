// The POSIX bodies of host/file_system.h.
#include "host/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

FILE* Velmora_File_OpenPath(const char* path, const char* mode) {
  return path && mode ? std::fopen(path, mode) : nullptr;
}

// A write holds an exclusive flock on its temporary file from its creation to
// its rename, and a clean-up removes a leftover only when it can take that
// lock itself. flock rather than fcntl's locks: flock belongs to the open
// file, so a second write in this very process cannot take a first one's lock
// either (fcntl's belong to the process, and any close of the file by it
// drops them), and Linux carries it to an NFS server as a byte-range lock,
// so a writer on another machine holds it there too. On a file system that
// keeps no locks at all, writes go on unlocked and clean-ups remove nothing.
FILE* Velmora_File_CreateNew(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  int locked = flock(fd, LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR) locked = flock(fd, LOCK_EX | LOCK_NB);
  // A clean-up may have opened the name between its creation and the lock:
  // then it holds the lock, or has removed the name already. Either way the
  // name is not this write's any more and the caller takes the next one.
  struct stat held, named;
  const bool taken = locked != 0 && errno == EWOULDBLOCK;
  if (taken || fstat(fd, &held) != 0 || stat(path, &named) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino) {
    close(fd);
    errno = EEXIST;
    return nullptr;
  }
  FILE* fp = fdopen(fd, "wb");
  if (!fp) {
    unlink(path);
    close(fd);
  }
  return fp;
}

int Velmora_File_Commit(FILE* fp) { return fsync(fileno(fp)) == 0; }

int Velmora_File_ReplaceWith(const char* from, const char* to) { return std::rename(from, to) == 0; }

int Velmora_File_CloseAndReplace(FILE* fp, const char* from, const char* to) {
  // Renamed while still open, so still locked: a clean-up never finds the
  // finished file unlocked under its temporary name.
  const int replaced = Velmora_File_ReplaceWith(from, to);
  const int closed = std::fclose(fp) == 0;
  return replaced && closed;
}

int Velmora_File_RemovePath(const char* path) { return std::remove(path) == 0; }

long Velmora_File_ProcessId() { return static_cast<long>(getpid()); }

namespace {

// The folder part of a path ("." for a bare name), with its trailing slash.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

}  // namespace

char* Velmora_File_ReplaceTarget(const char* path) {
  std::string target = path ? path : "";
  // A chain longer than the system follows itself is left as it is.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string link(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = readlink(target.c_str(), &link[0], link.size());
    if (n <= 0 || size_t(n) >= link.size()) break;
    link.resize(size_t(n));
    target = link[0] == '/' ? link : FolderOf(target) + link;
  }
  char* copy = static_cast<char*>(std::malloc(target.size() + 1));
  if (copy) std::memcpy(copy, target.c_str(), target.size() + 1);
  return copy;
}

int Velmora_File_MayReplace(const char* path) { return access(path, W_OK) == 0 || errno == ENOENT; }

void Velmora_File_TakeMode(FILE* fp, const char* path) {
  struct stat st;
  if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) fchmod(fileno(fp), st.st_mode & 0777);
}

void Velmora_File_RemoveStaleParts(const char* path) {
  const std::string target = path ? path : "";
  const std::string folder = FolderOf(target), name = target.substr(target.rfind('/') + 1);
  if (name.empty()) return;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  const int at = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (!Velmora_File_IsPartOf(entry->d_name, name.c_str())) continue;
    // Opened without following a link or waiting on a pipe, then only a plain
    // file this user made, whose lock no write holds, and that the name still
    // leads to once the lock is taken (a write may have finished meanwhile).
    const int fd = openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held, named;
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == geteuid() &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino)
      unlinkat(at, entry->d_name, 0);
    close(fd);
  }
  closedir(dir);
}
