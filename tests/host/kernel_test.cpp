// The kernel's event loop and application-event ring with the fake drivers.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "address_space_limit.h"
#include "fake_drivers.h"
#include "host/kernel.h"

namespace {

std::vector<HOST_AppEvent> gKernelSeen;
std::function<intptr_t(const HOST_AppEvent&)> gReply;

intptr_t Handler(HOST_AppEvent* event) {
  gKernelSeen.push_back(*event);
  return gReply ? gReply(*event) : 0;
}

class HostKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeReset();
    gKernelSeen.clear();
    gReply = nullptr;
    HOST_Kernel_Construct(Handler);
  }
  void TearDown() override { HOST_Kernel_Destruct(); }

  // Runs the loop until the handler has seen an event of the given type.
  static void RunUntil(int32_t type) {
    gReply = [type](const HOST_AppEvent& e) -> intptr_t { return e.type == type; };
    HOST_Kernel_EventLoop();
  }
  static std::vector<int32_t> SeenTypes() {
    std::vector<int32_t> types;
    for (const auto& e : gKernelSeen) types.push_back(e.type);
    return types;
  }
  static void Queue(HOST_AppEvent event) { HOST_Driver_Do("*", "Event_AppEventEnqueue", &event); }
  static HOST_AppEvent Input(int32_t x) {
    HOST_AppEvent e{};
    e.type = HOST_AppEvent_Input;
    e.input.device = HOST_Input_Pointer;
    e.input.pointer = {x, 0, 0};
    return e;
  }
  static HOST_AppEvent OfType(int32_t type) {
    HOST_AppEvent e{};
    e.type = type;
    return e;
  }
};

}  // namespace

TEST_F(HostKernel, StartEventComesFirstThenTheDisplaySize) {
  EXPECT_EQ(FakeLog(), (std::vector<std::string>{"resume event", "resize 800x600"}));
  RunUntil(HOST_AppEvent_VideoResized);
  ASSERT_EQ(SeenTypes(), (std::vector<int32_t>{HOST_AppEvent_Start, HOST_AppEvent_VideoResized}));
  EXPECT_EQ(gKernelSeen[1].resized.width, 800);
  EXPECT_EQ(gKernelSeen[1].resized.height, 600);
  uint32_t* frame = nullptr;
  int32_t width = 0, height = 0;
  HOST_GetScreenProperties(&frame, &width, &height, nullptr);
  EXPECT_NE(frame, nullptr);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  int32_t bytesPerRow = 0;
  HOST_GetScreenProperties(&frame, &width, &height, &bytesPerRow);
  EXPECT_EQ(bytesPerRow, 3200);
}

TEST_F(HostKernel, StopSkipsTheRestAfterOneMoreSysEventPass) {
  RunUntil(HOST_AppEvent_VideoResized);
  gKernelSeen.clear();
  Queue(Input(1));
  Queue(Input(2));
  Queue(Input(3));
  FakeSysEvents().push_back(FakeKey('q', HOST_Key_Pressed));
  const int sleeps = FakeSleepCount();
  gReply = [](const HOST_AppEvent&) -> intptr_t { return 1; };
  HOST_Kernel_EventLoop();
  ASSERT_EQ(gKernelSeen.size(), 1u);
  EXPECT_EQ(gKernelSeen[0].input.pointer.x, 1);
  EXPECT_EQ(FakeSleepCount(), sleeps + 1);
  EXPECT_TRUE(FakeSysEvents().empty());
  EXPECT_EQ(ghHOSTGlobals->queued, 1u);  // the key from the final pass stays queued
}

TEST_F(HostKernel, ResizesAndRedrawsAreCoalescedPerBatch) {
  RunUntil(HOST_AppEvent_VideoResized);
  FakeLog().clear();
  for (auto e : {FakeResize(100, 100), FakeRedraw(), FakeResize(200, 150), FakeRedraw(), FakeResize(300, 250)})
    FakeSysEvents().push_back(e);
  HOST_Kernel_ProcessNextSysEvents();
  EXPECT_EQ(FakeLog(), (std::vector<std::string>{"resize 300x250", "blit"}));
}

TEST_F(HostKernel, InputIsQueuedBeforeTheBatchsClose) {
  RunUntil(HOST_AppEvent_VideoResized);
  gKernelSeen.clear();
  for (auto e : {FakeKey('a', HOST_Key_Pressed), FakeClose(), FakeKey('a', HOST_Key_Released),
                 FakePointer(3, 4, HOST_Button_WheelUp)})
    FakeSysEvents().push_back(e);
  HOST_Kernel_ProcessNextSysEvents();
  RunUntil(HOST_AppEvent_Close);
  ASSERT_EQ(SeenTypes(), (std::vector<int32_t>{2, 2, 2, 7}));
  EXPECT_EQ(gKernelSeen[0].input.device, HOST_Input_Keyboard);
  EXPECT_EQ(gKernelSeen[0].input.keyboard.keyCode, 'a');
  EXPECT_EQ(gKernelSeen[0].input.keyboard.keyState, HOST_Key_Pressed);
  EXPECT_EQ(gKernelSeen[1].input.keyboard.keyState, HOST_Key_Released);
  EXPECT_EQ(gKernelSeen[2].input.device, HOST_Input_Pointer);
  EXPECT_EQ(gKernelSeen[2].input.pointer.x, 3);
  EXPECT_EQ(gKernelSeen[2].input.pointer.button, HOST_Button_WheelUp);
}

TEST_F(HostKernel, TicksArriveAsOneEventCarryingTheirCount) {
  RunUntil(HOST_AppEvent_VideoResized);
  gKernelSeen.clear();
  for (int i = 0; i < 5; ++i) HOST_Kernel_AddTick();
  RunUntil(HOST_AppEvent_Tick);
  ASSERT_EQ(SeenTypes(), (std::vector<int32_t>{HOST_AppEvent_Tick}));
  EXPECT_EQ(gKernelSeen[0].tick.count, 5);
  EXPECT_EQ(ghHOSTGlobals->ticks.load(), 0);
  // Ticks raised while the handler runs go to the next tick event, none lost.
  gKernelSeen.clear();
  HOST_Kernel_AddTick();
  int calls = 0;
  gReply = [&calls](const HOST_AppEvent&) -> intptr_t {
    if (++calls == 1) {
      HOST_Kernel_AddTick();
      HOST_Kernel_AddTick();
      return 0;
    }
    return 1;
  };
  HOST_Kernel_EventLoop();
  ASSERT_EQ(gKernelSeen.size(), 2u);
  EXPECT_EQ(gKernelSeen[0].tick.count, 1);
  EXPECT_EQ(gKernelSeen[1].tick.count, 2);
}

// The loop may run on another thread than the one that built the kernel (the
// macOS build does so): that thread calls the drivers while the loop runs,
// the builder again once it has returned.
TEST_F(HostKernel, TheThreadThatRunsTheLoopIsTheLoopThread) {
  RunUntil(HOST_AppEvent_VideoResized);
  static bool inLoop, builderInLoop;
  static std::atomic<bool> running;
  inLoop = false, builderInLoop = true, running = false;
  Queue(Input(1));
  gReply = [](const HOST_AppEvent&) -> intptr_t {
    inLoop = HOST_Kernel_IsOnLoopThread();
    running = true;
    // The builder's call is refused meanwhile: it may not enter the drivers.
    while (running.load()) usleep(1000);
    return 1;
  };
  std::thread loop([] { HOST_Kernel_EventLoop(); });
  while (!running.load()) usleep(1000);
  builderInLoop = HOST_Kernel_IsOnLoopThread();
  int32_t width = -1;
  EXPECT_EQ(HOST_Driver_Do("video", "Video_GetWidth", &width), 0);
  EXPECT_EQ(width, -1);
  running = false;
  loop.join();
  EXPECT_TRUE(inLoop);
  EXPECT_FALSE(builderInLoop);
  EXPECT_TRUE(HOST_Kernel_IsOnLoopThread());
  HOST_Driver_Do("video", "Video_GetWidth", &width);
  EXPECT_EQ(width, 800);
}

TEST_F(HostKernel, EventsQueuedByTheHandlerAreHandledInTheSameDrain) {
  RunUntil(HOST_AppEvent_VideoResized);
  gKernelSeen.clear();
  Queue(Input(1));
  gReply = [](const HOST_AppEvent& e) -> intptr_t {
    if (e.input.pointer.x == 1) Queue(Input(2));
    return e.input.pointer.x == 2;
  };
  HOST_Kernel_EventLoop();
  ASSERT_EQ(gKernelSeen.size(), 2u);
  EXPECT_EQ(FakeSleepCount(), 2);  // construct's drain was the first pass
}

TEST_F(HostKernel, RingWrapsAndKeepsOrder) {
  RunUntil(HOST_AppEvent_VideoResized);
  gKernelSeen.clear();
  for (int i = 0; i < 1024; ++i) Queue(Input(i));
  EXPECT_EQ(ghHOSTGlobals->queued, 1024u);
  EXPECT_EQ(ghHOSTGlobals->writeIndex, 2u);  // 2 events were queued before: wrapped
  Queue(OfType(HOST_AppEvent_Close));        // a full ring still takes the close
  RunUntil(HOST_AppEvent_Close);
  ASSERT_EQ(gKernelSeen.size(), 1024u);
  for (int i = 0; i < 1023; ++i) ASSERT_EQ(gKernelSeen[i].input.pointer.x, i);  // the newest input made room
  EXPECT_EQ(gKernelSeen.back().type, HOST_AppEvent_Close);
}

TEST_F(HostKernel, FullRingDropsInputAndNeverRepeatsAnEvent) {
  RunUntil(HOST_AppEvent_VideoResized);
  gKernelSeen.clear();
  for (int i = 0; i < 1100; ++i) Queue(Input(i));
  HOST_Kernel_AddTick();
  Queue(OfType(HOST_AppEvent_Tick));
  EXPECT_EQ(ghHOSTGlobals->queued, 1024u);
  EXPECT_EQ(ghHOSTGlobals->dropped, 77u);
  gReply = [](const HOST_AppEvent& e) -> intptr_t { return e.input.pointer.x == 1023; };
  HOST_Kernel_EventLoop();
  ASSERT_EQ(gKernelSeen.size(), 1024u);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(gKernelSeen[i].input.pointer.x, i);
  // The dropped tick event lost no tick: the next pass delivers it.
  gKernelSeen.clear();
  RunUntil(HOST_AppEvent_Tick);
  ASSERT_EQ(gKernelSeen.size(), 1u);
  EXPECT_EQ(gKernelSeen[0].tick.count, 1);
}

TEST_F(HostKernel, ARingFullOfResizesKeepsTheNewestSize) {
  gReply = nullptr;
  HOST_Driver_Do("*", "Event_AppEventSetHandler", nullptr);  // no handler: nothing drains
  HOST_AppEvent resize = OfType(HOST_AppEvent_VideoResized);
  for (int i = 0; i < 1030; ++i) {
    resize.resized = {i, i};
    Queue(resize);
  }
  HOST_Driver_Do("*", "Event_AppEventSetHandler", reinterpret_cast<void*>(Handler));
  gReply = [](const HOST_AppEvent& e) -> intptr_t { return e.resized.width == 1029; };
  HOST_Kernel_EventLoop();
  ASSERT_EQ(gKernelSeen.size(), 1024u);
  EXPECT_EQ(gKernelSeen.back().resized.width, 1029);
}

TEST(HostKernelNoDrivers, RunsWithoutADriverSet) {
  HOST_Kernel_SetDriverSet(nullptr);
  HOST_Kernel_Construct(Handler);
  ASSERT_NE(ghHOSTGlobals, nullptr);
  EXPECT_EQ(ghHOSTGlobals->queued, 0u);  // no "event" driver: nothing can be queued
  HOST_Kernel_Destruct();
  EXPECT_EQ(ghHOSTGlobals, nullptr);
  HOST_Kernel_Destruct();
}

TEST(HostKernelMemory, ReportsThePhysicalMemory) {
  const uint64_t bytes = HOST_Kernel_GetAvailableMemory();
  EXPECT_EQ(bytes, uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE)));
  EXPECT_GT(bytes, uint64_t(64) << 20);
}

TEST(HostKernelMemory, FreeMemoryIsBoundedByTheMachineAndTheAddressSpaceLimit) {
  const uint64_t free = HOST_Kernel_GetFreeMemory();
  EXPECT_GT(free, 0u);
  EXPECT_LE(free, HOST_Kernel_GetAvailableMemory());
  EXPECT_TRUE(HOST_Kernel_MemoryFits(0));
  EXPECT_FALSE(HOST_Kernel_MemoryFits(HOST_Kernel_GetAvailableMemory() + 1));
  // Under `ulimit -v` the room left below the limit counts, whatever the machine has free.
  EXPECT_EXIT(
      {
        // A user-mode emulator keeps the limit off its own process: nothing to see there.
        if (!velmora_test::LimitAddressSpace(uint64_t(256) << 20)) std::_Exit(0);
        const uint64_t room = HOST_Kernel_GetFreeMemory();
        std::_Exit(room <= (uint64_t(256) << 20) && !HOST_Kernel_MemoryFits(uint64_t(1) << 30) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

namespace {

// One "Name: 123 kB" value of a /proc file, in bytes (UINT64_MAX when absent).
uint64_t KernelTestProcBytes(const char* path, const char* name) {
  std::FILE* file = std::fopen(path, "r");
  if (!file) return UINT64_MAX;
  char line[256];
  unsigned long long kib = 0;
  uint64_t bytes = UINT64_MAX;
  const std::string prefix = std::string(name) + ": %llu";
  while (std::fgets(line, sizeof line, file))
    if (std::sscanf(line, prefix.c_str(), &kib) == 1) bytes = uint64_t(kib) * 1024u;
  std::fclose(file);
  return bytes;
}

}  // namespace

// The measure is the smallest of its bounds: never above MemAvailable (read
// beside it, with room for what the machine's other processes change between
// the two reads), and under an address-space limit the room below the limit,
// not merely some smaller number.
TEST(HostKernelMemory, FreeMemoryIsTheSmallestOfMemAvailableAndTheRoomUnderTheLimit) {
  constexpr uint64_t kSlack = uint64_t(256) << 20;
  const uint64_t available = KernelTestProcBytes("/proc/meminfo", "MemAvailable");
  if (available != UINT64_MAX) {
    EXPECT_LE(HOST_Kernel_GetFreeMemory(), available + kSlack);
  }
  EXPECT_EXIT(
      {
        constexpr uint64_t kRoom = uint64_t(192) << 20;
        if (!velmora_test::LimitAddressSpace(kRoom)) std::_Exit(0);
        struct rlimit limit;
        getrlimit(RLIMIT_AS, &limit);
        const uint64_t room = HOST_Kernel_GetFreeMemory();
        const uint64_t size = KernelTestProcBytes("/proc/self/status", "VmSize");
        const uint64_t expected = uint64_t(limit.rlim_cur) - size;
        // The measure's own reads may map a page or two between its read and this one.
        const bool near = room <= kRoom && room + (uint64_t(1) << 20) >= expected && room <= expected + (1u << 20);
        std::_Exit(near ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
