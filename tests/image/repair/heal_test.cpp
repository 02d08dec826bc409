// Ring fill, rim fill and the generator of the healing family.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <vector>

#include "band_test_images.h"
#include "image/repair/heal.h"

using namespace bandtest;

namespace {

// The ring fill told another way: a pixel's ring is its 4-connected distance
// from the known pixels (through pixels to fill) less one; ring k is the
// weighted mean of known pixels and pixels of earlier rings.
std::vector<std::vector<Sample>> HealReference(const Velmora_VIB* im, const std::vector<uint8_t>& map) {
  const int32_t w = im->width, h = im->height;
  // -1 marks a pixel the walk has not reached. Map values other than 255 and 0 keep it: they
  // neither start the walk nor let it pass.
  std::vector<int32_t> dist(map.size(), -1);
  std::deque<int32_t> queue;
  // All known pixels enter the queue at distance 0, so the breadth-first walk first reaches each
  // pixel by its shortest path.
  for (size_t i = 0; i < map.size(); ++i)
    if (map[i] == 255) {
      dist[i] = 0;
      queue.push_back(int32_t(i));
    }
  // The deepest ring found. It stays 0 when nothing is to be filled or nothing is known, and the
  // planes are then returned as they came.
  int32_t far = 0;
  while (!queue.empty()) {
    const int32_t i = queue.front();
    queue.pop_front();
    const int32_t x = i % w, y = i / w;
    const int32_t nb[4][2] = {{x, y - 1}, {x - 1, y}, {x + 1, y}, {x, y + 1}};
    for (const auto& n : nb) {
      if (n[0] < 0 || n[1] < 0 || n[0] >= w || n[1] >= h) continue;
      const int32_t j = n[1] * w + n[0];
      if (map[size_t(j)] != 0 || dist[size_t(j)] >= 0) continue;
      dist[size_t(j)] = dist[size_t(i)] + 1;
      far = dist[size_t(j)] > far ? dist[size_t(j)] : far;
      queue.push_back(j);
    }
  }
  std::vector<std::vector<Sample>> out = {Plane(im, im->red), Plane(im, im->green), Plane(im, im->blue)};
  for (int32_t k = 1; k <= far; ++k) {
    // Ring index k - 1 sets the radius, which grows by one every second ring: indexes 0 and 1 use
    // 1, 2 and 3 use 2. It stops at 31, reached at index 60.
    const int32_t R = (k - 1) < 62 ? (k - 1) / 2 + 1 : 31;
    // Results go to a copy, so a ring is computed wholly from the state before it and the order of
    // its pixels does not matter.
    std::vector<std::vector<Sample>> next = out;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        if (dist[size_t(y * w + x)] != k) continue;
        int64_t acc[3] = {0, 0, 0};
        double W = 0;
        for (int32_t dy = -R; dy <= R; ++dy)
          for (int32_t dx = -R; dx <= R; ++dx) {
            const int32_t u = x + dx, v = y + dy;
            if (u < 0 || v < 0 || u >= w || v >= h) continue;
            const int32_t d = dist[size_t(v * w + u)];
            // Leaves out walls and unreached pixels, and with d >= k the pixel itself, its own
            // ring and the deeper ones, whose values are not filled yet.
            if (d < 0 || d >= k) continue;
            // The weight halves at distance R. With R = 1 a side neighbour weighs 0.5 and a
            // diagonal one 0.25, the figures used in SinglePixelAndTwoPixelHoles.
            const double wt = std::exp(-double(dx * dx + dy * dy) * 0.6931471805599453 / double(R * R));
            W += wt;
            // The sum is cut back to an integer after every addition, so the order of the
            // neighbours, row by row, is part of the result and must be kept for an exact match.
            for (int c = 0; c < 3; ++c)
              acc[c] = int64_t(double(acc[c]) + double(out[size_t(c)][size_t(v * w + u)]) * wt);
          }
        // W cannot be 0: a pixel of ring k has a side neighbour at distance k - 1, and R is at
        // least 1.
        for (int c = 0; c < 3; ++c) next[size_t(c)][size_t(y * w + x)] = Sample(double(acc[c]) / W);
      }
    out = next;
  }
  return out;
}

std::vector<uint8_t> Known(int32_t w, int32_t h) { return std::vector<uint8_t>(size_t(w) * size_t(h), 255); }

void Hole(std::vector<uint8_t>& map, int32_t w, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t v = 0) {
  // Both corners are inclusive and nothing is checked against the map, so the rectangle must lie
  // inside it.
  for (int32_t y = y0; y <= y1; ++y)
    for (int32_t x = x0; x <= x1; ++x) map[size_t(y * w + x)] = v;
}

}  // namespace

TEST(HealGradient, RingRadii) {
  const int32_t want[] = {1, 1, 2, 2, 3, 3, 4};
  for (int32_t k = 0; k < 7; ++k) EXPECT_EQ(Velmora_VIB_HealGradient_RingRadius(k), want[k]);
  EXPECT_EQ(Velmora_VIB_HealGradient_RingRadius(60), 31);
  EXPECT_EQ(Velmora_VIB_HealGradient_RingRadius(61), 31);
  // Uncapped, 62 / 2 + 1 would be 32; this is the first index where the cap matters.
  EXPECT_EQ(Velmora_VIB_HealGradient_RingRadius(62), 31);
  EXPECT_EQ(Velmora_VIB_HealGradient_RingRadius(5000), 31);
}

TEST(HealGradient, MatchesRingsByDistance) {
  const int32_t w = 30, h = 22;
  Velmora_VIB* im = Random(w, h, 7);
  struct Case {
    const char* name;
    std::vector<uint8_t> map;
  };
  std::vector<Case> cases;
  cases.push_back({"two pixels", Known(w, h)});
  Hole(cases.back().map, w, 5, 5, 6, 5);
  cases.push_back({"10 wide", Known(w, h)});
  Hole(cases.back().map, w, 8, 4, 17, 15);
  cases.push_back({"border", Known(w, h)});
  // The hole takes up the left edge over the full height, so the fill can come from the right side
  // only, in seven rings.
  Hole(cases.back().map, w, 0, 0, 6, 21);
  cases.push_back({"wall of 128", Known(w, h)});
  Hole(cases.back().map, w, 10, 5, 20, 12);
  // The column of 128 cuts the hole in two. Its pixels are neither filled nor used as a source,
  // and the walk must go round them.
  Hole(cases.back().map, w, 15, 5, 15, 12, 128);
  cases.push_back({"deep", Known(w, h)});
  // Only a frame one pixel wide is known, which leaves ten rings to fill from it.
  Hole(cases.back().map, w, 1, 1, 28, 20);
  // Pixels of one ring do not depend on each other, so the number of workers must not change a
  // single sample.
  for (int workers : {1, 4}) {
    WorkerCount scope(workers);
    for (const Case& c : cases) {
      Velmora_VIB* out = Velmora_VIB_HealGradient(im, nullptr, nullptr, c.map.data());
      const auto want = HealReference(im, c.map);
      EXPECT_EQ(Plane(out, out->red), want[0]) << c.name;
      EXPECT_EQ(Plane(out, out->green), want[1]) << c.name;
      EXPECT_EQ(Plane(out, out->blue), want[2]) << c.name;
      Velmora_VIB_Free(out);
    }
  }
  // A map with nothing to fill, or nothing known: the input comes back.
  for (uint8_t v : {uint8_t(255), uint8_t(0)}) {
    std::vector<uint8_t> map(size_t(w * h), v);
    Velmora_VIB* out = Velmora_VIB_HealGradient(im, nullptr, nullptr, map.data());
    EXPECT_EQ(Plane(out, out->red), Plane(im, im->red));
    Velmora_VIB_Free(out);
  }
  Velmora_VIB_Free(im);
}

TEST(HealGradient, SinglePixelAndTwoPixelHoles) {
  Velmora_VIB* im = Random(8, 7, 11);
  Velmora_VIB_AttachAlphaChannel(im);
  // A value inside the hole, which must not leak into the filled alpha.
  im->alpha[3 * 8 + 3] = 12345;
  std::vector<uint8_t> map = Known(8, 7);
  map[3 * 8 + 3] = 0;
  Velmora_VIB* out = Velmora_VIB_HealGradient(im, nullptr, nullptr, map.data());
  // Alpha is filled by the same rule as the colours, so both planes are checked against one
  // calculation.
  for (const Sample* p : {im->red, im->alpha}) {
    int64_t acc = 0;
    double W = 0;
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx) {
        if (!dx && !dy) continue;
        const double wt = (dx && dy) ? 0.25 : 0.5;
        // Truncated at each step and in row order, as in HealReference; summing in doubles first
        // could differ in the last unit.
        acc = int64_t(double(acc) + double(At(im, p, 3 + dx, 3 + dy)) * wt);
        W += wt;
      }
    const Sample* q = p == im->red ? out->red : out->alpha;
    EXPECT_EQ(At(out, q, 3, 3), Sample(double(acc) / W));
  }
  EXPECT_EQ(map[3 * 8 + 3], 0) << "the map is not changed";
  Velmora_VIB_Free(out);

  // Both pixels of a two-pixel hole come from the known pixels alone.
  map[3 * 8 + 4] = 0;
  out = Velmora_VIB_HealGradient(im, nullptr, nullptr, map.data());
  // Changing the red samples inside the hole must leave the result as it was. If either pixel read
  // the other, or its own old value, the two outputs would differ.
  im->red[3 * 8 + 4] = kMax - im->red[3 * 8 + 4];
  im->red[3 * 8 + 3] = kMax - im->red[3 * 8 + 3];
  Velmora_VIB* again = Velmora_VIB_HealGradient(im, nullptr, nullptr, map.data());
  EXPECT_EQ(Plane(out, out->red), Plane(again, again->red));
  Velmora_VIB_Free(again);
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(im);
}

TEST(HealSimple2, RimMeans) {
  // Samples are multiples of 4 because the squared distances below are 1, 2 and 4: each quotient
  // is then a whole number and the order of summing cannot matter.
  Velmora_VIB* im = MakeImage(6, 5, [](int32_t x, int32_t y, int c) { return Sample(4 * (100 + 7 * x + 13 * y + c)); });
  Velmora_VIB* plain = Velmora_VIB_HealSimple2(im, nullptr, nullptr);
  EXPECT_EQ(Plane(plain, plain->red), Plane(im, im->red)) << "no alpha plane";
  Velmora_VIB_Free(plain);

  // Nothing is marked in the fresh alpha plane, so the image must come back unchanged.
  Velmora_VIB_AttachAlphaChannel(im);
  Velmora_VIB* same = Velmora_VIB_HealSimple2(im, nullptr, nullptr);
  EXPECT_EQ(Plane(same, same->green), Plane(im, im->green));
  Velmora_VIB_Free(same);

  // A two-pixel hole: six rim pixels weighted 1/d^2 (all terms exact here).
  im->alpha[2 * 6 + 2] = 0;
  // An alpha of 0 marks a pixel to fill; this function takes no separate map.
  im->alpha[2 * 6 + 3] = 0;
  Velmora_VIB* out = Velmora_VIB_HealSimple2(im, nullptr, nullptr);
  for (int32_t hx : {2, 3}) {
    // The rim is made of side neighbours of the hole. Diagonal ones such as (1, 1) do not belong
    // to it.
    const int32_t rim[6][2] = {{1, 2}, {4, 2}, {2, 1}, {3, 1}, {2, 3}, {3, 3}};
    double acc = 0, W = 0;
    for (const auto& r : rim) {
      // From x = 2 the squared distances are 1, 4, 1, 2, 1, 2, so the weights add up to 4.25.
      const double d2 = double((r[0] - hx) * (r[0] - hx) + (r[1] - 2) * (r[1] - 2));
      acc += double(At(im, im->blue, r[0], r[1])) / d2;
      W += 1 / d2;
    }
    EXPECT_EQ(At(out, out->blue, hx, 2), Sample(acc / W)) << hx;
    EXPECT_EQ(At(out, out->alpha, hx, 2), kMax);
  }
  Velmora_VIB_Free(out);

  // A stop at the first pixel returns the clone as it is.
  out = Velmora_VIB_HealSimple2(
      im, [](void*, int32_t, int32_t) { return 1; }, nullptr);
  EXPECT_EQ(At(out, out->alpha, 2, 2), 0);
  Velmora_VIB_Free(out);

  // No known pixel at all: every pixel becomes 0, never 0 / 0.
  for (size_t i = 0; i < 30; ++i) im->alpha[i] = 0;
  out = Velmora_VIB_HealSimple2(im, nullptr, nullptr);
  EXPECT_EQ(Plane(out, out->red), std::vector<Sample>(30, 0));
  EXPECT_EQ(Plane(out, out->alpha), std::vector<Sample>(30, kMax));
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(im);
}

TEST(HealRandom, ParkMiller) {
  // A state of 0 would stay 0 under multiplication, so the step gives the modulus 2^31 - 1
  // instead.
  EXPECT_EQ(Velmora_VIB_Heal_RandomStep(0), 2147483647);
  EXPECT_EQ(Velmora_VIB_Heal_RandomStep(11), 11 * 16807);
  int32_t s = 11;
  for (int i = 0; i < 1000; ++i) {
    const int32_t next = Velmora_VIB_Heal_RandomStep(s);
    // The check multiplies in 64 bits, since a state near 2^31 times 16807 does not fit in 32.
    ASSERT_EQ(int64_t(next), int64_t(s) * 16807 % 2147483647);
    s = next;
  }
  const int32_t a = Velmora_VIB_Heal_Random(), b = Velmora_VIB_Heal_Random();
  // The value returned is also the state the next call starts from, so two calls in a row are one
  // step apart.
  EXPECT_EQ(b, Velmora_VIB_Heal_RandomStep(a));
  EXPECT_GE(a, 1);
  EXPECT_LE(a, 2147483646);

  Velmora_HealFillNode* head = nullptr;
  Velmora_VIB_Heal_FloodFill_AddNode(&head, 1, 2);
  // New nodes go to the front, so this one becomes the head. 40000 is beyond a signed 16-bit
  // coordinate and must survive intact.
  Velmora_VIB_Heal_FloodFill_AddNode(&head, 40000, 5);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->x, 40000);
  EXPECT_EQ(head->next->y, 2);
  EXPECT_EQ(head->next->next, nullptr);
  while (head) {
    // The caller owns the nodes and releases them with free; next is read before its node goes.
    Velmora_HealFillNode* n = head->next;
    std::free(head);
    head = n;
  }
}
