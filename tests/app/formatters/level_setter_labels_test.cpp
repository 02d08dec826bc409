/*
 * Checks the text that level setter labels show for a level, in two ways. A table passes plain
 * numbers to the formatter and compares the strings, covering offsets, units and the special words
 * at either end of a range. A second test installs members on a setter loaded from a small layout,
 * where the image size comes from the application state instead of arguments. There the label text
 * changes at once while the redraw waits in the event queue, so the test drains the queue before
 * it counts draws.
 */
#include <cstring>
#include <string>

#include "app/formatters/level_setter_labels.h"
#include "app_fixture.h"
#include "ui/layout/layout_loader.h"

namespace {

// Shortens the common prefix of the label members; the name must match the member's ending
// exactly.
#define M(name) Application_Velmora_LevelSetterLabelHandler_##name

// Formats without a setter or an image. The defaults suit members that ignore the range and the
// image size; the text is copied into the returned string before the local buffer goes away.
std::string Format(TRELK_LevelSetterLabelFn member, uint32_t v, uint32_t max = 100, int32_t w = 0, int32_t h = 0) {
  char out[VELMORA_LABEL_TEXT_SIZE];
  EXPECT_TRUE(Application_Velmora_LevelSetterLabel_Format(member, v, max, w, h, out));
  return out;
}

TEST(LevelSetterLabels, EveryMember) {
  // Levels are whole numbers, so fractions come from scaling: 125 is 1.25 % in hundredths, and 5
  // is 1.5 pixels in tenths above a minimum of 1. Signed values subtract a bias: 9950 / 100 - 100
  // is -0.50 %, and 150 / 10 - 10 is 5.0 pixels. Map and sample sizes double per level, so level 3
  // from 512 is 4096.
  struct Case {
    TRELK_LevelSetterLabelFn member;
    // The range's end matters to members that name it: 100 of 100 reads "Off" or "Full" while 99
    // still prints a number. The luma member measures from the middle, so with 101 level 50 is
    // balanced and 49 is one step in 50, or 2%.
    uint32_t v, max;
    // Image size, used by members that relate a level to the picture. An X offset of 10 at width
    // 101 is 10 - 50 = -40. For arc minutes the level plus 1 spans the diagonal: 3000 x 4000 has a
    // diagonal of 5000, so 10' splits into 6' x 8'. A zero size must print 0' x 0' rather than
    // divide by zero.
    int32_t w, h;
    const char* text;
  } cases[] = {
      {M(Default), 42, 100, 0, 0, "42"},
      {M(DeconIterations), 7, 100, 0, 0, "15"},
      {M(ValueIsPercentage), 30, 100, 0, 0, "30 %"},
      {M(ValueIsPercentage0IsOff), 0, 100, 0, 0, "Off"},
      {M(ValueIsPercentage0IsOff), 5, 100, 0, 0, "5 %"},
      {M(ValueIsPercentageMaxIsOff), 100, 100, 0, 0, "Off"},
      {M(ValueIsPercentageMaxIsOff), 99, 100, 0, 0, "99 %"},
      {M(ValueIsFractionalPercentage0IsOff), 0, 100, 0, 0, "Off"},
      {M(ValueIsFractionalPercentage0IsOff), 125, 1000, 0, 0, "1.25 %"},
      {M(ValueIsFractionalPercentageMinus100), 9950, 20000, 0, 0, "-0.50 %"},
      {M(ValueIsBalancePercentage), 30, 100, 0, 0, "70% / 30%"},
      {M(ValueIsPixels), 12, 100, 0, 0, "12 pixels"},
      {M(ValueIsPixelsPlus1), 0, 100, 0, 0, "1 pixels"},
      {M(ValueIsPixels0IsOff), 0, 100, 0, 0, "Off"},
      {M(ValueIsPixels0IsOff), 3, 100, 0, 0, "3 pixels"},
      {M(ValueIsPixelOffsetX), 10, 100, 101, 0, "-40 pixels"},
      {M(ValueIsPixelOffsetY), 60, 100, 0, 100, "10 pixels"},
      {M(ValueIsPixelsPlus1AndNegX), 9, 100, 100, 0, "10 pixels (-90)"},
      {M(ValueIsPixelsPlus1AndNegY), 0, 100, 0, 50, "1 pixels (-49)"},
      {M(ValueIsFractionalPixels1Minimum), 5, 100, 0, 0, "1.5 pixels"},
      {M(ValueIsFractionalPixels1Minimum0IsOff), 0, 100, 0, 0, "Off"},
      {M(ValueIsFractionalPixels1Minimum0IsOff), 1, 100, 0, 0, "1.1 pixels"},
      {M(ValueIsFractionalPixelOffsetXMax10), 0, 200, 0, 0, "-10.0 pixels"},
      {M(ValueIsFractionalPixelOffsetXMax10), 100, 200, 0, 0, "0.0 pixels"},
      {M(ValueIsFractionalPixelOffsetXMax10), 200, 200, 0, 0, "10.0 pixels"},
      {M(ValueIsFractionalPixelOffsetYMax10), 150, 200, 0, 0, "5.0 pixels"},
      {M(ValueIsPixelsSquaredMapSize), 0, 5, 0, 0, "128 x 128 pixels"},
      {M(ValueIsPixelsSquaredSampleSize), 0, 5, 0, 0, "512 x 512 pixels"},
      {M(ValueIsPixelsSquaredSampleSize), 3, 5, 0, 0, "4096 x 4096 pixels"},
      {M(ValueIsDiv100), 5, 100, 0, 0, "0.05"},
      {M(ValueIsDiv100100Minimum), 50, 100, 0, 0, "1.50"},
      {M(ValueIsDiv100MaxIsFull), 100, 100, 0, 0, "Full"},
      {M(ValueIsDiv100MaxIsFull), 99, 100, 0, 0, "0.99"},
      {M(ValueIsFractional), 15, 100, 0, 0, "1.5"},
      {M(ValueIsFractional1Minimum), 0, 100, 0, 0, "1.0"},
      {M(ValueIsFractional1MinimumMaxIsFull), 100, 100, 0, 0, "Full"},
      {M(ValueIsFractional1MinimumMaxIsFull), 90, 100, 0, 0, "10.0"},
      {M(ValueIsInchMM), 254, 500, 0, 0, "254mm / 10.00\""},
      {M(ValueIsInchMM50Minimum), 0, 500, 0, 0, "50mm / 1.97\""},
      {M(ValueIsInchMMFractional), 254, 500, 0, 0, "25.4mm / 1.00\""},
      {M(ValueIsTime), 90, 600, 0, 0, "1h30m (90m) (5400s)"},
      {M(ValueIsTime), 59, 600, 0, 0, "0h59m (59m) (3540s)"},
      {M(ValueIsTime), 0, 600, 0, 0, "Not set"},
      {M(ValueIsArcMinutes1Minimum), 9, 100, 3000, 4000, "10 Arc Minutes (6' x 8')"},
      {M(ValueIsArcMinutes1Minimum), 0, 100, 0, 0, "1 Arc Minutes (0' x 0')"},
      {M(ValueIsLumaToVolume), 50, 101, 0, 0, "balanced"},
      {M(ValueIsLumaToVolume), 49, 101, 0, 0, "2% shadow dominant"},
      {M(ValueIsLumaToVolume), 51, 101, 0, 0, "2% highlight dominant"},
      {M(ValueIsPercentageDiv100OrbBin), 5000, 10000, 0, 0, "scale 50.00% / +2.00 bits / +1.41x SNR improvement"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.member, c.v, c.max, c.w, c.h), c.text) << c.text;
  char out[VELMORA_LABEL_TEXT_SIZE];
  // With no member to call, the formatter reports failure.
  EXPECT_FALSE(Application_Velmora_LevelSetterLabel_Format(nullptr, 1, 1, 0, 0, out));
}

using LevelSetterLabelOnSetter = apptest::ShellTest;

// Installed on a real setter, a member writes the bar's text, reads the
// current image's size and leaves a single pending draw for two changes.
TEST_F(LevelSetterLabelOnSetter, WritesTheBarLabelAndMergesDraws) {
  static const char kLayout[] = "<FORM ID=\"FTst\"><LAYOUT><LEVELSETTER ID=\"LvS1\"></LEVELSETTER></LAYOUT></FORM>";
  // The size leaves out the literal's terminating zero, so the loader gets just the markup.
  TRELK_XMLLoader_LoadBytes(root(), "test", reinterpret_cast<const uint8_t*>(kLayout), sizeof kLayout - 1, nullptr);
  kit.Run();
  TRELK_Object* setter = TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("LvS1"));
  ASSERT_NE(setter, nullptr);
  // Must be set before the handler and level below, because the offset member reads the width from
  // the current image: 25 - 40 / 2 gives "5 pixels".
  state()->hImage = Velmora_VIB_New(40, 30);
  TRELK_LevelSetter_SetLabelHandler(root(), setter, M(ValueIsPixelOffsetX));
  TRELK_LevelSetter_SetLevel(root(), setter, 25);
  EXPECT_STREQ(TRELK_LevelSetter_GetLabel(root(), setter), "5 pixels");
  // Empties the queue so that draws left from the steps above are not counted below.
  kit.Run();
  TRELK_Object* label = TRELK_LevelBar_Record(TRELK_LevelSetter_Record(setter)->bar)->label;
  // Members have the handler's own signature and can be called directly. The queue is not run
  // between or after these two calls, so whatever draws they request are still pending.
  M(Default)(root(), setter, 1);
  M(Default)(root(), setter, 2);
  int draws = 0;
  for (uint32_t k = 0; k < root()->queue->pending; ++k) {
    TRELK_Event* e = TRELK_Event_Pending(root(), k);
    // Matches type and target together, since other objects may have draws waiting too.
    draws += e->type == TRELK_EVENT_DRAW && e->target == label;
  }
  EXPECT_EQ(draws, 1);
  // Merging the draws must not lose the later text: the one remaining draw shows the second value.
  EXPECT_STREQ(TRELK_LevelSetter_GetLabel(root(), setter), "2");
  // The test owns this image; clearing the pointer afterwards keeps the shared state from
  // referring to freed memory.
  Velmora_VIB_Free(state()->hImage);
  state()->hImage = nullptr;
}

}  // namespace

#undef M
