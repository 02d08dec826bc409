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
  if (!path || !mode) return nullptr;
  if (mode[0] != 'r' || std::strchr(mode, '+')) return std::fopen(path, mode);
  // A reading opens only a plain file, and asks what kind of file it is on the
  // descriptor it goes on with: the open itself does not wait (a pipe without
  // a writer, a device, a terminal), and whatever is not a plain file is
  // refused at once.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  FILE* fp = fdopen(fd, mode);
  if (!fp) {
    const int error = errno;  // ENOMEM: the stream's record
    close(fd);
    errno = error;
  }
  return fp;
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
    // The caller learns from errno why (ENOMEM: the stream's record).
    const int error = errno;
    unlink(path);
    close(fd);
    errno = error;
  }
  return fp;
}

int Velmora_File_Commit(FILE* fp) { return fsync(fileno(fp)) == 0; }

int Velmora_File_ReplaceWith(const char* from, const char* to) { return std::rename(from, to) == 0; }

int Velmora_File_CloseAndReplace(FILE* fp, const char* from, const char* to) {
  // Renamed while still open, so still locked: a clean-up never finds the
  // finished file unlocked under its temporary name. Once the rename is done
  // the file at `to` is the new one, written and flushed to the disk before
  // (Velmora_File_Commit), whatever the close then says.
  if (!Velmora_File_ReplaceWith(from, to)) {
    Velmora_File_CloseAndRemove(fp, from);
    return 0;
  }
  std::fclose(fp);
  return 1;
}

void Velmora_File_CloseAndRemove(FILE* fp, const char* path) {
  // Removed while the lock is held: once it is dropped the name may be
  // another write's.
  unlink(path);
  std::fclose(fp);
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

namespace {

// Whether a link in `folder`, owned by `owner`, may be followed: as the
// system's rule for links in shared folders has it, one in a sticky folder
// that everyone may write only when it belongs to this user or to the
// folder's owner (another user's link there may lead anywhere).
bool MayFollow(const std::string& folder, uid_t owner) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return false;
  const bool shared = (st.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  return !shared || owner == geteuid() || owner == st.st_uid;
}

}  // namespace

char* Velmora_File_ReplaceTarget(const char* path) {
  std::string target = path ? path : "";
  // A chain longer than the system follows itself is left as it is.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (!MayFollow(FolderOf(target), st.st_uid)) {
      errno = EACCES;
      return nullptr;
    }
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

namespace {

// A plain file of this user's with one name: what a write's temporary file is.
bool OwnLeftover(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1; }

// A descriptor of the leftover `name` in the folder `at` to take its lock on,
// or -1. A write's temporary file has its target's permission bits only from
// just before its rename on, but a write killed there, or an older program's,
// may leave one this user may not read (0200, 0000): such a file of this
// user's is reopened with its owner's reading allowed for the moment of the
// opening, through a descriptor that names the file itself and not the name.
int OpenOwnLeftover(int at, const char* name) {
  const int fd = openat(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
#if defined(O_PATH)
  const int path = openat(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (path < 0) return -1;
  struct stat st;
  int opened = -1;
  if (fstat(path, &st) == 0 && OwnLeftover(st)) {
    const std::string self = "/proc/self/fd/" + std::to_string(path);
    const mode_t mode = st.st_mode & 07777;
    if (chmod(self.c_str(), mode | S_IRUSR) == 0) {
      opened = open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (opened >= 0) fchmod(opened, mode);
      else chmod(self.c_str(), mode);
    }
  }
  close(path);
  return opened;
#else
  struct stat st;
  if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !OwnLeftover(st)) return -1;
  const mode_t mode = st.st_mode & 07777;
  if (fchmodat(at, name, mode | S_IRUSR, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  const int opened = openat(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (opened >= 0) fchmod(opened, mode);
  else fchmodat(at, name, mode, AT_SYMLINK_NOFOLLOW);
  return opened;
#endif
}

}  // namespace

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
    // file this user made, with no name but this one (as a write makes it),
    // whose lock no write holds, and that the name still leads to once the
    // lock is taken (a write may have finished meanwhile).
    const int fd = OpenOwnLeftover(at, entry->d_name);
    if (fd < 0) continue;
    struct stat held, named;
    if (fstat(fd, &held) == 0 && OwnLeftover(held) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino && named.st_nlink == 1)
      unlinkat(at, entry->d_name, 0);
    close(fd);
  }
  closedir(dir);
}
