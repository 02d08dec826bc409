#include <string>

#include "app/applet/applet.h"
#include "app/job/job.h"
#include "app_fixture.h"
#include "image/core/plane_cache.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/popups/popup.h"
#include "ui/widgets/button.h"

namespace window_give_up {

std::string g_steps;
Velmora_VIB* g_copy = nullptr;

// A step on the window's thread that copies the image (as a before/after
// view or a completion's marked view does); its copy is refused.
void CopyTheImage(TRELK_Root* root) {
  Velmora_VIB* copy = Velmora_VIB_Clone(Application_Velmora_GetState(root)->hImage);
  Velmora_VIB_Free(g_copy);
  g_copy = copy;
  g_steps += "copied;";
}
int CopyingPress(TRELK_Root* root, TRELK_Object*) {
  CopyTheImage(root);
  return 1;
}
void NoWork(void*) {}
void FollowOn(TRELK_Root*) { g_steps += "continuation;"; }

struct WindowGiveUp : apptest::ShellTest {
  TRELK_Object* button = nullptr;
  void (*hook)(TRELK_Root*, void (*)(void*), void*) = nullptr;
  void SetUp() override {
    hook = g_TRELK_Hooks.run_handler;
    g_TRELK_Hooks.run_handler = Application_Velmora_RunHandlerGivingUp;
    static const char kLayout[] =
        "<FORM ID=\"FGiv\"><LAYOUT><BUTTON ID=\"BtOr\" Text=\"Before\"></BUTTON></LAYOUT></FORM>";
    TRELK_XMLLoader_LoadBytes(root(), "give-up", reinterpret_cast<const uint8_t*>(kLayout), sizeof kLayout - 1,
                              nullptr);
    TRELK_Object* form = TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("FGiv"));
    ASSERT_NE(form, nullptr);
    TRELK_Form_SetActiveForm(root(), form);
    button = TRELK_Object_GetHandle(root(), form, TRELK_OBJECT_ID("BtOr"));
    TRELK_Button_SetHandler(root(), button, CopyingPress);
    kit.Run();
    state()->hImage = Velmora_VIB_New(29, 21);
  }
  void TearDown() override {
    g_TRELK_Hooks.run_handler = hook;
    Velmora_PlaneCache_RefuseAfter(-1);
    Velmora_VIB_Free(g_copy);
    g_copy = nullptr;
  }
  TRELK_Object* Refusal() { return TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("Not ")); }
};

// A press and a job's completion whose image copy fails give the step up
// with "Not enough memory" and leave the image as it was (they used to end
// the program); the same step with memory to spare is done.
TEST_F(WindowGiveUp, APressOrACompletionWhoseCopyFailsIsRefused) {
  struct Case {
    const char* step;
    const char* after;  // what runs after the step once it is done
    void (*run)(WindowGiveUp& t);
  } cases[] = {
      {"press", "",
       [](WindowGiveUp& t) {
         Application_Velmora_PressButton(t.root(), t.button);
         t.kit.Run();
       }},
      {"completion", "continuation;",
       [](WindowGiveUp& t) {
         t.state()->continuation = FollowOn;
         Application_Velmora_CommenceNonUIThread(t.root(), NoWork, CopyTheImage);
         while (HOST_Kernel_IsNonUIThreadRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
         Application_Velmora_JobCompletion(t.root());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    for (bool refused : {true, false}) {
      g_steps.clear();
      Velmora_VIB* before = g_copy;
      Velmora_PlaneCache_RefuseAfter(refused ? 0 : -1);
      c.run(*this);
      Velmora_PlaneCache_RefuseAfter(-1);
      // A completion that gave up closes the form it was for, as a
      // launch's give-up does, and what was to follow it is not run.
      EXPECT_EQ(g_steps, refused ? std::string() : std::string("copied;") + c.after);
      EXPECT_EQ(Refusal() != nullptr, refused);
      EXPECT_EQ(g_copy == before, refused);
      if (TRELK_Object* popup = Refusal()) TRELK_Form_Popup_Close(root(), popup);
      kit.Run();
    }
  }
}

}  // namespace window_give_up
