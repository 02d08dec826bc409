// The private folder of the tracking files and the opening of slot files.
#include "app/tracking/tracking_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <dirent.h>
#include <signal.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex gFolderLock;
char gFolder[4096];  // empty while there is none

// The folder's paths are UTF-8, as every path in the program; Windows takes
// them by their wide-character names.
#ifdef _WIN32
const char* TempVariable() { return HOST_Win32_GetEnvPath("TMPDIR"); }
int OpenPath(const char* path, int flags, int mode = 0) { return HOST_Win32_OpenPath(path, flags, mode); }
int UnlinkPath(const char* path) { return HOST_Win32_UnlinkPath(path); }
int RemoveFolderPath(const char* path) { return HOST_Win32_RemoveFolderPath(path); }
#else
const char* TempVariable() { return std::getenv("TMPDIR"); }
int OpenPath(const char* path, int flags, int mode = 0) { return open(path, flags, mode); }
int UnlinkPath(const char* path) { return unlink(path); }
int RemoveFolderPath(const char* path) { return rmdir(path); }
#endif

const char* BaseFolder() {
  const char* base = TempVariable();
  return base && *base ? base : "/tmp";
}

#ifndef _WIN32
// The process id in a folder name "velmora-<pid>-XXXXXX"; 0 for any other name.
long OwnerOf(const char* name) {
  if (std::strncmp(name, "velmora-", 8) != 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(name + 8, &end, 10);
  if (pid <= 0 || !end || end[0] != '-' || std::strlen(end + 1) != 6) return 0;
  return pid;
}

// Removes the files of one folder (links are removed, never followed) and
// then the folder; a folder that holds a folder of its own stays.
void RemoveFolderAt(int baseFd, const char* name) {
  const int fd = openat(baseFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (DIR* dir = fdopendir(fd)) {
    while (dirent* entry = readdir(dir))
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) unlinkat(fd, entry->d_name, 0);
    closedir(dir);
  } else {
    close(fd);
  }
  unlinkat(baseFd, name, AT_REMOVEDIR);
}
#endif

}  // namespace

void Application_Velmora_Track_RemoveStaleFolders() {
#ifndef _WIN32
  const int baseFd = open(BaseFolder(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (baseFd < 0) return;
  DIR* base = fdopendir(baseFd);
  if (!base) {
    close(baseFd);
    return;
  }
  const uid_t me = getuid();
  const long self = long(getpid());
  while (dirent* entry = readdir(base)) {
    const long pid = OwnerOf(entry->d_name);
    if (pid == 0 || pid == self) continue;
    struct stat st;
    if (fstatat(baseFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me)
      continue;
    // Only a process that no longer exists gives up its folder; a running one,
    // or one of another user that the system will not let us ask about, keeps it.
    if (kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    RemoveFolderAt(baseFd, entry->d_name);
  }
  closedir(base);
#endif
}

const char* Application_Velmora_Track_Folder() {
  std::lock_guard<std::mutex> hold(gFolderLock);
  if (gFolder[0]) return gFolder;
  // The name carries the process id, so that a later run can tell the folder
  // of a process that ended without its shut-down (a crash, SIGKILL) and
  // remove it.
  char name[sizeof gFolder];
  const int n = std::snprintf(name, sizeof name, "%s/velmora-%ld-XXXXXX", BaseFolder(), long(getpid()));
  if (n <= 0 || size_t(n) >= sizeof name) return nullptr;
  if (!mkdtemp(name)) return nullptr;
  std::memcpy(gFolder, name, size_t(n) + 1);
  static bool removalRegistered = false;
  if (!removalRegistered) {
    removalRegistered = true;
    std::atexit(Application_Velmora_Track_RemoveFolder);
  }
  return gFolder;
}

bool Application_Velmora_Track_SlotPath(int slot, int generation, char* out, size_t size) {
  if (slot < 1 || slot > 6 || generation < 0 || generation > 1) return false;
  const char* folder = Application_Velmora_Track_Folder();
  if (!folder) return false;
  const int n = std::snprintf(out, size, "%s/VM%d%d.trk", folder, slot, generation);
  return n > 0 && size_t(n) < size;
}

namespace {

// The name a slot file is written under before it replaces the slot's file.
bool PartPath(int slot, int generation, char* out, size_t size) {
  if (!Application_Velmora_Track_SlotPath(slot, generation, out, size)) return false;
  const size_t n = std::strlen(out);
  if (n + 6 > size) return false;
  std::memcpy(out + n, ".part", 6);
  return true;
}

// While a commit can still be taken back, the slot files it replaces are kept
// aside under this name: 0 untouched, 1 kept aside, 2 there was none, 3 could
// not be kept aside (left as written).
bool gHolding = false;
uint8_t gHeld[7][2];

bool AsidePath(int slot, int generation, char* out, size_t size) {
  if (!Application_Velmora_Track_SlotPath(slot, generation, out, size)) return false;
  const size_t n = std::strlen(out);
  if (n + 5 > size) return false;
  std::memcpy(out + n, ".old", 5);
  return true;
}

// Before a new file takes the place of a slot's file.
void KeepAside(int slot, int generation, const char* path) {
  if (!gHolding || gHeld[slot][generation] != 0) return;
  char aside[4096];
  if (!AsidePath(slot, generation, aside, sizeof aside)) {
    gHeld[slot][generation] = 3;
    return;
  }
  if (rename(path, aside) == 0) gHeld[slot][generation] = 1;
  else gHeld[slot][generation] = errno == ENOENT ? 2 : 3;
}

// Each kept-aside file back in its place (back) or removed.
void EndHolding(bool back) {
  gHolding = false;
  char aside[4096], path[4096];
  for (int slot = 1; slot <= 6; ++slot)
    for (int generation = 0; generation <= 1; ++generation) {
      const uint8_t held = gHeld[slot][generation];
      gHeld[slot][generation] = 0;
      if (held != 1 && !(back && held == 2)) continue;
      if (!Application_Velmora_Track_SlotPath(slot, generation, path, sizeof path) ||
          !AsidePath(slot, generation, aside, sizeof aside))
        continue;
      if (!back) UnlinkPath(aside);
      else if (held == 1) rename(aside, path);
      else UnlinkPath(path);
    }
}

}  // namespace

void Application_Velmora_Track_HoldBack() {
  EndHolding(false);
  gHolding = true;
}

void Application_Velmora_Track_PutBack() { EndHolding(true); }

void Application_Velmora_Track_DropHeldBack() { EndHolding(false); }

int Application_Velmora_Track_OpenForWrite(int slot, int generation) {
  char path[4096];
  if (!PartPath(slot, generation, path, sizeof path)) return -1;
  int fd;
  do fd = OpenPath(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  return fd;
}

bool Application_Velmora_Track_FinishWrite(int fd, int slot, int generation) {
  char part[4096], path[4096];
  const bool closed = close(fd) == 0;
  if (!PartPath(slot, generation, part, sizeof part) ||
      !Application_Velmora_Track_SlotPath(slot, generation, path, sizeof path))
    return false;
  KeepAside(slot, generation, path);
  return rename(part, path) == 0 && closed;
}

void Application_Velmora_Track_AbandonWrite(int fd, int slot, int generation) {
  close(fd);
  char part[4096];
  if (PartPath(slot, generation, part, sizeof part)) UnlinkPath(part);
}

bool Application_Velmora_Track_ShareFile(int slot, int from, int to) {
  char source[4096], part[4096], path[4096];
  if (!Application_Velmora_Track_SlotPath(slot, from, source, sizeof source) ||
      !PartPath(slot, to, part, sizeof part) || !Application_Velmora_Track_SlotPath(slot, to, path, sizeof path))
    return false;
  UnlinkPath(part);
  if (link(source, part) != 0) return false;
  KeepAside(slot, to, path);
  if (rename(part, path) == 0) return true;
  UnlinkPath(part);
  return false;
}

int Application_Velmora_Track_OpenForRead(int slot, int generation) {
  char path[4096];
  if (!Application_Velmora_Track_SlotPath(slot, generation, path, sizeof path)) return -1;
  int fd;
  do fd = OpenPath(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

void Application_Velmora_Track_RemoveFolder() {
  std::lock_guard<std::mutex> hold(gFolderLock);
  if (!gFolder[0]) return;
  char path[sizeof gFolder + 24];
  for (int slot = 1; slot <= 6; ++slot)
    for (int generation = 0; generation <= 1; ++generation)
      for (const char* suffix : {"", ".part", ".old"}) {
        const int n = std::snprintf(path, sizeof path, "%s/VM%d%d.trk%s", gFolder, slot, generation, suffix);
        if (n > 0 && size_t(n) < sizeof path) UnlinkPath(path);
      }
  RemoveFolderPath(gFolder);
  gFolder[0] = 0;
}
