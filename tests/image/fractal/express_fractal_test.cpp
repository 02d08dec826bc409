// Fractal detail expression on flat and small images, its caching, and the
// masked blend.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "band_test_images.h"
#include "image/fractal/express_fractal.h"

using namespace bandtest;

namespace {

// Levels (copies of the given images), their codes, the table and the
// partitions, as the tool builds them.
struct Pyramid {
  Velmora_VIB* levels[kVelmora_FractalLevels] = {};
  Velmora_VIB* codes[kVelmora_FractalLevels] = {};
  Velmora_PatchLocation** table = Velmora_PatchTable_New();
  Velmora_PatchLocationChain chain{};
  Velmora_PatchPartitions parts{};

  explicit Pyramid(const std::vector<const Velmora_VIB*>& images) {
    for (size_t k = 0; k < images.size(); ++k) {
      levels[k] = Velmora_VIB_Clone(images[k]);
      codes[k] = Velmora_EncodePatches(levels[k]);
    }
    Velmora_ExpressFractal_GenerateLUT(codes, levels, int32_t(images.size()), table, &chain);
    Velmora_PartitionIntoNumBitsChunks(codes, &parts, int32_t(images.size()));
  }
  ~Pyramid() {
    Velmora_PatchLocationChain_Free(&chain);
    Velmora_PatchPartitions_Free(&parts);
    std::free(table);
    for (int k = 0; k < kVelmora_FractalLevels; ++k) {
      if (levels[k]) Velmora_VIB_Free(levels[k]);
      if (codes[k]) Velmora_VIB_Free(codes[k]);
    }
  }
  Velmora_VIB* Express(Velmora_VIB* source, Velmora_VIB_ProgressFn progress = nullptr, void* context = nullptr) {
    return Velmora_ExpressFractal(source, codes, levels, table, &chain, parts.heads, progress, context);
  }
  int Locations() const {
    int n = 0;
    for (const Velmora_PatchLocation* l = chain.head; l; l = l->chain) ++n;
    return n;
  }
};

Sample Lum(Sample r, Sample g, Sample b) { return Sample(0.587 * double(g) + 0.299 * double(r) + 0.114 * double(b)); }

}  // namespace

TEST(ExpressFractal, FlatImageBecomesZeroInside) {
  Velmora_VIB* flat = Constant(12, 10, 700);
  Pyramid pyramid({flat});
  Velmora_VIB* source = Constant(12, 10, 700);
  Velmora_VIB* out = pyramid.Express(source);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 12; ++x) {
      const bool inside = x >= 2 && x < 10 && y >= 2 && y < 8;
      ASSERT_EQ(out->red[size_t(y * 12 + x)], inside ? 0 : Lum(700, 700, 700)) << x << "," << y;
      ASSERT_EQ(out->blue[size_t(y * 12 + x)], out->red[size_t(y * 12 + x)]);
    }
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(source);
  Velmora_VIB_Free(flat);
}

TEST(ExpressFractal, LowAndNarrowImagesKeepTheirLuminance) {
  Velmora_VIB* level = Random(8, 8, 1);
  Pyramid pyramid({level});
  struct Ctx {
    int calls = 0;
    int32_t done = -1, total = -1;
  } ctx;
  const auto count = [](void* c, int32_t done, int32_t total) {
    Ctx* x = static_cast<Ctx*>(c);
    ++x->calls;
    x->done = done;
    x->total = total;
    return 0;
  };
  for (const auto& [w, h] : {std::pair<int32_t, int32_t>{9, 4}, {4, 20}}) {
    Velmora_VIB* source = Random(w, h, 7);
    const Velmora_VIB* copy = Velmora_VIB_Clone(source);
    Velmora_VIB* out = pyramid.Express(source, count, &ctx);
    for (int32_t i = 0; i < w * h; ++i) ASSERT_EQ(out->red[i], Lum(copy->red[i], copy->green[i], copy->blue[i]));
    Velmora_VIB_Free(out);
    Velmora_VIB_Free(source);
    Velmora_VIB_Free(const_cast<Velmora_VIB*>(copy));
  }
  // Height 20: the rows are walked and the callback runs after row 15.
  EXPECT_EQ(ctx.calls, 1);
  EXPECT_EQ(ctx.done, 14);
  EXPECT_EQ(ctx.total, 16);
  Velmora_VIB_Free(level);
}

TEST(ExpressFractal, SynthesisStaysInsideEachWindowAndCachesCostlyMatches) {
  Velmora_VIB* big = Random(24, 20, 11);
  Velmora_VIB* small = Random(10, 9, 12);
  Pyramid pyramid({small});
  const int before = pyramid.Locations();
  Velmora_VIB* source = Velmora_VIB_Clone(big);
  Velmora_VIB* out = pyramid.Express(source);
  // source is now the luminance: every synthesised value lies in its window's range.
  int changed = 0;
  for (int32_t y = 2; y < 18; ++y)
    for (int32_t x = 2; x < 22; ++x) {
      uint32_t code;
      Sample hi, lo;
      Velmora_EncodePatchSurroundingPixel(source->red, uint32_t(y * 24 + x), 24, kVelmora_PatchCodeCount - 1, &code,
                                          &hi, &lo);
      const Sample v = out->red[size_t(y * 24 + x)];
      if (v != 0) {
        ASSERT_GE(v, lo);
        ASSERT_LE(v, hi);
      }
      changed += v != source->red[size_t(y * 24 + x)];
    }
  EXPECT_GT(changed, 0);
  // Random codes are rarely in a small table: costly matches add four locations each.
  const int added = pyramid.Locations() - before;
  EXPECT_GT(added, 0);
  EXPECT_EQ(added % 4, 0);

  // The same source again: every pixel now finds its code and nothing is added.
  const int afterFirst = pyramid.Locations();
  Velmora_VIB* again = Velmora_VIB_Clone(big);
  Velmora_VIB* out2 = pyramid.Express(again);
  EXPECT_EQ(pyramid.Locations(), afterFirst);
  for (Velmora_VIB* i : {big, small, source, out, again, out2}) Velmora_VIB_Free(i);
}

TEST(ExpressFractal, SearchEndsWhenNoLevelHasAnInterior) {
  Velmora_VIB* tiny = Random(4, 4, 3);
  Pyramid pyramid({tiny});
  Velmora_VIB* source = Random(9, 9, 4);
  Velmora_VIB* copy = Velmora_VIB_Clone(source);
  Velmora_VIB* out = pyramid.Express(source);
  for (int32_t i = 0; i < 81; ++i) ASSERT_EQ(out->red[i], Lum(copy->red[i], copy->green[i], copy->blue[i]));
  EXPECT_EQ(pyramid.Locations(), 0);
  for (Velmora_VIB* i : {tiny, source, copy, out}) Velmora_VIB_Free(i);
}

TEST(ExpressFractal, CancelReturnsThePartResult) {
  Velmora_VIB* level = Random(10, 10, 5);
  Pyramid pyramid({level});
  Velmora_VIB* source = Random(12, 40, 6);
  Velmora_VIB* copy = Velmora_VIB_Clone(source);
  Velmora_VIB* out = pyramid.Express(
      source, [](void*, int32_t, int32_t) { return 1; }, nullptr);
  // Stopped after row 15: rows 16 on keep the luminance.
  for (int32_t y = 16; y < 40; ++y)
    for (int32_t x = 0; x < 12; ++x) {
      const size_t i = size_t(y * 12 + x);
      ASSERT_EQ(out->red[i], Lum(copy->red[i], copy->green[i], copy->blue[i]));
    }
  for (Velmora_VIB* i : {level, source, copy, out}) Velmora_VIB_Free(i);
}

TEST(FractalApplyMask, FeathersZeroAndEqual) {
  Velmora_VIB* processed = Random(16, 12, 1);
  Velmora_VIB* unprocessed = Random(16, 12, 2);
  Velmora_VIB* mask = MakeImage(16, 12, [](int32_t x, int32_t, int) { return x < 8 ? 0 : VELMORA_VIB_WORKING_MAX; });
  Velmora_VIB* before = Velmora_VIB_Clone(processed);
  Velmora_Fractal_ApplyMask(processed, unprocessed, mask, 0.0, 0.5);
  for (int32_t i = 0; i < 16 * 12; ++i) {
    const Velmora_VIB* want = (i % 16) < 8 ? unprocessed : before;
    ASSERT_EQ(processed->red[i], want->red[i]);
    ASSERT_EQ(processed->green[i], want->green[i]);
    ASSERT_EQ(processed->blue[i], want->blue[i]);
  }
  // Equal feathers on a full mask: (M x processed) >> bits, just below processed.
  Velmora_VIB* full = Constant(16, 12, VELMORA_VIB_WORKING_MAX);
  Velmora_VIB* p2 = Velmora_VIB_Clone(before);
  Velmora_Fractal_ApplyMask(p2, unprocessed, full, 2.0, 2.0);
  for (int32_t i = 0; i < 16 * 12; ++i)
    ASSERT_EQ(p2->green[i], (VELMORA_VIB_WORKING_MAX * before->green[i]) >> VELMORA_VIB_WORKING_BITS);
  // Different feathers on a full mask keep the processed colour within a unit or two.
  Velmora_VIB* p3 = Velmora_VIB_Clone(before);
  Velmora_Fractal_ApplyMask(p3, unprocessed, full, 1.0, 3.0);
  for (int32_t i = 0; i < 16 * 12; ++i) ASSERT_LE(std::llabs(int64_t(p3->red[i] - before->red[i])), 2);
  Velmora_Fractal_ApplyMask(nullptr, unprocessed, full, 1.0, 3.0);  // nothing happens
  for (Velmora_VIB* i : {processed, unprocessed, mask, before, full, p2, p3}) Velmora_VIB_Free(i);
}
