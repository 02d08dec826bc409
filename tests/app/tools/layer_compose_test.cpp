/*
 * Checks the layer tool by recomputing its results in the test and comparing samples. Small layers
 * are filled with edge values, flat colours or seeded noise. The paste and filter functions are
 * called alone first, and Compose then runs them together with strength, range handling, luminance
 * masks, shift and the user's mask. PasteMode overwrites its first layer, while Filter and Compose
 * return a new image or null, so the tests clone a background they still need and free each result
 * themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "tool_test_support.h"
#include "tools/layer/layer.h"

namespace {

typedef Velmora_VIB_Sample Sample;
constexpr int B = VELMORA_VIB_WORKING_BITS;

// Holds both ends of the range, their neighbours, and the two values on either side of M / 2,
// where modes 7 and 21 change formula.
const Sample kVals[8] = {0, 1, M / 4, M / 2 - 1, M / 2, (M / 4) * 3, M - 1, M};

// d and f run through every pair of the values above (red), transposed (green)
// and mixed (blue).
void FillPair(Velmora_VIB* d, Velmora_VIB* f) {
  // In red x picks the background and y the foreground, so 64 pixels cover all 8 x 8 pairs. The
  // channels of one pixel carry different pairs: at x = 1, y = 7 the indices are (1, 7) in red,
  // (7, 1) in green and (0, 2) in blue. A mode that mixed up channels would therefore show.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const uint32_t i = Velmora_VIB_Index(d, x, y);
      d->red[i] = kVals[x], f->red[i] = kVals[y];
      d->green[i] = kVals[y], f->green[i] = kVals[x];
      d->blue[i] = kVals[(x + y) % 8], f->blue[i] = kVals[(3 * x + y) % 8];
    }
}

Velmora_VIB* FlatLayer(int w, int h, Sample r, Sample g, Sample b) {
  Velmora_VIB* im = Velmora_VIB_New(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(im, x, y);
      im->red[i] = r, im->green[i] = g, im->blue[i] = b;
    }
  return im;
}

// Both limits can occur, since the remainder runs from 0 to hi - lo. The standard fixes the output
// of mt19937, so one seed gives the same layer on every platform.
Velmora_VIB* Noise(int w, int h, uint32_t seed, Sample lo, Sample hi) {
  std::mt19937 rng(seed);
  Velmora_VIB* im = Velmora_VIB_New(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(im, x, y);
      im->red[i] = lo + Sample(rng() % uint32_t(hi - lo + 1));
      im->green[i] = lo + Sample(rng() % uint32_t(hi - lo + 1));
      im->blue[i] = lo + Sample(rng() % uint32_t(hi - lo + 1));
    }
  return im;
}

// Cuts towards zero, 2.9 to 2 and -2.9 to -2. The formulas use it at each point where the expected
// result drops its fraction, because rounding there would be off by one.
int64_t Tr(double v) { return int64_t(v); }

// The neutral starting point: mode 0 at full strength with no shift, no luminance mask and no
// range handling returns the foreground. The amount of 0.5 is one at which filter 0 does not run,
// as ForegroundFilters shows. Fields not set here are zero.
Velmora_LayerParams Plain() {
  Velmora_LayerParams p{};
  p.rangeMode = 3;  // none
  p.strength = 100;
  p.amount = 0.5;
  p.lumaPower = 1;
  return p;
}

}  // namespace

// Every per-sample paste mode against its formula on every pair of edge values.
TEST(LayerCompose, PasteModesFollowTheirFormulas) {
  using F = std::function<int64_t(int64_t, int64_t)>;
  // The switching point for two modes: 7 looks at the background to choose its branch, 21 at the
  // foreground.
  const int64_t h = M / 2;
  const struct {
    int mode;
    F op;
    // 0 asks for the exact integer and 1 allows for the last digit of a root or power. -1 selects
    // a relative limit, worked out in the loop.
    int64_t tolerance;
  } cases[] = {
      {0, [](int64_t, int64_t f) { return f; }, 0},
      {1, [](int64_t d, int64_t f) { return std::max(d, f); }, 0},
      {2, [](int64_t d, int64_t f) { return std::min(d, f); }, 0},
      {3, [](int64_t d, int64_t f) { return (d * f) >> B; }, 0},
      {4, [](int64_t d, int64_t f) { return d + f; }, 0},
      {5, [](int64_t d, int64_t f) { return d - f; }, 0},
      {6, [](int64_t d, int64_t f) { return std::llabs(d - f); }, 0},
      {7, [h](int64_t d, int64_t f) { return d < h ? (2 * f * d) >> B : M - (((M - 2 * d + 2 * h) * (M - f)) >> B); },
       0},
      {8, [](int64_t d, int64_t f) { return f == 0 ? M : d * M / f; }, -1},  // quotients past 2^53 in double
      {11, [](int64_t d, int64_t f) { return M - (((M - f) * (M - d)) >> B); }, 0},
      {12, [](int64_t d, int64_t f) { return Tr(double(M) * std::pow(double(d) / M, 1 - double(f) / M)); }, 1},
      {15, [](int64_t, int64_t f) { return M - f; }, 0},
      {18, [](int64_t d, int64_t f) { return Tr(std::sqrt(std::fabs(double(d) * double(f)))); }, 0},
      {19, [](int64_t d, int64_t f) { return Tr(std::sqrt(double(d * d + f * f)) * 0.7071067811865475); }, 0},
      {20,
       [](int64_t d, int64_t f) {
         // The geometric mean of what modes 19 and 18 give. Each inner result is cut to an integer
         // before the outer root is taken, and leaving out one of the cuts would change the
         // expected value.
         return Tr(std::sqrt(double(Tr(std::sqrt(double(d * d + f * f)) * 0.7071067811865475)) *
                             double(Tr(std::sqrt(double(d * f))))));
       },
       1},
      {21, [h](int64_t d, int64_t f) { return f < h ? (f * d) >> (B - 1) : M - (((M - f) * (M - d)) >> (B - 1)); }, 0},
      {22,
       [](int64_t d, int64_t f) {
         // The square is scaled back before it meets d, which keeps the later product small and
         // fixes where the rounding happens.
         const int64_t f2 = (f * f) >> B;
         // For a background of M / 2 the two terms with f2 cancel and about f remains, so a
         // mid-grey background shows the foreground unchanged.
         return f2 + ((2 * f * d) >> B) - 2 * ((d * f2) >> B);
       },
       0},
      {24, [](int64_t, int64_t f) { return f; }, 0},
      {-1, [](int64_t, int64_t f) { return f; }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    Velmora_VIB* d = Velmora_VIB_New(8, 8);
    Velmora_VIB* f = Velmora_VIB_New(8, 8);
    FillPair(d, f);
    // The paste works in place, so it gets a copy; d must keep the original values for the
    // formula.
    Velmora_VIB* w = Velmora_VIB_Clone(d);
    // At strength 100 nothing of the old background is blended in, so the bare formula is what
    // remains.
    Application_Velmora_OrbLayer_PasteMode(w, f, c.mode, 100);
    int bad = 0;
    for (int i = 0; i < 64; ++i) {
      const uint32_t k = Velmora_VIB_Index(d, i % 8, i / 8);
      const Sample* dp[3] = {d->red, d->green, d->blue};
      const Sample* fp[3] = {f->red, f->green, f->blue};
      const Sample* wp[3] = {w->red, w->green, w->blue};
      for (int ch = 0; ch < 3; ++ch) {
        const int64_t want = c.op(dp[ch][k], fp[ch][k]);
        // Doubles carry about 16 digits, so large quotients in mode 8 cannot be exact. A wanted
        // value of 10^18 may be off by 1000, while one below 10^15 still has to match exactly.
        const double tol = c.tolerance < 0 ? std::fabs(double(want)) * 1e-15 : double(c.tolerance);
        // The counter moves only for samples outside the tolerance. The first three are printed,
        // the rest are just counted, so a broken mode does not flood the log.
        if (double(std::llabs(int64_t(wp[ch][k]) - want)) > tol && ++bad < 4)
          ADD_FAILURE() << "d=" << dp[ch][k] << " f=" << fp[ch][k] << " got " << wp[ch][k] << " want " << want;
      }
    }
    EXPECT_EQ(bad, 0);
    for (Velmora_VIB* im : {d, f, w}) Velmora_VIB_Free(im);
  }
}

// The per-pixel modes (colour of one layer, lightness of the other).
TEST(LayerCompose, PixelModes) {
  // A quarter of the range, so that 2 * q and 3 * q still fit below M.
  const Sample q = M / 4;
  const struct {
    int mode;
    Sample d[3], f[3];
    // Worked by hand for the first rows. Mode 16 divides by the largest channel: (q, 2q, 0)
    // becomes about (M / 2, M, 0), and black stays black instead of dividing by zero. Mode 17
    // scales (M, M / 2, 0) by the background's luma 2q, which gives about (2q, q, 0). In mode 13 a
    // red of 3q spreads as a third to each channel, about q.
    Sample want[3];
    // Modes 9 and 10 may be off by M >> 10, about a thousandth of the range; the others must match
    // to within two samples.
    Sample tolerance;
  } cases[] = {
      // 16: the foreground's colour at full brightness.
      {16, {q, q, q}, {q, 2 * q, 0}, {Sample(double(q) * M * (1.0 / (2 * q))), M, 0}, 0},
      {16, {q, q, q}, {0, 0, 0}, {0, 0, 0}, 0},
      // 17: the background's luma carrying the foreground's colour.
      {17,
       {2 * q, 2 * q, 2 * q},
       {M, M / 2, 0},
       {Sample(double(M) * (1.0 / M) * (0.299 * 2 * q + 0.587 * 2 * q + 0.114 * 2 * q)),
        Sample(double(M / 2) * (1.0 / M) * (0.299 * 2 * q + 0.587 * 2 * q + 0.114 * 2 * q)), 0},
       0},
      // 13 and 14: grey foregrounds stay grey and are pasted.
      {13, {0, 0, 0}, {q, q, q}, {q, q, q}, 1},
      {13, {0, 0, 0}, {3 * q, 0, 0}, {Sample(0.333 * 3 * q), Sample(0.333 * 3 * q), Sample(0.333 * 3 * q)}, 2},
      // 9: the foreground's lightness on a grey background; 10: the foreground's (absent) chroma.
      {9, {q, q, q}, {2 * q, 2 * q, 2 * q}, {2 * q, 2 * q, 2 * q}, M >> 10},
      {10, {q, q, q}, {2 * q, 2 * q, 2 * q}, {q, q, q}, M >> 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    Velmora_VIB* d = FlatLayer(3, 2, c.d[0], c.d[1], c.d[2]);
    Velmora_VIB* f = FlatLayer(3, 2, c.f[0], c.f[1], c.f[2]);
    Application_Velmora_OrbLayer_PasteMode(d, f, c.mode, 100);
    // Flat layers give the same result at each pixel, so one sample per channel is enough.
    EXPECT_NEAR(double(d->red[4]), double(c.want[0]), double(c.tolerance));
    EXPECT_NEAR(double(d->green[4]), double(c.want[1]), double(c.tolerance));
    EXPECT_NEAR(double(d->blue[4]), double(c.want[2]), double(c.tolerance));
    Velmora_VIB_Free(d);
    Velmora_VIB_Free(f);
  }
  // 14: the perceived luminance of a colour foreground is grey.
  Velmora_VIB* d = FlatLayer(3, 2, 0, 0, 0);
  Velmora_VIB* f = FlatLayer(3, 2, M / 2, M / 5, M / 9);
  Application_Velmora_OrbLayer_PasteMode(d, f, 14, 100);
  EXPECT_EQ(d->red[1], d->green[1]);
  EXPECT_EQ(d->red[1], d->blue[1]);
  // Above the darkest channel, so the result is not simply the minimum of the three. The exact
  // weights are left open here.
  EXPECT_GT(d->red[1], M / 9);
  Velmora_VIB_Free(d);
  Velmora_VIB_Free(f);
}

// Strength and range handling through the whole composite.
TEST(LayerCompose, StrengthAndRange) {
  const Sample bg = M / 4, fg = (M / 5) * 4;  // together past the maximum
  const struct {
    int mode;
    double strength;
    // 0 caps the result to 0 .. M - 1, 1 stretches it to that range, 2 is the soft clip, and 3
    // leaves it alone.
    int range;
    // With bg = 0.25 M and fg = 0.8 M, strength 50 gives 0.525 M and strength 250 gives 2.5 * 0.8
    // - 1.5 * 0.25 = 1.625 M, which only the cap brings back. Mode 5 gives -0.55 M without a cap,
    // so a composite can hold negative samples.
    Sample want;
  } cases[] = {
      {0, 0, 3, bg},
      {0, 100, 3, fg},
      {0, 50, 3, (50 * fg + 50 * bg) / 100},
      {0, 250, 3, (250 * fg - 150 * bg) / 100},  // extrapolates past the foreground
      {0, 250, 0, M - 1},                        // and the cap brings it back
      {23, 50, 3, fg / 2},                       // the foreground scaled, no blend
      {23, 0, 3, 0},
      {4, 100, 3, bg + fg},  // an unclamped sum
      {4, 100, 0, M - 1},
      {5, 100, 0, 0},  // bg - fg < 0, capped at 0
      {5, 100, 3, bg - fg},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " strength " + std::to_string(c.strength) + " range " +
                 std::to_string(c.range));
    Velmora_VIB* b = FlatLayer(6, 4, bg, bg, bg);
    Velmora_VIB* f = FlatLayer(6, 4, fg, fg, fg);
    Velmora_LayerParams p = Plain();
    p.pasteMode = c.mode, p.strength = c.strength, p.rangeMode = c.range;
    // The result is a separate image and the inputs stay with the caller, so all three are freed
    // below.
    Velmora_VIB* out = Application_Velmora_OrbLayer_Compose(b, f, nullptr, p, nullptr, nullptr);
    ASSERT_NE(out, nullptr);
    // One unit of slack covers the rounding of the blend.
    EXPECT_NEAR(double(out->green[7]), double(c.want), 1.0);
    for (Velmora_VIB* im : {b, f, out}) Velmora_VIB_Free(im);
  }
  // Normalise stretches the sum instead of clipping it; soft clip keeps it in range.
  Velmora_VIB* b = Noise(8, 6, 1, M / 2, M - 1);
  Velmora_VIB* f = Noise(8, 6, 2, M / 2, M - 1);
  for (int range : {1, 2}) {
    Velmora_LayerParams p = Plain();
    p.pasteMode = 4, p.rangeMode = range;
    Velmora_VIB* out = Application_Velmora_OrbLayer_Compose(b, f, nullptr, p, nullptr, nullptr);
    Sample lo = M, hi = 0;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) {
        const uint32_t i = Velmora_VIB_Index(out, x, y);
        // One minimum and one maximum over all three channels, because the stretch is expected to
        // use common limits and not a pair per channel.
        for (Sample s : {out->red[i], out->green[i], out->blue[i]}) lo = std::min(lo, s), hi = std::max(hi, s);
      }
    EXPECT_GE(lo, 0) << range;
    EXPECT_LE(hi, M) << range;
    // Only the stretch must reach both ends exactly. The soft clip just has to stay inside them.
    if (range == 1) {
      EXPECT_EQ(lo, 0);
      EXPECT_EQ(hi, M - 1);
    }
    Velmora_VIB_Free(out);
  }
  Velmora_VIB_Free(b);
  Velmora_VIB_Free(f);
}

// The ten luminance masks against their weights: the result of a plain paste
// (the foreground) mixed with the background.
TEST(LayerCompose, LumaMaskModes) {
  // Not a whole number and not 1, so a mask that ignored the power or applied it twice would give
  // other weights.
  const double P = 1.7;
  // 0 means no mask and serves as the control: the foreground must come through unchanged.
  for (int e = 0; e <= 10; ++e) {
    SCOPED_TRACE("luma mask " + std::to_string(e));
    Velmora_VIB* b = Noise(8, 4, 11, 0, M);
    Velmora_VIB* f = Noise(8, 4, 12, 0, M);
    Velmora_LayerParams p = Plain();
    p.lumaMaskMode = e, p.lumaPower = P;
    Velmora_VIB* out = Application_Velmora_OrbLayer_Compose(b, f, nullptr, p, nullptr, nullptr);
    int bad = 0;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) {
        const uint32_t i = Velmora_VIB_Index(f, x, y);
        const int64_t r = f->red[i], g = f->green[i], bl = f->blue[i];
        // Modes 1 to 4 weigh by the plain mean of the channels, 5 to 10 by the weighted luma. The
        // latter start again at type 1, so mode 5 is type 1 and mode 10 is type 6.
        const int type = e <= 4 ? e : e - 4;
        int64_t L;
        if (e <= 4) {
          L = (r + g + bl) / 3;
        } else {
          const double Y = 0.299 * r + 0.587 * g + 0.114 * bl;
          // The dark-weighted types cut the fraction of M - Y, the others that of Y, so the same
          // luma can differ by one: Y = 10.3 becomes 11 in the first case and 10 in the second.
          L = (type == 1 || type == 5) ? M - int64_t(M - Y) : int64_t(Y);
        }
        // u is large for dark pixels and v for bright ones. At L = M / 2 both are 0.5 to the power
        // 1.7, about 0.31 of M.
        const int64_t u = Tr(std::pow(double(M - L) / M, P) * M), v = Tr(std::pow(double(L) / M, P) * M);
        // Types 3 and 4 take the larger of the two, so the weight is high at both ends of the
        // range and lowest, about 0.31 M, in the middle.
        const int64_t w = type == 1 || type == 5 ? u : type == 2 || type == 6 ? v : std::max(u, v);
        const Sample* rp[3] = {f->red, f->green, f->blue};
        const Sample* bp[3] = {b->red, b->green, b->blue};
        const Sample* op[3] = {out->red, out->green, out->blue};
        for (int ch = 0; ch < 3; ++ch) {
          const int64_t res = rp[ch][i], bg = bp[ch][i];
          int64_t want = res;
          // Here w is the background's share: for type 1 a dark foreground pixel lets the
          // background through, for type 2 a bright one does.
          if (e >= 1 && type <= 3) want = (w * bg + (M - w) * res) >> B;
          // The same weights with the roles exchanged: w is now the foreground's share.
          if (e >= 1 && type >= 4) want = ((M - w) * bg + w * res) >> B;
          // The mask weighs with its own rounding order of the luma: a sample or two.
          if (std::llabs(op[ch][i] - want) > 2 && ++bad < 4)
            ADD_FAILURE() << "ch " << ch << " got " << op[ch][i] << " want " << want;
        }
      }
    EXPECT_EQ(bad, 0);
    // Power 0 gives the background wherever a mask is chosen.
    p.lumaPower = 0;
    Velmora_VIB* zero = Application_Velmora_OrbLayer_Compose(b, f, nullptr, p, nullptr, nullptr);
    EXPECT_EQ(zero->red[9], e == 0 ? f->red[9] : b->red[9]);
    for (Velmora_VIB* im : {b, f, out, zero}) Velmora_VIB_Free(im);
  }
}

namespace {

// Reads green alone, which is enough because the spots and fields examined with it are grey.
Sample At(const Velmora_VIB* im, int x, int y) { return im->green[Velmora_VIB_Index(im, x, y)]; }

}  // namespace

// The seventeen foreground filters: which run at which amount, and what each
// does to a single bright spot on a flat field.
TEST(LayerCompose, ForegroundFilters) {
  const Sample base = M / 4, spot = M - 1;
  Velmora_VIB* g = FlatLayer(15, 15, base, base, base);
  const uint32_t c = Velmora_VIB_Index(g, 7, 7);
  // The spot sits in the centre, seven pixels from each edge, so the reach of 3.5 used below does
  // not touch the border.
  g->red[c] = g->green[c] = g->blue[c] = spot;
  Velmora_VIB* b = Noise(15, 15, 5, M / 8, M / 2);
  using Check = std::function<void(const Velmora_VIB*)>;
  // An empty std::function tests as false, and the loop takes that as an expected null result.
  const Check none;
  // For filters whose effect on a lone spot is not pinned down, only that they run and keep the
  // size.
  const Check runs = [&](const Velmora_VIB* o) {
    EXPECT_EQ(o->width, 15);
    EXPECT_EQ(o->height, 15);
  };
  const struct {
    int filter;
    // The same filters appear at 0.5, where they must not run, and at 3.5, where they must.
    // Numbers 17 and -1 are no filters and give null even at 3.5. Filters 7 and 8 follow other
    // rules and have their own test.
    double amount;
    Check check;  // empty: the filter does not run
  } cases[] = {
      {0, 0.5, none},
      {1, 0.5, none},
      {2, 0.5, none},
      {3, 0.5, none},
      {4, 0.5, none},
      {5, 0.5, none},
      {6, 0.5, none},  // t = 0 leaves the foreground as it is
      {9, 0.5, none},
      {10, 0.5, none},
      {11, 0.5, none},
      {12, 0.5, none},
      {13, 0.5, none},
      {14, 0.5, none},
      {15, 0.5, none},
      {16, 0.5, none},
      {17, 3.5, none},
      {-1, 3.5, none},
      {0, 3.5,
       [&](const Velmora_VIB* o) {
         // The spot is spread: its peak drops and its neighbour rises above the field.
         EXPECT_LT(At(o, 7, 7), spot);
         EXPECT_GT(At(o, 8, 7), base);
       }},
      {1, 3.5, [&](const Velmora_VIB* o) { EXPECT_EQ(At(o, 7, 7), base); }},
      {2, 3.5, [&](const Velmora_VIB* o) { EXPECT_LT(At(o, 7, 7), spot); }},
      {3, 3.5, [&](const Velmora_VIB* o) { EXPECT_EQ(At(o, 7, 7), base); }},
      {4, 3.5,
       [&](const Velmora_VIB* o) {
         // An amount of 3.5 reaches three whole pixels: 7 + 3 = 10 still takes the spot's value,
         // and 11 keeps the field's.
         EXPECT_EQ(At(o, 10, 7), spot);
         EXPECT_EQ(At(o, 11, 7), base);
       }},
      {5, 3.5, [&](const Velmora_VIB* o) { EXPECT_EQ(At(o, 9, 7), (base + spot) / 2); }},
      {6, 3.5, runs},
      {9, 3.5,
       [&](const Velmora_VIB* o) {
         // A flat area gives 0 and only the surroundings of the spot respond, so this filter
         // answers to differences and not to brightness.
         EXPECT_EQ(At(o, 1, 1), 0);
         EXPECT_GT(At(o, 8, 7), 0);
       }},
      {10, 3.5, [&](const Velmora_VIB* o) { EXPECT_EQ(At(o, 7, 7), base); }},
      {11, 3.5, runs},
      {12, 3.5, [&](const Velmora_VIB* o) { EXPECT_EQ(At(o, 7, 7), base); }},
      {13, 3.5,
       [&](const Velmora_VIB* o) {
         // Checks the limits only: the result must not go negative in the field or reach M at the
         // spot.
         EXPECT_GE(At(o, 3, 3), 0);
         EXPECT_LT(At(o, 7, 7), M);
       }},
      {14, 3.5,
       [&](const Velmora_VIB* o) {
         EXPECT_GE(At(o, 3, 3), 0);
         EXPECT_LT(At(o, 7, 7), M);
       }},
      {15, 3.5, [&](const Velmora_VIB* o) { EXPECT_LT(At(o, 7, 7), spot); }},
      {16, 3.5,
       [&](const Velmora_VIB* o) {
         EXPECT_LT(At(o, 7, 7), M);
         EXPECT_GE(At(o, 0, 0), 0);
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE("filter " + std::to_string(k.filter) + " amount " + std::to_string(k.amount));
    Velmora_VIB* out = Application_Velmora_OrbLayer_Filter(g, b, nullptr, k.filter, k.amount, nullptr, nullptr);
    if (!k.check) {
      EXPECT_EQ(out, nullptr);
    } else {
      ASSERT_NE(out, nullptr);
      k.check(out);
    }
    // Also reached with null after the rows that expect no filtering, so freeing null has to be
    // harmless.
    Velmora_VIB_Free(out);
  }
  Velmora_VIB_Free(g);
  Velmora_VIB_Free(b);
}

// Exposure (7) and contrast (8) selection pick whole layers on uniform cases,
// with or without a user's mask to copy, at any amount.
TEST(LayerCompose, SelectionFilters) {
  Velmora_VIB* mid = FlatLayer(12, 10, M / 2, M / 2, M / 2);
  Velmora_VIB* dark = FlatLayer(12, 10, M / 50, M / 40, M / 60);
  Velmora_VIB* busy = Noise(12, 10, 9, 0, M);
  Velmora_VIB* flat = FlatLayer(12, 10, M / 3, M / 3, M / 3);
  Velmora_VIB* mask = FlatLayer(12, 10, 0, 0, 0);  // every sample is overwritten
  const struct {
    int filter;
    // Points at one of the two inputs, since the expected result is a whole layer and not a
    // mixture.
    const Velmora_VIB *g, *b, *want;
  } cases[] = {
      {7, mid, dark, mid},                           // the foreground lies nearer mid-range
      {7, dark, mid, mid},                           // the background does
      {7, mid, mid, mid},    {8, busy, flat, busy},  // the foreground has more contrast
      {8, flat, busy, busy},                         // the background has
      {8, busy, busy, busy},                         // a tie goes to the background
  };
  for (const auto& k : cases)
    for (const Velmora_Mask* m : {static_cast<const Velmora_Mask*>(nullptr), static_cast<const Velmora_Mask*>(mask)})
      for (double a : {0.5, 2.0}) {
        SCOPED_TRACE("filter " + std::to_string(k.filter) + (m ? " with mask" : " no mask") + " amount " +
                     std::to_string(a));
        // Both amounts must give an image. For the other filters 0.5 means no run, so a common
        // threshold placed ahead of these two would break them.
        Velmora_VIB* out = Application_Velmora_OrbLayer_Filter(k.g, k.b, m, k.filter, a, nullptr, nullptr);
        ASSERT_NE(out, nullptr);
        int diff = 0;
        for (int y = 0; y < 10; ++y)
          for (int x = 0; x < 12; ++x) {
            const uint32_t i = Velmora_VIB_Index(out, x, y);
            // Counts a pixel once if red or blue is off by more than one; the one unit allows for
            // rounding when the layers are combined.
            diff += std::llabs(out->red[i] - k.want->red[i]) > 1 || std::llabs(out->blue[i] - k.want->blue[i]) > 1;
          }
        EXPECT_EQ(diff, 0);
        Velmora_VIB_Free(out);
      }
  // Layers of another size are not filtered against each other.
  Velmora_VIB* small = FlatLayer(6, 5, 0, 0, 0);
  EXPECT_EQ(Application_Velmora_OrbLayer_Filter(mid, small, nullptr, 7, 1.0, nullptr, nullptr), nullptr);
  for (Velmora_VIB* im : {mid, dark, busy, flat, mask, small}) Velmora_VIB_Free(im);
}

namespace {
int StopAlways(void*, int32_t, int32_t) { return 1; }
}  // namespace

// Shift with wrap-around, the user's mask, cancellation and unusable inputs.
TEST(LayerCompose, ShiftMaskAndStops) {
  Velmora_VIB* b = FlatLayer(10, 8, M / 4, M / 4, M / 4);
  Velmora_VIB* f = FlatLayer(10, 8, 0, 0, 0);
  const uint32_t s = Velmora_VIB_Index(f, 4, 3);
  // One bright pixel on black makes the shift visible, and the background of M / 4 can be told
  // from both.
  f->red[s] = f->green[s] = f->blue[s] = M - 1;
  Velmora_LayerParams p = Plain();
  p.offsetX = 1;
  Velmora_VIB* out = Application_Velmora_OrbLayer_Compose(b, f, nullptr, p, nullptr, nullptr);
  ASSERT_NE(out, nullptr);
  // The spot moves one pixel along x.
  EXPECT_LT(At(out, 4, 3), M / 2);
  // Accepts either neighbour, so the test requires a move of one pixel but does not fix the
  // direction that a positive offset means.
  EXPECT_GT(std::max(At(out, 3, 3), At(out, 5, 3)), M / 2);
  Velmora_VIB_Free(out);
  // Back to no shift, because the mask checks look for the spot at its original place.
  p.offsetX = 0;
  // An empty mask gives the background back, a full one the pasted foreground.
  for (Sample m : {Sample(0), M}) {
    Velmora_VIB* mask = FlatLayer(10, 8, m, m, m);
    out = Application_Velmora_OrbLayer_Compose(b, f, mask, p, nullptr, nullptr);
    // Checked on the spot and then away from it: a full mask must give M - 1 here and the
    // foreground's black at (5, 5), an empty one M / 4 at both.
    EXPECT_EQ(At(out, 4, 3), m ? M - 1 : M / 4);
    EXPECT_EQ(At(out, 5, 5), m ? 0 : M / 4);
    Velmora_VIB_Free(out);
    Velmora_VIB_Free(mask);
  }
  // The layers and settings worked just before, so only the stop can be the cause of the null.
  EXPECT_EQ(Application_Velmora_OrbLayer_Compose(b, f, nullptr, p, StopAlways, nullptr), nullptr);
  EXPECT_EQ(Application_Velmora_OrbLayer_Compose(b, nullptr, nullptr, p, nullptr, nullptr), nullptr);
  // A single column less is already enough for Compose to refuse the pair.
  Velmora_VIB* other = FlatLayer(9, 8, 0, 0, 0);
  EXPECT_EQ(Application_Velmora_OrbLayer_Compose(b, other, nullptr, p, nullptr, nullptr), nullptr);
  for (Velmora_VIB* im : {b, f, other}) Velmora_VIB_Free(im);
}
