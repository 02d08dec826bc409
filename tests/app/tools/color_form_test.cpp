// The colour tool's form with its real layout: which matrix table the
// selector lists, the fresh-entry setters, the bias conventions through the
// mode selector, a white reference from the mask, and Keep through undo.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/job/job.h"
#include "app/tool/tool_conventions.h"
#include "app/tracking/tracking.h"
#include "app_fixture.h"
#include "image/analysis/stats.h"
#include "image/colour/desaturate.h"
#include "image/core/workers.h"
#include "image/tone/levels.h"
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
  // A 64 x 48 ramp from (r, g, b), or the given image (handed over).
  void Enter(bool tracking, bool bayer, Sample r = 4000, Sample g = 5000, Sample b = 6000,
             Velmora_VIB* given = nullptr) {
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    TRELK_XMLLoader_LoadResource(root(), "Velmora_OrbColor_MainForm.xml", nullptr);
    state()->hImage = given ? given : Velmora_VIB_New(64, 48);
    Velmora_VIB* img = state()->hImage;
    for (int32_t y = 0; y < 48 && !given; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        const uint32_t i = Velmora_VIB_Index(img, x, y);
        img->red[i] = r + x;
        img->green[i] = g + y;
        img->blue[i] = b;
      }
    state()->hMask = Velmora_VIB_New(img->width, img->height);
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

// Tracked slots of their own content: 2 (the base), 4 and 5 (the colours).
Velmora_VIB* ColorSlotField(int32_t w, int32_t h, Sample r, Sample g, Sample b, int32_t step) {
  Velmora_VIB* img = Velmora_VIB_New(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(img, x, y);
      img->red[i] = r + step * ((x * 7 + y * 3) % 23);
      img->green[i] = g + step * ((x + y * 5) % 17);
      img->blue[i] = b + step * ((x * 3 + y) % 29);
    }
  return img;
}

// The tracking files' stored form of an image: Y, B - Y, R - Y.
Velmora_VIB* StoredFormCopy(const Velmora_VIB* image) {
  Velmora_VIB* out = Velmora_VIB_Clone(image);
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(out); ++i) {
    const double r = double(out->red[i]), g = double(out->green[i]), b = double(out->blue[i]);
    const double Y = 0.299 * r + 0.587 * g + 0.114 * b;
    out->red[i] = Sample(Y), out->green[i] = Sample(b - Y), out->blue[i] = Sample(r - Y);
  }
  return out;
}

bool SameColorPlanes(const Velmora_VIB* a, const Velmora_VIB* b) {
  if (!a || !b || a->width != b->width || a->height != b->height) return false;
  for (int32_t y = 0; y < a->height; ++y)
    for (int32_t x = 0; x < a->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(a, x, y), j = Velmora_VIB_Index(b, x, y);
      if (a->red[i] != b->red[j] || a->green[i] != b->green[j] || a->blue[i] != b->blue[j]) return false;
    }
  return true;
}

// The launch job hands the form what the launch used to read itself: the
// analysis of slot 5 (or the image) behind the saturation and bias ranges,
// the before view, the white reference of the tracked colours, and a first
// result from the tracked base, colours and ratios, on one worker and on
// several (the slot files are written after the cases without them).
TEST_F(ColorForm, LaunchJobGivesTheSettersViewsAndResultOfTheTrackedData) {
  struct Case {
    bool tracking, slots;
    int32_t workers;
  };
  for (const Case& c : {Case{false, false, 2}, Case{true, false, 4}, Case{true, true, 1}, Case{true, true, 3}}) {
    SCOPED_TRACE(std::to_string(c.tracking) + " " + std::to_string(c.slots) + " " + std::to_string(c.workers));
    Velmora_VIB_Workers_OverrideCount(c.workers);
    const int32_t w = 37, h = 21;  // odd sizes
    state()->hImage = ColorSlotField(w, h, 4000, 5000, 6000, 40);
    state()->bTracking = c.tracking;
    state()->bSeparateColor = c.slots;
    if (c.slots) {
      const int32_t steps[3] = {31, 17, 53};
      const Sample bases[3][3] = {{3000, 6000, 4500}, {2500, 2600, 2700}, {7000, 3000, 5000}};
      int k = 0;
      for (int slot : {2, 4, 5}) {
        Velmora_VIB* field = ColorSlotField(w, h, bases[k][0], bases[k][1], bases[k][2], steps[k]);
        Application_Velmora_Tool_SaveTrackSlot(root(), slot, field);
        Velmora_VIB_Free(field);
        ++k;
      }
    }
    const auto load = [&](int slot) {
      Velmora_VIB* image =
          c.tracking ? Application_Velmora_Track_Load_Internal(nullptr, slot, state()->trackingGeneration, 1) : nullptr;
      EXPECT_EQ(image != nullptr, c.slots) << slot;
      return image ? image : Velmora_VIB_Clone(state()->hImage);
    };
    Velmora_VIB* analysed = load(5);
    double sat = 0, ratio = 1;
    Velmora_Color_Analyse(analysed, &sat, &ratio);
    Velmora_VIB* beforeMax = Velmora_VIB_MaxRGBMap(c.slots ? analysed : state()->hImage);
    Velmora_VIB* source = load(5);
    Velmora_VIB* base = load(2);
    if (c.tracking) Velmora_VIB_Cap(source, source->maxValue - 1), Velmora_VIB_Cap(base, base->maxValue - 1);

    Enter(c.tracking, false, 0, 0, 0, state()->hImage);
    Velmora_OrbColor_State& sc = state()->tools.OrbColor;
    EXPECT_EQ(TRELK_LevelSetter_GetMaxLevel(root(), Find("LvS4")), Velmora_Color_SaturationMaximum(sat));
    for (TRELK_Object* bias : {Find("LvS7"), Find("LvS6"), Find("LvS5")})
      EXPECT_EQ(TRELK_LevelSetter_GetMaxLevel(root(), bias), Velmora_Color_BiasMaximum(ratio));
    EXPECT_EQ(Level("LvS4"), c.tracking ? 200 : 100);
    EXPECT_TRUE(SameColorPlanes(sc.hColorBeforeMaxRGB, beforeMax));
    EXPECT_TRUE(SameColorPlanes(sc.hColorSource, source));
    // The base gives the job its frame alone: the colours are the source's.
    ASSERT_NE(sc.hColorBase, nullptr);
    EXPECT_EQ(sc.hColorBase->red, nullptr);
    EXPECT_EQ(sc.hColorBase->maxValue, base->maxValue);
    EXPECT_EQ(sc.hColorBase->stride, base->stride);
    if (c.tracking) {
      // The ratio map of the whole stored-form loads of slot 2 and the image.
      Velmora_VIB* tracked = c.slots
                                 ? Application_Velmora_Track_Load_Internal(nullptr, 2, state()->trackingGeneration, 0)
                                 : StoredFormCopy(state()->hImage);
      Velmora_VIB* other = StoredFormCopy(state()->hImage);
      std::vector<double> map(Velmora_VIB_PlaneSamples(state()->hImage));
      Velmora_Color_RatioMap(tracked, other, map.data());
      ASSERT_NE(sc.colorRatioMap, nullptr);
      EXPECT_TRUE(std::equal(map.begin(), map.end(), sc.colorRatioMap));
      Velmora_VIB_Free(tracked);
      Velmora_VIB_Free(other);
    }
    if (c.tracking) {
      int32_t levels[3];
      ASSERT_TRUE(Velmora_Color_WhiteReferenceLevels(source, state()->hMask, w, h, state()->hImage->maxValue, levels));
      EXPECT_EQ(Level("LvS7"), levels[0]);
      EXPECT_EQ(Level("LvS6"), levels[1]);
      EXPECT_EQ(Level("LvS5"), levels[2]);
    }
    // The shown result: the job on the test's own loads with the form's settings.
    Velmora_VIB* luma = Velmora_VIB_Clone(state()->hImage);
    Velmora_VIB_DesaturatePerceivedSRGBLuminance(luma);
    Velmora_ColorJob job{};
    job.base = base;
    job.source = source;
    job.image = state()->hImage;
    job.mask = state()->hMask;
    job.lumaRef = luma;
    job.ratioMap = sc.colorRatioMap;
    std::copy(sc.colorMultipliers, sc.colorMultipliers + 3, job.multipliers);
    job.highlightPower = sc.colorHighlightPower;
    job.shadowPower = sc.colorShadowPower;
    job.feather = sc.colorFeather;
    job.saturation = sc.colorSaturation;
    job.greenRemoval = sc.colorGreenRemoval;
    job.style = sc.colorStyle;
    job.compositeMode = sc.colorCompositeMode;
    job.matrixIndex = sc.colorMatrixIndex;
    job.repairRadius = sc.colorRepairRadius;
    job.tracking = c.tracking;
    Velmora_VIB* expected = Velmora_Color_RunJob(job, nullptr);
    EXPECT_TRUE(SameColorPlanes(sc.hColorDisplayed, expected));
    Velmora_VIB_Free(expected);
    Velmora_VIB_Free(luma);
    Velmora_VIB_Free(analysed);
    Velmora_VIB_Free(beforeMax);
    Velmora_VIB_Free(source);
    Velmora_VIB_Free(base);
    Press("BtCl");
    Velmora_VIB_Free(state()->hMask);
    state()->hMask = nullptr;
    Velmora_VIB_Free(state()->hImage);
    state()->hImage = nullptr;
  }
  Velmora_VIB_Workers_OverrideCount(0);
}

}  // namespace
