/*
 * Checks the entropy code against values worked out by hand and against other forms of itself.
 * Small images with known level counts fix the global entropy. The window forms are then compared
 * in a chain, plain with tracked and tracked with table, and whole maps from the row worker with
 * those from the per-window worker, so a failure points at one link. Images come from generators
 * with fixed seeds, which makes a failure repeatable. Tests that override the worker count set it
 * back to 0, because the override outlives the call it was meant for.
 */
#include <gtest/gtest.h>

#include <vector>

#include "cpu_body_only.h"
#include "image/analysis/entropy.h"
#include "image/core/workers.h"

// Entropy is in bits. With rows 0 and 1 at level 0 and rows 2 and 3 at half the maximum, each
// level holds 16 of the 32 pixels, so the result is -2 * 0.5 * log2(0.5) = 1.
TEST(Entropy, GlobalLevels) {
  EXPECT_EQ(Velmora_VIB_Entropy(nullptr), 0);
  EXPECT_EQ(Velmora_VIB_EntropyChannel(nullptr, nullptr), 0);
  Velmora_VIB* img = Velmora_VIB_New(8, 4);
  Velmora_VIB_Clear(img);
  EXPECT_EQ(Velmora_VIB_Entropy(img), 0);  // one level
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      const uint32_t i = Velmora_VIB_Index(img, x, y);
      img->red[i] = img->green[i] = img->blue[i] = y < 2 ? 0 : img->maxValue / 2;
    }
  EXPECT_DOUBLE_EQ(Velmora_VIB_Entropy(img), 1.0);  // two equal halves
  EXPECT_DOUBLE_EQ(Velmora_VIB_EntropyChannel(img, img->green), 1.0);
  Velmora_VIB_Free(img);
}

// The doubles must be equal, not just close, so both forms have to add their terms in a way that
// rounds alike. Columns 0 to 22 and rows 0 to 15 with radius 5 include windows that hang over all
// four borders: row 15, for example, reaches to row 20 of an image that ends at row 16.
TEST(Entropy, TrackedWindowEqualsPlain) {
  const int32_t w = 23, h = 17;
  Velmora_VIB* img = Velmora_VIB_New(w, h);
  uint32_t s = 12345;
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(img); ++i) {
    // The shift drops the low bits of the generator, which repeat with short periods when the
    // modulus is a power of two.
    s = s * 1103515245u + 12345u;
    img->red[i] = Velmora_VIB_Sample((s >> 8) % uint32_t(img->maxValue));
  }
  // 65536 entries cover the 16-bit levels; the 8-bit runs share the same buffers. Nothing here
  // clears them between windows, so counts left behind by one window would show up as a mismatch
  // in a later one.
  std::vector<int64_t> hist(65536, 0), hist2(65536, 0);
  // One slot for each sample of the largest window used: radius 5 is 11 x 11 = 121.
  std::vector<int32_t> touched(11 * 11);
  for (int32_t y = 0; y < h; y += 3)
    for (int32_t x = 0; x < w; x += 2)
      for (int levelBits : {8, 16}) {
        const double plain = Velmora_VIB_WindowEntropyPlain(img->red, w, h, img->stride, img->maxValue,
                                                            img->bitsPerChannel, levelBits, x, y, 5, hist.data());
        const double tracked =
            Velmora_VIB_WindowEntropyTracked(img->red, w, h, img->stride, img->maxValue, img->bitsPerChannel, levelBits,
                                             x, y, 5, hist2.data(), touched.data());
        ASSERT_EQ(plain, tracked);
      }
  Velmora_VIB_Free(img);
}

// The table form against the tracked one, bit for bit: noise and a few levels,
// radius 0, every border, windows wider than the image.
TEST(Entropy, TableWindowEqualsTracked) {
  const int32_t w = 19, h = 13;
  Velmora_VIB* img = Velmora_VIB_New(w, h);
  uint32_t s = 777;
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(img); ++i) {
    s = s * 1103515245u + 12345u;
    img->red[i] = Velmora_VIB_Sample((s >> 8) % uint32_t(img->maxValue));
    // Five levels at 0 to 4 sevenths of the maximum, so many samples of a window share a level,
    // where the noise in red mostly gives small counts.
    img->green[i] = Velmora_VIB_Sample((s >> 12) % 5 * (img->maxValue / 7));
  }
  std::vector<int64_t> hist(65536, 0);
  // Sized for radius 20, the largest below: 2 * 20 + 1 = 41 samples a side. Radius 10 is already
  // 21 wide, more than the 19 x 13 image.
  std::vector<int32_t> touched(41 * 41);
  for (int levelBits : {8, 16})
    for (int32_t a : {0, 1, 10, 20}) {
      Velmora_VIB_WindowEntropyScratch scratch;
      // The scratch is made for one level width and one radius, then reused for both planes and
      // all their pixels, so each window must leave it fit for the next.
      ASSERT_TRUE(Velmora_VIB_WindowEntropyScratch_Init(&scratch, levelBits, a));
      int32_t mismatches = 0;
      for (const Velmora_VIB_Sample* plane : {img->red, img->green})
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x)
            mismatches += Velmora_VIB_WindowEntropyTable(plane, w, h, img->stride, img->maxValue, img->bitsPerChannel,
                                                         levelBits, x, y, a, &scratch) !=
                          Velmora_VIB_WindowEntropyTracked(plane, w, h, img->stride, img->maxValue, img->bitsPerChannel,
                                                           levelBits, x, y, a, hist.data(), touched.data());
      EXPECT_EQ(mismatches, 0) << levelBits << " level bits, radius " << a;
      Velmora_VIB_WindowEntropyScratch_Free(&scratch);
    }
  // Init must refuse this radius and leave histogram null, which is why no Free follows. For
  // comparison, radius 127 has 255 x 255 = 65025 samples, a count that 16 bits can still hold.
  Velmora_VIB_WindowEntropyScratch none;
  EXPECT_FALSE(Velmora_VIB_WindowEntropyScratch_Init(&none, 16, 128));  // 66049 samples: beyond 16-bit counts
  EXPECT_EQ(none.histogram, nullptr);
  Velmora_VIB_Free(img);
}

TEST(Entropy, WindowMapFlatImageGivesZeroShares) {
  // A flat image: every window has entropy 0 in every channel; shares are 0, not NaN.
  Velmora_VIB* img = Velmora_VIB_New(32, 32);
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(img); ++i) img->red[i] = img->green[i] = img->blue[i] = 1000;
  Velmora_VIB* map = Velmora_VIB_EntropyWindowMapOnly(img, nullptr, 2, nullptr, nullptr, 0.5f);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->width, 32);
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(map); ++i) ASSERT_EQ(map->red[i], 0);
  Velmora_VIB_Free(map);
  // Only red varies: red takes the whole share.
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x)
      img->red[Velmora_VIB_Index(img, x, y)] = ((x / 4 + y / 4) % 2) ? img->maxValue / 2 : 0;
  // Green and blue are still flat at 1000, so their entropy is 0. At factor 0.5 the 4-pixel blocks
  // shrink to about 2 pixels, and the 5 x 5 window at the centre sees both red levels.
  map = Velmora_VIB_EntropyWindowMapOnly(img, nullptr, 2, nullptr, nullptr, 0.5f);
  ASSERT_NE(map, nullptr);
  EXPECT_GT(map->red[Velmora_VIB_Index(map, 16, 16)], map->green[Velmora_VIB_Index(map, 16, 16)]);
  Velmora_VIB_Free(map);
  Velmora_VIB_Free(img);
}

TEST(Entropy, WindowMapCancelledGivesNoMap) {
  // Cancelled at once, and after a number of progress reports (inside the
  // workers or the blur): no map, and nothing reads the unwritten samples.
  Velmora_VIB* img = Velmora_VIB_New(48, 40);
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 48; ++x) img->green[Velmora_VIB_Index(img, x, y)] = (x * 37 + y * 11) % 1000;
  // The value 10 asks for at least eleven progress reports before the map is finished; with fewer,
  // the callback would not cancel and the result would not be null.
  for (int after : {0, 1, 3, 10}) {
    int calls = after;
    // Counts down through the context pointer. With after = 3 the calls see 3, 2 and 1 and return
    // 0, then the fourth sees 0 and returns 1, as do those that follow.
    auto progress = [](void* context, int32_t, int32_t) { return (*static_cast<int*>(context))-- <= 0 ? 1 : 0; };
    EXPECT_EQ(Velmora_VIB_EntropyWindowMapOnly(img, nullptr, 2, progress, &calls, 0.5f), nullptr) << after;
  }
  Velmora_VIB_Free(img);
}

// The whole map on noise with a few smooth and flat patches, radius 0, 3 and
// one wider than the binned image, as the sorted-window code made it (64-bit build).
TEST(Entropy, WindowMapIsPinned) {
  VELMORA_CPU_BODY_ONLY("the exact samples of the CPU bodies");
  // GTEST_SKIP returns from the test, so it stands before the image is allocated.
  if (sizeof(Velmora_VIB_Sample) < 8) GTEST_SKIP() << "pinned on the 64-bit build";
  const int32_t w = 61, h = 47;
  Velmora_VIB* img = Velmora_VIB_New(w, h);
  uint32_t s = 4242;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      s = s * 1103515245u + 12345u;
      const uint32_t i = Velmora_VIB_Index(img, x, y);
      img->red[i] = Velmora_VIB_Sample((s >> 8) % uint32_t(img->maxValue));
      // A smooth ramp in the first 20 columns, then nine levels from 0 to 800000. Any change to
      // this pattern, the seed, the size or the factor changes the pinned hashes below.
      img->green[i] = x < 20 ? Velmora_VIB_Sample(x * 1000 + y) : Velmora_VIB_Sample((s >> 4) % 9 * 100000);
      img->blue[i] = y < 10 ? img->maxValue / 2 : Velmora_VIB_Sample((s >> 10) % 70000);
    }
  Velmora_VIB_Workers_OverrideCount(3);
  uint64_t got[3];
  int k = 0;
  for (int32_t a : {0, 3, 40}) {
    Velmora_VIB* map = Velmora_VIB_EntropyWindowMapOnly(img, nullptr, a, nullptr, nullptr, 0.5f);
    uint64_t hash = 1469598103934665603ull;
    for (const Velmora_VIB_Sample* p : {map->red, map->green, map->blue})
      for (size_t i = 0; i < Velmora_VIB_PlaneSamples(map); ++i)
        hash = (hash ^ uint64_t(int64_t(p[i]))) * 1099511628211ull;
    got[k++] = hash;
    Velmora_VIB_Free(map);
  }
  Velmora_VIB_Workers_OverrideCount(0);
  // In the order of the radii above: 0, 3 and 40. The last window is 81 samples a side.
  EXPECT_EQ(got[0], 0xdc2bde89fc9a80f9ull);
  EXPECT_EQ(got[1], 0x379c71913bce740full);
  EXPECT_EQ(got[2], 0x022465e4b56785e9ull);
  Velmora_VIB_Free(img);
}

// The row worker's sliding counts against the per-window worker, bit for bit:
// noise, smooth ramps, a few levels and flat patches (ranges that hold and
// ranges that change), grey and colour, odd sizes, wide rows, windows wider
// than the binned image, several worker counts.
TEST(Entropy, RowWorkerEqualsWindowWorker) {
  // One image to compare: its size, the window radius a, the bin factor, and whether all channels
  // are made equal, which ties their entropies at each pixel.
  struct Case {
    int32_t w, h, a;
    float factor;
    bool grey;
  };
  // Radius 0 gives windows of a single sample, and radius 40 on 17 x 9 gives windows that cover
  // the whole image from any pixel. Radii 31 and 32 on the same 70 x 11 size give windows 63 and
  // 65 wide.
  const Case cases[] = {{61, 47, 3, 0.5f, false},   {61, 47, 10, 1.0f, false}, {33, 29, 0, 1.0f, true},
                        {17, 9, 40, 1.0f, false},   {40, 31, 2, 0.5f, true},   {7, 5, 1, 1.0f, false},
                        {101, 13, 10, 1.0f, false}, {70, 11, 31, 1.0f, false}, {70, 11, 32, 1.0f, true}};
  for (const Case& c : cases) {
    Velmora_VIB* img = Velmora_VIB_New(c.w, c.h);
    uint32_t s = uint32_t(c.w * 131 + c.h);
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        s = s * 1103515245u + 12345u;
        const uint32_t i = Velmora_VIB_Index(img, x, y);
        img->red[i] = x < c.w / 3 ? Velmora_VIB_Sample((s >> 8) % uint32_t(img->maxValue))
                                  : Velmora_VIB_Sample((s >> 6) % 4 * (img->maxValue / 5));
        img->green[i] = y < c.h / 2 ? Velmora_VIB_Sample(x * 1000 + y * 7) : Velmora_VIB_Sample((s >> 4) % 90000);
        img->blue[i] = (x / 5 + y / 4) % 3 == 0 ? img->maxValue / 2 : Velmora_VIB_Sample((s >> 10) % 70000);
        if (c.grey) img->green[i] = img->blue[i] = img->red[i];
      }
    // The reference map is made once per case, with the per-window worker passed in and no worker
    // override in force; the three runs below are all held against it.
    Velmora_VIB* want = Velmora_VIB_EntropyWindowMapOnlyWith(img, nullptr, c.a, nullptr, nullptr, c.factor,
                                                             Velmora_VIB_EntropyWindowMapOnlyThread);
    ASSERT_NE(want, nullptr);
    for (int32_t workers : {1, 3, 8}) {
      Velmora_VIB_Workers_OverrideCount(workers);
      Velmora_VIB* got = Velmora_VIB_EntropyWindowMapOnly(img, nullptr, c.a, nullptr, nullptr, c.factor);
      // Reset before the ASSERT below, which returns from the test when it fails and would leave
      // the override in place for later tests.
      Velmora_VIB_Workers_OverrideCount(0);
      ASSERT_NE(got, nullptr);
      int64_t mismatches = 0;
      for (int k = 0; k < 3; ++k) {
        const Velmora_VIB_Sample* g = k == 0 ? got->red : k == 1 ? got->green : got->blue;
        const Velmora_VIB_Sample* r = k == 0 ? want->red : k == 1 ? want->green : want->blue;
        for (size_t i = 0; i < Velmora_VIB_PlaneSamples(want); ++i) mismatches += g[i] != r[i];
      }
      EXPECT_EQ(mismatches, 0) << c.w << "x" << c.h << " radius " << c.a << ", " << workers << " workers";
      Velmora_VIB_Free(got);
    }
    Velmora_VIB_Free(want);
    Velmora_VIB_Free(img);
  }
}
