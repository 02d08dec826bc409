// The kernel text reader of host/kernel_text.h (POSIX).
#include "host/kernel_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kLinesMax = 1 << 16;
constexpr uint64_t kBytesMax = uint64_t(64) << 20;

// The descriptor, closed on every way out: a line's text or the caller's use of
// it can give up for memory.
struct HeldDescriptor {
  int fd;
  ~HeldDescriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

bool HOST_Kernel_ForEachTextLine(const std::string& path, size_t lineMax,
                                 const std::function<void(const std::string&)>& each) {
  // O_NONBLOCK: a named pipe's open does not wait for a writer (and is then
  // refused as not a regular file).
  const HeldDescriptor file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  const int fd = file.fd;
  if (fd < 0) return false;
  struct stat held;
  if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) return false;
  std::string line;
  bool skipping = false;  // within a line passed over
  bool ok = true;
  int lines = 0;
  uint64_t total = 0;
  char chunk[4096];
  while (lines < kLinesMax && total < kBytesMax) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    total += uint64_t(n);
    for (ssize_t i = 0; i < n && lines < kLinesMax; ++i) {
      const char c = chunk[i];
      if (c == '\n') {
        if (!skipping) {
          ++lines;
          each(line);
        }
        line.clear();
        skipping = false;
      } else if (!skipping) {
        if (c == '\0' || line.size() >= lineMax) {
          skipping = true;
          line.clear();
        } else {
          line.push_back(c);
        }
      }
    }
  }
  if (ok && !skipping && !line.empty() && lines < kLinesMax && total < kBytesMax) each(line);
  return ok;
}

bool HOST_Kernel_ParseCount(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = uint64_t(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}
