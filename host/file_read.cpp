#include "host/file_read.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

bool HOST_File_ReadExactlyAt(int fd, void* to, size_t count, uint64_t offset) {
  // A place past what this build's file offsets reach is never read (a
  // narrower offset would wrap to the file's start).
  constexpr uint64_t kLast = uint64_t(std::numeric_limits<off_t>::max());
  if (offset > kLast || count > kLast - offset) return false;
  char* p = static_cast<char*>(to);
  while (count > 0) {
    const ssize_t n = pread(fd, p, count, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    count -= size_t(n);
    offset += uint64_t(n);
  }
  return true;
}
