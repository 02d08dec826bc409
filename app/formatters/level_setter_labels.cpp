/*
 * Turns slider levels into the text shown beside the bar. Each formatter is a plain function of
 * the level v, the bar's maximum M and the image size W x H, and writes into a buffer of N
 * characters. The name list in the header is expanded twice here: once into handlers that fetch M,
 * W and H from the live widgets and redraw the label, and once into a table that finds the same
 * formatter from a handler's address. Both routes therefore give the same text for the same
 * values.
 */
#include "app/formatters/level_setter_labels.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/state/state.h"
#include "ui/kit/trelk.h"
#include "ui/text/label.h"

namespace {

using TextFn = void (*)(uint32_t v, uint32_t M, int32_t W, int32_t H, char* out);
constexpr size_t N = VELMORA_LABEL_TEXT_SIZE;
// Inches in one millimetre.
constexpr double kInch = 0.0393700787402;

void Text_Default(uint32_t v, uint32_t, int32_t, int32_t, char* o) { std::snprintf(o, N, "%d", int32_t(v)); }
void Text_DeconIterations(uint32_t v, uint32_t, int32_t, int32_t, char* o) {
  // Gives odd counts only: level 0 is 1, level 3 is 7.
  std::snprintf(o, N, "%d", int32_t(2 * v + 1));
}
void Text_ValueIsPercentage(uint32_t v, uint32_t, int32_t, int32_t, char* o) {
  std::snprintf(o, N, "%d %%", int32_t(v));
}
void Text_ValueIsPercentage0IsOff(uint32_t v, uint32_t, int32_t, int32_t, char* o) {
  if (v == 0) std::snprintf(o, N, "Off");
  else std::snprintf(o, N, "%d %%", int32_t(v));
}
void Text_ValueIsPercentageMaxIsOff(uint32_t v, uint32_t M, int32_t, int32_t, char* o) {
  // Off sits at the top of the bar here, so the text depends on the bar's maximum.
  if (v == M) std::snprintf(o, N, "Off");
  else std::snprintf(o, N, "%d %%", int32_t(v));
}
void Text_ValueIsFractionalPercentage0IsOff(uint32_t v, uint32_t, int32_t, int32_t, char* o) {
  // Levels are hundredths of a percent: 250 reads "2.50 %".
  if (v == 0) std::snprintf(o, N, "Off");
  else std::snprintf(o, N, "%.2f %%", double(v) * 0.01);
}
void Text_ValueIsFractionalPercentageMinus100(uint32_t v, uint32_t, int32_t, int32_t, char* o) {
  // Level 10000 is the zero point: 0 reads "-100.00 %" and 12500 reads "25.00 %".
  std::snprintf(o, N, "%.2f %%", (double(v) - 10000.0) * 0.01);
}
void Text_ValueIsBalancePercentage(uint32_t v, uint32_t M, int32_t, int32_t, char* o) {
  // The two shares add up to M, so they are percentages for a bar with maximum 100: level 30 reads
  // "70% / 30%".
  std::snprintf(o, N, "%d%% / %d%%", int32_t(M - v), int32_t(v));
}
void Text_ValueIsPixels(uint32_t v, uint32_t, int32_t, int32_t, char* o) {
  std::snprintf(o, N, "%d pixels", int32_t(v));
}
void Text_ValueIsPixelsPlus1(uint32_t v, uint32_t, int32_t, int32_t, char* o) {
  std::snprintf(o, N, "%d pixels", int32_t(v + 1));
}
void Text_ValueIsPixels0IsOff(uint32_t v, uint32_t, int32_t, int32_t, char* o) {
  if (v == 0) std::snprintf(o, N, "Off");
  else std::snprintf(o, N, "%d pixels", int32_t(v));
}
void Text_ValueIsPixelOffsetX(uint32_t v, uint32_t, int32_t W, int32_t, char* o) {
  // The offset is counted from the image's middle: at W = 1000, level 400 reads "-100 pixels".
  // Without an image W is 0 and the level itself is shown.
  std::snprintf(o, N, "%d pixels", int32_t(v) - W / 2);
}
void Text_ValueIsPixelOffsetY(uint32_t v, uint32_t, int32_t, int32_t H, char* o) {
  std::snprintf(o, N, "%d pixels", int32_t(v) - H / 2);
}
void Text_ValueIsPixelsPlus1AndNegX(uint32_t v, uint32_t, int32_t W, int32_t, char* o) {
  // The bracket holds what is left of the width: at W = 1000, level 99 reads "100 pixels (-900)".
  std::snprintf(o, N, "%d pixels (-%d)", int32_t(v) + 1, W - int32_t(v) - 1);
}
void Text_ValueIsPixelsPlus1AndNegY(uint32_t v, uint32_t, int32_t, int32_t H, char* o) {
  std::snprintf(o, N, "%d pixels (-%d)", int32_t(v) + 1, H - int32_t(v) - 1);
}
void Text_ValueIsFractionalPixels1Minimum(uint32_t v, uint32_t, int32_t, int32_t, char* o) {
  // Tenths of a pixel starting at 1: level 0 reads "1.0 pixels", level 5 "1.5 pixels".
  std::snprintf(o, N, "%2.1f pixels", (double(v) + 10.0) * 0.1);
}
void Text_ValueIsFractionalPixels1Minimum0IsOff(uint32_t v, uint32_t, int32_t, int32_t, char* o) {
  // Level 0 is taken by Off, so the smallest size shown is 1.1 pixels, at level 1.
  if (v == 0) std::snprintf(o, N, "Off");
  else std::snprintf(o, N, "%2.1f pixels", (double(v) + 10.0) * 0.1);
}
void Text_ValueIsFractionalPixelOffsetXMax10(uint32_t v, uint32_t M, int32_t, int32_t, char* o) {
  // Zero lies at half the maximum. With M = 200 the range is -10.0 to 10.0 in steps of 0.1: level
  // 50 gives (100 - 200) * 0.05 = -5.0.
  std::snprintf(o, N, "%2.1f pixels", (2.0 * double(v) - double(M)) * 0.05);
}
void Text_ValueIsFractionalPixelOffsetYMax10(uint32_t v, uint32_t M, int32_t W, int32_t H, char* o) {
  Text_ValueIsFractionalPixelOffsetXMax10(v, M, W, H, o);
}
// 2 to the power (v + shift); levels past the width of an int print 0.
int32_t PowerOfTwo(uint32_t v, uint32_t shift) {
  // The sum is 64-bit so that a huge level cannot wrap to a small exponent; 30 is the largest
  // power of two an int32_t holds.
  uint64_t e = uint64_t(v) + shift;
  return e < 31 ? int32_t(1) << e : 0;
}
void Text_ValueIsPixelsSquaredMapSize(uint32_t v, uint32_t, int32_t, int32_t, char* o) {
  // Level 0 is 128 x 128, level 3 is 1024 x 1024.
  int32_t n = PowerOfTwo(v, 7);
  std::snprintf(o, N, "%d x %d pixels", n, n);
}
void Text_ValueIsPixelsSquaredSampleSize(uint32_t v, uint32_t, int32_t, int32_t, char* o) {
  // Level 0 is 512 x 512, and each level doubles the side.
  int32_t n = PowerOfTwo(v, 9);
  std::snprintf(o, N, "%d x %d pixels", n, n);
}
void Text_ValueIsDiv100(uint32_t v, uint32_t, int32_t, int32_t, char* o) {
  std::snprintf(o, N, "%2.2f", double(v) * 0.01);
}
void Text_ValueIsDiv100100Minimum(uint32_t v, uint32_t, int32_t, int32_t, char* o) {
  // Hundredths starting at 1: level 150 reads "2.50".
  std::snprintf(o, N, "%2.2f", (double(v) + 100.0) * 0.01);
}
void Text_ValueIsDiv100MaxIsFull(uint32_t v, uint32_t M, int32_t, int32_t, char* o) {
  if (v == M) std::snprintf(o, N, "Full");
  else std::snprintf(o, N, "%2.2f", double(v) * 0.01);
}
void Text_ValueIsFractional(uint32_t v, uint32_t, int32_t, int32_t, char* o) {
  std::snprintf(o, N, "%2.1f", double(v) * 0.1);
}
void Text_ValueIsFractional1Minimum(uint32_t v, uint32_t, int32_t, int32_t, char* o) {
  std::snprintf(o, N, "%2.1f", (double(v) + 10.0) * 0.1);
}
void Text_ValueIsFractional1MinimumMaxIsFull(uint32_t v, uint32_t M, int32_t, int32_t, char* o) {
  // Only the bar's top level reads "Full"; the one below it still shows its number.
  if (v == M) std::snprintf(o, N, "Full");
  else std::snprintf(o, N, "%2.1f", (double(v) + 10.0) * 0.1);
}
void Text_ValueIsInchMM(uint32_t v, uint32_t, int32_t, int32_t, char* o) {
  double mm = double(v);
  std::snprintf(o, N, "%.0fmm / %.2f\"", mm, mm * kInch);
}
void Text_ValueIsInchMM50Minimum(uint32_t v, uint32_t, int32_t, int32_t, char* o) {
  // The level counts millimetres above 50, so level 0 reads 50mm / 1.97".
  double mm = double(v) + 50.0;
  std::snprintf(o, N, "%.0fmm / %.2f\"", mm, mm * kInch);
}
void Text_ValueIsInchMMFractional(uint32_t v, uint32_t, int32_t, int32_t, char* o) {
  // Levels are tenths of a millimetre: 125 reads 12.5mm / 0.49".
  double mm = double(v) * 0.1;
  std::snprintf(o, N, "%.1fmm / %.2f\"", mm, mm * kInch);
}
void Text_ValueIsTime(uint32_t v, uint32_t, int32_t, int32_t, char* o) {
  // The level is in minutes: 90 reads "1h30m (90m) (5400s)".
  if (v == 0) std::snprintf(o, N, "Not set");
  else std::snprintf(o, N, "%dh%02dm (%dm) (%ds)", int32_t(v / 60), int32_t(v % 60), int32_t(v), int32_t(60 * v));
}
void Text_ValueIsArcMinutes1Minimum(uint32_t v, uint32_t, int32_t W, int32_t H, char* o) {
  // The level plus one is the field along the image's diagonal, which is split in proportion to
  // the sides. A 4000 x 3000 image has a diagonal of 5000, so level 59 reads "60 Arc Minutes (48'
  // x 36')".
  int32_t n = int32_t(v) + 1;
  double d = std::sqrt(double(W) * double(W) + double(H) * double(H));
  int32_t a = 0, b = 0;
  // Without an image the diagonal is 0; the sides then stay 0 instead of being divided by it.
  if (d > 0) {
    a = int32_t(double(W) * double(n) / d);
    b = int32_t(double(H) * double(n) / d);
  }
  std::snprintf(o, N, "%d Arc Minutes (%d' x %d')", n, a, b);
}
void Text_ValueIsLumaToVolume(uint32_t v, uint32_t M, int32_t, int32_t, char* o) {
  // The distance from the middle is doubled to make a percentage: with M = 100, level 30 is 40%
  // shadow dominant and level 80 is 60% highlight dominant. Signed 64-bit values let the
  // difference go either way.
  int64_t h = int64_t(M / 2), x = int64_t(v);
  if (x < h) std::snprintf(o, N, "%d%% shadow dominant", int32_t(2 * (h - x)));
  else if (x == h) std::snprintf(o, N, "balanced");
  else std::snprintf(o, N, "%d%% highlight dominant", int32_t(2 * (x - h)));
}
void Text_ValueIsPercentageDiv100OrbBin(uint32_t v, uint32_t, int32_t, int32_t, char* o) {
  double s = double(v) * 0.01;
  // Halving the scale adds two bits, and the improvement shown is the root of the bits: level 2500
  // is a scale of 25.00%, +4.00 bits and +2.00x.
  double b = -2.0 * std::log2(s * 0.01);
  std::snprintf(o, N, "scale %.2f%% / +%.2f bits / +%.2fx SNR improvement", s, b, std::sqrt(b));
}

void Apply(TRELK_Root* root, TRELK_Object* setter, uint32_t v, TextFn text) {
  TRELK_LevelSetter* ls = TRELK_LevelSetter_Record(setter);
  if (!root || !ls) return;
  TRELK_LevelBar* bar = TRELK_LevelBar_Record(ls->bar);
  if (!bar) return;
  // The size stays 0 x 0 when no image is open, and the formatters that use it must cope with
  // that.
  int32_t W = 0, H = 0;
  if (Velmora_State* state = Application_Velmora_GetState(root); state && state->hImage) {
    W = state->hImage->width;
    H = state->hImage->height;
  }
  char out[N];
  text(v, bar->maximum, W, H, out);
  TRELK_Label_Set(root, bar->label, out, uint32_t(std::strlen(out)));
  // New text alone does not repaint, so a draw event for the label is merged into the queue.
  if (bar->label) {
    TRELK_Event draw = TRELK_Event_Make(bar->label, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
    TRELK_Event_Merge(root, &draw);
  }
}

// Pairs a public handler with the formatter behind it.
struct Member {
  TRELK_LevelSetterLabelFn fn;
  TextFn text;
};

}  // namespace

// Every name in the header's list needs a Text_ function of the same name above; a missing one
// stops the build here.
#define VELMORA_DEFINE_LABEL_HANDLER(name)                                                                      \
  void Application_Velmora_LevelSetterLabelHandler_##name(TRELK_Root* root, TRELK_Object* setter, uint32_t v) { \
    Apply(root, setter, v, Text_##name);                                                                        \
  }
VELMORA_LEVEL_SETTER_LABEL_HANDLERS(VELMORA_DEFINE_LABEL_HANDLER)
#undef VELMORA_DEFINE_LABEL_HANDLER

bool Application_Velmora_LevelSetterLabel_Format(TRELK_LevelSetterLabelFn member, uint32_t v, uint32_t M, int32_t W,
                                                 int32_t H, char out[VELMORA_LABEL_TEXT_SIZE]) {
#define VELMORA_MEMBER_ENTRY(name) {Application_Velmora_LevelSetterLabelHandler_##name, Text_##name},
  // Built from the same list as the handlers, so a name added there is found here too.
  static const Member kMembers[] = {VELMORA_LEVEL_SETTER_LABEL_HANDLERS(VELMORA_MEMBER_ENTRY)};
#undef VELMORA_MEMBER_ENTRY
  for (const Member& m : kMembers)
    if (m.fn == member) {
      // Calls the formatter directly with the caller's values; no widget is read or redrawn.
      m.text(v, M, W, H, out);
      return true;
    }
  return false;
}
