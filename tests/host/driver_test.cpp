// The driver model: dispatch, names of 32 characters, life cycle and its
// fatal texts, with the six fake drivers loaded by the kernel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fake_drivers.h"
#include "host/kernel.h"

namespace {

// Checks dispatch by name or by broadcast, the users counts and locks around calls, and the order
// in which drivers are unloaded. The fixture installs the fake drivers, builds a kernel around
// them before each of its tests and destroys it afterwards. The tests then call through
// HOST_Driver_Do and judge the outcome by three traces: the returned value, the number of queued
// app events and the text in FakeLog(). Fatal errors run in a child process, so the kernel of the
// test itself survives them.
std::vector<HOST_AppEvent> gSeen;

intptr_t RecordEvent(HOST_AppEvent* event) {
  gSeen.push_back(*event);
  return 0;
}

class HostDriver : public ::testing::Test {
 protected:
  // The driver set has to be installed before the kernel is constructed, because construction
  // loads the drivers from it. Tests that compare the whole log clear it again themselves, after
  // loading.
  void SetUp() override {
    FakeReset();
    gSeen.clear();
    HOST_Kernel_Construct(RecordEvent);
  }
  void TearDown() override { HOST_Kernel_Destruct(); }
  // Valid only while the kernel exists, since it reads through ghHOSTGlobals. Tests compare with a
  // value taken earlier, so events already waiting do not matter.
  static uint32_t Queued() { return ghHOSTGlobals->queued; }
};

// Fatal texts go to standard output; the death tests look at it on stderr.
#define EXPECT_OOPS(statement, text) \
  EXPECT_EXIT(                       \
      {                              \
        dup2(2, 1);                  \
        statement;                   \
      },                             \
      ::testing::ExitedWithCode(1), text)

// The inner call names the very method that is running, whose lock the outer call still holds.
intptr_t CallsItself(HOST_Driver*, HOST_Method*, void*) { return HOST_Driver_Do("os", "Selfish", nullptr); }
intptr_t ReturnsSeven(HOST_Driver*, HOST_Method*, void*) { return 7; }

}  // namespace

TEST_F(HostDriver, BroadcastEnqueueReachesOnlyTheEventDriver) {
  const uint32_t before = Queued();
  HOST_AppEvent event{};
  event.type = HOST_AppEvent_Close;
  HOST_Driver_Do("*", "Event_AppEventEnqueue", &event);
  EXPECT_EQ(Queued(), before + 1);
  HOST_Driver_Do("*", "Event_AppEventEnqueue", nullptr);  // NULL is ignored
  EXPECT_EQ(Queued(), before + 1);
}

// "video" registers "Video_Resize" twice; a log with this single entry proves that the second
// registration is neither preferred nor run in addition.
TEST_F(HostDriver, NamedCallRunsTheFirstRegistrationOnce) {
  FakeLog().clear();
  // The target must be the video driver itself, or the fake returns 0 without logging.
  HOST_VideoResizeRequest request{320, 200, HOST_Driver_GetHandle("video")};
  HOST_Driver_Do("video", "Video_Resize", &request);
  EXPECT_EQ(FakeLog(), (std::vector<std::string>{"resize 320x200"}));
}

TEST_F(HostDriver, UnknownNamesDoNothing) {
  FakeLog().clear();
  const uint32_t before = Queued();
  // A real keyboard event makes a wrong dispatch visible: if the second case reached the keyboard
  // driver, the queue would grow.
  HOST_InputEvent key{};
  key.device = HOST_Input_Keyboard;
  const struct {
    const char* driver;
    const char* method;
  } cases[] = {
      {"nosuch", "Video_Blit"},
      {"video", "Input_ProcessInputSysEvent"},  // only "video" is looked at
      {"video", "NoSuchMethod"},
      {"*", "NoSuchMethod"},
  };
  for (const auto& c : cases) EXPECT_EQ(HOST_Driver_Do(c.driver, c.method, &key), 0) << c.driver << c.method;
  EXPECT_EQ(Queued(), before);
  EXPECT_TRUE(FakeLog().empty());
}

TEST_F(HostDriver, SuspendedDriverIsSkippedAlsoByBroadcast) {
  const uint32_t before = Queued();
  HOST_Driver_Suspend(HOST_Driver_GetHandle("keyboard"));
  HOST_SysEvent key = FakeKey('a', HOST_Key_Pressed);
  HOST_SysEvent click = FakePointer(5, 6, -3);
  HOST_Driver_Do("*", "Input_ProcessInputSysEvent", &key.input);
  EXPECT_EQ(Queued(), before);  // keys are dropped
  HOST_Driver_Do("*", "Input_ProcessInputSysEvent", &click.input);
  EXPECT_EQ(Queued(), before + 1);  // the pointer still delivers, code unchanged
  // The newest event lies one slot before writeIndex in the ring of 1024. Adding 1023 instead of
  // subtracting 1 keeps the index from going negative: a writeIndex of 0 gives slot 1023, and 5
  // gives 1028 % 1024 = 4.
  const HOST_AppEvent& last = ghHOSTGlobals->ring[(ghHOSTGlobals->writeIndex + 1023) % 1024];
  EXPECT_EQ(last.type, HOST_AppEvent_Input);
  EXPECT_EQ(last.input.pointer.button, -3);
  HOST_Driver* keyboard = HOST_Driver_GetHandle("keyboard");
  EXPECT_EQ(HOST_Driver_Method_Invoke(keyboard, HOST_Driver_Method_GetHandle(keyboard, "Input_ProcessInputSysEvent"),
                                      &key.input),
            0);
  HOST_Driver_Resume(keyboard);
}

TEST_F(HostDriver, BroadcastReturnsTheLastResult) {
  // Only "os" gets this method, so the drivers without it must not replace its 7 by a 0 during the
  // broadcast.
  HOST_Driver_Method_Register(HOST_Driver_GetHandle("os"), "Answer", ReturnsSeven);
  EXPECT_EQ(HOST_Driver_Do("*", "Answer", nullptr), 7);
  EXPECT_EQ(HOST_Driver_Do("", "Answer", nullptr), 7);
  EXPECT_EQ(HOST_Driver_Do("os", "Answer", nullptr), 7);
}

TEST_F(HostDriver, NamesAreComparedOverThirtyTwoCharacters) {
  HOST_Driver* os = HOST_Driver_GetHandle("os");
  const char* full = "FileDialog_FileGetDialogCanceled";  // exactly 32
  ASSERT_EQ(std::string(full).size(), 32u);
  // Only the first 32 characters count: a longer name with the same start finds the method, while
  // one of 31 characters does not, because the comparison also covers the place after its end.
  HOST_Driver_Method_Register(os, full, ReturnsSeven);
  HOST_Method* method = HOST_Driver_Method_GetHandle(os, full);
  ASSERT_NE(method, nullptr);
  EXPECT_EQ(std::string(method->name, 32), full);  // stored without terminator
  EXPECT_EQ(HOST_Driver_Method_GetHandle(os, "FileDialog_FileGetDialogCanceledAndMore"), method);
  EXPECT_EQ(HOST_Driver_Method_GetHandle(os, "FileDialog_FileGetDialogCancele"), nullptr);
  EXPECT_EQ(HOST_Driver_Do("os", "FileDialog_FileGetDialogCanceled!", nullptr), 7);

  // The same limit holds for driver names: this one has 26 letters and 6 digits. The new driver is
  // linked into the kernel's list, so the test does not destruct it.
  HOST_Driver* longName = HOST_Driver_New("abcdefghijklmnopqrstuvwxyz012345");
  HOST_Driver_Resume(longName);
  EXPECT_EQ(HOST_Driver_GetHandle("abcdefghijklmnopqrstuvwxyz0123456789"), longName);
  EXPECT_EQ(HOST_Driver_GetHandle("abcdefghijklmnopqrstuvwxyz01234"), nullptr);
}

// Calls from the background job: only a method registered for the job runs,
// and no users count or lock moves, whatever the loop thread does meanwhile.
TEST_F(HostDriver, CallsFromTheJobReturnAtOnceUnlessTheMethodIsTheJobs) {
  HOST_Driver* os = HOST_Driver_GetHandle("os");
  HOST_Driver* video = HOST_Driver_GetHandle("video");
  HOST_Driver_Method_Register(os, "Answer", ReturnsSeven);
  HOST_Driver_Method_RegisterForJob(os, "JobAnswer", ReturnsSeven);
  const struct {
    const char* driver;
    const char* method;
    intptr_t result;
  } cases[] = {
      {"video", "Video_GetWidth", 0},
      {"video", "Video_SetCursorWait", 0},
      {"*", "Video_Blit", 0},
      {"os", "Answer", 0},
      {"*", "Answer", 0},
      {"os", "JobAnswer", 7},
      {"*", "JobAnswer", 0},  // a broadcast never runs off the loop thread
  };
  const int32_t videoUsers = video->users, osUsers = os->users;
  FakeLog().clear();
  // These are static because the job takes a plain function pointer, which a lambda with captures
  // cannot become. They outlive the test, hence the reset below.
  static std::vector<intptr_t> results;
  static int32_t width;
  results.clear();
  // No width is negative, so -1 still standing at the end shows that "Video_GetWidth" never wrote
  // its 800.
  width = -1;
  for (const auto& c : cases) {
    static const char* driver;
    static const char* method;
    driver = c.driver, method = c.method;
    // One job per case: the loop waits until it has stopped before the next starts, so the job and
    // this thread do not touch the statics at the same time.
    HOST_Kernel_NonUIThread_Do(
        [](void*) {
          EXPECT_FALSE(HOST_Kernel_IsOnLoopThread());
          results.push_back(HOST_Driver_Do(driver, method, &width));
        },
        nullptr);
    while (HOST_Kernel_IsNonUIThreadRunning()) usleep(1000);
    HOST_Kernel_IsNonUIThreadFinished();
  }
  // An assertion rather than an expectation, since the loop below indexes results by case.
  ASSERT_EQ(results.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(results[i], cases[i].result) << cases[i].driver << " " << cases[i].method;
  EXPECT_EQ(width, -1);
  EXPECT_TRUE(FakeLog().empty());
  EXPECT_EQ(video->users, videoUsers);
  EXPECT_EQ(os->users, osUsers);
  for (const char* name : {"Answer", "JobAnswer"}) EXPECT_EQ(HOST_Driver_Method_GetHandle(os, name)->lock, 0);
  // On the loop thread both run as ever.
  EXPECT_TRUE(HOST_Kernel_IsOnLoopThread());
  EXPECT_EQ(HOST_Driver_Do("os", "Answer", nullptr), 7);
  EXPECT_EQ(HOST_Driver_Do("os", "JobAnswer", nullptr), 7);
}

TEST_F(HostDriver, ReentryIsFatal) {
  // The method stays registered but unlocked here, as the fatal call happens in the child process.
  HOST_Driver_Method_Register(HOST_Driver_GetHandle("os"), "Selfish", CallsItself);
  EXPECT_OOPS(HOST_Driver_Do("os", "Selfish", nullptr), "^Attempt to call locked method \\(reentrant code\\?\\)$");
}

TEST_F(HostDriver, MethodsMayCallOtherMethodsWhileRunning) {
  // "Video_Resize" queues its event through "event" while it runs.
  const uint32_t before = Queued();
  HOST_VideoResizeRequest request{10, 10, HOST_Driver_GetHandle("video")};
  // Two broadcasts are nested here: the inner one finds "Event_AppEventEnqueue" unlocked and
  // passes, although "Video_Resize" is still locked.
  HOST_Driver_Do("*", "Video_Resize", &request);
  EXPECT_EQ(Queued(), before + 1);
  // The count is back to what the dependencies alone hold, so the finished calls have left nothing
  // behind.
  EXPECT_EQ(HOST_Driver_GetHandle("video")->users, 2);  // event and filedialog depend on it
}

TEST_F(HostDriver, DestructRefusesADriverInUse) {
  HOST_Driver* video = HOST_Driver_GetHandle("video");
  // The result tells the cases apart: 2 for a driver with users, 1 for a null driver, and 0 once a
  // driver has been destructed. After a refusal the driver must still answer calls, which the
  // width of 800 checks.
  EXPECT_EQ(HOST_Driver_Destruct(video), 2);
  EXPECT_EQ(HOST_Driver_Destruct(nullptr), 1);
  int32_t width = 0;
  HOST_Driver_Do("video", "Video_GetWidth", &width);
  EXPECT_EQ(width, 800);
  EXPECT_TRUE(FakeLog().end() == std::find(FakeLog().begin(), FakeLog().end(), "destruct video"));
}

TEST_F(HostDriver, DestructAllFollowsTheDependencies) {
  FakeLog().clear();
  HOST_Driver_DestructAll();
  // A driver goes only when nothing depends on it any more: "keyboard" before "event", and "video"
  // only after both "event" and "filedialog" have released it.
  EXPECT_EQ(FakeLog(), (std::vector<std::string>{"destruct keyboard", "destruct pointer", "destruct event",
                                                 "destruct filedialog", "destruct video", "destruct os"}));
  // An empty list is a head node without data and successor, not a null pointer.
  EXPECT_EQ(ghHOSTGlobals->drivers->data, nullptr);
  EXPECT_EQ(ghHOSTGlobals->drivers->next, nullptr);
  EXPECT_EQ(HOST_Driver_GetHandle("video"), nullptr);
}

TEST_F(HostDriver, DestructResumesAndRunsResumeFirst) {
  HOST_Driver* lone = HOST_Driver_New("lone");
  // The lambda states its return type because a plain 0 would make it int, which does not convert
  // to the method's function type.
  HOST_Driver_Method_Register(lone, "RESUME", [](HOST_Driver*, HOST_Method*, void*) -> intptr_t {
    FakeLog().push_back("resume lone");
    return 0;
  });
  FakeLog().clear();
  HOST_Driver_DestructAll();
  // "lone" was never resumed, so its unloading has to do that first. It has no "DESTRUCT" to log,
  // which leaves this entry as the last.
  EXPECT_EQ(FakeLog().back(), "resume lone");
}

TEST_F(HostDriver, DependencyCycleCannotBeUnloaded) {
  // "filedialog" already depends on "video"; with the reverse link each has the other as a user,
  // and neither can go first.
  HOST_Driver_Dependency_Register(HOST_Driver_GetHandle("video"), HOST_Driver_GetHandle("filedialog"));
  // The unloading attempt happens in the child, so this process still has its drivers and the
  // cycle.
  EXPECT_OOPS(HOST_Driver_DestructAll(), "^Not all drivers succesfully unloaded$");
  // Leave the kernel destructible for TearDown.
  HOST_Driver_Dependency_Unregister(HOST_Driver_GetHandle("video"), HOST_Driver_GetHandle("filedialog"));
  HOST_Driver_Unlock(HOST_Driver_GetHandle("filedialog"));
}

TEST_F(HostDriver, DependenciesIterateAndUnregister) {
  HOST_Driver* keyboard = HOST_Driver_GetHandle("keyboard");
  HOST_Driver* event = HOST_Driver_GetHandle("event");
  // A null cursor starts the iteration, and it is null again after the last dependency. A loop
  // must therefore stop on it, or it would begin anew.
  HOST_Mem_LinkedList* cursor = nullptr;
  EXPECT_EQ(HOST_Driver_Dependency_GetNext(keyboard, &cursor), event);
  EXPECT_EQ(cursor, nullptr);
  cursor = nullptr;
  EXPECT_EQ(HOST_Driver_Dependency_GetNext(HOST_Driver_GetHandle("os"), &cursor), nullptr);
  EXPECT_OOPS(HOST_Driver_Dependency_Unregister(keyboard, HOST_Driver_GetHandle("os")),
              "^Attempting to remove non-existent dependency$");
  EXPECT_OOPS(HOST_Driver_Dependency_Unregister(nullptr, event), "^Attempting to remove non-existent dependency$");
}

// Uses no fixture, so no kernel is built. When it runs after the other tests, it relies on
// HOST_Kernel_Destruct having set ghHOSTGlobals back to null.
TEST(HostDriverNoKernel, CallsDoNothingBeforeTheKernelExists) {
  ASSERT_EQ(ghHOSTGlobals, nullptr);
  EXPECT_EQ(HOST_Driver_Do("*", "Event_AppEventEnqueue", nullptr), 0);
  EXPECT_EQ(HOST_Driver_GetHandle("video"), nullptr);
  HOST_Driver* driver = HOST_Driver_New("free");  // not linked anywhere
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->resumed, 0);
  // With no kernel to unload the driver, the test has to destruct it itself.
  EXPECT_EQ(HOST_Driver_Destruct(driver), 0);
  HOST_Kernel_EventLoop();  // returns at once
}

#undef EXPECT_OOPS
