/*
 * Drives the Linux drivers of the kernel inside the test process, against an X server started for
 * one test. XServer::Start brings up Xvfb and points DISPLAY at it, and ConstructKernel must come
 * after that so the drivers connect there. Events then reach RecordingHandler, which appends them
 * to gEvents and tests the condition and deadline PumpUntil left in file-level variables, so one
 * pump runs at a time. Stubs puts scripts first on PATH that log their arguments, and Calls reads
 * those logs back. Teardown goes the other way: kernel first, then window manager and server.
 */
#include "x11_harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace x11test {

// Grows across successive pumps and is emptied by ConstructKernel, so a test can index it from the
// Start event on.
std::vector<HOST_AppEvent> gEvents;

namespace {

// Empty outside PumpUntil, which is why the handler tests it before calling it.
std::function<bool(const std::vector<HOST_AppEvent>&)> gStop;
std::chrono::steady_clock::time_point gDeadline;
bool gStopped = false;

// A result of 1 hands control back to PumpUntil, either because the condition holds or because the
// deadline has passed. The deadline is looked at when an event arrives, so the ticks are what
// bound a wait without input.
intptr_t RecordingHandler(HOST_AppEvent* event) {
  gEvents.push_back(*event);
  if (gStop && gStop(gEvents)) {
    gStopped = true;
    return 1;
  }
  return std::chrono::steady_clock::now() >= gDeadline ? 1 : 0;
}

// The pointers borrow the strings of argv, which must outlive the call that uses them; the closing
// null ends the list as exec expects.
std::vector<const char*> Pointers(const std::vector<std::string>& argv) {
  std::vector<const char*> p;
  for (const std::string& a : argv) p.push_back(a.c_str());
  p.push_back(nullptr);
  return p;
}

// True once a window manager announces itself on the root window.
bool WindowManagerRunning(Display* display) {
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  // A missing property also returns Success, with no items, so the item count is what tells
  // whether a window manager has set it.
  bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format,
                                  &items, &after, &data) == Success &&
               items == 1;
  if (data) XFree(data);
  return found;
}

// Starts a server program that ends with the test process, even when the test
// is killed (a time-out), so no X server outlives its test: setpriv gives it
// a parent-death signal before it runs the server.
bool StartServer(HOST_Process* process, const std::vector<std::string>& argv, bool captureStdout) {
  std::vector<std::string> tied = argv;
  // {"Xvfb", ...} becomes {"setpriv", "--pdeathsig", "TERM", "--", "Xvfb", ...}; without setpriv
  // the server starts directly and has no such tie.
  if (Installed("setpriv")) tied.insert(tied.begin(), {"setpriv", "--pdeathsig", "TERM", "--"});
  std::vector<const char*> p = Pointers(tied);
  return HOST_Process_Start(process, p.data(), nullptr, captureStdout) == 1;
}

// The test for a positive pid matters, since kill with pid 0 would signal the test's own process
// group. Zeroing it afterwards makes a second call harmless.
void StopProcess(HOST_Process* process) {
  if (process->pid > 0) {
    kill(process->pid, SIGTERM);
    HOST_Process_Wait(process);
  }
  process->pid = 0;
}

}  // namespace

bool XServer::Start(const std::string& screen, bool withWindowManager) {
  if (!Installed("Xvfb")) return false;
  // With -displayfd 1 Xvfb picks a free display number itself and writes it with a newline to its
  // standard output, which is captured here. That lets tests run in parallel without agreeing on
  // numbers.
  if (!StartServer(&server, {"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"}, true))
    return false;
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    struct pollfd p = {server.stdoutFd, POLLIN, 0};
    // Waits in slices of 200 ms so the 20 second deadline is checked even when the server writes
    // nothing.
    if (poll(&p, 1, 200) <= 0) continue;
    char c;
    if (read(server.stdoutFd, &c, 1) != 1) break;
    if (c == '\n') break;
    number += c;
  }
  if (number.empty()) {
    StopProcess(&server);
    return false;
  }
  // Set before the window manager starts, so that Stop still ends the server and restores DISPLAY
  // when a later step returns false.
  running = true;
  display = ":" + number;
  if (const char* d = getenv("DISPLAY")) previousDisplay = d;
  setenv("DISPLAY", display.c_str(), 1);
  if (!withWindowManager) return true;

  if (!StartServer(&windowManager, {"jwm"}, false)) return false;
  Display* probe = XOpenDisplay(display.c_str());
  if (!probe) return false;
  bool ready = false;
  // At most 400 rounds of 50 ms, about 20 seconds; ready keeps the last answer for the return
  // value.
  for (int i = 0; i < 400 && !(ready = WindowManagerRunning(probe)); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  XCloseDisplay(probe);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let it finish starting
  return ready;
}

void XServer::Stop() {
  if (!running) return;
  // The window manager is a client of the server, so it ends first.
  StopProcess(&windowManager);
  StopProcess(&server);
  if (previousDisplay.empty()) unsetenv("DISPLAY");
  else setenv("DISPLAY", previousDisplay.c_str(), 1);
  running = false;
}

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
  std::vector<const char*> p = Pointers(argv);
  char* text = nullptr;
  int status = HOST_Process_Run(p.data(), nullptr, output ? &text : nullptr, 1u << 30);
  // The copy stops at the first zero byte of the output.
  if (output) *output = text ? std::string(text) : std::string();
  HOST_Mem_Free(text);
  return status;
}

// Reads PATH at each call, so programs stubbed by a living Stubs object count as installed.
bool Installed(const char* program) {
  std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  std::stringstream folders(path);
  std::string folder;
  while (std::getline(folders, folder, ':'))
    if (access((folder + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

bool PumpUntil(const std::function<bool(const std::vector<HOST_AppEvent>&)>& stop, std::chrono::milliseconds timeout) {
  gStop = stop;
  // Events already collected may satisfy the condition, and then no event loop is run. An empty
  // stop leaves this false, so the pump lasts until the deadline.
  gStopped = stop && stop(gEvents);
  gDeadline = std::chrono::steady_clock::now() + timeout;
  while (!gStopped && std::chrono::steady_clock::now() < gDeadline) HOST_Kernel_EventLoop();
  // The condition may refer to locals of the calling test, so it is dropped before returning.
  gStop = nullptr;
  return gStopped;
}

void PumpFor(std::chrono::milliseconds time) { PumpUntil(nullptr, time); }

void ConstructKernel() {
  gEvents.clear();
  gStop = nullptr;
  // A deadline of now makes the handler return 1 for events delivered while the kernel is being
  // built, yet they are still recorded.
  gDeadline = std::chrono::steady_clock::now();
  HOST_Kernel_SetDriverSet(&HOST_X11_DriverSet);
  HOST_Kernel_Construct(RecordingHandler);
}

unsigned long VelmoraWindow() {
  HOST_Driver* video = HOST_Driver_GetHandle("video");
  if (!video || !video->data) return 0;
  auto* x11 = static_cast<HOST_X11Video*>(static_cast<HOST_VideoData*>(video->data)->platform);
  return x11 ? x11->window : 0;
}

void KernelTest::SetUp() {
  if (!Installed("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  if (WithWindowManager() && !Installed("jwm")) GTEST_SKIP() << "jwm is not installed";
  ASSERT_TRUE(server.Start(Screen(), WithWindowManager())) << "no X server could be started";
  ConstructKernel();
  ASSERT_NE(ghHOSTGlobals, nullptr);
}

void KernelTest::TearDown() {
  // The drivers hold a connection to the server, so the kernel goes while the server still runs.
  HOST_Kernel_Destruct();
  server.Stop();
}

void* VelmoraDisplay() {
  HOST_Driver* video = HOST_Driver_GetHandle("video");
  if (!video || !video->data) return nullptr;
  auto* x11 = static_cast<HOST_X11Video*>(static_cast<HOST_VideoData*>(video->data)->platform);
  return x11 ? x11->display : nullptr;
}

std::string MakeTempDir() {
  // A writable array, because mkdtemp replaces the X characters in place. The caller removes the
  // folder.
  char pattern[] = "/tmp/velmora-x11-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

Stubs::Stubs() {
  dir = MakeTempDir();
  // Each argument is logged as "A", its text and a zero byte, and each call ends with "E" and a
  // zero byte. Calling a stub with "x y" and "" gives "Ax y", "A", "E", so spaces, newlines and
  // empty arguments survive.
  auto script = [&](const std::string& name, const std::string& body) {
    std::string path = dir + "/" + name;
    WriteFile(path,
              "#!/bin/sh\n"
              "for a in \"$@\"; do printf 'A%s\\000' \"$a\" >> '" +
                  dir + "/" + name +
                  ".log'; done\n"
                  "printf 'E\\000' >> '" +
                  dir + "/" + name +
                  ".log'\n"
                  "printf '%s' \"$WINDOWID\" > '" +
                  dir + "/" + name + ".windowid'\n" + body);
    chmod(path.c_str(), 0755);
  };
  // The reply and status files are read at each call, so a test can change them with Write between
  // calls.
  script("zenity", "[ -f '" + dir + "/zenity.reply' ] && cat '" + dir +
                       "/zenity.reply'\n"
                       "[ -f '" +
                       dir + "/zenity.status' ] && exit $(cat '" + dir +
                       "/zenity.status')\n"
                       "exit 0\n");
  script("wmctrl", "[ -f '" + dir + "/wmctrl.status' ] && exit $(cat '" + dir + "/wmctrl.status')\nexit 0\n");
  script("xmessage", "exit 0\n");
  script("xdg-open", "exit 0\n");
  script("which",
         "for p in \"$@\"; do\n"
         "  if [ -e '" +
             dir + "/'\"$p\".present ]; then echo '" + dir +
             "/'\"$p\"; else exit 1; fi\n"
             "done\n");
  previousPath = getenv("PATH") ? getenv("PATH") : "";
  // The old folders stay behind the stubs, which themselves need programs such as cat.
  setenv("PATH", (dir + ":" + previousPath).c_str(), 1);
}

Stubs::~Stubs() {
  setenv("PATH", previousPath.c_str(), 1);
  RunProgram({"rm", "-rf", dir});
}

void Stubs::Write(const std::string& name, const std::string& text) const { WriteFile(dir + "/" + name, text); }

void Stubs::SetPresent(const std::string& program, bool present) const {
  std::string marker = dir + "/" + program + ".present";
  if (present) WriteFile(marker, "");
  else unlink(marker.c_str());
}

std::vector<std::vector<std::string>> Stubs::Calls(const std::string& program) const {
  std::string log = ReadFile(dir + "/" + program + ".log");
  std::vector<std::vector<std::string>> calls;
  std::vector<std::string> call;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\0', start);
    // A record without its closing zero byte is left out, and a stub never called has no log and
    // gives an empty list.
    if (end == std::string::npos) break;
    if (log[start] == 'E') {
      calls.push_back(call);
      call.clear();
    } else {
      call.push_back(log.substr(start + 1, end - start - 1));
    }
    start = end + 1;
  }
  return calls;
}

std::string Stubs::Read(const std::string& name) const { return ReadFile(dir + "/" + name); }

}  // namespace x11test
