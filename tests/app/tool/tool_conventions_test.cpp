#include <cstring>

#include "app/main_form/main_form.h"
#include "app/startup/startup.h"
#include "app/tool/tool_conventions.h"
#include "app_fixture.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/widgets/picture_view.h"

namespace {

struct Block {
  int32_t level;
  double sigma;
};

struct DoHighlight : apptest::ShellTest {
  DoHighlight() {
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    TRELK_XMLLoader_LoadResource(root(), "Velmora_OrbAutodev_MainForm.xml", nullptr);
    form = TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("FSAD"));
    TRELK_Form_SetActiveForm(root(), form);
    kit.Run();
    view = static_cast<TRELK_VelmoraPictureView*>(
        TRELK_Object_GetHandle(root(), form, TRELK_OBJECT_ID("VwSW"))->type_data);
  }
  ~DoHighlight() override { Application_Velmora_HighlightDoButton_Release(state()); }
  TRELK_Object* form = nullptr;
  TRELK_VelmoraPictureView* view = nullptr;
};

// The block is compared byte for byte with the snapshot of the last Do: a
// change greys the view with the out-of-date text, changing it back clears it,
// and the mask editor's 255-filled snapshot reports a change although the
// block itself is as it was.
TEST_F(DoHighlight, CompareRestoreAndFilledSnapshot) {
  Block block{10, 1.5};
  Application_Velmora_HighlightDoButton_Init(root(), &block, sizeof block, TRELK_OBJECT_ID("FSAD"));
  EXPECT_EQ(Application_Velmora_HighlightDoButton_Evaluate(root()), 0);
  EXPECT_EQ(view->greyed_out, 0);

  block.sigma = 1.55;
  EXPECT_EQ(Application_Velmora_HighlightDoButton_Evaluate(root()), 1);
  EXPECT_EQ(view->greyed_out, 1);
  ASSERT_NE(view->status_label, nullptr);
  block.sigma = 1.5;
  EXPECT_EQ(Application_Velmora_HighlightDoButton_Evaluate(root()), 0);
  EXPECT_EQ(view->greyed_out, 0);

  Application_Velmora_HighlightDoButton_Invalidate(state());
  for (int32_t k = 0; k < int32_t(sizeof block); ++k) EXPECT_EQ(state()->doHighlightSnapshot[k], 255);
  EXPECT_EQ(Application_Velmora_HighlightDoButton_Evaluate(root()), 1);
  EXPECT_EQ(view->greyed_out, 1);

  // Re-taking the snapshot after the expensive stage clears it again.
  Application_Velmora_HighlightDoButton_Init(root(), &block, sizeof block, TRELK_OBJECT_ID("FSAD"));
  EXPECT_EQ(view->greyed_out, 0);
}

// Without a block (or after release) nothing is reported; a zero-byte block never differs.
TEST_F(DoHighlight, MissingOrEmptyBlock) {
  EXPECT_EQ(Application_Velmora_HighlightDoButton_Evaluate(root()), 0);
  Block block{1, 0};
  Application_Velmora_HighlightDoButton_Init(root(), &block, 0, TRELK_OBJECT_ID("FSAD"));
  block.level = 2;
  EXPECT_EQ(Application_Velmora_HighlightDoButton_Evaluate(root()), 0);
  Application_Velmora_HighlightDoButton_Init(root(), &block, sizeof block, TRELK_OBJECT_ID("FSAD"));
  Application_Velmora_HighlightDoButton_Release(state());
  block.level = 3;
  EXPECT_EQ(Application_Velmora_HighlightDoButton_Evaluate(root()), 0);
}

// Keep/Cancel's closing steps leave no handler, no cancel request and a
// detached view, and come back to the main form.
TEST_F(DoHighlight, CloseStepsReturnToTheMainForm) {
  Velmora_VIB* image = Velmora_VIB_NewNoClear(4, 4);
  TRELK_Object* v = TRELK_Object_GetHandle(root(), form, TRELK_OBJECT_ID("VwSW"));
  TRELK_VelmoraPictureView_SetImage(root(), v, &image);
  state()->controlChangeHandler = [](TRELK_Root*) {};
  state()->bCancelRequested = 1;
  uint8_t closing = 0;
  Application_Velmora_ToolClose_Stop(root(), TRELK_OBJECT_ID("FSAD"), &closing);
  EXPECT_EQ(closing, 1);
  EXPECT_EQ(state()->controlChangeHandler, nullptr);
  EXPECT_EQ(state()->bCancelRequested, 0);
  EXPECT_EQ(view->image, nullptr);
  Application_Velmora_ToolClose_Leave(root(), TRELK_OBJECT_ID("FSAD"), true);
  kit.Run();
  EXPECT_EQ(root()->active_object->id, TRELK_OBJECT_ID("MFrm"));
  EXPECT_EQ(TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("FSAD")), nullptr);
  Velmora_VIB_Free(image);
}

}  // namespace
