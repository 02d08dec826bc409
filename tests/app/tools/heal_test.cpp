// Heal: the 90 % rule, the grown repair map, the removal of a masked
// satellite trail, and the form with its real layout (defaults, mask
// popups, the preview that starts by itself, Keep and Cancel).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/job/job.h"
#include "app/main_form/main_form.h"
#include "app/mask/mask.h"
#include "app/tool/tool_conventions.h"
#include "app_fixture.h"
#include "image/core/workers.h"
#include "image/repair/resynth.h"
#include "tool_test_support.h"
#include "tools/heal/heal.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/widgets/applet.h"
#include "ui/widgets/button.h"
#include "ui/widgets/level_setter.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/selector.h"

namespace {

// Builds synthetic skies and masks with known pixels, so a heal can be judged by numbers instead
// of by eye. The first tests call the count, map and run functions directly with a fixed seed. The
// HealForm tests then enter the tool through its real form, press its controls through the
// handlers, and let the kit settle before they read the shared state. In that state the working
// copy, hHealWorking, shows how far a session has come: null before the first job, set while a
// preview exists, null again once the tool is left.
typedef Velmora_VIB_Sample Sample;
constexpr Sample kSky = M / 5;
constexpr Sample kNoise = M / 100;
constexpr Sample kTrail = M / 10 * 8;

// Uses integer division, so the centre row rises by one every two columns: at x = 40 it is 40 / 2
// + 10 = 30, and rows 29, 30 and 31 count as trail.
bool OnTrail(int32_t x, int32_t y) { return std::abs(y - (x / 2 + 10)) <= 1; }

// A noisy sky crossed by a bright 3-pixel trail.
Velmora_VIB* Sky(int32_t w, int32_t h, bool trail) {
  Velmora_VIB* im = Velmora_VIB_New(w, h);
  // The generator restarts from the same state on each call, so two skies of one size have
  // identical noise.
  uint64_t s = 42;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(im, x, y);
      for (Sample* p : {im->red, im->green, im->blue}) {
        // Advances for every sample, trail or not, so the sky around the trail is the same whether
        // or not a trail is drawn. The unsigned product is meant to wrap.
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // The noise lies in 0 .. kNoise - 1 and is only added, so a sky sample is never below kSky
        // and averages about kSky + kNoise / 2.
        p[i] = trail && OnTrail(x, y) ? kTrail : kSky + Sample((s >> 33) % uint64_t(kNoise));
      }
    }
  return im;
}

// A mask whose first `tagged` pixels in row order are set (or those of a predicate).
template <typename F>
Velmora_Mask* MaskWhere(int32_t w, int32_t h, F on) {
  // Only tagged pixels are written below. The rest keep what Velmora_VIB_New gave them, so the
  // mask relies on a new image being zero.
  Velmora_Mask* m = Velmora_VIB_New(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (on(x, y)) {
        const uint32_t i = Velmora_VIB_Index(m, x, y);
        m->red[i] = m->green[i] = m->blue[i] = m->maxValue;
      }
  return m;
}
Velmora_Mask* FirstPixels(int32_t w, int32_t h, int64_t tagged) {
  // Counts pixels row by row: with w = 40 and tagged = 80, rows 0 and 1 are set. A count of 0 tags
  // nothing.
  return MaskWhere(w, h, [=](int32_t x, int32_t y) { return int64_t(y) * w + x < tagged; });
}

Velmora_OrbHeal_Params Defaults() {
  Velmora_OrbHeal_Params p;
  // Clears the fields not named below, so each test starts from the same settings and changes only
  // what it is about.
  std::memset(&p, 0, sizeof p);
  p.growRadius = 1, p.patchIndex = 1, p.randomTries = 0, p.sourceFlag = 0, p.brightnessLimit = 1.0;
  p.searchRadius = 200;
  return p;
}

}  // namespace

// The limit itself already counts as too many: 90 of 100 is refused, 89 is not. The 4000 x 3000
// rows put one pixel on each side of 10,800,000, where a rounded percentage could no longer tell
// them apart.
TEST(Heal, NinetyPercentRuleIsExact) {
  struct Case {
    int64_t n;
    int32_t w, h;
    bool tooMany;
  } cases[] = {{90, 10, 10, true},    {89, 10, 10, false}, {900, 100, 10, true},         {899, 100, 10, false},
               {1000, 100, 10, true}, {0, 100, 10, false}, {10800000, 4000, 3000, true}, {10799999, 4000, 3000, false}};
  for (const Case& c : cases) EXPECT_EQ(Velmora_Heal_TooManyTagged(c.n, c.w, c.h), c.tooMany) << c.n;
}

TEST(Heal, RepairMapOfTheGrownMask) {
  struct Case {
    int32_t px, py, grow;
    // Growing by r turns one pixel into a square of side 2r + 1, cut at the image border. In the
    // middle, r = 2 gives 25; in the corner (0, 0) only columns and rows 0 .. 2 remain, 9 pixels;
    // at (19, 15) r = 1 leaves 2 x 2 = 4.
    int64_t count;
  } cases[] = {{10, 8, 0, 1}, {10, 8, 1, 9}, {10, 8, 2, 25}, {0, 0, 2, 9}, {19, 15, 1, 4}};
  for (const Case& c : cases) {
    Velmora_Mask* m = MaskWhere(20, 16, [&](int32_t x, int32_t y) { return x == c.px && y == c.py; });
    std::vector<uint8_t> map;
    EXPECT_EQ(Velmora_Heal_BuildMap(m, c.grow, map), c.count) << c.px << "," << c.py << " r" << c.grow;
    // Has to hold before the loop indexes the map, which is packed at one byte per pixel without
    // row padding.
    ASSERT_EQ(map.size(), 20u * 16u);
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 20; ++x) {
        // Both distances are tested separately, so the grown shape is a square and not a disc. In
        // the map 0 marks a pixel to repair and 0xFF one to keep, the reverse of the mask.
        const bool inside = std::abs(x - c.px) <= c.grow && std::abs(y - c.py) <= c.grow;
        ASSERT_EQ(map[size_t(y) * 20 + size_t(x)], inside ? 0 : 0xFF) << x << "," << y;
      }
    Velmora_VIB_Free(m);
  }
}

TEST(Heal, MaskedTrailIsReplacedBySky) {
  const int32_t w = 120, h = 80;
  Velmora_VIB* im = Sky(w, h, true);
  Velmora_Mask* mask = MaskWhere(w, h, OnTrail);
  // The fill makes random choices, so a fixed seed makes the figures below repeatable. It is set
  // back to 0 straight after the run, so that later tests do not inherit it.
  Velmora_VIB_HealResynth_SetSeed(7);
  Velmora_VIB* out = Velmora_Heal_Run(im, mask, Defaults(), nullptr, nullptr);
  Velmora_VIB_HealResynth_SetSeed(0);
  ASSERT_NE(out, nullptr);
  double sum = 0;
  int64_t n = 0;
  Sample highest = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Measures the trail pixels alone. Untouched sky would pull the mean towards the expected
      // value and hide a poor repair.
      if (!OnTrail(x, y)) continue;
      const uint32_t i = Velmora_VIB_Index(out, x, y);
      for (const Sample* p : {out->red, out->green, out->blue}) {
        sum += double(p[i]);
        highest = std::max(highest, p[i]);
        ++n;
      }
    }
  ASSERT_GT(n, 0);
  // The residual inside the trail is the sky's level, not the trail's.
  const double sky = double(kSky) + double(kNoise) / 2;
  // The mean must lie within 0.01 M of 0.205 M. If one trail pixel in fifty stayed at 0.8 M, the
  // mean would move by about 0.012 M and fail.
  EXPECT_LT(std::fabs(sum / double(n) - sky), double(kNoise)) << sum / double(n) / double(M);
  // Catches what the mean can miss: a single leftover trail sample at 0.8 M is far above this
  // limit of about 0.23 M.
  EXPECT_LT(highest, kSky + 3 * kNoise);
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(mask);
  Velmora_VIB_Free(im);
}

TEST(Heal, NothingToHealGivesNoImage) {
  Velmora_VIB* im = Sky(40, 30, false);
  Velmora_Mask* empty = Velmora_VIB_New(40, 30);
  // 1080 of 1200 pixels, exactly 90 %, which the rule already refuses.
  Velmora_Mask* most = FirstPixels(40, 30, 40 * 30 * 9 / 10);
  // Its width differs from the image's, so it is the size that rules this mask out; five tagged
  // pixels would otherwise be few enough.
  Velmora_Mask* small = FirstPixels(20, 30, 5);
  // Grown by 10 the few pixels of a corner cover less than 90 %, two rows grown cover more.
  Velmora_Mask* rows = FirstPixels(40, 30, 80);
  Velmora_OrbHeal_Params p = Defaults();
  // Without growth the counts stay exactly as tagged, so each null below has the one cause its
  // mask was built for.
  p.growRadius = 0;
  EXPECT_EQ(Velmora_Heal_Run(im, nullptr, p, nullptr, nullptr), nullptr);
  EXPECT_EQ(Velmora_Heal_Run(im, empty, p, nullptr, nullptr), nullptr);
  EXPECT_EQ(Velmora_Heal_Run(im, most, p, nullptr, nullptr), nullptr);
  EXPECT_EQ(Velmora_Heal_Run(im, small, p, nullptr, nullptr), nullptr);
  // The two tagged rows become 12 of 30, that is 480 of 1200 pixels or 40 %, well under the limit.
  p.growRadius = 10;
  // Rows 0 and 1 grown by 10: rows 0 .. 11 of 30, healable.
  Velmora_VIB* healed = Velmora_Heal_Run(im, rows, p, nullptr, nullptr);
  EXPECT_NE(healed, nullptr);
  Velmora_VIB_Free(healed);
  // A stop asked by the callback gives nothing either.
  auto stop = [](void*, int32_t, int32_t) { return 1; };
  p.growRadius = 0;
  // With 80 of 1200 pixels tagged the mask itself is acceptable, so the null comes from the stop.
  EXPECT_EQ(Velmora_Heal_Run(im, rows, p, stop, nullptr), nullptr);
  for (Velmora_VIB* v : {im, empty, most, small, rows}) Velmora_VIB_Free(v);
}

// The resynthesis runs on the tagged area widened by the margin: the same
// pixels as a run on the whole image (one worker, one seed), and outside that
// part the image exactly as it was.
TEST(Heal, WorkOnTheTaggedPartMatchesTheWholeImage) {
  // The comparison is sample for sample, so both runs must use their random numbers in the same
  // order, which several workers would not guarantee.
  Velmora_VIB_Workers_OverrideCount(1);
  const int32_t w = 240, h = 220;
  Velmora_VIB* im = Sky(w, h, true);
  auto hole = [](int32_t x, int32_t y) { return x >= 110 && x < 130 && y >= 100 && y < 120; };
  Velmora_Mask* mask = MaskWhere(w, h, hole);
  Velmora_OrbHeal_Params p = Defaults();
  // These values appear again as literals in the direct call further down (4 tries, radius 10),
  // and growth 0 matches the map built there. Change them together.
  p.growRadius = 0, p.searchRadius = 10, p.randomTries = 4;
  const int32_t m = Velmora_Heal_Margin(p);
  // If the 20-pixel hole and its two margins filled the width, both runs would work on the same
  // columns and the comparison would prove little. Margins up to 109 pass.
  ASSERT_LT(20 + 2 * m, w);
  Velmora_VIB_HealResynth_SetSeed(11);
  Velmora_VIB* part = Velmora_Heal_Run(im, mask, p, nullptr, nullptr);
  std::vector<uint8_t> map;
  Velmora_Heal_BuildMap(mask, 0, map);
  // The first run has used up random numbers, so the second needs the seed set again to start from
  // the same point.
  Velmora_VIB_HealResynth_SetSeed(11);
  Velmora_VIB* whole = Velmora_VIB_HealResynth(im, nullptr, nullptr, map.data(), 3, 1, 0.5, 1.0, 4, 0, 10);
  Velmora_VIB_HealResynth_SetSeed(0);
  Velmora_VIB_Workers_OverrideCount(0);
  ASSERT_NE(part, nullptr);
  int64_t same = 0, tagged = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(im, x, y);
      // The hole covers x 110 .. 129 and y 100 .. 119; this is that box widened by m on each side.
      const bool inside = x >= 110 - m && x < 130 + m && y >= 100 - m && y < 120 + m;
      if (!inside) {
        ASSERT_EQ(part->red[i], im->red[i]) << x << "," << y;
        ASSERT_EQ(part->blue[i], im->blue[i]) << x << "," << y;
      } else if (hole(x, y)) {
        ++tagged;
        same += part->red[i] == whole->red[i] && part->green[i] == whole->green[i] && part->blue[i] == whole->blue[i];
      }
    }
  EXPECT_EQ(same, tagged);
  Velmora_VIB_Free(whole);
  Velmora_VIB_Free(part);
  Velmora_VIB_Free(mask);
  Velmora_VIB_Free(im);
}

namespace {

constexpr uint32_t kHealForm = TRELK_OBJECT_ID("FmHe");

struct HealForm : apptest::ShellTest {
  HealForm() {
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    TRELK_XMLLoader_LoadResource(root(), "Velmora_OrbHeal_MainForm.xml", nullptr);
    state()->bReadyForNextUIThread = 1;
  }
  // A test may end with the tool still open, so Cancel is pressed before the mask goes. The
  // pointer is cleared because the state outlives this body and is still used by the base class.
  ~HealForm() override {
    Leave("BtCl");
    Velmora_VIB_Free(state()->hMask);
    state()->hMask = nullptr;
    FreeUndo();
  }
  Velmora_OrbHeal_State& he() { return state()->tools.OrbHeal; }
  // The last argument sets how far the kit runs after entry. FirstJobMakesTheWorkingCopy passes 0
  // to see the form before its first job has finished.
  void Enter(Velmora_VIB* image, Velmora_Mask* mask) { EnterTool(image, mask, Application_Velmora_OrbHeal_Init, 10); }
  // The array of five takes exactly a four-letter literal plus its terminator, so an id of the
  // wrong length does not compile.
  TRELK_Object* Find(const char (&id)[5]) {
    return Application_Velmora_Tool_Find(root(), kHealForm, TRELK_OBJECT_ID(id));
  }
  uint32_t ActiveId() {
    TRELK_Object* f = TRELK_Form_GetActiveForm(root());
    return f ? f->id : 0u;
  }
  bool Emphasised(const char (&id)[5]) { return static_cast<TRELK_Button*>(Find(id)->type_data)->emphasised != 0; }
  // Presses the button only while a working copy exists, so it does nothing when the tool has
  // already been left. That lets the destructor call it after every test.
  void Leave(const char (&id)[5]) {
    if (TRELK_Object* b = Find(id); b && he().hHealWorking) Application_Velmora_OrbHeal_ButtonHandler(root(), b);
    Settle();
  }
  void Settle() { ShellTest::Settle(10); }
};

}  // namespace

TEST_F(HealForm, SetterLimitsFollowTheImage) {
  struct Case {
    int32_t w, h;
    // The maximum is the longer side of the image, and the level is 200 cut to that maximum: 150 x
    // 100 gives 150 and 150, 120 x 400 gives 400 and 200.
    uint32_t max, level;
  } cases[] = {{150, 100, 150, 150}, {120, 400, 400, 200}};
  for (const Case& c : cases) {
    // Ten tagged pixels are neither none nor too many, so the form itself is active and no popup
    // covers it.
    Enter(Velmora_VIB_New(c.w, c.h), FirstPixels(c.w, c.h, 10));
    ASSERT_EQ(ActiveId(), kHealForm);
    EXPECT_EQ(TRELK_LevelSetter_GetMaxLevel(root(), Find("LvS4")), c.max);
    EXPECT_EQ(TRELK_LevelSetter_GetLevel(root(), Find("LvS4")), c.level);
    EXPECT_EQ(TRELK_LevelSetter_GetLevel(root(), Find("LvS1")), 0u);
    EXPECT_EQ(TRELK_LevelSetter_GetLevel(root(), Find("LvS3")), 100u);
    EXPECT_EQ(TRELK_Selector_GetSelectedItemIndex(root(), Find("SlS1")), 1);
    EXPECT_EQ(TRELK_Selector_GetSelectedItemIndex(root(), Find("SlS2")), 0);
    Leave("BtCl");
  }
}

TEST_F(HealForm, MaskPopupsAndTheButtonsEmphasis) {
  // 100 x 10 pixels: 900 tagged is exactly 90 %.
  struct Case {
    const char* what;
    int64_t tagged;  // -1: no mask
    uint32_t active;
    // Off only for the full mask. At exactly 90 % the popup appears but the button is still
    // emphasised, so the two do not follow the same limit.
    bool emphasis;
  } cases[] = {{"no mask", -1, TRELK_OBJECT_ID("Mask"), true},
               {"empty", 0, TRELK_OBJECT_ID("Mask"), true},
               {"89.9 %", 899, kHealForm, true},
               {"90 %", 900, TRELK_OBJECT_ID("Too "), true},
               {"full", 1000, TRELK_OBJECT_ID("Too "), false}};
  for (const Case& c : cases) {
    // A null mask and a mask without tagged pixels are separate inputs that must lead to the same
    // popup.
    Enter(Velmora_VIB_New(100, 10), c.tagged < 0 ? nullptr : FirstPixels(100, 10, c.tagged));
    EXPECT_EQ(ActiveId(), c.active) << c.what;
    EXPECT_EQ(Emphasised("BtMs"), c.emphasis) << c.what;
    // With a popup on top the way out is the popup's own handler; otherwise it is the form's
    // Cancel button. Both must end on the main form with no working copy.
    if (c.active != kHealForm) Application_Velmora_OrbHeal_EmptyMaskButtonHandler(root(), 1);  // "Cancel"
    else Leave("BtCl");
    Settle();
    EXPECT_EQ(ActiveId(), TRELK_OBJECT_ID("MFrm")) << c.what;
    EXPECT_EQ(he().hHealWorking, nullptr);
  }
}

TEST_F(HealForm, PreviewStartsByItselfAndKeepCommitsIt) {
  Velmora_VIB_HealResynth_SetSeed(3);
  Enter(Sky(120, 80, true), MaskWhere(120, 80, OnTrail));
  ASSERT_EQ(ActiveId(), kHealForm);
  ASSERT_NE(he().hHealWorking, nullptr);
  // Taken once and used for the original, the preview and the kept image, which all have the same
  // size.
  const uint32_t on = Velmora_VIB_Index(state()->hImage, 40, 30);  // on the trail
  ASSERT_TRUE(OnTrail(40, 30));
  EXPECT_LT(he().hHealWorking->red[on], kSky + 3 * kNoise);
  // The preview must not touch the current image before Keep.
  EXPECT_EQ(state()->hImage->red[on], kTrail);
  // A change heals again with the new setting; the job's copy follows it.
  Application_Velmora_Tool_SetLevel(root(), kHealForm, TRELK_OBJECT_ID("LvS1"), 2);
  // Comes before the kit has run again, so two changes are waiting. The last one must win, and no
  // further run may be left pending.
  Application_Velmora_Tool_SetLevel(root(), kHealForm, TRELK_OBJECT_ID("LvS1"), 3);
  Settle();
  EXPECT_EQ(he().healJob.growRadius, 3);
  EXPECT_EQ(he().bHealRedo, 0);
  // Before/After shows the current image; Keep still commits the healed copy.
  Application_Velmora_OrbHeal_ButtonHandler(root(), Find("BtOr"));
  // Remembered before Keep so that the test can show the working copy itself becomes the current
  // image, by pointer and not as a duplicate.
  Velmora_VIB* healed = he().hHealWorking;
  Leave("BtKp");
  Velmora_VIB_HealResynth_SetSeed(0);
  EXPECT_EQ(ActiveId(), TRELK_OBJECT_ID("MFrm"));
  EXPECT_EQ(state()->hImage, healed);
  EXPECT_LT(state()->hImage->red[on], kSky + 3 * kNoise);
  // Away from the form, its controls start nothing: the applet has no handler.
  TRELK_Object* applet = Find("ApHe");
  ASSERT_NE(applet, nullptr);
  EXPECT_EQ(static_cast<TRELK_Applet*>(applet->type_data)->handler, nullptr);
}

// The launch shows the image and leaves the working copy to the first job:
// with nothing to heal, the copy it hands over is the image sample for sample.
TEST_F(HealForm, FirstJobMakesTheWorkingCopy) {
  Velmora_VIB* image = Sky(37, 21, false);
  EnterTool(image, FirstPixels(37, 21, 0), Application_Velmora_OrbHeal_Init, 0);
  TRELK_Object* view = Find("VwSW");
  ASSERT_NE(view, nullptr);
  // The view holds the address of an image handle, not an image, so the test compares which handle
  // it points to.
  auto shown = [&] { return static_cast<TRELK_VelmoraPictureView*>(view->type_data)->image; };
  EXPECT_EQ(shown(), &state()->hImage);
  Settle();
  ASSERT_NE(he().hHealWorking, nullptr);
  EXPECT_EQ(shown(), &he().hHealWorking);
  // The job has given its copy away, so only hHealWorking refers to it now.
  EXPECT_EQ(he().hHealJobWorking, nullptr);
  for (int32_t y = 0; y < 21; ++y)
    for (int32_t x = 0; x < 37; ++x) {
      // Each image gets its own index, so the comparison does not assume that both store their
      // rows alike.
      const uint32_t i = Velmora_VIB_Index(image, x, y), j = Velmora_VIB_Index(he().hHealWorking, x, y);
      ASSERT_EQ(he().hHealWorking->red[j], image->red[i]);
      ASSERT_EQ(he().hHealWorking->green[j], image->green[i]);
      ASSERT_EQ(he().hHealWorking->blue[j], image->blue[i]);
    }
  // Nothing is tagged, so the empty-mask popup is in front and the tool is left through it.
  Application_Velmora_OrbHeal_EmptyMaskButtonHandler(root(), 1);  // "Cancel"
  Settle();
}

// The Mask button leaves for the mask editor with return code 11 and lets the
// working copy go; the editor's Cancel comes back into the tool, which heals
// at once with the controls as they were.
TEST_F(HealForm, MaskButtonReturnsThroughTheEditorAndHeals) {
  Velmora_VIB_HealResynth_SetSeed(5);
  Enter(Sky(120, 80, true), MaskWhere(120, 80, OnTrail));
  // Differs from the entry level of 0, so the later checks can tell a kept setting from a reset
  // one.
  Application_Velmora_Tool_SetLevel(root(), kHealForm, TRELK_OBJECT_ID("LvS1"), 2);
  Settle();
  Application_Velmora_OrbHeal_ButtonHandler(root(), Find("BtMs"));
  kit.Run();
  EXPECT_EQ(ActiveId(), TRELK_OBJECT_ID("FSE2"));
  EXPECT_EQ(state()->tools.OrbExtract.maskReturnCode, 11);
  EXPECT_EQ(he().hHealWorking, nullptr);
  // Cleared for the trip to the editor and set again after the return; the level of 2 surviving
  // shows that this return does not load the defaults.
  EXPECT_EQ(state()->tools.bFreshEntry, 0);
  TRELK_Object* cancel = TRELK_Button_FindButtonWithLabel(root(), root()->active_object, "Cancel");
  ASSERT_NE(cancel, nullptr);
  static_cast<TRELK_Button*>(cancel->type_data)->handler(root(), cancel);
  Settle();
  Velmora_VIB_HealResynth_SetSeed(0);
  EXPECT_EQ(ActiveId(), kHealForm);
  EXPECT_EQ(state()->tools.bFreshEntry, 1);
  EXPECT_EQ(TRELK_LevelSetter_GetLevel(root(), Find("LvS1")), 2u);
  // Shows that the job which ran after the return read the kept control, not just that the control
  // still displays 2.
  EXPECT_EQ(he().healJob.growRadius, 2);
  ASSERT_NE(he().hHealWorking, nullptr);
  EXPECT_LT(he().hHealWorking->red[Velmora_VIB_Index(state()->hImage, 40, 30)], kSky + 3 * kNoise);
}
