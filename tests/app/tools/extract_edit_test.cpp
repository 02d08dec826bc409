// The mask editor's edits on real mask images: lines, lasso, fills, blobs,
// invert, and the log entry decoded back to the mask.
#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/log/base64.h"
#include "tool_test_support.h"
#include "tools/extract/extract.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;

// A mask from rows of text: '#' set, anything else unset.
Velmora_VIB* MaskFrom(const std::vector<std::string>& rows) {
  Velmora_VIB* m = Velmora_VIB_New(int32_t(rows[0].size()), int32_t(rows.size()));
  for (int32_t y = 0; y < m->height; ++y)
    for (int32_t x = 0; x < m->width; ++x) Velmora_Extract_Put(m, x, y, rows[size_t(y)][size_t(x)] == '#');
  return m;
}

// The set pixels, checking that the three planes agree and hold 0 or the maximum.
Pixels SetPixels(const Velmora_VIB* m) {
  Pixels out;
  for (int32_t y = 0; y < m->height; ++y)
    for (int32_t x = 0; x < m->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(m, x, y);
      EXPECT_EQ(m->red[i], m->green[i]);
      EXPECT_EQ(m->red[i], m->blue[i]);
      EXPECT_TRUE(m->red[i] == 0 || m->red[i] == m->maxValue);
      if (m->red[i]) out.insert({x, y});
    }
  return out;
}

std::vector<std::string> Rows(const Velmora_VIB* m) {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < m->height; ++y) {
    std::string r;
    for (int32_t x = 0; x < m->width; ++x) r += m->red[Velmora_VIB_Index(m, x, y)] ? '#' : '.';
    rows.push_back(r);
  }
  return rows;
}

TEST(ExtractLine, BresenhamPointsBothWays) {
  struct Case {
    int x0, y0, x1, y1;
    Pixels want;
  } cases[] = {
      {0, 0, 2, 1, {{0, 0}, {1, 1}, {2, 1}}},
      {2, 1, 0, 0, {{0, 0}, {1, 1}, {2, 1}}},
      {1, 1, 1, 1, {{1, 1}}},
      {0, 2, 3, 2, {{0, 2}, {1, 2}, {2, 2}, {3, 2}}},
      {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},  // steep: one point per row
      {1, 3, 0, 0, {{1, 3}, {1, 2}, {0, 1}, {0, 0}}},
      {-2, 0, 1, 0, {{0, 0}, {1, 0}}},  // points outside are skipped
  };
  for (const Case& c : cases) {
    Velmora_VIB* m = Velmora_VIB_New(5, 4);
    Velmora_Extract_DrawLine(m, c.x0, c.y0, c.x1, c.y1, true, nullptr, nullptr);
    EXPECT_EQ(SetPixels(m), c.want) << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1;
    // Clearing the same line leaves nothing.
    Velmora_Extract_DrawLine(m, c.x0, c.y0, c.x1, c.y1, false, nullptr, nullptr);
    EXPECT_TRUE(SetPixels(m).empty());
    Velmora_VIB_Free(m);
  }
}

TEST(ExtractLasso, CShapeFillsEachRowsHull) {
  // A C shape opening upwards, drawn as a closed outline; each row it crosses
  // is filled between its outermost points, the gap between the arms included.
  Velmora_VIB* m = Velmora_VIB_New(10, 8);
  std::vector<int32_t> left(8, m->width), right(8, 0);
  const int pts[][2] = {{1, 1}, {1, 6}, {8, 6}, {8, 1}, {6, 1}, {6, 4}, {3, 4}, {3, 1}, {1, 1}};
  for (size_t k = 0; k + 1 < sizeof pts / sizeof pts[0]; ++k)
    Velmora_Extract_DrawLine(m, pts[k][0], pts[k][1], pts[k + 1][0], pts[k + 1][1], true, left.data(), right.data());
  Velmora_Extract_LassoFill(m, left.data(), right.data(), true);
  EXPECT_EQ(Rows(m), (std::vector<std::string>{"..........", ".########.", ".########.", ".########.", ".########.",
                                               ".########.", ".########.", ".........."}));
  // The same lasso with clearing empties those rows again; untouched rows stay.
  Velmora_Extract_Put(m, 0, 0, true);
  Velmora_Extract_LassoFill(m, left.data(), right.data(), false);
  EXPECT_EQ(SetPixels(m), (Pixels{{0, 0}}));
  Velmora_VIB_Free(m);
}

// A comparison image from per-pixel (r, g, b) triples.
Velmora_VIB* Colours(int32_t w, int32_t h, const std::vector<std::vector<Velmora_VIB_Sample>>& px) {
  Velmora_VIB* img = Velmora_VIB_New(w, h);
  for (int32_t i = 0; i < w * h; ++i) {
    img->red[i] = px[size_t(i)][0];
    img->green[i] = px[size_t(i)][1];
    img->blue[i] = px[size_t(i)][2];
  }
  return img;
}

TEST(ExtractFloodFill, CriteriaStopAtTheirBoundaries) {
  const Velmora_VIB_Sample M = VELMORA_VIB_WORKING_MAX, q = M / 1000;
  using C = std::vector<Velmora_VIB_Sample>;
  // One row of five pixels; the seed is pixel 0.
  struct Case {
    const char* name;
    int32_t criterion;
    std::vector<C> row;
    std::string want;
  } cases[] = {
      // (100, 99, 200) is not brighter in green than the seed (100, 100, 100).
      {"brighter",
       VELMORA_FILL_BRIGHTER,
       {{100, 100, 100}, {150, 100, 101}, {100, 99, 200}, {900, 900, 900}, {1, 1, 1}},
       "##..."},
      {"darker", VELMORA_FILL_DARKER, {{100, 100, 100}, {100, 50, 0}, {101, 0, 0}, {0, 0, 0}, {0, 0, 0}}, "##..."},
      // Luminance within 3.3 % of the maximum.
      {"luminance",
       VELMORA_FILL_LUMINANCE,
       {{500 * q, 500 * q, 500 * q},
        {520 * q, 520 * q, 520 * q},
        {530 * q, 530 * q, 530 * q},
        {600 * q, 600 * q, 600 * q},
        {0, 0, 0}},
       "###.."},
      // Colour: the same hue at another brightness passes, a red cast does not.
      {"colour",
       VELMORA_FILL_COLOUR,
       {{100 * q, 100 * q, 100 * q},
        {800 * q, 800 * q, 800 * q},
        {900 * q, 700 * q, 700 * q},
        {100 * q, 100 * q, 100 * q},
        {0, 0, 0}},
       "##..."},
      {"unknown criterion sets nothing", 7, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, "....."},
  };
  for (const Case& c : cases) {
    Velmora_VIB* img = Colours(5, 1, c.row);
    Velmora_VIB* m = Velmora_VIB_New(5, 1);
    Velmora_Extract_FloodFillOn(m, img, 0, 0, c.criterion);
    EXPECT_EQ(Rows(m)[0], c.want) << c.name;
    SetPixels(m);
    Velmora_VIB_Free(m);
    Velmora_VIB_Free(img);
  }
}

TEST(ExtractFloodFill, ExistingMaskBoundsTheFillAndClearFillTakesTheBlob) {
  // A flat image: every pixel matches, so only the mask bounds the fill.
  Velmora_VIB* img = Velmora_VIB_New(6, 5);
  Velmora_VIB* m = MaskFrom({"..#...", "..#...", "###...", "......", "......"});
  Velmora_Extract_FloodFillOn(m, img, 0, 0, VELMORA_FILL_LUMINANCE);
  EXPECT_EQ(Rows(m), (std::vector<std::string>{"###...", "###...", "###...", "......", "......"}));
  Velmora_VIB_Free(m);

  // A clear fill takes the 4-connected blob only; the diagonal neighbour stays.
  m = MaskFrom({"##....", "##....", "..#...", "......", ".....#"});
  Velmora_Extract_FloodFillOff(m, 1, 1, false);
  EXPECT_EQ(SetPixels(m), (Pixels{{2, 2}, {5, 4}}));
  // With the full flag the whole mask goes.
  Velmora_Extract_FloodFillOff(m, 0, 0, true);
  EXPECT_TRUE(SetPixels(m).empty());
  Velmora_VIB_Free(m);
  Velmora_VIB_Free(img);
}

TEST(ExtractFloodFill, WholeLargeImageNeedsNoRecursion) {
  // A fill over a whole 400 x 300 image (a long snake of pushes).
  Velmora_VIB* img = Velmora_VIB_New(400, 300);
  Velmora_VIB* m = Velmora_VIB_New(400, 300);
  Velmora_Extract_FloodFillOn(m, img, 200, 150, VELMORA_FILL_BRIGHTER);
  EXPECT_TRUE(Velmora_Extract_IsFull(m));
  Velmora_Extract_FloodFillOff(m, 0, 299, false);
  EXPECT_TRUE(SetPixels(m).empty());
  Velmora_VIB_Free(m);
  Velmora_VIB_Free(img);
}

TEST(ExtractBlob, GrowAndShrink) {
  struct Case {
    const char* name;
    bool grow;
    std::vector<std::string> before;
    int32_t x, y;
    bool full;
    std::vector<std::string> after;
  } cases[] = {
      {"grow a single pixel into a plus",
       true,
       {".....", ".....", "..#..", ".....", "....#"},
       2,
       2,
       false,
       {".....", "..#..", ".###.", "..#..", "....#"}},
      {"shrink a 3x3 square to its centre",
       false,
       {".....", ".###.", ".###.", ".###.", "#...."},
       2,
       2,
       false,
       {".....", ".....", "..#..", ".....", "#...."}},
      // On the border only in-image neighbours count.
      {"shrink keeps border pixels with set in-image neighbours",
       false,
       {"##...", "##...", ".....", ".....", "....."},
       0,
       0,
       false,
       {"#....", ".....", ".....", ".....", "....."}},
      {"a tap on an unset pixel changes nothing",
       true,
       {".....", ".#...", ".....", ".....", "....."},
       3,
       3,
       false,
       {".....", ".#...", ".....", ".....", "....."}},
      {"grow with the full flag does nothing",
       true,
       {"#####", "#####", "#####", "#####", "#####"},
       2,
       2,
       true,
       {"#####", "#####", "#####", "#####", "#####"}},
      {"shrink with the full flag does nothing",
       false,
       {"#####", "#####", "#####", "#####", "#####"},
       2,
       2,
       true,
       {"#####", "#####", "#####", "#####", "#####"}},
  };
  for (const Case& c : cases) {
    Velmora_VIB* m = MaskFrom(c.before);
    if (c.grow) Velmora_Extract_GrowBlob(m, c.x, c.y, c.full);
    else Velmora_Extract_ShrinkBlob(m, c.x, c.y, c.full);
    EXPECT_EQ(Rows(m), c.after) << c.name;
    Velmora_VIB_Free(m);
  }
}

TEST(ExtractMask, InvertAndFull) {
  Velmora_VIB* m = MaskFrom({"#.", ".."});
  m->red[1] = 17;  // an intermediate value counts as set
  Velmora_VIB* inv = Velmora_Extract_Invert(m);
  EXPECT_EQ(Rows(inv), (std::vector<std::string>{"..", "##"}));
  EXPECT_EQ(inv->red[0], 0);
  EXPECT_EQ(inv->blue[Velmora_VIB_Index(inv, 0, 1)], inv->maxValue);
  EXPECT_FALSE(Velmora_Extract_IsFull(m));
  m->red[Velmora_VIB_Index(m, 0, 1)] = 1;
  m->red[Velmora_VIB_Index(m, 1, 1)] = 1;
  EXPECT_TRUE(Velmora_Extract_IsFull(m));
  Velmora_VIB_Free(inv);
  Velmora_VIB_Free(m);
}

// Inverting on the workers: each band of rows of a mask of odd size, with
// intermediate values, gets the rule (unset becomes the maximum, anything set
// becomes 0) in all three planes, whatever the worker count.
TEST(ExtractMask, InvertOnTheWorkersGivesEveryRowTheRule) {
  Velmora_VIB* m = Velmora_VIB_New(1203, 517);
  uint32_t seed = 12345;
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(m); ++i) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t r = (seed >> 16) % 4;
    m->red[i] = m->green[i] = m->blue[i] = r == 0 ? 0 : r == 1 ? m->maxValue : Velmora_VIB_Sample(r * 7 + 1);
  }
  for (int32_t workers : {1, 3, 8}) {
    Workers held(workers);
    Velmora_VIB* inv = Velmora_Extract_Invert(m);
    ASSERT_TRUE(inv);
    int wrong = 0;
    for (int32_t y = 0; y < m->height; ++y)
      for (int32_t x = 0; x < m->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(m, x, y);
        const Velmora_VIB_Sample want = m->red[i] == 0 ? m->maxValue : 0;
        wrong += inv->red[i] != want || inv->green[i] != want || inv->blue[i] != want;
      }
    EXPECT_EQ(wrong, 0) << workers << " workers";
    Velmora_VIB_Free(inv);
  }
  Velmora_VIB_Free(m);
}

std::vector<unsigned char> Base64Decode(const std::string& s) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  std::vector<unsigned char> out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    const int v = val(c);
    if (v < 0) break;
    acc = acc << 6 | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back((unsigned char)(acc >> bits));
    }
  }
  return out;
}

TEST(ExtractMask, Base64OfKnownBytes) {
  const struct {
    std::string in, out;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
  for (const auto& c : cases) {
    size_t n = 99;
    char* text = base64_encode(reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size(), &n);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), c.out);
    EXPECT_EQ(n, c.out.size());
    std::free(text);
  }
}

TEST(ExtractMask, LogEntryDecodesToTheMask) {
  Velmora_VIB* m = MaskFrom({"#....", ".##..", "....#"});
  char* entry = Velmora_Extract_MaskLogEntry(m);
  ASSERT_NE(entry, nullptr);
  const std::string text(entry);
  std::free(entry);
  const std::string head = "Mask used (BASE64 PNG encoded)\n\n";
  ASSERT_EQ(text.compare(0, head.size(), head), 0);
  ASSERT_EQ(text.substr(text.size() - 2), "\n\n");
  const std::string b64 = text.substr(head.size(), text.size() - head.size() - 2);
  const std::vector<unsigned char> png = Base64Decode(b64);
  std::vector<unsigned char> rgba;
  unsigned w = 0, h = 0;
  ASSERT_EQ(lodepng::decode(rgba, w, h, png), 0u);
  ASSERT_EQ(w, 5u);
  ASSERT_EQ(h, 3u);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) {
      const size_t o = (size_t(y) * 5 + size_t(x)) * 4;
      const unsigned char want = m->red[Velmora_VIB_Index(m, x, y)] ? 255 : 0;
      EXPECT_EQ(rgba[o], want);
      EXPECT_EQ(rgba[o + 1], want);
      EXPECT_EQ(rgba[o + 2], want);
      EXPECT_EQ(rgba[o + 3], 255);
    }
  // An empty mask writes nothing.
  Velmora_VIB_Clear(m);
  EXPECT_EQ(Velmora_Extract_MaskLogEntry(m), nullptr);
  Velmora_VIB_Free(m);
}

}  // namespace
