/*
 * Checks the star synthesis from its single steps up to the complete main stage. Stars are
 * detected by comparing a masked image with a healed one, rendered into a separate layer from a
 * point spread image, and then composited over the healed or the current image. Small synthetic
 * images with known content let the tests state expected values as fractions of the working
 * maximum X. Images are allocated by hand and freed by the test that made or received them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/state/state.h"
#include "image/core/vib.h"
#include "image/tone/levels.h"
#include "tools/gen/gen.h"
#include "tools/synth/synth.h"

namespace {

using S = Velmora_VIB_Sample;
constexpr S X = VELMORA_VIB_WORKING_MAX;

// Returns a new image of one colour, which the caller must free. Because the content is constant,
// a test can sample a single pixel to judge a whole result.
Velmora_VIB* UniformSynth(int32_t w, int32_t h, S r, S g, S b) {
  Velmora_VIB* img = Velmora_VIB_NewNoClear(w, h);
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(img); ++i) img->red[i] = r, img->green[i] = g, img->blue[i] = b;
  return img;
}
void SetSynth(Velmora_VIB* img, int32_t x, int32_t y, S r, S g, S b) {
  const uint32_t i = Velmora_VIB_Index(img, x, y);
  img->red[i] = r, img->green[i] = g, img->blue[i] = b;
}
// Reads one channel only, which is enough where the test image has equal channels.
S Red(const Velmora_VIB* img, int32_t x, int32_t y) { return img->red[Velmora_VIB_Index(img, x, y)]; }

// A round star: a flat saturated core of radius `core` and a Gaussian rim.
void DrawStar(Velmora_VIB* img, double cx, double cy, double core, double sigma, S background) {
  for (int32_t y = 0; y < img->height; ++y)
    for (int32_t x = 0; x < img->width; ++x) {
      const double d = std::hypot(x - cx, y - cy);
      const double v = d <= core ? 1.0 : std::exp(-(d - core) * (d - core) / (2 * sigma * sigma));
      // The profile is added to the background and clipped, so the saturated disc is wider than
      // `core`. With a background of X / 20, everything with v of 0.95 or more clips; for core 2
      // and sigma 2.5 that reaches a radius of about 2.8.
      const S s = std::min<S>(X, background + S(v * double(X)));
      // Pixels are only ever raised, so a second star drawn nearby would not darken the first.
      if (s > Red(img, x, y)) SetSynth(img, x, y, s, s, s);
    }
}

// The detection image: the image with its star mask (a disc, or nothing) in alpha.
Velmora_VIB* WithMask(const Velmora_VIB* img, double cx, double cy, double radius) {
  Velmora_VIB* d = Velmora_VIB_Clone(img);
  Velmora_VIB_AttachAlphaChannel(d);
  // Only pixels outside the disc are cleared; inside, the alpha stays as the attach call left it.
  // With radius 0 every distance passes the >= test, which gives the empty mask.
  for (int32_t y = 0; y < d->height; ++y)
    for (int32_t x = 0; x < d->width; ++x)
      if (std::hypot(x - cx, y - cy) >= radius) d->alpha[Velmora_VIB_Index(d, x, y)] = 0;
  return d;
}

TEST(Synth, StarColours) {
  struct Case {
    S r, g, b;
    double floor;
    S out[3];
  } cases[] = {
      {X / 2, X / 2, X / 2, 0, {X, X, X}},            // grey
      {X / 4, X, X / 4, 0, {X, X, X}},                // green-tinted, red equal to blue
      {X / 2, X / 8, X / 8, 0, {X, 0, 0}},            // red, no green above the floor of the means
      {X / 8, X / 4, X / 2, 0, {0, X / 3, X}},        // blue with some green
      {X / 2, X / 8, X / 8, 0.5, {X, X / 2, X / 2}},  // floor lifts the other channels
      {X / 2, X / 8, X / 8, 1.0, {X, X, X}},          // floor 1: white
      {X / 8, X / 2, X / 4, 0, {0, X, X}},            // green capped at the dominant channel
  };
  for (const Case& c : cases) {
    S out[3];
    Velmora_Synth_StarColour(c.r, c.g, c.b, X, c.floor, out);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(double(out[k]), double(c.out[k]), 8.0) << c.r << "," << c.g << "," << c.b;
  }
}

TEST(Synth, MaskGrowsAsADiamondNeverOntoTheBorder) {
  struct Case {
    int32_t x, y, steps;
    int32_t count;
  } cases[] = {{8, 8, 0, 1}, {8, 8, 1, 5}, {8, 8, 2, 13}, {8, 8, 3, 25}, {1, 1, 1, 3}, {0, 5, 1, 2}};
  for (const Case& c : cases) {
    Velmora_VIB* mask = UniformSynth(17, 17, 0, 0, 0);
    SetSynth(mask, c.x, c.y, X, X, X);
    Velmora_Synth_GrowMask(mask, c.steps);
    int32_t count = 0;
    for (int32_t y = 0; y < 17; ++y)
      for (int32_t x = 0; x < 17; ++x) {
        count += Red(mask, x, y) != 0;
        // A lit border pixel is acceptable only if it is the seed, which growth does not remove.
        if (Red(mask, x, y) && (x == 0 || y == 0 || x == 16 || y == 16)) {
          EXPECT_TRUE(x == c.x && y == c.y);
        }
      }
    EXPECT_EQ(count, c.count) << c.x << "," << c.y << " steps " << c.steps;
    Velmora_VIB_Free(mask);
  }
}

TEST(Synth, UnsaturatedStarIsOnePixelAboveTheHealedBackground) {
  const S bg = X / 10;
  Velmora_VIB* img = UniformSynth(32, 24, bg, bg, bg);
  SetSynth(img, 12, 9, X / 2, X / 4, X / 8);
  // A radius of 1.5 takes in the diagonal neighbours at distance 1.41, so the mask is a block of 3
  // by 3 pixels around the star.
  Velmora_VIB* d = WithMask(img, 12, 9, 1.5);
  Velmora_VIB* healed = UniformSynth(32, 24, bg, bg, bg);
  const std::vector<Velmora_SynthStar> stars = Velmora_Synth_DetectStars(d, healed, 0);
  ASSERT_EQ(stars.size(), 1u);
  const Velmora_SynthStar& s = stars[0];
  EXPECT_EQ(s.unsaturated, 1);
  EXPECT_EQ(s.radius, 1);
  EXPECT_EQ(s.x, 12);
  EXPECT_EQ(s.y, 9);
  // Brightness is the excess over the healed image, summed over the channels and divided by 3X:
  // (0.875 - 0.3) / 3, about 0.192.
  EXPECT_NEAR(s.brightness, double(X / 2 + X / 4 + X / 8 - 3 * bg) / (3.0 * X), 1e-9);
  EXPECT_EQ(s.red, X);  // its own pixel's colour, stylised: red dominant
  EXPECT_EQ(s.blue, 0);
  // Outside the mask nothing is found.
  Velmora_VIB* unmasked = WithMask(img, 12, 9, 0);
  EXPECT_TRUE(Velmora_Synth_DetectStars(unmasked, healed, 0).empty());
  Velmora_VIB_Free(unmasked);
  Velmora_VIB_Free(img);
  Velmora_VIB_Free(d);
  Velmora_VIB_Free(healed);
}

TEST(Synth, SaturatedResolvedStarHasFullBrightnessAndHalfItsWidth) {
  const S bg = X / 20;
  Velmora_VIB* img = UniformSynth(48, 48, bg, bg, bg);
  DrawStar(img, 24, 20, 2.0, 2.5, bg);
  Velmora_VIB* d = WithMask(img, 24, 20, 8);
  Velmora_VIB* healed = UniformSynth(48, 48, bg, bg, bg);
  const std::vector<Velmora_SynthStar> stars = Velmora_Synth_DetectStars(d, healed, 0.67);
  // Further small peaks in the rim are tolerated, so the count is only bounded from below; the
  // loop at the end checks where they lie.
  ASSERT_GE(stars.size(), 1u);
  const Velmora_SynthStar& s = stars.back();  // the first found
  EXPECT_EQ(s.unsaturated, 0);
  EXPECT_DOUBLE_EQ(s.brightness, 1.0);
  // The radius has to cover at least the drawn core of 2 but stay well inside the mask radius of
  // 8.
  EXPECT_GE(s.radius, 2.0);
  EXPECT_LT(s.radius, 6.0);
  EXPECT_NEAR(s.x, 24, 1.0);
  EXPECT_NEAR(s.y, 20, 1.0);
  // The star is grey, so its stylised colour is white.
  EXPECT_EQ(s.red, X);
  EXPECT_EQ(s.green, X);
  EXPECT_EQ(s.blue, X);
  // The saturated core is never taken as a second peak.
  for (const Velmora_SynthStar& o : stars)
    if (&o != &s) {
      EXPECT_GT(std::hypot(o.x - s.x, o.y - s.y), s.radius);
    }
  Velmora_VIB_Free(img);
  Velmora_VIB_Free(d);
  Velmora_VIB_Free(healed);
}

// A small Gaussian PSF at the working depth.
Velmora_VIB* Psf(int32_t n, double sigma, bool optics) {
  Velmora_VIB* psf = Velmora_VIB_New(n, n);
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) {
      // The peak value is X / 2, at pixel (n / 2, n / 2). The render test below relies on that
      // height for its expected brightness.
      const S v = S(std::exp(-(std::pow(x - n / 2, 2) + std::pow(y - n / 2, 2)) / (2 * sigma * sigma)) * double(X / 2));
      SetSynth(psf, x, y, v, v, v);
    }
  // The optics are optional so that a PSF without them can be compared with one that carries them.
  if (optics) Velmora_Psf_SetOptics(psf, 1200, 203);
  return psf;
}

TEST(Synth, RenderAddsAnUnsaturatedStarAtTwiceItsWeight) {
  Velmora_VIB* healed = UniformSynth(64, 48, X / 10, X / 10, X / 10);
  Velmora_VIB* psf = Psf(16, 2.0, true);
  Velmora_SynthStar star{};
  star.red = X, star.green = X / 2, star.blue = 0;  // q = 1.5 as a fraction (1 read as an integer)
  star.x = 30, star.y = 20, star.radius = 1, star.brightness = 0.1, star.unsaturated = 1;
  // A field so wide that the PSF is drawn unscaled.
  Velmora_VIB* out = Velmora_Synth_RenderStars(healed, psf, {star}, 100000, 0, nullptr, nullptr);
  ASSERT_NE(out, nullptr);
  S peak = 0;
  int32_t px = 0, py = 0;
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x)
      if (Red(out, x, y) > peak) peak = Red(out, x, y), px = x, py = y;
  EXPECT_NEAR(px, 30, 1);
  EXPECT_NEAR(py, 20, 1);
  // The weight is pi / 2 times the brightness, divided by the colour sum q and doubled for an
  // unsaturated star: 0.314 / 1.5, about 0.209. Multiplied by the PSF peak of X / 2, the star
  // should reach roughly 0.105 X.
  const double u = 2 * 1.5707963267948966 * 0.1 / 1.5;
  EXPECT_NEAR(double(peak), u * double(X / 2), 0.01 * u * double(X / 2));
  EXPECT_NEAR(double(out->green[Velmora_VIB_Index(out, px, py)]), double(peak) / 2, 0.01 * double(peak));
  EXPECT_EQ(out->blue[Velmora_VIB_Index(out, px, py)], 0);
  // The corners are 0 although the healed image is X / 10, because the result holds the stars
  // alone and no background.
  EXPECT_EQ(Red(out, 0, 0), 0);
  EXPECT_EQ(Red(out, 63, 47), 0);
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(healed);
  Velmora_VIB_Free(psf);
}

TEST(Synth, RenderScalesByTheOpticsAndTheFieldOfView) {
  Velmora_VIB* healed = UniformSynth(64, 48, 0, 0, 0);
  Velmora_SynthStar star{};
  star.red = star.green = star.blue = X;
  // The star is value-initialised, so `unsaturated` stays 0 and this one takes the saturated path.
  star.x = 32, star.y = 24, star.radius = 3, star.brightness = 1.0;
  const double A = std::atan(203 * 0.5 / 1200) * 6875.493541569878;
  struct Case {
    double fov;
    bool black;
  } cases[] = {{A * 80.0 / 64.0 / 4.0, false}, {A * 80.0 / 64.0 / 100.0, true}};
  for (const Case& c : cases) {
    Velmora_VIB* with = Psf(64, 6.0, true);
    Velmora_VIB* without = Psf(64, 6.0, false);
    Velmora_VIB* a = Velmora_Synth_RenderStars(healed, with, {star}, c.fov, 0, nullptr, nullptr);
    Velmora_VIB* b = Velmora_Synth_RenderStars(healed, without, {star}, c.fov, 0, nullptr, nullptr);
    int64_t lit = 0;
    int32_t minX = 64, maxX = -1;
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        EXPECT_EQ(Red(a, x, y), Red(b, x, y));  // no block reads as 203 mm at 1200 mm
        // The threshold of X / 100 ignores the faint tail, so the measured width reflects the
        // visible body of the star.
        if (Red(a, x, y) > X / 100) ++lit, minX = std::min(minX, x), maxX = std::max(maxX, x);
      }
    if (c.black) {
      EXPECT_EQ(lit, 0) << c.fov;
    } else {
      EXPECT_GT(lit, 0);
      EXPECT_LE(maxX - minX, 20);  // shrunk four times from 64 pixels
    }
    Velmora_VIB_Free(a);
    Velmora_VIB_Free(b);
    Velmora_VIB_Free(with);
    Velmora_VIB_Free(without);
  }
  Velmora_VIB_Free(healed);
}

// UniformSynth inputs: star s, healed h, current c; brightness 1, gamma 1, no blur.
TEST(Synth, CompositeModes) {
  const S s = X / 4, h = X / 8, c = X / 2;
  // Screen blending with the product enlarged by 1.01, since 0.990099 is 1 / 1.01. For h = X/8 and
  // s = X/4 it gives 1 - 0.65625 * 1.01, about 0.337 X. With no star light the formula alone would
  // fall slightly below the base, so the maximum with b keeps it from darkening. The product is
  // taken in 64 bits because it is on the scale of X squared.
  auto screen = [](S b, S v) {
    const double product = double((int64_t(X) - v) * (int64_t(X) - b));
    return std::max<S>(b, S(double(X) - product / (0.9900990099009901 * double(X))));
  };
  struct Case {
    int32_t mode;
    bool healed;
    double blend;
    S expected;
  } cases[] = {
      {0, true, 0, screen(h, s)},
      {1, true, 0, s},
      {2, true, 0, h + s},
      {3, true, 0, screen(c, s)},
      {4, true, 0, c},
      {5, true, 0, c + s},
      {6, true, 0, c - s},
      {-1, true, 0, screen(c, s)},
      {7, true, 0, screen(c, s)},
      {0, false, 0, screen(c, s)},
      {2, false, 0, c + s},
      {1, true, 1.0, c},
      {2, true, 0.5, S((h + s) * 0.5 + c * 0.5)},
  };
  Velmora_VIB* stars = UniformSynth(8, 6, s, s, s);
  Velmora_VIB* healed = UniformSynth(8, 6, h, h, h);
  Velmora_VIB* current = UniformSynth(8, 6, c, c, c);
  for (const Case& k : cases) {
    // The second value is the blur sigma, and 0.5 means no blur; brightness is the fourth value
    // and blend the last.
    Velmora_SynthComposite p{k.mode, 0.5, 1.0, 1.0, k.blend};
    Velmora_VIB* out = Velmora_Synth_Composite(stars, k.healed ? healed : nullptr, current, p, false, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_NEAR(double(Red(out, 3, 2)), double(k.expected), 4.0) << "mode " << k.mode << " blend " << k.blend;
    Velmora_VIB_Free(out);
  }
  Velmora_VIB_Free(stars);
  Velmora_VIB_Free(healed);
  Velmora_VIB_Free(current);
}

TEST(Synth, CompositeClampsAndGreys) {
  struct Case {
    int32_t mode;
    S s, c;
    bool mono;
    double blend, brightness;
    S r, g;
  } cases[] = {
      {6, X / 2, X / 4, false, 0, 1, 0, 0},            // subtraction below 0
      {5, X - 10, X - 10, false, 0, 1, X - 1, X - 1},  // addition above the maximum
      {4, 0, X, false, 1, 1, X - 1, X - 1},            // full blend: the current image, capped
      {3, X / 2, X / 8, false, 0, 0, X / 8, X / 8},    // brightness 0: the base
  };
  for (const Case& k : cases) {
    Velmora_VIB* stars = UniformSynth(4, 4, k.s, k.s, k.s);
    Velmora_VIB* current = UniformSynth(4, 4, k.c, k.c, k.c);
    Velmora_SynthComposite p{k.mode, 0.5, 1.0, k.brightness, k.blend};
    Velmora_VIB* out = Velmora_Synth_Composite(stars, nullptr, current, p, k.mono, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_NEAR(double(Red(out, 1, 1)), double(k.r), 4.0) << k.mode;
    EXPECT_NEAR(double(out->green[Velmora_VIB_Index(out, 1, 1)]), double(k.g), 4.0) << k.mode;
    Velmora_VIB_Free(out);
    Velmora_VIB_Free(stars);
    Velmora_VIB_Free(current);
  }
  // Mono: a coloured result becomes grey.
  Velmora_VIB* stars = UniformSynth(4, 4, X / 2, 0, 0);
  Velmora_VIB* current = UniformSynth(4, 4, 0, 0, X / 2);
  // Mode 5 adds the layers to X/2, 0, X/2. The luma weights 0.299 and 0.114 then give about 0.2065
  // X in every channel.
  Velmora_SynthComposite p{5, 0.5, 1.0, 1.0, 0};
  Velmora_VIB* out = Velmora_Synth_Composite(stars, nullptr, current, p, true, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->red[0], out->green[0]);
  EXPECT_EQ(out->blue[0], out->green[0]);
  EXPECT_NEAR(double(out->red[0]), 0.299 * (X / 2) + 0.114 * (X / 2), 4.0);
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(stars);
  Velmora_VIB_Free(current);
}

TEST(Synth, CompositeNeedsEqualGeometry) {
  Velmora_VIB* stars = UniformSynth(8, 6, 1, 1, 1);
  Velmora_VIB* wide = UniformSynth(9, 6, 1, 1, 1);
  Velmora_VIB* tall = UniformSynth(8, 7, 1, 1, 1);
  Velmora_VIB* same = UniformSynth(8, 6, 1, 1, 1);
  const Velmora_SynthComposite p{0, 0.5, 1.0, 1.0, 0};
  // Each of the three images is given a deviating size in turn. A missing star layer or current
  // image is refused as well, while a missing healed image is allowed, as the tests above show.
  // The inputs still belong to the caller after a refusal.
  EXPECT_EQ(Velmora_Synth_Composite(stars, same, wide, p, false, nullptr), nullptr);
  EXPECT_EQ(Velmora_Synth_Composite(stars, tall, same, p, false, nullptr), nullptr);
  EXPECT_EQ(Velmora_Synth_Composite(wide, same, same, p, false, nullptr), nullptr);
  EXPECT_EQ(Velmora_Synth_Composite(nullptr, same, same, p, false, nullptr), nullptr);
  EXPECT_EQ(Velmora_Synth_Composite(stars, same, nullptr, p, false, nullptr), nullptr);
  // A flag that is already set makes the call return null even though the inputs are valid.
  const std::atomic<uint8_t> cancelled{1};
  EXPECT_EQ(Velmora_Synth_Composite(stars, same, same, p, false, &cancelled), nullptr);
  Velmora_VIB* ok = Velmora_Synth_Composite(stars, same, same, p, false, nullptr);
  EXPECT_NE(ok, nullptr);
  for (Velmora_VIB* v : {stars, wide, tall, same, ok}) Velmora_VIB_Free(v);
}

TEST(Synth, CompositeBlurStretchesTheStars) {
  Velmora_VIB* stars = UniformSynth(16, 16, 0, 0, 0);
  SetSynth(stars, 8, 8, X / 4, X / 4, X / 4);
  Velmora_VIB* current = UniformSynth(16, 16, 0, 0, 0);
  for (double sigma : {0.5, 0.55}) {
    // Mode 4 over a black current image returns the star layer itself, so the effect of the blur
    // can be read directly.
    const Velmora_SynthComposite p{4, sigma, 1.0, 1.0, 0};
    Velmora_VIB* out = Velmora_Synth_Composite(stars, nullptr, current, p, false, nullptr);
    ASSERT_NE(out, nullptr);
    // At 0.5 the layer passes through unchanged and the neighbour stays black. Slightly above
    // that, light spreads to the neighbour and the layer is rescaled, so a star of X / 4 ends up
    // at the full range.
    if (sigma == 0.5) {
      EXPECT_NEAR(double(Red(out, 8, 8)), double(X / 4), 4.0);
      EXPECT_EQ(Red(out, 9, 8), 0);
    } else {
      EXPECT_GE(Red(out, 8, 8), X - 2);  // stretched to the full range
      EXPECT_GT(Red(out, 9, 8), 0);
    }
    Velmora_VIB_Free(out);
  }
  Velmora_VIB_Free(stars);
  Velmora_VIB_Free(current);
}

// The whole main stage on a small field: the masked stars are healed away
// and drawn anew from the generator's PSF.
TEST(Synth, MainStageReplacesMaskedStars) {
  // Zeroed memory gives null handles and zero settings for every field the test does not set.
  Velmora_State* state = static_cast<Velmora_State*>(std::calloc(1, sizeof(Velmora_State)));
  const S bg = X / 16;
  Velmora_VIB* img = UniformSynth(96, 64, bg, bg, bg);
  DrawStar(img, 30, 30, 2.0, 1.5, bg);
  // A single pixel at a third of the range, to send one star through the unsaturated path beside
  // the saturated one at (30, 30).
  SetSynth(img, 70, 20, X / 3, X / 3, X / 3);
  Velmora_VIB* mask = UniformSynth(96, 64, 0, 0, 0);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 96; ++x)
      if (std::hypot(x - 30, y - 30) < 8 || std::hypot(x - 70, y - 20) < 3) SetSynth(mask, x, y, X, X, X);
  state->hImage = img;
  state->hMask = mask;
  Velmora_PsfGenParams gp{};
  gp.aperture = 200;
  gp.focal = 1000;
  gp.colourSpread = 100;
  // The order matters: the aperture image is the input of the diffraction and can be freed after
  // it. The optics are set to the same focal length and aperture as the generator parameters, and
  // the PSF must be in the state before the stage runs.
  Velmora_VIB* ap = Velmora_PsfGen_Aperture(gp, 128, nullptr, nullptr);
  Velmora_VIB* psf = Velmora_PsfGen_Diffract(ap, nullptr, nullptr);
  Velmora_VIB_Free(ap);
  ASSERT_TRUE(Velmora_Psf_SetOptics(psf, 1000, 200));
  Velmora_VIB_Normalize(psf);
  state->tools.OrbSynth.hSynthPsf = psf;
  state->tools.OrbSynth.job = Velmora_SynthExpensive{1, 70, 0, 0, 0.67};
  Application_Velmora_OrbSynth_MainThread(state);
  Velmora_OrbSynth_State& sy = state->tools.OrbSynth;
  ASSERT_NE(sy.hSynthJobHealed, nullptr);
  ASSERT_NE(sy.hSynthJobStars, nullptr);
  // The PSF is read and later freed through the state, not through the local pointer, so the test
  // also holds if the stage puts a converted image in its place.
  EXPECT_EQ(sy.hSynthPsf->bitsPerChannel, VELMORA_VIB_WORKING_BITS);
  // At both star centres the healed image must be within 5 percent of the plain background.
  EXPECT_NEAR(double(Red(sy.hSynthJobHealed, 30, 30)), double(bg), double(bg) * 0.05);
  EXPECT_NEAR(double(Red(sy.hSynthJobHealed, 70, 20)), double(bg), double(bg) * 0.05);
  // Takes the maximum over 7 by 7 pixels, so a star drawn a pixel or so off its centre still
  // counts. The centre must be at least 3 pixels from the border, as there is no bounds check.
  auto brightest = [&](int32_t cx, int32_t cy) {
    S best = 0;
    for (int32_t y = cy - 3; y <= cy + 3; ++y)
      for (int32_t x = cx - 3; x <= cx + 3; ++x) best = std::max(best, Red(sy.hSynthJobStars, x, y));
    return best;
  };
  EXPECT_GT(brightest(30, 30), X / 2);  // saturated: drawn at full brightness
  EXPECT_GT(brightest(70, 20), 0);
  EXPECT_LT(brightest(70, 20), brightest(30, 30));
  // A point far from both stars is exactly 0: the layer carries no background.
  EXPECT_EQ(Red(sy.hSynthJobStars, 5, 60), 0);
  Velmora_VIB_Free(sy.hSynthJobHealed);
  Velmora_VIB_Free(sy.hSynthJobStars);
  Velmora_VIB_Free(sy.hSynthPsf);
  Velmora_VIB_Free(img);
  Velmora_VIB_Free(mask);
  std::free(state);
}

}  // namespace
