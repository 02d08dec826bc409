/*
 * Sends hand-made tick events straight to the applet's handler and checks what they change in the
 * application state and the widgets. The fixture loads the main form, then looks up the applet and
 * the picture view in it. One test follows the mask overlay through a blink, the other a posted
 * progress report into its popup.
 */
#include <string>

#include "app/applet/applet.h"
#include "app/main_form/main_form.h"
#include "app/startup/startup.h"
#include "app_fixture.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/popups/popup.h"
#include "ui/widgets/level_setter.h"
#include "ui/widgets/picture_view.h"

namespace {

struct AppletTick : apptest::ShellTest {
  TRELK_Object* applet = nullptr;
  TRELK_VelmoraPictureView* view = nullptr;
  AppletTick() {
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    Application_Velmora_MainForm_Init(root());
    applet = TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("VMAp"));
    TRELK_Object* v = TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("View"));
    view = static_cast<TRELK_VelmoraPictureView*>(v->type_data);
    kit.Run();
  }
  void Tick() {
    TRELK_Event e = TRELK_Event_Make(applet, TRELK_MODE_OBJECT, TRELK_EVENT_TICK);
    e.data.value = 1;
    Application_Velmora_AppletEventHandler(root(), applet, &e);
    kit.Run();
  }
  // The overlay switch at every blink step of a blink started with 6.
  std::string Blink() {
    state()->maskBlinkCount = 6;
    state()->maskBlinkDelay = 0;
    std::string steps;
    // Only a tick that changes the count adds a character, so ticks between two steps leave no
    // trace; the cap of 60 ends the loop if the count never reaches 0.
    for (int tick = 0; tick < 60 && state()->maskBlinkCount > 0; ++tick) {
      int before = state()->maskBlinkCount;
      Tick();
      if (state()->maskBlinkCount != before) steps += view->overlay_shown ? '1' : '0';
    }
    return steps;
  }
};

TEST_F(AppletTick, MaskBlinkWithAndWithoutNoblink) {
  EXPECT_EQ(Blink(), "101010");
  state()->bNoBlink = 1;
  // Still six steps, but the overlay stays shown through the first five and goes off at the last.
  EXPECT_EQ(Blink(), "111110");
}

TEST_F(AppletTick, ProgressIsCopiedIntoTheProgressPopup) {
  TRELK_Form_Popup_Progress(root(), "Progress", "", TRELK_POPUP_ICON_WAIT, nullptr, 1, "Cancel");
  kit.Run();
  TRELK_Form* form = TRELK_Form_GetRecord(root(), root()->active_object);
  ASSERT_NE(form, nullptr);
  ASSERT_NE(form->progress_bar, nullptr);
  state()->progressPercent = 42;
  state()->progressText = "Iteration 3";
  // Marks the percent and text as waiting; the tick that copies them clears it.
  state()->bProgressPosted = 1;
  Tick();
  EXPECT_EQ(state()->bProgressPosted, 0);
  EXPECT_EQ(TRELK_LevelBar_Record(form->progress_bar)->level, 42u);
  EXPECT_STREQ(TRELK_LevelBar_GetLabel(root(), form->progress_bar), "Iteration 3");
}

}  // namespace
