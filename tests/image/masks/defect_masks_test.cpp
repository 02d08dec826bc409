// Dust, banding, solo-pixel and speck masks.
#include <gtest/gtest.h>

#include <algorithm>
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
    // Any nonzero value prints as '#', so a picture shows where a mask is set but not how
    // strongly. Tests that care about the value check it separately.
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
  // Rows beyond the image are never asked for, so a segment that runs over the bottom is simply
  // cut.
  return MakeImage(
      21, 40, [=](int32_t x, int32_t y, int) { return Sample(x == 10 && y >= y0 && y < y0 + length ? kMax / 2 : 0); });
}

int32_t ColumnRun(const Velmora_VIB* m, int32_t x) {
  int32_t n = 0;
  // Counts the set pixels of the whole column without checking that they are adjacent. It equals a
  // run length only when the column holds a single run.
  for (int32_t y = 0; y < m->height; ++y) n += At(m, m->red, x, y) ? 1 : 0;
  return n;
}

}  // namespace

TEST(DustAndScratchesMask, ThresholdTable) {
  Velmora_VIB* flat = Constant(6, 5, 1000);
  // Every difference is 0 and the limit is 0, so an empty mask shows that a difference must exceed
  // the limit, not merely reach it.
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
  // The threshold is a fraction of kMax, so 99 / kMax stands for a difference of 99 sample units.
  for (double t : {0.0, 99.0 / double(kMax)}) {
    m = Velmora_DustAndScratchesMask(spot, t);
    // The spot is brighter than its neighbours and they are darker than it, yet both sides are
    // marked, so the sign of the difference does not matter. At the left edge the 3 x 3 block
    // loses one column, leaving 2 x 3 pixels. Red stays empty because each plane is judged by
    // itself.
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

// Every mask runs a band of rows per worker: a random image with specks and
// stripes gives the same mask at 1, 3 and 8 workers.
TEST(DefectMasks, TheSameAtAnyWorkerCount) {
  Velmora_VIB* image = Random(97, 83, 5);
  // Written straight into the green plane, with 97 as both width and stride, so red and blue stay
  // purely random.
  for (int32_t y = 0; y < 83; ++y) image->green[size_t(y) * 97 + 40] = kMax - 1;  // a stripe down column 40
  // Within a plane no two set pixels touch: a step to any of the eight neighbours changes the sum
  // by 31, 17, 48 or 14 in size, and none of these is a multiple of 23. That gives the solo-pixel
  // filter plenty to remove.
  Velmora_VIB* sparse = MakeImage(
      97, 83, [](int32_t x, int32_t y, int c) { return Sample((x * 31 + y * 17 + c * 7) % 23 == 0 ? kMax / 2 : 0); });
  // Lambdas without captures convert to this pointer type, so masks with different parameters can
  // share one table.
  typedef Velmora_VIB* (*Mask)(const Velmora_VIB*);
  const struct {
    const char* name;
    Mask make;
  } masks[] = {
      {"dust", [](const Velmora_VIB* i) { return Velmora_DustAndScratchesMask(i, 0.4); }},
      {"vertical banding", [](const Velmora_VIB* i) { return Velmora_VerticalBandingMask(i, 5, 0.1); }},
      {"horizontal banding", [](const Velmora_VIB* i) { return Velmora_HorizontalBandingMask(i, 4, 0.1); }},
      {"specks", [](const Velmora_VIB* i) { return Velmora_VIB_SingleSpecksMask(i, kMax / 3); }},
      {"specks 2", [](const Velmora_VIB* i) { return Velmora_VIB_SingleSpecksMask2(i, kMax / 5); }},
  };
  for (const auto& m : masks) {
    std::vector<Sample> planes[3];
    const int32_t counts[3] = {1, 3, 8};
    for (int k = 0; k < 3; ++k) {
      WorkerCount workers(counts[k]);
      Velmora_VIB* out = m.make(image);
      for (const Sample* p : {out->red, out->green, out->blue}) {
        const std::vector<Sample> plane = Plane(out, p);
        planes[k].insert(planes[k].end(), plane.begin(), plane.end());
      }
      Velmora_VIB_Free(out);
    }
    // Guards the comparisons that follow: if a mask came out empty, they would hold at any worker
    // count and prove nothing.
    EXPECT_TRUE(std::any_of(planes[0].begin(), planes[0].end(), [](Sample v) { return v != 0; })) << m.name;
    EXPECT_EQ(planes[0], planes[1]) << m.name;
    EXPECT_EQ(planes[0], planes[2]) << m.name;
  }
  std::vector<Sample> single;
  for (int32_t n : {1, 3, 8}) {
    WorkerCount workers(n);
    Velmora_VIB* solo = Velmora_RemoveSolorPixelsMask(sparse);
    // The single-worker result is the reference, so 1 must stay first in the list.
    if (n == 1) single = Plane(solo, solo->red);
    EXPECT_EQ(Plane(solo, solo->red), single) << n;
    // The filter has to change something, otherwise equal results would say little about how the
    // work is split.
    EXPECT_NE(single, Plane(sparse, sparse->red));
    Velmora_VIB_Free(solo);
  }
  Velmora_VIB_Free(sparse);
  Velmora_VIB_Free(image);
}

TEST(BandingMask, UniformImageAnswersAlongTheEdgesOnly) {
  Velmora_VIB* flat = Constant(12, 9, kMax / 3);
  Velmora_VIB* v = Velmora_VerticalBandingMask(flat, 5, 0.5);
  Velmora_VIB* h = Velmora_HorizontalBandingMask(flat, 5, 0.5);
  // The vertical mask answers in the first and last columns only, and the horizontal one in the
  // first and last rows only. Neither reacts along the edges that run across its own direction.
  std::vector<std::string> cols(9, "#..........#");
  std::vector<std::string> rows(9, "............");
  rows.front() = rows.back() = "############";
  EXPECT_EQ(Picture(v), cols);
  EXPECT_EQ(Picture(h), rows);
  for (const Velmora_VIB* m : {v, h})
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t x = 0; x < 12; ++x) {
        const Sample r = At(m, m->red, x, y);
        // The mask is binary, and all three planes carry the same answer.
        EXPECT_TRUE(r == 0 || r == kMax);
        EXPECT_EQ(At(m, m->green, x, y), r);
        EXPECT_EQ(At(m, m->blue, x, y), r);
      }
  Velmora_VIB_Free(v);
  Velmora_VIB_Free(h);
  Velmora_VIB_Free(flat);
  // A null image yields a null mask, so there is nothing to free here.
  EXPECT_EQ(Velmora_VerticalBandingMask(nullptr, 3, 0.5), nullptr);
  EXPECT_EQ(Velmora_HorizontalBandingMask(nullptr, 3, 0.5), nullptr);
}

TEST(BandingMask, OpeningKeepsStripesAtLeastTheWindowLong) {
  // A segment of 3 rows answers the 7-row line filter over 3 + 6 = 9 rows.
  Velmora_VIB* image = Stripe(3, 15);
  struct Case {
    int n;
    // The stripe covers rows 15 to 17 and the filter reaches 3 rows to each side, so rows 12 to 20
    // answer. A window of 9 still fits into that run and leaves it whole; a window of 10 does not
    // and removes it entirely. Windows of 0 and 1 change nothing.
    int32_t run;
  } cases[] = {{0, 9}, {1, 9}, {4, 9}, {5, 9}, {8, 9}, {9, 9}, {10, 0}, {11, 0}, {30, 0}};
  for (const Case& c : cases) {
    Velmora_VIB* m = Velmora_VerticalBandingMask(image, c.n, 0.5);
    EXPECT_EQ(ColumnRun(m, 10), c.run) << "n " << c.n;
    for (int32_t x = 0; x < m->width; ++x)
      if (x != 10) {
        // The background is 0, so even the edge columns, which answer on a bright uniform image,
        // must stay empty.
        EXPECT_EQ(ColumnRun(m, x), 0) << "n " << c.n << " column " << x;
      }
    Velmora_VIB_Free(m);
  }
  Velmora_VIB_Free(image);

  // Touching the top edge the cut window lets a short run survive.
  Velmora_VIB* top = Stripe(3, 0);
  // A centred window of 11 reaches 5 rows each way. At row 0 only rows 0 to 5 of it lie inside the
  // image, and these are exactly the rows that answer, so the run survives although 6 is less than
  // 11.
  Velmora_VIB* m = Velmora_VerticalBandingMask(top, 11, 0.5);
  EXPECT_EQ(ColumnRun(m, 10), 6);  // rows 0 .. 5 (3 + 3 below)
  Velmora_VIB_Free(m);
  Velmora_VIB_Free(top);

  // The horizontal mask is the transposed twin.
  Velmora_VIB* v = Stripe(5, 12);
  // Swapping x and y in the lookup turns the 21 x 40 image into a 40 x 21 one, with the stripe
  // lying along a row.
  Velmora_VIB* t = MakeImage(40, 21, [v](int32_t x, int32_t y, int c) {
    const Sample* p[3] = {v->red, v->green, v->blue};
    return At(v, p[c], y, x);
  });
  // The 5-row stripe answers over 5 + 6 = 11 rows, so windows of 3 and 7 keep it and 12 removes
  // it. The twins are thus compared on both outcomes.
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
  // Only (2, 2) disappears. The corner pixel is just as alone but lies on the border, which is
  // left as it is, and the pair at (6, 3) and (5, 4) stays because touching diagonally counts as
  // company.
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
  // Blue's pixel at (1, 1) would have diagonal neighbours at (0, 0) and (2, 2) if red or green
  // were consulted. It goes because its own plane holds nothing else.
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
      // Border pixels hold the source value 1234, not 0 or kMax, so this mask's rim must not be
      // read as a selection.
      EXPECT_EQ(At(m, m->red, x, y), border ? At(flat, flat->red, x, y) : 0) << x << "," << y;
    }
  Velmora_VIB_Free(m);
  Velmora_VIB_Free(flat);

  // A speck marks itself and its four direct neighbours.
  Velmora_VIB* speck =
      MakeImage(7, 7, [](int32_t x, int32_t y, int) { return Sample(x == 3 && y == 3 ? kMax : 1000); });
  m = Velmora_VIB_SingleSpecksMask(speck, kMax / 2);
  // The frame of '#' is the copied border, whose samples are 1000; the cross in the middle is the
  // actual answer.
  const std::vector<std::string> expect = {"#######", "#.....#", "#..#..#", "#.###.#", "#..#..#", "#.....#", "#######"};
  EXPECT_EQ(Picture(m), expect);
  // The picture only shows nonzero, so the full strength of a marked pixel is checked here.
  EXPECT_EQ(At(m, m->green, 3, 3), kMax);
  Velmora_VIB_Free(m);
  Velmora_VIB_Free(speck);

  // Two rows high: the unchanged clone.
  Velmora_VIB* low = Random(9, 2, 5);
  // With two rows each pixel lies on the border, so nothing is computed even at a limit of 0.
  m = Velmora_VIB_SingleSpecksMask(low, 0);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(At(m, m->blue, x, y), At(low, low->blue, x, y));
  Velmora_VIB_Free(m);
  Velmora_VIB_Free(low);
}

TEST(SingleSpecksMask2, DarkAndBrightSpecks) {
  Velmora_VIB* flat = Constant(8, 8, kMax / 2);
  // A limit of 0 on a flat image must mark nothing, so a difference of 0 does not count as a
  // speck.
  Velmora_VIB* m = Velmora_VIB_SingleSpecksMask2(flat, 0);
  EXPECT_TRUE(AllEqual(m, 0));
  Velmora_VIB_Free(m);
  Velmora_VIB_Free(flat);

  Velmora_VIB* specks = MakeImage(12, 9, [](int32_t x, int32_t y, int) {
    if (x == 3 && y == 4) return Sample(kMax - 1);  // bright
    if (x == 8 && y == 4) return Sample(0);         // dark
    return Sample(kMax / 2);
  });
  // Both specks differ from the background by about kMax / 2, well over the limit of kMax / 8, one
  // upwards and one downwards.
  m = Velmora_VIB_SingleSpecksMask2(specks, kMax / 8);
  std::vector<std::string> expect(9, "............");
  // Unlike the first speck mask, this one marks the specks alone, without their neighbours, and
  // leaves the border empty.
  expect[4] = "...#....#...";
  EXPECT_EQ(Picture(m), expect);
  Velmora_VIB_Free(m);
  Velmora_VIB_Free(specks);
}
