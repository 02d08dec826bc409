// Colour-picked boost: the colour-distance weighting, the picked colour, the
// modes (with the explicit 0 of a zero divisor), and the form with its real
// layout: taps that accumulate through the completion of the job's code,
// Undo, Reset, Fill Mask, Done and Cancel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/job/job.h"
#include "app/main_form/main_form.h"
#include "app/mask/mask.h"
#include "app/tool/tool_conventions.h"
#include "app_fixture.h"
#include "image/core/workers.h"
#include "tool_test_support.h"
#include "tools/boost/boost.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/widgets/selector.h"

namespace {

typedef Velmora_VIB_Sample Sample;

struct Rgb {
  Sample r, g, b;
};

Velmora_VIB* Solid(int32_t w, int32_t h, Rgb c) {
  Velmora_VIB* im = Velmora_VIB_New(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(im, x, y);
      im->red[i] = c.r, im->green[i] = c.g, im->blue[i] = c.b;
    }
  return im;
}
void Set(Velmora_VIB* im, int32_t x, int32_t y, Rgb c) {
  const uint32_t i = Velmora_VIB_Index(im, x, y);
  im->red[i] = c.r, im->green[i] = c.g, im->blue[i] = c.b;
}
Rgb Get(const Velmora_VIB* im, int32_t x, int32_t y) {
  const uint32_t i = Velmora_VIB_Index(im, x, y);
  return {im->red[i], im->green[i], im->blue[i]};
}

// Left half orange, right half blue, a grey row through the middle.
Velmora_VIB* TwoColours(int32_t w, int32_t h) {
  Velmora_VIB* im = Solid(w, h, {M / 2, M / 4, M / 16});
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = w / 2; x < w; ++x) Set(im, x, y, {M / 16, M / 8, M / 2});
  for (int32_t x = 0; x < w; ++x) Set(im, x, h / 2, {M / 3, M / 3, M / 3});
  return im;
}

bool Same(const Velmora_VIB* a, const Velmora_VIB* b) {
  for (int32_t y = 0; y < a->height; ++y)
    for (int32_t x = 0; x < a->width; ++x) {
      const Rgb p = Get(a, x, y), q = Get(b, x, y);
      if (p.r != q.r || p.g != q.g || p.b != q.b) return false;
    }
  return true;
}

}  // namespace

TEST(Boost, ColourWeighting) {
  // One pixel per case against a pure orange target (V, V/2, 0).
  const int64_t V = M;
  struct Case {
    const char* what;
    Rgb pixel;
    int64_t tolerance;
    bool weighted;  // output above 0
    bool whole;     // output equals the input up to rounding
  } cases[] = {
      {"same hue, darker", {M / 4, M / 8, 0}, V / 2, true, true},
      {"same hue, bright", {M - 1, M / 2, 0}, V / 2, true, true},
      {"blue, beyond the tolerance", {0, 0, M / 2}, V / 2, false, false},
      {"black", {0, 0, 0}, V / 2, false, false},
      {"blue, within the widest tolerance", {0, 0, M / 2}, 11 * (V / 2), true, false},
      {"grey, within the widest tolerance", {M / 3, M / 3, M / 3}, 11 * (V / 2), true, false},
  };
  for (const Case& c : cases) {
    Velmora_VIB* im = Solid(1, 1, c.pixel);
    Velmora_VIB* f = OrbBoost_FilterColor(im, c.tolerance, V, V / 2, 0);
    const Rgb o = Get(f, 0, 0);
    EXPECT_EQ(o.r + o.g + o.b > 0, c.weighted) << c.what;
    if (c.whole) {
      EXPECT_LE(c.pixel.r - o.r, 4) << c.what;
      EXPECT_LE(c.pixel.g - o.g, 4) << c.what;
    }
    EXPECT_LE(o.r, c.pixel.r) << c.what;
    EXPECT_LE(o.b, c.pixel.b) << c.what;
    Velmora_VIB_Free(f);
    Velmora_VIB_Free(im);
  }
}

TEST(Boost, PickedColourAveragesTheSideNeighbours) {
  // Each pixel's value names its position: 10 x + y.
  Velmora_VIB* im = Velmora_VIB_New(4, 3);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) Set(im, x, y, {10 * x + y, 2 * (10 * x + y), 7});
  struct Case {
    int32_t x, y, pick;
    Sample sum, n;  // of the red samples taken
  } cases[] = {
      {1, 1, 1, 11, 1},                             // the pixel alone
      {1, 1, 0, 11 + 0 + 1 + 2 + 20 + 21 + 22, 7},  // not the pixels above and below
      {0, 1, 0, 1 + 10 + 11 + 12, 4},               // left column: the right-hand three
      {0, 0, 0, 0 + 10 + 11, 3},                    // corner
      {3, 2, 0, 32 + 21 + 22, 3},
  };
  for (const Case& c : cases) {
    Sample out[3];
    Velmora_Boost_PickColour(im, c.x, c.y, c.pick, out);
    EXPECT_EQ(out[0], c.sum / c.n) << c.x << "," << c.y << " pick " << c.pick;
    EXPECT_EQ(out[1], 2 * c.sum / c.n) << c.x << "," << c.y << " pick " << c.pick;
    EXPECT_EQ(out[2], 7);
  }
  Velmora_VIB_Free(im);
}

TEST(Boost, ModesStayInRangeAndLeaveFarColoursAlone) {
  Velmora_VIB* im = TwoColours(24, 16);
  for (int32_t mode = 0; mode <= 7; ++mode) {
    Velmora_VIB* out = Velmora_Boost_Apply(im, im, 3, 3, 0, mode, 0);
    ASSERT_NE(out, nullptr);
    bool changed = false;
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 24; ++x) {
        const Rgb o = Get(out, x, y), p = Get(im, x, y);
        for (Sample v : {o.r, o.g, o.b}) {
          ASSERT_GE(v, 0) << mode;
          ASSERT_LT(v, M) << mode;
        }
        changed = changed || o.r != p.r || o.g != p.g || o.b != p.b;
      }
    // Modes 0 and 1 only lighten toward the selection; the blue half lies
    // beyond the tolerance and keeps its values.
    if (mode <= 1)
      for (int32_t x = 13; x < 24; ++x) {
        const Rgb o = Get(out, x, 2), p = Get(im, x, 2);
        EXPECT_EQ(o.b, p.b) << mode;
      }
    EXPECT_EQ(changed, mode != 7) << mode;
    Velmora_VIB_Free(out);
  }
  Velmora_VIB_Free(im);
}

TEST(Boost, ZeroDivisorGivesZero) {
  // The blue half gets weight 0 from an orange pick: mode 5 divides red by
  // the weight's green and blue, mode 6 green and blue by its red. Without
  // the current image the lightness step is left out, so the zero shows.
  Velmora_VIB* im = TwoColours(24, 16);
  struct Case {
    int32_t mode;
    bool redZero, greenBlueZero;
  } cases[] = {{5, true, false}, {6, false, true}};
  for (const Case& c : cases) {
    Velmora_VIB* out = Velmora_Boost_Apply(im, nullptr, 3, 3, 0, c.mode, 1);
    const Rgb far = Get(out, 20, 2), was = Get(im, 20, 2);
    EXPECT_EQ(far.r, c.redZero ? 0 : was.r) << c.mode;
    EXPECT_EQ(far.g, c.greenBlueZero ? 0 : was.g) << c.mode;
    EXPECT_EQ(far.b, c.greenBlueZero ? 0 : was.b) << c.mode;
    // The picked colour itself has a weight: its samples stay finite and nonzero.
    const Rgb near = Get(out, 3, 3);
    EXPECT_GT(near.r, 0) << c.mode;
    EXPECT_GT(near.g, 0) << c.mode;
    Velmora_VIB_Free(out);
  }
  Velmora_VIB_Free(im);
}

namespace {

constexpr uint32_t kBoostForm = TRELK_OBJECT_ID("FSBo");

struct BoostForm : apptest::ShellTest {
  BoostForm() {
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    state()->bReadyForNextUIThread = 1;
  }
  ~BoostForm() override {
    if (Find("BtCl")) Press("BtCl");
    Velmora_VIB_Free(state()->hMask);
    state()->hMask = nullptr;
    FreeUndo();
  }
  Velmora_OrbBoost_State& bo() { return state()->tools.OrbBoost; }
  void Enter(Velmora_VIB* image, Velmora_Mask* mask) { EnterTool(image, mask, Application_Velmora_OrbBoost_Init, 6); }
  TRELK_Object* Find(const char (&id)[5]) {
    return Application_Velmora_Tool_Find(root(), kBoostForm, TRELK_OBJECT_ID(id));
  }
  uint32_t ActiveId() {
    TRELK_Object* f = TRELK_Form_GetActiveForm(root());
    return f ? f->id : 0u;
  }
  void Press(const char (&id)[5]) {
    if (TRELK_Object* b = Find(id)) Application_Velmora_OrbBoost_ButtonHandler(root(), b);
    Settle();
  }
  void Tap(int32_t x, int32_t y, int32_t pen = 1, int32_t type = TRELK_EVENT_PENDOWN) {
    Application_Velmora_OrbBoost_TapHandler(root(), Find("VwSW"), x, y, pen, type);
    Settle();
  }
  void Settle() { ShellTest::Settle(6); }
};

Velmora_Mask* FullMask(int32_t w, int32_t h) {
  Velmora_Mask* m = Velmora_VIB_New(w, h);
  Application_Velmora_MaskFill(m);
  return m;
}

}  // namespace

TEST_F(BoostForm, TapsAccumulateUndoResetDone) {
  Enter(TwoColours(24, 16), FullMask(24, 16));
  ASSERT_EQ(ActiveId(), kBoostForm);
  EXPECT_EQ(Application_Velmora_Tool_Level(root(), kBoostForm, TRELK_OBJECT_ID("LvS1")), 5u);
  EXPECT_EQ(Application_Velmora_Tool_Level(root(), kBoostForm, TRELK_OBJECT_ID("LvS2")), 0u);
  TRELK_Selector_SetSelectedItemIndex(root(), Find("SlS1"), 1);  // boost
  Settle();
  Velmora_VIB* original = Velmora_VIB_Clone(state()->hImage);

  // Taps that are not a pen-down of button 1, or lie outside, start nothing.
  Tap(3, 3, 2);
  Tap(3, 3, 1, TRELK_EVENT_PENUP);
  Tap(24, 3);
  EXPECT_EQ(bo().hBoostLast, nullptr);
  EXPECT_TRUE(Same(bo().hBoostPreview, original));

  Tap(3, 3);
  ASSERT_NE(bo().hBoostLast, nullptr);
  EXPECT_FALSE(Same(bo().hBoostPreview, original));
  EXPECT_TRUE(Same(bo().hBoostLast, original));
  Velmora_VIB* first = Velmora_VIB_Clone(bo().hBoostPreview);
  Tap(3, 3);
  EXPECT_FALSE(Same(bo().hBoostPreview, first));  // the second boost builds on the first
  EXPECT_TRUE(Same(bo().hBoostLast, first));
  Velmora_VIB* second = Velmora_VIB_Clone(bo().hBoostPreview);
  // Undo shows the first result, Undo again the second.
  Press("BtUn");
  EXPECT_TRUE(Same(bo().hBoostPreview, first));
  Press("BtUn");
  EXPECT_TRUE(Same(bo().hBoostPreview, second));
  // Reset: the current image again, the boosted one becomes last.
  Press("BtRs");
  EXPECT_TRUE(Same(bo().hBoostPreview, original));
  EXPECT_TRUE(Same(bo().hBoostLast, second));
  Press("BtUn");
  // Done commits the preview; the form is gone.
  Press("BtDn");
  EXPECT_EQ(ActiveId(), TRELK_OBJECT_ID("MFrm"));
  EXPECT_TRUE(Same(state()->hImage, second));
  EXPECT_EQ(Find("BtDn"), nullptr);
  EXPECT_EQ(bo().hBoostPreview, nullptr);
  EXPECT_EQ(bo().hBoostLast, nullptr);
  for (Velmora_VIB* v : {original, first, second}) Velmora_VIB_Free(v);
}

TEST_F(BoostForm, EmptyMaskAsksAndFillMaskMakesBoostsVisible) {
  Enter(TwoColours(24, 16), Velmora_VIB_New(24, 16));
  EXPECT_EQ(ActiveId(), TRELK_OBJECT_ID("Mask"));
  Application_Velmora_OrbBoost_EmptyMaskButtonHandler(root(), 1);  // "Fill Mask"
  EXPECT_EQ(Application_Velmora_GetMaskFilledPercentage(state()->hMask), 100);
  TRELK_Form_SetActiveForm(root(), TRELK_Object_GetHandle(root(), root()->root_object, kBoostForm));
  Velmora_VIB* original = Velmora_VIB_Clone(state()->hImage);
  TRELK_Selector_SetSelectedItemIndex(root(), Find("SlS1"), 1);
  Tap(3, 3);
  EXPECT_FALSE(Same(bo().hBoostPreview, original));
  // Cancel leaves the image as it was.
  Press("BtCl");
  EXPECT_EQ(ActiveId(), TRELK_OBJECT_ID("MFrm"));
  EXPECT_TRUE(Same(state()->hImage, original));
  Velmora_VIB_Free(original);
}

TEST_F(BoostForm, AnEmptyMaskHidesTheBoost) {
  Enter(TwoColours(24, 16), Velmora_VIB_New(24, 16));
  TRELK_Form_SetActiveForm(root(), TRELK_Object_GetHandle(root(), root()->root_object, kBoostForm));
  TRELK_Selector_SetSelectedItemIndex(root(), Find("SlS1"), 1);
  Velmora_VIB* original = Velmora_VIB_Clone(state()->hImage);
  Tap(3, 3);
  ASSERT_NE(bo().hBoostLast, nullptr);  // the job ran and completed
  EXPECT_TRUE(Same(bo().hBoostPreview, original));
  Velmora_VIB_Free(original);
}

TEST(Boost, SameResultOnOneAndOnEightWorkers) {
  Velmora_VIB* im = TwoColours(24, 40);
  for (int32_t mode : {0, 4, 5, 6}) {
    Velmora_VIB* outs[2];
    for (int k = 0; k < 2; ++k) {
      Velmora_VIB_Workers_OverrideCount(k == 0 ? 1 : 8);
      outs[k] = Velmora_Boost_Apply(im, im, 3, 3, 2, mode, 0);
    }
    Velmora_VIB_Workers_OverrideCount(0);
    EXPECT_TRUE(Same(outs[0], outs[1])) << mode;
    for (Velmora_VIB* v : outs) Velmora_VIB_Free(v);
  }
  Velmora_VIB_Free(im);
}
