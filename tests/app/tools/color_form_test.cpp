// The colour tool's form with its real layout: which matrix table the
// selector lists, the fresh-entry setters, the bias conventions through the
// mode selector, a white reference from the mask, and Keep through undo.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "app/job/job.h"
#include "app/tool/tool_conventions.h"
#include "app_fixture.h"
#include "tools/color/color.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/widgets/level_setter.h"
#include "ui/widgets/selector.h"

namespace {

constexpr uint32_t kColorForm = TRELK_OBJECT_ID("FSCo");
typedef Velmora_VIB_Sample Sample;

struct ColorForm : apptest::ShellTest {
  apptest::InTempFolder folder;
  void Enter(bool tracking, bool bayer, Sample r = 4000, Sample g = 5000, Sample b = 6000) {
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    TRELK_XMLLoader_LoadResource(root(), "Velmora_OrbColor_MainForm.xml", nullptr);
    state()->hImage = Velmora_VIB_New(64, 48);
    Velmora_VIB* img = state()->hImage;
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        const uint32_t i = Velmora_VIB_Index(img, x, y);
        img->red[i] = r + x;
        img->green[i] = g + y;
        img->blue[i] = b;
      }
    state()->hMask = Velmora_VIB_New(64, 48);
    Velmora_VIB* m = state()->hMask;
    for (size_t i = 0; i < Velmora_VIB_PlaneSamples(m); ++i) m->red[i] = m->green[i] = m->blue[i] = m->maxValue;
    state()->bTracking = tracking;
    state()->bBayerUnbalanced = bayer;
    state()->bReadyForNextUIThread = 1;
    state()->tools.bFreshEntry = 1;
    Application_Velmora_OrbColor_Init(root());
    Changed();
  }
  ~ColorForm() override {
    if (Find("BtCl")) Press("BtCl");
    Velmora_VIB_Free(state()->hImagePrevious);
    state()->hImagePrevious = nullptr;
    Velmora_VIB_Free(state()->hMask);
    Velmora_VIB_Free(state()->hMaskPrevious);  // Keep moved the mask here
    state()->hMask = state()->hMaskPrevious = nullptr;
  }
  TRELK_Object* Find(const char (&id)[5]) {
    TRELK_Object* form = TRELK_Object_GetHandle(root(), root()->root_object, kColorForm);
    return form ? TRELK_Object_GetHandle(root(), form, TRELK_OBJECT_ID(id)) : nullptr;
  }
  int32_t Level(const char (&id)[5]) { return int32_t(TRELK_LevelSetter_GetLevel(root(), Find(id))); }
  void Press(const char (&id)[5]) {
    if (TRELK_Object* b = Find(id)) Application_Velmora_OrbColor_ButtonHandler(root(), b);
    Settle();
  }
  // The shell's applet hands the kit's change events to the tool's handler.
  void Changed() {
    kit.Run();
    Application_Velmora_OrbColor_ControlChangeHandler(root());
    Settle();
  }
  std::string Item(uint32_t n) {
    const char* t = TRELK_Selector_GetItemText(root(), Find("SlS4"), n);
    return t ? t : "";
  }
};

TEST_F(ColorForm, CameraTableOnlyWithTrackingAndBayerData) {
  struct Case {
    bool tracking, bayer;
    uint32_t items;
    const char* last;
  };
  for (const Case& c : {Case{true, true, 280, "Sony SLT-A99"}, Case{true, false, 36, "False Color: Solar"},
                        Case{false, true, 36, "False Color: Solar"}}) {
    state()->bTracking = c.tracking;
    state()->bBayerUnbalanced = c.bayer;
    TRELK_XMLLoader_LoadResource(root(), "Velmora_OrbColor_MainForm.xml", nullptr);
    for (int twice = 0; twice < 2; ++twice) Application_Velmora_OrbColor_GenerateMatricesList(root());
    EXPECT_EQ(TRELK_Selector_GetNumItems(root(), Find("SlS4")), c.items);
    EXPECT_EQ(Item(0), "Identity (OFF)");
    EXPECT_EQ(Item(c.items - 1), c.last);
  }
}

TEST_F(ColorForm, FreshEntryWithoutTrackingAndTheBiasModeSwitch) {
  Enter(false, false);
  EXPECT_EQ(Level("LvS2"), 90);
  EXPECT_EQ(Level("LvS3"), 90);
  EXPECT_EQ(Level("LvS4"), 100);
  EXPECT_EQ(TRELK_LevelSetter_GetMaxLevel(root(), Find("LvS7")), 1400u);  // blue / red = 6000 / 4031.5
  Application_Velmora_Tool_SetLevel(root(), kColorForm, TRELK_OBJECT_ID("LvS6"), 50);
  Changed();
  TRELK_Selector_SetSelectedItemIndex(root(), Find("SlS1"), 1);
  Changed();
  EXPECT_EQ(Level("LvS7"), 50);
  EXPECT_EQ(Level("LvS6"), 0);
  EXPECT_EQ(Level("LvS5"), 50);
  TRELK_Selector_SetSelectedItemIndex(root(), Find("SlS1"), 0);
  Changed();
  EXPECT_EQ(Level("LvS7"), 0);
  EXPECT_EQ(Level("LvS6"), 50);
  EXPECT_EQ(Level("LvS5"), 0);
}

TEST_F(ColorForm, SampleBalancesAndKeepCommits) {
  Enter(false, false, 3000, 6000, 4000);
  Press("BtSm");  // whole-image mask: red weakest, green strongest
  EXPECT_EQ(Level("LvS7"), 0);
  EXPECT_GT(Level("LvS6"), 90);
  EXPECT_GT(Level("LvS5"), 25);  // means about 3031, 6023, 4000
  Changed();
  Velmora_VIB* before = Velmora_VIB_Clone(state()->hImage);
  Press("BtKp");
  ASSERT_NE(state()->hImage, nullptr);
  EXPECT_EQ(state()->hImagePrevious->green[0], before->green[0]);
  // Balanced: the channels of the kept image lie much closer together.
  const Sample r = state()->hImage->red[0], g = state()->hImage->green[0], b = state()->hImage->blue[0];
  EXPECT_LT(double(std::max({r, g, b})) / double(std::min({r, g, b})), 1.2) << r << " " << g << " " << b;
  Velmora_VIB_Free(before);
}

TEST_F(ColorForm, TrackingWithoutSlotFilesWorksOnCopiesOfTheImage) {
  // No tracking slot can be read: every load stands in as the current image.
  Enter(true, true, 3000, 6000, 4000);
  Velmora_OrbColor_State& sc = state()->tools.OrbColor;
  EXPECT_EQ(TRELK_Selector_GetNumItems(root(), Find("SlS4")), 280u);
  EXPECT_EQ(Level("LvS2"), 10);
  EXPECT_EQ(Level("LvS3"), 89);
  EXPECT_EQ(Level("LvS4"), 200);
  // The fresh entry with a full mask took the white reference before the job.
  EXPECT_GT(Level("LvS6"), 90);
  ASSERT_NE(sc.hColorSource, nullptr);
  ASSERT_NE(sc.hColorBase, nullptr);
  ASSERT_NE(sc.colorRatioMap, nullptr);
  EXPECT_EQ(sc.colorRatioMap[0], 1.0);  // the tracked luminance is the image's own
  for (uint32_t style : {2u, 3u}) {
    TRELK_Selector_SetSelectedItemIndex(root(), Find("SlS2"), style);
    Changed();
    EXPECT_EQ(sc.colorRatioMap != nullptr, style == 2) << style;
    ASSERT_NE(sc.hColorBase, nullptr);
  }
  TRELK_Selector_SetSelectedItemIndex(root(), Find("SlS4"), 279);
  Changed();
  EXPECT_EQ(sc.colorMatrixIndex, 279);
  ASSERT_NE(sc.hColorDisplayed, nullptr);
  Press("BtKp");
  EXPECT_NE(state()->hImage, nullptr);
  EXPECT_EQ(sc.hColorSource, nullptr);
  EXPECT_EQ(sc.colorRatioMap, nullptr);
}

}  // namespace
