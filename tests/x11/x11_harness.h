// Test harness for the Linux drivers: each test gets its own X server (Xvfb,
// optionally with the jwm window manager), so X11 tests never share a display
// and run in parallel with anything else. The kernel runs in the test process
// with the real X11 drivers; a recording application handler collects what
// reaches the application.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "host/driver.h"
#include "host/kernel.h"
#include "host/process.h"
#include "host/x11/x11.h"

namespace x11test {

// One private X server for the lifetime of the object; DISPLAY points to it.
struct XServer {
  HOST_Process server{};
  HOST_Process windowManager{};
  std::string display;
  std::string previousDisplay;
  bool running = false;

  // screen like "1280x1024x24"; withWindowManager starts jwm and waits until
  // it manages the screen.
  bool Start(const std::string& screen = "1280x1024x24", bool withWindowManager = false);
  void Stop();
  ~XServer() { Stop(); }
};

// Runs a program with an argument vector and waits; the exit status.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);
bool Installed(const char* program);

// What the application handler saw, in order.
extern std::vector<HOST_AppEvent> gEvents;

// Runs the kernel's event loop until stop(gEvents) holds or the time is up
// (the 100 ms ticks wake the handler even without input). True when stop held.
bool PumpUntil(const std::function<bool(const std::vector<HOST_AppEvent>&)>& stop,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
// Runs the loop for the given time.
void PumpFor(std::chrono::milliseconds time);

// Builds the kernel with the X11 drivers and the recording handler.
void ConstructKernel();

// The program's window and, read through a connection of the test's own, its
// properties.
unsigned long VelmoraWindow();

// A folder of stub programs put first on PATH for the test's lifetime. Each
// stub appends its arguments to
// <dir>/<name>.log and its WINDOWID to <dir>/<name>.windowid; zenity prints
// <dir>/zenity.reply and exits with <dir>/zenity.status (default 0), wmctrl
// exits with <dir>/wmctrl.status. "which" finds a stubbed program only while
// <dir>/<name>.present exists.
struct Stubs {
  std::string dir;
  std::string previousPath;
  Stubs();
  ~Stubs();
  void Write(const std::string& name, const std::string& text) const;
  void SetPresent(const std::string& program, bool present) const;
  // Every recorded call of the stub, each as its argument list.
  std::vector<std::vector<std::string>> Calls(const std::string& program) const;
  std::string Read(const std::string& name) const;
};

// A test with its own X server and the kernel built on it; skipped where Xvfb
// is not installed.
struct KernelTest : testing::Test {
  XServer server;
  virtual std::string Screen() const { return "1280x1024x24"; }
  virtual bool WithWindowManager() const { return false; }
  void SetUp() override;
  void TearDown() override;
};

// The X connection of the "video" driver, for synchronising with the server.
void* VelmoraDisplay();

std::string MakeTempDir();
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

}  // namespace x11test
