// Dust, banding, solo-pixel and speck masks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "band_test_images.h"
#include "image/masks/defect_masks.h"

using namespace bandtest;

namespace {

// Selected pixels (red nonzero) as '#' rows, for readable comparisons.
std::vector<std::string> Picture(const Velmora_VIB* m, const Sample* plane = nullptr) {
  if (!plane) plane = m->red;
  std::vector<std::string> rows;
  for (int32_t y = 0; y < m->height; ++y) {
    std::string row;
    for (int32_t x = 0; x < m->width; ++x) row += At(m, plane, x, y) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

bool AllEqual(const Velmora_VIB* m, Sample v) {
  for (const Sample* p : {m->red, m->green, m->blue})
    for (int32_t y = 0; y < m->height; ++y)
      for (int32_t x = 0; x < m->width; ++x)
        if (At(m, p, x, y) != v) return false;
  return true;
}

// A dark image with one bright vertical segment of the given length at column 10, rows from y0.
Velmora_VIB* Stripe(int32_t length, int32_t y0) {
  return MakeImage(
      21, 40, [=](int32_t x, int32_t y, int) { return Sample(x == 10 && y >= y0 && y < y0 + length ? kMax / 2 : 0); });
}

int32_t ColumnRun(const Velmora_VIB* m, int32_t x) {
  int32_t n = 0;
  for (int32_t y = 0; y < m->height; ++y) n += At(m, m->red, x, y) ? 1 : 0;
  return n;
}

}  // namespace

TEST(DustAndScratchesMask, ThresholdTable) {
  Velmora_VIB* flat = Constant(6, 5, 1000);
  Velmora_VIB* m = Velmora_DustAndScratchesMask(flat, 0.0);
  EXPECT_TRUE(AllEqual(m, 0));
  Velmora_VIB_Free(m);
  Velmora_VIB_Free(flat);

  Velmora_VIB* noisy = Random(7, 6, 3);
  m = Velmora_DustAndScratchesMask(noisy, 1.0);
  EXPECT_TRUE(AllEqual(m, 0)) << "t >= 1 marks nothing";
  Velmora_VIB_Free(m);
  Velmora_VIB_Free(noisy);

  // One pixel differing by 100 in green only: t = 0 marks it and its
  // neighbours in green; a limit just below 100 as well, 100 itself not.
  Velmora_VIB* spot =
      MakeImage(6, 5, [](int32_t x, int32_t y, int c) { return Sample(500 + (c == 1 && x == 0 && y == 2 ? 100 : 0)); });
  for (double t : {0.0, 99.0 / double(kMax)}) {
    m = Velmora_DustAndScratchesMask(spot, t);
    EXPECT_EQ(Picture(m, m->green), (std::vector<std::string>{"......", "##....", "##....", "##....", "......"}));
    EXPECT_EQ(Picture(m, m->red), (std::vector<std::string>(5, "......")));
    Velmora_VIB_Free(m);
  }
  m = Velmora_DustAndScratchesMask(spot, 100.0 / double(kMax));
  EXPECT_TRUE(AllEqual(m, 0));
  Velmora_VIB_Free(m);
  Velmora_VIB_Free(spot);

  Velmora_VIB* one = Constant(1, 1, 7);
  m = Velmora_DustAndScratchesMask(one, 0.0);
  EXPECT_TRUE(AllEqual(m, 0)) << "no neighbour";
  Velmora_VIB_Free(m);
  Velmora_VIB_Free(one);
}

TEST(BandingMask, UniformImageAnswersAlongTheEdgesOnly) {
  Velmora_VIB* flat = Constant(12, 9, kMax / 3);
  Velmora_VIB* v = Velmora_VerticalBandingMask(flat, 5, 0.5);
  Velmora_VIB* h = Velmora_HorizontalBandingMask(flat, 5, 0.5);
  std::vector<std::string> cols(9, "#..........#");
  std::vector<std::string> rows(9, "............");
  rows.front() = rows.back() = "############";
  EXPECT_EQ(Picture(v), cols);
  EXPECT_EQ(Picture(h), rows);
  for (const Velmora_VIB* m : {v, h})
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t x = 0; x < 12; ++x) {
        const Sample r = At(m, m->red, x, y);
        EXPECT_TRUE(r == 0 || r == kMax);
        EXPECT_EQ(At(m, m->green, x, y), r);
        EXPECT_EQ(At(m, m->blue, x, y), r);
      }
  Velmora_VIB_Free(v);
  Velmora_VIB_Free(h);
  Velmora_VIB_Free(flat);
  EXPECT_EQ(Velmora_VerticalBandingMask(nullptr, 3, 0.5), nullptr);
  EXPECT_EQ(Velmora_HorizontalBandingMask(nullptr, 3, 0.5), nullptr);
}

TEST(BandingMask, OpeningKeepsStripesAtLeastTheWindowLong) {
  // A segment of 3 rows answers the 7-row line filter over 3 + 6 = 9 rows.
  Velmora_VIB* image = Stripe(3, 15);
  struct Case {
    int n;
    int32_t run;
  } cases[] = {{0, 9}, {1, 9}, {4, 9}, {5, 9}, {8, 9}, {9, 9}, {10, 0}, {11, 0}, {30, 0}};
  for (const Case& c : cases) {
    Velmora_VIB* m = Velmora_VerticalBandingMask(image, c.n, 0.5);
    EXPECT_EQ(ColumnRun(m, 10), c.run) << "n " << c.n;
    for (int32_t x = 0; x < m->width; ++x)
      if (x != 10) {
        EXPECT_EQ(ColumnRun(m, x), 0) << "n " << c.n << " column " << x;
      }
    Velmora_VIB_Free(m);
  }
  Velmora_VIB_Free(image);

  // Touching the top edge the cut window lets a short run survive.
  Velmora_VIB* top = Stripe(3, 0);
  Velmora_VIB* m = Velmora_VerticalBandingMask(top, 11, 0.5);
  EXPECT_EQ(ColumnRun(m, 10), 6);  // rows 0 .. 5 (3 + 3 below)
  Velmora_VIB_Free(m);
  Velmora_VIB_Free(top);

  // The horizontal mask is the transposed twin.
  Velmora_VIB* v = Stripe(5, 12);
  Velmora_VIB* t = MakeImage(40, 21, [v](int32_t x, int32_t y, int c) {
    const Sample* p[3] = {v->red, v->green, v->blue};
    return At(v, p[c], y, x);
  });
  for (int n : {3, 7, 12}) {
    Velmora_VIB* mv = Velmora_VerticalBandingMask(v, n, 0.5);
    Velmora_VIB* mh = Velmora_HorizontalBandingMask(t, n, 0.5);
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 21; ++x) ASSERT_EQ(At(mv, mv->red, x, y), At(mh, mh->red, y, x)) << n;
    Velmora_VIB_Free(mv);
    Velmora_VIB_Free(mh);
  }
  Velmora_VIB_Free(t);
  Velmora_VIB_Free(v);
}

TEST(RemoveSolorPixelsMask, SoloPixels) {
  const std::vector<std::string> in = {
      "#.......",  //
      "........",  //
      "..#.....",  //
      "......#.",  //
      ".....#..",  //
      ".##.....",  //
  };
  const std::vector<std::string> out = {
      "#.......",  //
      "........",  //
      "........",  //
      "......#.",  //
      ".....#..",  //
      ".##.....",  //
  };
  Velmora_VIB* mask = MakeImage(8, 6, [&](int32_t x, int32_t y, int c) {
    // Blue carries only the interior solo pixel one step inside, shifted: its own plane decides.
    if (c == 2) return Sample(x == 1 && y == 1 ? kMax : 0);
    return Sample(in[size_t(y)][size_t(x)] == '#' ? kMax : 0);
  });
  Velmora_VIB* r = Velmora_RemoveSolorPixelsMask(mask);
  EXPECT_EQ(Picture(r, r->red), out);
  EXPECT_EQ(Picture(r, r->green), out);
  EXPECT_EQ(Picture(r, r->blue), (std::vector<std::string>(6, "........")));
  Velmora_VIB_Free(r);
  Velmora_VIB_Free(mask);
}

TEST(SingleSpecksMask, MedianSpecks) {
  Velmora_VIB* flat = Constant(7, 6, 1234);
  // A uniform image: the interior is empty, the border keeps the image.
  Velmora_VIB* m = Velmora_VIB_SingleSpecksMask(flat, 10);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 7; ++x) {
      const bool border = x == 0 || y == 0 || x == 6 || y == 5;
      EXPECT_EQ(At(m, m->red, x, y), border ? At(flat, flat->red, x, y) : 0) << x << "," << y;
    }
  Velmora_VIB_Free(m);
  Velmora_VIB_Free(flat);

  // A speck marks itself and its four direct neighbours.
  Velmora_VIB* speck =
      MakeImage(7, 7, [](int32_t x, int32_t y, int) { return Sample(x == 3 && y == 3 ? kMax : 1000); });
  m = Velmora_VIB_SingleSpecksMask(speck, kMax / 2);
  const std::vector<std::string> expect = {"#######", "#.....#", "#..#..#", "#.###.#", "#..#..#", "#.....#", "#######"};
  EXPECT_EQ(Picture(m), expect);
  EXPECT_EQ(At(m, m->green, 3, 3), kMax);
  Velmora_VIB_Free(m);
  Velmora_VIB_Free(speck);

  // Two rows high: the unchanged clone.
  Velmora_VIB* low = Random(9, 2, 5);
  m = Velmora_VIB_SingleSpecksMask(low, 0);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(At(m, m->blue, x, y), At(low, low->blue, x, y));
  Velmora_VIB_Free(m);
  Velmora_VIB_Free(low);
}

TEST(SingleSpecksMask2, DarkAndBrightSpecks) {
  Velmora_VIB* flat = Constant(8, 8, kMax / 2);
  Velmora_VIB* m = Velmora_VIB_SingleSpecksMask2(flat, 0);
  EXPECT_TRUE(AllEqual(m, 0));
  Velmora_VIB_Free(m);
  Velmora_VIB_Free(flat);

  Velmora_VIB* specks = MakeImage(12, 9, [](int32_t x, int32_t y, int) {
    if (x == 3 && y == 4) return Sample(kMax - 1);  // bright
    if (x == 8 && y == 4) return Sample(0);         // dark
    return Sample(kMax / 2);
  });
  m = Velmora_VIB_SingleSpecksMask2(specks, kMax / 8);
  std::vector<std::string> expect(9, "............");
  expect[4] = "...#....#...";
  EXPECT_EQ(Picture(m), expect);
  Velmora_VIB_Free(m);
  Velmora_VIB_Free(specks);
}
