// Stdio-like file access: full-count reads at the end of a file, sizes that
// keep the position, null handles, and the replace-on-finish writer: links,
// permission bits and the temporary files of killed and of live writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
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
  // A directory opens for reading as a stream of the system library (not
  // through Velmora_File_Open, which opens only plain files), but every read
  // fails with an error while the position is not at an end: the read must
  // give up, not spin.
  void* f = std::fopen(dir_.c_str(), "rb");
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

namespace {

// A write of path in a child process that stops half-way: it begins, writes
// a byte and sends its temporary file's name; then it either ends at once
// without finishing (a killed save: the file stays, unlocked) or, live, holds
// the file until the parent closes `hold` (and ends without finishing too).
struct HalfWrite {
  pid_t pid = -1;
  int hold = -1;
  std::string part;  // the temporary file's name, without folder
};

// Lets a live write end (unfinished) and waits for its process.
void EndHalfWrite(HalfWrite* w) {
  if (w->hold >= 0) ::close(w->hold);
  if (w->pid > 0) ::waitpid(w->pid, nullptr, 0);
  w->hold = -1;
  w->pid = -1;
}

HalfWrite StartHalfWrite(const std::string& path, bool live) {
  HalfWrite w;
  int names[2], hold[2];
  if (::pipe(names) != 0 || ::pipe(hold) != 0) return w;
  w.pid = ::fork();
  if (w.pid == 0) {
    ::close(names[0]);
    ::close(hold[1]);
    Velmora_FileReplace r;
    if (!Velmora_FileReplace_Begin(&r, path.c_str())) ::_exit(1);
    Velmora_FileReplace_Write(&r, "x", 1);
    const std::string name = fs::path(r.tempPath).filename().string();
    if (::write(names[1], name.data(), name.size()) != ssize_t(name.size())) ::_exit(1);
    ::close(names[1]);
    char c;
    while (live && ::read(hold[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(names[1]);
  ::close(hold[0]);
  char buffer[512];
  ssize_t got;
  while ((got = ::read(names[0], buffer, sizeof buffer)) > 0) w.part.append(buffer, size_t(got));
  ::close(names[0]);
  w.hold = hold[1];
  if (!live) EndHalfWrite(&w);
  return w;
}

// How a row's file comes about.
enum class Made {
  kEndedWrite,  // a child's write that ended without finishing
  kLiveWrite,   // a child's write that holds its file while the save runs
  kLiveHere,    // a write of this process, begun and not finished
  kLeftover,    // a plain file of the saver's, made by hand
  kOtherUsers,  // a plain file of another user than the saver's
  kLink,        // a symbolic link to a file beside it
  kFolder,      // a folder
  kHardLink,    // a second name of the saver's file (its first outside the folder)
};

struct PartRow {
  const char* name;  // for the hand-made ones; the writes name their own
  Made made;
  bool removed;
  unsigned mode = 0644;  // of the hand-made files
};

constexpr uid_t kNobody = 65534;
constexpr char kSaveAsOther[] = "VELMORA_FILE_TEST_SAVE";

// This test program, run again as kNobody through setpriv with only the test
// `test` selected, which then saves `target` and ends (see kSaveAsOther).
// The status of the run; -1 when it could not be started.
int SaveAsNobody(const std::string& test, const std::string& target) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  self[n] = '\0';
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "GTEST_", 6) != 0) env.push_back(*e);  // no shard of another run's
  env.push_back(std::string(kSaveAsOther) + "=" + target);
  const std::string user = std::to_string(kNobody), filter = "--gtest_filter=FileStdio." + test;
  const std::vector<std::string> args = {"setpriv",        "--reuid", user, "--regid", user,
                                         "--clear-groups", "--",      self, filter};
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);  // the child test program's header
    if (quiet >= 0) ::dup2(quiet, 1);
    ::execvpe("setpriv", argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// A save removes what ended writes of its own target left, whatever their
// permission bits, and nothing else: not a live write's file (held by a
// child, or by this process), not other targets' leftovers or names of the
// same shape that no write of this program made, not links or folders of such
// names, not a second name of a file (a write's file has one), and not
// another user's leftover. Saved by this process and, for the owner rows, as
// another user.
TEST_F(FileStdio, ASaveRemovesOnlyTheLeftoversOfItsOwnEndedWrites) {
  if (const char* target = std::getenv(kSaveAsOther)) std::_Exit(ReplaceWith(target, {2}) == 1 ? 0 : 3);
  const PartRow rows[] = {
      {nullptr, Made::kEndedWrite, true},
      {"m42.tiff.1.0.part", Made::kLeftover, true},  // its "process" runs: no matter, no write holds it
      {"m42.tiff.4194303.4294967295.part", Made::kLeftover, true},
      {nullptr, Made::kLiveWrite, false},
      {nullptr, Made::kLiveHere, false},
      {"m42.tiff.2.3.part", Made::kOtherUsers, false},
      {"m42.tiff.5.6.part", Made::kLink, false},
      {"m42.tiff.7.8.part", Made::kFolder, false},
      {"m42.tiff.10.9.part", Made::kHardLink, false},       // important.dat's other name
      {"m42.tiff.11.0.part", Made::kLeftover, true, 0200},  // killed over a write-only target
      {"m42.tiff.12.0.part", Made::kLeftover, true, 0000},
      {"m42.tiff.13.0.part", Made::kLeftover, true, 0400},
      {"other.png.9.17.part", Made::kLeftover, false},  // another target's
      {"m42.tif.9.0.part", Made::kLeftover, false},
      {"m42.9.0.part", Made::kLeftover, false},
      {"xm42.tiff.9.0.part", Made::kLeftover, false},
      {"M42.tiff.9.0.part", Made::kLeftover, false},
      {"holiday.2024.06.part", Made::kLeftover, false},  // a download's, say
      {"notes.1.2.part", Made::kLeftover, false},
      {"m42.tiff.9.part", Made::kLeftover, false},
      {"m42.tiff.9.0.1.part", Made::kLeftover, false},
      {"m42.tiff..0.part", Made::kLeftover, false},
      {"m42.tiff.9..part", Made::kLeftover, false},
      {"m42.tiff.x9.0.part", Made::kLeftover, false},
      {"m42.tiff.12345678901.0.part", Made::kLeftover, false},
      {"m42.tiff.9.0.part.old", Made::kLeftover, false},
      {"m42.tiff.9.0.par", Made::kLeftover, false},
      {"m42.tiff.part", Made::kLeftover, false},
  };
  const bool root = ::geteuid() == 0;
  // Saved by this process, then (as root) by another user, each in a folder
  // of its own that both may write.
  for (const bool asNobody : {false, true}) {
    if (asNobody && !root) break;
    SCOPED_TRACE(asNobody ? "saved as another user" : "saved by this process");
    const fs::path folder = dir_ / (asNobody ? "nobody" : "self");
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const std::string target = (folder / "m42.tiff").string();
    // Owned by the saver, or by another user (as root only: a chown).
    auto own = [&](const fs::path& path, bool saver) {
      const uid_t owner = (saver == asNobody) ? kNobody : 0;
      if (root) {
        ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
      }
    };
    // The writes come first, the ended one last: each begins by removing
    // what it finds (and finds the live ones held).
    HalfWrite live = StartHalfWrite(target, true);
    Velmora_FileReplace here;
    ASSERT_EQ(Velmora_FileReplace_Begin(&here, target.c_str()), 1);
    HalfWrite ended = StartHalfWrite(target, false);
    ASSERT_FALSE(live.part.empty());
    ASSERT_FALSE(ended.part.empty());
    ASSERT_TRUE(fs::exists(folder / live.part));
    ASSERT_TRUE(fs::exists(here.tempPath));
    if (asNobody) {
      own(folder / live.part, true);
      own(folder / ended.part, true);
      own(here.tempPath, true);
    }
    std::vector<std::pair<std::string, bool>> expected;
    for (const PartRow& row : rows) {
      const fs::path path = folder / (row.name ? row.name : "");
      switch (row.made) {
        case Made::kEndedWrite:
          expected.emplace_back(ended.part, row.removed);
          continue;
        case Made::kLiveWrite:
          expected.emplace_back(live.part, row.removed);
          continue;
        case Made::kLiveHere:
          expected.emplace_back(fs::path(here.tempPath).filename().string(), row.removed);
          continue;
        case Made::kLeftover:
          Make(path.lexically_relative(dir_).string(), {1});
          own(path, true);
          ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);
          break;
        case Made::kHardLink: {
          const fs::path important = dir_ / ("important." + folder.filename().string() + ".dat");
          Make(important.filename().string(), {5, 6});
          own(important, true);
          fs::create_hard_link(important, path);
          break;
        }
        case Made::kOtherUsers:
          if (!root) continue;
          Make(path.lexically_relative(dir_).string(), {1});
          own(path, false);
          break;
        case Made::kLink:
          Make((folder / "linked").lexically_relative(dir_).string(), {1});
          fs::create_symlink("linked", path);
          own(folder / "linked", true);
          own(path, true);
          break;
        case Made::kFolder:
          fs::create_directory(path);
          own(path, true);
          break;
      }
      expected.emplace_back(row.name, row.removed);
    }

    if (asNobody) {
      EXPECT_EQ(SaveAsNobody("ASaveRemovesOnlyTheLeftoversOfItsOwnEndedWrites", target), 0);
    } else {
      ASSERT_EQ(ReplaceWith(target, {2}), 1);
    }
    EXPECT_EQ(Slurp(target), (std::vector<unsigned char>{2}));
    for (const auto& [name, removed] : expected)
      EXPECT_EQ(!fs::exists(fs::symlink_status(folder / name)), removed) << name;
    EXPECT_TRUE(fs::exists(folder / "linked"));
    EXPECT_EQ(Slurp((dir_ / ("important." + folder.filename().string() + ".dat")).string()),
              (std::vector<unsigned char>{5, 6}));
    size_t kept = 0;
    for (const auto& [name, removed] : expected) kept += removed ? 0 : 1;
    EXPECT_EQ(size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator())), kept + 2);

    // The live writes go on as if nothing had happened: this process's
    // finishes, the child's ends unfinished and leaves its file, which the
    // next save removes.
    Velmora_FileReplace_Write(&here, "\3", 1);
    EXPECT_EQ(Velmora_FileReplace_Finish(&here), 1);
    EXPECT_EQ(Slurp(target), (std::vector<unsigned char>{3}));
    EndHalfWrite(&live);
    EXPECT_TRUE(fs::exists(folder / live.part));
    if (!asNobody) {
      ASSERT_EQ(ReplaceWith(target, {4}), 1);
      EXPECT_FALSE(fs::exists(folder / live.part));
    }
  }

  for (const char* name : {"a.tif.1.2.part", "a.tif.0.0.part", "a.tif.1234567890.1234567890.part"})
    EXPECT_EQ(Velmora_File_IsPartOf(name, "a.tif"), 1) << name;
  EXPECT_EQ(Velmora_File_IsPartOf("a.tif.1.2.part", ""), 0);
  EXPECT_EQ(Velmora_File_IsPartOf(nullptr, "a.tif"), 0);
  EXPECT_EQ(Velmora_File_IsPartOf("a.tif.1.2.part", nullptr), 0);
}

// In a sticky folder that everyone may write, a save follows a link only when
// it is its user's or the folder owner's, as the system's rule for such
// folders has it: another user's planted link is refused ("Failed"), and the
// file it leads to stays as it was; elsewhere, and for the user's own links,
// the file a link leads to is replaced. Saved as kNobody, the links made by
// root for their owners.
TEST_F(FileStdio, ASaveInASharedFolderFollowsOnlyItsUsersAndTheFoldersLinks) {
  if (const char* target = std::getenv(kSaveAsOther)) std::_Exit(ReplaceWith(target, {2}) == 1 ? 0 : 3);
  if (::geteuid() != 0) GTEST_SKIP() << "links of other users are made by root";
  constexpr uid_t kPlanter = 1001;
  struct LinkRow {
    const char* folder;  // "shared" (mode 1777, root's) or "open" (mode 0777, no sticky bit)
    const char* link;
    uid_t owner;  // of the link
    bool followed;
  } rows[] = {
      {"shared", "result.tif", kPlanter, false},  // planted by another user
      {"shared", "mine.tif", kNobody, true},      // the saver's own
      {"shared", "folders.tif", 0, true},         // the folder owner's
      {"open", "result.tif", kPlanter, true},     // not a sticky folder
  };
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  for (const char* name : {"shared", "open", "home"}) fs::create_directories(dir_ / name);
  ASSERT_EQ(::chmod((dir_ / "shared").c_str(), 01777), 0);
  ASSERT_EQ(::chmod((dir_ / "open").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((dir_ / "home").c_str(), 0777), 0);
  int serial = 0;
  for (const LinkRow& row : rows) {
    const fs::path link = dir_ / row.folder / row.link;
    SCOPED_TRACE(link.string());
    // The file the link leads to: one the saver may replace.
    const std::string thesis = Make("home/thesis" + std::to_string(serial++) + ".tif", {9, 9});
    ASSERT_EQ(::chmod(thesis.c_str(), 0666), 0);
    fs::create_symlink(thesis, link);
    ASSERT_EQ(::lchown(link.c_str(), row.owner, row.owner), 0);
    EXPECT_EQ(SaveAsNobody("ASaveInASharedFolderFollowsOnlyItsUsersAndTheFoldersLinks", link.string()),
              row.followed ? 0 : 3);
    EXPECT_TRUE(fs::is_symlink(link));
    const std::vector<unsigned char> expected =
        row.followed ? std::vector<unsigned char>{2} : std::vector<unsigned char>{9, 9};
    EXPECT_EQ(Slurp(thesis), expected);
    fs::remove(link);
  }
  // No write left a temporary file anywhere.
  for (const char* name : {"shared", "open", "home"})
    for (const auto& entry : fs::directory_iterator(dir_ / name))
      EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

// A replace whose rename has put the new file in place reports it replaced,
// even when the close after it fails (here the stream's last bytes cannot be
// written); one whose rename fails removes the new file and says so.
TEST_F(FileStdio, AReplaceWhoseCloseFailsAfterItsRenameSaysReplaced) {
  const std::string from = Make("from.bin", {7, 7}), to = Make("to.bin", {1});
  FILE* fp = std::fopen(from.c_str(), "ab");
  ASSERT_NE(fp, nullptr);
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  ASSERT_EQ(std::fputc('x', fp), 'x');  // held in the stream's buffer
  ASSERT_GE(::dup2(full, ::fileno(fp)), 0);
  ::close(full);
  EXPECT_EQ(Velmora_File_CloseAndReplace(fp, from.c_str(), to.c_str()), 1);
  EXPECT_EQ(Slurp(to), (std::vector<unsigned char>{7, 7}));
  EXPECT_FALSE(fs::exists(from));

  const std::string again = Make("again.bin", {3});
  fp = std::fopen(again.c_str(), "ab");
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(Velmora_File_CloseAndReplace(fp, again.c_str(), (dir_ / "no" / "to.bin").c_str()), 0);
  EXPECT_FALSE(fs::exists(again));
  EXPECT_EQ(Entries(), 1u);
}

// An unfinished write (given up, or failed) loses its file's name while it
// still holds the file, and so its lock: once the lock is free the name may
// be another write's. The file's own events tell the order: its link count
// falls (the removal) before its writer closes it.
TEST_F(FileStdio, AnUnfinishedWriteRemovesItsFileBeforeItLetsItGo) {
  const std::string target = Make("t.bin", {1});
  for (const bool failed : {false, true}) {
    SCOPED_TRACE(failed ? "a failed finish" : "a give-up");
    Velmora_FileReplace r;
    ASSERT_EQ(Velmora_FileReplace_Begin(&r, target.c_str()), 1);
    Velmora_FileReplace_Write(&r, "abc", 3);
    const int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(events, 0);
    ASSERT_GE(inotify_add_watch(events, r.tempPath, IN_ATTRIB | IN_CLOSE_WRITE), 0);
    if (failed) {
      r.failed = 1;
      EXPECT_EQ(Velmora_FileReplace_Finish(&r), 0);
    } else {
      Velmora_FileReplace_Abort(&r);
    }
    std::vector<uint32_t> seen;
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = ::read(events, buffer, sizeof buffer)) > 0)
      for (char* p = buffer; p < buffer + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        if (e->mask & (IN_ATTRIB | IN_CLOSE_WRITE)) seen.push_back(e->mask & (IN_ATTRIB | IN_CLOSE_WRITE));
        p += sizeof(inotify_event) + e->len;
      }
    ::close(events);
    EXPECT_EQ(seen, (std::vector<uint32_t>{IN_ATTRIB, IN_CLOSE_WRITE}));
    EXPECT_EQ(Slurp(target), (std::vector<unsigned char>{1}));
    EXPECT_EQ(Entries(), 1u);
  }
}
