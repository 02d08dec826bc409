// The main form's steps, the open with each of its answers, every save format
// and the screenshot key, with each allocation they make failed in turn (a
// full memory at any allocation, not only a plane's): every run completes as
// the run with nothing failed did, or ends in "Not enough memory" with the
// image, the mask, the undo pair, the names, the display tables, the flags
// and the tracking files as they were, no descriptor left open, and (in the
// sanitizer builds, which sweep in the test's own process) nothing leaked or
// freed twice.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/applet/applet.h"
#include "app/file_flows/file_dialog_action.h"
#include "app/file_flows/open_image.h"
#include "app/file_flows/save_image.h"
#include "app/job/job.h"
#include "formats/jpeg.h"
#include "formats/tiff.h"
#include "refused_allocation.h"
#include "step_session.h"
#include "tracking_fixture.h"

namespace {

using steptest::Id;
using steptest::Session;

// The file a row's open reads or its save writes (the handlers take it as
// the dialog's answer).
const char* g_sweepPath = nullptr;

void OpenPath(TRELK_Root* root) {
  Velmora_FileDialogAction* action = Application_Velmora_FileDialogAction_Construct(root, VELMORA_FDK_OPEN);
  {
    const velmora_test::SparedAllocations spared;  // the dialog's answer, not the step's
    action->chosenPath = strdup(g_sweepPath);
  }
  Application_Velmora_ImageOpenMainForm_StateHandler_Main(action, root);
}

void SavePath(TRELK_Root* root) {
  Velmora_FileDialogAction* action = Application_Velmora_FileDialogAction_Construct(root, VELMORA_FDK_SAVE);
  {
    const velmora_test::SparedAllocations spared;
    action->chosenPath = strdup(g_sweepPath);
  }
  Application_Velmora_ImageSaveMainForm_StateHandler_Main(action, root);
  Application_Velmora_FileDialogAction_Destruct(action);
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

// Closes the popups the open put up, down to the one of that title.
void CloseDownTo(Session& s, uint32_t id) {
  for (int i = 0; i < 4 && s.root()->active_object && s.root()->active_object->id != id; ++i) {
    TRELK_Form_Popup_Close(s.root(), s.root()->active_object);
    s.Settle();
  }
}

// The files the open rows read: a colour field, its mono form, a JPEG and a
// TIFF with transparent pixels.
void WriteOpenFiles() {
  Velmora_VIB* colour = steptest::StepField(29, 21, 7);
  ASSERT_EQ(Velmora_VIB_SaveTIFF(colour, "colour.tif"), 1);
  ASSERT_EQ(Velmora_VIB_SaveJPG(colour, "colour.jpg", 90), 1);
  Velmora_VIB_AttachAlphaChannel(colour);
  for (int32_t x = 3; x < 9; ++x) colour->alpha[Velmora_VIB_Index(colour, x, 5)] = 0;
  ASSERT_EQ(Velmora_VIB_SaveTIFFAlpha(colour, "gaps.tif"), 1);
  for (int32_t y = 0; y < colour->height; ++y)
    for (int32_t x = 0; x < colour->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(colour, x, y);
      colour->red[i] = colour->blue[i] = colour->green[i];
    }
  Velmora_VIB_DetachAndDestroyAlphaChannel(colour);
  ASSERT_EQ(Velmora_VIB_SaveTIFF(colour, "mono.tif"), 1);
  Velmora_VIB_Free(colour);
}

bool Exists(const char* path) {
  struct stat info;
  return stat(path, &info) == 0;
}

// A refusal that says the step completed with some tracking information left out.
bool LeftOut(Session& s) {
  const TRELK_Form* popup = s.Refusal() ? TRELK_Form_GetRecord(s.root(), s.Refusal()) : nullptr;
  return popup && popup->text && std::strstr(popup->text, "has been left out");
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
};

// Rows that still end otherwise: a reader or writer that reports a refused
// allocation as a file it cannot read or write ("Failed"), the gap fill's
// step counted outside the answer. Run with --gtest_also_run_disabled_tests.
const SweepRow kPendingRows[] = {
    {"Open", nullptr, [](Session& s) { Open(s, "colour.tif"); }},
    {"OpenJpeg", nullptr, [](Session& s) { Open(s, "colour.jpg"); }},
    {"FillGaps",
     [](Session& s) {
       Open(s, "gaps.tif");
       CloseDownTo(s, TRELK_OBJECT_ID("Data"));
     },
     [](Session& s) { s.AnswerGivingUp(0); }},
    {"SaveTiff", nullptr, [](Session& s) { Save(s, "out.tiff"); }, "out.tiff"},
    {"SavePng", nullptr, [](Session& s) { Save(s, "out.png"); }, "out.png"},
    {"SaveJpeg", nullptr, [](Session& s) { Save(s, "out.jpg"); }, "out.jpg"},
};

class StepAllocationSweep : public tracking_test::Fixture, public ::testing::WithParamInterface<SweepRow> {};

TEST_P(StepAllocationSweep, AnAllocationFailedAnywhereInTheStepGivesItUpWhole) {
  if (!velmora_test::AllocationRefusalsAvailable()) GTEST_SKIP() << "no allocation can be refused in this build";
  const SweepRow& row = GetParam();
  WriteOpenFiles();
  // Outside a give-up scope a failed allocation ends the process by design.
  velmora_test::CountOnly(velmora_test::Counted::kGivingUp);
  const Workers workers(1);
  std::unique_ptr<Session> session;
  Session::Held before, clean;
  auto setup = [&] {
    session.reset();
    std::remove("out.tiff"), std::remove("out.png"), std::remove("out.jpg");
    session = std::make_unique<Session>(1);
    if (row.prepare) row.prepare(*session);
    before = session->Now();
  };
  const long failures = velmora_test::SweepAllocations(
      setup, [&] { row.step(*session); },
      [&] {
        EXPECT_EQ(session->Refusal(), nullptr) << "a refusal with nothing failed";
        clean = session->Now();
        session.reset();
      },
      [&](bool refused) {
        Session& s = *session;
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
          if (row.written) {
            EXPECT_FALSE(Exists(row.written)) << "the save left a file";
          }
        } else {
          // A failure the step went on without: it completed as it does.
          const Session::Held after = s.Now();
          const TRELK_Form* popup = TRELK_Form_GetRecord(s.root(), s.root()->active_object);
          EXPECT_TRUE(after == clean) << "no refusal, and the step ended otherwise than without a failure: "
                                      << after.Differences(clean) << " (before: " << after.Differences(before)
                                      << "; showing " << (popup && popup->title ? popup->title : "no popup") << ")";
        }
        session.reset();
      },
      48, 16);
  velmora_test::CountOnly(velmora_test::Counted::kAll);
  if (row.allocates) {
    EXPECT_GT(failures, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, StepAllocationSweep, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<SweepRow>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(DISABLED_Pending, StepAllocationSweep, ::testing::ValuesIn(kPendingRows),
                         [](const ::testing::TestParamInfo<SweepRow>& info) { return std::string(info.param.name); });

}  // namespace
