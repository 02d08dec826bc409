// The main form's steps, the open of a TIFF, a JPEG and a PNG file with each
// of the answers and the gap fill, every save format and the screenshot key,
// with each allocation they make failed in turn (a full memory at any
// allocation, not only a plane's, the readers' and writers' own and the
// streams' included): every run completes as the run with nothing failed
// did, or ends in "Not enough memory" with the image, the mask, the undo
// pair, the names, the display tables, the flags and the tracking files as
// they were, no file written (nor its temporary file), no descriptor left
// open, and (in the sanitizer builds, which sweep in the test's own process)
// nothing leaked or freed twice. Every tool's launch, first run and Keep
// likewise, a Keep that gave up leaving the tool open.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <lodepng.h>

#include "app/applet/applet.h"
#include "app/file_flows/file_dialog_action.h"
#include "app/file_flows/open_image.h"
#include "app/file_flows/save_image.h"
#include "app/file_flows/web_export.h"
#include "app/job/job.h"
#include "formats/jpeg.h"
#include "formats/tiff.h"
#include "image/repair/resynth.h"
#include "refused_allocation.h"
#include "step_cases.h"
#include "step_session.h"
#include "thread_start.h"
#include "tracking_fixture.h"

namespace {

using steptest::Id;
using steptest::Session;

// The file a row's open reads or its save writes (the handlers take it as
// the dialog's answer).
const char* g_sweepPath = nullptr;

// The flow's action after the dialog, as the program runs it: registered as
// the running one, its main state's handler run by the machine (which frees
// the action, also when the handler gives up).
void RunMain(TRELK_Root* root, int32_t kind, Velmora_FileDialogStateHandler main) {
  Velmora_FileDialogAction* action = Application_Velmora_FileDialogAction_Construct(root, kind);
  Application_Velmora_FileDialogAction_RegisterStateHandler(action, VELMORA_FDS_MAIN, main);
  {
    const velmora_test::SparedAllocations spared;  // the dialog's answer, not the step's
    action->chosenPath = strdup(g_sweepPath);
  }
  Application_Velmora_GetState(root)->hFileDialogAction = action;
  Application_Velmora_FileDialogAction_SetState(action, VELMORA_FDS_MAIN);
  Application_Velmora_FileDialogAction_DoState(root, action);
}

void OpenPath(TRELK_Root* root) {
  RunMain(root, VELMORA_FDK_OPEN, Application_Velmora_ImageOpenMainForm_StateHandler_Main);
}

void SavePath(TRELK_Root* root) {
  RunMain(root, VELMORA_FDK_SAVE, Application_Velmora_ImageSaveMainForm_StateHandler_Main);
}

// The stereo tool's web exports, of the depth map its last run left.
template <Velmora_FileDialogStateHandler main>
void ExportPath(TRELK_Root* root) {
  RunMain(root, VELMORA_FDK_SAVE, main);
}

// The dialog's answer as the program hands it on: in a give-up scope.
void Open(Session& s, const char* path) {
  g_sweepPath = path;
  Application_Velmora_RunGivingUpOnWindow(s.root(), OpenPath);
  s.Settle();
}

void Save(Session& s, const char* path) {
  g_sweepPath = path;
  Application_Velmora_RunGivingUpOnWindow(s.root(), SavePath);
  s.Settle();
}

template <Velmora_FileDialogStateHandler main>
void Export(Session& s, const char* path) {
  g_sweepPath = path;
  Application_Velmora_RunGivingUpOnWindow(s.root(), ExportPath<main>);
  s.Settle();
}

// A stereo run's depth map (grey: the red plane alone) and its parameters.
void GiveDepth(Session& s) {
  Velmora_State* state = s.state();
  Velmora_VIB* depth = Velmora_VIB_CloneHeaderOnly(state->hImage);
  depth->red = Velmora_VIB_PlaneClone(state->hImage, state->hImage->green);
  state->tools.OrbStereo.hStereoDepthMap = depth;
  state->tools.OrbStereo.lastRun.stereoMaxShift = 3;
  state->tools.OrbStereo.lastRun.stereoConvergence = 50;
}

void DropDepth(Session& s) {
  Velmora_VIB_Free(s.state()->tools.OrbStereo.hStereoDepthMap);
  s.state()->tools.OrbStereo.hStereoDepthMap = nullptr;
}

// Closes the popups the open put up, down to the one of that title.
void CloseDownTo(Session& s, uint32_t id) {
  for (int i = 0; i < 4 && s.root()->active_object && s.root()->active_object->id != id; ++i) {
    TRELK_Form_Popup_Close(s.root(), s.root()->active_object);
    s.Settle();
  }
}

// The colour field at 8 bits with a run of row 5 transparent, as a PNG file
// (whose reader keeps the alpha plane the gap question asks about).
void WriteGapsPng(const Velmora_VIB* colour) {
  std::vector<unsigned char> rgba, file;
  for (int32_t y = 0; y < colour->height; ++y)
    for (int32_t x = 0; x < colour->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(colour, x, y);
      for (const Velmora_VIB_Sample* plane : {colour->red, colour->green, colour->blue})
        rgba.push_back(static_cast<unsigned char>(plane[i] * 255 / colour->maxValue));
      rgba.push_back(y == 5 && x >= 3 && x < 9 ? 0 : 255);
    }
  // As it is: 8-bit RGBA (lodepng would otherwise pick a palette the reader does not take).
  lodepng::State state;
  state.encoder.auto_convert = 0;
  state.info_png.color.colortype = LCT_RGBA;
  state.info_png.color.bitdepth = 8;
  ASSERT_EQ(lodepng::encode(file, rgba, unsigned(colour->width), unsigned(colour->height), state), 0u);
  FILE* out = std::fopen("gaps.png", "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::fwrite(file.data(), 1, file.size(), out), file.size());
  std::fclose(out);
}

// The files the open rows read: a colour field, its mono form, a JPEG and a
// PNG with transparent pixels.
void WriteOpenFiles() {
  Velmora_VIB* colour = steptest::StepField(29, 21, 7);
  ASSERT_EQ(Velmora_VIB_SaveTIFF(colour, "colour.tif"), 1);
  ASSERT_EQ(Velmora_VIB_SaveJPG(colour, "colour.jpg", 90), 1);
  WriteGapsPng(colour);
  for (int32_t y = 0; y < colour->height; ++y)
    for (int32_t x = 0; x < colour->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(colour, x, y);
      colour->red[i] = colour->blue[i] = colour->green[i];
    }
  ASSERT_EQ(Velmora_VIB_SaveTIFF(colour, "mono.tif"), 1);
  Velmora_VIB_Free(colour);
}

// Whether the file, or a temporary file of its write (its name and more), is there.
bool Exists(const char* path) {
  const size_t n = std::strlen(path);
  for (const auto& entry : std::filesystem::directory_iterator("."))
    if (entry.path().filename().string().compare(0, n, path) == 0) return true;
  return false;
}

// A refusal that says the step completed with some tracking information left out.
bool LeftOut(Session& s) {
  const TRELK_Form* popup = s.Refusal() ? TRELK_Form_GetRecord(s.root(), s.Refusal()) : nullptr;
  return popup && popup->text && std::strstr(popup->text, "has been left out");
}

// What a run with an allocation refused leaves: the refusal shown and
// everything as it was before the step (no file written), the step completed
// as the run with nothing refused did with tracking slots left out (and
// said so), or, with no refusal shown, the step completed as it does.
void ExpectWholeStep(Session& s, bool refused, const Session::Held& before, const Session::Held& clean,
                     const char* written) {
  EXPECT_EQ(s.state()->bJobOutOfMemory, 0);
  if (refused && LeftOut(s)) {
    // The step completed with tracking slots emptied: each slot is as
    // the run with nothing refused left it, or left out.
    Session::Held after = s.Now();
    for (size_t i = 0; i < after.slots.size(); ++i)
      if (after.slots[i].empty()) after.slots[i] = clean.slots[i];
    EXPECT_TRUE(after == clean) << "the slots were left out, but the step changed " << after.Differences(clean);
  } else if (refused && s.Refusal()) {
    const Session::Held after = s.Now();
    EXPECT_TRUE(after == before) << "the give-up changed " << after.Differences(before);
    if (written) {
      EXPECT_FALSE(Exists(written)) << "the save left a file or its temporary file";
    }
  } else {
    // A failure the step went on without: it completed as it does.
    const Session::Held after = s.Now();
    const TRELK_Form* popup = TRELK_Form_GetRecord(s.root(), s.root()->active_object);
    EXPECT_TRUE(after == clean) << "no refusal, and the step ended otherwise than without a failure: "
                                << after.Differences(clean) << " (before: " << after.Differences(before) << "; showing "
                                << (popup && popup->title ? popup->title : "no popup") << ")";
  }
}

struct SweepRow {
  const char* name;
  // Set-up with nothing failed: the popup the step answers, the undo the redo takes back.
  void (*prepare)(Session& s);
  void (*step)(Session& s);
  // The file the step writes: absent after a give-up.
  const char* written = nullptr;
  // Undo and Redo swap what is there: they allocate nothing to fail.
  bool allocates = true;
  // Frees what the set-up gave the state beyond what the session ends with.
  void (*cleanup)(Session& s) = nullptr;
};

const SweepRow kRows[] = {
    {"Mirror", nullptr, [](Session& s) { s.PressGivingUp(Id("BtMH")); }},
    {"Undo", nullptr, [](Session& s) { s.PressGivingUp(Id("BtUn")); }, nullptr, false},
    {"Redo", [](Session& s) { s.PressGivingUp(Id("BtUn")); }, [](Session& s) { s.PressGivingUp(Id("BtUn")); }, nullptr,
     false},
    {"Restore", nullptr,
     [](Session& s) {
       s.PressGivingUp(Id("BTrU"));
       if (!s.Refusal()) s.AnswerGivingUp(1);
     }},
    {"AnswerLinear", [](Session& s) { Open(s, "colour.tif"); }, [](Session& s) { s.AnswerGivingUp(0); }},
    {"AnswerBayer", [](Session& s) { Open(s, "colour.tif"); }, [](Session& s) { s.AnswerGivingUp(1); }},
    {"AnswerSRGB",
     [](Session& s) {
       Open(s, "colour.tif");
       s.Answer(2);
     },
     [](Session& s) { s.AnswerGivingUp(0); }},
    {"AnswerMonoLinear", [](Session& s) { Open(s, "mono.tif"); }, [](Session& s) { s.AnswerGivingUp(0); }},
    {"AnswerReverseStretch", [](Session& s) { Open(s, "colour.jpg"); }, [](Session& s) { s.AnswerGivingUp(0); }},
    {"Screenshot", nullptr,
     [](Session& s) {
       Application_Velmora_RunGivingUpOnWindow(s.root(),
                                               [](TRELK_Root* root) { Application_Velmora_Applet_Key(root, 'x'); });
       s.Settle();
     }},
    {"Open", nullptr, [](Session& s) { Open(s, "colour.tif"); }},
    {"OpenJpeg", nullptr, [](Session& s) { Open(s, "colour.jpg"); }},
    {"OpenPng", nullptr, [](Session& s) { Open(s, "gaps.png"); }},
    // The answer "Interpolate" starts the gap fill's job; its thread and its
    // end on the window's thread are swept with it.
    {"FillGaps",
     [](Session& s) {
       Open(s, "gaps.png");
       CloseDownTo(s, TRELK_OBJECT_ID("Data"));
       const TRELK_Form* question = TRELK_Form_GetRecord(s.root(), s.root()->active_object);
       EXPECT_TRUE(question && question->title && std::string(question->title) == "Data gaps detected");
     },
     [](Session& s) { s.AnswerGivingUp(0); }},
    {"SaveTiff", nullptr, [](Session& s) { Save(s, "out.tiff"); }, "out.tiff"},
    {"SavePng", nullptr, [](Session& s) { Save(s, "out.png"); }, "out.png"},
    {"SaveJpeg", nullptr, [](Session& s) { Save(s, "out.jpg"); }, "out.jpg"},
    {"ExportStereoPage", GiveDepth,
     [](Session& s) { Export<Application_Velmora_ImageSaveWeb25D_StateHandler_Main>(s, "page.html"); }, "page", true,
     DropDepth},
    {"ExportVRPage", GiveDepth,
     [](Session& s) { Export<Application_Velmora_ImageSaveWebVR_StateHandler_Main>(s, "vr.html"); }, "vr", true,
     DropDepth},
    {"ExportFacebook3D", GiveDepth,
     [](Session& s) { Export<Application_Velmora_ImageSaveFacebook3D_StateHandler_Main>(s, "fb.jpg"); }, "fb", true,
     DropDepth},
};

class StepAllocationSweep : public tracking_test::Fixture, public ::testing::WithParamInterface<SweepRow> {};

TEST_P(StepAllocationSweep, AnAllocationFailedAnywhereInTheStepGivesItUpWhole) {
  if (!velmora_test::AllocationRefusalsAvailable()) GTEST_SKIP() << "no allocation can be refused in this build";
  const SweepRow& row = GetParam();
  WriteOpenFiles();
  // Outside a give-up scope a failed allocation ends the process by design.
  velmora_test::CountOnly(velmora_test::Counted::kGivingUp);
  const Workers workers(1);
  const velmora_test::JobsAtTheirStart serial;
  std::unique_ptr<Session> session;
  Session::Held before, clean;
  auto setup = [&] {
    session.reset();
    for (const char* made : {"out.tiff", "out.png", "out.jpg", "page.html", "vr.html", "fb.jpg", "fb_depth.jpg"})
      std::remove(made);
    session = std::make_unique<Session>(1);
    if (row.prepare) row.prepare(*session);
    before = session->Now();
  };
  const long failures = velmora_test::SweepAllocations(
      setup, [&] { row.step(*session); },
      [&] {
        EXPECT_EQ(session->Refusal(), nullptr) << "a refusal with nothing failed";
        if (row.written) {
          EXPECT_TRUE(Exists(row.written)) << "the step wrote nothing";
        }
        clean = session->Now();
        if (row.cleanup) row.cleanup(*session);
        session.reset();
      },
      [&](bool refused) {
        ExpectWholeStep(*session, refused, before, clean, row.written);
        if (row.cleanup) row.cleanup(*session);
        session.reset();
      },
      velmora_test::kSanitizerSweep ? 16 : 32, velmora_test::kSanitizerSweep ? 8 : 16);
  velmora_test::CountOnly(velmora_test::Counted::kAll);
  if (row.allocates) {
    EXPECT_GT(failures, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, StepAllocationSweep, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<SweepRow>& info) { return std::string(info.param.name); });

std::string ToolRowName(const ::testing::TestParamInfo<steptest::StepCase>& info) { return info.param.name; }

class ToolAllocationSweep : public tracking_test::Fixture, public ::testing::WithParamInterface<steptest::StepCase> {};

TEST_P(ToolAllocationSweep, AnAllocationFailedAnywhereInTheToolGivesItUpWhole) {
  if (!velmora_test::AllocationRefusalsAvailable()) GTEST_SKIP() << "no allocation can be refused in this build";
  const steptest::StepCase& c = GetParam();
  velmora_test::CountOnly(velmora_test::Counted::kGivingUp);
  const Workers workers(1);
  const velmora_test::JobsAtTheirStart serial;
  std::unique_ptr<Session> session;
  Session::Held before, clean;
  std::string cleanForm;
  bool keepPressed = false;
  auto setup = [&] {
    session.reset();
    // Heal's search draws from the process's seed: each run starts from the same one.
    Velmora_VIB_HealResynth_SetSeed(11);
    session = std::make_unique<Session>(c.mask);
    before = session->Now();
  };
  const long failures = velmora_test::SweepAllocations(
      setup,
      [&] {
        steptest::DriveStep(
            *session, c, steptest::Presses::kGivingUp, [&] { return session->Refusal() != nullptr; }, keepPressed);
      },
      [&] {
        EXPECT_EQ(session->Refusal(), nullptr) << "a refusal with nothing failed";
        clean = session->Now();
        cleanForm = session->ActiveName();
        session.reset();
      },
      [&](bool refused) {
        Session& s = *session;
        ExpectWholeStep(s, refused, before, clean, nullptr);
        if (refused && s.Refusal() && !LeftOut(s)) {
          if (keepPressed) {
            TRELK_Form_Popup_Close(s.root(), s.Refusal());
            s.Settle();
            EXPECT_NE(s.root()->active_object, s.Main()) << "the tool closed at a Keep that gave up";
          }
        } else if (!s.Refusal()) {
          EXPECT_EQ(s.ActiveName(), cleanForm) << "the step ended over another form";
        }
        session.reset();
      },
      // Every one of the first and the last 12 and 4 drawn from between;
      // under AddressSanitizer, whose heap check follows each run, 5 and 3.
      velmora_test::kSanitizerSweep ? 5 : 12, velmora_test::kSanitizerSweep ? 3 : 4);
  velmora_test::CountOnly(velmora_test::Counted::kAll);
  Velmora_VIB_HealResynth_SetSeed(0);
  EXPECT_GT(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolAllocationSweep, ::testing::ValuesIn(steptest::ToolStepCases()), ToolRowName);

}  // namespace
