// Stdio-like file access: full-count reads at the end of a file, sizes that
// keep the position, null handles, and the replace-on-finish writer: links,
// permission bits and the temporary files of killed writes.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/file_callbacks.h"
#include "host/file_system.h"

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

namespace {

// Replaces path with the bytes through the replace-on-finish writer.
int ReplaceWith(const std::string& path, const std::vector<unsigned char>& bytes) {
  Velmora_FileReplace r;
  if (!Velmora_FileReplace_Begin(&r, path.c_str())) return 0;
  Velmora_FileReplace_Write(&r, bytes.data(), bytes.size());
  return Velmora_FileReplace_Finish(&r);
}

unsigned ModeOf(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0u;
}

}  // namespace

TEST_F(FileStdio, ReplaceThroughALinkWritesTheFileItLeadsTo) {
  fs::create_directories(dir_ / "real");
  const std::string real = Make("real/a.bin", {1, 2, 3});
  fs::create_symlink("real/a.bin", dir_ / "near");  // relative to the link's folder
  fs::create_symlink(dir_ / "near", dir_ / "far");  // a chain, absolute
  fs::create_symlink("real/new.bin", dir_ / "dangling");
  const auto data = Ramp(700);
  for (const char* link : {"near", "far"}) {
    SCOPED_TRACE(link);
    ASSERT_EQ(ReplaceWith((dir_ / link).string(), data), 1);
    EXPECT_TRUE(fs::is_symlink(dir_ / link));
    EXPECT_EQ(Slurp(real), data);
    EXPECT_EQ(Slurp((dir_ / link).string()), data);
  }
  // A link to a file not there yet makes it, beside where the link says.
  ASSERT_EQ(ReplaceWith((dir_ / "dangling").string(), {7}), 1);
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling"));
  EXPECT_EQ(Slurp((dir_ / "real" / "new.bin").string()), (std::vector<unsigned char>{7}));
  // Nothing else was left in either folder.
  EXPECT_EQ(Entries(), 4u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), fs::directory_iterator()), 2);
}

TEST_F(FileStdio, ReplaceKeepsThePermissionBitsOfTheOldFile) {
  for (unsigned mode : {0600u, 0640u, 0664u, 0755u}) {
    SCOPED_TRACE(mode);
    const std::string path = Make("m.bin", {1});
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(ReplaceWith(path, Ramp(10)), 1);
    EXPECT_EQ(ModeOf(path), mode);
    EXPECT_EQ(Slurp(path), Ramp(10));
  }
  // A new file takes the default ones (0666 less the mask).
  const mode_t mask = ::umask(022);
  ::umask(mask);
  ASSERT_EQ(ReplaceWith((dir_ / "fresh.bin").string(), {1}), 1);
  EXPECT_EQ(ModeOf(dir_ / "fresh.bin"), 0666u & ~unsigned(mask));
}

TEST_F(FileStdio, ReplaceRefusesAFileTheUserMayNotWrite) {
  // Root may write any file; the end-to-end save test runs this as another user.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  const std::string path = Make("ro.bin", {4, 5});
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_EQ(ReplaceWith(path, Ramp(10)), 0);
  EXPECT_EQ(Slurp(path), (std::vector<unsigned char>{4, 5}));
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(FileStdio, ANextWriteRemovesTheTemporaryFilesOfEndedWrites) {
  // A process that has ended: its id is free (until the system reuses it).
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string ended = std::to_string(child), running = std::to_string(::getppid());
  const std::vector<std::string> stale = {"m42.tiff." + ended + ".0.part", "other.png." + ended + ".17.part"};
  const std::vector<std::string> kept = {
      "m42.tiff." + running + ".0.part",                     // its process runs
      "m42.tiff." + std::to_string(::getpid()) + ".9.part",  // this process's own
      "notes.part",
      "m42." + ended + ".part",
      ended + ".1.part",
      "m42.tiff." + ended + ".x.part",
  };
  for (const auto& name : stale) Make(name, {1});
  for (const auto& name : kept) Make(name, {1});
  ASSERT_EQ(ReplaceWith((dir_ / "m42.tiff").string(), {2}), 1);
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  EXPECT_EQ(Entries(), kept.size() + 1);

  EXPECT_EQ(Velmora_File_PartProcess("a.tif.123.4.part"), 123);
  EXPECT_EQ(Velmora_File_PartProcess("a.123.4.part"), 123);
  for (const char* other : {"a.tif.123.part", ".123.4.part", "a.tif.0.4.part", "a.tif.123.4.par", "a.tif..4.part",
                            "a.tif.1234567890.4.part"})
    EXPECT_EQ(Velmora_File_PartProcess(other), -1) << other;
}
