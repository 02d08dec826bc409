// Point arithmetic, paste modes with clipping, whole-image blends, star paste.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "image/compose/paste.h"

namespace {

using S = Velmora_VIB_Sample;

// A 15-bit image of one value on all five planes, so that results agree in
// every build.
Velmora_VIB* Flat(int32_t w, int32_t h, S value, bool extraPlanes = true) {
  // The new planes start with undefined samples, so the loop below has to fill every plane
  // present, including the optional ones attached here.
  Velmora_VIB* image = Velmora_VIB_NewNoClear(w, h);
  image->bitsPerChannel = 15;
  image->maxValue = 32767;
  if (extraPlanes) {
    Velmora_VIB_AttachAlphaChannel(image);
    Velmora_VIB_AttachLumChannel(image);
  }
  // Slots run red, green, blue, alpha, luminance, and a plane the image lacks is a null entry that
  // the fill skips.
  Velmora_VIB_Sample* planes[5];
  Velmora_VIB_EnumerateChannels(image, planes);
  for (Velmora_VIB_Sample* p : planes)
    if (p)
      for (size_t i = 0; i < Velmora_VIB_PlaneSamples(image); ++i) p[i] = value;
  return image;
}

// The value is the number of leading plane slots a mode writes, so a test can ask p < planes: 3
// stops before alpha and 4 before luminance.
enum Set { kFive = 5, kRGB = 3, kRGBAlpha = 4 };

using PasteFn = std::function<void(Velmora_VIB*, const Velmora_VIB*, S, S)>;

struct ModeCase {
  const char* name;
  PasteFn paste;
  Set planes;
  // Both pairs are needed because d > s in the first and d < s in the second, which makes Lighten,
  // Darken and Difference take each of their sides.
  S first, second;  // results for (d, s) = (20000, 10000) and (3000, 25000)
};

}  // namespace

// Each mode runs on flat images, so one expected value covers the whole overlap, while all other
// samples and the planes outside the mode's set must keep d.
TEST(Paste, EveryModeClipsAtNegativeOffsets) {
  // Results are truncated and may leave the nominal range: Divide gives 20000 * 32767 / 10000 =
  // 65534, and Subtract gives 3000 - 25000 = -22000. Distance is the root of the mean square,
  // sqrt((20000^2 + 10000^2) / 2) = 15811. Hybrid is the geometric mean of Distance and
  // MultiplyGammaCorrect, sqrt(15811 * 14142) = 14953.
  const ModeCase cases[] = {
      {"Paste", Velmora_VIB_Paste, kFive, 10000, 25000},
      {"Blend25", [](Velmora_VIB* d, const Velmora_VIB* s, S x, S y) { Velmora_VIB_PasteBlend(d, s, x, y, 25); }, kFive,
       17500, 8500},
      {"Lighten", Velmora_VIB_PasteLighten, kFive, 20000, 25000},
      {"Darken", Velmora_VIB_PasteDarken, kFive, 10000, 3000},
      {"Add", Velmora_VIB_PasteAdd, kFive, 30000, 28000},
      {"Subtract", Velmora_VIB_PasteSubtract, kFive, 10000, -22000},
      {"Invert", Velmora_VIB_PasteInvert, kFive, 22767, 7767},
      {"Divide", Velmora_VIB_PasteDivide, kFive, 65534, 3932},
      {"DivideInverse", Velmora_VIB_PasteDivideInverse, kRGB, 16383, 273058},
      {"Screen", Velmora_VIB_PasteScreen, kRGB, 23897, 25712},
      {"Multiply", Velmora_VIB_PasteMultiply, kRGB, 6103, 2288},
      {"MultiplyGammaCorrect", Velmora_VIB_PasteMultiplyGammaCorrect, kRGB, 14142, 8660},
      {"MultiplySQRT", Velmora_VIB_PasteMultiplySQRT, kRGB, 14142, 8660},
      {"Difference", Velmora_VIB_PasteDifference, kRGB, 10000, 22000},
      {"SoftLight", Velmora_VIB_PasteSoftLight, kRGB, 11534, 20158},
      {"Overlay", Velmora_VIB_PasteOverlay, kRGB, 15027, 4577},
      {"GIMPOverlay", Velmora_VIB_PasteGIMPOverlay, kRGB, 12207, 18656},
      {"PIP", Velmora_VIB_PastePIP, kRGB, 23252, 18591},
      {"Distance", Velmora_VIB_PasteDistance, kRGBAlpha, 15811, 17804},
      {"Hybrid", Velmora_VIB_PasteDistanceMultiplyGammaCorrectHybrid, kRGBAlpha, 14953, 12417},
  };
  const S inputs[2][2] = {{20000, 10000}, {3000, 25000}};
  for (const ModeCase& c : cases) {
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(testing::Message() << c.name << " d=" << inputs[k][0] << " s=" << inputs[k][1]);
      const S d = inputs[k][0], want = k == 0 ? c.first : c.second;
      // A 4 x 4 source at (-2, -1) on a 5 x 4 destination overlaps columns 0..1, rows 0..2.
      Velmora_VIB* dst = Flat(5, 4, d);
      Velmora_VIB* src = Flat(4, 4, inputs[k][1]);
      c.paste(dst, src, -2, -1);
      Velmora_VIB_Sample* planes[5];
      Velmora_VIB_EnumerateChannels(dst, planes);
      for (int p = 0; p < 5; ++p)
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 5; ++x) {
            // A flat source cannot show which of its pixels were read, only where the paste wrote.
            // The ramp in the next test checks the source position.
            const bool hit = p < c.planes && x < 2 && y < 3;
            ASSERT_EQ(planes[p][y * 5 + x], hit ? want : d) << "plane " << p << " at " << x << "," << y;
          }
      Velmora_VIB_Free(dst);
      Velmora_VIB_Free(src);
    }
  }
}

// Checks both the clipped rectangle and the source pixel behind each written sample, for sources
// smaller and larger than the destination.
TEST(Paste, FrameCoversOverhangsOnEverySide) {
  struct Case {
    int32_t sw, sh;
    S x, y;
    int x0, x1, y0, y1;  // destination area written, half open
  };
  // Cases with x0 equal to x1 describe an empty overlap, where the whole destination must keep its
  // value.
  const Case cases[] = {
      {8, 8, 0, 0, 0, 5, 0, 4},    // larger than the destination
      {3, 3, -3, -3, 0, 0, 0, 0},  // entirely outside, top left
      {3, 3, 4, 3, 4, 5, 3, 4},    // overhangs right and bottom
      {2, 2, 1, 1, 1, 3, 1, 3},    // inside
      {3, 3, 5, 0, 0, 0, 0, 0},    // just past the right edge
      {9, 2, -4, 2, 0, 5, 2, 4},   // wider on both sides
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " at " << c.x << "," << c.y);
    Velmora_VIB* dst = Flat(5, 4, 1, false);
    Velmora_VIB* src = Velmora_VIB_NewNoClear(c.sw, c.sh);
    // Each source pixel gets its own value, starting at 100 so that none can be mistaken for the
    // background of 1.
    for (int i = 0; i < c.sw * c.sh; ++i) src->red[i] = src->green[i] = src->blue[i] = 100 + i;
    Velmora_VIB_Paste(dst, src, c.x, c.y);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        const bool hit = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
        // For the 9 x 2 source at (-4, 2), destination (0, 2) reads source column 4 of row 0 and
        // expects 104, and (4, 3) reads column 8 of row 1 and expects 100 + 9 + 8 = 117.
        const S want = hit ? 100 + (y - c.y) * c.sw + (x - c.x) : 1;
        ASSERT_EQ(dst->green[y * 5 + x], want) << x << "," << y;
      }
    Velmora_VIB_Free(dst);
    Velmora_VIB_Free(src);
  }
}

// Equal sizes at offset 0 cover the whole image. Index 5 is the last of the 3 x 2 samples, so a
// copy that stops early shows up. The source has lost its luminance plane, so the destination's
// must survive.
TEST(Paste, FastPathCopiesOnlySlotsBothCarry) {
  Velmora_VIB* dst = Flat(3, 2, 7);
  Velmora_VIB* src = Flat(3, 2, 9);
  Velmora_VIB_DetachAndDestroyLumChannel(src);
  Velmora_VIB_Paste(dst, src, 0, 0);
  EXPECT_EQ(dst->red[5], 9);
  EXPECT_EQ(dst->alpha[5], 9);
  EXPECT_EQ(dst->lum[5], 7);
  Velmora_VIB_Free(dst);
  Velmora_VIB_Free(src);
}

TEST(Paste, ExtremeSamples) {
  const S m = 32767;
  struct Case {
    const char* name;
    PasteFn paste;
    S d, s, want;
  };
  // Sums and differences are not clamped, a zero divisor yields the maximum, and the gamma-correct
  // product takes the root of the magnitude: -4 * 9 = -36 gives 6.
  const Case cases[] = {
      {"Add of two maxima", Velmora_VIB_PasteAdd, m, m, 2 * m},
      {"Subtract max from 0", Velmora_VIB_PasteSubtract, 0, m, -m},
      {"Invert ignores d", Velmora_VIB_PasteInvert, 12345, 100, m - 100},
      {"Divide by 0", Velmora_VIB_PasteDivide, 500, 0, m},
      {"DivideInverse of d = 0", Velmora_VIB_PasteDivideInverse, 0, 500, m},
      {"Difference", Velmora_VIB_PasteDifference, 5, 9, 4},
      {"MultiplyGammaCorrect of a negative product", Velmora_VIB_PasteMultiplyGammaCorrect, -4, 9, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Velmora_VIB* dst = Flat(1, 1, c.d);
    Velmora_VIB* src = Flat(1, 1, c.s);
    c.paste(dst, src, 0, 0);
    EXPECT_EQ(dst->red[0], c.want);
    Velmora_VIB_Free(dst);
    Velmora_VIB_Free(src);
  }
}

// Alpha stays at 300 because the source has none, and luminance stays because this mode leaves
// that plane alone even when both images carry it.
TEST(Paste, DistanceTouchesAlphaOnlyWhenBothHaveIt) {
  Velmora_VIB* dst = Flat(2, 2, 300);
  Velmora_VIB* src = Flat(2, 2, 400, false);
  Velmora_VIB_PasteDistance(dst, src, 0, 0);
  EXPECT_EQ(dst->red[0], 353);  // 500 / sqrt(2)
  EXPECT_EQ(dst->alpha[0], 300);
  EXPECT_EQ(dst->lum[0], 300);
  Velmora_VIB_Free(dst);
  Velmora_VIB_Free(src);
}

// The calls build on each other: 32767 - 10 + 100 is 32857, which shows that the sum may pass
// maxValue.
TEST(Arithmetic, AddValueFloorsAtZeroWithoutCap) {
  Velmora_VIB* image = Flat(3, 1, 0);
  image->red[0] = 5, image->red[1] = 20, image->red[2] = 32767;
  Velmora_VIB_AddValue(image, -10);
  EXPECT_EQ(image->red[0], 0);
  EXPECT_EQ(image->red[1], 10);
  Velmora_VIB_AddValue(image, 100);
  EXPECT_EQ(image->red[2], 32767 + 90);
  EXPECT_EQ(image->alpha[0], 0);  // colour only
  // The single-channel variant has no floor at zero, so 0 - 3 stays -3.
  Velmora_VIB_AddValueChannel(image, image->alpha, -3);
  EXPECT_EQ(image->alpha[2], -3);
  // Has no expectation of its own; the call only has to return.
  Velmora_VIB_AddValue(nullptr, 1);
  Velmora_VIB_Free(image);
}

// Each operation returns a new image that the caller frees, holding only the planes both operands
// have. A null second operand gives a black image, a null first operand gives null.
TEST(Arithmetic, AddSubtractAndAbsoluteDifference) {
  Velmora_VIB* a = Flat(2, 2, 10);
  Velmora_VIB* b = Flat(2, 2, 25);
  Velmora_VIB_DetachAndDestroyLumChannel(b);
  struct Case {
    const char* name;
    Velmora_VIB* (*op)(const Velmora_VIB*, const Velmora_VIB*);
    S want;
  };
  const Case cases[] = {{"Add", Velmora_VIB_Add, 35},
                        {"Subtract", Velmora_VIB_Subtract, -15},
                        {"SubtractABS", Velmora_VIB_SubtractABS, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Velmora_VIB* out = c.op(a, b);
    EXPECT_EQ(out->red[3], c.want);
    ASSERT_NE(out->alpha, nullptr);
    EXPECT_EQ(out->alpha[3], c.want);
    EXPECT_EQ(out->lum, nullptr);  // only in a
    Velmora_VIB_Free(out);
    Velmora_VIB* cleared = c.op(a, nullptr);
    EXPECT_EQ(cleared->red[0], 0);
    Velmora_VIB_Free(cleared);
    EXPECT_EQ(c.op(nullptr, b), nullptr);
  }
  Velmora_VIB_Free(a);
  Velmora_VIB_Free(b);
}

TEST(Blend, PercentageMix) {
  Velmora_VIB* a = Flat(2, 1, 100);
  Velmora_VIB* b = Flat(2, 1, 205, false);
  struct Case {
    int p;
    S want;
  };
  // p is the share of b in percent, and the result is truncated: 50 gives 152.5 and so 152, while
  // 33 gives 67 + 67.65 = 134.65 and so 134.
  for (const Case& c : {Case{100, 205}, Case{0, 100}, Case{50, 152}, Case{33, 134}}) {
    Velmora_VIB* out = Velmora_VIB_BlendPow(a, b, c.p);
    EXPECT_EQ(out->blue[1], c.want) << c.p;
    EXPECT_EQ(out->alpha[1], 100);  // a's alpha and luminance
    EXPECT_EQ(out->lum[1], 100);
    Velmora_VIB_Free(out);
  }
  Velmora_VIB* same = Velmora_VIB_Blend(a, b, 50);
  EXPECT_EQ(same->red[0], 152);
  Velmora_VIB_Free(same);
  Velmora_VIB_Free(a);
  Velmora_VIB_Free(b);
}

TEST(Blend, SoftLightOverlayAndMask) {
  Velmora_VIB* base = Flat(2, 1, 8191);    // b = 0.25
  Velmora_VIB* blend = Flat(2, 1, 32767);  // t = 1
  // 16384 is just over half, so this pixel takes the square root branch, while the other samples
  // at 8191 lie just under 0.25 and take the polynomial.
  base->red[1] = 16384;
  Velmora_VIB* soft = Velmora_VIB_SoftLight(base, blend);
  // b <= 0.25: D = ((16b - 12)b + 4)b; t = 1 gives D.
  const double b = 8191.0 / 32767;
  EXPECT_EQ(soft->green[0], S(((16 * b - 12) * b + 4) * b * 32767));
  EXPECT_EQ(soft->red[1], S(std::sqrt(16384.0 / 32767) * 32767));
  EXPECT_EQ(Velmora_VIB_SoftLight(base, nullptr), nullptr);
  Velmora_VIB_Free(soft);

  // The values top / 2 and top / 2 + 1 lie on both sides of the middle. At one bit top is 1, so
  // the list shrinks to repeats of 0 and 1.
  for (int n : {1, 8, 15}) {
    const S top = (S(1) << n) - 1;
    for (S a : {S(0), top / 2, top / 2 + 1, top})
      for (S c : {S(0), top / 3, top}) {
        const S k = Velmora_VIB_Overlay_DoPixel(a, c, n);
        EXPECT_GE(k, 0);
        EXPECT_LE(k, top);
      }
  }
  // A black or full first value holds its end of the range even against the opposite second value.
  EXPECT_EQ(Velmora_VIB_Overlay_DoPixel(0, 32767, 15), 0);
  EXPECT_EQ(Velmora_VIB_Overlay_DoPixel(32767, 0, 15), 32767);

  Velmora_VIB* a = Flat(2, 1, 1000);
  Velmora_VIB* c = Flat(2, 1, 3000);
  Velmora_VIB* mask = Flat(2, 1, 32767);
  mask->green[1] = 0;
  // The weights sum to 32767 while the shift divides by 32768, so even a full mask gives 999
  // rather than 1000 and an empty one 2999. Without a mask the result is the exact 1000.
  Velmora_VIB* mixed = Velmora_VIB_CombineByMask(a, c, mask);
  EXPECT_EQ(mixed->red[0], (32767 * 1000) >> 15);    // full mask: a
  EXPECT_EQ(mixed->green[1], (32767 * 3000) >> 15);  // empty mask: b
  Velmora_VIB_Free(mixed);
  Velmora_VIB* plain = Velmora_VIB_CombineByMask(a, c, nullptr);
  EXPECT_EQ(plain->red[0], 1000);
  Velmora_VIB_Free(plain);

  // Overlay of an image with itself at black keeps it black.
  Velmora_VIB* black = Flat(1, 1, 0);
  // The result goes into the first argument, here also the second, so this covers input and output
  // being the same image.
  Velmora_VIB_Overlay(black, black);
  EXPECT_EQ(black->red[0], 0);
  Velmora_VIB_Overlay(a, c);
  // The truncated weights are 9830, 19333 and 3604, which sum to 32767, so the brightnesses of the
  // two images become 999 and 2999.
  const S wr = S(0.3f * 32768), wg = S(0.59f * 32768), wb = S(0.11f * 32768);
  const S la = ((wr + wg + wb) * 1000) >> 15, lb = ((wr + wg + wb) * 3000) >> 15;
  const S k = Velmora_VIB_Overlay_DoPixel(la, lb, 15);
  // The overlay value of the two brightnesses is the mixing weight for the channel. The inputs are
  // written as 1000 and 3000 because a already holds the result.
  EXPECT_EQ(a->red[0], (1000 * (32768 - k) + 3000 * k) >> 15);
  for (Velmora_VIB* v : {base, blend, a, c, mask, black}) Velmora_VIB_Free(v);
}

// The positions cover a start left of the image, a whole column, a fraction inside, and 3.7, where
// the five columns of the star run past the right edge of the six.
TEST(StarPaste, ScreenNeverDarkensAndZeroWeightsDrawNothing) {
  Velmora_VIB* star = Flat(5, 5, 0, false);
  for (int i = 0; i < 25; ++i) star->red[i] = star->green[i] = star->blue[i] = (i * 1237) % 32768;
  for (double x : {-0.5, 0.0, 1.25, 3.7}) {
    SCOPED_TRACE(x);
    Velmora_VIB* dst = Flat(6, 6, 0, false);
    for (int i = 0; i < 36; ++i) dst->red[i] = dst->green[i] = dst->blue[i] = (i * 911) % 32768;
    Velmora_VIB* before = Velmora_VIB_Clone(dst);
    // With all three channel weights at zero both pastes must leave red as it was, so the same
    // image can serve for the weighted paste below.
    Velmora_VIB_PasteSpecialMultiplyChannel(dst, star, x, 0.5, 0, 0, 0);
    Velmora_VIB_PasteAdditionChannel(dst, star, x, 0.5, 0, 0, 0);
    for (int i = 0; i < 36; ++i) ASSERT_EQ(dst->red[i], before->red[i]);
    Velmora_VIB_PasteSpecialMultiplyChannel(dst, star, x, 0.5, 1, 0.5, 2);
    // Without this flag a paste that draws nothing would pass the not-darker checks.
    bool changed = false;
    for (int i = 0; i < 36; ++i) {
      ASSERT_GE(dst->red[i], before->red[i]);
      ASSERT_GE(dst->blue[i], before->blue[i]);
      changed |= dst->blue[i] != before->blue[i];
    }
    EXPECT_TRUE(changed);
    Velmora_VIB_Free(dst);
    Velmora_VIB_Free(before);
  }
  Velmora_VIB_Free(star);
}

TEST(StarPaste, OffsetsOfANegativePosition) {
  // A star of one bright pixel at (1, 1). With x = -0.5 the screen paste starts at
  // column -1 with fx = 0.5; the additive paste first moves to -1.5 and starts at
  // trunc(-1.5) = -1, also with fx = 0.5. Either way the pixel is split over
  // destination columns 0 and 1.
  Velmora_VIB* star = Flat(3, 3, 0, false);
  // Index 4 is row 1, column 1 of the 3 x 3 star.
  star->red[4] = 32000;
  Velmora_VIB* screen = Flat(4, 4, 0, false);
  Velmora_VIB_PasteSpecialMultiplyChannel(screen, star, -0.5, 0, 1, 0, 0);
  // fy = 0: the lower star row carries the weight; K = 16000 on row 1.
  const S candidate = S(32767.0 - double((32767 - 16000) * 32767) * (1.0 / (0.9803921568627451 * 32767)));
  Velmora_VIB* add = Flat(4, 4, 0, false);
  Velmora_VIB_PasteAdditionChannel(add, star, -0.5, 1, 1, 0, 0);
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    // Indices 4 and 5 are row 1, columns 0 and 1. The additive paste is called with y = 1 instead
    // of 0, so its two pixels land one row lower, at 8 and 9.
    EXPECT_EQ(screen->red[i], (i == 4 || i == 5) ? candidate : 0);
    EXPECT_EQ(add->red[i], (i == 8 || i == 9) ? 16000 : 0);  // fy = 0: the upper star row, target row 2
  }
  for (Velmora_VIB* v : {star, screen, add}) Velmora_VIB_Free(v);
}
