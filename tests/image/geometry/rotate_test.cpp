// Quarter turns, rotation by any angle and the triangle rasteriser.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "image/core/workers.h"
#include "image/geometry/rotate.h"
#include "image/geometry/sample.h"

namespace {

using S = Velmora_VIB_Sample;

// Sample i of plane p holds 1000 * p + i, so a value tells which plane and pixel it came from, as
// long as the image has at most 1000 pixels. With extra, alpha is plane 3 and luminance plane 4.
// Planes that are not there are skipped.
Velmora_VIB* Numbered(int32_t w, int32_t h, bool extra) {
  Velmora_VIB* image = Velmora_VIB_NewNoClear(w, h);
  if (extra) {
    Velmora_VIB_AttachAlphaChannel(image);
    Velmora_VIB_AttachLumChannel(image);
  }
  Velmora_VIB_Sample* planes[5];
  Velmora_VIB_EnumerateChannels(image, planes);
  for (int p = 0; p < 5; ++p)
    if (planes[p])
      for (int i = 0; i < w * h; ++i) planes[p][i] = 1000 * p + i;
  return image;
}

// Compares the first slots planes byte for byte: 3 for colour, 4 with alpha, 5 with luminance. A
// plane missing on either side counts as a difference, so images without alpha must be compared
// with 3.
bool SamePlanes(const Velmora_VIB* a, const Velmora_VIB* b, int slots) {
  if (a->width != b->width || a->height != b->height) return false;
  Velmora_VIB_Sample *pa[5], *pb[5];
  Velmora_VIB_EnumerateSourceAndDestinationChannels(a, b, pa, pb);
  for (int p = 0; p < slots; ++p) {
    if (!pa[p] || !pb[p]) return false;
    if (std::memcmp(pa[p], pb[p], Velmora_VIB_PlaneSamples(a) * sizeof(S)) != 0) return false;
  }
  return true;
}

}  // namespace

TEST(QuarterTurn, MapsTheTopRowToTheRightColumn) {
  Velmora_VIB* image = Numbered(3, 2, true);  // rows 0 1 2 / 3 4 5
  Velmora_VIB* r90 = Velmora_VIB_Rotate90(image);
  ASSERT_EQ(r90->width, 2);
  ASSERT_EQ(r90->height, 3);
  // Read in rows of two: 3 0 / 4 1 / 5 2. The source's top row 0 1 2 runs down the right column,
  // and in want270 it runs up the left one.
  const S want90[6] = {3, 0, 4, 1, 5, 2};
  const S want270[6] = {2, 5, 1, 4, 0, 3};
  Velmora_VIB* r270 = Velmora_VIB_Rotate270(image);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(r90->red[i], want90[i]);
    EXPECT_EQ(r90->lum[i], 4000 + want90[i]);
    EXPECT_EQ(r270->alpha[i], 3000 + want270[i]);
  }
  Velmora_VIB* r180 = Velmora_VIB_Rotate180(image);
  const S want180[6] = {5, 4, 3, 2, 1, 0};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(r180->green[i], 1000 + want180[i]);
    EXPECT_EQ(r180->alpha[i], 3000 + want180[i]);
    EXPECT_EQ(r180->lum[i], 4000 + i);  // carried over, not turned
  }
  for (Velmora_VIB* v : {image, r90, r270, r180}) Velmora_VIB_Free(v);
}

TEST(QuarterTurn, ComposeToTheIdentity) {
  Velmora_VIB* image = Numbered(5, 3, true);
  Velmora_VIB_SetMetadata(image, "blob", 4);
  struct Case {
    const char* name;
    Velmora_VIB* (*first)(const Velmora_VIB*);
    Velmora_VIB* (*second)(const Velmora_VIB*);
    // Planes to compare. A half turn carries luminance over unturned while quarter turns do turn
    // it, so two quarter turns and a half turn don't bring it back, and that case stops at 4.
    int slots;
  };
  const Case cases[] = {{"90 then 270", Velmora_VIB_Rotate90, Velmora_VIB_Rotate270, 5},
                        {"270 then 90", Velmora_VIB_Rotate270, Velmora_VIB_Rotate90, 5},
                        {"180 twice", Velmora_VIB_Rotate180, Velmora_VIB_Rotate180, 4},
                        {"90 twice then 180", Velmora_VIB_Rotate90, Velmora_VIB_Rotate90, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Velmora_VIB* a = c.first(image);
    Velmora_VIB* b = c.second(a);
    Velmora_VIB* back = b;
    // The third step hangs on the name, so this text has to match the one in the table. In the
    // other cases back is the same image as b, which is why it is freed only when it differs.
    if (std::strcmp(c.name, "90 twice then 180") == 0) back = Velmora_VIB_Rotate180(b);
    EXPECT_TRUE(SamePlanes(image, back, c.slots));
    if (c.first == Velmora_VIB_Rotate90) {
      EXPECT_EQ(a->metadata, nullptr);  // quarter turns drop the blob
    }
    if (back != b) Velmora_VIB_Free(back);
    Velmora_VIB_Free(a);
    Velmora_VIB_Free(b);
  }
  Velmora_VIB* r180 = Velmora_VIB_Rotate180(image);
  // Unlike the quarter turns, the half turn keeps the metadata.
  EXPECT_EQ(r180->metadataLength, 4u);
  Velmora_VIB_Free(r180);
  // Four quarter turns the same way.
  Velmora_VIB* t = Velmora_VIB_Clone(image);
  // Each turn makes a new image, so the previous one is freed once the next exists. All five
  // planes can be compared here, as quarter turns move luminance too.
  for (int k = 0; k < 4; ++k) {
    Velmora_VIB* next = Velmora_VIB_Rotate90(t);
    Velmora_VIB_Free(t);
    t = next;
  }
  EXPECT_TRUE(SamePlanes(image, t, 5));
  Velmora_VIB_Free(t);
  Velmora_VIB_Free(image);
}

TEST(RotateHQ, QuarterAnglesAreExact) {
  Velmora_VIB* image = Numbered(4, 3, false);
  struct Case {
    double angle;
    Velmora_VIB* (*same)(const Velmora_VIB*);
  };
  // These angles must give the very samples of the plain turns, with no interpolation error; 0
  // degrees must equal a copy.
  const Case cases[] = {
      {90, Velmora_VIB_Rotate90}, {180, Velmora_VIB_Rotate180}, {270, Velmora_VIB_Rotate270}, {0, Velmora_VIB_Clone}};
  for (const Case& c : cases) {
    Velmora_VIB* a = Velmora_VIB_RotateHQ(image, nullptr, nullptr, c.angle);
    Velmora_VIB* b = c.same(image);
    EXPECT_TRUE(SamePlanes(a, b, 3)) << c.angle;
    Velmora_VIB_Free(a);
    Velmora_VIB_Free(b);
  }
  Velmora_VIB_Free(image);
}

TEST(RotateHQ, FortyFiveDegreesEnlargesWithBlackCorners) {
  Velmora_VIB* image = Velmora_VIB_NewNoClear(100, 100);
  for (int i = 0; i < 10000; ++i) image->red[i] = image->green[i] = image->blue[i] = 20000;
  Velmora_VIB_AttachAlphaChannel(image);
  Velmora_VIB* out = Velmora_VIB_RotateHQ(image, nullptr, nullptr, 45);
  // The diagonal of 100 x 100 is 141.42, of which 141 pixels remain.
  ASSERT_EQ(out->width, 141);
  ASSERT_EQ(out->height, 141);
  // The source has alpha, the turned image does not.
  EXPECT_EQ(out->alpha, nullptr);
  EXPECT_EQ(out->bitsPerChannel, image->bitsPerChannel);
  for (int y : {0, 140})
    for (int x : {0, 140}) {
      EXPECT_EQ(out->red[y * 141 + x], 0) << x << "," << y;
      EXPECT_EQ(out->blue[y * 141 + x], 0);
    }
  EXPECT_EQ(out->green[70 * 141 + 70], 20000);
  // Column 2 of row 70 is 68.5 left of and 0.5 above the middle at 70.5, which leads back to about
  // (1.2, 98.1) in the source, just inside.
  EXPECT_EQ(out->red[70 * 141 + 2], 20000);  // the left tip of the diamond
  Velmora_VIB_Free(out);

  int calls = 0;
  // Asked before each row with the number of rows done; a nonzero answer stops the turn. Rows 0 to
  // 69 are drawn and the call with 70 stops it, which makes 71 calls.
  auto stop = [](void* context, int32_t done, int32_t) {
    ++*static_cast<int*>(context);
    return done == 70 ? 1 : 0;
  };
  Velmora_VIB* partial = Velmora_VIB_RotateHQ(image, stop, &calls, 45);
  EXPECT_EQ(calls, 71);
  EXPECT_EQ(partial->red[69 * 141 + 70], 20000);
  EXPECT_EQ(partial->red[70 * 141 + 70], 0);
  Velmora_VIB_Free(partial);
  Velmora_VIB_Free(image);
}

TEST(Rotate, ZeroDegreesSplitsEachRowBetweenTwoTriangles) {
  const int w = 6;
  Velmora_VIB* image = Velmora_VIB_NewNoClear(w, w);
  for (int i = 0; i < w * w; ++i)
    image->red[i] = image->green[i] = image->blue[i] = 100 * (i % w) + 7 * (i / w) * (i % 3);
  Velmora_VIB* out = Velmora_VIB_Rotate(image, 0);
  for (int y = 0; y < w; ++y)
    for (int x = 0; x < w; ++x) {
      // Row y is split at column w - y, where the second triangle's span begins. Row 0 has no
      // second span, as column 6 is past the edge.
      const bool spanStart = x == 0 || x == w - y;
      const S own = image->red[y * w + x];
      // The first pixel of a span is taken as it is; the others mix in a fifth of their left
      // neighbour. In row 0, column 1 becomes (0 + 4 * 100) / 5 = 80.
      const S want = spanStart ? own : (image->red[y * w + x - 1] + 4 * own) / 5;
      EXPECT_EQ(out->red[y * w + x], want) << x << "," << y;
    }
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(image);
}

TEST(Rasteriser, DegenerateShapesDrawNothing) {
  Velmora_VIB* dst = Velmora_VIB_New(6, 6);
  Velmora_VIB* texture = Numbered(6, 6, false);
  const Velmora_VIB_Fixed one = Velmora_VIB_Fixed(1) << VELMORA_VIB_FIXED_BITS;
  Velmora_VIB_Texture_DrawScanLine(dst, texture, 2 * one + 5, 2 * one + 9, 0, one, 0, 0, 1);  // same column
  Velmora_VIB_DrawTriangleTextured(dst, texture, 0, 3, 5, 3, 2, 3, 0, 0, 5, 5, 0, 5);         // one row
  // 2.2 rounds to 2, so all three corners lie in one row.
  Velmora_VIB_DrawTriangleSolid(dst, 9, 9, 9, 0, 2, 5, 2, 3, 2.2);
  Velmora_VIB_Texture_DrawScanLine(dst, texture, 0, 4 * one, 0, one, 0, one, 6);  // row outside
  for (int i = 0; i < 36; ++i) ASSERT_EQ(dst->red[i], 0);
  // Without a texture a span clears its columns.
  for (int i = 0; i < 36; ++i) dst->green[i] = 5;
  // The ends are given right to left and still clear columns 1 to 3; column 4, the right end, is
  // left out. Green was set to 5 so that the clearing can be seen.
  Velmora_VIB_Texture_DrawScanLine(dst, nullptr, 4 * one, one, 0, 0, 0, 0, 2);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(dst->green[2 * 6 + x], (x >= 1 && x < 4) ? 0 : 5) << x;
  Velmora_VIB_Free(dst);
  Velmora_VIB_Free(texture);
}

TEST(Rasteriser, SolidTriangleRows) {
  struct Case {
    double x1, y1, x2, y2, x3, y3;
    int from[6], to[6];  // per row, -1 = untouched
  };
  // Both ends of a row are filled here. In the last case row 2 lies halfway down the edges, from
  // -0.5 to 5.5, and is clipped to columns 0 to 5. In the second the corners round to (0, 5), (4,
  // 0) and (0, 0), so row 1 ends at 4 - 0.8 = 3.2, column 3.
  const Case cases[] = {
      {0, 0, 4, 0, 0, 4, {0, 0, 0, 0, 0, -1}, {4, 3, 2, 1, 0, -1}},
      {0.4, 4.5, 4.49, 0.2, 0, 0, {0, 0, 0, 0, 0, 0}, {4, 3, 2, 1, 0, 0}},  // rounded, in another order
      {-3, 1, 9, 1, 2, 3, {-1, 0, 0, 2, -1, -1}, {-1, 5, 5, 2, -1, -1}},    // clipped at both sides
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1);
    Velmora_VIB* dst = Velmora_VIB_New(6, 6);
    Velmora_VIB_AttachAlphaChannel(dst);
    Velmora_VIB_DrawTriangleSolid(dst, 7, 8, 9, c.x1, c.y1, c.x2, c.y2, c.x3, c.y3);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) {
        const bool in = c.from[y] >= 0 && x >= c.from[y] && x <= c.to[y];
        ASSERT_EQ(dst->green[y * 6 + x], in ? 8 : 0) << x << "," << y;
        // The fill writes colour only: alpha stays at full value inside the triangle as well as
        // outside.
        ASSERT_EQ(dst->alpha[y * 6 + x], dst->maxValue);
      }
    Velmora_VIB_Free(dst);
  }
}

TEST(Rasteriser, PointRotation) {
  double x, y;
  // The results come first, then the point and the angle in degrees. The cosine of 90 degrees is
  // not exactly zero in floating point, hence the tolerance on x.
  Velmora_RotateCoordsAroundOrigin(&x, &y, 1, 0, 90);
  EXPECT_NEAR(x, 0, 1e-15);
  EXPECT_EQ(y, 1);
  Velmora_RotateCoordsAroundOrigin(&x, &y, 2, 1, 180);
  EXPECT_NEAR(x, -2, 1e-15);
  EXPECT_NEAR(y, -1, 1e-15);
}

TEST(RotateHQ, CanvasSizes) {
  // The canvas is w * |cos| + h * |sin| wide and w * |sin| + h * |cos| high, without the fraction.
  // For 3000 x 2000 at 0.1 degrees that is 3003.49 by 2005.23, giving 3003 x 2005, and 359.9
  // degrees gives the same.
  struct Case {
    int32_t w, h;
    double angle;
    int32_t W, H;
  } cases[] = {{1000, 1000, 45, 1414, 1414},  {3000, 2000, 359.9, 3003, 2005}, {3000, 2000, 30, 3598, 3232},
               {3000, 2000, 0.1, 3003, 2005}, {100, 100, 45, 141, 141},        {7, 3, 89.9, 3, 7}};
  for (const Case& c : cases) {
    int32_t W = 0, H = 0;
    Velmora_VIB_RotateHQ_Size(c.w, c.h, c.angle, &W, &H);
    EXPECT_EQ(W, c.W) << c.w << "x" << c.h << " at " << c.angle;
    EXPECT_EQ(H, c.H) << c.w << "x" << c.h << " at " << c.angle;
  }
}

// The rows are shared out over the workers: any worker count gives the same
// samples, and a stop asked before a row leaves that row and the rest black.
TEST(RotateHQ, WorkerCountDoesNotChangeTheResult) {
  Velmora_VIB* image = Numbered(97, 61, false);
  Velmora_VIB_Workers_OverrideCount(1);
  Velmora_VIB* one = Velmora_VIB_RotateHQ(image, nullptr, nullptr, 33.3);
  for (int32_t n : {3, 8}) {
    Velmora_VIB_Workers_OverrideCount(n);
    Velmora_VIB* many = Velmora_VIB_RotateHQ(image, nullptr, nullptr, 33.3);
    EXPECT_TRUE(SamePlanes(one, many, 3)) << n;
    Velmora_VIB_Free(many);

    int calls = 0;
    auto stop = [](void* context, int32_t done, int32_t) {
      ++*static_cast<int*>(context);
      return done == 45 ? 1 : 0;
    };
    Velmora_VIB* partial = Velmora_VIB_RotateHQ(image, stop, &calls, 33.3);
    // Rows 0 to 45 are each asked about once, so the number of calls must not grow with the
    // workers.
    EXPECT_EQ(calls, 46) << n;
    for (int32_t y = 0; y < partial->height; ++y)
      for (int32_t x = 0; x < partial->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(partial, x, y);
        // A worker may not leave samples in row 45 or below, and the rows above must be complete.
        ASSERT_EQ(partial->green[i], y < 45 ? one->green[i] : 0) << n << ": " << x << "," << y;
      }
    Velmora_VIB_Free(partial);
  }
  // The override outlasts this test unless it is changed, so it is set back to 0 here.
  Velmora_VIB_Workers_OverrideCount(0);
  Velmora_VIB_Free(one);
  Velmora_VIB_Free(image);
}

// Every output pixel is the bilinear sample of the source at
// x = w/2 + (j - W/2) cos a + (i - H/2) sin a, y = h/2 - (j - W/2) sin a + (i - H/2) cos a.
TEST(RotateHQ, EveryPixelIsTheBilinearSampleOfItsSourcePoint) {
  Velmora_VIB* image = Velmora_VIB_NewNoClear(37, 23);
  uint64_t seed = 12345;
  for (int i = 0; i < 37 * 23; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    image->red[i] = S(seed >> 40);
    image->green[i] = S(seed >> 44);
    image->blue[i] = S(seed >> 48);
  }
  for (double angle : {0.1, 33.3, 135.0, 200.7, 359.9}) {
    Velmora_VIB* out = Velmora_VIB_RotateHQ(image, nullptr, nullptr, angle);
    // The cosine is taken as the sine of the angle plus 90. The samples are compared exactly, and
    // a last-bit difference in the factors could tip a rounding.
    const double c = std::sin((angle + 90) * 0.017453292519943295), s = std::sin(angle * 0.017453292519943295);
    for (int32_t i = 0; i < out->height; ++i)
      for (int32_t j = 0; j < out->width; ++j) {
        const double sx = 37 * 0.5 + (j - out->width * 0.5) * c + (i - out->height * 0.5) * s;
        const double sy = 23 * 0.5 - (j - out->width * 0.5) * s + (i - out->height * 0.5) * c;
        // Set to -1 so that a channel the call leaves unwritten shows as a mismatch, also where
        // the source point is outside and the output black.
        S r = -1, g = -1, b = -1;
        Velmora_VIB_GetFractionalPixel(image, &r, &g, &b, sx, sy);
        const uint32_t at = Velmora_VIB_Index(out, j, i);
        ASSERT_EQ(out->red[at], r) << angle << ": " << j << "," << i;
        ASSERT_EQ(out->green[at], g) << angle << ": " << j << "," << i;
        ASSERT_EQ(out->blue[at], b) << angle << ": " << j << "," << i;
      }
    Velmora_VIB_Free(out);
  }
  Velmora_VIB_Free(image);
}

// The plane-by-plane turn of an image it takes over gives the same planes as
// the turn that keeps its source, on odd sizes, random samples and angles,
// the quarter turns and near-full turns included.
TEST(RotateHQ, ConsumeGivesTheSamePlanes) {
  uint64_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 33;
  };
  const double angles[] = {0, 90, 0.1, 137.9, 359.9};
  const int32_t sizes[][2] = {{2, 7}, {31, 17}};
  for (const auto& size : sizes)
    for (double angle : angles) {
      Velmora_VIB* image = Velmora_VIB_NewNoClear(size[0], size[1]);
      // Masking with maxValue keeps every sample within the image's range.
      for (S* plane : {image->red, image->green, image->blue})
        for (size_t i = 0; i < Velmora_VIB_PlaneSamples(image); ++i) plane[i] = S(next() & image->maxValue);
      // Has to come before the consuming turn, which takes the image over; that is also why image
      // itself is not freed below.
      Velmora_VIB* kept = Velmora_VIB_RotateHQ(image, nullptr, nullptr, angle);
      Velmora_VIB* consumed = Velmora_VIB_RotateHQ_Consume(image, angle);
      ASSERT_NE(consumed, nullptr);
      EXPECT_EQ(consumed->bitsPerChannel, kept->bitsPerChannel);
      EXPECT_EQ(consumed->maxValue, kept->maxValue);
      EXPECT_TRUE(SamePlanes(kept, consumed, 3)) << size[0] << "x" << size[1] << " at " << angle;
      Velmora_VIB_Free(kept);
      Velmora_VIB_Free(consumed);
    }
}
