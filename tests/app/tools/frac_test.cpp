// Fractal flux: the preview's image work on a flux made by the real
// extraction, and the main form's defaults, presets and mask popups.
#include <algorithm>
#include <cstdlib>

#include "app/mask/mask.h"
#include "app/tool/tool_conventions.h"
#include "app_fixture.h"
#include "image/analysis/stats.h"
#include "image/fractal/flux_extraction.h"
#include "tool_test_support.h"
#include "tools/frac/frac.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/widgets/selector.h"

namespace {

typedef Velmora_VIB_Sample Sample;
constexpr uint32_t kFracForm = TRELK_OBJECT_ID("FSSF");

// A stretched-looking field: a mid-grey gradient with texture and a few
// bright, slightly coloured stars.
Velmora_VIB* FracField(int32_t w, int32_t h) {
  Velmora_VIB* img = Velmora_VIB_NewNoClear(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = size_t(y) * img->stride + x;
      Sample v = M / 5 + Sample(x + 2 * y) * (M / 1000) + Sample((x * 13 + y * 7) % 17) * (M / 400);
      const bool star = (x % 11 == 5 && y % 9 == 4);
      if (star) v = M - M / 10;
      img->red[i] = v;
      img->green[i] = star ? v - M / 20 : v;
      img->blue[i] = v - v / 10;
    }
  return img;
}

Velmora_Mask* FracMask(const Velmora_VIB* image, int32_t percent) {
  Velmora_Mask* mask = Velmora_VIB_CloneRGB(image);
  const int32_t cut = image->width * percent / 100;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const size_t i = size_t(y) * mask->stride + x;
      mask->red[i] = mask->green[i] = mask->blue[i] = x < cut ? mask->maxValue : 0;
    }
  return mask;
}

Sample Luma(const Velmora_VIB* img, size_t i) {
  return Velmora_VIB_StatsLuminance(img->red[i], img->green[i], img->blue[i]);
}

struct FracTool : apptest::ShellTest {
  Velmora_OrbFrac_State& fr() { return state()->tools.OrbFrac; }

  void SetUp() override {
    // Larger than the ladder's 64-pixel top scale, so that the flux is a model,
    // not a copy.
    state()->hImage = FracField(160, 120);
    int32_t status = -1;
    fr().hFracFlux = Velmora_Fractal_ExtractFlux(state()->hImage, 0, 0, nullptr, nullptr, nullptr, &status);
    ASSERT_NE(fr().hFracFlux, nullptr);
    state()->hMask = FracMask(state()->hImage, 100);
    // The defaults of the main form.
    fr().fracNegativeGain = 0, fr().fracPositiveGain = 50;
    fr().fracSmoothRadius = fr().fracDifferenceSigma = fr().fracMaskFeather = 0.5;
    fr().fracFilterSize = 0.75;
    fr().fracStrength = 200;
    fr().fracLumaMode = 0, fr().fracLumaExponent = 1;
    fr().fracMode = 1;
  }
  void TearDown() override {
    Application_Velmora_Tool_FreeImages(
        {&fr().hFracPreview, &fr().hFracJobResult, &fr().hFracFlux, &state()->hMask, &state()->hImagePrevious});
  }
  Velmora_VIB* Preview() { return Velmora_Frac_Preview(state()); }
  // Largest difference of any colour sample from the current image.
  Sample MaxChange(const Velmora_VIB* p) {
    const Velmora_VIB* cur = state()->hImage;
    Sample d = 0;
    for (int32_t i = 0; i < cur->stride * cur->height; ++i)
      for (auto [a, b] : {std::pair{p->red, cur->red}, {p->green, cur->green}, {p->blue, cur->blue}})
        d = std::max(d, a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
    return d;
  }
};

}  // namespace

TEST_F(FracTool, NoPreviewWithoutFluxForUnknownModesOrWhenCancelled) {
  for (int32_t mode : {-1, 6, 7}) {
    fr().fracMode = mode;
    EXPECT_EQ(Preview(), nullptr) << mode;
  }
  fr().fracMode = 1;
  state()->bCancelRequested = 1;
  EXPECT_EQ(Preview(), nullptr);
  state()->bCancelRequested = 0;
  Velmora_VIB* flux = fr().hFracFlux;
  fr().hFracFlux = nullptr;
  EXPECT_EQ(Preview(), nullptr);
  fr().hFracFlux = flux;
  // A flux of another size (the image changed since) makes no preview either.
  Velmora_VIB* other = FracField(32, 120);
  fr().hFracFlux = other;
  EXPECT_EQ(Preview(), nullptr);
  fr().hFracFlux = flux;
  Velmora_VIB_Free(other);
}

TEST_F(FracTool, AnEmptyMaskKeepsTheImageInEveryModeButFive) {
  Velmora_VIB_Free(state()->hMask);
  state()->hMask = FracMask(state()->hImage, 0);
  state()->hImagePrevious = FracField(160, 120);
  for (int32_t i = 0; i < 160 * 120; ++i) state()->hImagePrevious->red[i] /= 2;
  fr().fracPositiveGain = fr().fracNegativeGain = 60;
  for (int32_t mode = 0; mode <= 5; ++mode) {
    fr().fracMode = mode;
    Velmora_VIB* p = Preview();
    ASSERT_NE(p, nullptr) << mode;
    if (mode < 5) EXPECT_EQ(MaxChange(p), 0) << mode;
    else EXPECT_GT(MaxChange(p), M / 100) << "mode 5 blends towards the previous image regardless of the mask";
    Velmora_VIB_Free(p);
  }
}

TEST_F(FracTool, GainSignsChooseTheDirectionOfTheChange) {
  // Mode 0 adds the difference: with only the negative gain the luminance can
  // only fall, with only the positive gain only rise; with neither, the image
  // comes back (up to the rounding of the geometric mean).
  const Velmora_VIB* cur = state()->hImage;
  const Sample tolerance = std::max<Sample>(4, M >> 20);
  fr().fracMode = 0;
  struct Case {
    double positive, negative;
    int direction;  // -1 only darker, +1 only brighter, 0 unchanged
  } cases[] = {{0, 50, -1}, {50, 0, 1}, {0, 0, 0}};
  for (const Case& c : cases) {
    fr().fracPositiveGain = c.positive, fr().fracNegativeGain = c.negative;
    Velmora_VIB* p = Preview();
    ASSERT_NE(p, nullptr);
    Sample most = 0;
    for (int32_t i = 0; i < cur->stride * cur->height; ++i) {
      const Sample change = Luma(p, size_t(i)) - Luma(cur, size_t(i));
      if (c.direction <= 0) {
        ASSERT_LE(change, tolerance) << i;
      }
      if (c.direction >= 0) {
        ASSERT_GE(change, -tolerance) << i;
      }
      most = std::max(most, change < 0 ? -change : change);
    }
    if (c.direction != 0) EXPECT_GT(most, 16 * tolerance) << c.positive << "/" << c.negative;
    else EXPECT_LE(most, tolerance);
    Velmora_VIB_Free(p);
  }
}

TEST_F(FracTool, StrongSharpeningKeepsDarkPointsDark) {
  // Dark points in a bright field at the strongest settings: a dark point's
  // sharpened value is about minus ten times the maximum and its weight up to
  // the maximum, a product beyond 63 bits in the 64-bit builds. Dark points
  // must stay dark, the field bright, and every sample in range.
  Velmora_VIB* cur = state()->hImage;
  auto dark = [](int32_t x, int32_t y) { return x % 10 == 5 && y % 10 == 5; };
  for (int32_t y = 0; y < cur->height; ++y)
    for (int32_t x = 0; x < cur->width; ++x) {
      const size_t i = size_t(y) * cur->stride + x;
      cur->red[i] = cur->green[i] = cur->blue[i] = dark(x, y) ? 0 : M - M / 64;
    }
  // A black flux: the difference, and so the weight of the sharpened value,
  // is large everywhere near the bright field.
  Velmora_VIB_Clear(fr().hFracFlux);
  fr().fracPositiveGain = fr().fracNegativeGain = 100;
  fr().fracStrength = 1000;
  fr().fracFilterSize = 20;
  Velmora_VIB* p = Preview();
  ASSERT_NE(p, nullptr);
  for (int32_t y = 0; y < cur->height; ++y)
    for (int32_t x = 0; x < cur->width; ++x) {
      const size_t i = size_t(y) * cur->stride + x;
      for (const Sample* plane : {p->red, p->green, p->blue}) {
        ASSERT_GE(plane[i], 0);
        ASSERT_LE(plane[i], M);
      }
      if (dark(x, y)) {
        ASSERT_LE(p->red[i], M / 8) << x << "," << y;
      }
    }
  Velmora_VIB_Free(p);
}

TEST_F(FracTool, LuminanceProtectionWithExponentZeroGivesTheImage) {
  fr().fracPositiveGain = fr().fracNegativeGain = 60;
  fr().fracLumaExponent = 0;
  struct Case {
    int32_t lumaMode;
    Sample tolerance;  // modes 1 and 2 blend once more with weights summing to M
  } cases[] = {{3, 0}, {4, 0}, {1, 1}, {2, 1}};
  for (int32_t mode : {0, 2}) {
    fr().fracMode = mode;
    for (const Case& c : cases) {
      fr().fracLumaMode = c.lumaMode;
      Velmora_VIB* p = Preview();
      ASSERT_NE(p, nullptr);
      EXPECT_LE(MaxChange(p), c.tolerance) << "mode " << mode << " luma " << c.lumaMode;
      Velmora_VIB_Free(p);
    }
  }
  // And with protection off the preview does change.
  fr().fracLumaMode = 0;
  Velmora_VIB* p = Preview();
  ASSERT_NE(p, nullptr);
  EXPECT_GT(MaxChange(p), M / 1000);
  Velmora_VIB_Free(p);
}

TEST_F(FracTool, FormDefaultsPresetsAndMaskPopups) {
  TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
  auto find = [&](const char* id) { return Application_Velmora_Tool_Find(root(), kFracForm, ObjectId(id)); };
  auto level = [&](const char* id) { return Application_Velmora_Tool_Level(root(), kFracForm, ObjectId(id)); };
  auto selected = [&](const char* id) { return TRELK_Selector_GetSelectedItemIndex(root(), find(id)); };
  auto activeId = [&]() {
    TRELK_Object* f = TRELK_Form_GetActiveForm(root());
    return f ? f->id : 0u;
  };

  // No mask: defaults, and the empty-mask question.
  Velmora_VIB_Free(state()->hMask);
  state()->hMask = nullptr;
  state()->tools.bFreshEntry = 1;
  Application_Velmora_OrbFrac_Init(root());
  kit.Run();
  ASSERT_NE(find("LvS1"), nullptr);
  ASSERT_NE(fr().hFracPreview, nullptr);
  struct Default {
    const char* id;
    uint32_t level;
  } defaults[] = {{"LvS1", 0}, {"LvS2", 500}, {"LvS3", 0}, {"LvS4", 0},
                  {"LvS5", 5}, {"LvS6", 200}, {"LvS7", 0}, {"LvS8", 10}};
  for (const Default& d : defaults) EXPECT_EQ(level(d.id), d.level) << d.id;
  EXPECT_EQ(selected("SlS2"), 0);
  EXPECT_EQ(selected("SlS3"), 1);
  EXPECT_EQ(activeId(), TRELK_OBJECT_ID("Mask"));
  EXPECT_FALSE(find("LvS7")->event_mask & TRELK_EVENTMASK_INPUT);
  // "Fill Mask" makes a full mask of the image's size.
  Application_Velmora_OrbFrac_EmptyMaskButtonHandler(root(), 1);
  ASSERT_NE(state()->hMask, nullptr);
  EXPECT_EQ(Application_Velmora_GetMaskFilledPercentage(state()->hMask), 100);

  // Presets: the fifth asks for a seventh mode, the selector keeps its last.
  Application_Velmora_OrbFrac_ButtonHandler(root(), find("BtP5"));
  kit.Run();
  EXPECT_EQ(selected("SlS3"), 5);
  EXPECT_EQ(selected("SlS2"), 2);
  EXPECT_EQ(level("LvS2"), 900u);
  EXPECT_EQ(level("LvS4"), 120u);
  Application_Velmora_OrbFrac_Form1_ControlChangeHandler(root());
  EXPECT_TRUE(find("LvS8")->event_mask & TRELK_EVENTMASK_INPUT);
  EXPECT_TRUE(find("LvS4")->event_mask & TRELK_EVENTMASK_INPUT);
  Application_Velmora_OrbFrac_ButtonHandler(root(), find("BtP1"));
  kit.Run();
  Application_Velmora_OrbFrac_Form1_ControlChangeHandler(root());
  EXPECT_EQ(selected("SlS3"), 0);
  EXPECT_EQ(level("LvS6"), 50u);  // the first preset leaves it as the fifth set it
  for (const char* id : {"LvS8", "LvS4", "LvS5", "LvS6"})
    EXPECT_FALSE(find(id)->event_mask & TRELK_EVENTMASK_INPUT) << id;
  // No job could start here: the change is marked for a re-run.
  EXPECT_EQ(fr().bFracReprocess, 1);

  // Re-entry with a partial mask: no question, feathering usable.
  Velmora_VIB_Free(state()->hMask);
  state()->hMask = FracMask(state()->hImage, 50);
  state()->tools.bFreshEntry = 0;
  Application_Velmora_OrbFrac_Init(root());
  kit.Run();
  EXPECT_EQ(activeId(), kFracForm);
  EXPECT_TRUE(find("LvS7")->event_mask & TRELK_EVENTMASK_INPUT);
  EXPECT_EQ(level("LvS2"), 25u);  // kept from the preset
  EXPECT_EQ(state()->tools.bFreshEntry, 1);
}
