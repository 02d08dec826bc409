// The macOS host layer's decisions, tested as tables on any machine.
#include "platform/macos/core.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "host/data_folder.h"
#include "host/mem.h"
#include "host/resources.h"

namespace {

TEST(MacOSProcess, StackLimitRaisedOnlyBelowSixteenMebibytes) {
  struct Case {
    uint64_t soft;
    bool raise;
  } cases[] = {{16777215, true}, {16777216, false}, {8u << 20, true}, {0, true}, {~0ull, false}};
  // The limit is compared unsigned, so all ones counts as the largest value and is left alone,
  // while 0 is raised. A raised limit is 16 MiB whatever the old one was.
  for (const Case& c : cases) {
    uint64_t raised = 0;
    EXPECT_EQ(HOST_MacOS_StackLimitToSet(c.soft, &raised), c.raise) << c.soft;
    if (c.raise) {
      EXPECT_EQ(raised, 16777216u);
    }
  }
}

TEST(MacOSProcess, DeleteLastPathComponentAsFoundationDoes) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {{"/Applications/X.app/Contents/Resources", "/Applications/X.app/Contents"},
               {"/tmp/scratch.tiff", "/tmp"},
               {"/tmp/lock/", "/tmp"},
               {"/tmp/", "/"},
               {"/tmp", "/"},
               {"/", "/"},
               {"scratch.tiff", ""},
               {"a/b", "a"},
               {"/a//b", "/a"},
               {"", ""}};
  // Trailing slashes do not count as a component, so "/tmp/lock/" loses "lock". The separators
  // before the removed name go as well ("/a//b" gives "/a"), but the root slash stays, and a lone
  // relative name leaves an empty string.
  for (const Case& c : cases) {
    char out[64];
    HOST_MacOS_DeleteLastPathComponent(c.path, out, sizeof out);
    EXPECT_STREQ(out, c.expected) << c.path;
  }
}

TEST(MacOSProcess, ApplicationDirectoryIsTheFolderHoldingTheBundle) {
  char directory[HOST_MacOS_DirectorySize];
  // Two components, Resources and Contents, are removed and "/../" is appended. The ".." is left
  // unresolved, so the result still names the bundle.
  ASSERT_TRUE(HOST_MacOS_ApplicationDirectory("/Applications/X.app/Contents/Resources", directory));
  EXPECT_STREQ(directory, "/Applications/X.app/../");
  // Data files are found by appending "/" and the name: next to the bundle.
  EXPECT_EQ(std::string(directory) + "/resources", "/Applications/X.app/..//resources");
  ASSERT_TRUE(HOST_MacOS_ApplicationDirectory("/Users/a/Velmora.app/Contents/Resources/", directory));
  EXPECT_STREQ(directory, "/Users/a/Velmora.app/../");

  std::string tooLong = "/" + std::string(2100, 'a') + "/X.app/Contents/Resources";
  // A path that does not fit is refused with an empty result, never shortened, because a cut path
  // could name another folder.
  EXPECT_FALSE(HOST_MacOS_ApplicationDirectory(tooLong.c_str(), directory));
  EXPECT_STREQ(directory, "");
  // The longest bundle path that fits: 2043 bytes and "/../" make 2047.
  std::string fits = "/" + std::string(2042, 'b') + "/Contents/Resources";
  EXPECT_TRUE(HOST_MacOS_ApplicationDirectory(fits.c_str(), directory));
  // With its terminator the string takes 2048 bytes. One more byte in the bundle path, as below,
  // must make the call fail.
  EXPECT_EQ(std::strlen(directory), 2047u);
  std::string over = "/" + std::string(2043, 'b') + "/Contents/Resources";
  EXPECT_FALSE(HOST_MacOS_ApplicationDirectory(over.c_str(), directory));
}

TEST(MacOSEventQueue, FirstInFirstOutWithoutCapacity) {
  HOST_PlatformEventQueue queue;
  HOST_Driver video{};
  // All records are appended before the first is taken, so the queue has to hold 3000 pointer
  // records and the resize without dropping or overwriting one.
  for (int16_t i = 0; i < 3000; ++i) HOST_PlatformEventQueue_Append(&queue, HOST_MacOS_PointerRecord(i, 1, 1));
  HOST_PlatformEventQueue_Append(&queue, HOST_MacOS_ResizeRecord(640, 480, &video));
  EXPECT_EQ(HOST_PlatformEventQueue_Count(&queue), 3001);
  HOST_SysEvent record;
  for (int16_t i = 0; i < 3000; ++i) {
    HOST_PlatformEventQueue_TakeNext(&queue, &record);
    ASSERT_EQ(record.kind, HOST_SysEvent_Input);
    ASSERT_EQ(record.input.device, HOST_Input_Pointer);
    ASSERT_EQ(record.input.pointer.x, i);
  }
  HOST_PlatformEventQueue_TakeNext(&queue, &record);
  EXPECT_EQ(record.kind, HOST_SysEvent_Resize);
  EXPECT_EQ(record.resize.width, 640);
  // The resize record carries the driver's address, not a copy of the driver.
  EXPECT_EQ(record.resize.target, &video);
  // Taking from an empty queue does not wait: it hands back a record of kind None and leaves the
  // count at 0.
  HOST_PlatformEventQueue_TakeNext(&queue, &record);
  EXPECT_EQ(record.kind, HOST_SysEvent_None);
  EXPECT_EQ(HOST_PlatformEventQueue_Count(&queue), 0);
  // A drained queue takes records again from the front.
  HOST_PlatformEventQueue_Append(&queue, HOST_MacOS_PointerRecord(7, 8, -1));
  HOST_PlatformEventQueue_TakeNext(&queue, &record);
  EXPECT_EQ(record.input.pointer.button, -1);
}

TEST(MacOSEventQueue, RecordsFromAnotherThreadArriveInOrder) {
  // The two threads share the queue with no lock of their own here, so Append and TakeNext must do
  // the synchronising themselves.
  HOST_PlatformEventQueue queue;
  std::thread main([&] {
    for (int16_t i = 0; i < 2000; ++i) HOST_PlatformEventQueue_Append(&queue, HOST_MacOS_PointerRecord(i, 0, 1));
  });
  int16_t next = 0;
  while (next < 2000) {
    HOST_SysEvent record;
    HOST_PlatformEventQueue_TakeNext(&queue, &record);
    // None only means the other thread has not appended yet, so the loop tries again. It ends once
    // all 2000 records have arrived in order.
    if (record.kind == HOST_SysEvent_None) continue;
    ASSERT_EQ(record.input.pointer.x, next);
    ++next;
  }
  main.join();
}

TEST(MacOSVideo, PixelsBecomeZeroRedGreenBlueInMemory) {
  // The first two pixels differ only in their top byte and must convert alike: that byte is
  // dropped and the output's first byte is 0.
  const uint32_t frame[] = {0x00123456, 0xFF123456, 0x00FFFFFF, 0};
  uint32_t display[4];
  HOST_MacOS_ConvertPixels(frame, display, 4);
  // The result is compared byte by byte, since the value of a whole word would depend on the
  // machine's byte order.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(display);
  const uint8_t expected[] = {0, 0x12, 0x34, 0x56, 0, 0x12, 0x34, 0x56, 0, 255, 255, 255, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);
}

TEST(MacOSVideo, ResizeMakesWhiteBuffersAndResetsTheViewRectangle) {
  HOST_VideoData data{};
  HOST_MacOSVideo video;
  // The pixel size is cut to whole numbers, 1440 x 900, while the view rectangle keeps its
  // fractions.
  ASSERT_TRUE(HOST_MacOS_VideoConstruct(&data, &video, 0, 0, 1440.7, 900.2));
  EXPECT_EQ(data.width, 1440);
  EXPECT_EQ(data.height, 900);
  EXPECT_DOUBLE_EQ(video.viewWidth, 1440.7);  // the screen's frame until the first resize

  // An odd width shows that rows are not padded: pixelsPerRow equals 33. The view rectangle now
  // follows the display, so pointer positions map one to one until the view is changed.
  ASSERT_TRUE(HOST_MacOS_VideoResize(&data, &video, 33, 7));
  EXPECT_EQ(data.pixelsPerRow, 33);
  EXPECT_EQ(video.displayWidth, 33);
  EXPECT_EQ(video.displayHeight, 7);
  EXPECT_EQ(video.viewX, 0);
  EXPECT_EQ(video.viewY, 0);
  EXPECT_EQ(video.viewWidth, 33);
  EXPECT_EQ(video.viewHeight, 7);
  const uint8_t* frame = reinterpret_cast<const uint8_t*>(data.frameBuffer);
  const uint8_t* display = reinterpret_cast<const uint8_t*>(video.displayBuffer);
  for (int i = 0; i < 33 * 7; ++i) {
    // The toolkit's buffer is white with all four bytes 0xFF, but the display buffer has the
    // converted form 0, 255, 255, 255, so it must be filled to match and not just copied.
    for (int b = 0; b < 4; ++b) ASSERT_EQ(frame[4 * i + b], 0xFF);
    ASSERT_EQ(display[4 * i], 0);
    for (int b = 1; b < 4; ++b) ASSERT_EQ(display[4 * i + b], 255);
  }
  // A blit carries what the toolkit drew.
  data.frameBuffer[5] = 0x00010203;
  HOST_MacOS_VideoBlit(&data, &video);
  // Pixel 5 starts at byte 20, which holds 0; its red, green and blue bytes 1, 2, 3 follow at 21
  // to 23.
  EXPECT_EQ(display[21], 1);
  EXPECT_EQ(display[23], 3);
  HOST_MacOS_VideoRelease(&data, &video);
  // The release also clears the pointer, so the buffer no longer looks available.
  EXPECT_EQ(data.frameBuffer, nullptr);
}

TEST(MacOSVideo, NoScreenGivesAnEmptyFrameBufferUntilTheFirstResize) {
  HOST_VideoData data{};
  HOST_MacOSVideo video;
  // A zero-sized screen is not a failure: construction succeeds with nothing to draw into.
  ASSERT_TRUE(HOST_MacOS_VideoConstruct(&data, &video, 0, 0, 0, 0));
  EXPECT_EQ(data.width, 0);
  int16_t x, y;
  // With no pixels there is no valid position, so even (0, 0) is refused. After the resize the
  // same point is accepted.
  EXPECT_FALSE(HOST_MacOS_MapPointer(&video, 0, 0, &x, &y));
  ASSERT_TRUE(HOST_MacOS_VideoResize(&data, &video, 2, 2));
  EXPECT_TRUE(HOST_MacOS_MapPointer(&video, 0, 0, &x, &y));
  HOST_MacOS_VideoRelease(&data, &video);
}

TEST(MacOSPointer, ViewPositionsToFrameBufferPixels) {
  HOST_VideoData data{};
  HOST_MacOSVideo video;
  ASSERT_TRUE(HOST_MacOS_VideoResize(&data, &video, 800, 600));
  // View positions count y upward from the bottom and the frame buffer counts it downward, so y
  // becomes 599 minus the truncated position: 300 gives 299 and 600 gives -1. As 16-bit values
  // must stay inside the buffer, 40000 becomes 40000 - 65536 = -25536 and is refused.
  struct Case {
    double px, py;
    bool kept;
    int16_t x, y;
  } cases[] = {
      {0, 0, true, 0, 599},                                    // bottom-left corner
      {0, 599.9, true, 0, 0},                                  // the top row
      {0, 600, false, 0, 0},                                   // the row just above the frame buffer: y = -1
      {799.9, 300, true, 799, 299}, {800, 300, false, 0, 0},   // one past the right edge
      {-0.5, 10, true, 0, 589},                                // truncated toward zero
      {-1, 10, false, 0, 0},        {40000, 10, false, 0, 0},  // wraps in 16 bits to a negative x
      {1e12, 10, false, 0, 0},                                 // far outside 32 bits
      {0.0 / 0.0, 10, false, 0, 0},
  };
  for (const Case& c : cases) {
    int16_t x = -7, y = -7;
    EXPECT_EQ(HOST_MacOS_MapPointer(&video, c.px, c.py, &x, &y), c.kept) << c.px << "," << c.py;
    // A refused position promises nothing about x and y, so they are compared only when the
    // position is kept.
    if (c.kept) {
      EXPECT_EQ(x, c.x) << c.px << "," << c.py;
      EXPECT_EQ(y, c.y) << c.px << "," << c.py;
    }
  }
  // A view twice the display's size (a Retina-style backing) halves positions.
  video.viewWidth = 1600;
  video.viewHeight = 1200;
  int16_t x, y;
  // 1599 * 800 / 1600 is 799.5, cut to 799, and 1199 * 600 / 1200 is 599.5, cut to 599, which the
  // flip turns into row 0.
  ASSERT_TRUE(HOST_MacOS_MapPointer(&video, 1599, 1199, &x, &y));
  EXPECT_EQ(x, 799);
  EXPECT_EQ(y, 0);
  HOST_MacOS_VideoRelease(&data, &video);
}

TEST(MacOSPointer, WheelStepsAndQuitKey) {
  struct Case {
    double deltaY;
    int32_t first, second;
  } cases[] = {{1.5, 5, -5}, {0.1, 5, -5}, {-3, 4, -4}, {0, 0, 0}, {-0.0, 0, 0}};
  // Only the sign of the movement matters: 0.1 and 1.5 give the same pair. The second code is the
  // first negated, and zero of either sign gives two zeros.
  for (const Case& c : cases) {
    int32_t codes[2];
    HOST_MacOS_WheelCodes(c.deltaY, codes);
    EXPECT_EQ(codes[0], c.first) << c.deltaY;
    EXPECT_EQ(codes[1], c.second) << c.deltaY;
  }
  EXPECT_TRUE(HOST_MacOS_IsQuitKeyEquivalent("q"));
  // Only the first character is looked at, in either case; an empty or null string is not the quit
  // key.
  EXPECT_TRUE(HOST_MacOS_IsQuitKeyEquivalent("Qx"));
  EXPECT_FALSE(HOST_MacOS_IsQuitKeyEquivalent("w"));
  EXPECT_FALSE(HOST_MacOS_IsQuitKeyEquivalent(""));
  EXPECT_FALSE(HOST_MacOS_IsQuitKeyEquivalent(nullptr));
}

TEST(MacOSPanels, SavePanelNameIsTheLastComponent) {
  struct Case {
    const char* stored;
    const char* field;
  } cases[] = {{"/Users/a/img.tiff", "img.tiff"},
               {"img.tiff", "img.tiff"},
               {"/Users/a/", ""},
               {nullptr, ""},
               {"NewFile.tiff", "NewFile.tiff"}};
  // The name is whatever follows the last slash, so a trailing slash leaves an empty field.
  // DeleteLastPathComponent differs here: it skips trailing slashes first.
  for (const Case& c : cases) {
    char field[64];
    HOST_MacOS_SavePanelName(c.stored, field, sizeof field);
    EXPECT_STREQ(field, c.field) << (c.stored ? c.stored : "(none)");
  }
}

// A "filedialog" driver record as the portable half makes it.
struct Dialog {
  HOST_FileDialogData data{};
  HOST_Driver driver{};
  // The driver points at the data member beside it, so a Dialog must not be copied or moved: the
  // copy's driver would still point into the original.
  Dialog() { driver.data = &data; }
  // The stored name belongs to the dialog data and is released here, so whatever stores it must
  // allocate it to match HOST_Mem_Free.
  ~Dialog() { HOST_Mem_Free(data.fileName); }
  std::string name() const { return data.fileName ? data.fileName : "(none)"; }
};

TEST(MacOSPanels, CompletionsStoreNameAndCanceledThenClearBusy) {
  Dialog d;
  HOST_MacOSDialog handshake;

  // A null proposal leaves the name unset.
  HOST_MacOS_FileSetName(&d.driver, nullptr);
  EXPECT_EQ(d.name(), "(none)");
  HOST_MacOS_FileSetName(&d.driver, "NewFile.tiff");  // the first save's proposal is kept
  EXPECT_EQ(d.name(), "NewFile.tiff");

  HOST_MacOS_DialogBegin(&handshake);
  // With result 0 the path argument is ignored: canceled becomes 1 and the earlier name stays.
  HOST_MacOS_OpenPanelDone(&handshake, &d.driver, 0, "/x/ignored.fits");
  EXPECT_EQ(handshake.busy.load(), 0);
  EXPECT_EQ(d.data.canceled, 1);
  EXPECT_EQ(d.name(), "NewFile.tiff");

  HOST_MacOS_DialogBegin(&handshake);
  HOST_MacOS_OpenPanelDone(&handshake, &d.driver, 1, "/data/M31.fits");
  EXPECT_EQ(d.data.canceled, 0);
  EXPECT_EQ(d.name(), "/data/M31.fits");

  HOST_MacOS_DialogBegin(&handshake);  // confirmed without a selection
  HOST_MacOS_OpenPanelDone(&handshake, &d.driver, 1, nullptr);
  // A confirmation without a path is not a cancel, yet it has no name to store, so the previous
  // one remains.
  EXPECT_EQ(d.data.canceled, 0);
  EXPECT_EQ(d.name(), "/data/M31.fits");

  HOST_MacOS_DialogBegin(&handshake);
  HOST_MacOS_SavePanelDone(&handshake, &d.driver, 0, "/data/other.tiff");
  EXPECT_EQ(d.data.canceled, 1);
  EXPECT_EQ(d.name(), "/data/M31.fits");

  HOST_MacOS_DialogBegin(&handshake);
  HOST_MacOS_SavePanelDone(&handshake, &d.driver, 1, "/data/M31 final.tiff");
  EXPECT_EQ(d.data.canceled, 0);
  EXPECT_EQ(d.name(), "/data/M31 final.tiff");

  // A path longer than the panel limit is never cut into another file's name.
  std::string longPath = "/" + std::string(2100, 'p') + ".tiff";
  HOST_MacOS_DialogBegin(&handshake);
  HOST_MacOS_SavePanelDone(&handshake, &d.driver, 1, longPath.c_str());
  // The 2106-byte path counts as canceled, so the caller does not go on to write under the old
  // name as if it had been chosen.
  EXPECT_EQ(d.data.canceled, 1);
  EXPECT_EQ(d.name(), "/data/M31 final.tiff");
  // Busy must be cleared on this path too, or the waiting job would poll for ever.
  EXPECT_EQ(handshake.busy.load(), 0);
}

// The background job polls every 100 ms until the main thread's completion.
HOST_MacOSDialog* gPolled = nullptr;
// The poll callback is a plain function taking only the delay, so it reaches the handshake and the
// dialog through these globals. The test sets them before it waits.
Dialog* gPolledDialog = nullptr;
int gPolls = 0;
// Stands in for the sleep: it checks the 100 ms delay and plays the main thread's part on the
// third call.
void CompleteOnThirdPoll(uint32_t microseconds) {
  EXPECT_EQ(microseconds, 100000u);
  if (++gPolls == 3) HOST_MacOS_OpenPanelDone(gPolled, &gPolledDialog->driver, 1, "/data/NGC7000.tiff");
}

TEST(MacOSPanels, WaitPollsUntilTheCompletionHasStoredTheResult) {
  Dialog d;
  HOST_MacOSDialog handshake;
  gPolled = &handshake;
  gPolledDialog = &d;
  gPolls = 0;
  HOST_MacOS_DialogBegin(&handshake);
  HOST_MacOS_DialogWait(&handshake, CompleteOnThirdPoll);
  // Exactly three polls: busy is read again after each one, and the wait ends as soon as it is
  // clear.
  EXPECT_EQ(gPolls, 3);
  EXPECT_EQ(d.name(), "/data/NGC7000.tiff");
  EXPECT_EQ(d.data.canceled, 0);

  // The same across real threads: what the completion stored is visible once
  // busy reads 0.
  Dialog other;
  HOST_MacOS_DialogBegin(&handshake);
  std::thread main([&] { HOST_MacOS_SavePanelDone(&handshake, &other.driver, 1, "/data/out.png"); });
  HOST_MacOS_DialogWait(&handshake, [](uint32_t) { std::this_thread::yield(); });
  // The name is read before the join, so only the busy flag orders this read after the other
  // thread's write. The completion must therefore store everything first and clear busy last.
  EXPECT_EQ(other.name(), "/data/out.png");
  main.join();
}

}  // namespace

// A bundle started from the Finder runs in "/": the container (and every
// other data file) is taken from beside the bundle, and the system log is
// told that folder first.
TEST(MacOSProcess, DataFilesComeFromBesideTheBundleWhateverTheWorkingDirectory) {
  // The process id in the folder name keeps test processes running at the same time apart.
  const std::filesystem::path top =
      std::filesystem::temp_directory_path() / ("velmora-bundle-" + std::to_string(::getpid()));
  std::filesystem::create_directories(top / "Velmora.app/Contents/Resources");
  std::filesystem::create_directories(top / "stubs");
  std::filesystem::copy_file(VELMORA_DATA_DIR "/resources", top / "resources");
  {
    // The inner block closes the stream, so the script is fully written before it is run. It saves
    // its sixth argument to a file, with no newline added.
    std::ofstream stub(top / "stubs/xmessage");
    stub << "#!/bin/sh\nprintf '%s' \"$6\" > '" << (top / "message").string() << "'\n";
  }
  std::filesystem::permissions(top / "stubs/xmessage", std::filesystem::perms::owner_all);

  char directory[HOST_MacOS_DirectorySize];
  ASSERT_TRUE(HOST_MacOS_ApplicationDirectory((top / "Velmora.app/Contents/Resources").c_str(), directory));
  // The stub folder comes first so that its xmessage is found before an installed one. PATH may be
  // unset, and a std::string must not be built from a null pointer.
  const std::string path = (top / "stubs").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  // In a child: the working directory, PATH and data folder are process-wide.
  EXPECT_EXIT(
      {
        setenv("PATH", path.c_str(), 1);
        if (chdir("/") != 0) std::_Exit(2);
        HOST_DataFolder_Set(directory);
        HOST_Resources* resources = HOST_File_Construct();
        HOST_File* about = HOST_File_Open(resources, "about.txt");
        std::_Exit(about && HOST_DataFolder_Path("Velmora.log") == std::string(directory) + "/Velmora.log" ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  // The child has exited by now, so its message is read from the file, the one thing it leaves
  // behind for this process.
  std::ifstream message(top / "message");
  std::string shown((std::istreambuf_iterator<char>(message)), std::istreambuf_iterator<char>());
  // The folder already ends in "/", and the message adds another, so the text ends in "/..//".
  EXPECT_EQ(shown, "HOST MULTIPLATFORM MESSAGE: \n\n" + std::string(directory) + "/");
  std::filesystem::remove_all(top);
}
