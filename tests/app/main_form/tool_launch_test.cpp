#include <cstring>

#include "app/main_form/main_form.h"
#include "app/main_form/tool_entries.h"
#include "app/startup/startup.h"
#include "app_fixture.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/widgets/button.h"

namespace {

struct ToolLaunch : apptest::ShellTest {
  ToolLaunch() {
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    Application_Velmora_MainForm_Init(root());
    kit.Run();
  }
  uint32_t ActiveId() { return root()->active_object ? root()->active_object->id : 0; }
  void PressCancel() {
    TRELK_Object* cancel = TRELK_Button_FindButtonWithLabel(root(), root()->active_object, "Cancel");
    ASSERT_NE(cancel, nullptr);
    auto* b = static_cast<TRELK_Button*>(cancel->type_data);
    b->handler(root(), cancel);
    kit.Run();
  }
};

// A launch zeroes every tool's sub-record and marks a fresh entry.
TEST_F(ToolLaunch, ZeroesTheToolAreaAndOpensWithoutAnImageOnlyLRGB) {
  std::memset(&state()->tools, 0x5A, sizeof state()->tools);
  state()->cropPersistent[0] = 7;
  Application_Velmora_LaunchTool(root(), Application_Velmora_OrbBin_Init, false);
  EXPECT_EQ(state()->tools.OrbExtract.maskReturnCode, 0);
  EXPECT_EQ(state()->tools.OrbLRGB.hLRGBRed, nullptr);
  EXPECT_EQ(state()->tools.bFreshEntry, 1);
  EXPECT_EQ(state()->cropPersistent[0], 7);
  EXPECT_EQ(ActiveId(), TRELK_OBJECT_ID("MFrm"));  // no image: bin does not open
  Application_Velmora_LaunchTool(root(), Application_Velmora_OrbLRGB_Init, true);
  kit.Run();
  EXPECT_EQ(ActiveId(), TRELK_OBJECT_ID("FSLR"));
  PressCancel();
  EXPECT_EQ(ActiveId(), TRELK_OBJECT_ID("MFrm"));
}

// The mask editor leaves with Cancel to the tool its return code names (an
// automatic-mask code would start the generator instead: 4 stands for the
// shrink tool); a code outside the table goes back to the main form.
TEST_F(ToolLaunch, MaskEditorCancelFollowsTheReturnCode) {
  struct Case {
    int32_t code;
    uint32_t form;
  } cases[] = {{0, TRELK_OBJECT_ID("MFrm")},
               // Deconvolution's return (12) needs an image and tracking data:
               // tests/app/tools/decon_form_test.cpp follows it.
               {4, TRELK_OBJECT_ID("FShr")},
               {16, TRELK_OBJECT_ID("Fm3D")},
               {99, TRELK_OBJECT_ID("MFrm")}};
  for (const Case& c : cases) {
    Application_Velmora_MainForm_Init(root());
    state()->tools.OrbExtract.maskReturnCode = c.code;
    Application_Velmora_OrbExtract_GotoTouchUpForm(root());
    kit.Run();
    EXPECT_EQ(ActiveId(), TRELK_OBJECT_ID("FSE2"));
    PressCancel();
    EXPECT_EQ(ActiveId(), c.form) << c.code;
    // A re-entered tool ends its entry with bFreshEntry set again.
    if (c.code != 0 && c.code != 99) {
      EXPECT_EQ(state()->tools.bFreshEntry, 1);
    }
  }
}

}  // namespace
