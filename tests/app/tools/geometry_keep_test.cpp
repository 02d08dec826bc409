// Keep of the geometry tools through their real forms, with a mask and
// tracking on: what is committed is the preview last shown, and the mask and
// the tracked slots follow it; a Keep before any preview commits the copy.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/job/job.h"
#include "app/tool/tool_conventions.h"
#include "app_fixture.h"
#include "image/geometry/rotate.h"
#include "image/tone/levels.h"
#include "kit_harness.h"
#include "tools/crop/crop.h"
#include "tools/lens/lens.h"
#include "tools/rotate/rotate.h"
#include "tracking_fixture.h"
#include "ui/layout/layout_loader.h"
#include "ui/text/label.h"

namespace {

using tracking_test::Pattern;
using tracking_test::SamePlanes;

struct GeometryKeep : tracking_test::Fixture {
  KitHarness kit{640, 480, 0, sizeof(Velmora_State)};
  TRELK_Root* root() { return kit.root(); }
  Velmora_State* state() { return static_cast<Velmora_State*>(kit.root()->user_data); }

  void SetUp() override {
    tracking_test::Fixture::SetUp();
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    Velmora_State* s = state();
    s->hImage = Pattern(40, 30, 7);
    s->hMask = Velmora_VIB_New(40, 30);
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 12; ++x) {
        const uint32_t i = Velmora_VIB_Index(s->hMask, x, y);
        s->hMask->red[i] = s->hMask->green[i] = s->hMask->blue[i] = s->hMask->maxValue;
      }
    s->bTracking = 1;
    s->bReadyForNextUIThread = 1;
    Application_Velmora_Track_InvalidateAll(root());  // as at start-up: twelve empty files
    Velmora_VIB* slot = Pattern(40, 30, 8);
    Application_Velmora_Track_SaveRGB(root(), 2, 0, slot);
    Velmora_VIB_Free(slot);
    Application_Velmora_TrackIDLink_Set(root(), 2, 0, 5);
  }
  void TearDown() override {
    apptest::EndState(state());
    EXPECT_TRUE(Messages().empty());
    tracking_test::Fixture::TearDown();
  }
  void Settle() { apptest::SettleKit(kit, 10); }
  TRELK_Object* Find(uint32_t form, uint32_t id) { return Application_Velmora_Tool_Find(root(), form, id); }
};

// The angle moves on and Keep is pressed before that preview is shown: the
// previous preview is committed, and mask and slots are turned by its angle
// as the turns of the image library make them (the quarter turn and a free
// angle, whose slots are turned plane by plane).
struct RotateKeepCase {
  int32_t shown, pending;
};

class RotateKeep : public GeometryKeep, public ::testing::WithParamInterface<RotateKeepCase> {};

TEST_P(RotateKeep, CommitsTheShownPreviewAndTurnsMaskAndSlotsAlike) {
  constexpr uint32_t kForm = TRELK_OBJECT_ID("FSRo");
  const RotateKeepCase c = GetParam();
  Velmora_VIB* original = Velmora_VIB_Clone(state()->hImage);
  Velmora_VIB* wantMask = Velmora_Rotate_Mask(state()->hMask, c.shown);
  Velmora_VIB* storedSlot = Application_Velmora_Track_LoadRGB(root(), 2, 0);
  Application_Velmora_OrbRotate_Init(root());
  Settle();
  Application_Velmora_Tool_SetLevel(root(), kForm, TRELK_OBJECT_ID("LvS1"), uint32_t(c.shown));
  Application_Velmora_OrbRotate_Process(root());
  Settle();
  ASSERT_EQ(state()->tools.OrbRotate.rotateKeptLevel, c.shown);
  Application_Velmora_Tool_SetLevel(root(), kForm, TRELK_OBJECT_ID("LvS1"), uint32_t(c.pending));
  Application_Velmora_OrbRotate_Process(root());
  Application_Velmora_OrbRotate_ButtonHandler(root(), Find(kForm, TRELK_OBJECT_ID("BtKp")));
  Settle();

  Velmora_VIB* want = Velmora_Rotate_ByLevel(original, nullptr, nullptr, c.shown);
  Velmora_VIB_Cap(want, want->maxValue);
  EXPECT_TRUE(SamePlanes(state()->hImage, want));
  EXPECT_TRUE(SamePlanes(state()->hMask, wantMask));
  EXPECT_TRUE(SamePlanes(state()->hImagePrevious, original));
  EXPECT_EQ(state()->trackingGeneration, 1);
  Velmora_VIB* slot = Application_Velmora_Track_LoadRGB(root(), 2, 1);
  ASSERT_NE(slot, nullptr);
  Velmora_VIB* wantSlot = Velmora_Rotate_ByLevel(storedSlot, nullptr, nullptr, c.shown);
  Velmora_VIB_Cap(wantSlot, wantSlot->maxValue);  // as a load gives it back
  ASSERT_EQ(slot->width, wantSlot->width);
  ASSERT_EQ(slot->height, wantSlot->height);
  int32_t worst = 0;
  for (int32_t y = 0; y < slot->height; ++y)
    for (int32_t x = 0; x < slot->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(slot, x, y);
      worst = std::max<int32_t>(worst, int32_t(std::llabs(int64_t(slot->green[i] - wantSlot->green[i]))));
    }
  EXPECT_LE(worst, 4);  // through the stored luminance / colour-difference form
  EXPECT_EQ(Application_Velmora_TrackIDLink_Get(root(), 5, 1), 2);
  EXPECT_NE(Log().find("--- Rotate\n"), std::string::npos);
  for (Velmora_VIB* v : {original, want, wantMask, storedSlot, slot, wantSlot}) Velmora_VIB_Free(v);
}

INSTANTIATE_TEST_SUITE_P(Angles, RotateKeep, ::testing::Values(RotateKeepCase{900, 450}, RotateKeepCase{100, 2700}));

// Keep before the first correction is shown: the unchanged copy, with the
// mask and the tracked data carried over as they were.
TEST_F(GeometryKeep, LensKeepBeforeAnyPreviewCommitsTheCopy) {
  constexpr uint32_t kForm = TRELK_OBJECT_ID("FSLe");
  TRELK_XMLLoader_LoadResource(root(), "Velmora_OrbLens_MainForm.xml", nullptr);
  Velmora_VIB* original = Velmora_VIB_Clone(state()->hImage);
  Velmora_VIB* mask = Velmora_VIB_Clone(state()->hMask);
  const auto bytes = SlotBytes(2, 0);
  Application_Velmora_OrbLens_Init(root());
  kit.Run();  // the setters' events start the first preview; no tick completes it
  Application_Velmora_OrbLens_ButtonHandler(root(), Find(kForm, TRELK_OBJECT_ID("BtKp")));
  Settle();
  EXPECT_TRUE(SamePlanes(state()->hImage, original));
  EXPECT_TRUE(SamePlanes(state()->hMask, mask));
  EXPECT_EQ(SlotBytes(2, 1), bytes);
  EXPECT_EQ(Application_Velmora_TrackIDLink_Get(root(), 5, 1), 2);
  EXPECT_EQ(state()->tools.OrbLens.hLensResult, nullptr);  // dropped by the completion
  Velmora_VIB_Free(original);
  Velmora_VIB_Free(mask);
}

// Mono data from a Bayer sensor with tracking on may preview the colour data
// of slot 5; without that slot the toggle leaves the preview on the luminance.
TEST_F(GeometryKeep, CropColourPreviewNeedsSlotFive) {
  constexpr uint32_t kForm = TRELK_OBJECT_ID("FSCr");
  state()->bMono = state()->bBayerUnbalanced = 1;
  Application_Velmora_Track_Invalidate(root(), 5, 0);
  Application_Velmora_OrbCrop_Init(root());
  Settle();
  TRELK_Object* label = Find(kForm, TRELK_OBJECT_ID("LbSz"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(std::string(TRELK_Label_GetText(root(), label)),
            "Click & drag to crop. New image is 40 x 30 pixels. Please check color too (courtesy AutoDev applied).");
  Velmora_OrbCrop_State& crop = state()->tools.OrbCrop;
  Velmora_VIB* luma = Velmora_VIB_Clone(crop.hCropPreview);
  TRELK_Object* toggle = Find(kForm, TRELK_OBJECT_ID("BtLU"));
  Application_Velmora_OrbCrop_ButtonHandler(root(), toggle);
  Settle();
  EXPECT_EQ(crop.hCropChroma, nullptr);
  EXPECT_EQ(crop.bCropShowsChroma, 0);
  EXPECT_TRUE(SamePlanes(crop.hCropPreview, luma));

  // With the colour data there, the preview shows them, and the toggle goes back.
  Application_Velmora_TrackIDLink_Set(root(), 2, 0, 5);
  Application_Velmora_OrbCrop_ButtonHandler(root(), toggle);
  Settle();
  ASSERT_NE(crop.hCropChroma, nullptr);
  EXPECT_EQ(crop.bCropShowsChroma, 1);
  EXPECT_FALSE(SamePlanes(crop.hCropPreview, luma));
  Application_Velmora_OrbCrop_ButtonHandler(root(), toggle);
  Settle();
  EXPECT_EQ(crop.bCropShowsChroma, 0);
  EXPECT_TRUE(SamePlanes(crop.hCropPreview, luma));
  Application_Velmora_OrbCrop_ButtonHandler(root(), Find(kForm, TRELK_OBJECT_ID("BtCl")));
  Settle();
  EXPECT_EQ(crop.hCropChroma, nullptr);
  Velmora_VIB_Free(luma);
}

}  // namespace
