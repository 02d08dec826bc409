#include <cstring>
#include <string>

#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "app/tool/view_switch.h"
#include "app_fixture.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/text/label.h"
#include "ui/widgets/button.h"
#include "ui/widgets/picture_view.h"

namespace {

constexpr uint32_t kForm = TRELK_OBJECT_ID("FSB2");

// The entropy boost form: a view with Before/After and Last/Current buttons.
struct ViewSwitch : apptest::ShellTest {
  ViewSwitch() {
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    TRELK_XMLLoader_LoadResource(root(), "Velmora_OrbBoost2_MainForm.xml", nullptr);
    form = TRELK_Object_GetHandle(root(), root()->root_object, kForm);
    TRELK_Form_SetActiveForm(root(), form);
    kit.Run();
    state()->hImage = Velmora_VIB_NewNoClear(4, 4);
    latest = Velmora_VIB_NewNoClear(4, 4);
    last = Velmora_VIB_NewNoClear(4, 4);
    Application_Velmora_Tool_AttachView(root(), kForm, &latest);
  }
  ~ViewSwitch() override { Application_Velmora_Tool_FreeImages({&latest, &last, &job}); }
  TRELK_Object* Button(const char* id) {
    char four[5] = {};
    std::memcpy(four, id, 4);
    return Application_Velmora_Tool_Find(root(), kForm, TRELK_OBJECT_ID(four));
  }
  std::string Caption(const char* id) {
    auto* button = static_cast<TRELK_Button*>(Button(id)->type_data);
    const char* text = static_cast<TRELK_Label*>(button->caption->type_data)->text;
    return text ? text : "";
  }
  bool Press(const char* id) { return Application_Velmora_Tool_SwitchView(root(), kForm, Button(id), &latest, &last); }
  Velmora_VIB** Shown() { return Application_Velmora_Tool_Shown(root(), kForm); }
  TRELK_Object* form = nullptr;
  Velmora_VIB *latest = nullptr, *last = nullptr, *job = nullptr;
};

// Each press from each view: what the view shows next and what the two
// buttons then offer. Two presses of Last always come back to the latest
// result, whatever the view showed before.
TEST_F(ViewSwitch, EveryPressFromEveryView) {
  enum Where { kLatest, kLast, kImage };
  struct Case {
    Where from;
    const char* press;
    Where to;
    const char *before, *lastCaption;
  };
  const Case cases[] = {
      {kLatest, "BtOr", kImage, "After", "Last"},   {kLast, "BtOr", kImage, "After", "Last"},
      {kImage, "BtOr", kLatest, "Before", "Last"},  {kLatest, "BtLa", kLast, "Before", "Current"},
      {kImage, "BtLa", kLast, "Before", "Current"}, {kLast, "BtLa", kLatest, "Before", "Last"},
  };
  Velmora_VIB** handles[] = {&latest, &last, &state()->hImage};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.press) + " from view " + std::to_string(c.from));
    TRELK_VelmoraPictureView_SetImage(root(), Application_Velmora_Tool_Find(root(), kForm, TRELK_OBJECT_ID("VwSW")),
                                      handles[c.from]);
    EXPECT_TRUE(Press(c.press));
    EXPECT_EQ(Shown(), handles[c.to]);
    EXPECT_EQ(Caption("BtOr"), c.before);
    EXPECT_EQ(Caption("BtLa"), c.lastCaption);
    if (c.to != kLast) {
      EXPECT_TRUE(Press("BtLa"));
      EXPECT_TRUE(Press("BtLa"));
      EXPECT_EQ(Shown(), &latest);
      EXPECT_EQ(Caption("BtLa"), "Last");
    }
  }
  // Other buttons are not the switch's.
  EXPECT_FALSE(Press("BtKp"));
  EXPECT_FALSE(Application_Velmora_Tool_SwitchView(root(), kForm, nullptr, &latest, &last));
}

// A run's result: the latest moves to last (the old last freed), the view
// shows the latest again with the first captions; nothing without a result,
// and the view is left alone while another form is active.
TEST_F(ViewSwitch, RunResultBecomesLatest) {
  Velmora_VIB* before = latest;
  EXPECT_FALSE(Application_Velmora_Tool_TakeJobResultKeepLast(&job, &latest, &last));
  EXPECT_EQ(latest, before);
  job = Velmora_VIB_NewNoClear(4, 4);
  Velmora_VIB* result = job;
  ASSERT_TRUE(Press("BtLa"));
  ASSERT_TRUE(Application_Velmora_Tool_TakeJobResultKeepLast(&job, &latest, &last));
  EXPECT_EQ(job, nullptr);
  EXPECT_EQ(latest, result);
  EXPECT_EQ(last, before);
  EXPECT_EQ(Caption("BtLa"), "Current");
  EXPECT_TRUE(Application_Velmora_Tool_ShowLatest(root(), kForm, &latest));
  EXPECT_EQ(Shown(), &latest);
  EXPECT_EQ(Caption("BtOr"), "Before");
  EXPECT_EQ(Caption("BtLa"), "Last");

  ASSERT_TRUE(Press("BtOr"));
  TRELK_Form_SetActiveForm(root(), TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("MFrm")));
  EXPECT_FALSE(Application_Velmora_Tool_ShowLatest(root(), kForm, &latest));
  EXPECT_EQ(Shown(), &state()->hImage);
  EXPECT_EQ(Caption("BtOr"), "After");
}

}  // namespace
