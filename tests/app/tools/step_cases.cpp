#include "step_cases.h"

#include <string>

#include "app/main_form/tool_entries.h"
#include "app/tool/tool_conventions.h"
#include "refused_allocation.h"

namespace steptest {

namespace {

// LRGB's four frames, as its loaders store them: the frame, its exposure,
// then the composite's run.
void LoadFrames(TRELK_Root* root) {
  Velmora_State* state = static_cast<Velmora_State*>(root->user_data);
  Velmora_OrbLRGB_State& lr = state->tools.OrbLRGB;
  const long left = Velmora_PlaneCache_RefuseAfter(-1);
  {
    // The frames are the loaders' given, not the step's.
    const velmora_test::SparedAllocations spared;
    int seed = 20;
    for (Velmora_VIB** frame : {&lr.hLRGBLuminance, &lr.hLRGBRed, &lr.hLRGBGreen, &lr.hLRGBBlue}) {
      Velmora_VIB_Free(*frame);
      *frame = StepField(29, 21, seed++);
      Velmora_VIB* f = *frame;
      for (uint32_t i = 0; i < uint32_t(f->stride) * uint32_t(f->height); ++i) f->red[i] = f->blue[i] = f->green[i];
    }
    for (const uint32_t setter : {Id("LvS1"), Id("LvS2"), Id("LvS3"), Id("LvS4")})
      Application_Velmora_Tool_SetLevel(root, Id("FSLR"), setter, 60);
  }
  Velmora_PlaneCache_RefuseAfter(left);
  Application_Velmora_OrbLRGB_Process(root);
}

// The mask editor's generator, and a new mask made.
const std::vector<uint32_t> kNewMask = {Id("BtGn"), Id("BtGo")};

// The main form's own steps among the rows.
bool OnTheMainForm(const StepCase& c) {
  const std::string name = c.name;
  return name == "Mirror" || name == "Undo" || name == "Restore";
}

}  // namespace

const std::vector<StepCase>& StepCases() {
  static const std::vector<StepCase> steps = {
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
  return steps;
}

std::vector<StepCase> ToolStepCases() {
  std::vector<StepCase> tools;
  for (const StepCase& c : StepCases())
    if (!OnTheMainForm(c)) tools.push_back(c);
  return tools;
}

void DriveStep(Session& s, const StepCase& c, Presses how, const std::function<bool()>& stopped, bool& keepPressed) {
  const bool givingUp = how == Presses::kGivingUp;
  auto press = [&](uint32_t id) { return givingUp ? s.PressGivingUp(id) : s.Press(id); };
  auto answer = [&](int32_t index) { return givingUp ? s.AnswerGivingUp(index) : s.Answer(index); };
  // A press that gave up inside its handler did not come back to say it was made.
  auto gaveUp = [&] { return givingUp && stopped(); };
  auto made = [&](bool done) { return done || gaveUp(); };
  keepPressed = false;
  ASSERT_TRUE(made(press(c.button))) << c.name;
  if (gaveUp()) return;
  if (c.answer >= 0 && !stopped()) {
    ASSERT_TRUE(made(answer(c.answer))) << "no popup to answer";
    if (gaveUp()) return;
  }
  if (c.load) {
    if (givingUp) Application_Velmora_RunGivingUpOnWindow(s.root(), c.load);
    else c.load(s.root());
    s.Settle();
    if (stopped()) return;
  }
  // The set-up's level changes as the main applet hands them on: the first run.
  s.ControlChanged();
  if (stopped()) return;
  for (const uint32_t p : c.presses) {
    if (p < kAnswers) {
      ASSERT_TRUE(made(answer(int32_t(p)))) << c.name << " over " << s.ActiveName();
    } else {
      ASSERT_TRUE(made(press(p))) << c.name << " over " << s.ActiveName();
      if (gaveUp()) return;
      s.ControlChanged();
    }
    if (stopped()) return;
  }
  if (!c.keep) return;
  ASSERT_NE(s.root()->active_object, s.Main()) << "the tool did not open";
  if (c.setting) {
    ASSERT_TRUE(made(press(c.setting)));
    if (gaveUp()) return;
    s.ControlChanged();
    if (stopped()) return;
  }
  keepPressed = true;
  ASSERT_TRUE(made(press(c.keepButton))) << "no Keep over " << s.ActiveName();
}

}  // namespace steptest
