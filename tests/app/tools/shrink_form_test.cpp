// Star shrink's form: defaults, presets, the mask questions by coverage and
// entry, and the "Auto Mask" question's Cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/job/job.h"
#include "app/tool/tool_conventions.h"
#include "app_fixture.h"
#include "host/kernel.h"
#include "tool_test_support.h"
#include "tools/shrink/shrink.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/widgets/selector.h"

namespace {

typedef Velmora_VIB_Sample Sample;
constexpr uint32_t kShrinkForm = TRELK_OBJECT_ID("FShr");

// A mask with the first `set` pixels (row-major) selected.
Velmora_VIB* MaskWith(const Velmora_VIB* image, int64_t set) {
  Velmora_VIB* m = Velmora_VIB_CloneRGB(image);
  int64_t k = 0;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x, ++k) {
      const uint32_t i = Velmora_VIB_Index(m, x, y);
      m->red[i] = m->green[i] = m->blue[i] = k < set ? m->maxValue : 0;
    }
  return m;
}

struct ShrinkForm : apptest::ShellTest {
  Velmora_OrbShrink_State& sh() { return state()->tools.OrbShrink; }
  void SetUp() override {
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    state()->hImage = Velmora_VIB_NewRGB(40, 30);
  }
  void TearDown() override {
    // A view that is the image itself owns nothing.
    for (Velmora_VIB** view : {&sh().hShrinkPreview, &sh().hShrinkLast})
      if (*view == state()->hImage) *view = nullptr;
    Application_Velmora_Tool_FreeImages(
        {&sh().hShrinkPreview, &sh().hShrinkLast, &sh().hShrinkJobResult, &sh().hShrinkMedian, &state()->hMask});
  }
  TRELK_Object* Find(const char* id) { return Application_Velmora_Tool_Find(root(), kShrinkForm, ObjectId(id)); }
  uint32_t Level(const char* id) { return Application_Velmora_Tool_Level(root(), kShrinkForm, ObjectId(id)); }
  uint32_t Active() {
    TRELK_Object* f = TRELK_Form_GetActiveForm(root());
    return f ? f->id : 0u;
  }
  void Enter(int64_t maskPixels, uint8_t fresh) {
    Application_Velmora_Tool_FreeImages({&state()->hMask});
    if (maskPixels >= 0) state()->hMask = MaskWith(state()->hImage, maskPixels);
    state()->tools.bFreshEntry = fresh;
    Application_Velmora_OrbShrink_Init(root());
    kit.Run();
  }
};

// The image as the preview and then as the Last view (no copy of it is made)
// is let go of by later results and is neither committed nor freed by Keep
// or Cancel.
TEST_F(ShrinkForm, ImageAsLastViewIsLetGoOfByLaterResultsKeepAndCancel) {
  auto finishJob = [&] {
    while (HOST_Kernel_IsNonUIThreadRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Application_Velmora_JobCompletion(root());
  };
  for (const bool keep : {true, false}) {
    Velmora_VIB* image = state()->hImage;
    for (size_t i = 0; i < Velmora_VIB_PlaneSamples(image); ++i)
      image->red[i] = image->green[i] = image->blue[i] = Velmora_VIB_Sample((i * 7919) % 1000) * 1000;
    Velmora_VIB* copy = Velmora_VIB_Clone(image);
    state()->bReadyForNextUIThread = 1;
    Enter(40 * 30 / 2, 0);  // back from the mask editor: the preview is the image, a job runs
    ASSERT_EQ(Active(), kShrinkForm);
    EXPECT_EQ(sh().hShrinkPreview, image);
    finishJob();
    ASSERT_EQ(sh().hShrinkLast, image);
    ASSERT_NE(sh().hShrinkPreview, image);
    Application_Velmora_OrbShrink_Process(root());
    finishJob();
    ASSERT_NE(sh().hShrinkLast, nullptr);
    ASSERT_NE(sh().hShrinkLast, image) << "the second result makes the first one Last";
    Velmora_VIB* result = sh().hShrinkPreview;
    Application_Velmora_OrbShrink_ButtonHandler(root(), Find(keep ? "BtKp" : "BtCl"));
    finishJob();
    EXPECT_EQ(state()->hImage, keep ? result : image);
    if (keep) {
      EXPECT_EQ(state()->hImagePrevious, image);
    }
    EXPECT_EQ(ImageHash(keep ? state()->hImagePrevious : state()->hImage), ImageHash(copy));
    EXPECT_EQ(sh().hShrinkPreview, nullptr);
    EXPECT_EQ(sh().hShrinkLast, nullptr);
    Velmora_VIB_Free(copy);
    FreeUndo();
  }
}

}  // namespace

TEST_F(ShrinkForm, DefaultsAndPresets) {
  Enter(-1, 1);
  ASSERT_NE(Find("LvS1"), nullptr);
  // A fresh launch shows the image; the first job makes the preview's copy.
  EXPECT_EQ(sh().hShrinkPreview, nullptr);
  EXPECT_EQ(sh().hShrinkLast, nullptr);
  struct Expect {
    const char* id;
    uint32_t level;
  };
  auto check = [&](const char* what, std::initializer_list<Expect> levels, int32_t mode) {
    for (const Expect& e : levels) EXPECT_EQ(Level(e.id), e.level) << what << " " << e.id;
    EXPECT_EQ(TRELK_Selector_GetSelectedItemIndex(root(), Find("SlS1")), mode) << what;
  };
  check("defaults", {{"LvS1", 1}, {"LvS2", 10}, {"LvS3", 85}, {"LvS4", 2}, {"LvS5", 5}}, 1);
  Application_Velmora_OrbShrink_ControlChangeHandler(root());
  EXPECT_EQ(sh().bShrinkReprocess, 1);  // no job can start yet: marked for a re-run
  // Once one can, the job gets the controls' values; the halo's sigma is the
  // one its label reads ("1.5 pixels").
  sh().bShrinkReprocess = 0;
  state()->bReadyForNextUIThread = 1;
  Application_Velmora_OrbShrink_ControlChangeHandler(root());
  const Velmora_ShrinkParams& job = sh().shrink;
  EXPECT_EQ(job.extraPasses, 1);
  EXPECT_EQ(job.iterations, 10);
  EXPECT_FLOAT_EQ(job.keep, 0.85f);
  EXPECT_EQ(job.medianSize, 2);
  EXPECT_DOUBLE_EQ(job.haloSigma, 1.5);
  EXPECT_EQ(job.mode, 1);
  while (HOST_Kernel_IsNonUIThreadRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Application_Velmora_JobCompletion(root());
  EXPECT_EQ(sh().hShrinkJobResult, nullptr);        // no mask: nothing made
  EXPECT_EQ(sh().hShrinkPreview, state()->hImage);  // but the preview shows the image itself
  EXPECT_EQ(sh().hShrinkLast, nullptr);
  state()->bReadyForNextUIThread = 0;
  struct Preset {
    const char* button;
    std::initializer_list<Expect> levels;
    int32_t mode;
  } presets[] = {
      {"BtP1", {{"LvS1", 2}, {"LvS2", 7}, {"LvS3", 85}, {"LvS4", 2}, {"LvS5", 5}}, 0},
      {"BtP2", {{"LvS1", 1}, {"LvS2", 1}, {"LvS3", 0}, {"LvS4", 0}, {"LvS5", 0}}, 0},
      {"BtP0", {{"LvS1", 1}, {"LvS2", 10}, {"LvS3", 85}, {"LvS4", 0}, {"LvS5", 0}}, 1},
  };
  for (const Preset& p : presets) {
    Application_Velmora_OrbShrink_ButtonHandler(root(), Find(p.button));
    kit.Run();
    check(p.button, p.levels, p.mode);
  }
}

TEST_F(ShrinkForm, MaskQuestionsFollowCoverageAndEntry) {
  const int64_t all = 40 * 30;
  struct Case {
    int64_t pixels;  // -1: no mask
    uint8_t fresh;
    const char* question;  // the popup's id, or the form's when none
  } cases[] = {
      {-1, 1, "Mask"},      {0, 0, "Mask"},       {all, 1, "Star"}, {all, 0, "Star"},
      {all - 1, 0, "FShr"}, {all - 1, 1, "Star"}, {1, 0, "FShr"},   {all / 2, 1, "Star"},
  };
  for (const Case& c : cases) {
    Enter(c.pixels, c.fresh);
    EXPECT_EQ(Active(), ObjectId(c.question)) << c.pixels << " fresh " << int(c.fresh);
    EXPECT_EQ(state()->tools.bFreshEntry, 1);
    if (Active() != kShrinkForm) TRELK_Form_DestructForm(root(), TRELK_Form_GetActiveForm(root()));
  }
}

TEST_F(ShrinkForm, AutoMaskCancelLeavesTheToolAlone) {
  Enter(40 * 30 / 2, 0);
  ASSERT_EQ(Active(), kShrinkForm);
  Application_Velmora_OrbShrink_ButtonHandler(root(), Find("BtAM"));
  kit.Run();
  ASSERT_EQ(Active(), ObjectId("Auto"));
  TRELK_Form_DestructForm(root(), TRELK_Form_GetActiveForm(root()));
  for (int32_t index : {2, 3, -1}) Application_Velmora_OrbShrink_AutoMaskButtonHandler(root(), index);
  for (int32_t index : {3, 4}) Application_Velmora_OrbShrink_CreateMaskButtonHandler(root(), index);
  kit.Run();
  EXPECT_EQ(state()->controlChangeHandler, Application_Velmora_OrbShrink_ControlChangeHandler);
  EXPECT_NE(sh().hShrinkPreview, nullptr);
  EXPECT_EQ(state()->tools.bFreshEntry, 1);
}
