// Fractal detail expression on flat and small images, its caching, and the
// masked blend.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <unordered_map>
#include <vector>

#include "band_test_images.h"
#include "cpu_body_only.h"
#include "express_reference.h"
#include "image/fractal/express_fractal.h"
#include "image/geometry/scale.h"
#include "refused_allocation.h"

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
  // Nothing to synthesise: no progress is reported.
  EXPECT_EQ(ctx.calls, 0);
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
  // Stopped at the first report, while the codes are taken: nothing is synthesised.
  for (int32_t y = 0; y < 40; ++y)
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

// A mask's blend whose allocation fails gives up (inside a give-up scope)
// with the processed image as it was and the weights it had handed back.
TEST(FractalApplyMask, AFailedAllocationLeavesTheImageAndHandsBackTheWeights) {
  VELMORA_CPU_BODY_ONLY("the allocations the CPU body makes; an OpenCL failure ends the process");
  if (!velmora_test::AllocationRefusalsAvailable()) GTEST_SKIP() << "the allocator is the sanitizer's";
  Velmora_VIB_Workers_OverrideCount(1);  // a worker thread's own records live as long as it
  Velmora_VIB* processed = Random(16, 12, 1);
  Velmora_VIB* unprocessed = Random(16, 12, 2);
  Velmora_VIB* mask = MakeImage(16, 12, [](int32_t x, int32_t, int) { return x < 8 ? 0 : VELMORA_VIB_WORKING_MAX; });
  Velmora_VIB* want = Velmora_VIB_Clone(processed);
  Velmora_Fractal_ApplyMask(want, unprocessed, mask, 1.0, 3.0);
  Velmora_VIB* run = nullptr;
  bool givenUp = false;
  long givenUps = 0;
  EXPECT_GE(velmora_test::ForEachRefusedAllocation(
                [&] {
                  const long left = velmora_test::RefuseAllocationAfter(-1);
                  run = Velmora_VIB_Clone(processed);
                  velmora_test::RefuseAllocationAfter(left);
                  givenUp = false;
                  try {
                    const Velmora_VIB_GiveUpScope scope;
                    Velmora_Fractal_ApplyMask(run, unprocessed, mask, 1.0, 3.0);
                  } catch (const std::bad_alloc&) {
                    givenUp = true;
                  }
                },
                [&] {
                  givenUps += givenUp;
                  const Velmora_VIB* expected = givenUp ? processed : want;
                  EXPECT_EQ(Plane(run, run->red), Plane(expected, expected->red));
                  EXPECT_EQ(Plane(run, run->blue), Plane(expected, expected->blue));
                  Velmora_VIB_Free(run);
                  run = nullptr;
                },
                24),
            2);
  EXPECT_GT(givenUps, 0);
  Velmora_VIB_Workers_OverrideCount(0);
  for (Velmora_VIB* i : {processed, unprocessed, mask, want}) Velmora_VIB_Free(i);
}

namespace {

// A sky with a gradient, grain and a few stars; `grain` sets the noise.
Velmora_VIB* Sky(int32_t w, int32_t h, uint32_t seed, Sample grain) {
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 7;
  return MakeImage(w, h, [&state, w, grain](int32_t x, int32_t y, int c) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    Sample v =
        kMax / 6 + Sample(x) * (kMax / 40) / w + Sample(y) * (kMax / 400) + Sample((state >> 33) % uint64_t(grain + 1));
    const int32_t dx = x % 13 - 6, dy = y % 11 - 5;
    if (dx * dx + dy * dy < 4 && (x / 13 + y / 11) % 3 == 0) v += (kMax / 2) / (1 + dx * dx + dy * dy) + c;
    return std::min(v, kMax);
  });
}

// The image with every sample rounded down to a multiple of `step`.
Velmora_VIB* StepDown(Velmora_VIB* image, Sample step) {
  for (Sample* plane : {image->red, image->green, image->blue})
    for (int64_t i = 0; i < int64_t(image->stride) * image->height; ++i) plane[i] = plane[i] / step * step;
  return image;
}

// The locations of the chain (newest first), each with the place in the chain
// of the next location of its list, and the list heads of the given codes
// and their turns.
std::vector<int64_t> TableState(Velmora_PatchLocation* const* table, const Velmora_PatchLocation* head,
                                const std::vector<uint32_t>& codes) {
  std::unordered_map<const Velmora_PatchLocation*, int64_t> place;
  for (const Velmora_PatchLocation* l = head; l; l = l->chain) place.emplace(l, int64_t(place.size()));
  place.emplace(nullptr, -1);
  std::vector<int64_t> out;
  for (const Velmora_PatchLocation* l = head; l; l = l->chain)
    out.push_back((int64_t(l->x) << 40) | (int64_t(l->y) << 24) | (l->level << 20) | (l->rotation << 16) |
                  (place[l->next] & 0xFFFF));
  for (uint32_t code : codes)
    for (int r = 0; r < 4; ++r, code = Velmora_PatchCode_Rotate(code)) out.push_back(place[table[code]]);
  return out;
}

// The codes of a luminance image's interior pixels.
std::vector<uint32_t> CodesOf(const Velmora_VIB* image) {
  std::vector<uint32_t> codes;
  for (int32_t y = 2; y < image->height - 2; ++y)
    for (int32_t x = 2; x < image->width - 2; ++x) {
      uint32_t code;
      Sample hi, lo;
      Velmora_EncodePatchSurroundingPixel(image->red, Velmora_VIB_Index(image, x, y), image->stride,
                                          kVelmora_PatchCodeCount - 1, &code, &hi, &lo);
      codes.push_back(code);
    }
  return codes;
}

// The first pixel where two results differ in any plane, or -1.
int64_t FirstDifference(const Velmora_VIB* a, const Velmora_VIB* b) {
  for (int64_t i = 0; i < int64_t(a->width) * a->height; ++i)
    if (a->red[i] != b->red[i] || a->green[i] != b->green[i] || a->blue[i] != b->blue[i]) return i;
  return -1;
}

struct OracleCase {
  const char* name;
  std::function<Velmora_VIB*()> source;
  std::vector<int32_t> levelWidths;  // levels: the source scaled to these widths (0: a copy of `other`)
  std::function<Velmora_VIB*()> other;
  int32_t freeNodes;  // >= 0: the chain's arena takes only this many more locations
  bool openOrbit;     // one code listed without its turns before the expression
  int32_t workers;
  int32_t runs;  // 2: once more on the same table, which now holds the first run's matches
};

// Levels scaled from the source as the extraction makes them.
std::vector<Velmora_VIB*> MakeLevels(const OracleCase& c, const Velmora_VIB* source) {
  std::vector<Velmora_VIB*> levels;
  for (int32_t lw : c.levelWidths) {
    if (lw == 0) {
      levels.push_back(c.other());
      continue;
    }
    levels.push_back(Velmora_VIB_Scale_Bilinear(source, lw, std::max(1, source->height * lw / source->width)));
  }
  return levels;
}

void LimitArena(Pyramid& p, int32_t freeNodes, bool openOrbit) {
  if (openOrbit) Velmora_PatchLocation_Add(p.table, &p.chain, 0x123456, 3, 3, 0, 0);
  if (freeNodes < 0) return;
  if (!p.chain.arena.blocks) Velmora_PatchArena_Take(&p.chain.arena, 16);
  p.chain.arena.limit = p.chain.arena.total;
  const size_t room = ((size_t(1) << 20) - p.chain.arena.used) / 32;
  for (size_t i = size_t(freeNodes); i < room; ++i)
    Velmora_PatchArena_Take(&p.chain.arena, sizeof(Velmora_PatchLocation));
}

}  // namespace

// The threaded expression against the one it replaces, on ladders of a sky
// and of noise, with the cache running out in the middle of an orbit, with an
// orbit listed for some turns only, with scores beyond the 64-bit range, and
// again on the same table (which then holds the first run's matches): the
// same result, the same locations in the same lists and order.
TEST(ExpressFractal, SameResultsAsTheSequentialExpression) {
  const auto sky = [](int32_t w, int32_t h, uint32_t seed, Sample grain) {
    return [=] { return Sky(w, h, seed, grain); };
  };
  const OracleCase cases[] = {
      {"sky, ladder", sky(90, 60, 1, kMax / 50), {64, 32, 16, 8, 4}, nullptr, -1, false, 4, 2},
      {"noise, small ladder", [] { return Random(48, 40, 3); }, {16, 8, 4}, nullptr, -1, false, 1, 1},
      {"sky, cache runs out mid-orbit", sky(60, 45, 4, kMax / 30), {32, 16, 8}, nullptr, 6, false, 3, 2},
      {"sky, an orbit listed in part", sky(60, 45, 6, kMax / 30), {32, 16, 8}, nullptr, -1, true, 8, 1},
      {"flat bright against flat dark",
       [] { return Constant(20, 16, kMax); },
       {0},
       [] { return Constant(12, 12, 0); },
       -1,
       false,
       2,
       1},
      {"narrow", sky(5, 40, 7, kMax / 20), {16, 8}, nullptr, -1, false, 2, 1},
      {"stepped sky, long lists with equal scores",
       [] { return StepDown(Sky(83, 57, 9, kMax / 12), kMax / 48); },
       {81, 40, 20, 10, 5},
       nullptr,
       -1,
       false,
       5,
       2},
  };

  // Every case with the long lists matched in groups, and with every flat list so.
  for (const uint64_t grouped : {uint64_t(2048), uint64_t(1)})
    for (const OracleCase& c : cases) {
      Velmora_ExpressFractal_SetGroupedMinLength(grouped);
      const int32_t workers = c.workers;
      WorkerCount scope(workers);
      Velmora_VIB* original = c.source();
      std::vector<Velmora_VIB*> levels = MakeLevels(c, original);
      std::vector<const Velmora_VIB*> images(levels.begin(), levels.end());
      Pyramid want(images), got(images);
      LimitArena(want, c.freeNodes, c.openOrbit);
      LimitArena(got, c.freeNodes, c.openOrbit);
      for (int run = 0; run < c.runs; ++run) {
        Velmora_VIB* s1 = Velmora_VIB_Clone(original);
        Velmora_VIB* s2 = Velmora_VIB_Clone(original);
        Velmora_VIB* a =
            express_reference::ExpressFractal(s1, want.codes, want.levels, want.table, &want.chain, want.parts.heads);
        Velmora_VIB* b = got.Express(s2);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(FirstDifference(a, b), -1)
            << c.name << ", " << workers << " workers, run " << run << ", groups from " << grouped;
        EXPECT_EQ(Plane(s1, s1->red), Plane(s2, s2->red)) << c.name;
        const std::vector<uint32_t> codes = CodesOf(s1);
        EXPECT_EQ(TableState(want.table, want.chain.head, codes), TableState(got.table, got.chain.head, codes))
            << c.name << ", " << workers << " workers, run " << run;
        EXPECT_EQ(want.chain.arena.failed, got.chain.arena.failed) << c.name;
        for (Velmora_VIB* i : {s1, s2, a, b}) Velmora_VIB_Free(i);
      }
      for (Velmora_VIB* l : levels) Velmora_VIB_Free(l);
      Velmora_VIB_Free(original);
    }
  Velmora_ExpressFractal_SetGroupedMinLength(2048);
}
