// LRGB's form with its real layout: the entry defaults, a run over the
// frames reaching the preview, Keep by composite mode (new image, colour set
// aside in slot 6 with slot 5 linked to it, the dataset question and its
// buttons, the new name after a dialog path longer than any fixed buffer),
// Keep without a composite, and the new name's table.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/job/job.h"
#include "app/main_form/main_form.h"
#include "app/main_form/tool_entries.h"
#include "app/mask/mask.h"
#include "app/tool/tool_conventions.h"
#include "app/undo/undo.h"
#include "app_fixture.h"
#include "host/driver.h"
#include "kit_harness.h"
#include "tool_test_support.h"
#include "tools/lrgb/lrgb.h"
#include "tracking_fixture.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/popups/popup.h"
#include "ui/widgets/selector.h"

namespace {

constexpr uint32_t kLrgbForm = TRELK_OBJECT_ID("FSLR");

std::string g_dialogName;
intptr_t GetLrgbName(HOST_Driver*, HOST_Method*, void* a) {
  *static_cast<char**>(a) = g_dialogName.empty() ? nullptr : g_dialogName.data();
  return 0;
}

// A mono frame: value v + x in every plane.
Velmora_VIB* FlatFrame(int32_t w, int32_t h, Velmora_VIB_Sample v) {
  Velmora_VIB* f = Velmora_VIB_New(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(f, x, y);
      f->red[i] = f->green[i] = f->blue[i] = (v + x) << (VELMORA_VIB_WORKING_BITS - 8);
    }
  return f;
}

struct LRGBForm : tracking_test::Fixture {
  KitHarness kit{640, 480, 0, sizeof(Velmora_State)};
  TRELK_Root* root() { return kit.root(); }
  Velmora_State* state() { return static_cast<Velmora_State*>(kit.root()->user_data); }

  void SetUp() override {
    tracking_test::Fixture::SetUp();
    g_dialogName.clear();
    HOST_Driver* d = HOST_Driver_New("filedialog");
    HOST_Driver_Method_Register(d, "FileDialog_FileGetName", GetLrgbName);
    HOST_Driver_Method_Register(d, "DESTRUCT", DriverNoOp);
    HOST_Driver_Resume(d);
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    state()->bReadyForNextUIThread = 1;
    Application_Velmora_Track_InvalidateAll(root());
  }
  void TearDown() override {
    Velmora_State* s = state();
    Velmora_OrbLRGB_State& lr = s->tools.OrbLRGB;
    for (Velmora_VIB** v : {&lr.hLRGBLuminance, &lr.hLRGBRed, &lr.hLRGBGreen, &lr.hLRGBBlue, &lr.hLRGBComposite,
                            &lr.hLRGBLuminanceResult, &lr.hLRGBPreview, &lr.hLRGBPendingPreview}) {
      Velmora_VIB_Free(*v);
      *v = nullptr;
    }
    apptest::EndState(s);
    tracking_test::Fixture::TearDown();
  }
  Velmora_OrbLRGB_State& Area() { return state()->tools.OrbLRGB; }
  TRELK_Object* Find(uint32_t id) { return Application_Velmora_Tool_Find(root(), kLrgbForm, id); }
  void Settle() { apptest::SettleKit(kit, 20); }
  // The tool with L, R, G and B frames at 60 minutes, in the composite mode.
  void EnterWithFrames(int32_t mode) {
    Application_Velmora_LaunchTool(root(), Application_Velmora_OrbLRGB_Init, true);
    Settle();
    Velmora_OrbLRGB_State& lr = Area();
    lr.hLRGBLuminance = FlatFrame(40, 30, 100);
    lr.hLRGBRed = FlatFrame(40, 30, 150);
    lr.hLRGBGreen = FlatFrame(40, 30, 60);
    lr.hLRGBBlue = FlatFrame(40, 30, 20);
    for (uint32_t id :
         {TRELK_OBJECT_ID("LvS1"), TRELK_OBJECT_ID("LvS2"), TRELK_OBJECT_ID("LvS3"), TRELK_OBJECT_ID("LvS4")})
      Application_Velmora_Tool_SetLevel(root(), kLrgbForm, id, 60);
    TRELK_Selector_SetSelectedItemIndex(root(), Find(TRELK_OBJECT_ID("SlS1")), uint32_t(mode));
    Settle();
  }
  // Keep, and its commit's job to its end.
  void Keep() {
    Application_Velmora_OrbLRGB_ButtonHandler(root(), Find(TRELK_OBJECT_ID("BtKp")));
    kit.Run();
    Settle();
  }
  // The open popup's button count, 0 when the active form is no popup of that id.
  int32_t PopupButtons(uint32_t id) {
    TRELK_Object* active = root()->active_object;
    if (!active || active->id != id) return 0;
    TRELK_Form* f = TRELK_Form_GetRecord(root(), active);
    return f ? f->button_count : 0;
  }
};

TEST_F(LRGBForm, EntryDefaultsAndARunReachesThePreview) {
  Application_Velmora_LaunchTool(root(), Application_Velmora_OrbLRGB_Init, true);
  Settle();
  ASSERT_EQ(root()->active_object, TRELK_Object_GetHandle(root(), root()->root_object, kLrgbForm));
  EXPECT_EQ(TRELK_Selector_GetSelectedItemIndex(root(), Find(TRELK_OBJECT_ID("SlS1"))), 3);
  EXPECT_EQ(TRELK_Selector_GetSelectedItemIndex(root(), Find(TRELK_OBJECT_ID("SlS2"))), 0);
  EXPECT_EQ(Area().hLRGBPreview, nullptr);  // nothing runs without a frame
  EnterWithFrames(3);
  ASSERT_NE(Area().hLRGBPreview, nullptr);
  EXPECT_EQ(Area().hLRGBPreview->width, 40);
  EXPECT_EQ(Area().lrgbExposure[0], 60.0);
  // Red, green and blue loaded: the synthesis no longer applies.
  EXPECT_EQ(Find(TRELK_OBJECT_ID("SlS2"))->event_mask & TRELK_EVENTMASK_INPUT, 0u);
}

TEST_F(LRGBForm, KeepStartsANewDatasetByMode) {
  struct Case {
    int32_t mode;
    bool mono, aside;
    int32_t buttons;  // of the dataset question
  };
  const Case cases[] = {{3, true, true, 2}, {8, true, true, 2}, {1, true, false, 2}, {0, false, false, 3}};
  // A dialog path longer than the 4096 bytes a fixed buffer would hold.
  const std::string folder = "/" + std::string(5000, 'd') + "/";
  for (const Case& c : cases) {
    g_dialogName = folder + "blue.fits";
    EnterWithFrames(c.mode);
    ASSERT_NE(Area().hLRGBComposite, nullptr) << c.mode;
    state()->bTracking = 1;
    state()->bStretched = 1;
    Keep();
    ASSERT_NE(state()->hImage, nullptr) << c.mode;
    EXPECT_EQ(Velmora_Undo_IsMono(state()->hImage) != 0, c.mono) << c.mode;
    EXPECT_EQ(state()->bSeparateColor != 0, c.aside) << c.mode;
    EXPECT_EQ(state()->bTracking, 0) << c.mode;
    EXPECT_EQ(state()->bStretched, 0) << c.mode;
    EXPECT_EQ(Application_Velmora_GetMaskFilledPercentage(state()->hMask), 100) << c.mode;
    EXPECT_EQ(std::string(state()->fileName), folder + "NewComposite.tiff") << c.mode;
    const int g = state()->trackingGeneration;
    if (c.aside) {
      EXPECT_EQ(Application_Velmora_TrackIDLink_Get(root(), 5, g), 6) << c.mode;
      Velmora_VIB* colour = Application_Velmora_Track_Load_Internal(root(), 6, g, 1);
      ASSERT_NE(colour, nullptr) << c.mode;
      EXPECT_FALSE(Velmora_Undo_IsMono(colour)) << c.mode;
      Velmora_VIB_Free(colour);
    }
    EXPECT_EQ(PopupButtons(TRELK_OBJECT_ID("Type")), c.buttons) << c.mode;
    EXPECT_EQ(Area().hLRGBComposite, nullptr);
    EXPECT_EQ(Area().hLRGBLuminanceResult, nullptr);
    EXPECT_EQ(Area().hLRGBRed, nullptr);
    EXPECT_EQ(Area().hLRGBPreview, nullptr);
    Settle();
  }
}

TEST_F(LRGBForm, KeepWithoutAComposite) {
  // Neither a composite nor an image: as Cancel, no question.
  Application_Velmora_LaunchTool(root(), Application_Velmora_OrbLRGB_Init, true);
  Settle();
  Keep();
  EXPECT_EQ(state()->hImage, nullptr);
  EXPECT_EQ(state()->hImagePrevious, nullptr);
  EXPECT_EQ(root()->active_object->id, TRELK_OBJECT_ID("MFrm"));
  // An image but no composite: nothing committed, the question about the image.
  state()->hImage = FlatFrame(20, 10, 5);
  Velmora_VIB* image = state()->hImage;
  Application_Velmora_LaunchTool(root(), Application_Velmora_OrbLRGB_Init, true);
  Settle();
  Keep();
  EXPECT_EQ(state()->hImage, image);
  EXPECT_EQ(state()->hImagePrevious, nullptr);
  EXPECT_EQ(PopupButtons(TRELK_OBJECT_ID("Type")), 2);  // a mono image
}

TEST(LRGBName, NewCompositeInTheDialogFolder) {
  struct Case {
    const char* dialog;
    const char* name;
  };
  const Case cases[] = {{nullptr, "NewComposite.tiff"},     {"", "NewComposite.tiff"},
                        {"blue.fits", "NewComposite.tiff"}, {"/data/m42/blue.fits", "/data/m42/NewComposite.tiff"},
                        {"/", "/NewComposite.tiff"},        {"/data/m42/", "/data/m42/NewComposite.tiff"}};
  for (const Case& c : cases) {
    char* name = Velmora_LRGB_CompositeName(c.dialog);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, c.name) << (c.dialog ? c.dialog : "(none)");
    std::free(name);
  }
  const std::string folder = "/" + std::string(9000, 'x') + "/";
  char* name = Velmora_LRGB_CompositeName((folder + "l.png").c_str());
  EXPECT_EQ(std::string(name), folder + "NewComposite.tiff");
  std::free(name);
}

}  // namespace
