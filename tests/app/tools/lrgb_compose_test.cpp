#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "tool_test_support.h"
#include "tools/lrgb/lrgb.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// A mono frame as the loaders make it: three equal planes.
Velmora_VIB* Frame(int w, int h, uint32_t seed, Sample hi = M) {
  std::mt19937 rng(seed);
  Velmora_VIB* im = Velmora_VIB_New(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(im, x, y);
      im->red[i] = im->green[i] = im->blue[i] = Sample(rng() % uint32_t(hi));
    }
  return im;
}

struct Composite {
  Velmora_LRGBResult r{};
  bool ok = false;
  Composite(const Velmora_LRGBFrames& f, const Velmora_LRGBParams& p) {
    ok = Application_Velmora_OrbLRGB_Compose(f, p, nullptr, nullptr, &r);
  }
  ~Composite() {
    if (ok) {
      Velmora_VIB_Free(r.composite);
      Velmora_VIB_Free(r.luminance);
      Velmora_VIB_Free(r.preview);
    }
  }
};

}  // namespace

TEST(LRGBCompose, WeightsAndNormalisers) {
  const struct {
    double eL, eR, eG, eB;
    int64_t S, T;
  } cases[] = {
      {60, 0, 0, 0, 0, 7},                                                     // trunc(sqrt(60)) = 7
      {0, 60, 60, 60, 13, 13},                                                 // 3 x sqrt(20) = 13.4
      {60, 60, 60, 60, 13, 20},     {0, 0, 0, 0, 0, 0}, {-5, -1, 0, 0, 0, 0},  // negative exposures weigh nothing
      {720, 720, 720, 720, 46, 72},  // 3 x sqrt(240) = 46.5, + sqrt(720) = 26.8
  };
  for (const auto& c : cases) {
    const Velmora_LRGBWeights w = Application_Velmora_OrbLRGB_Weights({0, 3, c.eL, c.eR, c.eG, c.eB});
    EXPECT_EQ(w.S, c.S) << c.eL << " " << c.eR;
    EXPECT_EQ(w.T, c.T) << c.eL << " " << c.eR;
  }
  EXPECT_DOUBLE_EQ(Application_Velmora_OrbLRGB_Weights({0, 5, 0, 0, 30, 0}).wG2, std::sqrt(20.0));
}

// Luminance only, 60 minutes, mode 3: D = trunc(l x sqrt(60) / 7), capped; Q black.
TEST(LRGBCompose, LuminanceOnlyIsBrightened) {
  Velmora_VIB* l = Frame(9, 7, 1);
  Composite run({l, nullptr, nullptr, nullptr}, {0, 3, 60, 0, 0, 0});
  ASSERT_TRUE(run.ok);
  int capped = 0;
  for (int i = 0; i < 63; ++i) {
    const int64_t want = std::min<int64_t>(int64_t(double(l->red[i]) * std::sqrt(60.0) * (1.0 / 7)), M - 1);
    ASSERT_EQ(run.r.luminance->red[i], want) << i;
    EXPECT_EQ(run.r.luminance->blue[i], want);
    EXPECT_EQ(run.r.composite->green[i], 0);
    capped += want == M - 1;
  }
  EXPECT_GT(capped, 0);  // about a tenth of the range ends at the cap
  // The preview carries no chroma: grey.
  EXPECT_LE(std::llabs(int64_t(run.r.preview->red[5]) - run.r.preview->blue[5]), M >> 12);
  Velmora_VIB_Free(l);
}

// R, G, B at 60 minutes, mode 3: D = trunc(trunc(sqrt(20) (r + g + b)) / 13).
TEST(LRGBCompose, ColourFramesMakeTheLuminance) {
  Velmora_VIB* r = Frame(8, 6, 2, M / 2);
  Velmora_VIB* g = Frame(8, 6, 3, M / 2);
  Velmora_VIB* b = Frame(8, 6, 4, M / 2);
  const double w = std::sqrt(20.0);
  const struct {
    int mode;
    std::function<int64_t(int64_t, int64_t, int64_t)> want;
  } cases[] = {
      {0, [](int64_t rr, int64_t, int64_t) { return rr; }},  // D red = Q red = r
      {1, [](int64_t rr, int64_t gg, int64_t bb) { return (rr + gg + bb) / 3; }},
      {2, [w](int64_t rr, int64_t gg,
              int64_t bb) { return int64_t(double(rr) * w + double(gg) * w + double(bb) * w) / 13; }},
      {3,
       [w](int64_t rr, int64_t gg, int64_t bb) {
         return int64_t(std::trunc(double(rr) * w + double(gg) * w + double(bb) * w) * (1.0 / 13));
       }},
      {5,
       [w](int64_t rr, int64_t gg, int64_t bb) {
         return int64_t(std::trunc(double(rr) * w + double(bb) * w + double(gg) * std::sqrt(40.0)) * (1.0 / 13));
       }},
      {9, [](int64_t, int64_t, int64_t) { return 0; }},  // an unknown mode leaves D black
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    Composite run({nullptr, r, g, b}, {0, c.mode, 0, 60, 60, 60});
    ASSERT_TRUE(run.ok);
    for (int i = 0; i < 48; ++i)
      ASSERT_NEAR(double(run.r.luminance->red[i]),
                  double(std::min<int64_t>(c.want(r->red[i], g->green[i], b->blue[i]), M - 1)), c.mode == 2 ? 1 : 0)
          << i;
    EXPECT_EQ(run.r.composite->green[7], g->green[7]);
  }
  Velmora_VIB_Free(r);
  Velmora_VIB_Free(g);
  Velmora_VIB_Free(b);
}

// Which channels the synthesis and the bicolour fill supply.
TEST(LRGBCompose, ChannelFill) {
  Velmora_VIB* r = Frame(6, 5, 5);
  Velmora_VIB* g = Frame(6, 5, 6);
  Velmora_VIB* b = Frame(6, 5, 7);
  enum Src { kZero, kR, kG, kB, kRB, kGB, kRG };
  const struct {
    bool hasR, hasG, hasB;
    int synthesis, mode;
    Src red, green, blue;
  } cases[] = {
      {true, false, false, 0, 3, kR, kR, kR}, {false, false, true, 0, 3, kB, kB, kB},
      {false, true, false, 0, 3, kG, kG, kG}, {true, false, true, 0, 3, kR, kRB, kB},
      {false, true, true, 0, 3, kGB, kG, kB}, {true, true, false, 0, 3, kR, kG, kRG},
      {true, true, true, 0, 3, kR, kG, kB},   {true, false, false, 1, 3, kR, kZero, kZero},  // synthesis off: red only
      {true, true, true, 1, 7, kR, kGB, kGB},  // bicolour: green and blue equal
      {true, false, true, 1, 7, kR, kB, kB},  {true, true, false, 1, 8, kR, kG, kG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.hasR) + std::to_string(c.hasG) + std::to_string(c.hasB) + " synthesis " +
                 std::to_string(c.synthesis) + " mode " + std::to_string(c.mode));
    Composite run({nullptr, c.hasR ? r : nullptr, c.hasG ? g : nullptr, c.hasB ? b : nullptr},
                  {c.synthesis, c.mode, 0, 30, 30, 30});
    ASSERT_TRUE(run.ok);
    const auto value = [&](Src s, int i) -> int64_t {
      switch (s) {
        case kR:
          return r->red[i];
        case kG:
          return g->green[i];
        case kB:
          return b->blue[i];
        case kRB:
          return (b->blue[i] + r->red[i]) / 2;
        case kGB:
          return (g->green[i] + b->blue[i]) / 2;
        case kRG:
          return (g->green[i] + r->red[i]) / 2;
        default:
          return 0;
      }
    };
    for (int i = 0; i < 30; ++i) {
      ASSERT_EQ(run.r.composite->red[i], value(c.red, i)) << i;
      ASSERT_EQ(run.r.composite->green[i], value(c.green, i)) << i;
      ASSERT_EQ(run.r.composite->blue[i], value(c.blue, i)) << i;
    }
  }
  for (Velmora_VIB* im : {r, g, b}) Velmora_VIB_Free(im);
}

// Exposures all 0 make every mode a copy of the composite; a frame of another
// size is not loaded anywhere; nothing loaded or a stop stores nothing.
TEST(LRGBCompose, DegenerateInputs) {
  Velmora_VIB* r = Frame(6, 5, 8);
  Velmora_VIB* g = Frame(6, 5, 9);
  Velmora_VIB* odd = Frame(4, 5, 10);
  {
    Composite run({nullptr, r, g, nullptr}, {1, 3, 0, 0, 0, 0});
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.r.luminance->red[3], r->red[3]);
    EXPECT_EQ(run.r.luminance->green[3], g->green[3]);
    EXPECT_EQ(run.r.preview->green[3], g->green[3]);
  }
  {
    // The red frame has another size than the reference (blue): as if absent in
    // assembly, synthesis, bicolour fill and luminance.
    Velmora_VIB* b = Frame(6, 5, 12);
    Composite run({nullptr, odd, g, b}, {0, 7, 0, 30, 30, 30});
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.r.composite->width, 6);
    const double w = std::sqrt(10.0);
    for (int i = 0; i < 30; ++i) {
      const int64_t gb = (g->green[i] + b->blue[i]) / 2;
      ASSERT_EQ(run.r.composite->red[i], gb);
      ASSERT_EQ(run.r.composite->green[i], gb);
      ASSERT_EQ(run.r.composite->blue[i], gb);
      ASSERT_EQ(run.r.luminance->red[i],
                std::min<int64_t>(int64_t(std::trunc(double(g->green[i]) * w + double(b->blue[i]) * w) *
                                          (1.0 / 9)),  // S counts every exposure set
                                  M - 1));
    }
    Velmora_VIB_Free(b);
  }
  Velmora_LRGBResult none{};
  EXPECT_FALSE(Application_Velmora_OrbLRGB_Compose({}, {0, 3, 60, 60, 60, 60}, nullptr, nullptr, &none));
  EXPECT_EQ(none.composite, nullptr);
  EXPECT_FALSE(Application_Velmora_OrbLRGB_Compose(
      {nullptr, r, nullptr, nullptr}, {0, 3, 0, 60, 0, 0}, [](void*, int32_t, int32_t) { return 1; }, nullptr, &none));
  EXPECT_EQ(none.luminance, nullptr);
  for (Velmora_VIB* im : {r, g, odd}) Velmora_VIB_Free(im);
}

// A 16-bit frame is brought to the working depth before it is read.
TEST(LRGBCompose, FramesReachWorkingDepth) {
  Velmora_VIB* l = Frame(5, 4, 11);
  Velmora_VIB_SetBitsPerChannel(l, 16);
  const Sample s = l->red[3];
  Composite run({l, nullptr, nullptr, nullptr}, {0, 2, 60, 0, 0, 0});
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(l->bitsPerChannel, VELMORA_VIB_WORKING_BITS);
  EXPECT_EQ(l->red[3] > s, VELMORA_VIB_WORKING_BITS > 16);  // up to 30 bits, down to 15
  EXPECT_EQ(run.r.luminance->red[3], std::min<Sample>(l->red[3], M - 1));
  Velmora_VIB_Free(l);
}
