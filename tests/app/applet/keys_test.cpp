#include "app/applet/applet.h"
#include "app_fixture.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/widgets/button.h"

namespace {

using AppletKeys = apptest::ShellTest;

int PressCount(TRELK_Root* root, TRELK_Object* button) {
  int n = 0;
  for (uint32_t k = 0; k < root->queue->pending; ++k) {
    TRELK_Event* e = TRELK_Event_Pending(root, k);
    n += e->type == TRELK_EVENT_BUTTONPRESS && e->target == button;
  }
  return n;
}

// A shortcut presses the first usable button of its captions; a greyed-out
// button is skipped as if it were not there.
TEST_F(AppletKeys, ShortcutsSkipUnusableButtons) {
  static const char kLayout[] =
      "<FORM ID=\"FKey\">"
      "<LAYOUT Quadrant=\"West\"><BUTTON ID=\"BtKp\" Text=\"Keep\"></BUTTON></LAYOUT>"
      "<LAYOUT Quadrant=\"East\"><BUTTON ID=\"BtUn\" Text=\"Undo\"></BUTTON></LAYOUT>"
      "<LAYOUT Quadrant=\"North\"><BUTTON ID=\"BtRe\" Text=\"Redo\"></BUTTON></LAYOUT>"
      "</FORM>";
  TRELK_XMLLoader_LoadBytes(root(), "keys", reinterpret_cast<const uint8_t*>(kLayout), sizeof kLayout - 1, nullptr);
  TRELK_Object* form = TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("FKey"));
  ASSERT_NE(form, nullptr);
  TRELK_Form_SetActiveForm(root(), form);
  kit.Run();
  TRELK_Object* keep = TRELK_Object_GetHandle(root(), form, TRELK_OBJECT_ID("BtKp"));
  TRELK_Object* undo = TRELK_Object_GetHandle(root(), form, TRELK_OBJECT_ID("BtUn"));
  TRELK_Object* redo = TRELK_Object_GetHandle(root(), form, TRELK_OBJECT_ID("BtRe"));

  TRELK_Button_Unusable(root(), keep);
  TRELK_Button_Unusable(root(), undo);
  kit.Run();
  Application_Velmora_Applet_Key(root(), 'k');
  EXPECT_EQ(PressCount(root(), keep), 0);
  Application_Velmora_Applet_Key(root(), 'u');  // Undo is greyed: Redo is next in line
  EXPECT_EQ(PressCount(root(), undo), 0);
  EXPECT_EQ(PressCount(root(), redo), 1);
  kit.Run();

  TRELK_Button_Usable(root(), keep);
  kit.Run();
  Application_Velmora_Applet_Key(root(), 'k' | 0xFF00);  // only the low byte counts
  EXPECT_EQ(PressCount(root(), keep), 1);
  kit.Run();
  Application_Velmora_Applet_Key(root(), 'z' + 10);  // above 120: ignored
  EXPECT_EQ(root()->queue->pending, 0u);
}

}  // namespace
