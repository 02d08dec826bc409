// The mask editor's forms on a headless kit root with the build's layouts:
// the automatic runs that other tools ask for, a manual run with undo and
// Done, a cancelled automatic run, the presets and the refusals.
#include <chrono>
#include <cstring>
#include <thread>

#include "app/job/job.h"
#include "app/main_form/main_form.h"
#include "app/tool/tool_conventions.h"
#include "app_fixture.h"
#include "image/filters/minmax_filter.h"
#include "tool_test_support.h"
#include "tools/extract/extract.h"
#include "ui/layout/layout_loader.h"
#include "ui/widgets/button.h"
#include "ui/widgets/selector.h"

namespace {

// A dark field with five small stars.
Velmora_VIB* ExtractStarField() {
  Velmora_VIB* img = Velmora_VIB_New(64, 48);
  for (uint32_t i = 0; i < 64u * 48u; ++i)
    img->red[i] = img->green[i] = img->blue[i] = M / 40 + (i * 37 % 11) * (M / 20000);
  const int stars[][2] = {{10, 10}, {40, 12}, {25, 30}, {55, 40}, {8, 38}};
  for (const auto& s : stars)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const uint32_t i = Velmora_VIB_Index(img, s[0] + dx, s[1] + dy);
        const Velmora_VIB_Sample v = dx == 0 && dy == 0 ? M - 1 : M / 3;
        img->red[i] = img->green[i] = img->blue[i] = v;
      }
  return img;
}

bool SameMask(const Velmora_VIB* a, const Velmora_VIB* b) {
  if (!a || !b || a->width != b->width || a->height != b->height) return false;
  for (int32_t y = 0; y < a->height; ++y)
    for (int32_t x = 0; x < a->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(a, x, y), j = Velmora_VIB_Index(b, x, y);
      if (a->red[i] != b->red[j] || a->green[i] != b->green[j] || a->blue[i] != b->blue[j]) return false;
    }
  return true;
}

// The number of mask entries in the log text.
size_t Entries(const std::string& log) {
  size_t n = 0;
  for (size_t at = log.find("Mask used (BASE64 PNG encoded)"); at != std::string::npos;
       at = log.find("Mask used (BASE64 PNG encoded)", at + 1))
    ++n;
  return n;
}

struct MaskEditor : apptest::ShellTest {
  apptest::InTempFolder folder;
  MaskEditor() {
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    state()->hImage = ExtractStarField();
    state()->hMask = Velmora_VIB_New(64, 48);
    state()->bReadyForNextUIThread = 1;
  }
  ~MaskEditor() override {
    Application_Velmora_OrbExtract_ReleaseToolArea(state());
    // A case that ends in the sharpening tool it returned to leaves that tool's images.
    Velmora_OrbSharp_State& sh = state()->tools.OrbSharp;
    for (Velmora_VIB** image : {&sh.hSharpResult, &sh.hSharpPrevious, &sh.hSharpJobResult}) {
      Velmora_VIB_Free(*image);
      *image = nullptr;
    }
    ReleaseShrink();
    Velmora_VIB_Free(state()->hMask);
    state()->hMask = nullptr;
  }
  // What the shrink tool it returned to holds (its Keep or Cancel would free it).
  void ReleaseShrink() {
    Velmora_OrbShrink_State& sr = state()->tools.OrbShrink;
    for (Velmora_VIB** image : {&sr.hShrinkPreview, &sr.hShrinkLast, &sr.hShrinkJobResult, &sr.hShrinkMedian}) {
      if (*image != state()->hImage) Velmora_VIB_Free(*image);  // a view of the image owns nothing
      *image = nullptr;
    }
  }
  Velmora_OrbExtract_State& ed() { return state()->tools.OrbExtract; }
  uint32_t ActiveForm() { return root()->active_object ? root()->active_object->id : 0; }
  TRELK_Object* In(const char* form, const char* id) {
    return Application_Velmora_Tool_Find(root(), ObjectId(form), ObjectId(id));
  }
  void Press(const char* form, const char* id) {
    TRELK_Object* b = In(form, id);
    ASSERT_NE(b, nullptr) << form << " " << id;
    TRELK_Event_EnqueueActivate(root(), b);
  }
  // Runs the queue and completes the jobs it starts until nothing is left.
  void Settle() {
    for (int round = 0; round < 50; ++round) {
      kit.Run();
      if (!HOST_Kernel_IsNonUIThreadRunning() && state()->bReadyForNextUIThread) return;
      while (HOST_Kernel_IsNonUIThreadRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      Application_Velmora_JobCompletion(root());
    }
  }
  void Select(const char* form, const char* id, uint32_t index) {
    TRELK_Object* sel = In(form, id);
    ASSERT_NE(sel, nullptr);
    TRELK_Selector_SetSelectedItemIndex(root(), sel, index);
  }
  // The generator's star mask for the image, computed directly.
  Velmora_VIB* Stars(int32_t offset, int32_t level) {
    const Velmora_ExtractParams p{8, offset, 0, 0, 0, Velmora_VIB_Sample(int64_t(level) * M / 10000)};
    return Velmora_Extract_Generate(state()->hImage, nullptr, p, nullptr, nullptr, nullptr);
  }
};

TEST_F(MaskEditor, AutomaticRunsReturnTheStarMaskAsTheToolAskedForIt) {
  struct Case {
    int32_t code;
    int32_t offset;
    int shrinks;  // -1: neither inverted nor eroded
    const char* tool;
  } cases[] = {// Entered fresh here (not through its own hand-over), the shrink tool
               // asks about the new star mask ("Star Mask").
               {VELMORA_MASK_RETURN_SHRINK_AUTO, 7, -1, "Star"},
               {VELMORA_MASK_RETURN_SHRINK_AUTO_CONSERVATIVE, 10, -1, "Star"},
               // Without tracking data the deconvolution tool says so
               // ("Tracking data missing"); the mask is returned all the same.
               {VELMORA_MASK_RETURN_DECON_AUTO, 1, 3, "Trac"},
               // The sharpening tool asks how to use the new mask ("Star Mask").
               {VELMORA_MASK_RETURN_SHARP_AUTO, 4, 1, "Star"}};
  size_t done = 0;
  for (const Case& c : cases) {
    ReleaseShrink();
    Application_Velmora_LaunchTool(root(), nullptr, false);
    ed().maskReturnCode = c.code;
    Application_Velmora_OrbExtract_GotoTouchUpForm(root());
    Settle();
    EXPECT_EQ(ActiveForm(), ObjectId(c.tool)) << c.code;
    Velmora_VIB* want = Stars(c.offset, 9500);
    ASSERT_FALSE(Velmora_Extract_IsEmpty(want));
    if (c.shrinks >= 0) {
      Velmora_VIB* inv = Velmora_Extract_Invert(want);
      Velmora_VIB_Free(want);
      want = inv;
      for (int k = 0; k < c.shrinks; ++k) {
        Velmora_VIB* eroded = Velmora_VIB_MinFilter(want, 1);
        Velmora_VIB_Free(want);
        want = eroded;
      }
    }
    ASSERT_FALSE(Velmora_Extract_IsEmpty(want)) << c.code;  // so Done logs it
    EXPECT_TRUE(SameMask(state()->hMask, want)) << c.code;
    ++done;
    EXPECT_EQ(Entries(apptest::ReadFile("Velmora.log")), done) << c.code;
    Velmora_VIB_Free(want);
    // The editor keeps nothing after Done.
    EXPECT_EQ(ed().hMaskEditorMask, nullptr);
    EXPECT_EQ(ed().hMaskEditorMaskPrevious, nullptr);
    EXPECT_EQ(ed().lassoLeft, nullptr);
    EXPECT_EQ(ed().maskEditorAutoMaskStage, 0);
  }
}

TEST_F(MaskEditor, CancelledAutomaticRunLeavesTheCommittedMask) {
  Velmora_Mask* committed = state()->hMask;
  Velmora_Extract_Put(committed, 3, 3, true);
  Velmora_VIB* before = Velmora_VIB_Clone(committed);
  ed().maskReturnCode = VELMORA_MASK_RETURN_SHARP_AUTO;
  Application_Velmora_OrbExtract_GotoTouchUpForm(root());
  kit.Run();  // Auto, then Do: the job runs under the progress popup
  ASSERT_NE(root()->active_object, nullptr);
  TRELK_Object* cancel = TRELK_Button_FindButtonWithLabel(root(), root()->active_object, "Cancel");
  ASSERT_NE(cancel, nullptr);
  TRELK_Event_EnqueueActivate(root(), cancel);
  Settle();
  EXPECT_EQ(ActiveForm(), TRELK_OBJECT_ID("FSWS"));
  EXPECT_EQ(state()->hMask, committed);
  EXPECT_TRUE(SameMask(committed, before));
  EXPECT_EQ(ed().hMaskEditorMask, nullptr);
  EXPECT_EQ(ed().hMaskEditorMaskPrevious, nullptr);
  EXPECT_EQ(ed().bMaskEditorLeave, 0);
  EXPECT_EQ(ed().maskEditorAutoMaskStage, 0);
  EXPECT_EQ(apptest::ReadFile("Velmora.log").find("Mask used"), std::string::npos);
  Velmora_VIB_Free(before);
}

TEST_F(MaskEditor, ManualRunWithUndoBackAndDone) {
  ed().maskReturnCode = VELMORA_MASK_RETURN_MAIN;
  Application_Velmora_OrbExtract_GotoTouchUpForm(root());
  EXPECT_EQ(ActiveForm(), TRELK_OBJECT_ID("FSE2"));
  // Invert of the empty mask selects everything; Clear and Undo go back and forth.
  Press("FSE2", "BtIn");
  Settle();
  EXPECT_TRUE(Velmora_Extract_IsFull(ed().hMaskEditorMask));
  Press("FSE2", "BClr");
  Press("FSE2", "BtUn");
  Settle();
  EXPECT_TRUE(Velmora_Extract_IsFull(ed().hMaskEditorMask));
  Press("FSE2", "BtUn");
  Settle();
  EXPECT_TRUE(Velmora_Extract_IsEmpty(ed().hMaskEditorMask));

  // Auto, then Back: the same working mask and undo copy.
  Velmora_VIB* working = ed().hMaskEditorMask;
  Velmora_VIB* undo = ed().hMaskEditorMaskPrevious;
  Press("FSE2", "BtGn");
  Settle();
  EXPECT_EQ(ActiveForm(), TRELK_OBJECT_ID("FSEx"));
  Press("FSEx", "BtCl");
  Settle();
  EXPECT_EQ(ActiveForm(), TRELK_OBJECT_ID("FSE2"));
  EXPECT_EQ(ed().hMaskEditorMask, working);
  EXPECT_EQ(ed().hMaskEditorMaskPrevious, undo);

  // Sobel at 100 % has no effect: a popup, no run.
  Press("FSE2", "BtGn");
  Settle();
  Select("FSEx", "SlS2", VELMORA_GEN_SOBEL);
  Application_Velmora_Tool_SetLevel(root(), TRELK_OBJECT_ID("FSEx"), TRELK_OBJECT_ID("LvS3"), 10000);
  Press("FSEx", "BtGo");
  Settle();
  EXPECT_EQ(ActiveForm(), TRELK_OBJECT_ID("No e"));
  EXPECT_EQ(ed().hMaskEditorMask, working);
  TRELK_Object* ok = TRELK_Button_FindButtonWithLabel(root(), root()->active_object, "Ok");
  ASSERT_NE(ok, nullptr);
  TRELK_Event_EnqueueActivate(root(), ok);
  Settle();
  EXPECT_EQ(ActiveForm(), TRELK_OBJECT_ID("FSEx"));

  // 'Stars' without tracking: source 0; Do builds the star mask, the old mask is the undo copy.
  Press("FSEx", "BtSt");
  Settle();
  EXPECT_EQ(Application_Velmora_Tool_Level(root(), TRELK_OBJECT_ID("FSEx"), TRELK_OBJECT_ID("LvS2")), 8u);
  EXPECT_EQ(TRELK_Selector_GetSelectedItemIndex(root(), In("FSEx", "SlS4")), 0);
  Press("FSEx", "BtGo");
  Settle();
  EXPECT_EQ(ActiveForm(), TRELK_OBJECT_ID("FSE2"));
  Velmora_VIB* stars = Stars(8, 10000);
  EXPECT_TRUE(SameMask(ed().hMaskEditorMask, stars));
  EXPECT_TRUE(Velmora_Extract_IsEmpty(ed().hMaskEditorMaskPrevious));
  Press("FSE2", "BtDn");
  Settle();
  EXPECT_EQ(ActiveForm(), TRELK_OBJECT_ID("MFrm"));
  EXPECT_TRUE(SameMask(state()->hMask, stars));
  Velmora_VIB_Free(stars);
  EXPECT_NE(apptest::ReadFile("Velmora.log").find("Mask used (BASE64 PNG encoded)\n\n"), std::string::npos);
}

TEST_F(MaskEditor, TrackedSourceWithoutTrackingDataFallsBackToTheImage) {
  state()->bTracking = 1;  // no tracking files exist: slot 2 gives nothing
  ed().maskReturnCode = VELMORA_MASK_RETURN_MAIN;
  Application_Velmora_OrbExtract_GotoTouchUpForm(root());
  Press("FSE2", "BtGn");
  Settle();
  ASSERT_EQ(ActiveForm(), TRELK_OBJECT_ID("FSEx"));
  EXPECT_EQ(ed().hGenTracked, nullptr);
  Press("FSEx", "BtSt");  // with tracking: source 1
  Settle();
  EXPECT_EQ(TRELK_Selector_GetSelectedItemIndex(root(), In("FSEx", "SlS4")), 1);
  Press("FSEx", "BtGo");
  Settle();
  EXPECT_EQ(ActiveForm(), TRELK_OBJECT_ID("FSE2"));
  Velmora_VIB* stars = Stars(8, 10000);
  EXPECT_TRUE(SameMask(ed().hMaskEditorMask, stars));
  Velmora_VIB_Free(stars);
  EXPECT_NE(apptest::ReadFile("Velmora.log").find("the current image is used as the source"), std::string::npos);
}

TEST_F(MaskEditor, TapToolsEditOneUndoStepPerStroke) {
  ed().maskReturnCode = VELMORA_MASK_RETURN_MAIN;
  Application_Velmora_OrbExtract_GotoTouchUpForm(root());
  TRELK_Object* view = In("FSE2", "VwSW");
  auto tap = [&](int32_t x, int32_t y, int32_t type) {
    Application_Velmora_OrbExtract_TapHandler(root(), view, x, y, 1, type);
  };
  // A pen stroke from an unset pixel sets its path.
  Select("FSE2", "SlS1", VELMORA_TAP_PEN);
  tap(2, 2, TRELK_EVENT_PENDOWN);
  tap(6, 2, TRELK_EVENT_PENMOVE);
  tap(6, 4, TRELK_EVENT_PENUP);
  Velmora_VIB* m = ed().hMaskEditorMask;
  for (int x = 2; x <= 6; ++x) EXPECT_NE(m->red[Velmora_VIB_Index(m, x, 2)], 0) << x;
  EXPECT_NE(m->red[Velmora_VIB_Index(m, 6, 4)], 0);
  EXPECT_TRUE(Velmora_Extract_IsEmpty(ed().hMaskEditorMaskPrevious));
  // A stroke that starts on a set pixel erases, also across unset pixels.
  tap(2, 2, TRELK_EVENT_PENDOWN);
  tap(2, 8, TRELK_EVENT_PENMOVE);
  tap(6, 2, TRELK_EVENT_PENUP);
  m = ed().hMaskEditorMask;
  EXPECT_EQ(m->red[Velmora_VIB_Index(m, 2, 2)], 0);
  EXPECT_EQ(m->red[Velmora_VIB_Index(m, 2, 5)], 0);
  // Events of other buttons do nothing.
  Velmora_VIB* before = ed().hMaskEditorMask;
  Application_Velmora_OrbExtract_TapHandler(root(), view, 30, 30, 2, TRELK_EVENT_PENDOWN);
  EXPECT_EQ(ed().hMaskEditorMask, before);
  // A brighter fill on a star takes the star's bright pixels only.
  Select("FSE2", "SlS1", VELMORA_TAP_BRIGHTER_FILL);
  tap(40, 12, TRELK_EVENT_PENDOWN);
  m = ed().hMaskEditorMask;
  int set = 0;
  for (int32_t y = 0; y < m->height; ++y)
    for (int32_t x = 0; x < m->width; ++x) set += m->red[Velmora_VIB_Index(m, x, y)] != 0 && x > 30;
  EXPECT_EQ(set, 1);
  // The lasso fills its hull; Cancel then leaves the committed mask empty.
  Select("FSE2", "SlS1", VELMORA_TAP_LASSO);
  tap(20, 20, TRELK_EVENT_PENDOWN);
  tap(30, 20, TRELK_EVENT_PENMOVE);
  tap(30, 30, TRELK_EVENT_PENMOVE);
  tap(20, 30, TRELK_EVENT_PENUP);
  m = ed().hMaskEditorMask;
  EXPECT_NE(m->red[Velmora_VIB_Index(m, 25, 25)], 0);
  Press("FSE2", "BtCl");
  Settle();
  EXPECT_EQ(ActiveForm(), TRELK_OBJECT_ID("MFrm"));
  EXPECT_TRUE(Velmora_Extract_IsEmpty(state()->hMask));
  EXPECT_EQ(ed().hMaskEditorMask, nullptr);
}

TEST_F(MaskEditor, ToolLaunchFreesWhatTheEditorHolds) {
  // A reference image left from an earlier Done, and a working mask: a new
  // tool launch zeroes the area, and the images go with it (checked by the
  // leak checker of the sanitizer build).
  state()->hMaskEditorReference = Velmora_VIB_Clone(state()->hImage);
  ed().maskReturnCode = VELMORA_MASK_RETURN_MAIN;
  Application_Velmora_OrbExtract_GotoTouchUpForm(root());
  Press("FSE2", "BtDn");
  Settle();
  EXPECT_NE(state()->hMaskEditorReference, nullptr);  // Done keeps it for the next entry
  Application_Velmora_LaunchTool(root(), nullptr, false);
  EXPECT_EQ(state()->hMaskEditorReference, nullptr);
}

}  // namespace
