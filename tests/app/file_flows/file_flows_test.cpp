// The file-dialog machine with a stand-in "filedialog" driver, the extension
// test, the save proposals, failed writes, the side-file checks and the
// completion of the gap fill.
#include "address_space_limit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/file_flows/file_dialog_action.h"
#include "app/file_flows/open_image.h"
#include "app/file_flows/save_image.h"
#include "app/file_flows/side_files.h"
#include "app/job/job.h"
#include "app/main_form/main_form.h"
#include "app/startup/startup.h"
#include "app/tool/tool_conventions.h"
#include "app_fixture.h"
#include "formats/jpeg.h"
#include "formats/tiff.h"
#include "host/driver.h"
#include "host/kernel.h"
#include "refused_allocation.h"
#include "tool_test_support.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/popups/popup.h"
#include "ui/popups/popup_message.h"

namespace {

// The stand-in dialog: its answer is set by the test.
struct FakeDialog {
  bool canceled = true;
  std::string name;
  std::string proposed;
  int shown = 0;
};
FakeDialog g_dialog;

intptr_t Show(HOST_Driver*, HOST_Method*, void*) {
  ++g_dialog.shown;
  return 0;
}
intptr_t GetName(HOST_Driver*, HOST_Method*, void* a) {
  *static_cast<const char**>(a) = g_dialog.name.c_str();
  return 0;
}
intptr_t GetCanceled(HOST_Driver*, HOST_Method*, void* a) {
  *static_cast<uint8_t*>(a) = g_dialog.canceled ? 1 : 0;
  return 0;
}
intptr_t SetName(HOST_Driver*, HOST_Method*, void* a) {
  g_dialog.proposed = static_cast<const char*>(a);
  return 0;
}

std::vector<int> g_calls;
int g_stopAt = 0;
int Record(Velmora_FileDialogAction* action, TRELK_Root*) {
  g_calls.push_back(action->state);
  return action->state == g_stopAt ? 1 : 0;
}

struct FileFlows : apptest::ShellTest {
  apptest::InTempFolder folder;
  FileFlows() {
    g_dialog = FakeDialog();
    g_calls.clear();
    g_stopAt = 0;
    HOST_Driver* d = HOST_Driver_New("filedialog");
    // The dialogs run in the background job, as the real driver's do.
    HOST_Driver_Method_RegisterForJob(d, "FileDialog_FileOpen", Show);
    HOST_Driver_Method_RegisterForJob(d, "FileDialog_FileSave", Show);
    HOST_Driver_Method_Register(d, "FileDialog_FileGetName", GetName);
    HOST_Driver_Method_Register(d, "FileDialog_FileGetDialogCanceled", GetCanceled);
    HOST_Driver_Method_Register(d, "FileDialog_FileSetName", SetName);
    HOST_Driver_Method_Register(d, "DESTRUCT", DriverNoOp);
    HOST_Driver_Resume(d);
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    Application_Velmora_MainForm_Init(root());
    state()->bReadyForNextUIThread = 1;
    kit.Run();
  }
  ~FileFlows() override {
    for (Velmora_VIB** slot : {&state()->hImage, &state()->hImagePrevious, &state()->hMask, &state()->hMaskPrevious,
                               &state()->tools.OrbLRGB.hLRGBLuminance, &state()->tools.OrbLRGB.hLRGBRed,
                               &state()->tools.OrbLRGB.hLRGBGreen, &state()->tools.OrbLRGB.hLRGBBlue}) {
      Velmora_VIB_Free(*slot);
      *slot = nullptr;
    }
    std::free(state()->fileName);
    std::free(state()->fileNamePrevious);
    std::free(state()->hScreenStretchLUTPrevious);
    state()->fileName = state()->fileNamePrevious = nullptr;
    state()->hScreenStretchLUTPrevious = nullptr;
  }
  // Ticks until the dialog job has been completed on this thread.
  void FinishJob() {
    state()->bReadyForNextUIThread = 0;
    for (int i = 0; i < 20000 && !state()->bReadyForNextUIThread; ++i) {
      Application_Velmora_JobCompletion(root());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kit.Run();
  }
  uint32_t Active() { return root()->active_object ? root()->active_object->id : 0; }
  // Runs the open flow (or a side file's) on the name until its Main handler has run: the
  // dialog job completed on this thread, the action ended.
  void OpenUntilMain(const char* name, void (*starter)(TRELK_Root*) = Application_Velmora_ImageOpenMainForm) {
    g_dialog.canceled = false;
    g_dialog.name = name;
    starter(root());
    for (int i = 0; i < 20000 && state()->hFileDialogAction; ++i) {
      Application_Velmora_JobCompletion(root());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kit.Run();
  }
  // A current image with its mask, names and flags, as an earlier open and
  // some steps leave them.
  void SetCurrent() {
    state()->hImage = Image(5, 4, 321);
    state()->hMask = Image(5, 4, 1);
    state()->fileName = strdup("old.tif");
    state()->fileNamePrevious = strdup("older.tif");
    state()->bTracking = state()->bStretched = state()->bDeconvolved = state()->bSeparateColor = 1;
    state()->bMono = 1;
  }
  // A 16-bit colour TIFF whose first row is black (a stacking border).
  static void WriteBordered(const char* path) {
    Velmora_VIB* source = Velmora_VIB_NewNoClear(20, 10);
    Velmora_VIB_Clear(source);
    source->bitsPerChannel = 16;
    source->maxValue = 65535;
    for (int32_t y = 1; y < 10; ++y)
      for (int32_t x = 0; x < 20; ++x) {
        const uint32_t i = Velmora_VIB_Index(source, x, y);
        source->red[i] = 60000 + x, source->green[i] = 50000, source->blue[i] = 40000 + y;
      }
    ASSERT_EQ(Velmora_VIB_SaveTIFF(source, path), 1);
    Velmora_VIB_Free(source);
  }
  Velmora_FileDialogAction* Recording() {
    Velmora_FileDialogAction* a = Application_Velmora_FileDialogAction_Construct(root(), VELMORA_FDK_OPEN);
    for (int s = 0; s <= 9; ++s) Application_Velmora_FileDialogAction_RegisterStateHandler(a, s, Record);
    return a;
  }
  void Run(Velmora_FileDialogAction* a) {
    state()->bReadyForNextUIThread = 0;
    Application_Velmora_FileDialogAction_DoState(root(), a);
    if (g_dialog.shown || HOST_Kernel_IsNonUIThreadRunning()) FinishJob();
    else state()->bReadyForNextUIThread = 1;
  }
  Velmora_VIB* Image(int32_t w, int32_t h, Velmora_VIB_Sample v) {
    Velmora_VIB* image = Velmora_VIB_NewNoClear(w, h);
    Velmora_VIB_Clear(image);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) image->red[Velmora_VIB_Index(image, x, y)] = v;
    return image;
  }
};

TEST(CheckExtension, Cases) {
  struct Case {
    const char* name;
    const char* ext;
    int want;
  } cases[] = {
      {"m31.fits", "fits", 1},      {"M31.FITS", "fits", 1}, {"a.b.tif", "tif", 1}, {"a.tif.png", "tif", 0},
      {"noext", "noext", 0},        {nullptr, "fits", 0},    {"x.", "", 1},         {"x.fit", "fits", 0},
      {"/d.ir/file", "ir/file", 1}, {"x.Jpg", "JPG", 1},     {"x.tiff", "tif", 0},  {".png", "png", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Application_Velmora_FileDialogAction_CheckExtension(c.name, c.ext), c.want)
        << (c.name ? c.name : "null") << " " << c.ext;
}

// The eight states: which handlers run, in which order, for each outcome.
TEST_F(FileFlows, StatesRunInTheirOrder) {
  struct Case {
    bool canceled;
    int stopAt;
    std::vector<int> calls;
    bool freed;
  } cases[] = {
      {true, 0, {1, 2, 5, 8}, true},             // a cancelled dialog: only Canceled and End
      {false, 0, {1, 2, 3, 4, 6, 7, 8}, true},   // CheckType is followed by Overwrite, not Canceled
      {false, 4, {1, 2, 3, 4}, false},           // a handler that stops keeps the action waiting
      {false, 1, {1}, false},                    // stopped at Start: no dialog
      {false, 8, {1, 2, 3, 4, 6, 7, 8}, false},  // End may keep the action too
  };
  for (const Case& c : cases) {
    g_calls.clear();
    g_stopAt = c.stopAt;
    g_dialog.canceled = c.canceled;
    g_dialog.name = "/tmp/x.fits";
    g_dialog.shown = 0;
    Velmora_FileDialogAction* a = Recording();
    Run(a);
    EXPECT_EQ(g_calls, c.calls) << c.stopAt;
    EXPECT_EQ(state()->hFileDialogAction == nullptr, c.freed || c.stopAt == 1) << c.stopAt;
    EXPECT_EQ(g_dialog.shown, c.stopAt == 1 ? 0 : 1);
    if (!c.freed) {
      if (c.stopAt == 4) {
        EXPECT_STREQ(a->chosenPath, "/tmp/x.fits");
      }
      g_stopAt = 0;
      Application_Velmora_FileDialogAction_EndFromHandler(a, root());
    }
    EXPECT_EQ(state()->hFileDialogAction, nullptr);
    EXPECT_EQ(Active(), TRELK_OBJECT_ID("MFrm"));  // the form of before the dialog is back
  }
  // States outside 1..8 are not registered.
  Velmora_FileDialogAction* a = Application_Velmora_FileDialogAction_Construct(root(), VELMORA_FDK_SAVE);
  Application_Velmora_FileDialogAction_RegisterStateHandler(a, 0, Record);
  Application_Velmora_FileDialogAction_RegisterStateHandler(a, 9, Record);
  for (int s = 0; s <= 8; ++s) EXPECT_EQ(a->stateHandlers[s], nullptr);
  Application_Velmora_FileDialogAction_Destruct(a);
}

// A dialog started over a popup that is answered while the dialog is up: the
// popup's form is gone when the dialog ends, and the form under it stays
// active (the popup used to be re-activated after it was freed).
TEST_F(FileFlows, AFormThatWentWhileTheDialogWasUpIsNotBroughtBack) {
  TRELK_Form_Popup(root(), "Unsupported File Type", "text", TRELK_POPUP_ICON_ALERT, nullptr, 1, "OK");
  kit.Run();
  TRELK_Object* popup = root()->active_object;
  ASSERT_NE(popup, nullptr);
  ASSERT_NE(Active(), TRELK_OBJECT_ID("MFrm"));
  g_dialog.canceled = true;
  Velmora_FileDialogAction* a = Recording();
  state()->bReadyForNextUIThread = 0;
  Application_Velmora_FileDialogAction_DoState(root(), a);  // Start: the dialog job runs
  TRELK_Form_Popup_Close(root(), TRELK_Form_Find(root(), popup));
  kit.Run();
  EXPECT_EQ(Active(), TRELK_OBJECT_ID("MFrm"));
  FinishJob();
  kit.Run();
  EXPECT_EQ(state()->hFileDialogAction, nullptr);
  EXPECT_EQ(g_calls, (std::vector<int>{1, 2, 5, 8}));
  EXPECT_EQ(Active(), TRELK_OBJECT_ID("MFrm"));
}

TEST(SaveProposals, Names) {
  struct Case {
    const char* name;
    const char* image;
    const char* mask;
  } cases[] = {
      {nullptr, "NewFile.tiff", "NewFile_mask.tiff"},     {"", "NewFile.tiff", "NewFile_mask.tiff"},
      {"/d/m42.FITS", "/d/m42.tiff", "/d/m42_mask.tiff"}, {"/d/x.fit", "/d/x.tiff", "/d/x_mask.tiff"},
      {"/d/x.fts", "/d/x.tiff", "/d/x_mask.tiff"},        {"/d/x.png", "/d/x.png", "/d/x_mask.tiff"},
      {"/d.v/plain", "/d.v/plain", "/d_mask.tiff"},       {"plain", "plain", "plain"},
  };
  for (const Case& c : cases) {
    char* image = Velmora_Save_ProposedImageName(c.name);
    char* mask = Velmora_Save_ProposedMaskName(c.name);
    EXPECT_STREQ(image, c.image) << (c.name ? c.name : "null");
    EXPECT_STREQ(mask, c.mask) << (c.name ? c.name : "null");
    std::free(image);
    std::free(mask);
  }
}

constexpr char kWriteFailedText[] =
    "Could not save the file. Check the permissions of the folder, the free space on the disk, or whether another "
    "application has this file locked.";

// A write that cannot be made: "Failed", the name and the title stay, no
// "File saved" line; a good write changes them and replaces the old file.
TEST_F(FileFlows, FailedSaveIsReportedAndChangesNothing) {
  state()->hImage = Image(8, 6, 12345);
  state()->fileName = strdup("/data/m31.tiff");
  Application_Velmora_UpdateStatusMessage(root());
  const std::string title = state()->titleText;
  std::ofstream("plain") << "x";
  for (const char* target : {"plain/out.tiff", "plain/out.png", "plain/out.jpg"}) {
    Velmora_FileDialogAction* a = Application_Velmora_FileDialogAction_Construct(root(), VELMORA_FDK_SAVE);
    a->chosenPath = strdup(target);
    EXPECT_EQ(Application_Velmora_ImageSaveMainForm_StateHandler_Main(a, root()), 0);
    Application_Velmora_FileDialogAction_Destruct(a);
    kit.Run();
    EXPECT_EQ(Active(), TRELK_OBJECT_ID("Prog")) << target;  // the write is the job
    FinishJob();
    EXPECT_EQ(Active(), TRELK_OBJECT_ID("Fail")) << target;
    const TRELK_Form* popup = TRELK_Form_GetRecord(root(), root()->active_object);
    ASSERT_TRUE(popup && popup->text);
    EXPECT_STREQ(popup->text, kWriteFailedText);
    EXPECT_STREQ(state()->fileName, "/data/m31.tiff");
    EXPECT_EQ(title, state()->titleText);
    Application_Velmora_MainForm_Init(root());
  }
  // The log line names what the popup names: the disk's free space too, not
  // only the permissions.
  const std::string log = apptest::ReadFile("Velmora.log");
  for (const char* target : {"plain/out.tiff", "plain/out.png", "plain/out.jpg"})
    EXPECT_NE(log.find("Could not save file [" + std::string(target) +
                       "] - check the permissions of the folder, the free space on the disk, or whether another "
                       "application has this file locked.\n"),
              std::string::npos)
        << log;
  EXPECT_EQ(log.find("File saved"), std::string::npos);

  std::ofstream("old.tiff") << "old contents";
  Velmora_FileDialogAction* a = Application_Velmora_FileDialogAction_Construct(root(), VELMORA_FDK_SAVE);
  a->chosenPath = strdup("old.tiff");
  Application_Velmora_ImageSaveMainForm_StateHandler_Main(a, root());
  Application_Velmora_FileDialogAction_Destruct(a);
  EXPECT_STREQ(state()->fileName, "/data/m31.tiff");  // taken only at the job's end
  FinishJob();
  EXPECT_EQ(Active(), TRELK_OBJECT_ID("MFrm"));
  EXPECT_STREQ(state()->fileName, "old.tiff");
  EXPECT_STREQ(state()->titleText, "old.tiff (8x6)");
  Velmora_VIB* back = Velmora_VIB_LoadTIFF("old.tiff");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->width, 8);
  EXPECT_EQ(back->bitsPerChannel, 16);
  Velmora_VIB_Free(back);
}

// A save that runs out of memory while its file is made: a PNG with room for
// a quarter of its encoder's buffers, a JPEG with almost none (an
// address-space limit in a child process). "Not enough memory" says that
// the encoding's memory ran out, and so does the log line; the name and the
// title stay, nothing is written. With room, the
// same saves are written, and a TIFF needs almost none.
TEST_F(FileFlows, ASaveWithoutTheMemoryForItsFileSaysSo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators end the process when an allocation fails";
#endif
  constexpr int32_t kW = 1024, kH = 768;
  constexpr uint64_t kEncoderBytes = uint64_t(kW) * kH * 4;  // one 8-bit RGBA copy
  // The room of "almost none": what the kit's popups and log lines take.
  constexpr uint64_t kLittle = 1 << 20;
  // With room, the band workers' stacks too (8 MiB each, one per processor).
  const uint64_t ample = 16 * kEncoderBytes + uint64_t(sysconf(_SC_NPROCESSORS_ONLN)) * (8 << 20);
  struct Row {
    const char* path;
    uint64_t room;
    bool written;
  } rows[] = {
      {"out.png", kEncoderBytes / 4, false},
      {"out.jpg", kLittle, false},
      {"out.tiff", kLittle, true},
      {"out.png", ample, true},
      {"out.jpg", ample, true},
  };
  state()->hImage = Image(kW, kH, 12345);
  state()->fileName = strdup("/data/m31.tiff");
  // One write before the limit: the job's thread and its stack are made.
  Velmora_FileDialogAction* first = Application_Velmora_FileDialogAction_Construct(root(), VELMORA_FDK_SAVE);
  first->chosenPath = strdup("first.tiff");
  Application_Velmora_ImageSaveMainForm_StateHandler_Main(first, root());
  Application_Velmora_FileDialogAction_Destruct(first);
  FinishJob();
  ASSERT_EQ(Active(), TRELK_OBJECT_ID("MFrm"));
  ASSERT_STREQ(state()->fileName, "first.tiff");
  const std::string title = state()->titleText;
  // Each row in a new run of this test program, up to the row: a process
  // whose heap holds only what the fixture and the first write left. Its
  // threads share one heap, and blocks of a quarter megabyte and more are
  // mapped as they are asked for: the room under the limit is all there is
  // (a thread's own heap would hold tens of megabytes the limit does not see).
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("GLIBC_TUNABLES", "glibc.malloc.arena_max=1:glibc.malloc.mmap_threshold=262144", 1);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " with " + std::to_string(row.room) + " bytes of room");
    std::remove(row.path);
    EXPECT_EXIT(
        {
          // Where the limit does not hold (under an emulator) there is nothing to see.
          if (!velmora_test::LimitAddressSpace(row.room) || HOST_Kernel_MemoryFits(uint64_t(1) << 30)) std::_Exit(0);
          const size_t logged = apptest::ReadFile("Velmora.log").size();
          Velmora_FileDialogAction* a = Application_Velmora_FileDialogAction_Construct(root(), VELMORA_FDK_SAVE);
          a->chosenPath = strdup(row.path);
          Application_Velmora_ImageSaveMainForm_StateHandler_Main(a, root());
          Application_Velmora_FileDialogAction_Destruct(a);
          FinishJob();
          const std::string log = apptest::ReadFile("Velmora.log").substr(logged);
          const TRELK_Form* popup = TRELK_Form_GetRecord(root(), root()->active_object);
          const std::string text = popup && popup->text ? popup->text : "";
          bool ok;
          if (row.written) {
            ok = Active() == TRELK_OBJECT_ID("MFrm") && log == "File saved [" + std::string(row.path) + "].\n" &&
                 std::string(state()->fileName) == row.path;
          } else {
            ok = Active() == TRELK_OBJECT_ID("Not ") &&
                 log == "Could not save file [" + std::string(row.path) + "] - not enough memory to encode it.\n" &&
                 text.find("there was not enough memory to encode it") != std::string::npos &&
                 std::string(state()->fileName) == "first.tiff" && title == state()->titleText &&
                 !std::ifstream(row.path);
          }
          std::fprintf(stderr, "form %08x, log %s, text %s\n", unsigned(Active()), log.c_str(), text.c_str());
          std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
  unsetenv("GLIBC_TUNABLES");
  GTEST_FLAG_SET(death_test_style, style);
  // No write left a temporary file behind.
  for (const auto& entry : std::filesystem::directory_iterator("."))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

// The overwrite question: Cancel ends the action and leaves the file alone.
TEST_F(FileFlows, OverwriteQuestionWaitsAndCancelKeepsTheFile) {
  state()->hImage = Image(4, 4, 1000);
  std::ofstream("exists.tiff") << "keep me";
  g_dialog.canceled = false;
  g_dialog.name = "exists.tiff";
  Application_Velmora_ImageSaveMainForm(root());
  FinishJob();
  EXPECT_EQ(Active(), TRELK_OBJECT_ID("File"));
  ASSERT_NE(state()->hFileDialogAction, nullptr);
  EXPECT_EQ(state()->hFileDialogAction->state, VELMORA_FDS_OVERWRITE);
  Application_Velmora_ImageSaveMainForm_StateHandler_OverwriteChoiceHandler(root(), 1);
  EXPECT_EQ(state()->hFileDialogAction, nullptr);
  EXPECT_EQ(apptest::ReadFile("exists.tiff"), "keep me");
  EXPECT_EQ(g_dialog.proposed, "NewFile.tiff");
}

TEST_F(FileFlows, SideFileGreyAndBinariseAtHalf) {
  Velmora_VIB* mask = Velmora_VIB_NewNoClear(4, 1);
  const Velmora_VIB_Sample half = mask->maxValue / 2;
  const Velmora_VIB_Sample in[4][3] = {
      {half, half, half}, {half + 1, half + 1, half + 1}, {0, 0, 0}, {mask->maxValue, 0, 0}};
  for (int x = 0; x < 4; ++x) {
    mask->red[x] = in[x][0];
    mask->green[x] = in[x][1];
    mask->blue[x] = in[x][2];
  }
  Velmora_SideFile_Grey(mask);
  Velmora_SideFile_Binarise(mask);
  const Velmora_VIB_Sample want[4] = {0, mask->maxValue, 0, 0};  // a third of white is below half
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(mask->red[x], want[x]) << x;
    EXPECT_EQ(mask->green[x], want[x]);
    EXPECT_EQ(mask->blue[x], want[x]);
  }
  Velmora_VIB_Free(mask);
}

TEST_F(FileFlows, DimensionsCheckAgainstTheReferenceFrame) {
  Velmora_OrbLRGB_State& lrgb = state()->tools.OrbLRGB;
  Velmora_VIB* first = Image(10, 8, 1);
  EXPECT_EQ(dimensionsCheck(root(), first), first);  // nothing loaded yet
  lrgb.hLRGBLuminance = first;
  Velmora_VIB* same = Image(10, 8, 1);
  EXPECT_EQ(dimensionsCheck(root(), same), same);
  Velmora_VIB_Free(same);
  Velmora_VIB* scaled = dimensionsCheck(root(), Image(5, 4, 1));  // half size is upscaled
  ASSERT_NE(scaled, nullptr);
  EXPECT_EQ(scaled->width, 10);
  EXPECT_EQ(scaled->height, 8);
  lrgb.hLRGBRed = scaled;
  EXPECT_EQ(dimensionsCheck(root(), Image(3, 2, 1)), nullptr);  // a third is refused
  kit.Run();
  EXPECT_EQ(Active(), TRELK_OBJECT_ID("Fail"));
  Application_Velmora_MainForm_Init(root());
  EXPECT_EQ(dimensionsCheck(root(), Image(7, 5, 1)), nullptr);  // two thirds (rounded) is refused too
  kit.Run();
  EXPECT_EQ(Active(), TRELK_OBJECT_ID("Fail"));
  Application_Velmora_MainForm_Init(root());
  // Blue before green before red before luminance: against half-size blue a
  // full-size luminance frame is refused.
  lrgb.hLRGBBlue = Image(5, 4, 1);
  Velmora_VIB* odd = Image(11, 9, 1);
  EXPECT_EQ(dimensionsCheck(root(), odd), nullptr);
  Velmora_VIB* half = dimensionsCheck(root(), Image(2, 2, 1));  // 5/2 and 4/2 in integer halves
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(half->width, 5);
  EXPECT_EQ(half->height, 4);
  Velmora_VIB_Free(half);
}

// The gap fill's result replaces the image only on the UI thread and only
// when the job was not cancelled.
TEST_F(FileFlows, GapFillCompletionSwapsOrKeeps) {
  for (bool cancel : {true, false}) {
    Velmora_VIB* image = Image(6, 6, 77);
    Velmora_VIB_AttachAlphaChannel(image);
    image->alpha[0] = 0;
    Velmora_VIB_Free(state()->hImage);
    state()->hImage = image;
    Velmora_VIB* result = Image(6, 6, 99);
    state()->hGapFixResult = result;
    state()->bCancelSeen = cancel ? 1 : 0;
    if (!cancel)  // a cancel closes the progress popup with its button; the completion closes it otherwise
      TRELK_Form_Popup_Progress(root(), "Progress", "", 4, Application_Velmora_CancelButtonHandler, 1, "Cancel");
    kit.Run();
    Application_Velmora_GapFix_Complete(root());
    kit.Run();
    EXPECT_EQ(state()->hGapFixResult, nullptr);
    EXPECT_EQ(state()->hImage, cancel ? image : result) << cancel;
    EXPECT_EQ(state()->hImage->alpha, nullptr);
    EXPECT_EQ(Active(), TRELK_OBJECT_ID("MFrm"));
    state()->bCancelSeen = 0;
  }
}

// The gap fill is a job that gives up: an allocation of it that fails ends it
// as a cancelled fill with "Not enough memory" (the image as it was, its gap
// left), and what it had is handed back.
TEST_F(FileFlows, AGapFillThatGivesUpLeavesTheImage) {
  if (!velmora_test::AllocationRefusalsAvailable()) GTEST_SKIP() << "the allocator is the sanitizer's";
  Velmora_VIB* image = Image(40, 30, 77);
  const uint64_t hash = ImageHash(image);
  long givenUp = 0;
  velmora_test::CountOnlyTheJob(true);
  const long refused = velmora_test::ForEachRefusedAllocation(
      [&] {
        Application_Velmora_MainForm_Init(root());
        kit.Run();
        Velmora_VIB_Free(state()->hImage);
        state()->hImage = Velmora_VIB_Clone(image);
        Velmora_VIB_AttachAlphaChannel(state()->hImage);
        for (uint32_t i = 100; i < 140; ++i) state()->hImage->alpha[i] = 0;
        Application_Velmora_GapFixPopupHandler(root(), 0);
        FinishJob();
      },
      [&] {
        const TRELK_Form* popup = TRELK_Form_GetRecord(root(), root()->active_object);
        if (popup && popup->title && std::string(popup->title) == "Not enough memory") {
          ++givenUp;
          EXPECT_EQ(ImageHash(state()->hImage), hash);
        }
        ASSERT_NE(state()->hImage, nullptr);
        EXPECT_EQ(state()->hImage->alpha, nullptr);
        EXPECT_EQ(state()->hGapFixResult, nullptr);
        Velmora_VIB_Free(state()->hImage);
        state()->hImage = nullptr;
      },
      48);
  velmora_test::CountOnlyTheJob(false);
  EXPECT_GE(refused, 8);
  EXPECT_GT(givenUp, 0);
  Velmora_VIB_Free(image);
}

// The whole open flow on a file: its log lines, the commit, a full mask and
// the dataset question; an unknown extension and an unreadable file refused.
TEST_F(FileFlows, OpenFlowLoadsCommitsAndAsks) {
  Velmora_VIB* source = Image(12, 9, 0);
  source->bitsPerChannel = 16;
  source->maxValue = 65535;
  for (int32_t i = 0; i < 12 * 9; ++i) source->red[i] = source->green[i] = i * 500, source->blue[i] = 7;
  ASSERT_EQ(Velmora_VIB_SaveTIFF(source, "in.tif"), 1);
  Velmora_VIB_Free(source);
  std::ofstream("bad.fits") << "not a fits file";
  struct Case {
    const char* name;
    uint32_t popup;
    bool loaded;
  } cases[] = {{"notes.txt", TRELK_OBJECT_ID("Unkn"), false},
               {"bad.fits", TRELK_OBJECT_ID("Fail"), false},
               {"in.tif", TRELK_OBJECT_ID("Type"), true}};
  for (const Case& c : cases) {
    g_dialog.canceled = false;
    g_dialog.name = c.name;
    Application_Velmora_ImageOpenMainForm(root());
    FinishJob();
    EXPECT_EQ(Active(), c.popup) << c.name;
    EXPECT_EQ(state()->hFileDialogAction, nullptr);
    EXPECT_EQ(state()->hImage != nullptr, c.loaded) << c.name;
    Application_Velmora_MainForm_Init(root());
  }
  ASSERT_NE(state()->hImage, nullptr);
  EXPECT_EQ(state()->hImage->bitsPerChannel, VELMORA_VIB_WORKING_BITS);
  EXPECT_EQ(state()->hImage->width, 12);
  EXPECT_STREQ(state()->fileName, "in.tif");
  EXPECT_STREQ(state()->titleText, "in.tif (12x9)");
  ASSERT_NE(state()->hMask, nullptr);
  EXPECT_EQ(state()->hMask->red[5], state()->hMask->maxValue);
  EXPECT_EQ(state()->bMono, 0);
  const std::string log = apptest::ReadFile("Velmora.log");
  EXPECT_NE(log.find("File loaded [in.tif].\nImage size is 12 x 9\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("--- "), std::string::npos) << log;  // the commit logs no popup's block
}

// The open's reading runs as the job behind the progress popup: when its Main
// handler has ended the action nothing is committed yet; the job's end makes
// the image current and opens the questions in their order (the dataset
// question over the stacking warning).
TEST_F(FileFlows, OpenReadsOnTheJobThenCommitsAndAsks) {
  WriteBordered("bordered.tif");
  SetCurrent();
  Velmora_VIB* old = state()->hImage;
  const uint32_t jobs = Application_Velmora_JobsStarted();
  OpenUntilMain("bordered.tif");
  EXPECT_EQ(state()->hFileDialogAction, nullptr);
  EXPECT_EQ(Application_Velmora_JobsStarted(), jobs + 1);
  EXPECT_EQ(Active(), TRELK_OBJECT_ID("Prog"));
  EXPECT_EQ(state()->hImage, old);
  EXPECT_STREQ(state()->fileName, "old.tif");
  EXPECT_EQ(apptest::ReadFile("Velmora.log").find("File loaded"), std::string::npos);
  FinishJob();
  ASSERT_NE(state()->hImage, old);
  EXPECT_EQ(state()->hImagePrevious, old);
  EXPECT_EQ(state()->hImage->width, 20);
  EXPECT_STREQ(state()->fileName, "bordered.tif");
  EXPECT_STREQ(state()->fileNamePrevious, "old.tif");
  EXPECT_EQ(state()->bTracking + state()->bStretched + state()->bDeconvolved + state()->bSeparateColor, 0);
  EXPECT_EQ(state()->bMono, 0);
  ASSERT_NE(state()->hMask, nullptr);
  EXPECT_EQ(state()->hMask->blue[Velmora_VIB_Index(state()->hMask, 19, 9)], state()->hMask->maxValue);
  for (uint32_t form : {TRELK_OBJECT_ID("Type"), TRELK_OBJECT_ID("Poss"), TRELK_OBJECT_ID("MFrm")}) {
    EXPECT_EQ(Active(), form);
    if (form != TRELK_OBJECT_ID("MFrm")) TRELK_Form_Popup_Close(root(), root()->active_object);
    kit.Run();
  }
  const std::string log = apptest::ReadFile("Velmora.log");
  EXPECT_NE(log.find("File loaded [bordered.tif].\nImage size is 20 x 10\n"), std::string::npos) << log;
}

// The popups that name the program give its possessive as "Velmora's": the
// questions after opening a JPEG with a dark border, and the support text.
TEST_F(FileFlows, PopupTextsGiveTheProgramsPossessive) {
  Velmora_VIB* source = Velmora_VIB_NewNoClear(32, 24);
  Velmora_VIB_Clear(source);
  source->bitsPerChannel = 8;
  source->maxValue = 255;
  for (int32_t y = 8; y < 24; ++y)  // whole JPEG blocks of black above
    for (int32_t x = 0; x < 32; ++x) {
      const uint32_t i = Velmora_VIB_Index(source, x, y);
      source->red[i] = 200, source->green[i] = 180, source->blue[i] = 160;
    }
  ASSERT_EQ(Velmora_VIB_SaveJPG(source, "bordered.jpg", 95), 1);
  Velmora_VIB_Free(source);
  OpenUntilMain("bordered.jpg");
  FinishJob();
  std::vector<std::pair<std::string, std::string>> shown;
  for (int k = 0; k < 8 && Active() != TRELK_OBJECT_ID("MFrm"); ++k) {
    const TRELK_Form* popup = TRELK_Form_GetRecord(root(), root()->active_object);
    ASSERT_NE(popup, nullptr);
    shown.emplace_back(popup->title ? popup->title : "", popup->text ? popup->text : "");
    TRELK_Form_Popup_Close(root(), root()->active_object);
    kit.Run();
  }
  auto text = [&](const char* title) {
    for (const auto& p : shown)
      if (p.first == title) return p.second;
    return std::string();
  };
  EXPECT_NE(text("Reverse stretch?").find("benefits of Velmora's tracking mode"), std::string::npos);
  EXPECT_NE(text("Possible stacking artifacts detected").find("hamper Velmora's ability"), std::string::npos);
  ASSERT_EQ(Active(), TRELK_OBJECT_ID("MFrm"));
  Application_Velmora_ButtonHandler(
      root(), Application_Velmora_Tool_Find(root(), TRELK_OBJECT_ID("MFrm"), TRELK_OBJECT_ID("BtSP")));
  kit.Run();
  ASSERT_EQ(Active(), TRELK_OBJECT_ID("Supp"));
  const TRELK_Form* support = TRELK_Form_GetRecord(root(), root()->active_object);
  ASSERT_TRUE(support && support->text);
  EXPECT_NE(std::string(support->text).find("via Velmora's comprehensive"), std::string::npos);
}

// Cancel on the progress popup while the file is read: the job's end changes
// nothing (image, undo step, mask, names, flags, log) and no question opens;
// a file no reader takes still ends in "Failed" after the job.
TEST_F(FileFlows, OpenCancelledOrFailedChangesNothing) {
  WriteBordered("bordered.tif");
  std::ofstream("bad.fits") << "not a fits file";
  SetCurrent();
  Velmora_VIB* image = state()->hImage;
  Velmora_VIB* mask = state()->hMask;
  for (const char* name : {"bordered.tif", "bad.fits"}) {
    OpenUntilMain(name);
    ASSERT_EQ(Active(), TRELK_OBJECT_ID("Prog")) << name;
    const bool cancel = name[0] == 'b' && name[1] == 'o';
    if (cancel) {
      TRELK_Form* popup = TRELK_Form_GetRecord(root(), root()->active_object);
      ASSERT_TRUE(popup && popup->button_count == 1);
      TRELK_Form_Popup_ButtonHandler(root(), popup->buttons[0]);  // "Cancel"
      kit.Run();
    }
    FinishJob();
    EXPECT_EQ(Active(), cancel ? TRELK_OBJECT_ID("MFrm") : TRELK_OBJECT_ID("Fail")) << name;
    EXPECT_EQ(state()->hImage, image);
    EXPECT_EQ(state()->hImagePrevious, nullptr);
    EXPECT_EQ(state()->hMask, mask);
    EXPECT_STREQ(state()->fileName, "old.tif");
    EXPECT_STREQ(state()->fileNamePrevious, "older.tif");
    EXPECT_EQ(state()->bTracking + state()->bStretched + state()->bDeconvolved + state()->bSeparateColor, 4);
    EXPECT_EQ(state()->bMono, 1);
    EXPECT_EQ(state()->bCancelRequested + state()->bCancelSeen, 0);
    EXPECT_EQ(state()->jobReturnCode, VELMORA_JOB_NONE);
    Application_Velmora_MainForm_Init(root());
  }
  EXPECT_EQ(apptest::ReadFile("Velmora.log").find("File loaded"), std::string::npos);
}

// Opening what is not a plain file (a pipe no one writes to, a folder, a
// device), whatever its name, as the main image or as a side file (the mask
// editor's, Layer's), ends at once in "Failed" and changes nothing; the
// program goes on. (Should a reader wait on the pipe, the test lets it go by
// connecting a writer for a moment, again and again, and fails on time.)
TEST_F(FileFlows, OpeningWhatIsNotAPlainFileFailsAtOnce) {
  SetCurrent();
  Velmora_VIB* image = state()->hImage;
  const Velmora_VIB* mask = state()->tools.OrbExtract.hMaskEditorMask;
  const Velmora_VIB* layer = state()->tools.OrbLayer.hLayerForeground;
  ASSERT_EQ(mkfifo("x.tif", 0600), 0);
  std::filesystem::create_directory("y.fits");
  std::filesystem::create_symlink("/dev/zero", "z.png");
  for (void (*starter)(TRELK_Root*) :
       {Application_Velmora_ImageOpenMainForm, Application_Velmora_ImageOpenMask, Application_Velmora_ImageOpenLayer})
    for (const char* name : {"x.tif", "y.fits", "z.png"}) {
      SCOPED_TRACE(name);
      const auto start = std::chrono::steady_clock::now();
      OpenUntilMain(name, starter);
      FinishJob();
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      bool held = false;
      for (int i = 0; i < 20000 && HOST_Kernel_IsNonUIThreadRunning(); ++i) {
        held = true;
        const int writer = open("x.tif", O_WRONLY | O_NONBLOCK);
        if (writer >= 0) close(writer);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (held) FinishJob();
      EXPECT_LT(seconds, 2.0);
      EXPECT_EQ(Active(), TRELK_OBJECT_ID("Fail"));
      EXPECT_EQ(state()->hImage, image);
      EXPECT_STREQ(state()->fileName, "old.tif");
      EXPECT_EQ(state()->tools.OrbExtract.hMaskEditorMask, mask);
      EXPECT_EQ(state()->tools.OrbLayer.hLayerForeground, layer);
      EXPECT_EQ(state()->jobReturnCode, VELMORA_JOB_NONE);
      Application_Velmora_MainForm_Init(root());
    }
  EXPECT_EQ(apptest::ReadFile("Velmora.log").find("loaded"), std::string::npos);
}

// A mask for the mask editor is read on the job too: its end stores the
// two-level mask, or refuses a mask of another size ("Ok"), or an unreadable
// file ("Failed" with its second button); a refusal keeps the editor's mask.
TEST_F(FileFlows, SideFileReadOnTheJobThenStoredOrRefused) {
  WriteBordered("bordered.tif");
  std::ofstream("bad.fits") << "not a fits file";
  Velmora_OrbExtract_State& editor = state()->tools.OrbExtract;
  struct Case {
    const char* name;
    int32_t width;  // of the current image
    uint32_t popup;
    int32_t buttons;  // of the popup
    bool stored;
  } cases[] = {{"bordered.tif", 20, TRELK_OBJECT_ID("MFrm"), 0, true},
               {"bordered.tif", 21, TRELK_OBJECT_ID("Fail"), 1, false},
               {"bad.fits", 20, TRELK_OBJECT_ID("Fail"), 2, false}};
  for (const Case& c : cases) {
    Velmora_VIB_Free(state()->hImage);
    state()->hImage = Image(c.width, 10, 5);
    Velmora_VIB* before = editor.hMaskEditorMask;
    OpenUntilMain(c.name, Application_Velmora_ImageOpenMask);
    EXPECT_EQ(Active(), TRELK_OBJECT_ID("Prog")) << c.name;
    EXPECT_EQ(editor.hMaskEditorMask, before);
    FinishJob();
    EXPECT_EQ(Active(), c.popup) << c.name << " " << c.width;
    if (c.buttons) {
      TRELK_Form* popup = TRELK_Form_GetRecord(root(), root()->active_object);
      ASSERT_TRUE(popup);
      EXPECT_EQ(popup->button_count, c.buttons);
    }
    EXPECT_EQ(editor.hMaskEditorMask != before, c.stored) << c.name;
    Application_Velmora_MainForm_Init(root());
  }
  ASSERT_NE(editor.hMaskEditorMask, nullptr);
  const Velmora_VIB* mask = editor.hMaskEditorMask;
  EXPECT_EQ(mask->bitsPerChannel, VELMORA_VIB_WORKING_BITS);
  EXPECT_EQ(mask->alpha, nullptr);
  EXPECT_EQ(mask->red[Velmora_VIB_Index(mask, 3, 0)], 0);  // the black row
  EXPECT_EQ(mask->blue[Velmora_VIB_Index(mask, 3, 5)], mask->maxValue);
  const std::string log = apptest::ReadFile("Velmora.log");
  EXPECT_NE(log.find("File loaded in mask editor [bordered.tif].\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("[bad.fits]"), std::string::npos) << log;
  Velmora_VIB_Free(editor.hMaskEditorMask);
  Velmora_VIB_Free(editor.hMaskEditorMaskPrevious);
  editor.hMaskEditorMask = editor.hMaskEditorMaskPrevious = nullptr;
}

}  // namespace
