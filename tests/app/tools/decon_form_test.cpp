#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/job/job.h"
#include "app/tool/tool_conventions.h"
#include "app/tracking/tracking.h"
#include "app/tracking/tracking_folder.h"
#include "app_fixture.h"
#include "tools/decon/decon.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/widgets/button.h"
#include "ui/widgets/picture_view.h"

namespace {

constexpr uint32_t kDeconForm = TRELK_OBJECT_ID("FmDe");

// The tool on the kit with the program's layouts, in a folder of its own
// that also holds the tracking files.
struct DeconForm : apptest::ShellTest {
  apptest::InTrackingTempFolder folder;
  DeconForm() {
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    TRELK_Form_SetActiveForm(root(), TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("MFrm")));
    kit.Run();
    state()->hImage = Velmora_VIB_New(40, 30);
    state()->bTracking = 1;
    state()->tools.bFreshEntry = 1;
    state()->bReadyForNextUIThread = 0;  // no job starts: the tests look at the form alone
  }
  ~DeconForm() override {
    // A launch back from the mask editor starts its run at the launch job's end.
    Application_Velmora_Tool_CancelAndWait(state());
    Velmora_OrbDecon_State& d = state()->tools.OrbDecon;
    if (TRELK_Object* view = Form() ? TRELK_Object_GetHandle(root(), Form(), TRELK_OBJECT_ID("VwSW")) : nullptr)
      TRELK_VelmoraPictureView_SetImage(root(), view, nullptr);  // the kit draws once more as it ends
    // The views may point at the image or the result (the Last view also at
    // the view's picture): those are freed once.
    if (d.hDeconViewLast == d.hDeconView) d.hDeconViewLast = nullptr;
    for (Velmora_VIB** view : {&d.hDeconView, &d.hDeconViewLast})
      if (*view == state()->hImage || *view == d.hDeconResult) *view = nullptr;
    for (Velmora_VIB** image : {&d.hDeconResult, &d.hDeconView, &d.hDeconViewLast, &d.hDeconBoxCache, &d.hDeconLinear,
                                &d.hDeconLinearChroma, &d.hDeconJobResult, &d.hDeconJobTracking,
                                &d.hDeconTrackingResult, &d.hDeconDeringMask, &d.hDeconIterated, &state()->hMask}) {
      Velmora_VIB_Free(*image);
      *image = nullptr;
    }
    std::free(d.deconRatioMap);
  }
  TRELK_Object* Form() { return TRELK_Object_GetHandle(root(), root()->root_object, kDeconForm); }
  // The launch reads tracking slot 2 in a job behind the progress popup; its
  // end opens the form (or refuses). No run starts after it.
  void LaunchEnds() {
    while (HOST_Kernel_IsNonUIThreadRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Application_Velmora_JobCompletion(root());
    state()->bReadyForNextUIThread = 0;
    kit.Run();
  }
  void Launch() {
    Application_Velmora_OrbDecon_Init(root());
    EXPECT_EQ(root()->active_object ? root()->active_object->id : 0u, TRELK_OBJECT_ID("Prog"));
    LaunchEnds();
  }
};

// Tracking slot 2 was never written (a failed write leaves nothing to read):
// the tool refuses with a popup over the main form instead of deconvolving
// nothing.
TEST_F(DeconForm, MissingLinearDataRefusesWithAPopup) {
  Launch();
  ASSERT_NE(root()->active_object, nullptr);
  EXPECT_EQ(root()->active_object->id, TRELK_OBJECT_ID("Trac"));
  EXPECT_EQ(Form(), nullptr);
  EXPECT_EQ(state()->controlChangeHandler, nullptr);
  EXPECT_EQ(state()->tools.OrbDecon.hDeconLinear, nullptr);
}

// With the linear data there: the form opens with the defaults, the empty
// mask question comes up; a click on black sky finds no star: the star stays
// unset and a popup says so; a click on a star moves onto its centre.
TEST_F(DeconForm, OpensAndAStarClickWithoutLightChangesNothing) {
  Velmora_VIB* linear = Velmora_VIB_New(40, 30);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      const double d2 = (x - 30.2) * (x - 30.2) + (y - 9.8) * (y - 9.8);
      const uint32_t i = Velmora_VIB_Index(linear, x, y);
      linear->red[i] = linear->green[i] = linear->blue[i] =
          Velmora_VIB_Sample(0.8 * linear->maxValue * std::exp(-d2 / 3));
    }
  ASSERT_NE(Application_Velmora_Track_Folder(), nullptr);
  Application_Velmora_Track_SaveRGB(root(), 2, state()->trackingGeneration, linear);
  Velmora_VIB_Free(linear);
  Launch();
  ASSERT_NE(Form(), nullptr);
  ASSERT_NE(root()->active_object, nullptr);
  EXPECT_EQ(root()->active_object->id, TRELK_OBJECT_ID("Mask"));  // "Mask is empty"
  Velmora_OrbDecon_State& d = state()->tools.OrbDecon;
  ASSERT_NE(d.hDeconLinear, nullptr);
  EXPECT_EQ(d.deconBox[2], 40);
  EXPECT_EQ(d.deconBox[3], 30);

  TRELK_Form_SetActiveForm(root(), Form());
  kit.Run();
  TRELK_Object* view = TRELK_Object_GetHandle(root(), Form(), TRELK_OBJECT_ID("VwSW"));
  Application_Velmora_OrbDecon_TapHandler(root(), view, 5, 25, 1, TRELK_EVENT_PENDOWN);
  Application_Velmora_OrbDecon_TapHandler(root(), view, 5, 25, -1, TRELK_EVENT_PENUP);
  kit.Run();
  EXPECT_EQ(root()->active_object->id, TRELK_OBJECT_ID("No s"));
  EXPECT_EQ(d.deconStarX, 0);
  EXPECT_EQ(d.deconStarY, 0);
  EXPECT_EQ(d.deconBox[2], 40);  // a click leaves the box as it was

  TRELK_Form_SetActiveForm(root(), Form());
  kit.Run();
  Application_Velmora_OrbDecon_TapHandler(root(), view, 28, 12, 1, TRELK_EVENT_PENDOWN);
  Application_Velmora_OrbDecon_TapHandler(root(), view, 28, 12, -1, TRELK_EVENT_PENUP);
  EXPECT_EQ(d.deconStarX, 30);
  EXPECT_EQ(d.deconStarY, 10);
  EXPECT_EQ(d.deconStarHalf, 7);  // the synthetic source became the dynamic star of half size 7
}

// The progress popup's Cancel during the launch: the tool does not start, and
// what the job loaded is let go.
TEST_F(DeconForm, CancelDuringTheLaunchLeavesTheToolClosed) {
  Velmora_VIB* linear = Velmora_VIB_New(40, 30);
  ASSERT_NE(Application_Velmora_Track_Folder(), nullptr);
  Application_Velmora_Track_SaveRGB(root(), 2, state()->trackingGeneration, linear);
  Velmora_VIB_Free(linear);
  Application_Velmora_OrbDecon_Init(root());
  TRELK_Object* cancel = TRELK_Button_FindButtonWithLabel(root(), root()->active_object, "Cancel");
  ASSERT_NE(cancel, nullptr);
  static_cast<TRELK_Button*>(cancel->type_data)->handler(root(), cancel);
  LaunchEnds();
  EXPECT_EQ(Form(), nullptr);
  ASSERT_NE(root()->active_object, nullptr);
  EXPECT_EQ(root()->active_object->id, TRELK_OBJECT_ID("MFrm"));
  const Velmora_OrbDecon_State& d = state()->tools.OrbDecon;
  for (const Velmora_VIB* image : {d.hDeconLinear, d.hDeconLinearChroma, d.hDeconResult, d.hDeconView})
    EXPECT_EQ(image, nullptr);
}

// The mask button leaves for the mask editor with return code 12 (the result
// is let go); the editor's Cancel comes back into the tool, whose entry ends
// with a fresh entry marked again.
TEST_F(DeconForm, MaskEditorReturnsIntoTheTool) {
  Velmora_VIB* linear = Velmora_VIB_New(40, 30);
  ASSERT_NE(Application_Velmora_Track_Folder(), nullptr);
  Application_Velmora_Track_SaveRGB(root(), 2, state()->trackingGeneration, linear);
  Velmora_VIB_Free(linear);
  Launch();
  ASSERT_NE(Form(), nullptr);
  TRELK_Form_SetActiveForm(root(), Form());
  kit.Run();
  Velmora_OrbDecon_State& d = state()->tools.OrbDecon;
  Application_Velmora_OrbDecon_Mask_Go(root());
  kit.Run();
  EXPECT_EQ(root()->active_object->id, TRELK_OBJECT_ID("FSE2"));
  EXPECT_EQ(state()->tools.OrbExtract.maskReturnCode, 12);
  EXPECT_EQ(d.hDeconResult, nullptr);
  TRELK_Object* cancel = TRELK_Button_FindButtonWithLabel(root(), root()->active_object, "Cancel");
  ASSERT_NE(cancel, nullptr);
  static_cast<TRELK_Button*>(cancel->type_data)->handler(root(), cancel);
  kit.Run();
  LaunchEnds();
  ASSERT_NE(Form(), nullptr);
  EXPECT_EQ(root()->active_object->id, TRELK_OBJECT_ID("Mask"));  // the empty mask is asked about on every entry
  EXPECT_EQ(state()->tools.bFreshEntry, 1);
  // No job has run since: the view shows the image itself.
  EXPECT_EQ(d.hDeconResult, nullptr);
  EXPECT_EQ(d.hDeconView, state()->hImage);
}

}  // namespace
