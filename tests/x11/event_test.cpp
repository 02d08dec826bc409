// The "event", "keyboard" and "pointer" drivers on a real X server: input sent
// by xdotool arrives as the application's codes, the window's size changes
// arrive once, the close request comes after queued input, and the 100 ms
// tick keeps the loop going without spinning.
#include "x11_harness.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <time.h>

#include <cstdio>
#include <thread>

using namespace x11test;

namespace {

struct Input {
  int32_t device, a, b, c;
  bool operator==(const Input& o) const { return device == o.device && a == o.a && b == o.b && c == o.c; }
};

std::ostream& operator<<(std::ostream& out, const Input& i) {
  return out << "{" << i.device << ", " << i.a << ", " << i.b << ", " << i.c << "}";
}

Input Key(int32_t keysym, int32_t state) { return {HOST_Input_Keyboard, keysym, state, 0}; }
Input Pointer(int32_t x, int32_t y, int32_t button) { return {HOST_Input_Pointer, x, y, button}; }

std::vector<Input> Inputs(const std::vector<HOST_AppEvent>& events, size_t from = 0) {
  std::vector<Input> inputs;
  for (size_t i = from; i < events.size(); i++) {
    const HOST_AppEvent& e = events[i];
    if (e.type != HOST_AppEvent_Input) continue;
    if (e.input.device == HOST_Input_Keyboard)
      inputs.push_back(Key(e.input.keyboard.keyCode, e.input.keyboard.keyState));
    else inputs.push_back(Pointer(e.input.pointer.x, e.input.pointer.y, e.input.pointer.button));
  }
  return inputs;
}

size_t CountInputs(const std::vector<HOST_AppEvent>& events, size_t from, int32_t device) {
  size_t n = 0;
  for (const Input& i : Inputs(events, from)) n += i.device == device;
  return n;
}

int Xdotool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "xdotool");
  return RunProgram(arguments);
}

double ProcessSeconds() {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Sends a WM_PROTOCOLS client message carrying the given protocol atom, as a
// window manager does for the close button.
void SendProtocol(const char* protocol) {
  Display* display = XOpenDisplay(nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = VelmoraWindow();
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, protocol, False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, VelmoraWindow(), False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
}

// Starts the kernel and moves the pointer into the window, which gives the
// window the keyboard focus (the server's focus follows the pointer).
struct InputTest : KernelTest {
  void SetUp() override {
    KernelTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!Installed("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(PumpUntil([](auto& e) { return e.size() >= 2; }));
    ASSERT_EQ(Xdotool({"mousemove", "100", "100"}), 0);
    ASSERT_TRUE(PumpUntil([](auto& e) {
      auto inputs = Inputs(e);
      return !inputs.empty() && inputs.back() == Pointer(100, 100, 0);
    }));
    mark = gEvents.size();
  }
  size_t mark = 0;
};

}  // namespace

TEST_F(InputTest, KeysArriveAsTheirUnshiftedKeysymPressedThenReleased) {
  ASSERT_EQ(Xdotool({"key", "a", "keydown", "shift", "key", "a", "keyup", "shift", "key", "Return"}), 0);
  ASSERT_TRUE(PumpUntil([&](auto& e) { return CountInputs(e, mark, HOST_Input_Keyboard) >= 8; }));
  PumpFor(std::chrono::milliseconds(200));
  std::vector<Input> expected = {Key(XK_a, 1), Key(XK_a, 2),       Key(XK_Shift_L, 1), Key(XK_a, 1),
                                 Key(XK_a, 2), Key(XK_Shift_L, 2), Key(XK_Return, 1),  Key(XK_Return, 2)};
  EXPECT_EQ(Inputs(gEvents, mark), expected);
}

TEST_F(InputTest, AWheelStepIsAPressAndAReleaseOfButtonFour) {
  ASSERT_EQ(Xdotool({"click", "4"}), 0);
  ASSERT_EQ(Xdotool({"click", "5"}), 0);
  ASSERT_TRUE(PumpUntil([&](auto& e) { return Inputs(e, mark).size() >= 4; }));
  PumpFor(std::chrono::milliseconds(200));
  std::vector<Input> expected = {Pointer(100, 100, 4), Pointer(100, 100, -4), Pointer(100, 100, 5),
                                 Pointer(100, 100, -5)};
  EXPECT_EQ(Inputs(gEvents, mark), expected);
}

TEST_F(InputTest, ADragWithTwoButtonsReportsTheHighestHeldButton) {
  ASSERT_EQ(Xdotool({"mousedown", "1"}), 0);
  ASSERT_EQ(Xdotool({"mousedown", "3"}), 0);
  ASSERT_EQ(Xdotool({"mousemove", "150", "120"}), 0);
  ASSERT_EQ(Xdotool({"mouseup", "3"}), 0);
  ASSERT_EQ(Xdotool({"mousemove", "160", "130"}), 0);
  ASSERT_EQ(Xdotool({"mouseup", "1"}), 0);
  ASSERT_EQ(Xdotool({"mousemove", "170", "140"}), 0);
  ASSERT_TRUE(PumpUntil([&](auto& e) {
    auto inputs = Inputs(e, mark);
    return !inputs.empty() && inputs.back() == Pointer(170, 140, 0);
  }));
  std::vector<Input> expected = {Pointer(100, 100, 1),  Pointer(100, 100, 3), Pointer(150, 120, 3),
                                 Pointer(150, 120, -3), Pointer(160, 130, 1), Pointer(160, 130, -1),
                                 Pointer(170, 140, 0)};
  EXPECT_EQ(Inputs(gEvents, mark), expected);
}

TEST_F(InputTest, AResizedWindowGivesOneResizeEventAndANewFrameBuffer) {
  char window[32];
  snprintf(window, sizeof window, "%lu", VelmoraWindow());
  ASSERT_EQ(Xdotool({"windowsize", window, "800", "600"}), 0);
  auto resized = [&](auto& e) {
    std::vector<HOST_AppEvent> r;
    for (size_t i = mark; i < e.size(); i++)
      if (e[i].type == HOST_AppEvent_VideoResized) r.push_back(e[i]);
    return r;
  };
  ASSERT_TRUE(PumpUntil([&](auto& e) { return !resized(e).empty(); }));
  PumpFor(std::chrono::milliseconds(300));
  auto events = resized(gEvents);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].resized.width, 800);
  EXPECT_EQ(events[0].resized.height, 600);
  uint32_t* pixels = nullptr;
  int32_t width = 0, height = 0, bytesPerRow = 0;
  HOST_GetScreenProperties(&pixels, &width, &height, &bytesPerRow);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  EXPECT_EQ(bytesPerRow, 800 * 4);

  // Moving the window without changing its size is no resize.
  ASSERT_EQ(Xdotool({"windowmove", window, "20", "30"}), 0);
  PumpFor(std::chrono::milliseconds(300));
  EXPECT_EQ(resized(gEvents).size(), 1u);
}

TEST_F(InputTest, TheCloseRequestArrivesAfterInputQueuedBeforeIt) {
  ASSERT_EQ(Xdotool({"key", "b", "c"}), 0);
  SendProtocol("WM_TAKE_FOCUS");  // another protocol is no close request
  SendProtocol("WM_DELETE_WINDOW");
  ASSERT_TRUE(PumpUntil([](auto& e) { return e.back().type == HOST_AppEvent_Close; }));
  PumpFor(std::chrono::milliseconds(200));
  std::vector<int32_t> types;
  for (size_t i = mark; i < gEvents.size(); i++)
    if (gEvents[i].type != HOST_AppEvent_Tick) types.push_back(gEvents[i].type);
  std::vector<int32_t> expected = {2, 2, 2, 2, HOST_AppEvent_Close};
  EXPECT_EQ(types, expected);
  std::vector<Input> keys = {Key(XK_b, 1), Key(XK_b, 2), Key(XK_c, 1), Key(XK_c, 2)};
  EXPECT_EQ(Inputs(gEvents, mark), keys);
}

using TickTest = KernelTest;

int32_t TickCount(const std::vector<HOST_AppEvent>& events, size_t from) {
  int32_t ticks = 0;
  for (size_t i = from; i < events.size(); i++)
    if (events[i].type == HOST_AppEvent_Tick) ticks += events[i].tick.count;
  return ticks;
}

// The timer counts its expiries even while the loop is not scheduled, so the
// counts hold on a loaded machine; the margins allow for the loop running up
// to half a second late at either end of a measured stretch.
TEST_F(TickTest, TenTicksASecondAndTicksMissedWhileBusyArriveAsOneCount) {
  ASSERT_TRUE(PumpUntil([](auto& e) { return e.size() >= 2; }));
  // Without any input the ticks alone wake the loop.
  size_t mark = gEvents.size();
  ASSERT_TRUE(PumpUntil([&](auto& e) { return TickCount(e, mark) > 0; }));
  mark = gEvents.size();
  auto start = std::chrono::steady_clock::now();
  PumpFor(std::chrono::milliseconds(2000));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int32_t ticks = TickCount(gEvents, mark);
  EXPECT_GE(ticks, static_cast<int32_t>(seconds * 10) - 5) << seconds << " s";
  EXPECT_LE(ticks, static_cast<int32_t>(seconds * 10) + 5) << seconds << " s";

  // The loop is busy elsewhere for 550 ms: the five or more ticks of that time
  // come as one event with their number, never as one event each (after any
  // tick taken before the pause).
  start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(550));
  mark = gEvents.size();
  ASSERT_TRUE(PumpUntil([&](auto& e) { return TickCount(e, mark) >= 5; }));
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int32_t largest = 0;
  for (size_t i = mark; i < gEvents.size(); i++)
    if (gEvents[i].type == HOST_AppEvent_Tick) largest = std::max(largest, gEvents[i].tick.count);
  EXPECT_GE(largest, 5);
  EXPECT_LE(largest, static_cast<int32_t>(seconds * 10) + 5) << seconds << " s";
}

TEST_F(TickTest, AnIdleProgramUsesAlmostNoProcessorTime) {
  ASSERT_TRUE(PumpUntil([](auto& e) { return e.size() >= 2; }));
  PumpFor(std::chrono::milliseconds(300));
  double before = ProcessSeconds();
  PumpFor(std::chrono::milliseconds(10000));
  double used = ProcessSeconds() - before;
  printf("processor time of 10 s idle: %.3f s\n", used);
  RecordProperty("idle_cpu_seconds", std::to_string(used));
  EXPECT_LT(used, 0.5);
}
