// The process launcher and the host message, with stub programs first on PATH.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/kernel.h"
#include "host/process.h"

namespace fs = std::filesystem;

namespace {

// A temporary folder holding stub programs, put first on PATH for the test.
class HostProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test programs that run at the same time out of each other's
    // folder.
    dir_ = fs::temp_directory_path() / ("velmora_process_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    // A std::string must not be built from a null pointer, so an unset PATH is saved, and later
    // put back, as an empty one.
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The old PATH stays behind the stubs because their bodies call sleep, head, tr and grep.
    setenv("PATH", (dir_.string() + ":" + oldPath_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    fs::remove_all(dir_);
  }
  // A stub that writes its arguments, each followed by a NUL, to <name>.args.
  void Stub(const std::string& name, const std::string& body = "") {
    const fs::path path = dir_ / name;
    // The arguments are written before the body runs, so a body that exits early still leaves
    // them, and the .args file exists only if the stub ran. The unnamed stream closes the script
    // at the end of this statement; a file still open for writing cannot be executed.
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" << Args(name) << "'\n"
                        << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }
  std::string Args(const std::string& name) const { return (dir_ / (name + ".args")).string(); }
  // Splitting at NUL keeps empty arguments: a, NUL, NUL, -x, NUL comes back as "a", "" and "-x". A
  // missing file gives an empty list.
  std::vector<std::string> ReadArgs(const std::string& name) const {
    std::ifstream in(Args(name), std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
  }
  fs::path dir_;
  std::string oldPath_;
};

// A shell would split, expand or run parts of this text, so finding it unchanged in a stub's
// arguments shows that no shell interpreted it on the way.
const char* const kHostile = "it's \"quoted\" $HOME; rm -rf / & `id` $(id) \\ *";

}  // namespace

TEST_F(HostProcess, MessageReachesXmessageAsSeparateUnchangedArguments) {
  Stub("xmessage");
  HOST_Kernel_Message(kHostile);
  EXPECT_EQ(ReadArgs("xmessage"),
            (std::vector<std::string>{"-g", "300", "-center", "-buttons", "OK",
                                      std::string("HOST MULTIPLATFORM MESSAGE: \n\n") + kHostile}));
}

TEST_F(HostProcess, MessageWaitsForXmessageToEnd) {
  // The file appears only after 0.3 seconds, so it exists on return only when the call has waited.
  Stub("xmessage", "sleep 0.3; echo done > '" + (dir_ / "ended").string() + "'");
  HOST_Kernel_Message("wait");
  EXPECT_TRUE(fs::exists(dir_ / "ended"));
}

// Without a runnable xmessage the call returns and the program goes on: no
// other program runs in its place (a file of that name that may not be run is
// left alone), nothing is printed, no child is left behind.
TEST_F(HostProcess, MissingXmessageIsNoFailure) {
  Stub("xmessage");
  fs::permissions(dir_ / "xmessage", fs::perms::owner_read | fs::perms::owner_write);
  // Without the old PATH, an xmessage installed on the machine cannot be found in place of the
  // stub.
  setenv("PATH", dir_.string().c_str(), 1);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  HOST_Kernel_Message("nobody sees this");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(Args("xmessage")));
  errno = 0;
  // With WNOHANG a running child would give 0 and an ended but uncollected one its process id; -1
  // with ECHILD means there is no child at all.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(HostProcess, RunPassesArgumentsAndGivesTheExitStatus) {
  Stub("tool", "exit 7");
  const char* const argv[] = {"tool", kHostile, "", "-x", nullptr};
  EXPECT_EQ(HOST_Process_Run(argv, nullptr, nullptr, 0), 7);
  EXPECT_EQ(ReadArgs("tool"), (std::vector<std::string>{kHostile, "", "-x"}));
}

TEST_F(HostProcess, MissingProgramGivesMinusOne) {
  const char* const argv[] = {"velmora-no-such-program", nullptr};
  // This address is never read. It only shows that a failed run sets the output to null itself.
  char* output = reinterpret_cast<char*>(1);
  EXPECT_EQ(HOST_Process_Run(argv, nullptr, &output, 100), -1);
  EXPECT_EQ(output, nullptr);
  HOST_Process process;
  EXPECT_EQ(HOST_Process_Start(&process, argv, nullptr, true), 0);
  // Waiting after a failed start is allowed and gives -1, so a caller may wait without looking at
  // the result of the start.
  EXPECT_EQ(HOST_Process_Wait(&process), -1);
}

TEST_F(HostProcess, CapturesStandardOutputWithinItsBound) {
  Stub("talk", "printf 'first\\nsecond line\\n'");
  const char* const argv[] = {"talk", nullptr};
  char* output = nullptr;
  EXPECT_EQ(HOST_Process_Run(argv, nullptr, &output, 1000), 0);
  ASSERT_NE(output, nullptr);
  EXPECT_STREQ(output, "first\nsecond line\n");
  HOST_Mem_Free(output);

  // Much more output than kept: the child still finishes.
  Stub("flood", "head -c 300000 /dev/zero | tr '\\0' 'z'");
  const char* const flood[] = {"flood", nullptr};
  HOST_Process process;
  ASSERT_EQ(HOST_Process_Start(&process, flood, nullptr, true), 1);
  uint32_t length = 0;
  // Only 10 of the 300000 bytes are kept, but the rest must still be drained: that much does not
  // fit in a default Linux pipe, and tr would block on it.
  char* kept = HOST_Process_ReadOutput(&process, 10, &length);
  EXPECT_EQ(length, 10u);
  EXPECT_STREQ(kept, "zzzzzzzzzz");
  HOST_Mem_Free(kept);
  EXPECT_EQ(HOST_Process_Wait(&process), 0);
}

TEST_F(HostProcess, ChildEnvironmentIsAddedWithoutTouchingOurs) {
  // The form ${WINDOWID-unset} prints "unset" only for a variable that does not exist, so the
  // empty text before the first bar shows that WINDOWID is set but empty.
  Stub("env-dump", "printf '%s|%s|%s' \"${WINDOWID-unset}\" \"$VELMORA_TEST_VALUE\" \"$PATH\"");
  setenv("WINDOWID", "12345", 1);
  const char* const argv[] = {"env-dump", nullptr};
  const char* const env[] = {"WINDOWID=", "VELMORA_TEST_VALUE=a b;$c", nullptr};
  char* output = nullptr;
  EXPECT_EQ(HOST_Process_Run(argv, env, &output, 4096), 0);
  ASSERT_NE(output, nullptr);
  // The inherited PATH in the last field shows that the entries are added to the environment and
  // do not replace it.
  EXPECT_EQ(std::string(output), std::string("|a b;$c|") + std::getenv("PATH"));
  HOST_Mem_Free(output);
  EXPECT_STREQ(std::getenv("WINDOWID"), "12345");
  EXPECT_EQ(std::getenv("VELMORA_TEST_VALUE"), nullptr);
  unsetenv("WINDOWID");
}

TEST_F(HostProcess, ChildrenStartWithACleanSignalMask) {
  // The file read is grep's own status; grep inherits its blocked and ignored signals from the
  // shell, which got them from the launcher.
  Stub("signals", "grep -E '^Sig(Blk|Ign)' /proc/self/status");
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGALRM);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, &old);
  struct sigaction ignore = {}, oldPipe = {};
  ignore.sa_handler = SIG_IGN;
  // An ignored signal stays ignored across exec, unlike one with a handler, so the launcher has to
  // reset it for the child.
  sigaction(SIGPIPE, &ignore, &oldPipe);

  const char* const argv[] = {"signals", nullptr};
  char* output = nullptr;
  EXPECT_EQ(HOST_Process_Run(argv, nullptr, &output, 4096), 0);
  // The signal state is put back before the assertions, because a failing ASSERT leaves the
  // function at once.
  sigaction(SIGPIPE, &oldPipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  ASSERT_NE(output, nullptr);
  std::istringstream lines(output);
  // The stream holds its own copy of the text, so the output can be freed before the lines are
  // read.
  HOST_Mem_Free(output);
  std::string line;
  while (std::getline(lines, line)) {
    const unsigned long long mask = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
    if (line.rfind("SigBlk", 0) == 0) {
      EXPECT_EQ(mask, 0u) << line;
    }
    if (line.rfind("SigIgn", 0) == 0) {
      // Signal n is bit n - 1 of the mask, so SIGPIPE, 13 on Linux, is 0x1000. Other bits may be
      // set by whatever started the tests.
      EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << line;
    }
  }
}

TEST_F(HostProcess, PollSeesTheEnd) {
  Stub("quick", "exit 3");
  const char* const argv[] = {"quick", nullptr};
  HOST_Process process;
  ASSERT_EQ(HOST_Process_Start(&process, argv, nullptr, false), 1);
  int32_t status = 0;
  while (!HOST_Process_Poll(&process, &status)) usleep(1000);
  EXPECT_EQ(status, 3);
}
