// Inpainting of gaps: mirrored geometric means, acceptance, cycles, detail.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "band_test_images.h"
#include "image/repair/inpaint.h"

using namespace bandtest;

namespace {

// Smooth on the right, a hard checkerboard on the left: the image's own
// high-pass spread is large, so the detail step leaves smooth fills alone.
Velmora_VIB* InpaintScene(int32_t w, int32_t h) {
  return MakeImage(w, h, [w, h](int32_t x, int32_t y, int c) {
    if (x < 4) return Sample(((x + y) & 1) ? kMax / 8 : kMax - kMax / 8);
    return Sample(kMax / 3 + Sample(int64_t(kMax / 4) * x / w) + Sample(int64_t(kMax / 8) * y / h) + c * 1000);
  });
}

// The progress reports: the pixels accepted so far, before every row and column.
struct InpaintProgress {
  std::vector<int32_t> done;
  static int Fn(void* c, int32_t done, int32_t) {
    static_cast<InpaintProgress*>(c)->done.push_back(done);
    return 0;
  }
};

// Runs the inpainting; returns the number of cycles it made (one report per
// row and column each) and sets the pixels accepted in the first cycle.
int Cycles(const Velmora_VIB* im, std::vector<uint8_t>& map, Velmora_VIB** out, int32_t* first = nullptr) {
  InpaintProgress c;
  int32_t total = 0;
  for (uint8_t b : map) total += b == 0 ? 1 : 0;
  *out = Velmora_VIB_HealInpainting(im, InpaintProgress::Fn, &c, map.data());
  const size_t perCycle = size_t(im->width + im->height);
  if (first) *first = c.done.size() > perCycle ? c.done[perCycle] : total;
  return int(c.done.size() / perCycle);
}

bool OutsideUnchanged(const Velmora_VIB* im, const Velmora_VIB* out, const std::vector<uint8_t>& entry) {
  for (int32_t y = 0; y < im->height; ++y)
    for (int32_t x = 0; x < im->width; ++x) {
      if (entry[size_t(y * im->width + x)] == 0) continue;
      if (At(im, im->red, x, y) != At(out, out->red, x, y) || At(im, im->blue, x, y) != At(out, out->blue, x, y))
        return false;
    }
  return true;
}

}  // namespace

TEST(HealInpainting, SinglePixelIsTheGeometricMeanOfFour) {
  const int32_t w = 20, h = 14;
  Velmora_VIB* im = InpaintScene(w, h);
  std::vector<uint8_t> map(size_t(w * h), 255);
  const int32_t gx = 13, gy = 7;
  map[size_t(gy * w + gx)] = 0;
  const std::vector<uint8_t> entry = map;
  Velmora_VIB* out = nullptr;
  EXPECT_EQ(Cycles(im, map, &out), 1);
  const int bits = im->bitsPerChannel;
  for (const Sample* p : {im->red, im->green}) {
    // Row pass (left, right), then column pass (above, below).
    int64_t acc = At(im, p, gx - 1, gy);
    const int32_t next[3][2] = {{1, 0}, {0, -1}, {0, 1}};
    for (const auto& d : next) acc = (int64_t(At(im, p, gx + d[0], gy + d[1])) * acc) >> bits;
    const Sample want = Sample(std::pow(double(acc) * (1.0 / double(kMax)), 0.25) * double(kMax));
    EXPECT_EQ(At(out, p == im->red ? out->red : out->green, gx, gy), want);
  }
  EXPECT_EQ(map[size_t(gy * w + gx)], 255);
  EXPECT_TRUE(OutsideUnchanged(im, out, entry));
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(im);
}

TEST(HealInpainting, GapShapes) {
  const int32_t w = 26, h = 20;
  struct Case {
    const char* name;
    int32_t x0, y0, x1, y1;
    int32_t firstCycle;  // accepted in the first cycle; the runs left open ask for a second
  } cases[] = {
      {"1-px line", 8, 9, 22, 9, 15},   {"7x7 hole", 12, 6, 18, 12, 48}, {"bottom edge", 10, 17, 14, 19, 15},
      {"right edge", 23, 5, 25, 8, 12}, {"corner", 22, 0, 25, 2, 12},
  };
  for (const Case& c : cases) {
    Velmora_VIB* im = InpaintScene(w, h);
    std::vector<uint8_t> map(size_t(w * h), 255);
    for (int32_t y = c.y0; y <= c.y1; ++y)
      for (int32_t x = c.x0; x <= c.x1; ++x) map[size_t(y * w + x)] = 0;
    const std::vector<uint8_t> entry = map;
    Velmora_VIB* out = nullptr;
    int32_t first = 0;
    EXPECT_EQ(Cycles(im, map, &out, &first), 2) << c.name;
    EXPECT_EQ(first, c.firstCycle) << c.name;
    EXPECT_EQ(map, std::vector<uint8_t>(size_t(w * h), 255)) << c.name;
    EXPECT_TRUE(OutsideUnchanged(im, out, entry)) << c.name;
    // Filled values lie within the range of the smooth side around them.
    for (int32_t y = c.y0; y <= c.y1; ++y)
      for (int32_t x = c.x0; x <= c.x1; ++x) {
        const Sample v = At(out, out->red, x, y);
        EXPECT_GT(v, kMax / 4) << c.name << " " << x << "," << y;
        EXPECT_LT(v, kMax * 3 / 4) << c.name << " " << x << "," << y;
      }
    Velmora_VIB_Free(out);
    Velmora_VIB_Free(im);
  }
}

TEST(HealInpainting, NoGapNoKnownPixelAndStop) {
  Velmora_VIB* im = InpaintScene(12, 9);
  Velmora_VIB_AttachAlphaChannel(im);
  std::vector<uint8_t> map(12 * 9, 255);
  Velmora_VIB* out = Velmora_VIB_HealInpainting(im, nullptr, nullptr, map.data());
  EXPECT_EQ(Plane(out, out->red), Plane(im, im->red));
  ASSERT_NE(out->alpha, nullptr);
  Velmora_VIB_Free(out);

  // Nothing known: no pixel is accepted, only the detail step acts.
  std::vector<uint8_t> none(12 * 9, 0);
  out = Velmora_VIB_HealInpainting(im, nullptr, nullptr, none.data());
  EXPECT_EQ(none, std::vector<uint8_t>(12 * 9, 0));
  Velmora_VIB_Free(out);

  // A stop before the first row: the gaps keep the input plus the detail step.
  map[5 * 12 + 8] = 0;
  out = Velmora_VIB_HealInpainting(
      im, [](void*, int32_t, int32_t) { return 1; }, nullptr, map.data());
  EXPECT_EQ(map[5 * 12 + 8], 0);
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 12; ++x)
      if (x != 8 || y != 5) {
        EXPECT_EQ(At(out, out->green, x, y), At(im, im->green, x, y));
      }
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(im);
}
