/*
 * Checks a PSF generator that draws a telescope aperture from a parameter set and turns the
 * drawing into a diffraction pattern. The aperture tests probe single pixels of the drawing, while
 * the diffraction tests transform either a hand-made disc, whose pattern optics predicts, or a
 * drawn aperture. Both stages return new images that the test frees, and the transform leaves its
 * input to the caller. The remaining tests cover the optics stored as metadata on a PSF, the tube
 * sizes, and the null results for unusable input or too little memory.
 */
#include <gtest/gtest.h>

#include "address_space_limit.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/kernel.h"
#include "image/core/vib.h"
#include "tool_test_support.h"
#include "tools/gen/gen.h"

namespace {

using S = Velmora_VIB_Sample;

// The clear-aperture preset's drawing parameters.
Velmora_PsfGenParams Clear(int32_t aperture) {
  // Fields not set here keep their initial values, so a case gets only the parts it switches on
  // itself.
  Velmora_PsfGenParams p{};
  p.aperture = aperture;
  p.focal = 1000;
  p.sampleSize = 512;
  p.colourSpread = 100;
  return p;
}

S PsfAt(const Velmora_VIB* img, int32_t x, int32_t y, int c = 0) {
  const uint32_t i = Velmora_VIB_Index(img, x, y);
  return c == 0 ? img->red[i] : c == 1 ? img->green[i] : img->blue[i];
}

// The block is three 32-bit words: the mark 4096, the focal length and the aperture. Reading needs
// the mark and at least 12 bytes; a longer block passes, but 8 bytes fail even with the right
// mark.
TEST(PsfGen, OpticsBlockIsReadOnlyWhenWholeAndMarked) {
  struct Case {
    const char* what;
    std::vector<int32_t> words;
    uint32_t bytes;
    bool ok;
  } cases[] = {
      {"exact block", {4096, 1150, 200}, 12, true},
      {"longer block", {4096, 800, 100, 7}, 16, true},
      {"eight bytes with the magic", {4096, 1150, 0}, 8, false},
      {"four bytes", {4096, 0, 0}, 4, false},
      {"other magic", {4095, 1150, 200}, 12, false},
      {"no block", {}, 0, false},
  };
  for (const Case& c : cases) {
    Velmora_VIB* psf = Velmora_VIB_New(4, 4);
    if (c.bytes) {
      ASSERT_TRUE(Velmora_VIB_SetMetadata(psf, c.words.data(), c.bytes));
    }
    // Preset to -1 so that a reader returning true without filling the fields fails the
    // comparisons below.
    Velmora_PsfOptics optics{-1, -1};
    EXPECT_EQ(Velmora_Psf_GetOptics(psf, &optics), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(optics.focal, c.words[1]) << c.what;
      EXPECT_EQ(optics.aperture, c.words[2]) << c.what;
    }
    Velmora_VIB_Free(psf);
  }
  Velmora_VIB* psf = Velmora_VIB_New(4, 4);
  ASSERT_TRUE(Velmora_Psf_SetOptics(psf, 1150, 200));
  ASSERT_EQ(psf->metadataLength, 12u);
  int32_t words[3];
  std::memcpy(words, psf->metadata, 12);
  EXPECT_EQ(words[0], 4096);
  EXPECT_EQ(words[1], 1150);
  EXPECT_EQ(words[2], 200);
  Velmora_VIB_Free(psf);
}

TEST(PsfGen, TubeDiameters) {
  // Codes 1, 2 and 3 are tubes of 1.25, 2 and 3 inches, in millimetres 31.75, 50.8 and 76.2; a
  // code outside them, here -1, gives the 3 inch size.
  EXPECT_DOUBLE_EQ(Velmora_PsfGen_TubeMillimetres(1), 1.25 / 0.0393700787402);
  EXPECT_DOUBLE_EQ(Velmora_PsfGen_TubeMillimetres(2), 2.0 / 0.0393700787402);
  EXPECT_DOUBLE_EQ(Velmora_PsfGen_TubeMillimetres(3), 3.0 / 0.0393700787402);
  EXPECT_DOUBLE_EQ(Velmora_PsfGen_TubeMillimetres(-1), 3.0 / 0.0393700787402);
}

// Probes of the drawn aperture (128 x 128, 100 mm: 1.28 pixels per mm) away
// from the blurred edges of the shapes.
TEST(PsfGen, ApertureShapes) {
  struct Probe {
    int32_t x, y;
    S value;
    double tolerance = 4;
  };
  struct Case {
    const char* what;
    Velmora_PsfGenParams p;
    std::vector<Probe> probes;
  };
  auto with = [](auto change) {
    Velmora_PsfGenParams p = Clear(100);
    change(p);
    return p;
  };
  // The grey of a part follows its level: 100 gives M / 2 and 50 gives M / 4. Clips come out twice
  // as bright, so level 50 reads M / 2 there.
  const S open = M - 1, half = M / 2, quarter = M / 4;
  const Case cases[] = {
      {"clear disc", Clear(100), {{64, 64, open}, {64, 4, open}, {1, 1, 0}, {126, 126, 0}}},
      {"opaque obstruction", with([](auto& p) { p.obstruction = 25; }), {{64, 64, 0}, {64, 94, open}}},
      {"half-grey obstruction",
       with([](auto& p) {
         p.obstruction = 25;
         p.obstructionLevel = 100;
       }),
       {{64, 64, half}, {94, 64, open}}},
      {"obstruction covering the disc", with([](auto& p) { p.obstruction = 100; }), {{64, 64, 0}, {64, 4, 0}}},
      {"four vanes, first pointing left",
       with([](auto& p) {
         // The vanes stand 90 degrees apart, so the four dark probes lie 40 pixels from the centre
         // along the axes, and (36, 36) falls between two vanes.
         p.vanes = 4;
         p.vaneThickness = 100;
       }),
       {{24, 64, 0}, {64, 24, 0}, {104, 64, 0}, {64, 104, 0}, {36, 36, open}}},
      {"no vane without a thickness",
       with([](auto& p) {
         p.vanes = 4;
         p.vaneBlock = 100;
       }),
       {{24, 64, open}, {6, 64, open}}},
      {"no vane without a count",
       with([](auto& p) {
         p.vaneThickness = 100;
         p.vaneBlock = 100;
       }),
       {{24, 64, open}, {6, 64, open}}},
      {"clips at 45 degrees, twice the obstruction value",
       with([](auto& p) {
         // Both probes lie 41 pixels across and 41 up from the centre, 58 of the 64 pixel radius;
         // only the upper left one is covered, as a single clip is drawn once.
         p.clips = 1;
         p.clipSize = 20;
         p.obstructionLevel = 50;
       }),
       {{23, 23, half}, {105, 23, open}}},
      {"tube corner outside the disc kept without spread",
       with([](auto& p) {
         // (2, 40) is 66.5 pixels from the centre, just outside the 64 pixel disc. This case and
         // the next differ only in the spread, which decides whether that corner survives.
         p.tube = 3;
         p.tubeIntrusion = 20;
         p.obstructionLevel = 100;
         p.colourSpread = 0;
       }),
       {{2, 40, half}, {20, 64, half}, {100, 64, open}}},
      {"tube corner outside the disc cleared by the spread",
       with([](auto& p) {
         p.tube = 3;
         p.tubeIntrusion = 20;
         p.obstructionLevel = 100;
         p.colourSpread = 50;
       }),
       {{2, 40, 0}, {20, 64, half}}},
      {"rim block at 10 degrees",
       with([](auto& p) {
         // (3, 53) is 61 pixels left and 11 up, about 10 degrees above the horizontal. It sits
         // close to the rim, hence the wide tolerance of M / 16.
         p.aperture = 50;
         p.rimBlocks = 1;
         p.obstructionLevel = 50;
       }),
       {{3, 53, quarter, double(M) / 16}, {4, 64, open}, {124, 64, open}}},
  };
  for (const Case& c : cases) {
    Velmora_VIB* a = Velmora_PsfGen_Aperture(c.p, 128, nullptr, nullptr);
    ASSERT_NE(a, nullptr) << c.what;
    EXPECT_EQ(a->width, 128);
    EXPECT_EQ(a->maxValue, M);
    for (const Probe& q : c.probes)
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(double(PsfAt(a, q.x, q.y, ch)), double(q.value), q.tolerance)
            << c.what << " at " << q.x << "," << q.y << " channel " << ch;
    Velmora_VIB_Free(a);
  }
}

TEST(PsfGen, ColourSpreadShiftsRedBothWaysAndBlueOneWay) {
  // Into an opaque obstruction (radius 16) red reaches from both diagonal
  // sides, blue only from the upper left; without the spread all stay grey.
  Velmora_PsfGenParams p = Clear(100);
  p.obstruction = 25;
  Velmora_PsfGenParams grey = p;
  grey.colourSpread = 0;
  Velmora_VIB* a = Velmora_PsfGen_Aperture(p, 128, nullptr, nullptr);
  Velmora_VIB* g = Velmora_PsfGen_Aperture(grey, 128, nullptr, nullptr);
  int64_t upper[3] = {0, 0, 0}, lower[3] = {0, 0, 0};
  // On the diagonal, d from 8 to 14 is 11.3 to 19.8 pixels from the centre, so the sums straddle
  // the obstruction's edge at 16, where the colours separate.
  for (int32_t d = 8; d <= 14; ++d)
    for (int c = 0; c < 3; ++c) {
      upper[c] += PsfAt(a, 64 - d, 64 - d, c);
      lower[c] += PsfAt(a, 64 + d, 64 + d, c);
      EXPECT_EQ(PsfAt(g, 64 - d, 64 - d, c), PsfAt(g, 64 - d, 64 - d, 0));
    }
  EXPECT_GT(upper[0], upper[1]);
  EXPECT_GT(upper[2], upper[1]);
  EXPECT_GT(lower[0], lower[1]);
  EXPECT_EQ(lower[2], lower[1]);
  Velmora_VIB_Free(a);
  Velmora_VIB_Free(g);
}

// A clear disc of D pixels in an N-point transform: the first dark ring of
// the Airy pattern lies 1.22 N / D pixels from the centre.
TEST(PsfGen, DiffractionOfADiscIsAnAiryPattern) {
  struct Case {
    int32_t n, d;
  } cases[] = {{256, 32}, {128, 20}};
  for (const Case& c : cases) {
    Velmora_VIB* disc = Velmora_VIB_New(c.n, c.n);
    const double r = c.d / 2.0;
    for (int32_t y = 0; y < c.n; ++y)
      for (int32_t x = 0; x < c.n; ++x) {
        // The half pixel puts the disc's centre between the four middle pixels, which keeps it
        // symmetric in an even-sized image.
        const double dx = x - c.n / 2 + 0.5, dy = y - c.n / 2 + 0.5;
        if (dx * dx + dy * dy < r * r) {
          const uint32_t i = Velmora_VIB_Index(disc, x, y);
          disc->red[i] = disc->green[i] = disc->blue[i] = M;
        }
      }
    Velmora_VIB* psf = Velmora_PsfGen_Diffract(disc, nullptr, nullptr);
    ASSERT_NE(psf, nullptr);
    EXPECT_EQ(psf->bitsPerChannel, 16);
    EXPECT_EQ(psf->maxValue, 65535);
    const int32_t m = c.n / 2;
    S peak = 0;
    int32_t px = 0, py = 0;
    for (int32_t y = 0; y < c.n; ++y)
      for (int32_t x = 0; x < c.n; ++x)
        if (PsfAt(psf, x, y) > peak) peak = PsfAt(psf, x, y), px = x, py = y;
    EXPECT_EQ(px, m);
    EXPECT_EQ(py, m);
    // Zero frequency: the disc's area / N, times 65536.
    EXPECT_NEAR(double(peak), 65536.0 * (double(M) / double(M + 1)) * M_PI * r * r / c.n, 0.02 * double(peak));
    int32_t ring = 0;
    // Takes the first local minimum to the right of the peak. The bound on k keeps m + k + 1
    // inside the row, and ring stays 0 if no minimum exists, which fails the distance check.
    for (int32_t k = 1; k < m - 1 && !ring; ++k)
      if (PsfAt(psf, m + k, m) < PsfAt(psf, m + k - 1, m) && PsfAt(psf, m + k, m) <= PsfAt(psf, m + k + 1, m)) ring = k;
    // Gives 9.76 pixels for the first case and 7.81 for the second; within 10 percent, whole-pixel
    // rings of 9 or 10, and only 8, pass.
    const double expected = 1.22 * c.n / c.d;
    EXPECT_NEAR(ring, expected, 0.1 * expected) << c.n << " / " << c.d;
    // A bright ring follows the dark one.
    EXPECT_GT(PsfAt(psf, m + ring + 2, m), PsfAt(psf, m + ring, m));
    EXPECT_EQ(PsfAt(psf, 0, 0), 0);  // the taper
    for (int32_t k = 1; k < 20; ++k)
      EXPECT_NEAR(double(PsfAt(psf, m - k, m)), double(PsfAt(psf, m + k, m)), 0.01 * peak);
    Velmora_VIB_Free(disc);
    Velmora_VIB_Free(psf);
  }
}

TEST(PsfGen, ClearPresetGivesACentredPatternWithRings) {
  // The drawing needs no null check of its own: the transform returns null for a null input, which
  // the assertion below catches.
  Velmora_VIB* a = Velmora_PsfGen_Aperture(Clear(150), 512, nullptr, nullptr);
  Velmora_VIB* psf = Velmora_PsfGen_Diffract(a, nullptr, nullptr);
  ASSERT_NE(psf, nullptr);
  const int32_t m = 256;
  for (int32_t k = 1; k < 8; ++k) {
    EXPECT_LT(PsfAt(psf, m + k, m), PsfAt(psf, m, m));
    EXPECT_LT(PsfAt(psf, m, m + k), PsfAt(psf, m, m));
  }
  // The disc fills the transform, so its dark rings lie about a pixel apart:
  // the light falls off within a few pixels, the same way in every direction.
  for (int32_t k = 1; k < 12; ++k) {
    EXPECT_NEAR(double(PsfAt(psf, m - k, m)), double(PsfAt(psf, m + k, m)), 0.01 * double(PsfAt(psf, m, m)));
    EXPECT_NEAR(double(PsfAt(psf, m, m - k)), double(PsfAt(psf, m + k, m)), 0.01 * double(PsfAt(psf, m, m)));
  }
  EXPECT_LT(PsfAt(psf, m + 3, m), PsfAt(psf, m, m) / 20);
  Velmora_VIB_Free(a);
  Velmora_VIB_Free(psf);
}

TEST(PsfGen, DiffractionRefusesSizesThatAreNotPowersOfTwo) {
  // One bad side is enough: 64 is a power of two, 48 is not.
  Velmora_VIB* a = Velmora_VIB_New(48, 64);
  EXPECT_EQ(Velmora_PsfGen_Diffract(a, nullptr, nullptr), nullptr);
  EXPECT_EQ(Velmora_PsfGen_Diffract(nullptr, nullptr, nullptr), nullptr);
  Velmora_VIB_Free(a);
}

}  // namespace

// With little memory left (an address-space limit 64 MiB above what the
// process holds), the drawing of a large aperture and the diffraction of a
// large one give null (the tool reports it) instead of ending the process.
TEST(PsfGen, LargeSizesWithoutTheMemoryGiveNull) {
  // The limit would cripple later tests, so the body runs in a child process that reports through
  // its exit code. The input aperture is allocated before the limit is set; otherwise the
  // diffraction could fail merely for lack of an input.
  EXPECT_EXIT(
      {
        Velmora_VIB* aperture = Velmora_VIB_New(2048, 2048);
        // Where the limit does not hold (under an emulator) there is nothing to see.
        if (!velmora_test::LimitAddressSpace(uint64_t(64) << 20) || HOST_Kernel_MemoryFits(uint64_t(1) << 30))
          std::_Exit(0);
        const bool drawn = Velmora_PsfGen_Aperture(Clear(100), 4096, nullptr, nullptr) != nullptr;
        const bool diffracted = Velmora_PsfGen_Diffract(aperture, nullptr, nullptr) != nullptr;
        std::_Exit(!drawn && !diffracted ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
