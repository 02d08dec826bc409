#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/mask/mask.h"
#include "app/tracking/tracking.h"
#include "app/tracking/tracking_folder.h"
#include "app_fixture.h"
#include "tools/wipe/wipe.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/widgets/button.h"
#include "ui/widgets/level_setter.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/selector.h"

namespace {

typedef Velmora_VIB_Sample Sample;
constexpr uint32_t kWipeForm = TRELK_OBJECT_ID("FmSW");
constexpr int32_t W = 40, H = 30;

// A smooth colour field with a left-to-right gradient.
Velmora_VIB* WipeField(double r, double g, double b) {
  Velmora_VIB* im = Velmora_VIB_New(W, H);
  const double M = double(im->maxValue);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const uint32_t i = Velmora_VIB_Index(im, x, y);
      const double ramp = 0.1 + 0.3 * x / W;
      im->red[i] = Sample(M * ramp * r), im->green[i] = Sample(M * ramp * g), im->blue[i] = Sample(M * ramp * b);
    }
  return im;
}

// The largest per-sample difference of R, G and B.
Sample WipeMaxDiff(const Velmora_VIB* a, const Velmora_VIB* b) {
  Sample d = 0;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const uint32_t i = Velmora_VIB_Index(a, x, y), j = Velmora_VIB_Index(b, x, y);
      d = std::max(
          {d, std::abs(a->red[i] - b->red[j]), std::abs(a->green[i] - b->green[j]), std::abs(a->blue[i] - b->blue[j])});
    }
  return d;
}

// The tool on the kit with the program's layouts and real tracking files in a
// folder of its own. No background job starts by itself (the shell is never
// ready): a test runs the job on its own thread where it needs one.
struct WipeForm : apptest::ShellTest {
  apptest::InTrackingTempFolder folder;
  WipeForm() {
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    TRELK_Form_SetActiveForm(root(), TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("MFrm")));
    kit.Run();
    state()->hImage = WipeField(1.0, 0.9, 0.8);
    state()->hMask = Velmora_VIB_CloneRGB(state()->hImage);
    Application_Velmora_MaskFill(state()->hMask);
    state()->bTracking = 1;
    state()->sharedFilterLevel = 1.0f;
    state()->tools.bFreshEntry = 1;
    state()->bReadyForNextUIThread = 0;
  }
  ~WipeForm() override {
    if (TRELK_Object* view = Form() ? Find("VwSW") : nullptr) TRELK_VelmoraPictureView_SetImage(root(), view, nullptr);
    Velmora_OrbWipe_State& d = state()->tools.OrbWipe;
    // The views that show the image own nothing.
    for (Velmora_VIB** im :
         {&d.hWipeAfter, &d.hWipeAfterColour, &d.hWipeLast, &d.hWipeLastColour, &d.hWipeBefore, &d.hWipeBeforeColour})
      if (*im == state()->hImage) *im = nullptr;
    for (Velmora_VIB** im : {&d.hWipeResult, &d.hWipeColourResult, &d.hWipeAfter, &d.hWipeAfterColour, &d.hWipeLast,
                             &d.hWipeLastColour, &d.hWipeBefore, &d.hWipeBeforeColour, &d.hWipeJobMask, &state()->hMask,
                             &state()->hMaskPrevious, &state()->hImagePrevious, &state()->hMaskEditorReference}) {
      Velmora_VIB_Free(*im);
      *im = nullptr;
    }
  }
  TRELK_Object* Form() { return TRELK_Object_GetHandle(root(), root()->root_object, kWipeForm); }
  TRELK_Object* Find(const char (&id)[5]) { return TRELK_Object_GetHandle(root(), Form(), TRELK_OBJECT_ID(id)); }
  void Press(const char (&id)[5]) {
    TRELK_Object* b = Find(id);
    ASSERT_NE(b, nullptr) << id;
    Application_Velmora_OrbWipe_ButtonHandler(root(), b);
    kit.Run();
  }
  uint32_t Level(const char (&id)[5]) { return TRELK_LevelSetter_GetLevel(root(), Find(id)); }
  int32_t Item(const char (&id)[5]) { return TRELK_Selector_GetSelectedItemIndex(root(), Find(id)); }
  const char* ActiveId() {
    static char text[5];
    const uint32_t id = root()->active_object ? root()->active_object->id : 0;
    for (int k = 0; k < 4; ++k) text[k] = char(id >> (24 - 8 * k));
    text[4] = 0;
    return text;
  }
  // One job as the shell would run it (on this thread), then its return.
  void RunJob() {
    Velmora_OrbWipe_State& d = state()->tools.OrbWipe;
    d.wipeJob = d.wipe;
    d.bWipeJobCompose = state()->bSeparateColor;
    d.hWipeJobMask = Velmora_VIB_Clone(state()->hMask);
    Application_Velmora_OrbWipe_CompositeThread(state());
    Application_Velmora_OrbWipe_Realtime_NonUIThreadReturnHandler(root());
    kit.Run();
  }
};

// Compose mode: the luminance is wiped as grey R = G = B, the colour from
// slot 6 separately. The first Keep only asks to look at the colour (unless
// the colour view was shown first); the Keep that commits adds the detail
// slot 3 held over slot 2 onto a copy, and writes slot 2 (without the detail),
// slot 5 (the colour) and slots 3 and 4 (with it) of the new generation,
// leaving the old generation as it was for Undo.
TEST_F(WipeForm, ComposeKeepWritesTheNewGenerationAndKeepsTheOld) {
  for (bool colourFirst : {false, true}) {
    SCOPED_TRACE(colourFirst ? "colour view first" : "Keep twice");
    std::memset(&state()->tools.OrbWipe, 0, sizeof state()->tools.OrbWipe);  // as a launch does
    state()->bSeparateColor = 1;
    state()->trackingGeneration = 0;
    Velmora_VIB* slot2 = WipeField(1.0, 0.9, 0.8);
    Velmora_VIB* slot3 = Velmora_VIB_Clone(slot2);
    const Sample detail = slot2->maxValue / 50;
    for (int32_t x = 10; x < 20; ++x) {
      const uint32_t i = Velmora_VIB_Index(slot3, x, 15);
      slot3->red[i] += detail, slot3->green[i] += detail, slot3->blue[i] += detail;
    }
    Velmora_VIB* slot6 = WipeField(0.5, 0.7, 1.0);
    for (auto [n, im] : {std::pair{2, slot2}, std::pair{3, slot3}, std::pair{6, slot6}})
      Application_Velmora_Track_SaveRGB(root(), n, 0, im);
    const std::string oldSlot2 = apptest::ReadFile(std::string(Application_Velmora_Track_Folder()) + "/VM20.trk");

    Application_Velmora_OrbWipe_Init(root());
    kit.Run();
    ASSERT_NE(Form(), nullptr);
    EXPECT_STREQ(ActiveId(), "FmSW");  // a full mask: no question
    Velmora_OrbWipe_State& d = state()->tools.OrbWipe;
    RunJob();
    ASSERT_NE(d.hWipeResult, nullptr);
    ASSERT_NE(d.hWipeColourResult, nullptr);
    EXPECT_EQ(d.bWipeBeforeMade, 1);
    const uint32_t c = Velmora_VIB_Index(d.hWipeResult, 5, 5);
    EXPECT_EQ(d.hWipeResult->red[c], d.hWipeResult->green[c]);
    EXPECT_EQ(d.hWipeResult->red[c], d.hWipeResult->blue[c]);
    EXPECT_EQ(d.hWipeResult->lum, nullptr);
    EXPECT_EQ(d.hWipeColourResult->lum, nullptr);
    EXPECT_NE(d.hWipeColourResult->red[c], d.hWipeColourResult->blue[c]);  // the colour planes of slot 6
    Velmora_VIB* result = Velmora_VIB_Clone(d.hWipeResult);
    Velmora_VIB* colour = Velmora_VIB_Clone(d.hWipeColourResult);
    Velmora_VIB* image0 = state()->hImage;

    if (colourFirst) Press("BtLU");
    Press("BtKp");
    if (!colourFirst) {
      EXPECT_STREQ(ActiveId(), "Plea");  // "Please check color result"
      EXPECT_EQ(state()->hImage, image0);
      EXPECT_NE(Form(), nullptr);
      TRELK_Form_SetActiveForm(root(), Form());
      Press("BtKp");
    }
    EXPECT_EQ(Form(), nullptr);
    EXPECT_EQ(state()->hImagePrevious, image0);
    ASSERT_EQ(state()->trackingGeneration, 1);
    // The committed image: the result plus the detail.
    const uint32_t i = Velmora_VIB_Index(result, 15, 15);
    EXPECT_NEAR(double(state()->hImage->red[i] - result->red[i]), double(detail), 8.0);
    EXPECT_EQ(state()->hImage->red[Velmora_VIB_Index(result, 15, 5)], result->red[Velmora_VIB_Index(result, 15, 5)]);
    struct {
      int slot;
      const Velmora_VIB* expected;
    } slots[] = {{2, result}, {5, colour}, {3, state()->hImage}, {4, state()->hImage}};
    for (const auto& s : slots) {
      Velmora_VIB* stored = Application_Velmora_Track_LoadRGB(root(), s.slot, 1);
      ASSERT_NE(stored, nullptr) << s.slot;
      EXPECT_LE(WipeMaxDiff(stored, s.expected), 4) << "slot " << s.slot;  // the stored form rounds
      Velmora_VIB_Free(stored);
    }
    EXPECT_EQ(apptest::ReadFile(std::string(Application_Velmora_Track_Folder()) + "/VM20.trk"), oldSlot2);
    Velmora_VIB_Free(result);
    Velmora_VIB_Free(colour);
    Velmora_VIB_Free(slot2);
    Velmora_VIB_Free(slot3);
    Velmora_VIB_Free(slot6);
    state()->tools.bFreshEntry = 1;
  }
}

// The mask button hands the after view over as the mask editor's reference
// image and lets go of the sources and models (the last views stay); the
// editor's Cancel comes back into the tool with the controls as they were and
// without the partial-mask question a fresh entry asks.
TEST_F(WipeForm, MaskHandOffUsesTheAfterViewAndComesBackUnchanged) {
  Application_Velmora_Track_SaveRGB(root(), 2, 0, state()->hImage);
  for (int32_t x = 0; x < 10; ++x) state()->hMask->red[Velmora_VIB_Index(state()->hMask, x, 0)] = 0;
  Application_Velmora_OrbWipe_Init(root());
  kit.Run();
  EXPECT_STREQ(ActiveId(), "Part");  // "Partial mask in effect"
  TRELK_Form_SetActiveForm(root(), Form());
  kit.Run();
  Velmora_OrbWipe_State& d = state()->tools.OrbWipe;
  RunJob();
  RunJob();
  ASSERT_NE(d.hWipeLast, nullptr);
  TRELK_LevelSetter_SetLevel(root(), Find("LvS2"), 7);
  TRELK_Selector_SetSelectedItemIndex(root(), Find("SlS1"), 3);
  Velmora_VIB* after = d.hWipeAfter;
  Velmora_VIB* last = d.hWipeLast;
  Press("BtMs");
  EXPECT_STREQ(ActiveId(), "FSE2");
  EXPECT_EQ(state()->tools.OrbExtract.maskReturnCode, 15);
  EXPECT_EQ(state()->hMaskEditorReference, after);
  EXPECT_EQ(d.hWipeAfter, nullptr);
  EXPECT_EQ(d.hWipeLast, last);
  for (Velmora_VIB* gone : {d.hWipeResult, d.hWipeBefore, d.hWipeBeforeColour, d.hWipeAfterColour})
    EXPECT_EQ(gone, nullptr);

  TRELK_Object* cancel = TRELK_Button_FindButtonWithLabel(root(), root()->active_object, "Cancel");
  ASSERT_NE(cancel, nullptr);
  static_cast<TRELK_Button*>(cancel->type_data)->handler(root(), cancel);
  kit.Run();
  ASSERT_NE(Form(), nullptr);
  EXPECT_STREQ(ActiveId(), "FmSW");
  EXPECT_EQ(Level("LvS2"), 7u);
  EXPECT_EQ(Item("SlS1"), 3);
  EXPECT_EQ(d.bWipePrepared, 0);      // the next job reads the slots again
  EXPECT_EQ(d.hWipeResult, nullptr);  // Keep now would commit nothing
  Press("BtKp");
  EXPECT_EQ(Form(), nullptr);
  EXPECT_EQ(state()->hImagePrevious, nullptr);
}

// The presets set the controls (raising the anomaly filter to at least 4 and
// lowering the edge band to at most 33 where they say so), and the job's
// settings follow them.
TEST_F(WipeForm, PresetsSetTheControlsAndTheSettings) {
  Application_Velmora_OrbWipe_Init(root());
  kit.Run();
  ASSERT_NE(Form(), nullptr);
  const Velmora_WipeSettings& s = state()->tools.OrbWipe.wipe;
  // Entry defaults: 256-pixel map, window (100 - 75) x 256 / 100, "shrink half".
  EXPECT_EQ(s.mapSize, 256);
  EXPECT_EQ(s.window, 64);
  EXPECT_FLOAT_EQ(s.edgeShrink, 0.5f);
  EXPECT_EQ(Level("LvS2"), 1u);
  const struct {
    const char* button;
    uint32_t lvs2, lvs4;                 // set before the press
    uint32_t l1, l2, l3, l4, l5;         // levels after
    int32_t banding, edges, vignetting;  // items after
    int32_t mapSize, window;             // settings after
    float shrink, growth;
  } cases[] = {
      {"BtUC", 2, 100, 1, 4, 75, 100, 50, 8, 0, 1, 256, 128, 1.0f, 1.0f},
      {"BtUC", 10, 100, 1, 10, 75, 100, 50, 8, 0, 1, 256, 128, 1.0f, 1.0f},
      {"BtAm", 3, 100, 1, 3, 75, 33, 50, 7, 0, 1, 256, 128, 1.0f, 1.0f},
      {"BtAm", 3, 20, 1, 3, 75, 20, 50, 7, 0, 1, 256, 128, 1.0f, 1.0f},
      {"BtCs", 3, 20, 0, 3, 0, 20, 0, 7, 1, 1, 128, 128, 0.0f, 0.0f},
      {"BtVg", 3, 20, 1, 3, 75, 20, 0, 7, 1, 1, 256, 256, 0.0f, 0.0f},
      {"BtGd", 3, 20, 1, 3, 0, 20, 75, 0, 2, 0, 256, 64, 0.5f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " lvs2 " + std::to_string(c.lvs2) + " lvs4 " + std::to_string(c.lvs4));
    TRELK_LevelSetter_SetLevel(root(), Find("LvS2"), c.lvs2);
    TRELK_LevelSetter_SetLevel(root(), Find("LvS4"), c.lvs4);
    Press(*reinterpret_cast<const char(*)[5]>(c.button));
    EXPECT_EQ(Level("LvS1"), c.l1);
    EXPECT_EQ(Level("LvS2"), c.l2);
    EXPECT_EQ(Level("LvS3"), c.l3);
    EXPECT_EQ(Level("LvS4"), c.l4);
    EXPECT_EQ(Level("LvS5"), c.l5);
    EXPECT_EQ(Item("SlS1"), c.banding);
    EXPECT_EQ(Item("SlS2"), c.edges);
    EXPECT_EQ(Item("SlS3"), c.vignetting);
    EXPECT_EQ(s.mapSize, c.mapSize);
    EXPECT_EQ(s.window, c.window);
    EXPECT_EQ(s.radius, double(c.l2));
    EXPECT_EQ(s.bandingMode, c.banding);
    EXPECT_FLOAT_EQ(s.edgeShrink, c.shrink);
    EXPECT_FLOAT_EQ(s.edgeGrowth, c.growth);
    // The edge band only matters (and is only usable) with a banding mode.
    EXPECT_EQ((Find("LvS4")->event_mask & TRELK_EVENTMASK_INPUT) != 0, c.banding > 0);
  }
}

}  // namespace
