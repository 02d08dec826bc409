// The scale ladder of the fractal flux extraction: scale sizes, what each
// scale puts into the two indexes, the memory budget, stages and cancel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "band_test_images.h"
#include "image/fractal/flux_extraction.h"

using namespace bandtest;

namespace {

// A smooth field with a few bright points: most codes find close matches.
Velmora_VIB* FluxField(int32_t w, int32_t h) {
  const Sample m = VELMORA_VIB_WORKING_MAX;
  return MakeImage(w, h, [m](int32_t x, int32_t y, int c) {
    Sample v = m / 8 + Sample((x * 3 + y * 2 + c) % 40) * (m / 400);
    if ((x * 7 + y * 11) % 53 == 0) v = m - m / (4 + c);
    return v;
  });
}

int64_t InteriorOf(int32_t w, int32_t h) { return w > 4 && h > 4 ? int64_t(w - 4) * (h - 4) : 0; }

struct Recorder {
  std::vector<std::string> stages;
  int progressCalls = 0;
  int cancelAfter = -1;  // answer "stop" from this call on
};

void RecordStage(void* context, const char* title) { static_cast<Recorder*>(context)->stages.push_back(title); }

int RecordProgress(void* context, int32_t, int32_t) {
  auto* r = static_cast<Recorder*>(context);
  ++r->progressCalls;
  return r->cancelAfter >= 0 && r->progressCalls > r->cancelAfter;
}

}  // namespace

TEST(FractalLadder, ScaleSizes) {
  struct Case {
    int32_t w, h, entry;
    int32_t sizes[5][2];
  } cases[] = {
      {400, 300, 0, {{64, 48}, {32, 24}, {16, 12}, {8, 6}, {4, 3}}},
      {300, 400, 1, {{96, 128}, {48, 64}, {24, 32}, {12, 16}, {6, 8}}},
      {50, 50, 2, {{256, 256}, {128, 128}, {64, 64}, {32, 32}, {16, 16}}},  // small images are enlarged
      {1000, 3, 0, {{64, 1}, {32, 1}, {16, 1}, {8, 1}, {4, 1}}},            // never a side of 0
      {6000, 4000, 5, {{2048, 1365}, {1024, 682}, {512, 341}, {256, 170}, {128, 85}}},
      {6000, 4000, 9, {{2048, 1365}, {1024, 682}, {512, 341}, {256, 170}, {128, 85}}},  // past the last entry
      {400, 300, -1, {{64, 48}, {32, 24}, {16, 12}, {8, 6}, {4, 3}}},                   // no selector
  };
  for (const Case& c : cases)
    for (int32_t i = 0; i < 5; ++i) {
      int32_t w = 0, h = 0;
      Velmora_Fractal_ScaleSize(c.w, c.h, c.entry, i, &w, &h);
      EXPECT_EQ(w, c.sizes[i][0]) << c.w << "x" << c.h << " entry " << c.entry << " scale " << i;
      EXPECT_EQ(h, c.sizes[i][1]) << c.w << "x" << c.h << " entry " << c.entry << " scale " << i;
    }
  // Each further entry costs about four times the memory.
  const uint64_t e4 = Velmora_Fractal_ExtractionBytes(6000, 4000, 4),
                 e5 = Velmora_Fractal_ExtractionBytes(6000, 4000, 5);
  EXPECT_GT(e5 - e4, 3 * (e4 - Velmora_Fractal_ExtractionBytes(6000, 4000, 3)));
}

TEST(FractalLadder, NodesPerScale) {
  // Entry 0 of a 4:3 image: 64x48 down to 4x3, which lies inside no window.
  Velmora_VIB* image = Random(120, 90, 5);
  Velmora_FractalLadder ladder{};
  Recorder rec;
  ASSERT_EQ(Velmora_FractalLadder_Build(&ladder, image, 0, 0, RecordStage, &rec), VELMORA_FRACTAL_OK);
  int64_t locations[5][4] = {}, entries[5] = {};
  for (const Velmora_PatchLocation* l = ladder.chain.head; l; l = l->chain) {
    ASSERT_LT(l->level, 5);
    ASSERT_LT(l->rotation, 4);
    ++locations[l->level][l->rotation];
  }
  for (int p = 0; p < kVelmora_PatchPartitionCount; ++p)
    for (const Velmora_PatchChunkEntry* e = ladder.partitions.heads[p]; e; e = e->next) {
      ASSERT_EQ(__builtin_popcount(e->code), p);
      ++entries[e->level];
    }
  for (int32_t i = 0; i < 5; ++i) {
    int32_t w, h;
    Velmora_Fractal_ScaleSize(120, 90, 0, i, &w, &h);
    ASSERT_EQ(ladder.scaled[i]->width, w);
    ASSERT_EQ(ladder.encoded[i]->height, h);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(locations[i][r], InteriorOf(w, h)) << "scale " << i << " turn " << r;
    EXPECT_EQ(entries[i], InteriorOf(w, h)) << "scale " << i;
    // The scaled images are luminance.
    EXPECT_EQ(Plane(ladder.scaled[i], ladder.scaled[i]->red), Plane(ladder.scaled[i], ladder.scaled[i]->blue));
  }
  EXPECT_EQ(locations[4][0], 0);
  EXPECT_EQ(entries[0], 60 * 44);
  EXPECT_EQ((std::vector<std::string>{"Generating wavelet library", "Generating wavelet lookup table 1",
                                      "Generating wavelet lookup table 2"}),
            rec.stages);
  Velmora_FractalLadder_Free(&ladder);
  EXPECT_EQ(ladder.table, nullptr);
  EXPECT_EQ(ladder.chain.head, nullptr);
  Velmora_VIB_Free(image);
}

TEST(FractalLadder, ArenaLimitRefusesInsteadOfEnding) {
  // A limit below one block refuses the first node; a limit of one block
  // serves nodes until the block is used up.
  Velmora_PatchArena none{};
  none.limit = 1000;
  EXPECT_EQ(Velmora_PatchArena_Take(&none, 32), nullptr);
  EXPECT_EQ(none.failed, 1);
  Velmora_PatchArena one{};
  one.limit = size_t(1) << 20;
  int served = 0;
  while (Velmora_PatchArena_Take(&one, 32)) ++served;
  EXPECT_EQ(served, ((1 << 20) - 16) / 32);
  EXPECT_EQ(one.failed, 1);
  Velmora_PatchArena_Free(&one);

  // The indexes report the refusal; what they listed stays freeable.
  Velmora_VIB* image = Random(120, 90, 6);
  Velmora_FractalLadder ladder{};
  ladder.table = Velmora_PatchTable_New();
  ASSERT_NE(ladder.table, nullptr);
  Velmora_VIB* levels[1] = {Velmora_VIB_Clone(image)};
  Velmora_VIB* codes[1] = {Velmora_EncodePatches(levels[0])};
  ladder.chain.arena.limit = 1000;
  EXPECT_EQ(Velmora_ExpressFractal_GenerateLUT(codes, levels, 1, ladder.table, &ladder.chain), -1);
  ladder.partitions.arena.limit = 1000;
  EXPECT_EQ(Velmora_PartitionIntoNumBitsChunks(codes, &ladder.partitions, 1), -1);
  Velmora_FractalLadder_Free(&ladder);
  Velmora_VIB_Free(levels[0]);
  Velmora_VIB_Free(codes[0]);
  Velmora_VIB_Free(image);
}

TEST(FractalFlux, ExtractionBudgetStagesAndResult) {
  Velmora_VIB* image = FluxField(90, 70);
  const uint64_t need = Velmora_Fractal_ExtractionBytes(90, 70, 0);
  EXPECT_GT(need, uint64_t(kVelmora_PatchCodeCount) * sizeof(void*));

  // Too small a budget: nothing large is allocated and the caller hears why.
  Recorder small;
  int32_t status = -1;
  EXPECT_EQ(Velmora_Fractal_ExtractFlux(image, 0, need - 1, RecordStage, RecordProgress, &small, &status), nullptr);
  EXPECT_EQ(status, VELMORA_FRACTAL_NO_MEMORY);
  EXPECT_EQ(small.stages, std::vector<std::string>{"Initializing"});

  // The exact budget suffices (the cache of matches stops where it ends).
  Recorder rec;
  Velmora_VIB* flux = Velmora_Fractal_ExtractFlux(image, 0, need, RecordStage, RecordProgress, &rec, &status);
  ASSERT_NE(flux, nullptr);
  EXPECT_EQ(status, VELMORA_FRACTAL_OK);
  EXPECT_EQ(rec.stages.size(), 5u);
  EXPECT_EQ(rec.stages.back(), "Extracting fractal flux");
  EXPECT_GE(rec.progressCalls, 3);  // every 16 rows of 66
  ASSERT_EQ(flux->width, 90);
  ASSERT_EQ(flux->height, 70);
  EXPECT_EQ(Plane(flux, flux->red), Plane(flux, flux->green));
  EXPECT_EQ(Plane(flux, flux->red), Plane(flux, flux->blue));
  // The border keeps the luminance (taken twice: copy and expression); the
  // source is not changed.
  const auto lum = [](Sample r, Sample g, Sample b) {
    return Sample(0.587 * double(g) + 0.299 * double(r) + 0.114 * double(b));
  };
  const Sample l = lum(image->red[0], image->green[0], image->blue[0]);
  EXPECT_EQ(flux->red[0], lum(l, l, l));
  Velmora_VIB* again = FluxField(90, 70);
  EXPECT_EQ(Plane(image, image->red), Plane(again, again->red));
  Velmora_VIB_Free(again);
  Velmora_VIB_Free(flux);
  Velmora_VIB_Free(image);
}

TEST(FractalFlux, CancelEndsTheExpressionAndFreesEverything) {
  // Under LeakSanitizer a node, table or image left behind fails this test.
  Velmora_VIB* image = FluxField(120, 160);
  Recorder rec;
  rec.cancelAfter = 0;
  int32_t status = -1;
  Velmora_VIB* flux = Velmora_Fractal_ExtractFlux(image, 1, 0, RecordStage, RecordProgress, &rec, &status);
  ASSERT_NE(flux, nullptr);  // the partial image, for the caller to discard
  EXPECT_EQ(rec.progressCalls, 1);
  Velmora_VIB_Free(flux);
  Velmora_VIB_Free(image);
}
