// Crop's form with its real layout: a drag on the view sets the box and the
// size label, the ratio presets move the setters, a zero-size box is left
// alone, and the preview job's result reaches the view.
#include <chrono>
#include <string>
#include <thread>

#include "app/job/job.h"
#include "app/main_form/main_form.h"
#include "app/tool/tool_conventions.h"
#include "app_fixture.h"
#include "tools/crop/crop.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/text/label.h"
#include "ui/widgets/level_setter.h"

namespace {

constexpr uint32_t kCropForm = TRELK_OBJECT_ID("FSCr");

struct CropForm : apptest::ShellTest {
  CropForm() {
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    TRELK_XMLLoader_LoadResource(root(), "Velmora_OrbCrop_MainForm.xml", nullptr);
    state()->hImage = Velmora_VIB_New(400, 300);
    state()->bReadyForNextUIThread = 1;
    Application_Velmora_OrbCrop_Init(root());
    Settle();
  }
  ~CropForm() override { Press("BtCl"); }
  TRELK_Object* Find(const char (&id)[5]) {
    TRELK_Object* form = TRELK_Object_GetHandle(root(), root()->root_object, kCropForm);
    return form ? TRELK_Object_GetHandle(root(), form, TRELK_OBJECT_ID(id)) : nullptr;
  }
  uint32_t Level(const char (&id)[5]) { return TRELK_LevelSetter_GetLevel(root(), Find(id)); }
  std::string SizeLabel() {
    const char* text = TRELK_Label_GetText(root(), Find("LbSz"));
    return text ? text : "";
  }
  void Press(const char (&id)[5]) {
    if (TRELK_Object* b = Find(id)) Application_Velmora_OrbCrop_ButtonHandler(root(), b);
    Settle();
  }
  // Runs the queued events, every job to its end and the completions (ticks).
};

TEST_F(CropForm, DragPresetsAndPreview) {
  ASSERT_NE(Find("ApCr"), nullptr);
  EXPECT_EQ(Level("LvS3"), 399u);
  EXPECT_EQ(SizeLabel(), "Click & drag to crop. New image is 400 x 300 pixels.");
  // The first preview reached the view: the corners outside no box are untinted.
  Velmora_VIB* preview = state()->tools.OrbCrop.hCropPreview;
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->width, 400);

  Application_Velmora_OrbCrop_TapHandler(root(), Find("VwSW"), 100, 80, 1, TRELK_EVENT_PENDOWN);
  Application_Velmora_OrbCrop_TapHandler(root(), Find("VwSW"), 60, 40, 1, TRELK_EVENT_PENMOVE);
  Application_Velmora_OrbCrop_TapHandler(root(), Find("VwSW"), 20, 10, 1, TRELK_EVENT_PENUP);
  Settle();
  EXPECT_EQ(SizeLabel(), "Click & drag to crop. New image is 81 x 71 pixels.");
  EXPECT_EQ(Level("LvS1"), 100u);
  EXPECT_EQ(Level("LvS4"), 10u);
  // The last preview shows the box from the drag: outside lifted, inside not.
  preview = state()->tools.OrbCrop.hCropPreview;
  EXPECT_GT(preview->green[Velmora_VIB_Index(preview, 5, 5)], 0);
  EXPECT_EQ(preview->green[Velmora_VIB_Index(preview, 30, 20)], 0);

  // Box 0, 0 .. 300, 300 in a 400 x 300 image: 3:2 shrink trims top and bottom.
  Application_Velmora_Tool_SetLevel(root(), kCropForm, TRELK_OBJECT_ID("LvS1"), 0);
  Application_Velmora_Tool_SetLevel(root(), kCropForm, TRELK_OBJECT_ID("LvS2"), 0);
  Application_Velmora_Tool_SetLevel(root(), kCropForm, TRELK_OBJECT_ID("LvS3"), 299);
  Application_Velmora_Tool_SetLevel(root(), kCropForm, TRELK_OBJECT_ID("LvS4"), 299);
  Settle();
  Press("BtP0");
  EXPECT_EQ(Level("LvS2"), 50u);
  EXPECT_EQ(Level("LvS4"), 249u);
  EXPECT_EQ(SizeLabel(), "Click & drag to crop. New image is 300 x 200 pixels.");
  // A box of no height: no preset changes it.
  Application_Velmora_Tool_SetLevel(root(), kCropForm, TRELK_OBJECT_ID("LvS4"), 50);
  Settle();
  Press("BtP4");
  Press("BtP7");
  EXPECT_EQ(Level("LvS1"), 0u);
  EXPECT_EQ(Level("LvS2"), 50u);
  EXPECT_EQ(Level("LvS3"), 299u);
  EXPECT_EQ(Level("LvS4"), 50u);
  // Reset selects the whole image again.
  Press("BtRs");
  EXPECT_EQ(SizeLabel(), "Click & drag to crop. New image is 400 x 300 pixels.");
  // Without colour data (no tracking) the toggle cannot be used.
  EXPECT_EQ(Find("BtLU")->event_mask & TRELK_EVENTMASK_INPUT, 0u);
}

}  // namespace
