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
#include "step_cases.h"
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
    DriveStep(*session, c, Presses::kPlain, Refused, keepPressed);
    if (testing::Test::HasFatalFailure() || !keepPressed) return;
    // The run with nothing refused comes last: each second Keep committed what it commits.
    if (!Refused()) {
      for (const uint64_t kept : secondKeeps) EXPECT_EQ(kept, Hash(session->state()->hImage)) << "a second Keep";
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

INSTANTIATE_TEST_SUITE_P(Steps, StepGiveUp, ::testing::ValuesIn(StepCases()),
                         [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

}  // namespace
