// Super Structure's launch: the form shows the image while the first job
// finds the image's mode; the first result makes the image itself the Last
// view, which later results let go of without freeing it.
#include <gtest/gtest.h>

#include "app/tool/tool_conventions.h"
#include "app_fixture.h"
#include "image/analysis/stats.h"
#include "tool_test_support.h"
#include "tools/life/life.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/popups/popup.h"
#include "ui/widgets/picture_view.h"

namespace life_form_test {

constexpr uint32_t kLifeForm = TRELK_OBJECT_ID("Fm3D");

struct LifeForm : apptest::ShellTest {
  LifeForm() {
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    TRELK_XMLLoader_LoadResource(root(), "Velmora_OrbLife_MainForm.xml", nullptr);
    state()->bReadyForNextUIThread = 1;
  }
  ~LifeForm() override {
    if (TRELK_Object* b = Find(TRELK_OBJECT_ID("BtCl"))) Application_Velmora_OrbLife_ButtonHandler(root(), b);
    Settle();
    FreeUndo();
  }
  TRELK_Object* Find(uint32_t id) {
    TRELK_Object* form = TRELK_Object_GetHandle(root(), root()->root_object, kLifeForm);
    return form ? TRELK_Object_GetHandle(root(), form, id) : nullptr;
  }
};

Velmora_VIB* GradientImage() {
  Velmora_VIB* image = Velmora_VIB_New(41, 23);  // odd sizes
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      image->red[i] = Velmora_VIB_Sample((x * 977 + y * 131) % 5000) * (image->maxValue / 6000);
      image->green[i] = image->red[i] / 2 + Velmora_VIB_Sample(y) * 1000;
      image->blue[i] = image->maxValue / 8;
    }
  return image;
}

bool SamePixels(const Velmora_VIB* a, const Velmora_VIB* b) {
  if (!a || !b || a->width != b->width || a->height != b->height) return false;
  for (int32_t y = 0; y < a->height; ++y)
    for (int32_t x = 0; x < a->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(a, x, y), j = Velmora_VIB_Index(b, x, y);
      if (a->red[i] != b->red[j] || a->green[i] != b->green[j] || a->blue[i] != b->blue[j]) return false;
    }
  return true;
}

TEST_F(LifeForm, FirstJobMakesTheViewsCopyAndTheMode) {
  Velmora_VIB* image = GradientImage();
  double mode = 0;
  Velmora_VIB_MeanMedianMode(image, nullptr, nullptr, &mode);
  Velmora_VIB* copy = Velmora_VIB_Clone(image);
  EnterTool(image, nullptr, Application_Velmora_OrbLife_Init, 0);
  Velmora_OrbLife_State& life = state()->tools.OrbLife;
  TRELK_Object* view = Find(TRELK_OBJECT_ID("VwSW"));
  ASSERT_NE(view, nullptr);
  auto shown = [&] { return static_cast<TRELK_VelmoraPictureView*>(view->type_data)->image; };
  EXPECT_EQ(shown(), &state()->hImage);
  EXPECT_EQ(life.hLifeResult, nullptr);
  Settle();
  EXPECT_EQ(life.lifeOriginalMode, mode);
  ASSERT_NE(life.hLifeResult, nullptr);
  ASSERT_NE(life.hLifeLast, nullptr);
  EXPECT_EQ(shown(), &life.hLifeResult);
  for (int32_t y = 0; y < copy->height; ++y)
    for (int32_t x = 0; x < copy->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(copy, x, y), j = Velmora_VIB_Index(life.hLifeLast, x, y);
      ASSERT_EQ(life.hLifeLast->red[j], copy->red[i]);
      ASSERT_EQ(life.hLifeLast->green[j], copy->green[i]);
      ASSERT_EQ(life.hLifeLast->blue[j], copy->blue[i]);
    }
  Velmora_VIB_Free(copy);
}

// The image as the Last view (no copy of it is made) stays the image through
// later results and is neither committed nor freed by Keep or Cancel.
TEST_F(LifeForm, ImageAsLastViewIsLetGoOfByLaterResultsKeepAndCancel) {
  for (const bool keep : {true, false}) {
    Velmora_VIB* image = GradientImage();
    Velmora_VIB* copy = Velmora_VIB_Clone(image);
    EnterTool(image, nullptr, Application_Velmora_OrbLife_Init);
    Velmora_OrbLife_State& life = state()->tools.OrbLife;
    ASSERT_EQ(life.hLifeLast, state()->hImage);
    Application_Velmora_Tool_SetLevel(root(), kLifeForm, TRELK_OBJECT_ID("LvS3"), 120);
    Application_Velmora_OrbLife_Process(root());
    Settle();
    ASSERT_NE(life.hLifeLast, nullptr);
    ASSERT_NE(life.hLifeLast, state()->hImage) << "the second result makes the first one Last";
    Velmora_VIB* result = life.hLifeResult;
    TRELK_Object* button = Find(keep ? TRELK_OBJECT_ID("BtKp") : TRELK_OBJECT_ID("BtCl"));
    ASSERT_NE(button, nullptr);
    Application_Velmora_OrbLife_ButtonHandler(root(), button);
    Settle();
    if (keep) {
      EXPECT_EQ(state()->hImage, result);
      EXPECT_EQ(state()->hImagePrevious, image);
      EXPECT_TRUE(SamePixels(state()->hImagePrevious, copy));
    } else {
      EXPECT_EQ(state()->hImage, image);
      EXPECT_TRUE(SamePixels(state()->hImage, copy));
    }
    Velmora_VIB_Free(copy);
    FreeUndo();
  }
}

// A plane refused at any point of a run (an allocation that fails although
// the memory check let the run start) gives the run up: the process goes
// on, the image and the form stay, a refusal is up ("Not enough memory", or
// the tool's own where the run asks for a plane it can do without), and the
// next run makes the same result as a run that had every plane.
TEST_F(LifeForm, APlaneRefusedAnywhereInARunGivesTheRunUp) {
  EnterTool(GradientImage(), nullptr, Application_Velmora_OrbLife_Init);
  Velmora_OrbLife_State& life = state()->tools.OrbLife;
  ASSERT_NE(life.hLifeResult, nullptr);
  Velmora_VIB* image = Velmora_VIB_Clone(state()->hImage);
  Velmora_VIB* expected = Velmora_VIB_Clone(life.hLifeResult);
  auto closePopups = [&] {
    int closed = 0;
    for (TRELK_Object* top = root()->active_object;
         top && top != TRELK_Object_GetHandle(root(), root()->root_object, kLifeForm); top = root()->active_object) {
      ASSERT_NE(TRELK_Form_GetRecord(root(), top), nullptr);
      ASSERT_NE(TRELK_Form_GetRecord(root(), top)->kind, TRELK_FORM_LAYOUT);
      TRELK_Form_Popup_Close(root(), top);
      kit.Run();
      ASSERT_LT(++closed, 3);
    }
  };
  auto run = [&] {
    Velmora_Life_FreeCaches(life);  // the run makes its structure again
    Application_Velmora_OrbLife_Process(root());
    Settle();
  };
  auto givenUp = [&] {
    ASSERT_TRUE(SamePixels(state()->hImage, image));
    ASSERT_NE(Find(TRELK_OBJECT_ID("VwSW")), nullptr);
    closePopups();
    run();
    ASSERT_EQ(root()->active_object, TRELK_Object_GetHandle(root(), root()->root_object, kLifeForm));
    ASSERT_TRUE(SamePixels(life.hLifeResult, expected));
  };
  ExpectEachRefusedPlaneGivesUp(run, givenUp, 10);
  Velmora_VIB_Free(image);
  Velmora_VIB_Free(expected);
}

}  // namespace life_form_test
