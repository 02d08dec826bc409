// The stereo form with its real layout: the launch shows the image and leaves
// every copy to the jobs; a run's rendering is what the view shows and what
// Keep commits, the rendering before it what "Last" shows, also after a run
// that had them spilled (app/tool/picture_spill.h).
#include <gtest/gtest.h>

#include <algorithm>

#include "app/tool/picture_spill.h"
#include "app/tool/tool_conventions.h"
#include "app_fixture.h"
#include "host/kernel.h"
#include "image/geometry/parallax.h"
#include "tool_test_support.h"
#include "tools/stereo/stereo.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/widgets/picture_view.h"

namespace {

constexpr uint32_t kStereoForm = TRELK_OBJECT_ID("FSSS");

// A coloured gradient with a few bright points.
Velmora_VIB* StereoSky(int32_t w, int32_t h) {
  Velmora_VIB* image = Velmora_VIB_NewNoClear(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      Velmora_VIB_Sample v = Velmora_VIB_Sample(x * 3 + y) * (M / 700);
      if ((x * 11 + y * 5) % 61 == 0) v = M - 1;
      image->red[i] = v, image->green[i] = v * 2 / 3, image->blue[i] = v / 3;
    }
  return image;
}

// A run's rendering made the way the job made it with the eye views as images
// of their own: the grey terms, the depth, both views, then the rendering.
Velmora_VIB* StereoReference(const Velmora_VIB* image, const Velmora_StereoParams& p) {
  Velmora_VIB* structure = Velmora_Stereo_GreyStructureMap(image, p.structureScaleBase, nullptr);
  Velmora_VIB* volume = Velmora_Stereo_GreyVolumeBase(image, nullptr);
  Velmora_VIB* subtract = Velmora_Stereo_GreySubtractBase(image, nullptr);
  Velmora_VIB* depth = Velmora_Stereo_GreyDepth(image, structure, volume, subtract, p);
  Velmora_VIB *left = nullptr, *right = nullptr;
  Velmora_VIB_ParallaxViews(image, depth, p.stereoMaxShift, p.stereoConvergence, &left, &right);
  Velmora_VIB* e = Velmora_Stereo_Render(image, left, right, depth, p.stereoMode);
  for (Velmora_VIB* v : {structure, volume, subtract, depth, left, right}) Velmora_VIB_Free(v);
  return e;
}

bool StereoSamePicture(const Velmora_VIB* a, const Velmora_VIB* b) {
  if (!a || !b || a->width != b->width || a->height != b->height || a->maxValue != b->maxValue) return false;
  const size_t n = Velmora_VIB_PlaneSamples(a);
  return std::equal(a->red, a->red + n, b->red) && std::equal(a->green, a->green + n, b->green) &&
         std::equal(a->blue, a->blue + n, b->blue);
}

struct StereoForm : apptest::ShellTest {
  apptest::InTrackingTempFolder folder;
  // The small pictures are spilled too while a run goes, in every run.
  size_t spillMinimum = Application_Velmora_SetSpillMinimum(0);
  uint64_t spillEnvelope = Application_Velmora_SetSpillEnvelope(0);
  StereoForm() {
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    TRELK_XMLLoader_LoadResource(root(), "Velmora_OrbStereo_MainForm.xml", nullptr);
    state()->bReadyForNextUIThread = 1;
  }
  ~StereoForm() override {
    if (TRELK_Object* f = TRELK_Form_GetActiveForm(root()); f && f->id == kStereoForm) Press("BtCl");
    FreeUndo();
    Application_Velmora_SetSpillMinimum(spillMinimum);
    Application_Velmora_SetSpillEnvelope(spillEnvelope);
  }
  Velmora_OrbStereo_State& st() { return state()->tools.OrbStereo; }
  TRELK_Object* Find(const char (&id)[5]) {
    return Application_Velmora_Tool_Find(root(), kStereoForm, TRELK_OBJECT_ID(id));
  }
  void Press(const char (&id)[5]) {
    if (TRELK_Object* b = Find(id)) Application_Velmora_OrbStereo_ButtonHandler(root(), b);
    Settle(2);
  }
  Velmora_VIB** Shown() {
    TRELK_Object* view = Find("VwSW");
    return view ? static_cast<TRELK_VelmoraPictureView*>(view->type_data)->image : nullptr;
  }
  // What the main applet does on a level-changed event: the form's handler.
  void ControlsChanged() {
    if (state()->controlChangeHandler) state()->controlChangeHandler(root());
  }
  // Ticks until no run goes and none is due, and the condition holds.
  template <typename F>
  bool SettleUntil(F done, int rounds = 400) {
    for (int k = 0; k < rounds; ++k) {
      Settle(1);
      if (!HOST_Kernel_IsNonUIThreadRunning() && state()->bReadyForNextUIThread && !st().params.bRestartPending &&
          done())
        return true;
    }
    return false;
  }
};

}  // namespace

TEST_F(StereoForm, RunsShowTheirRenderingAndKeepCommitsTheLatest) {
  Velmora_VIB* image = StereoSky(161, 43);
  Velmora_VIB* original = Velmora_VIB_Clone(image);
  EnterTool(image, nullptr, Application_Velmora_OrbStereo_Init, 0);
  ASSERT_EQ(TRELK_Form_GetActiveForm(root())->id, kStereoForm);
  // The launch copies nothing: the view shows the image itself.
  EXPECT_EQ(Shown(), &state()->hImage);
  EXPECT_EQ(st().hStereoResult, nullptr);

  ControlsChanged();
  ASSERT_TRUE(SettleUntil([&] { return st().hStereoDepthMap != nullptr; }));
  EXPECT_EQ(Shown(), &st().hStereoResult);
  EXPECT_EQ(st().lastRun.stereoMaxShift, 161 / 80);
  Velmora_VIB* first = StereoReference(original, st().lastRun);
  EXPECT_TRUE(StereoSamePicture(st().hStereoResult, first));
  EXPECT_EQ(st().hStereoResult->width, 2 * 161);                      // the default pair
  EXPECT_TRUE(StereoSamePicture(st().hStereoLastPreview, original));  // "Last": the picture before the first run

  // A larger shift: the new rendering is shown, the first one becomes the last.
  Velmora_VIB* firstResult = st().hStereoResult;
  Application_Velmora_Tool_SetLevel(root(), kStereoForm, TRELK_OBJECT_ID("LvS7"), 161 / 40);
  ControlsChanged();
  ASSERT_TRUE(SettleUntil([&] { return st().lastRun.stereoMaxShift == 161 / 40; }));
  EXPECT_EQ(st().hStereoLastPreview, firstResult);
  EXPECT_TRUE(StereoSamePicture(st().hStereoLastPreview, first));
  Velmora_VIB* second = StereoReference(original, st().lastRun);
  EXPECT_TRUE(StereoSamePicture(st().hStereoResult, second));
  EXPECT_FALSE(StereoSamePicture(first, second));

  // A third run, an anaglyph: the first rendering (Last) is out of memory
  // since the second run spilled it (as the view's picture), and the second,
  // which the view showed, went out while this one ran (under an envelope of
  // nothing what else the form holds is never enough); the second is the
  // last one now, as it was, and stays in the file (the view draws it from
  // the system's cache).
  Velmora_VIB* secondResult = st().hStereoResult;
  EXPECT_TRUE(Application_Velmora_IsSpilled(firstResult->red, Velmora_VIB_PlaneSamples(firstResult)));
  EXPECT_FALSE(Application_Velmora_IsSpilled(secondResult->red, Velmora_VIB_PlaneSamples(secondResult)));
  const size_t spilled = Application_Velmora_SpilledPages();
  Application_Velmora_Tool_Select(root(), kStereoForm, TRELK_OBJECT_ID("SlS1"), 2);
  ControlsChanged();
  ASSERT_TRUE(SettleUntil([&] { return st().lastRun.stereoMode == 2; }));
  EXPECT_GE(Application_Velmora_SpilledPages() - spilled,
            3 * (Velmora_VIB_PlaneSamples(first) * sizeof(Velmora_VIB_Sample) / 4096 - 1));
  EXPECT_EQ(st().hStereoLastPreview, secondResult);
  EXPECT_TRUE(Application_Velmora_IsSpilled(secondResult->red, Velmora_VIB_PlaneSamples(secondResult)));
  EXPECT_FALSE(Application_Velmora_IsSpilled(st().hStereoResult->red, Velmora_VIB_PlaneSamples(st().hStereoResult)));
  EXPECT_TRUE(StereoSamePicture(st().hStereoLastPreview, second));
  Velmora_VIB* third = StereoReference(original, st().lastRun);
  EXPECT_TRUE(StereoSamePicture(st().hStereoResult, third));
  EXPECT_EQ(st().hStereoResult->width, 161);

  // "Last" shows the second rendering, "Before" then the image.
  Press("BtLa");
  EXPECT_EQ(Shown(), &st().hStereoLastPreview);
  EXPECT_TRUE(StereoSamePicture(*Shown(), second));
  Press("BtOr");
  EXPECT_EQ(Shown(), &state()->hImage);

  // Keep commits the latest rendering itself.
  Velmora_VIB* latest = st().hStereoResult;
  Press("BtKp");
  EXPECT_EQ(TRELK_Form_GetActiveForm(root())->id, TRELK_OBJECT_ID("MFrm"));
  EXPECT_EQ(state()->hImage, latest);
  EXPECT_TRUE(StereoSamePicture(state()->hImage, third));
  EXPECT_EQ(st().hStereoResult, nullptr);
  EXPECT_EQ(st().hStereoLastPreview, nullptr);
  EXPECT_EQ(st().hStereoDepthMap, nullptr);
  for (Velmora_VIB* v : {original, first, second, third}) Velmora_VIB_Free(v);
}
