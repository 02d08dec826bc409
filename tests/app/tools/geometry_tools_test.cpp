// The geometry tools' image work (crop box and ratio presets, preview tint
// and cross, rotation by setter level, bin labels and mask, lens parameters)
// and the Keep frame that transforms mask and tracked slots alike.
#include <cmath>
#include <cstring>
#include <string>

#include "app/formatters/level_setter_labels.h"
#include "app/tool/geometry_frame.h"
#include "image/geometry/crop_bin.h"
#include "image/geometry/rotate.h"
#include "tool_test_support.h"
#include "tools/bin/bin.h"
#include "tools/crop/crop.h"
#include "tools/lens/lens.h"
#include "tools/rotate/rotate.h"
#include "tracking_fixture.h"

namespace {

using tracking_test::Pattern;
using tracking_test::SamePlanes;

Velmora_VIB_Sample G(const Velmora_VIB* image, int32_t x, int32_t y) {
  return image->green[Velmora_VIB_Index(image, x, y)];
}

TEST(CropTool, DraggedBoxInAnyOrderKeepsBothEnds) {
  Velmora_VIB* image = Pattern(120, 90);
  const Velmora_CropBox box{100, 80, 20, 10};
  int32_t w = 0, h = 0;
  Velmora_Crop_Size(box, &w, &h);
  EXPECT_EQ(w, 81);
  EXPECT_EQ(h, 71);
  Velmora_VIB* out = Velmora_Crop_Apply(image, box);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->width, 81);
  ASSERT_EQ(out->height, 71);
  EXPECT_EQ(G(out, 0, 0), G(image, 20, 10));
  EXPECT_EQ(G(out, 80, 70), G(image, 100, 80));
  Velmora_VIB_Free(out);
  // A box of one pixel in either direction crops nothing.
  EXPECT_EQ(Velmora_Crop_Apply(image, {5, 5, 5, 40}), nullptr);
  EXPECT_EQ(Velmora_Crop_Apply(image, {5, 7, 60, 7}), nullptr);
  // The whole image gives an identical copy.
  out = Velmora_Crop_Apply(image, {119, 89, 0, 0});
  EXPECT_TRUE(SamePlanes(out, image));
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(image);
}

TEST(CropTool, RatioPresets) {
  struct Case {
    Velmora_CropBox box;
    int32_t W, H, mode;
    float ratio;
    Velmora_CropBox want;
  } cases[] = {
      // 3:2 shrink of a square trims top and bottom.
      {{0, 0, 300, 300}, 1000, 1000, 0, 1.5f, {0, 50, 300, 250}},
      // 3:2 grow would start at -75: moved inside the image.
      {{0, 0, 300, 300}, 1000, 1000, 1, 1.5f, {0, 0, 450, 300}},
      // 2:3 shrink of a wide box trims the sides; the ends may come in any order.
      {{400, 100, 100, 400}, 1000, 1000, 0, 0.6666667f, {150, 100, 350, 400}},
      // 16:9 grow of a square in the middle grows the width evenly.
      {{400, 400, 500, 500}, 1000, 1000, 1, 1.7777778f, {362, 400, 538, 500}},
      // Growing past the far edge moves the box back to end on it.
      {{900, 0, 990, 90}, 1000, 1000, 1, 1.5f, {865, 0, 999, 90}},
      // 9:16 grow of a wide box taller than the image stops at both edges.
      {{0, 0, 999, 99}, 1000, 200, 1, 0.5625f, {0, 0, 999, 199}},
  };
  for (const Case& c : cases) {
    const Velmora_CropBox b = Velmora_Crop_Ratio(c.box, c.W, c.H, c.mode, c.ratio);
    EXPECT_EQ(b.xs, c.want.xs) << c.ratio << " mode " << c.mode;
    EXPECT_EQ(b.ys, c.want.ys) << c.ratio << " mode " << c.mode;
    EXPECT_EQ(b.xe, c.want.xe) << c.ratio << " mode " << c.mode;
    EXPECT_EQ(b.ye, c.want.ye) << c.ratio << " mode " << c.mode;
  }
  // A box of no width or height has no aspect: every preset leaves it alone.
  for (const Velmora_CropBox box :
       {Velmora_CropBox{10, 10, 10, 80}, Velmora_CropBox{10, 30, 70, 30}, Velmora_CropBox{5, 5, 5, 5}})
    for (int32_t mode : {0, 1})
      for (float r : {1.5f, 0.6666667f, 1.7777778f, 0.5625f}) {
        const Velmora_CropBox b = Velmora_Crop_Ratio(box, 100, 100, mode, r);
        EXPECT_TRUE(b.xs == box.xs && b.ys == box.ys && b.xe == box.xe && b.ye == box.ye) << mode << " " << r;
      }
}

TEST(CropTool, PreviewTintsOutsideAndDrawsTheCross) {
  Velmora_VIB* image = Pattern(40, 30);
  const Velmora_CropBox box{30, 25, 10, 5};  // x 10..30, y 5..25, centre (20, 15)
  Velmora_VIB* out = Velmora_Crop_Preview(image, box, 2);
  auto lifted = [](Velmora_VIB_Sample g) { return (3 * g + M) / 4; };
  EXPECT_EQ(G(out, 0, 0), lifted(G(image, 0, 0)));
  EXPECT_EQ(G(out, 31, 15), lifted(G(image, 31, 15)));
  EXPECT_EQ(G(out, 10, 5), G(image, 10, 5));          // the box's corner is inside
  EXPECT_EQ(G(out, 12, 8), G(image, 12, 8));          // inside, off the cross
  EXPECT_EQ(G(out, 21, 8), lifted(G(image, 21, 8)));  // vertical bar, 2 wide
  EXPECT_EQ(G(out, 22, 8), G(image, 22, 8));
  EXPECT_EQ(G(out, 12, 16), lifted(G(image, 12, 16)));          // horizontal bar
  EXPECT_EQ(G(out, 20, 15), lifted(lifted(G(image, 20, 15))));  // where they cross
  EXPECT_EQ(out->red[Velmora_VIB_Index(out, 0, 0)], image->red[Velmora_VIB_Index(image, 0, 0)]);
  Velmora_VIB_Free(out);

  // The drag overlay tints the box instead and shows the cross in the source's colours.
  Velmora_VIB* preview = nullptr;
  Velmora_Crop_DrawDrag(&preview, image, box, 2);
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(G(preview, 0, 0), G(image, 0, 0));
  EXPECT_EQ(G(preview, 12, 8), lifted(G(image, 12, 8)));
  EXPECT_EQ(G(preview, 21, 8), G(image, 21, 8));
  // Drawn again over an old overlay of another box, nothing of the old one remains.
  Velmora_Crop_DrawDrag(&preview, image, {0, 0, 5, 5}, 1);
  EXPECT_EQ(G(preview, 12, 8), G(image, 12, 8));
  Velmora_VIB_Free(preview);
  Velmora_VIB_Free(image);
}

TEST(RotateTool, SetterLevelsTurnExactlyOrByTheBoundingBox) {
  Velmora_VIB* image = Pattern(13, 7);
  struct Case {
    int32_t level;
    Velmora_VIB* (*exact)(const Velmora_VIB*);
  } cases[] = {{0, Velmora_VIB_Clone},        {900, Velmora_VIB_Rotate90},        {1800, Velmora_VIB_Rotate180},
               {2700, Velmora_VIB_Rotate270}, {3600 + 900, Velmora_VIB_Rotate90}, {-900, Velmora_VIB_Rotate270}};
  for (const Case& c : cases) {
    Velmora_VIB* turned = Velmora_Rotate_ByLevel(image, nullptr, nullptr, c.level);
    Velmora_VIB* want = c.exact(image);
    EXPECT_TRUE(SamePlanes(turned, want)) << c.level;
    Velmora_VIB_Free(want);
    Velmora_VIB_Free(turned);
  }
  // Four quarter turns give the image back, sample for sample.
  Velmora_VIB* t = Velmora_VIB_Clone(image);
  for (int k = 0; k < 4; ++k) {
    Velmora_VIB* next = Velmora_Rotate_ByLevel(t, nullptr, nullptr, 900);
    Velmora_VIB_Free(t);
    t = next;
  }
  EXPECT_TRUE(SamePlanes(t, image));
  Velmora_VIB_Free(t);
  // Any other level: the enlarged canvas of the free rotation.
  Velmora_VIB* free = Velmora_Rotate_ByLevel(image, nullptr, nullptr, 450);
  int32_t W = 0, H = 0;
  Velmora_VIB_RotateHQ_Size(13, 7, 45, &W, &H);
  EXPECT_EQ(free->width, W);
  EXPECT_EQ(free->height, H);
  EXPECT_EQ(free->green[0], 0);
  Velmora_VIB_Free(free);
  Velmora_VIB_Free(image);
}

std::string Label(TRELK_LevelSetterLabelFn fn, uint32_t level) {
  char out[VELMORA_LABEL_TEXT_SIZE];
  EXPECT_TRUE(Application_Velmora_LevelSetterLabel_Format(fn, level, 10000, 3000, 2000, out));
  return out;
}

TEST(BinTool, LabelsAndSizeOfThePresets) {
  const auto fn = Application_Velmora_LevelSetterLabelHandler_ValueIsPercentageDiv100OrbBin;
  struct Case {
    uint32_t level;
    const char* label;
    const char* size;
  } cases[] = {
      {5000, "scale 50.00% / +2.00 bits / +1.41x SNR improvement", "Image Size 1500 x 1000 pixels"},
      {2500, "scale 25.00% / +4.00 bits / +2.00x SNR improvement", "Image Size 750 x 500 pixels"},
      {3538, "scale 35.38% / +3.00 bits / +1.73x SNR improvement", "Image Size 1061 x 707 pixels"},
      {7071, "scale 70.71% / +1.00 bits / +1.00x SNR improvement", "Image Size 2121 x 1414 pixels"},
      {10000, "scale 100.00% / +-0.00 bits / +-0.00x SNR improvement", "Image Size 3000 x 2000 pixels"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Label(fn, c.level), c.label);
    char size[128];
    Velmora_Bin_SizeText(size, sizeof size, Velmora_Bin_Scale(c.level), 3000, 2000);
    EXPECT_STREQ(size, c.size);
  }
}

TEST(BinTool, MaskFollowsTheBinnedImageAndStaysBinary) {
  Velmora_Mask* mask = Velmora_VIB_New(60, 40);
  for (int32_t y = 10; y < 30; ++y)
    for (int32_t x = 20; x < 50; ++x) {
      const uint32_t i = Velmora_VIB_Index(mask, x, y);
      mask->red[i] = mask->green[i] = mask->blue[i] = (x + y) % 3 ? M : 1;  // 1 counts as unset
    }
  Velmora_VIB* image = Pattern(60, 40);
  Velmora_VIB* binned = Velmora_VIB_Bin(image, nullptr, nullptr, 0.5);
  Velmora_Mask* small = Velmora_Bin_Mask(mask, binned->width, binned->height);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->width, 30);
  EXPECT_EQ(small->height, 20);
  int set = 0;
  for (int32_t y = 0; y < small->height; ++y)
    for (int32_t x = 0; x < small->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(small, x, y);
      ASSERT_TRUE(small->red[i] == 0 || small->red[i] == M);
      ASSERT_TRUE(small->red[i] == small->green[i] && small->green[i] == small->blue[i]);
      set += small->red[i] == M;
    }
  EXPECT_EQ(set, 100);  // the samples at even positions in the region, less those that held 1
  EXPECT_EQ(small->red[Velmora_VIB_Index(small, 2, 2)], 0);
  EXPECT_EQ(Velmora_Bin_Mask(nullptr, 30, 20), nullptr);
  Velmora_VIB_Free(small);
  Velmora_VIB_Free(binned);
  Velmora_VIB_Free(image);
  Velmora_VIB_Free(mask);
}

TEST(LensTool, NeutralSettersLeaveTheImageIdentical) {
  Velmora_VIB* image = Pattern(31, 22);
  const Velmora_LensLevels neutral{20000, 20000, 15, 11, 500, 500, 500, 500};
  const Velmora_LensParams p = Velmora_Lens_ParamsFromLevels(neutral, 1);
  EXPECT_EQ(p.kR, 0);
  EXPECT_EQ(p.dxR, 0);
  EXPECT_EQ(p.dyB, 0);
  Velmora_VIB* out = Velmora_Lens_Apply(image, p);
  EXPECT_TRUE(SamePlanes(out, image));
  Velmora_VIB_Free(out);
  // A shift level of 600 is one pixel: red moves, green does not.
  Velmora_LensLevels shifted = neutral;
  shifted.rdx = 600;
  out = Velmora_Lens_Apply(image, Velmora_Lens_ParamsFromLevels(shifted, 1));
  EXPECT_EQ(out->red[Velmora_VIB_Index(out, 5, 5)], image->red[Velmora_VIB_Index(image, 4, 5)]);
  EXPECT_EQ(G(out, 5, 5), G(image, 5, 5));
  Velmora_VIB_Free(out);
  Velmora_VIB_Free(image);
}

// The centre setters reach (0, 0): the model has no distance to normalise by
// there, and the result must still be a defined image.
TEST(LensTool, CentreAtTheOriginGivesADefinedImage) {
  Velmora_VIB* image = Pattern(24, 18);
  for (int32_t choice : {0, 1})
    for (uint32_t red : {18000u, 20000u, 23000u}) {
      const Velmora_LensParams p = Velmora_Lens_ParamsFromLevels({red, 40000 - red, 0, 0, 300, 700, 550, 450}, choice);
      Velmora_VIB* out = Velmora_Lens_Apply(image, p);
      ASSERT_NE(out, nullptr);
      ASSERT_GT(out->width, 0);
      ASSERT_GT(out->height, 0);
      for (int32_t y = 0; y < out->height; ++y)
        for (int32_t x = 0; x < out->width; ++x) {
          const uint32_t i = Velmora_VIB_Index(out, x, y);
          ASSERT_TRUE(out->red[i] >= 0 && out->red[i] < M && out->green[i] >= 0 && out->green[i] < M &&
                      out->blue[i] >= 0 && out->blue[i] < M);
        }
      // The centre maps onto itself in green, which is not shifted.
      EXPECT_EQ(out->green[0], image->green[0]) << red << " " << choice;
      Velmora_VIB_Free(out);
    }
  Velmora_VIB_Free(image);
}

TEST(GeometryFrame, ThresholdMakesTheMaskBinary) {
  Velmora_Mask* mask = Velmora_VIB_New(4, 1);
  const Velmora_VIB_Sample r[4] = {0, 1, 2, 0}, g[4] = {1, 0, 0, 0}, b[4] = {0, 1, 0, M / 2};
  for (int i = 0; i < 4; ++i) mask->red[i] = r[i], mask->green[i] = g[i], mask->blue[i] = b[i];
  Velmora_Geometry_ThresholdMask(mask);
  const Velmora_VIB_Sample want[4] = {0, 0, M, M};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(mask->red[i], want[i]) << i;
    EXPECT_EQ(mask->green[i], want[i]) << i;
    EXPECT_EQ(mask->blue[i], want[i]) << i;
  }
  Velmora_VIB_Free(mask);
}

using GeometryTracking = tracking_test::Fixture;

// Data slots are transformed into the new generation, links stay links to
// the same slot, and a slot that held nothing leaves the new generation's
// slot empty even where that file still held data from an older step.
TEST_F(GeometryTracking, SlotsFollowTheTransform) {
  Velmora_VIB* data = Pattern(20, 12, 3);
  Velmora_VIB* stale = Pattern(50, 50, 4);
  Application_Velmora_Track_SaveRGB(nullptr, 1, 0, data);
  Application_Velmora_Track_SaveRGB(nullptr, 2, 0, data);
  Application_Velmora_TrackIDLink_Set(nullptr, 1, 0, 5);
  Application_Velmora_Track_Invalidate(nullptr, 3, 0);
  Application_Velmora_Track_Invalidate(nullptr, 4, 0);
  Application_Velmora_Track_Invalidate(nullptr, 6, 0);
  Application_Velmora_Track_SaveRGB(nullptr, 3, 1, stale);  // two steps old
  const Velmora_CropBox box{2, 1, 11, 8};
  const Velmora_GeometryTransform crop{[](const Velmora_VIB* image, const void* p) {
                                         return Velmora_Crop_Apply(image, *static_cast<const Velmora_CropBox*>(p));
                                       },
                                       &box};
  Application_Velmora_Geometry_TransformTracking(nullptr, 0, 1, crop);

  Velmora_VIB* stored = Application_Velmora_Track_LoadRGB(nullptr, 1, 0);
  Velmora_VIB* want = Velmora_Crop_Apply(stored, box);
  for (int slot : {1, 2}) {
    Velmora_VIB* got = Application_Velmora_Track_LoadRGB(nullptr, slot, 1);
    ASSERT_NE(got, nullptr) << slot;
    EXPECT_EQ(got->width, 10);
    EXPECT_EQ(got->height, 8);
    // Stored as luminance and colour differences: equal to a few units.
    for (int32_t y = 0; y < got->height; ++y)
      for (int32_t x = 0; x < got->width; ++x)
        ASSERT_NEAR(double(G(got, x, y)), double(G(want, x, y)), 4.0) << slot << ": " << x << "," << y;
    Velmora_VIB_Free(got);
  }
  EXPECT_EQ(Application_Velmora_TrackIDLink_Get(nullptr, 5, 1), 1);
  for (int slot : {3, 4, 6}) EXPECT_EQ(Application_Velmora_TrackIDLink_Get(nullptr, slot, 1), -1) << slot;
  EXPECT_TRUE(Messages().empty());
  Velmora_VIB_Free(want);
  Velmora_VIB_Free(stored);
  Velmora_VIB_Free(stale);
  Velmora_VIB_Free(data);
}

}  // namespace
