// Exact reads at an offset: every place and count within a file reads its
// bytes and leaves the descriptor's position alone; a count past the end and a
// closed descriptor are refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "host/file_read.h"

namespace {

TEST(HostFileRead, ExactCountsAtOffsets) {
  char path[] = "/tmp/velmora_file_read_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  std::vector<char> bytes(70000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 131 + 7);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ASSERT_EQ(lseek(fd, 5, SEEK_SET), 5);
  const struct {
    uint64_t offset;
    size_t count;
    bool read;
  } cases[] = {
      {0, 0, true},     {0, 1, true},      {0, 70000, true},  {12345, 40000, true}, {69999, 1, true},
      {70000, 0, true}, {69999, 2, false}, {70000, 1, false}, {1, 70000, false},    {uint64_t(1) << 40, 8, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " + " + std::to_string(c.count));
    std::vector<char> to(c.count + 1, 'x');
    EXPECT_EQ(HOST_File_ReadExactlyAt(fd, to.data(), c.count, c.offset), c.read);
    if (c.read) {
      EXPECT_EQ(std::string(to.data(), c.count), std::string(bytes.data() + c.offset, c.count));
      EXPECT_EQ(to[c.count], 'x');
    }
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 5);
  }
  close(fd);
  char one = 0;
  errno = 0;
  EXPECT_FALSE(HOST_File_ReadExactlyAt(fd, &one, 1, 0));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
