// Every tool's launch, first run and Keep, and the main form's steps, with one
// plane refused at each point in turn (an allocation that fails although the
// memory check let the step start): the step ends in "Not enough memory" and
// the image, the mask, the undo pair and the tracking files stay as they were.
// The steps whose give-ups hand back all they took are held to that by the
// sanitizer builds' leak check.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/main_form/main_form.h"
#include "app/main_form/mirror_job.h"
#include "app/main_form/tool_entries.h"
#include "app/startup/startup.h"
#include "app/tool/tool_conventions.h"
#include "app/tracking/dataset.h"
#include "app/tracking/tracking.h"
#include "app/undo/undo.h"
#include "app_fixture.h"
#include "image/repair/resynth.h"
#include "refused_allocation.h"
#include "step_session.h"
#include "thread_start.h"
#include "tool_test_support.h"
#include "tracking_fixture.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/popups/popup.h"
#include "ui/widgets/button.h"
#include "ui/widgets/picture_view.h"

namespace {

using namespace steptest;

// Whether the refusal set for this run has been made.
bool Refused() {
  const long left = Velmora_PlaneCache_RefuseAfter(-1);
  if (left >= 0) Velmora_PlaneCache_RefuseAfter(left);
  return left < 0;
}

// Presses below this are a popup's answers, not buttons' ids.
constexpr uint32_t kAnswers = 16;

struct StepCase {
  const char* name;
  uint32_t button;   // of the main form
  bool keep;         // then Keep in the tool's form
  uint32_t setting;  // a button of the tool's form pressed before Keep (0: none)
  int mask;          // the image's mask: 0 none, 1 over a part, 2 over all
  // The step goes on without what it could not have (and says so): the
  // image is the step's, but the refusal is shown.
  bool completes;
  long atLeast;  // refusals the step must make
  // The answer given to the popup the button opens (the restore point, a
  // tool's mask question or notice): the index of its button, or -1.
  int32_t answer = -1;
  // The tool's Keep, where it is not "BtKp".
  uint32_t keepButton = TRELK_OBJECT_ID("BtKp");
  // What the tool's own loaders would have given it once open (null: nothing).
  void (*load)(TRELK_Root* root) = nullptr;
  // Further buttons of the tool's forms pressed in turn before Keep, each
  // followed by the level change (a set-up's Next, a mask's step); a value
  // below kAnswers answers the open popup with its button of that index (no
  // level changes with an answer).
  std::vector<uint32_t> presses = {};
};

class StepGiveUp : public tracking_test::Fixture, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StepGiveUp, APlaneRefusedAnywhereInTheStepGivesItUp) {
  const StepCase& c = GetParam();
  // Heal's search, with one worker, repeats itself from the same seed.
  const Workers workers(c.button == Id("BtHe") ? 1 : 2);
  std::unique_ptr<Session> session;
  Session::Held before;
  bool keepPressed = false;  // the refusal fell in Keep, not in the launch or a run
  int keepRefusals = 0;
  std::vector<uint64_t> secondKeeps;  // what each second Keep committed
  auto run = [&] {
    session.reset();
    const long left = Velmora_PlaneCache_RefuseAfter(-1);
    // Heal's search draws from the process's seed: each run starts from the same one.
    Velmora_VIB_HealResynth_SetSeed(11);
    session = std::make_unique<Session>(c.mask);
    before = session->Now();
    Velmora_PlaneCache_RefuseAfter(left);
    keepPressed = false;
    ASSERT_TRUE(session->Press(c.button)) << c.name;
    if (c.answer >= 0 && !Refused()) {
      ASSERT_TRUE(session->Answer(c.answer)) << "no popup to answer";
    }
    if (c.load) {
      c.load(session->root());
      session->Settle();
      if (Refused()) return;
    }
    // The set-up's level changes as the main applet hands them on: the first run.
    session->ControlChanged();
    if (Refused()) return;
    for (const uint32_t press : c.presses) {
      if (press < kAnswers) {
        ASSERT_TRUE(session->Answer(int32_t(press))) << c.name << " over " << session->ActiveName();
      } else {
        ASSERT_TRUE(session->Press(press)) << c.name << " over " << session->ActiveName();
        session->ControlChanged();
      }
      if (Refused()) return;
    }
    if (c.keep) {
      ASSERT_NE(session->root()->active_object, session->Main()) << "the tool did not open";
      if (c.setting) {
        ASSERT_TRUE(session->Press(c.setting));
        session->ControlChanged();
        if (Refused()) return;
      }
      keepPressed = true;
      ASSERT_TRUE(session->Press(c.keepButton)) << "no Keep over " << session->ActiveName();
      // The run with nothing refused comes last: each second Keep committed what it commits.
      if (!Refused()) {
        for (const uint64_t kept : secondKeeps) EXPECT_EQ(kept, Hash(session->state()->hImage)) << "a second Keep";
      }
    }
  };
  auto givenUp = [&] {
    Session& s = *session;
    EXPECT_NE(s.Refusal(), nullptr) << "no refusal shown over " << s.ActiveName();
    EXPECT_EQ(s.state()->bJobOutOfMemory, 0);
    if (c.completes) return;
    const Session::Held after = s.Now();
    EXPECT_EQ(after.image, before.image) << (keepPressed ? "at Keep" : "at the launch");
    EXPECT_EQ(after.previous, before.previous);
    EXPECT_EQ(after.mask, before.mask);
    EXPECT_EQ(after.maskPrevious, before.maskPrevious);
    EXPECT_EQ(after.generation, before.generation);
    EXPECT_TRUE(after.slots == before.slots) << "tracking files changed";
    // A Keep that gave up leaves the tool open with its result, and Keep
    // pressed again (after the first refusal in Keep and every fourth one
    // after it: each is a whole commit) keeps it.
    if (keepPressed) {
      if (TRELK_Object* popup = s.Refusal()) TRELK_Form_Popup_Close(s.root(), popup);
      s.Settle();
      TRELK_Object* form = s.root()->active_object;
      ASSERT_NE(form, s.Main()) << "the tool closed";
      if (TRELK_Object* view = TRELK_Object_GetHandle(s.root(), form, TRELK_OBJECT_ID("VwSW"))) {
        const TRELK_VelmoraPictureView* shown = TRELK_VelmoraPictureView_Record(view);
        EXPECT_TRUE(shown && shown->image && *shown->image) << "the tool's view shows nothing";
      }
      if (keepRefusals++ % 4 == 0) {
        EXPECT_TRUE(s.Press(c.keepButton));
        EXPECT_EQ(s.Refusal(), nullptr);
        secondKeeps.push_back(Hash(s.state()->hImage));  // before the answers below change it
        // What the kept result asks (LRGB's type of dataset), answered first.
        for (int asked = 0; asked < 3 && s.root()->active_object != s.Main() && s.Answer(0); ++asked) {
        }
        EXPECT_EQ(s.root()->active_object, s.Main()) << "the second Keep did not close the tool";
      }
    }
  };
  ExpectEachRefusedPlaneGivesUp(
      [&] {
        run();
        if (testing::Test::HasFatalFailure()) Velmora_PlaneCache_RefuseAfter(-1);
      },
      [&] {
        givenUp();
        session.reset();
      },
      c.atLeast);
  Velmora_VIB_HealResynth_SetSeed(0);
}

// LRGB's four frames, as its loaders store them: the frame, its exposure,
// then the composite's run.
void LoadFrames(TRELK_Root* root) {
  Velmora_State* state = static_cast<Velmora_State*>(root->user_data);
  Velmora_OrbLRGB_State& lr = state->tools.OrbLRGB;
  const long left = Velmora_PlaneCache_RefuseAfter(-1);
  int seed = 20;
  for (Velmora_VIB** frame : {&lr.hLRGBLuminance, &lr.hLRGBRed, &lr.hLRGBGreen, &lr.hLRGBBlue}) {
    Velmora_VIB_Free(*frame);
    *frame = StepField(29, 21, seed++);
    Velmora_VIB* f = *frame;
    for (uint32_t i = 0; i < uint32_t(f->stride) * uint32_t(f->height); ++i) f->red[i] = f->blue[i] = f->green[i];
  }
  for (const uint32_t setter : {Id("LvS1"), Id("LvS2"), Id("LvS3"), Id("LvS4")})
    Application_Velmora_Tool_SetLevel(root, Id("FSLR"), setter, 60);
  Velmora_PlaneCache_RefuseAfter(left);
  Application_Velmora_OrbLRGB_Process(root);
}

// The mask editor's generator, and a new mask made.
const std::vector<uint32_t> kNewMask = {Id("BtGn"), Id("BtGo")};

const StepCase kSteps[] = {
    {"Lens", Id("BSLe"), true, 0, 1, false, 3, -1},
    {"Develop", Id("BtSU"), true, 0, 1, false, 3, -1},
    {"AutoDev", Id("BtAD"), true, 0, 1, false, 3, -1},
    {"Bin", Id("BSBi"), true, Id("Bt50"), 1, false, 3, -1},
    {"Crop", Id("BSCr"), true, Id("BtP1"), 1, false, 3, -1},
    {"Rotate", Id("BtRt"), true, Id("Bt90"), 1, false, 3, -1},
    {"Contrast", Id("BtSC"), true, 0, 1, false, 3, -1},
    {"Bright", Id("BtSB"), true, 0, 1, false, 3, -1},
    {"Boost2", Id("BtBS"), true, 0, 1, false, 3, -1},
    {"Color", Id("BtCo"), true, 0, 2, false, 3, -1},
    {"Boost", Id("BSBo"), true, 0, 1, false, 3, -1, Id("BtDn")},
    {"Shrink", Id("BShr"), true, 0, 1, false, 3, 3},
    {"Life", Id("Bt3D"), true, 0, 1, false, 3, 2},
    {"Decon", Id("BtDe"), false, 0, 1, false, 3, -1},
    {"Layer", Id("BtLy"), true, 0, 1, false, 3, 0},
    {"Round", Id("BtRn"), true, 0, 1, false, 3, -1},
    {"Stereo", Id("BtSS"), true, 0, 1, false, 3, -1},
    {"Wipe", Id("BtSW"), true, 0, 1, false, 3, 0},
    {"Mirror", Id("BtMH"), false, 0, 1, true, 1, -1},
    {"Undo", Id("BtUn"), false, 0, 1, false, 0, -1},
    {"Restore", Id("BTrU"), false, 0, 1, false, 3, 1},
    {"Heal", Id("BtHe"), true, 0, 1, false, 3, -1},
    {"PsfGenerator", Id("BtSy"), true, 0, 1, false, 3, -1},
    {"Frac", Id("BtFF"), true, 0, 1, false, 3, -1, Id("BtKp"), nullptr, {Id("BtGo")}},
    // "Keep mask as-is" to the star mask question.
    {"Sharp", Id("BtSh"), true, 0, 1, false, 3, -1, Id("BtKp"), nullptr, {Id("BtGo"), 3}},
    // Reached through the grain question that ending tracking asks.
    {"Wavelet", Id("BCon"), true, 0, 1, false, 3, 0, Id("BtKp"), nullptr, {Id("BtGo")}},
    {"Denoise", Id("BCon"), true, 0, 1, false, 3, 1},
    {"LRGB", Id("BtLR"), true, 0, 1, false, 3, -1, Id("BtKp"), LoadFrames},
    // The mask editor: a whole-mask step, then Done.
    {"MaskEditor", Id("BtMs"), true, 0, 1, false, 3, -1, Id("BtDn"), nullptr, {Id("BtGr")}},
    // Its generator, then Done in the editor.
    {"Extract", Id("BtMs"), true, 0, 1, false, 3, -1, Id("BtDn"), nullptr, kNewMask},
};

// A job whose thread cannot be made gives up as one that found no memory:
// Mirror's job and a tool's Keep job end in "Not enough memory", the image
// stays, and a tool whose Keep gave up stays open.
class StepWithoutAThread : public tracking_test::Fixture {};

TEST_F(StepWithoutAThread, AJobThatGetsNoThreadGivesUpForMemory) {
  const Workers workers(2);
  for (const uint32_t button : {Id("BtMH"), Id("BSLe")}) {
    Session session(1);
    const bool keep = button != Id("BtMH");
    if (keep) {
      ASSERT_TRUE(session.Press(button));
      session.ControlChanged();
      ASSERT_NE(session.root()->active_object, session.Main());
    }
    const Session::Held before = session.Now();
    velmora_test::FailThreadCreation(true);
    const bool pressed = session.Press(keep ? Id("BtKp") : button);
    velmora_test::FailThreadCreation(false);
    ASSERT_TRUE(pressed);
    EXPECT_NE(session.Refusal(), nullptr) << "no refusal shown";
    EXPECT_EQ(session.state()->bJobOutOfMemory, 0);
    EXPECT_TRUE(session.Now() == before) << "the image or its files changed";
    if (TRELK_Object* popup = session.Refusal()) TRELK_Form_Popup_Close(session.root(), popup);
    session.Settle();
    if (keep) {
      EXPECT_NE(session.root()->active_object, session.Main()) << "the tool closed";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, StepGiveUp, ::testing::ValuesIn(kSteps),
                         [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

}  // namespace
