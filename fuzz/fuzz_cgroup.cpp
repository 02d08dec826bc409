// Fuzz target for the cgroup reader: the input, cut at each 0xFF byte, gives
// the files of a fake tree in the order of kFiles (the groups, the mounts, a
// version 1 group's and its parent's files, a version 2 group's and its
// parent's); the files past the input's last piece are absent.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "host/cgroup_memory.h"

namespace {

constexpr const char* kFiles[] = {
    "/proc/self/cgroup",
    "/proc/self/mountinfo",
    "/sys/fs/cgroup/memory/a/b/memory.limit_in_bytes",
    "/sys/fs/cgroup/memory/a/b/memory.usage_in_bytes",
    "/sys/fs/cgroup/memory/a/b/memory.stat",
    "/sys/fs/cgroup/memory/a/memory.use_hierarchy",
    "/sys/fs/cgroup/memory/a/memory.limit_in_bytes",
    "/sys/fs/cgroup/memory/a/memory.usage_in_bytes",
    "/sys/fs/cgroup/memory/a/memory.stat",
    "/sys/fs/cgroup/unified/a/b/memory.max",
    "/sys/fs/cgroup/unified/a/b/memory.high",
    "/sys/fs/cgroup/unified/a/b/memory.current",
    "/sys/fs/cgroup/unified/a/b/memory.stat",
    "/sys/fs/cgroup/unified/a/memory.max",
    "/sys/fs/cgroup/unified/a/memory.high",
    "/sys/fs/cgroup/unified/a/memory.current",
};

// The fake tree's root, made once with its folders and removed at exit (kept
// past the statics' destructors for that).
const std::string& Root() {
  static const std::string* const root = [] {
    std::string folder = std::filesystem::temp_directory_path().string() + "/fuzz_cgroup_XXXXXX";
    if (!mkdtemp(&folder[0])) std::abort();
    for (const char* file : kFiles)
      std::filesystem::create_directories(std::filesystem::path(folder + file).parent_path());
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Root(), ignored);
    });
    return new std::string(folder);
  }();
  return *root;
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  return close(fd) == 0 && done == size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& root = Root();
  size_t begin = 0;
  for (const char* file : kFiles) {
    const std::string path = root + file;
    if (begin > size) {
      unlink(path.c_str());
      continue;
    }
    size_t end = begin;
    while (end < size && data[end] != 0xFF) ++end;
    if (!WriteFile(path, data + begin, end - begin)) return 0;
    begin = end + 1;
  }
  (void)HOST_Kernel_CgroupMemoryRoom(root.c_str());
  return 0;
}
