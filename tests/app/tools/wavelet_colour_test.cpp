// The whole-image preview's colour on the workers (a few rows at a time, the
// maps of a strip's rows only, the strip before coloured in the same pass)
// against one equalisation after the other: the same bits for 2, 3 and 4
// strips, a last strip shorter than the others, rows of a width at the
// strips' least, grey and colour, 1, 3 and 8 workers; a stopped call ends.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "image/core/workers.h"
#include "tool_test_support.h"
#include "tools/wavelet/wavelet_colour.h"

namespace {

// A noisy field with bright dots (grey when asked); `smooth` lowers the noise,
// so that S, the smoother one, has less contrast than the image in places.
Velmora_VIB* ColourTestField(int32_t w, int32_t h, uint64_t seed, bool grey, int smooth) {
  Velmora_VIB* img = Velmora_VIB_New(w, h);
  uint64_t s = seed;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(img, x, y);
      Velmora_VIB_Sample* planes[3] = {img->red, img->green, img->blue};
      for (int c = 0; c < 3; ++c) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        const Velmora_VIB_Sample noise = Velmora_VIB_Sample((s >> 33) % uint64_t(M / 16)) >> smooth;
        const Velmora_VIB_Sample dot = (x * 7 + y * 3) % 41 == 0 ? M / 2 : 0;
        planes[c][i] = M / 8 + (grey ? 0 : c * (M / 20)) + noise + dot + Velmora_VIB_Sample(x) * (M / 8) / w;
      }
      if (grey) img->green[i] = img->blue[i] = img->red[i];
    }
  return img;
}

// Called by the workers at once: the count is atomic.
int StopAfterTen(void* context, int32_t, int32_t) { return ++*static_cast<std::atomic<int>*>(context) > 10; }

TEST(WaveletColour, WorkersMatchOneEqualisationAfterTheOther) {
  const struct {
    int32_t w, h;
    bool grey;
    float q;
  } cases[] = {
      {91, 130, false, 2.5f},  // two strips
      {64, 200, true, 2.5f},   // three, rows as short as the strips allow
      {77, 300, false, 3.6f},  // four of 75 rows
      {70, 301, false, 2.5f},  // four, the last shorter
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    Velmora_VIB* image = ColourTestField(c.w, c.h, uint64_t(c.w) * 31 + uint64_t(c.h), c.grey, 0);
    const Velmora_VIB* before = ColourTestField(c.w, c.h, 5, c.grey, 3);
    // One equalisation after the other, once: its planes do not depend on the
    // worker count.
    Velmora_VIB* t = Velmora_VIB_Clone(before);
    ASSERT_TRUE(Velmora_Wavelet_ColourInStripsOneByOne(image, t, c.q, nullptr, nullptr));
    EXPECT_NE(PlaneHash(t, t->green), PlaneHash(before, before->green));  // the colour did change S
    for (int32_t workers : {1, 3, 8}) {
      SCOPED_TRACE(testing::Message() << workers << " workers");
      Workers scope(workers);
      Velmora_VIB* s = Velmora_VIB_Clone(before);
      ASSERT_TRUE(Velmora_Wavelet_ColourInStrips(image, s, c.q, nullptr, nullptr));
      EXPECT_EQ(PlaneHash(s, s->red), PlaneHash(t, t->red));
      EXPECT_EQ(PlaneHash(s, s->green), PlaneHash(t, t->green));
      EXPECT_EQ(PlaneHash(s, s->blue), PlaneHash(t, t->blue));
      Velmora_VIB_Free(s);
    }
    Velmora_VIB_Free(const_cast<Velmora_VIB*>(before));
    Velmora_VIB_Free(image);
    Velmora_VIB_Free(t);
  }
}

TEST(WaveletColour, TooSmallDoesNothingAndAStopEnds) {
  Velmora_VIB* image = ColourTestField(80, 127, 3, false, 0);
  Velmora_VIB* s = ColourTestField(80, 127, 4, false, 3);
  const uint64_t hash = PlaneHash(s, s->green);
  EXPECT_FALSE(Velmora_Wavelet_ColourInStrips(image, s, 2.5f, nullptr, nullptr));
  EXPECT_EQ(PlaneHash(s, s->green), hash);
  Velmora_VIB_Free(image);
  Velmora_VIB_Free(s);
  image = ColourTestField(80, 300, 3, false, 0);
  s = ColourTestField(80, 300, 4, false, 3);
  std::atomic<int> calls{0};
  EXPECT_TRUE(Velmora_Wavelet_ColourInStrips(image, s, 2.5f, StopAfterTen, &calls));
  EXPECT_GT(calls.load(), 10);
  Velmora_VIB_Free(image);
  Velmora_VIB_Free(s);
}

}  // namespace
