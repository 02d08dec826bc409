#include "app/applet/applet.h"

#include <filesystem>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "host/data_folder.h"
#include "image/core/workers.h"
#include "refused_allocation.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/popups/popup.h"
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

namespace {

// The screenshot's save gives up on a failed allocation (as a key's step
// does) with the screen's copy handed back.
TEST_F(AppletKeys, AScreenshotThatGivesUpHandsBackItsCopy) {
  if (!velmora_test::AllocationRefusalsAvailable()) GTEST_SKIP() << "the allocator is the sanitizer's";
  Velmora_VIB_Workers_OverrideCount(1);  // a worker thread's own records live as long as it
  char folder[] = "/tmp/velmora-shots-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string before = HOST_DataFolder_Get();
  HOST_DataFolder_Set(folder);
  std::vector<uint32_t> screen(size_t(24) * 16);
  for (size_t i = 0; i < screen.size(); ++i) screen[i] = uint32_t(i * 2654435761u);
  uint32_t* const framebuffer = root()->framebuffer;
  const int32_t w = root()->screen_width, h = root()->screen_height, perRow = root()->pixels_per_row;
  root()->framebuffer = screen.data(), root()->screen_width = 24, root()->screen_height = 16;
  root()->pixels_per_row = 24;
  long givenUp = 0;
  EXPECT_GE(velmora_test::ForEachRefusedAllocation(
                [&] {
                  try {
                    const Velmora_VIB_GiveUpScope scope;
                    Application_Velmora_Screenshot(root());
                  } catch (const std::bad_alloc&) {
                    ++givenUp;
                  }
                },
                [&] {
                  // The popup that says it was saved.
                  TRELK_Object* popup = root()->active_object;
                  if (popup && popup->id == TRELK_OBJECT_ID("Scre")) TRELK_Form_Popup_Close(root(), popup);
                  kit.Run();
                },
                // The copy, its encoding and the write's start (the file
                // layer's own give-ups are held to account by its tests).
                19),
            4);
  EXPECT_GT(givenUp, 0);
  root()->framebuffer = framebuffer, root()->screen_width = w, root()->screen_height = h;
  root()->pixels_per_row = perRow;
  HOST_DataFolder_Set(before.c_str());
  std::filesystem::remove_all(folder);
  Velmora_VIB_Workers_OverrideCount(0);
}

}  // namespace
