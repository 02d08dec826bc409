// Running other programs by argument vector (POSIX): posix_spawn, never a shell.
#include "host/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/mem.h"

// Runs a child program directly through posix_spawn and hands its output and exit status back to
// the caller. Starting resolves the program on PATH, builds the environment and the optional pipe,
// then records pid and descriptor in HOST_Process, the only state the later calls share. A
// captured child must be read before it is waited for, since waiting closes the pipe. Reaping
// clears the pid, so an exit status can be collected once.
extern char** environ;

namespace {

// The name part of a "NAME=value" entry, as its length.
size_t NameLength(const char* entry) {
  const char* equals = std::strchr(entry, '=');
  return equals ? static_cast<size_t>(equals - entry) : std::strlen(entry);
}

bool Overridden(const char* entry, const char* const* env) {
  // Comparing lengths first keeps a name from matching a longer one: "PATH=/bin" (4) is not
  // overridden by "PATHX=1" (5).
  const size_t length = NameLength(entry);
  for (const char* const* e = env; *e; ++e)
    if (NameLength(*e) == length && std::strncmp(*e, entry, length) == 0) return true;
  return false;
}

// The parent's environment with the given entries added or replaced.
std::vector<char*> ChildEnvironment(const char* const* env) {
  std::vector<char*> result;
  for (char** e = environ; e && *e; ++e)
    if (!Overridden(*e, env)) result.push_back(*e);
  // Only pointers are stored, so the caller's strings must stay alive until the spawn call
  // returns.
  for (const char* const* e = env; *e; ++e) result.push_back(const_cast<char*>(*e));
  result.push_back(nullptr);
  return result;
}

// argv[0] as a path: used as given when it holds a '/', else the first
// executable regular file of that name in the folders of PATH. Looking it up
// here, not in the child, makes a missing program a start failure everywhere
// (an emulated vfork cannot report a failed exec).
bool FindProgram(const char* name, std::string* path) {
  if (std::strchr(name, '/')) {
    *path = name;
    return access(name, X_OK) == 0;
  }
  const char* folders = std::getenv("PATH");
  if (!folders || !*name) return false;
  for (const char* p = folders;; ++p) {
    const char* end = std::strchr(p, ':');
    if (!end) end = p + std::strlen(p);
    std::string candidate(p, end);
    // An empty PATH entry means the working directory: "/bin::/opt" tries /bin, then ".", then
    // /opt.
    if (candidate.empty()) candidate = ".";
    candidate += '/';
    candidate += name;
    struct stat info;
    // Directories can pass the X_OK test too, hence the check for a regular file.
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      *path = candidate;
      return true;
    }
    if (*end == 0) return false;
    p = end;
  }
}

int32_t StatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

void CloseOutput(HOST_Process* process) {
  if (process->stdoutFd >= 0) close(process->stdoutFd);
  // Resetting to -1 makes a second call harmless; the old number could by then belong to another
  // open file.
  process->stdoutFd = -1;
}

}  // namespace

int32_t HOST_Process_Start(HOST_Process* process, const char* const* argv, const char* const* env, bool captureStdout) {
  // Set before any early return, so that Wait and Poll on a failed start see that nothing runs.
  process->pid = 0;
  process->stdoutFd = -1;
  if (!argv || !argv[0]) return 0;
  std::string program;
  if (!FindProgram(argv[0], &program)) return 0;

  int pipeFds[2] = {-1, -1};
  // Close-on-exec keeps both pipe ends out of other children; the copy made by dup2 below lacks
  // the flag and survives the exec.
  if (captureStdout && pipe2(pipeFds, O_CLOEXEC) != 0) return 0;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (captureStdout) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);

  // The child starts with nothing blocked and the usual dispositions, whatever
  // this thread blocks or the program ignores (SIGALRM, SIGPIPE ...).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGALRM, SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Without these flags posix_spawn ignores the mask and the default set stored above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  char* const* childEnv = environ;
  // Declared outside the if, because childEnv points into it during the spawn.
  std::vector<char*> merged;
  if (env) {
    merged = ChildEnvironment(env);
    childEnv = merged.data();
  }
  pid_t pid = 0;
  const int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, const_cast<char* const*>(argv), childEnv);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The reader sees end of file only once every write end is closed, including this one.
  if (captureStdout) close(pipeFds[1]);
  if (error != 0) {
    if (captureStdout) close(pipeFds[0]);
    return 0;
  }
  process->pid = static_cast<int32_t>(pid);
  process->stdoutFd = captureStdout ? pipeFds[0] : -1;
  return 1;
}

char* HOST_Process_ReadOutput(HOST_Process* process, uint32_t maxBytes, uint32_t* length) {
  if (length) *length = 0;
  if (process->stdoutFd < 0) return nullptr;
  std::vector<char> kept;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(process->stdoutFd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Never underflows, as kept stops at maxBytes: with 5000, two full chunks keep 4096 and then
    // 904 bytes, and later ones 0.
    const size_t room = maxBytes - kept.size();
    kept.insert(kept.end(), chunk, chunk + (static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room));
  }
  CloseOutput(process);
  // The extra byte holds the terminator, so empty output gives an empty string, not NULL.
  char* text = static_cast<char*>(HOST_Mem_Allocate(static_cast<uint32_t>(kept.size()) + 1));
  if (!text) return nullptr;
  if (!kept.empty()) std::memcpy(text, kept.data(), kept.size());
  text[kept.size()] = 0;
  if (length) *length = static_cast<uint32_t>(kept.size());
  return text;
}

int32_t HOST_Process_Wait(HOST_Process* process) {
  // A child blocked on a full pipe would never end; closing the read end makes its write fail
  // instead.
  CloseOutput(process);
  if (process->pid <= 0) return -1;
  int status = 0;
  pid_t result;
  do {
    result = waitpid(process->pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  process->pid = 0;
  return result < 0 ? -1 : StatusOf(status);
}

int32_t HOST_Process_Poll(HOST_Process* process, int32_t* status) {
  if (process->pid <= 0) {
    if (status) *status = -1;
    return 1;
  }
  int raw = 0;
  const pid_t result = waitpid(process->pid, &raw, WNOHANG);
  if (result == 0) return 0;
  // An interrupted call counts as still running, so the pid is kept for the next poll.
  if (result < 0 && errno == EINTR) return 0;
  process->pid = 0;
  if (status) *status = result < 0 ? -1 : StatusOf(raw);
  return 1;
}

int32_t HOST_Process_Run(const char* const* argv, const char* const* env, char** output, uint32_t maxBytes) {
  if (output) *output = nullptr;
  HOST_Process process;
  if (!HOST_Process_Start(&process, argv, env, output != nullptr)) return -1;
  if (output) *output = HOST_Process_ReadOutput(&process, maxBytes, nullptr);
  return HOST_Process_Wait(&process);
}
