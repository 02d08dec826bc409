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
#include "tool_test_support.h"
#include "tracking_fixture.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/popups/popup.h"
#include "ui/widgets/button.h"
#include "ui/widgets/picture_view.h"

namespace {

constexpr uint32_t Id(const char (&name)[5]) { return TRELK_OBJECT_ID(name); }

typedef Velmora_VIB_Sample Sample;

Velmora_VIB* StepField(int32_t w, int32_t h, int seed) {
  Velmora_VIB* im = Velmora_VIB_New(w, h);
  const double top = double(im->maxValue);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(im, x, y);
      double v = 0.05 + 0.3 * x / w + 0.2 * y / h + 0.01 * seed;
      if ((x * 7 + y * 13 + seed) % 53 == 0) v += 0.5;
      im->red[i] = Sample(top * v);
      im->green[i] = Sample(top * v * 0.9);
      im->blue[i] = Sample(top * (v * 0.7 + 0.05));
    }
  return im;
}

uint64_t Hash(const Velmora_VIB* im) {
  if (!im) return 0;
  uint64_t h = ImageHash(im);
  return h ^ (uint64_t(uint32_t(im->width)) << 32 | uint32_t(im->height));
}

// One program on the kit with an image, a mask, an undo pair and tracking
// files, made afresh for every run.
struct Session {
  KitHarness kit{640, 480, 0, sizeof(Velmora_State)};
  TRELK_Root* root() { return kit.root(); }
  Velmora_State* state() { return static_cast<Velmora_State*>(kit.root()->user_data); }

  explicit Session(int mask) {
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    TRELK_Form_SetActiveForm(root(), Main());
    kit.Run();
    Velmora_State* s = state();
    s->titleText = static_cast<char*>(std::calloc(VELMORA_TITLE_TEXT_SIZE, 1));
    s->hImage = StepField(29, 21, 0);
    s->hImagePrevious = StepField(29, 21, 3);
    s->hMask = mask ? Velmora_VIB_New(29, 21) : nullptr;
    for (int32_t y = 0; mask && y < 21; ++y)
      for (int32_t x = 0; x < (mask == 2 ? 29 : 12); ++x) {
        const uint32_t i = Velmora_VIB_Index(s->hMask, x, y);
        s->hMask->red[i] = s->hMask->green[i] = s->hMask->blue[i] = s->hMask->maxValue;
      }
    s->bTracking = s->bTrackingPrevious = 1;
    s->sharedFilterLevel = 1.0f;
    s->bReadyForNextUIThread = 1;
    Application_Velmora_Track_InvalidateAll(root());
    for (int generation = 0; generation <= 1; ++generation)
      for (int slot : {2, 3, 6}) {
        Velmora_VIB* data = StepField(29, 21, 10 * generation + slot);
        Application_Velmora_Track_SaveRGB(root(), slot, generation, data);
        Velmora_VIB_Free(data);
      }
    Application_Velmora_TrackIDLink_Set(root(), 2, 0, 5);
    Application_Velmora_TrackIDLink_Set(root(), 2, 1, 5);
    Application_Velmora_MainForm_Init(root());
    kit.Run();
  }
  ~Session() {
    CloseAll();
    apptest::EndState(state());
  }

  TRELK_Object* Main() { return TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("MFrm")); }
  TRELK_Object* Refusal() { return TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("Not ")); }
  void Settle() { apptest::SettleKit(kit, 12); }
  // The button's press as the kit hands it over; false when the active form has none.
  bool Press(uint32_t id) {
    TRELK_Object* form = root()->active_object;
    TRELK_Object* button = form ? TRELK_Object_GetHandle(root(), form, id) : nullptr;
    if (!button || button->type != TRELK_TYPE_BUTTON) return false;
    auto* b = static_cast<TRELK_Button*>(button->type_data);
    const TRELK_ButtonHandlerFn handler = b && b->handler ? b->handler : nullptr;
    if (handler) handler(root(), button);
    else if (form == Main()) Application_Velmora_ButtonHandler(root(), button);
    else return false;
    Settle();
    return true;
  }
  // The press of the active popup's button of that index; false without one.
  bool Answer(int32_t index) {
    TRELK_Form* popup = TRELK_Form_GetRecord(root(), root()->active_object);
    if (!popup || popup->kind != TRELK_FORM_MESSAGE || index >= popup->button_count) return false;
    TRELK_Form_Popup_ButtonHandler(root(), popup->buttons[index]);
    Settle();
    return true;
  }
  // The active form's id as its four characters.
  std::string ActiveName() {
    const TRELK_Object* form = root()->active_object;
    if (!form) return "no form";
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) name += char((form->id >> shift) & 0xFF);
    return name;
  }
  // A level's change as the main applet hands it on.
  void ControlChanged() {
    if (state()->controlChangeHandler) Application_Velmora_RunGivingUpOnWindow(root(), state()->controlChangeHandler);
    Settle();
  }
  // The refusal's OK, then Cancel of an open tool, until the main form is
  // back. A notice the tool put up over its form (one without a Cancel) is
  // closed on the way.
  void CloseAll() {
    for (int round = 0; round < 6; ++round) {
      if (TRELK_Object* popup = Refusal()) {
        TRELK_Form_Popup_Close(root(), popup);
        Settle();
      }
      TRELK_Object* form = root()->active_object;
      if (form == Main() || !form) return;
      if (Press(TRELK_OBJECT_ID("BtCl"))) continue;
      if (TRELK_Object_GetHandle(root(), form, TRELK_OBJECT_ID("BtCl"))) return;
      TRELK_Form_Popup_Close(root(), form);
      Settle();
    }
  }

  // What a give-up must leave as it was.
  struct Held {
    uint64_t image, previous, mask, maskPrevious;
    int32_t generation;
    uint8_t redo;
    std::vector<std::string> slots;
    bool operator==(const Held&) const = default;
  };
  Held Now() {
    const Velmora_State* s = state();
    Held h{Hash(s->hImage),
           Hash(s->hImagePrevious),
           Hash(s->hMask),
           Hash(s->hMaskPrevious),
           s->trackingGeneration,
           s->bRedo,
           {}};
    for (int slot = 1; slot <= 6; ++slot)
      for (int generation = 0; generation <= 1; ++generation) {
        char path[4096];
        h.slots.push_back(Application_Velmora_Track_SlotPath(slot, generation, path, sizeof path)
                              ? apptest::ReadFile(path)
                              : std::string());
      }
    return h;
  }
};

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
