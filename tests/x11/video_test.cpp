// The "video" driver on a real X server: the window, the start and resize
// events, the frame buffer as the server shows it, and displays it refuses.
#include "x11_harness.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

using namespace x11test;

namespace {

uint32_t Pattern(int x, int y) {
  uint32_t red = static_cast<uint32_t>(x * 255 / 1279) & 0xff;
  uint32_t green = static_cast<uint32_t>(y * 255 / 1023) & 0xff;
  uint32_t blue = ((x / 64 + y / 64) & 1) ? 0xff : 0x20;
  return red << 16 | green << 8 | blue;
}

struct Frame {
  uint32_t* pixels = nullptr;
  int32_t width = 0, height = 0, bytesPerRow = 0;
};

Frame CurrentFrame() {
  Frame f;
  HOST_GetScreenProperties(&f.pixels, &f.width, &f.height, &f.bytesPerRow);
  return f;
}

void Draw(const Frame& f) {
  for (int y = 0; y < f.height; y++)
    for (int x = 0; x < f.width; x++) f.pixels[y * (f.bytesPerRow / 4) + x] = Pattern(x, y);
}

void Sync() { XSync(static_cast<Display*>(VelmoraDisplay()), False); }

// The root window as xwd sees it, decoded by ImageMagick into 0x00RRGGBB.
bool Screenshot(std::vector<uint32_t>& pixels, int& width, int& height) {
  std::string dir = MakeTempDir();
  bool ok =
      RunProgram({"xwd", "-root", "-silent", "-out", dir + "/root.xwd"}) == 0 &&
      RunProgram({"/usr/bin/convert", "xwd:" + dir + "/root.xwd", "-depth", "8", "ppm:" + dir + "/root.ppm"}) == 0;
  std::string ppm = ok ? ReadFile(dir + "/root.ppm") : "";
  RunProgram({"rm", "-rf", dir});
  // The header: "P6", width, height and maximum, with "#" comments between.
  size_t at = 0;
  std::vector<long> fields;
  while (ok && fields.size() < 4 && at < ppm.size()) {
    if (ppm[at] == '#') {
      at = ppm.find('\n', at);
      if (at == std::string::npos) return false;
    } else if (isspace(static_cast<unsigned char>(ppm[at]))) {
      at++;
    } else {
      size_t end = at;
      while (end < ppm.size() && !isspace(static_cast<unsigned char>(ppm[end]))) end++;
      std::string token = ppm.substr(at, end - at);
      fields.push_back(fields.empty() ? (token == "P6" ? 6 : -1) : atol(token.c_str()));
      at = end;
    }
  }
  if (fields.size() != 4 || fields[0] != 6 || fields[3] != 255) return false;
  width = static_cast<int>(fields[1]);
  height = static_cast<int>(fields[2]);
  at++;  // the one blank after the maximum
  const unsigned char* data = reinterpret_cast<const unsigned char*>(ppm.data()) + at;
  if (ppm.size() < at + static_cast<size_t>(width) * height * 3) return false;
  pixels.resize(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < pixels.size(); i++)
    pixels[i] = uint32_t(data[3 * i]) << 16 | uint32_t(data[3 * i + 1]) << 8 | data[3 * i + 2];
  return true;
}

// The window's pixels through the test's own connection.
uint32_t WindowPixel(int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  XImage* image = XGetImage(display, VelmoraWindow(), x, y, 1, 1, AllPlanes, ZPixmap);
  uint32_t pixel = image ? static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xffffff : 0xdeadbeef;
  if (image) XDestroyImage(image);
  XCloseDisplay(display);
  return pixel;
}

bool Types(const std::vector<HOST_AppEvent>& events, std::initializer_list<int32_t> types) {
  std::vector<int32_t> seen;
  for (const HOST_AppEvent& e : events)
    if (e.type != HOST_AppEvent_Tick) seen.push_back(e.type);
  return seen == std::vector<int32_t>(types);
}

}  // namespace

using VideoTest = KernelTest;

TEST_F(VideoTest, StartEventThenResizeToTheDisplayAndANamedWindowWithItsIcon) {
  ASSERT_TRUE(PumpUntil([](auto& e) { return e.size() >= 2; }));
  EXPECT_EQ(gEvents[0].type, HOST_AppEvent_Start);
  EXPECT_EQ(gEvents[1].type, HOST_AppEvent_VideoResized);
  EXPECT_EQ(gEvents[1].resized.width, 1280);
  EXPECT_EQ(gEvents[1].resized.height, 1024);

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  // Once the window is mapped the frame buffer has the size the window
  // really has: without a window manager the size it was made with, less
  // than the display by 48 pixels each way, which a second resize brings.
  XWindowAttributes mapped;
  ASSERT_TRUE(XGetWindowAttributes(display, VelmoraWindow(), &mapped));
  if (mapped.width != 1280 || mapped.height != 1024) {
    ASSERT_TRUE(PumpUntil([](auto& e) {
      for (size_t i = 2; i < e.size(); i++)
        if (e[i].type == HOST_AppEvent_VideoResized) return true;
      return false;
    }));
  }
  Frame f = CurrentFrame();
  EXPECT_NE(f.pixels, nullptr);
  EXPECT_EQ(f.width, mapped.width);
  EXPECT_EQ(f.height, mapped.height);
  EXPECT_EQ(f.bytesPerRow, mapped.width * 4);
  char* name = nullptr;
  ASSERT_TRUE(XFetchName(display, VelmoraWindow(), &name));
  EXPECT_STREQ(name, "Velmora");
  XFree(name);
  char* iconName = nullptr;
  ASSERT_TRUE(XGetIconName(display, VelmoraWindow(), &iconName));
  EXPECT_STREQ(iconName, "Velmora");
  XFree(iconName);

  XWMHints* hints = XGetWMHints(display, VelmoraWindow());
  ASSERT_NE(hints, nullptr);
  EXPECT_EQ(hints->flags, IconPixmapHint);
  Window root;
  int x, y;
  unsigned int width = 0, height = 0, border, depth = 0;
  ASSERT_TRUE(XGetGeometry(display, hints->icon_pixmap, &root, &x, &y, &width, &height, &border, &depth));
  EXPECT_EQ(width, 256u);
  EXPECT_EQ(height, 256u);
  EXPECT_EQ(depth, 1u);
  XFree(hints);

  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(display, VelmoraWindow(), &attributes));
  EXPECT_EQ(attributes.map_state, IsViewable);
  EXPECT_EQ(attributes.width, 1280 - 48);
  EXPECT_EQ(attributes.height, 1024 - 48);
  XCloseDisplay(display);
}

TEST_F(VideoTest, APatternInTheFrameBufferAppearsInAScreenshot) {
  ASSERT_TRUE(PumpUntil([](auto& e) { return e.size() >= 2; }));
  Frame f = CurrentFrame();
  Draw(f);
  HOST_Repaint();
  Sync();

  std::vector<uint32_t> shot;
  int width = 0, height = 0;
  ASSERT_TRUE(Screenshot(shot, width, height));
  ASSERT_EQ(width, 1280);
  ASSERT_EQ(height, 1024);
  // The window covers the top left (1280 - 48) x (1024 - 48) of the screen.
  int wrong = 0;
  for (int y = 0; y < 1024 - 48; y++)
    for (int x = 0; x < 1280 - 48; x++) wrong += shot[static_cast<size_t>(y) * width + x] != Pattern(x, y);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(shot[static_cast<size_t>(1000) * width + 1270], 0u) << "outside the window the screen stays black";
}

TEST_F(VideoTest, BlitShowsOnlyForThisDriverAndResizeGivesABlackBuffer) {
  ASSERT_TRUE(PumpUntil([](auto& e) { return e.size() >= 2; }));
  Frame f = CurrentFrame();
  Draw(f);

  HOST_Driver* other = HOST_Driver_GetHandle("event");
  HOST_Driver_Do("video", "Video_Blit", &other);
  Sync();
  EXPECT_EQ(WindowPixel(100, 100), 0u) << "a cell naming another driver shows nothing";

  HOST_Driver* video = HOST_Driver_GetHandle("video");
  HOST_Driver_Do("video", "Video_Blit", &video);
  Sync();
  EXPECT_EQ(WindowPixel(100, 100), Pattern(100, 100));

  // A resize to the same size still gives a new, black frame buffer and event.
  size_t before = gEvents.size();
  HOST_VideoResizeRequest request{f.width, f.height, video};
  HOST_Driver_Do("video", "Video_Resize", &request);
  Frame g = CurrentFrame();
  EXPECT_EQ(g.width, f.width);
  EXPECT_EQ(g.height, f.height);
  int lit = 0;
  for (int i = 0; i < g.width * g.height; i++) lit += g.pixels[i] != 0;
  EXPECT_EQ(lit, 0);
  Sync();
  EXPECT_EQ(WindowPixel(100, 100), 0u) << "the resize shows the new buffer once";
  ASSERT_TRUE(PumpUntil([&](auto& e) { return e.size() > before; }));
  EXPECT_EQ(gEvents[before].type, HOST_AppEvent_VideoResized);

  // A request for another driver, or none, changes nothing.
  HOST_VideoResizeRequest elsewhere{640, 480, other};
  HOST_Driver_Do("video", "Video_Resize", &elsewhere);
  HOST_Driver_Do("video", "Video_Resize", nullptr);
  EXPECT_EQ(CurrentFrame().width, f.width);
  EXPECT_EQ(ghHOSTGlobals->queued, 0u);
}

TEST_F(VideoTest, CursorCallsBeforeAndAfterResizeKeepTheWindowWorking) {
  for (int i = 0; i < 2; i++) HOST_SetCursorWait();
  HOST_SetCursorDrag();
  HOST_SetCursorArrow();
  Sync();
  ASSERT_TRUE(PumpUntil([](auto& e) { return Types(e, {HOST_AppEvent_Start, HOST_AppEvent_VideoResized}); }));
}

// A display whose pixels are not 32-bit words is refused with a message, the
// process ending with status 1, before anything is drawn.
struct ShallowDisplayTest : testing::Test {
  XServer server;
};

TEST_F(ShallowDisplayTest, A16BitDisplayIsRefusedWithAMessage) {
  if (!Installed("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(server.Start("1024x768x16"));
  Stubs stubs;
  // The fatal text goes to standard output; the death test reads it on stderr.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        HOST_Kernel_SetDriverSet(&HOST_X11_DriverSet);
        HOST_Kernel_Construct([](HOST_AppEvent*) -> intptr_t { return 1; });
        _exit(0);
      },
      testing::ExitedWithCode(1),
      "^Velmora needs a true-colour display of 24 or 32 bits per pixel; this display has a depth of 16 bits\\.\n$");
  auto shown = stubs.Calls("xmessage");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].back().find("24 or 32 bits per pixel"), std::string::npos);
}
