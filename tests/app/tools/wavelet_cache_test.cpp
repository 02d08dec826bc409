// The wavelet preview with the luminance kept between previews: a run of
// slider moves, box changes and new prepared data, each preview compared bit
// for bit with a fresh one of the code before the cache (wavelet_oracle.cpp),
// on colour and grey images of odd sizes, the whole image (in strips of rows
// when tall enough) and boxes on the edges, at several worker counts. The kept
// plane must serve exactly the moves that come after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "image/core/workers.h"
#include "tool_test_support.h"
#include "tools/wavelet/wavelet.h"
#include "wavelet_oracle.h"

namespace {

struct CacheRandom {
  uint64_t s;
  uint64_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return s >> 33;
  }
  int32_t Below(int32_t n) { return int32_t(Next() % uint64_t(n)); }
  double Unit() { return double(Next()) / double(1ull << 31); }
};

// Sky with a gradient, noise and a few bright dots; grey when asked.
Velmora_VIB* CacheField(int32_t w, int32_t h, uint64_t seed, bool grey) {
  CacheRandom r{seed};
  Velmora_VIB* img = Velmora_VIB_New(w, h);
  const double max = double(img->maxValue) - 1;
  Velmora_VIB_Sample* planes[3] = {img->red, img->green, img->blue};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(img, x, y);
      const double dot = ((x * 7 + y * 3) % 41 == 0) ? 0.6 : 0.0;
      for (int c = 0; c < 3; ++c) {
        const double v = 0.06 + 0.03 * double(y) / h + dot * (grey ? 1.0 : 0.5 + 0.25 * c) + 0.04 * r.Unit();
        planes[c][i] = Velmora_VIB_Sample(std::min(v, 1.0) * max);
      }
      if (grey) img->green[i] = img->blue[i] = img->red[i];
    }
  return img;
}

bool CachedSameAsFresh(const Velmora_VIB* a, const Velmora_VIB* b) {
  const size_t bytes = Velmora_VIB_PlaneSamples(a) * sizeof(Velmora_VIB_Sample);
  return std::memcmp(a->red, b->red, bytes) == 0 && std::memcmp(a->green, b->green, bytes) == 0 &&
         std::memcmp(a->blue, b->blue, bytes) == 0;
}

// A move of the run: which control changes (or the box, or the prepared
// data), and whether the kept luminance still serves afterwards.
enum CacheMove { kAgain, kShare, kColour, kColourOff, kGrey, kScale, kSpread, kNoise, kGrain, kBox, kOther };
struct CacheStep {
  CacheMove move;
  bool reused;
};

TEST(WaveletPreviewCache, MovesMatchFreshPreviews) {
  const struct {
    int32_t w, h;
    bool grey, tracked;
    int32_t workers;
    bool interleaved;
  } cases[] = {
      {53, 41, false, true, 1, false},   {37, 29, true, false, 3, true},
      {80, 300, false, true, 4, false},   // the whole image's colour in strips of rows
      {301, 230, false, true, 8, false},  // large enough for the row bands on the workers
      {13, 6, false, false, 2, false},
  };
  const CacheStep steps[] = {
      {kAgain, true}, {kShare, true},   {kColour, true}, {kColourOff, true}, {kGrey, true},   {kScale, false},
      {kShare, true}, {kSpread, false}, {kNoise, false}, {kGrain, false},    {kColour, true}, {kBox, false},
      {kShare, true}, {kBox, false},    {kOther, false}, {kShare, true},
  };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The large case is most of the time; under the sanitizers the smaller ones
  // (the strips of rows among them) stand for the table.
  const int32_t largestArea = 80 * 300;
#else
  const int32_t largestArea = 301 * 230;
#endif
  CacheRandom r{23};
  for (const auto& c : cases) {
    if (c.w * c.h > largestArea) continue;
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << ", " << c.workers << " workers");
    Workers scope(c.workers);
    Velmora_VIB* image = CacheField(c.w, c.h, 5 + uint64_t(c.h), c.grey);
    Velmora_VIB* tracked = CacheField(c.w, c.h, 77, false);
    Velmora_WaveletPrepared prepared[2];
    for (Velmora_WaveletPrepared& p : prepared)
      ASSERT_EQ(Velmora_Wavelet_Prepare(image, c.tracked ? tracked : nullptr, &p == prepared ? 0.8 : 1.3, 0.5, 0, &p,
                                        nullptr, nullptr, nullptr),
                VELMORA_WAVELET_READY);
    Velmora_WaveletParams p{};
    for (int j = 0; j < 5; ++j) p.scaleStrength[j] = 2.56 * (50 + r.Below(51));
    p.originalShare = 0.1, p.scaleSpread = 0.06 * 50, p.colourStrength = 25, p.noiseLevel = 25, p.grainSize = 0.8;
    p.grey = prepared[0].grey;
    int32_t box[4] = {0, 0, c.w, c.h};
    int which = 0;
    Velmora_WaveletPreviewCache cache{};
    for (size_t k = 0; k <= sizeof steps / sizeof steps[0]; ++k) {
      const CacheStep step = k == 0 ? CacheStep{kAgain, false} : steps[k - 1];
      SCOPED_TRACE(testing::Message() << "step " << k);
      switch (step.move) {
        case kAgain:
          break;
        case kShare:
          p.originalShare = 0.01 * r.Below(101);
          break;
        case kColour:
          p.colourStrength = 0.01 * (1 + r.Below(100)) * (1 + r.Below(100));
          break;
        case kColourOff:
          p.colourStrength = 0;
          break;
        case kGrey:
          p.grey = p.grey ? 0 : 1;
          break;
        case kScale:
          p.scaleStrength[r.Below(5)] = 2.56 * r.Below(101);
          break;
        case kSpread:
          p.scaleSpread = 0.06 * r.Below(101);
          break;
        case kNoise:
          p.noiseLevel = 0.01 * r.Below(101) * r.Below(101);
          break;
        case kGrain:
          p.grainSize = 0.05 * (1 + r.Below(40)) + 0.5;
          break;
        case kBox:
          if (box[2] == c.w && box[0] == 0) {
            box[0] = r.Below(c.w / 2), box[1] = c.h, box[2] = c.w - 1 - r.Below(c.w / 3), box[3] = r.Below(c.h / 2);
          } else {
            box[0] = 0, box[1] = 0, box[2] = c.w, box[3] = c.h;
          }
          break;
        case kOther:
          which = 1;
          break;
      }
      const int32_t uses = cache.uses;
      Velmora_VIB* now =
          Velmora_Wavelet_Preview(image, prepared[which], p, box, nullptr, nullptr, c.interleaved, nullptr, &cache);
      Velmora_VIB* fresh = wavelet_oracle::Preview(image, prepared[which], p, box, nullptr, nullptr, false);
      ASSERT_EQ(now == nullptr, fresh == nullptr);
      if (now) {
        EXPECT_TRUE(CachedSameAsFresh(now, fresh));
      }
      Velmora_VIB_Free(now);
      Velmora_VIB_Free(fresh);
      ASSERT_NE(cache.luminance, nullptr);
      EXPECT_EQ(cache.uses, step.reused ? uses + 1 : 0);
    }
    Velmora_Wavelet_FreePreviewCache(&cache);
    EXPECT_EQ(cache.luminance, nullptr);
    for (Velmora_WaveletPrepared& q : prepared) Velmora_Wavelet_FreePrepared(&q);
    Velmora_VIB_Free(image);
    Velmora_VIB_Free(tracked);
  }
}

// A preview that was asked to stop leaves nothing kept, and the next one
// with the same controls makes the same samples as a fresh one.
int StopCachedPreview(void*, int32_t done, int32_t total) { return total == 5 && done == 3; }

TEST(WaveletPreviewCache, StoppedPreviewKeepsNothing) {
  Workers scope(3);
  Velmora_VIB* image = CacheField(64, 48, 9, false);
  Velmora_WaveletPrepared prepared;
  ASSERT_EQ(Velmora_Wavelet_Prepare(image, image, 1.0, 0.5, 0, &prepared, nullptr, nullptr, nullptr),
            VELMORA_WAVELET_READY);
  Velmora_WaveletParams p{};
  for (int j = 0; j < 5; ++j) p.scaleStrength[j] = 2.56 * 80;
  p.originalShare = 0.2, p.scaleSpread = 2, p.colourStrength = 9, p.noiseLevel = 16, p.grainSize = 1.1;
  const int32_t box[4] = {0, 0, 64, 48};
  Velmora_WaveletPreviewCache cache{};
  Velmora_VIB_Free(Velmora_Wavelet_Preview(image, prepared, p, box, nullptr, nullptr, false, nullptr, &cache));
  ASSERT_NE(cache.luminance, nullptr);
  p.grainSize = 1.6;  // the kept plane no longer holds
  EXPECT_EQ(Velmora_Wavelet_Preview(image, prepared, p, box, StopCachedPreview, nullptr, false, nullptr, &cache),
            nullptr);
  EXPECT_EQ(cache.luminance, nullptr);
  Velmora_VIB* now = Velmora_Wavelet_Preview(image, prepared, p, box, nullptr, nullptr, false, nullptr, &cache);
  Velmora_VIB* fresh = wavelet_oracle::Preview(image, prepared, p, box, nullptr, nullptr, false);
  ASSERT_TRUE(now && fresh);
  EXPECT_TRUE(CachedSameAsFresh(now, fresh));
  Velmora_VIB_Free(now);
  Velmora_VIB_Free(fresh);
  Velmora_Wavelet_FreePreviewCache(&cache);
  Velmora_Wavelet_FreePrepared(&prepared);
  Velmora_VIB_Free(image);
}

}  // namespace
