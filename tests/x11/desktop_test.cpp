// The drivers under a real window manager (jwm): the window is maximised, and
// the real zenity dialog opens over it and returns the file typed into it.
#include "x11_harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace x11test;

namespace {

// Checks two drivers on a desktop where a window manager runs beside the program. One test pumps
// events until a resize other than the 1280 x 1024 display size arrives, then compares the last
// resize event, the server's own window attributes and the frame buffer. The other runs the file
// dialog as the background job while a second thread plays the user through xdotool, so three
// activities overlap: the job, the typing and the event loop on the test's thread. That test
// changes PATH for the whole process and puts it back before its final checks.
struct DesktopTest : KernelTest {
  bool WithWindowManager() const override { return true; }
};

// Xlib hands back format 32 data as an array of longs, which is why the bytes can be read as Atom.
// A window without the property still gives Success but no data, so the result is then an empty
// list.
std::vector<std::string> WindowStates(Display* display, Window window) {
  Atom type;
  int format;
  unsigned long items = 0, after;
  unsigned char* data = nullptr;
  std::vector<std::string> states;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type,
                         &format, &items, &after, &data) == Success &&
      data) {
    Atom* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < items; i++) {
      char* name = XGetAtomName(display, atoms[i]);
      states.push_back(name);
      XFree(name);
    }
  }
  if (data) XFree(data);
  return states;
}

bool Has(const std::vector<std::string>& v, const char* s) {
  for (const std::string& e : v)
    if (e == s) return true;
  return false;
}

}  // namespace

TEST_F(DesktopTest, TheWindowManagerMaximisesTheWindowAndItsSizeReachesTheApplication) {
  // The first resize is to the display; the window manager's maximised size
  // follows.
  auto lastResize = [](const std::vector<HOST_AppEvent>& e) -> const HOST_AppEvent* {
    // Counts down from the end; testing before the decrement keeps the unsigned index from
    // wrapping, and an empty list gives nullptr.
    for (size_t i = e.size(); i-- > 0;)
      if (e[i].type == HOST_AppEvent_VideoResized) return &e[i];
    return nullptr;
  };
  ASSERT_TRUE(PumpUntil(
      [&](auto& e) {
        const HOST_AppEvent* r = lastResize(e);
        return r && (r->resized.width != 1280 || r->resized.height != 1024);
      },
      std::chrono::milliseconds(15000)));
  // Lets any later resize arrive, so that the last event and the attributes read below describe
  // the same settled size.
  PumpFor(std::chrono::milliseconds(500));

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  auto states = WindowStates(display, VelmoraWindow());
  EXPECT_TRUE(Has(states, "_NET_WM_STATE_MAXIMIZED_VERT"));
  EXPECT_TRUE(Has(states, "_NET_WM_STATE_MAXIMIZED_HORZ"));
  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(display, VelmoraWindow(), &attributes));
  XCloseDisplay(display);

  const HOST_AppEvent* r = lastResize(gEvents);
  EXPECT_EQ(r->resized.width, attributes.width);
  EXPECT_EQ(r->resized.height, attributes.height);
  EXPECT_GT(attributes.width, 1280 - 48) << "larger than the window was made";
  uint32_t* pixels = nullptr;
  int32_t width = 0, height = 0;
  HOST_GetScreenProperties(&pixels, &width, &height, nullptr);
  EXPECT_EQ(width, attributes.width);
  EXPECT_EQ(height, attributes.height);
}

// zenity run for real (behind a wrapper that bounds it with timeout), with
// the real wmctrl keeping it above the program's window.
TEST_F(DesktopTest, TheRealZenityReturnsTheFileTypedIntoIt) {
#if defined(__i386__)
  GTEST_SKIP() << "the real dialog runs in the 64-bit builds: under emulation GTK's timing is unreliable";
#endif
  for (const char* program : {"zenity", "xdotool", "timeout", "which"})
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
  std::string folder = MakeTempDir();
  std::string chosen = folder + "/NGC 7000 'north america'.fits";
  WriteFile(chosen, "SIMPLE");
  std::string zenity;
  RunProgram({"which", "zenity"}, &zenity);
  // Drops the newline that ends the output of which; it would otherwise land inside the quoted
  // path in the wrapper.
  zenity.erase(zenity.find_last_not_of('\n') + 1);
  // The wrapper names zenity by the path found earlier: its own folder goes first on PATH, so a
  // bare name would start the wrapper again.
  WriteFile(folder + "/zenity", "#!/bin/sh\nexec timeout 20 '" + zenity + "' \"$@\"\n");
  RunProgram({"chmod", "755", folder + "/zenity"});
  std::string path = getenv("PATH");
  setenv("PATH", (folder + ":" + path).c_str(), 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("NO_AT_BRIDGE", "1", 1);

  ASSERT_TRUE(PumpUntil([](auto& e) { return e.size() >= 2; }));
  HOST_Kernel_NonUIThread_Do([](void*) { HOST_Driver_Do("filedialog", "FileDialog_FileOpen", nullptr); }, nullptr);
  // The user: wait for the dialog, type the path into its location field and
  // press Return; on a slow machine the keys may come too early, so try again.
  std::atomic<bool> done{false};
  std::thread user([&] {
    RunProgram({"timeout", "15", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Open$"});
    for (int attempt = 0; attempt < 4 && !done; attempt++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      // Selecting all first makes a repeated attempt replace the text of the previous one instead
      // of adding to it.
      RunProgram({"xdotool", "key", "ctrl+l", "ctrl+a"});
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      RunProgram({"xdotool", "type", "--delay", "5", chosen});
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      RunProgram({"xdotool", "key", "Return"});
      for (int i = 0; i < 30 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  bool finished = false;
  // The result is not asserted here, so that the thread is joined and PATH restored first. The 25
  // s outlast the wrapper's 20 s limit on the dialog.
  PumpUntil([&](auto&) { return finished = HOST_Kernel_IsNonUIThreadFinished() != 0; },
            std::chrono::milliseconds(25000));
  // Ends the retries early; the thread must be joined before an ASSERT can return, since
  // destroying a joinable thread terminates the program.
  done = true;
  user.join();
  setenv("PATH", path.c_str(), 1);
  RunProgram({"rm", "-rf", folder});
  ASSERT_TRUE(finished);
  uint8_t canceled = 1;
  char* name = nullptr;
  HOST_Driver_Do("filedialog", "FileDialog_FileGetDialogCanceled", &canceled);
  HOST_Driver_Do("filedialog", "FileDialog_FileGetName", &name);
  EXPECT_EQ(canceled, 0);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(name), chosen);
}
