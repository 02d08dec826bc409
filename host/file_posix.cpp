// The POSIX bodies of host/file_system.h.
#include "host/file_system.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

FILE* Velmora_File_OpenPath(const char* path, const char* mode) {
  return path && mode ? std::fopen(path, mode) : nullptr;
}

FILE* Velmora_File_CreateNew(const char* path) { return std::fopen(path, "wbx"); }

int Velmora_File_Commit(FILE* fp) { return fsync(fileno(fp)) == 0; }

int Velmora_File_ReplaceWith(const char* from, const char* to) { return std::rename(from, to) == 0; }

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

int Velmora_File_ProcessRuns(long pid) { return kill(pid_t(pid), 0) == 0 || errno == EPERM; }

void Velmora_File_RemoveStaleParts(const char* path) {
  const std::string folder = FolderOf(path);
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = readdir(dir)) {
    const long pid = Velmora_File_PartProcess(entry->d_name);
    if (pid < 0 || pid == Velmora_File_ProcessId() || Velmora_File_ProcessRuns(pid)) continue;
    // Only plain files this user wrote: a name of that shape is not proof.
    const std::string part = folder + entry->d_name;
    struct stat st;
    if (lstat(part.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) unlink(part.c_str());
  }
  closedir(dir);
}
