/*
 * Checks the structure tool against worked numbers and rules rather than a reference image. The
 * size, memory, disk and kernel helpers are tested directly; the other tests run the whole job on
 * a small synthetic star field. Those runs share one state block from call to call, so the
 * transform count shows which cached stages were used again. The rest covers a run refused for
 * lack of memory, a full mask against none, and a run after a cancel.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "address_space_limit.h"
#include "app/state/state.h"
#include "image/core/workers.h"
#include "tool_test_support.h"
#include "tools/life/life.h"

namespace {

// Owns a state block with its image, mask and caches. The destructor frees them, so an object must
// not be copied; a test may hang its own mask on s and leave the freeing to this type.
struct LifeState {
  // Zeroed memory stands for no caches, no mask and no cancel request, which is the state a first
  // run expects.
  Velmora_State* s = static_cast<Velmora_State*>(std::calloc(1, sizeof(Velmora_State)));
  Velmora_OrbLife_State& life() { return s->tools.OrbLife; }
  LifeState(int32_t w, int32_t h) {
    s->hImage = Velmora_VIB_NewNoClear(w, h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = Velmora_VIB_Index(s->hImage, x, y);
        // 7 and 23 share no factor, so each row has a star every 23 columns, moved along from row
        // to row.
        const bool star = (x * 7 + y * 3) % 23 == 0;
        const Velmora_VIB_Sample v = M / 5 + Velmora_VIB_Sample((x + 2 * y) % 50) * (M / 400);
        s->hImage->red[i] = star ? M - M / 10 : v;
        s->hImage->green[i] = star ? M - M / 8 : v + M / 30;
        s->hImage->blue[i] = star ? M - M / 9 : v / 2;
      }
    // The form's defaults: LvS2 50, LvS3 50, LvS4 190, LvS5 50, LvS6 100,
    // SlS1 3, SlS2 3, SlS3 0, SlS4 1.
    Velmora_OrbLife_State& l = life();
    l.lifeKernelPower = 9;
    // The slider position 50 gives scale 21 - 10 = 11, and the feather below comes to 9.5 + 0.5 =
    // 10.
    l.lifeStructureScale = 21 - 50 / 5;
    l.lifeGamma = 0.5;
    l.lifeMaskFeather = 190 * 0.05 + 0.5;
    l.lifeSaturation = 50;
    l.lifeStrength = 100;
    l.lifeCompositeMode = 3;
    l.lifePasteMode = 3;
    l.lifeColourMode = 0;
    l.lifeDetailMode = 1;
    l.lifeLvS1Value = 0.5;
    l.lifeOriginalMode = 0.2;
  }
  ~LifeState() {
    Velmora_Life_FreeCaches(life());
    Velmora_VIB_Free(s->hImage);
    Velmora_VIB_Free(s->hMask);
    std::free(s);
  }
};

// The expected size is the smallest power of two that holds both the longer side and the kernel
// field of 2^power. With power 9, 1 x 1 still needs 512, 513 x 10 needs 1024 and 6000 x 4000 needs
// 8192.
TEST(Life, TransformSizeIsNeverBelowTheKernelField) {
  struct Case {
    int32_t w, h;
    int64_t n;
  } cases[] = {{1, 1, 512},     {200, 150, 512},  {256, 256, 512},    {512, 3, 512},
               {513, 10, 1024}, {10, 1000, 1024}, {1024, 1024, 1024}, {6000, 4000, 8192}};
  for (const Case& c : cases) EXPECT_EQ(Velmora_Life_TransformSize(c.w, c.h, 9), c.n) << c.w << "x" << c.h;
  EXPECT_EQ(Velmora_Life_TransformSize(5, 5, 3), 8);
  EXPECT_TRUE(Velmora_Life_TransformFits(512));
  EXPECT_FALSE(Velmora_Life_TransformFits(int64_t(1) << 24));  // planes far beyond any memory
  EXPECT_FALSE(Velmora_Life_TransformFits(0));
  // A 32-bit build has to refuse even the size that the 6000 x 4000 image above asks for.
  if (sizeof(void*) < 8) {
    EXPECT_FALSE(Velmora_Life_TransformFits(8192));
  }
}

// The run's estimate holds its copies of the image, the kernel's and the
// transform's planes and the workers' stacks. A run that does not fit under
// the address-space limit is refused before it allocates, with the image and
// the caches untouched, even where it would have got what it takes on one
// worker but for a few megabytes.
TEST(Life, RunThatDoesNotFitIsRefusedBeforeItAllocates) {
  const uint64_t image = uint64_t(6000) * 4000 * 3 * sizeof(Velmora_VIB_Sample);
  // A lower bound only: the transform's planes plus three full copies of the image. The estimate
  // may hold more.
  EXPECT_GE(Velmora_Life_WorkingBytes(6000, 4000, 8192, 9), Velmora_Life_TransformBytes(8192) + 3 * image);
  // The limit would hamper the tests that follow, so it is set in a child process that reports
  // through its exit code. The limit lies 4 MiB below the estimate. Where it cannot be set, the
  // child exits with 0 and the test passes without a check.
  EXPECT_EXIT(
      {
        Velmora_VIB_Workers_OverrideCount(1);
        LifeState ls(256, 192);
        const uint64_t need = Velmora_Life_WorkingBytes(256, 192, 512, 9);
        if (!velmora_test::LimitAddressSpace(need - (uint64_t(4) << 20))) std::_Exit(0);
        const Velmora_VIB_Sample first = ls.s->hImage->red[0];
        Velmora_VIB* out = Velmora_Life_Run(ls.s);
        const bool refused = !out && ls.life().bLifeTooLarge && !ls.life().hLifeStructure &&
                             !ls.life().hLifeKernelSpectrumRe && ls.s->hImage->red[0] == first;
        std::_Exit(refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// At power 9 the radius is four times the scale. The slider is divided in whole numbers: 50 gives
// scale 11 and radius 44, while 4 and 0 both give scale 21 and radius 84.
TEST(Life, DiskRadiusFollowsTheStructureSlider) {
  struct Case {
    int32_t lvs2, radius;
  } cases[] = {{100, 4}, {95, 8}, {50, 44}, {4, 84}, {0, 84}};
  for (const Case& c : cases) EXPECT_EQ(Velmora_Life_DiskRadius(double(21 - c.lvs2 / 5), 9), c.radius) << c.lvs2;
}

TEST(Life, DiskCoverageMatchesSubSampleCount) {
  // The disk on a 32-pixel field against the plain count of covered sub-samples.
  for (int32_t radius : {0, 1, 4, 7, 16, 30}) {
    Velmora_VIB* K = Velmora_Life_Disk(radius, 5);
    // Coordinates count sixteenths of a pixel, so each pixel has 16 x 16 sub-samples and the
    // centre lies at 256. The strict comparison leaves radius 0 empty. Radius 30 reaches past the
    // corners, about 22.6 pixels away, and covers the whole field.
    const int32_t S = 32, g = 16 * (S / 2), R = 16 * radius;
    for (int32_t row = 0; row < S; ++row)
      for (int32_t col = 0; col < S; ++col) {
        int64_t n = 0;
        for (int32_t i = 16 * row; i < 16 * row + 16; ++i)
          for (int32_t j = 16 * col; j < 16 * col + 16; ++j) n += (i - g) * (i - g) + (j - g) * (j - g) < R * R;
        const size_t at = Velmora_VIB_Index(K, col, row);
        ASSERT_EQ(K->red[at], Velmora_VIB_Sample(n) * (K->maxValue / 16)) << radius << " " << row << "," << col;
        ASSERT_EQ(K->green[at], K->red[at]);
      }
    Velmora_VIB_Free(K);
  }
}

TEST(Life, KernelPeaksInTheCentre) {
  LifeState ls(8, 8);
  // The two ends of the slider, which give disks of radius 4 and 84.
  for (double scale : {1.0, 21.0}) {
    Velmora_VIB* K = Velmora_Life_Kernel(scale, 9, ls.s);
    ASSERT_NE(K, nullptr);
    EXPECT_EQ(K->maxValue, 255);
    // Both start outside the range of 0 to 255, so the first sample replaces them.
    Velmora_VIB_Sample hi = -1, lo = 1 << 20;
    for (size_t i = 0; i < Velmora_VIB_PlaneSamples(K); ++i) hi = std::max(hi, K->red[i]), lo = std::min(lo, K->red[i]);
    EXPECT_EQ(hi, 254);
    EXPECT_EQ(lo, 0);
    // The peak must be at half the 512 field, because the oracle's read-back assumes the kernel's
    // centre there and would otherwise shift the structure.
    EXPECT_EQ(K->red[Velmora_VIB_Index(K, 256, 256)], 254) << scale;
    // Symmetric about the centre.
    EXPECT_EQ(K->red[Velmora_VIB_Index(K, 256 + 9, 256 + 4)], K->red[Velmora_VIB_Index(K, 256 - 9, 256 - 4)]);
    Velmora_VIB_Free(K);
  }
}

// A failed ASSERT leaves only this helper, so the calling test carries on after it.
void ExpectInRange(const Velmora_VIB* v, const Velmora_VIB* like) {
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->width, like->width);
  ASSERT_EQ(v->height, like->height);
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(v); ++i) {
    ASSERT_GE(v->red[i], 0);
    ASSERT_LE(v->green[i], M);
    ASSERT_GE(v->blue[i], 0);
  }
}

TEST(Life, SmallImageRunsAndCachesTheTransforms) {
  // 200 x 150: the transform is raised to the 512 kernel field.
  LifeState ls(200, 150);
  Velmora_OrbLife_State& l = ls.life();
  Velmora_VIB* first = Velmora_Life_Run(ls.s);
  ExpectInRange(first, ls.s->hImage);
  EXPECT_EQ(l.lifeKernelSpectrumSize, 512);
  EXPECT_EQ(l.lifeTransformCount, 3);  // kernel, image, inverse
  l.lifeDetailMode = 0;                // the median step is slow and has no part in the cache

  // The changes add up, as each step runs on the state the one before it left. Late controls need
  // no transform, the first slider needs the image's and the inverse, and a new scale needs the
  // kernel's as well.
  struct Step {
    const char* what;
    void (*change)(Velmora_OrbLife_State&);
    int32_t transforms;  // added by the change
  } steps[] = {
      {"strength", [](Velmora_OrbLife_State& s) { s.lifeStrength = 150; }, 0},
      {"saturation", [](Velmora_OrbLife_State& s) { s.lifeSaturation = 200; }, 0},
      {"gamma", [](Velmora_OrbLife_State& s) { s.lifeGamma = 1.5; }, 0},
      {"modes", [](Velmora_OrbLife_State& s) { s.lifePasteMode = 1, s.lifeCompositeMode = 1, s.lifeDetailMode = 2; },
       0},
      {"first slider", [](Velmora_OrbLife_State& s) { s.lifeLvS1Value = 3.0; }, 2},
      {"structure scale", [](Velmora_OrbLife_State& s) { s.lifeStructureScale = 3; }, 3},
  };
  Velmora_VIB* previous = first;
  for (const Step& st : steps) {
    // The count runs on over the life of the state block, so each step is judged by the
    // difference.
    const int32_t before = l.lifeTransformCount;
    st.change(l);
    Velmora_VIB* out = Velmora_Life_Run(ls.s);
    ExpectInRange(out, ls.s->hImage);
    EXPECT_EQ(l.lifeTransformCount - before, st.transforms) << st.what;
    Velmora_VIB_Free(previous);
    previous = out;
  }
  Velmora_VIB_Free(previous);
}

TEST(Life, NoMaskIsTheFullMask) {
  LifeState a(64, 48), b(64, 48);
  // The mask's memory is not cleared, so each sample has to be written before the run.
  b.s->hMask = Velmora_VIB_NewNoClear(64, 48);
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(b.s->hMask); ++i)
    b.s->hMask->red[i] = b.s->hMask->green[i] = b.s->hMask->blue[i] = M;
  a.life().lifeDetailMode = b.life().lifeDetailMode = 0;
  Velmora_VIB* none = Velmora_Life_Run(a.s);
  Velmora_VIB* full = Velmora_Life_Run(b.s);
  ASSERT_NE(none, nullptr);
  ASSERT_NE(full, nullptr);
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(none); ++i) ASSERT_EQ(none->red[i], full->red[i]);
  // A mask that leaves out half the image changes the structure.
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 32; ++x) b.s->hMask->red[Velmora_VIB_Index(b.s->hMask, x, y)] = 0;
  // The structure is kept between runs. Moving the first slider has it computed again, and only
  // then does the edited mask take effect.
  b.life().lifeLvS1Value = 1.0;  // a new structure
  Velmora_VIB* half = Velmora_Life_Run(b.s);
  int64_t differ = 0;
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(half); ++i) differ += half->red[i] != full->red[i];
  EXPECT_GT(differ, 0);
  for (Velmora_VIB* v : {none, full, half}) Velmora_VIB_Free(v);
}

TEST(Life, CancelledRunLeavesTheCacheEmpty) {
  LifeState ls(40, 30);
  ls.s->bCancelRequested = 1;
  Velmora_VIB* out = Velmora_Life_Run(ls.s);
  EXPECT_EQ(ls.life().hLifeStructure, nullptr);
  // The flag is for lack of memory; a cancel must not raise it.
  EXPECT_EQ(ls.life().bLifeTooLarge, 0);
  Velmora_VIB_Free(out);
  // A later run computes a fresh structure, the kernel field included.
  ls.s->bCancelRequested = 0;
  // This uses the same state block, so the run starts from whatever the cancelled one left in the
  // caches.
  out = Velmora_Life_Run(ls.s);
  ExpectInRange(out, ls.s->hImage);
  EXPECT_NE(ls.life().hLifeStructure, nullptr);
  Velmora_VIB_Free(out);
}

}  // namespace
