// Stdio-like file access: full-count reads at the end of a file, sizes that
// keep the position, null handles, and the replace-on-finish writer.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/file_callbacks.h"

namespace fs = std::filesystem;

namespace {

class FileStdio : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velmora_file_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Make(const std::string& name, const std::vector<unsigned char>& bytes) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  static std::vector<unsigned char> Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
  }
  size_t Entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  fs::path dir_;
};

std::vector<unsigned char> Ramp(size_t n) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 7 + 1);
  return v;
}

}  // namespace

TEST_F(FileStdio, ReadStopsAtTheEndAndKeepsTheRestOfTheBuffer) {
  auto data = Ramp(300);
  void* f = Velmora_File_Open(Make("a.bin", data).c_str(), "rb");
  ASSERT_NE(f, nullptr);

  unsigned char buf[64];
  std::memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(Velmora_File_Read(f, buf, 0), 0u);  // nothing asked: nothing touched
  EXPECT_EQ(buf[0], 0xEE);

  ASSERT_EQ(Velmora_File_Seek(f, 290, VELMORA_FILE_SEEK_SET), 0);
  EXPECT_EQ(Velmora_File_Read(f, buf, sizeof buf), 10u);  // k = 10 bytes before the end
  for (int i = 0; i < 10; ++i) EXPECT_EQ(buf[i], data[290 + i]) << i;
  for (size_t i = 10; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 0xEE) << i;

  // Past the end: nothing more, at once, buffer untouched.
  EXPECT_EQ(Velmora_File_Read(f, buf, 4), 0u);
  EXPECT_EQ(buf[0], data[290]);
  Velmora_File_Close(f);
}

TEST_F(FileStdio, SizeKeepsThePosition) {
  void* empty = Velmora_File_Open(Make("empty", {}).c_str(), "rb");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(Velmora_File_Size(empty), 0);
  EXPECT_EQ(Velmora_File_Tell(empty), 0);
  Velmora_File_Close(empty);

  void* f = Velmora_File_Open(Make("b.bin", Ramp(1000)).c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(Velmora_File_Seek(f, 100, VELMORA_FILE_SEEK_SET), 0);
  EXPECT_EQ(Velmora_File_Size(f), 1000);
  EXPECT_EQ(Velmora_File_Tell(f), 100);
  // Origins: 2 from the end, 1 (and anything else) from the current position.
  ASSERT_EQ(Velmora_File_Seek(f, -10, VELMORA_FILE_SEEK_END), 0);
  EXPECT_EQ(Velmora_File_Tell(f), 990);
  ASSERT_EQ(Velmora_File_Seek(f, -90, VELMORA_FILE_SEEK_CUR), 0);
  EXPECT_EQ(Velmora_File_Tell(f), 900);
  ASSERT_EQ(Velmora_File_Seek(f, 5, 7), 0);
  EXPECT_EQ(Velmora_File_Tell(f), 905);
  Velmora_File_Close(f);
}

TEST_F(FileStdio, NullHandlesAndMissingFiles) {
  unsigned char b = 3;
  EXPECT_EQ(Velmora_File_Open((dir_ / "missing").c_str(), "rb"), nullptr);
  EXPECT_EQ(Velmora_File_Open(nullptr, "rb"), nullptr);
  EXPECT_EQ(Velmora_File_Tell(nullptr), 0);
  EXPECT_EQ(Velmora_File_Size(nullptr), 0);
  EXPECT_EQ(Velmora_File_Read(nullptr, &b, 1), 0u);
  EXPECT_EQ(b, 3);
  EXPECT_NE(Velmora_File_Seek(nullptr, 0, 0), 0);
  Velmora_File_Close(nullptr);
}

TEST_F(FileStdio, AStreamReportingAnErrorEndsTheRead) {
  // A directory opens for reading but every read fails with an error while the
  // position is not at an end: the read must give up, not spin.
  void* f = Velmora_File_Open(dir_.c_str(), "rb");
  if (!f) GTEST_SKIP() << "directories cannot be opened as streams here";
  unsigned char buf[16] = {};
  EXPECT_EQ(Velmora_File_Read(f, buf, sizeof buf), 0u);
  Velmora_File_Close(f);
}

TEST_F(FileStdio, CallbackSetReadsLikeTheFunctions) {
  const Velmora_FileCallbacks& cb = Velmora_File_Callbacks;
  void* f = cb.open(Make("c.bin", Ramp(20)).c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char buf[5];
  cb.seek(f, 3, VELMORA_FILE_SEEK_SET);
  EXPECT_EQ(cb.read(f, buf, 5), 5u);
  EXPECT_EQ(buf[0], Ramp(20)[3]);
  EXPECT_EQ(cb.tell(f), 8);
  cb.close(f);
}

TEST_F(FileStdio, ReplaceWritesTheWholeFileOrNothing) {
  std::string target = Make("out.bin", {1, 2, 3});
  auto data = Ramp(5000);

  // Aborted: the old file stays, no temporary file is left.
  Velmora_FileReplace r;
  ASSERT_EQ(Velmora_FileReplace_Begin(&r, target.c_str()), 1);
  Velmora_FileReplace_Write(&r, data.data(), 100);
  Velmora_FileReplace_Abort(&r);
  EXPECT_EQ(Slurp(target), (std::vector<unsigned char>{1, 2, 3}));
  EXPECT_EQ(Entries(), 1u);

  // Finished: the new bytes replace the old file.
  ASSERT_EQ(Velmora_FileReplace_Begin(&r, target.c_str()), 1);
  Velmora_FileReplace_Write(&r, data.data(), data.size());
  EXPECT_EQ(Velmora_FileReplace_Finish(&r), 1);
  EXPECT_EQ(Slurp(target), data);
  EXPECT_EQ(Entries(), 1u);

  // A folder that does not exist cannot be written into.
  EXPECT_EQ(Velmora_FileReplace_Begin(&r, (dir_ / "no" / "x.bin").c_str()), 0);
}

TEST_F(FileStdio, AFailedWriteLeavesTheOldFileInPlace) {
  std::string target = Make("keep.bin", {9, 8, 7});
  // A real short write: the process may not write files beyond 4 KiB.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

  Velmora_FileReplace r;
  int begun = Velmora_FileReplace_Begin(&r, target.c_str());
  int finished = 0;
  if (begun) {
    auto data = Ramp(64 * 1024);
    Velmora_FileReplace_Write(&r, data.data(), data.size());
    finished = Velmora_FileReplace_Finish(&r);
  }
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_EQ(begun, 1);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(Slurp(target), (std::vector<unsigned char>{9, 8, 7}));
  EXPECT_EQ(Entries(), 1u);
}
