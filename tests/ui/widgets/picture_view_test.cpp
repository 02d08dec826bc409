// Picture view: zoom steps, fitting and re-centring, the pixel mapping at
// several zooms and pans against a direct computation, drawing through a
// display table, the mask overlay, the greyed-out state, frame lines, and the
// pointer: panning, tapping (clamped into the image), wheel steps and scroll bars.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/core/workers.h"
#include "kit_harness.h"
#include "test_handlers.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/scroll.h"

namespace {

// A 16-bit or working-depth image whose samples differ from pixel to pixel.
Velmora_VIB* PatternImage(int32_t w, int32_t h, bool working_depth) {
  Velmora_VIB* image = working_depth ? Velmora_VIB_New(w, h) : Velmora_VIB_NewRGB(w, h);
  const Velmora_VIB_Sample top = image->maxValue;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t k = Velmora_VIB_Index(image, x, y);
      image->red[k] = Velmora_VIB_Sample(int64_t(top) * ((x * 37 + y * 11) % 256) / 255);
      image->green[k] = Velmora_VIB_Sample(int64_t(top) * ((x * 5 + y * 71) % 256) / 255);
      image->blue[k] = Velmora_VIB_Sample(int64_t(top) * ((x * y + 3) % 256) / 255);
    }
  return image;
}

// The screen byte of a sample, computed the plain way; samples outside the
// depth's range are held at its ends.
uint32_t ScreenByte(Velmora_VIB_Sample s, int bits, const uint8_t* table) {
  const int64_t top = (int64_t(1) << bits) - 1;
  const int64_t v = s < 0 ? 0 : (s > top ? top : int64_t(s));
  const int64_t v16 = bits >= 16 ? v >> (bits - 16) : v << (16 - bits);
  return table ? table[v16] : uint32_t(v16 >> 8);
}

struct ViewTest : public ::testing::Test {
  KitHarness kit{400, 300};
  TRELK_Root* root = kit.root();
  TRELK_Object* view = TRELK_VelmoraPictureView_New(root, root->root_object);
  TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view);
  Velmora_VIB* image = nullptr;
  Velmora_VIB* mask = nullptr;
  uint8_t* table = nullptr;

  void TearDown() override {
    // Detached first, as the shell does: the kit's last queue run may draw.
    TRELK_VelmoraPictureView_SetImage(root, view, nullptr);
    TRELK_VelmoraPictureView_SetOverlayMask(root, view, nullptr);
    Velmora_VIB_Free(image);
    Velmora_VIB_Free(mask);
    delete[] table;
  }
  TRELK_CanvasData* Canvas() const { return static_cast<TRELK_CanvasData*>(pv->image_canvas->type_data); }
  int32_t Left() const { return TRELK_Coord_ToPixels(pv->image_canvas->x, root->screen_width); }
  int32_t Top() const { return TRELK_Coord_ToPixels(pv->image_canvas->y, root->screen_height); }
  uint32_t CanvasPixel(int32_t i, int32_t j) const { return kit.Pixel(Left() + i, Top() + j); }

  // The canvas pixel (i, j) as the view must draw it, one division per pixel.
  uint32_t Expected(int32_t i, int32_t j) const {
    const int64_t zoom = pv->zoom, cw = Canvas()->width, ch = Canvas()->height;
    const int64_t zw = int64_t(image->width) * zoom / 100, zh = int64_t(image->height) * zoom / 100;
    const int64_t gx = pv->start_x == 0 && zw < cw ? (zw - cw) / 2 : 0;
    const int64_t gy = pv->start_y == 0 && zh < ch ? (zh - ch) / 2 : 0;
    const int64_t x = (pv->start_x + gx + i) * 100 / zoom, y = (pv->start_y + gy + j) * 100 / zoom;
    if (x < 0 || y < 0 || x >= image->width || y >= image->height)
      return Greyed(TRELK_Gfx_Expand(root->colours[0][43]));
    const uint32_t k = Velmora_VIB_Index(image, int32_t(x), int32_t(y));
    const uint8_t* t = pv->display_table && *pv->display_table ? *pv->display_table : nullptr;
    const uint32_t r = ScreenByte(image->red[k], image->bitsPerChannel, t);
    const uint32_t g = ScreenByte(image->green[k], image->bitsPerChannel, t);
    const uint32_t b = ScreenByte(image->blue[k], image->bitsPerChannel, t);
    uint32_t p = r << 16 | g << 8 | b;
    if (pv->overlay_shown && mask && mask->red[k] != 0) p = ((r >> 1) << 16) + ((g >> 1) << 8) + (b >> 1) + 0x7F00;
    return Greyed(p);
  }
  uint32_t Greyed(uint32_t p) const {
    return pv->greyed_out ? TRELK_Gfx_Expand(TRELK_Gfx_Blend(0x39E7, TRELK_Gfx_Reduce(p))) : p;
  }
  // Number of canvas pixels that differ from the direct computation.
  int Mismatches() const {
    int bad = 0;
    for (int32_t j = 0; j < Canvas()->height; ++j)
      for (int32_t i = 0; i < Canvas()->width; ++i)
        if (CanvasPixel(i, j) != Expected(i, j) && bad++ < 5)
          ADD_FAILURE() << "pixel " << i << "," << j << " is " << std::hex << CanvasPixel(i, j) << " not "
                        << Expected(i, j) << std::dec << " (zoom " << pv->zoom << ", start " << pv->start_x << ","
                        << pv->start_y << ")";
    return bad;
  }
  void Show(Velmora_VIB* shown) {
    image = shown;
    TRELK_VelmoraPictureView_SetImage(root, view, &image);
  }
};

TEST_F(ViewTest, Construction) {
  EXPECT_EQ(view->type, TRELK_TYPE_PICTUREVIEW);
  EXPECT_EQ(view->focusable, 1);
  EXPECT_EQ(view->focus_scope, 1);
  EXPECT_EQ(view->badge, 1);
  EXPECT_EQ(pv->zoom, 100);
  EXPECT_EQ(pv->frame_lines, 1);
  EXPECT_EQ(pv->start_x, 0);
  EXPECT_EQ(pv->image, nullptr);
  EXPECT_EQ(pv->vertical_bar->type, TRELK_TYPE_SCROLLBAR);
  EXPECT_EQ(pv->horizontal_bar->type, TRELK_TYPE_HSCROLLBAR);
  EXPECT_EQ(pv->wait_cursor->type, TRELK_TYPE_WAITCURSOR);
  EXPECT_EQ(pv->wait_cursor->event_mask & TRELK_EVENT_DRAW, 0u);  // hidden
  EXPECT_EQ(pv->status_label->type, TRELK_TYPE_LABEL);
  // The image area leaves the bars a quarter of the minimum object size.
  const int32_t bars = root->min_object_x / 4;
  EXPECT_NEAR(Canvas()->width, 400 - bars, 1);
  EXPECT_NEAR(Canvas()->height, 300 - root->min_object_y / 4, 1);
  EXPECT_EQ(TRELK_VelmoraPictureView_GetZoomPercentage(root, nullptr), -1);
  EXPECT_EQ(TRELK_VelmoraPictureView_GetStartX(root, root->root_object), -1);

  TRELK_VelmoraPictureView_SetStatusLabel(root, view, "Busy");
  EXPECT_STREQ(TRELK_VelmoraPictureView_GetStatusLabel(root, view), "Busy");
  EXPECT_EQ(TRELK_VelmoraPictureView_GetStatusLabel(root, nullptr), nullptr);

  const uint32_t before = root->object_count;
  TRELK_Event destroy = TRELK_Event_Make(view, TRELK_MODE_UP, TRELK_EVENT_DESTROY);
  TRELK_Event_Enqueue(root, &destroy);
  kit.Run();
  EXPECT_LT(root->object_count, before - 10);
  EXPECT_EQ(root->object_count, 1u);  // the root canvas alone
  view = nullptr;
}

TEST(KitPictureViewZoom, Steps) {
  struct Case {
    intptr_t from, up, down;
  } cases[] = {{1, 10, 5},     {5, 10, 5},      {10, 25, 5},        {11, 25, 10},       {33, 50, 25}, {66, 100, 50},
               {100, 150, 66}, {150, 200, 100}, {3200, 3200, 1600}, {5000, 5000, 5000}, {22, 25, 10}, {250, 300, 200}};
  for (const Case& c : cases) {
    intptr_t z = c.from;
    TRELK_VelmoraPictureView_ZoomNextUp(&z);
    EXPECT_EQ(z, c.up) << c.from;
    z = c.from;
    TRELK_VelmoraPictureView_ZoomNextDown(&z);
    EXPECT_EQ(z, c.down) << c.from;
  }
}

// A view whose image area is exactly 1000 x 700 pixels of a 1024 x 1024 screen.
struct FitTest : public ::testing::Test {
  KitHarness kit{1024, 1024};
  TRELK_Root* root = kit.root();
  TRELK_Object* view = TRELK_VelmoraPictureView_New(root, root->root_object);
  TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view);
  Velmora_VIB* image = nullptr;
  void SetUp() override {
    pv->image_canvas->x = pv->image_canvas->y = 0;
    pv->image_canvas->w = 1000 * 32;
    pv->image_canvas->h = 700 * 32;
    TRELK_VelmoraPictureView_SetImage(root, view, &image);
  }
  void TearDown() override {
    TRELK_VelmoraPictureView_SetImage(root, view, nullptr);
    Velmora_VIB_Free(image);
  }
  void Use(int32_t w, int32_t h) {
    Velmora_VIB_Free(image);
    image = Velmora_VIB_NewNoAllocate(w, h);
  }
};

TEST_F(FitTest, FitZoomAndTheOneToOneCap) {
  Use(4000, 3000);
  TRELK_VelmoraPictureView_ZoomFullImageUnlessImageFits1To1(root, view);
  EXPECT_EQ(pv->zoom, 22);
  EXPECT_EQ(pv->fit_mode, 1);
  TRELK_VelmoraPictureView_SetZoom(root, view, 100);
  TRELK_VelmoraPictureView_ZoomFullImage(root, view);
  EXPECT_EQ(pv->zoom, 22);

  Use(500, 300);  // fit 199
  TRELK_VelmoraPictureView_ZoomFullImage(root, view);
  EXPECT_EQ(pv->zoom, 199);
  EXPECT_EQ(pv->fit_mode, 1);
  TRELK_VelmoraPictureView_ZoomFullImageUnlessImageFits1To1NoRedraw(root, view);
  EXPECT_EQ(pv->zoom, 100);
  EXPECT_EQ(pv->fit_mode, 0);

  // A fit below 1 % (an area far smaller than the image) still gives a usable zoom.
  Use(2000000, 2000000);
  TRELK_VelmoraPictureView_ZoomFullImage(root, view);
  EXPECT_GE(pv->zoom, 1);

  // Without an image nothing changes.
  Velmora_VIB_Free(image);
  image = nullptr;
  TRELK_VelmoraPictureView_SetZoom(root, view, 150);
  TRELK_VelmoraPictureView_ZoomFullImage(root, view);
  EXPECT_EQ(pv->zoom, 150);
}

TEST_F(FitTest, ZoomStepsStopOnceAtTheFitPoint) {
  Use(3900, 3000);  // fit 22
  pv->zoom = 10;
  TRELK_VelmoraPictureView_ZoomIn(root, view);
  EXPECT_EQ(pv->zoom, 22);
  EXPECT_EQ(pv->fit_mode, 1);
  TRELK_VelmoraPictureView_ZoomIn(root, view);
  EXPECT_EQ(pv->zoom, 25);
  EXPECT_EQ(pv->fit_mode, 0);

  Use(4000, 3000);  // also fit 22, but at 25 % its width equals the visible width
  pv->zoom = 10;
  TRELK_VelmoraPictureView_ZoomIn(root, view);
  EXPECT_EQ(pv->zoom, 25);
  TRELK_VelmoraPictureView_ZoomOut(root, view);
  EXPECT_EQ(pv->zoom, 22);
  EXPECT_EQ(pv->fit_mode, 1);

  pv->zoom = 33;
  TRELK_VelmoraPictureView_ZoomOut(root, view);
  EXPECT_EQ(pv->zoom, 25);
  pv->zoom = 5;
  TRELK_VelmoraPictureView_ZoomOut(root, view);
  EXPECT_EQ(pv->zoom, 5);
  pv->zoom = 3200;
  TRELK_VelmoraPictureView_ZoomIn(root, view);
  EXPECT_EQ(pv->zoom, 3200);
}

TEST_F(FitTest, ZoomStepsKeepTheCentre) {
  Use(4000, 3000);
  for (intptr_t z0 : {100, 150, 200, 400}) {
    pv->zoom = z0;
    pv->start_x = 1200 * z0 / 100;
    pv->start_y = 900 * z0 / 100;
    // The image point at the centre of the area before and after.
    const int64_t cx0 = (pv->start_x + 500) * 100 / z0, cy0 = (pv->start_y + 350) * 100 / z0;
    TRELK_VelmoraPictureView_ZoomIn(root, view);
    const intptr_t z1 = pv->zoom;
    EXPECT_GT(z1, z0);
    const int64_t cx1 = (pv->start_x + 500) * 100 / z1, cy1 = (pv->start_y + 350) * 100 / z1;
    EXPECT_NEAR(double(cx1), double(cx0), 2.0) << z0;
    EXPECT_NEAR(double(cy1), double(cy0), 2.0) << z0;
    TRELK_VelmoraPictureView_ZoomOut(root, view);
    EXPECT_EQ(pv->zoom, z0);
    EXPECT_NEAR(double((pv->start_x + 500) * 100 / z0), double(cx0), 2.0) << z0;
  }
}

TEST_F(ViewTest, PixelMappingAgainstDirectComputation) {
  struct Case {
    intptr_t zoom, sx, sy;
  } cases[] = {{100, 0, 0}, {100, 17, 5}, {150, 0, 0},     {150, 40, 31}, {33, 0, 0},        {66, 3, 0},
               {200, 0, 9}, {300, 77, 0}, {800, 500, 300}, {25, 0, 0},    {1600, 999, 1234}, {10, 0, 0}};
  for (bool working : {false, true}) {
    Velmora_VIB_Free(image);
    Show(PatternImage(257, 171, working));
    pv->frame_lines = 0;
    for (const Case& c : cases) {
      pv->zoom = c.zoom;
      pv->start_x = c.sx;
      pv->start_y = c.sy;
      kit.Fill(0x123456);
      TRELK_VelmoraPictureView_Draw(root, view);
      EXPECT_EQ(Mismatches(), 0) << "zoom " << c.zoom << " working depth " << working;
      // The mapping functions agree with the drawing at whole-pixel zooms.
      if (c.zoom >= 100 && c.zoom % 100 == 0) {
        int32_t sx = 0, sy = 0, x = -1, y = -1;
        TRELK_VelmoraPictureView_VIBCoord2ScreenCoord(root, view, 100, 60, &sx, &sy);
        TRELK_VelmoraPictureView_ScreenCoord2VIBCoord(root, view, sx, sy, &x, &y);
        EXPECT_EQ(x, 100);
        EXPECT_EQ(y, 60);
      }
    }
  }
  // Nothing outside the canvas was touched.
  EXPECT_EQ(kit.Pixel(Left() + Canvas()->width, Top()), 0x123456u);
  EXPECT_EQ(kit.Pixel(Left(), Top() + Canvas()->height), 0x123456u);
}

TEST_F(ViewTest, RowBandsOnAnyWorkerCountDrawTheSamePixels) {
  // Odd image sizes at zooms that shrink, keep and enlarge, centred and
  // panned, grey (equal planes) and colour, with and without the mask overlay:
  // each worker count draws exactly the direct computation, and all counts
  // draw the same canvas.
  struct Case {
    int32_t w, h;
    intptr_t zoom, sx, sy;
    bool grey, masked;
  } cases[] = {{257, 171, 100, 0, 0, false, false}, {1001, 777, 33, 0, 0, false, true},
               {99, 313, 150, 0, 40, true, false},  {3001, 2003, 10, 5, 7, false, false},
               {641, 479, 66, 31, 0, true, true},   {77, 55, 800, 91, 13, false, true},
               {1025, 1, 50, 0, 0, false, false},   {1, 999, 1600, 0, 333, true, false}};
  for (const Case& c : cases) {
    Velmora_VIB_Free(image);
    Velmora_VIB_Free(mask);
    mask = nullptr;
    Show(PatternImage(c.w, c.h, true));
    if (c.grey) {
      const size_t samples = Velmora_VIB_PlaneSamples(image);
      std::memcpy(image->green, image->red, samples * sizeof(Velmora_VIB_Sample));
      std::memcpy(image->blue, image->red, samples * sizeof(Velmora_VIB_Sample));
    }
    if (c.masked) {
      mask = Velmora_VIB_New(c.w, c.h);
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x) mask->red[Velmora_VIB_Index(mask, x, y)] = (x * 3 + y) % 5 == 0;
    }
    TRELK_VelmoraPictureView_SetOverlayMask(root, view, &mask);
    pv->overlay_shown = c.masked;
    pv->frame_lines = 0;
    pv->zoom = c.zoom;
    pv->start_x = c.sx;
    pv->start_y = c.sy;
    std::vector<uint32_t> first;
    for (int32_t workers : {1, 3, 8, 13}) {
      Velmora_VIB_Workers_OverrideCount(workers);
      kit.Fill(0x123456);
      TRELK_VelmoraPictureView_Draw(root, view);
      Velmora_VIB_Workers_OverrideCount(0);
      EXPECT_EQ(Mismatches(), 0) << c.w << " x " << c.h << " zoom " << c.zoom << " on " << workers << " workers";
      if (first.empty()) first = kit.video().pixels;
      else EXPECT_TRUE(kit.video().pixels == first) << c.w << " x " << c.h << " on " << workers << " workers";
    }
  }
}

TEST_F(ViewTest, MappingFormulas) {
  Show(PatternImage(100, 80, false));
  const int32_t aw = TRELK_Coord_ToPixels(pv->image_canvas->w, 400);
  pv->zoom = 150;  // zw = 150 < aw: centred while start x = 0
  int32_t sx = -1, sy = -1;
  TRELK_VelmoraPictureView_VIBCoord2ScreenCoord(root, view, 10, 20, &sx, &sy);
  EXPECT_EQ(sx, Left() + (aw - 150) / 2 + 15);
  TRELK_VelmoraPictureView_VIBCoord2ScreenCoord(root, view, 10, 20, nullptr, nullptr);
  pv->start_x = 30;  // scrolled: no centring on that axis
  TRELK_VelmoraPictureView_VIBCoord2ScreenCoord(root, view, 10, 20, &sx, nullptr);
  EXPECT_EQ(sx, Left() + 15 - 30);
  int32_t x = -1, y = -1;
  TRELK_VelmoraPictureView_ScreenCoord2VIBCoord(root, view, Left() + 3, Top(), &x, &y);
  EXPECT_EQ(x, (30 + 3) * 100 / 150);
  // Not clamped: a point left of the area maps to a negative column.
  TRELK_VelmoraPictureView_ScreenCoord2VIBCoord(root, view, Left() - 100, Top(), &x, nullptr);
  EXPECT_LT(x, 0);
  // No image: the destinations are left alone.
  Velmora_VIB_Free(image);
  image = nullptr;
  x = y = 77;
  TRELK_VelmoraPictureView_ScreenCoord2VIBCoord(root, view, 5, 5, &x, &y);
  TRELK_VelmoraPictureView_VIBCoord2ScreenCoord(root, view, 5, 5, &x, &y);
  EXPECT_EQ(x, 77);
  EXPECT_EQ(y, 77);
}

TEST_F(ViewTest, DrawsThroughTheDisplayTable) {
  // A linear image is nearly black through the identity table; a stretch
  // table lifts it. The table is bound by address: replacing the pointer in
  // the shell's field is enough.
  Show(Velmora_VIB_New(64, 48));
  const Velmora_VIB_Sample faint = image->maxValue / 100;  // 1 % of full scale
  for (size_t k = 0; k < Velmora_VIB_PlaneSamples(image); ++k) {
    image->red[k] = faint;
    image->green[k] = faint / 2;
    image->blue[k] = faint * 3;
  }
  image->blue[0] = -5;                      // below black
  image->red[1] = image->maxValue * 4 + 7;  // far above white
  uint8_t* shell_table = nullptr;
  TRELK_VelmoraPictureView_SetDisplayTable(root, view, &shell_table);
  pv->frame_lines = 0;
  TRELK_VelmoraPictureView_Draw(root, view);
  const int32_t i0 = (Canvas()->width - 64) / 2, j0 = (Canvas()->height - 48) / 2;
  const uint32_t dark = CanvasPixel(i0 + 5, j0 + 5);
  EXPECT_LE((dark >> 16) & 0xFF, 3u);
  EXPECT_EQ(dark, Expected(i0 + 5, j0 + 5));

  table = new uint8_t[TRELK_DISPLAY_TABLE_SIZE];
  for (uint32_t v = 0; v < TRELK_DISPLAY_TABLE_SIZE; ++v) table[v] = uint8_t(v < 2048 ? v / 8 : 255 - (v >> 12));
  shell_table = table;
  TRELK_VelmoraPictureView_Draw(root, view);
  EXPECT_EQ(Mismatches(), 0) << "16-bit values 0..2047 spread over 0..255";
  const uint32_t lifted = CanvasPixel(i0 + 5, j0 + 5);
  EXPECT_GE((lifted >> 16) & 0xFF, 70u);
  // Out-of-range samples are held at the table's ends.
  EXPECT_EQ(CanvasPixel(i0, j0) & 0xFF, uint32_t(table[0]));
  EXPECT_EQ((CanvasPixel(i0 + 1, j0) >> 16) & 0xFF, uint32_t(table[65535]));

  // Unbinding gives the identity again.
  TRELK_VelmoraPictureView_SetDisplayTable(root, view, nullptr);
  TRELK_VelmoraPictureView_Draw(root, view);
  EXPECT_EQ(CanvasPixel(i0 + 5, j0 + 5), dark);
}

TEST_F(ViewTest, MaskOverlayAndGreyedOut) {
  Show(PatternImage(120, 90, true));
  mask = Velmora_VIB_New(120, 90);
  for (int32_t y = 0; y < 90; ++y)
    for (int32_t x = 0; x < 120; ++x) {
      const Velmora_VIB_Sample v = ((x / 8 + y / 8) % 2) ? mask->maxValue : 0;
      const uint32_t k = Velmora_VIB_Index(mask, x, y);
      mask->red[k] = mask->green[k] = mask->blue[k] = v;
    }
  TRELK_VelmoraPictureView_SetOverlayMask(root, view, &mask);
  pv->frame_lines = 0;
  pv->zoom = 200;
  pv->start_x = 13;
  // The overlay needs its switch.
  TRELK_VelmoraPictureView_Draw(root, view);
  EXPECT_EQ(Mismatches(), 0);
  pv->overlay_shown = 1;
  TRELK_VelmoraPictureView_Draw(root, view);
  EXPECT_EQ(Mismatches(), 0);
  // A tinted pixel has at least 127 in green.
  int tinted = 0;
  for (int32_t i = 0; i < Canvas()->width; ++i) tinted += ((CanvasPixel(i, Canvas()->height / 2) >> 8) & 0xFF) >= 0x7F;
  EXPECT_GT(tinted, Canvas()->width / 3);

  TRELK_VelmoraPictureView_SetGrayedOut(root, view, 1);
  TRELK_VelmoraPictureView_Draw(root, view);
  EXPECT_EQ(Mismatches(), 0);
  TRELK_VelmoraPictureView_SetGrayedOut(root, nullptr, 1);

  // A mask of another size is not drawn rather than read out of bounds.
  Velmora_VIB_Free(mask);
  mask = Velmora_VIB_New(10, 10);
  mask->red[0] = 1;
  pv->greyed_out = 0;
  TRELK_VelmoraPictureView_Draw(root, view);
  Velmora_VIB* kept = mask;
  mask = nullptr;
  EXPECT_EQ(Mismatches(), 0);
  mask = kept;
}

// An image marked in use is left undrawn (the canvas keeps its pixels) until
// the mark is let go; the next tick then draws it.
TEST_F(ViewTest, AnImageInUseIsDrawnOnlyOnceReleased) {
  Show(PatternImage(120, 90, true));
  pv->frame_lines = 0;
  TRELK_VelmoraPictureView_Draw(root, view);
  ASSERT_EQ(Mismatches(), 0);
  const uint32_t before = CanvasPixel(Canvas()->width / 2, Canvas()->height / 2);
  for (size_t k = 0; k < Velmora_VIB_PlaneSamples(image); ++k) image->red[k] = image->green[k] = image->blue[k] = 0;
  TRELK_VelmoraPictureView_SetImageInUse(image);
  TRELK_Event draw = TRELK_Event_Make(view, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
  TRELK_Event_Enqueue(root, &draw);
  kit.Run();
  EXPECT_EQ(CanvasPixel(Canvas()->width / 2, Canvas()->height / 2), before);
  EXPECT_EQ(pv->redraw_pending, 1);
  TRELK_VelmoraPictureView_SetImageInUse(nullptr);
  kit.Tick();
  kit.Run();
  EXPECT_EQ(pv->redraw_pending, 0);
  EXPECT_EQ(Mismatches(), 0);
}

TEST_F(ViewTest, FrameLinesMarkTheImageEdges) {
  const int32_t cw = Canvas()->width, ch = Canvas()->height;
  // 100 %: an image narrower than the area by 2k is drawn k pixels in, with
  // the line on column k - 1 and on column k + iw.
  const int32_t iw = cw - 2 * 30, ih = ch - 2 * 20;
  Show(PatternImage(iw, ih, false));
  kit.Fill(0);
  TRELK_VelmoraPictureView_Draw(root, view);
  const int32_t k = 30, mid = ch / 2;
  EXPECT_EQ(CanvasPixel(k - 1, mid), 0xFFFFFFu);
  EXPECT_EQ(CanvasPixel(k + iw, mid), 0xFFFFFFu);
  EXPECT_EQ(CanvasPixel(k, mid), Expected(k, mid));
  EXPECT_EQ(CanvasPixel(k - 2, mid), TRELK_Gfx_Expand(root->colours[0][43]));
  EXPECT_EQ(CanvasPixel(cw / 2, 20 - 1), 0xFFFFFFu);
  EXPECT_EQ(CanvasPixel(cw / 2, 20 + ih), 0xFFFFFFu);
  // Lines do not run past the image's corners.
  EXPECT_NE(CanvasPixel(k - 1, 20 - 2), 0xFFFFFFu);

  // 150 %: the column just left of the centred image still shows image
  // column 0 (truncation toward zero); the line sits one column further left.
  Velmora_VIB_Free(image);
  Show(PatternImage(100, 60, false));
  pv->zoom = 150;
  TRELK_VelmoraPictureView_Draw(root, view);
  const int32_t gx = (150 - cw) / 2;  // <= 0
  const int32_t first = -gx;          // canvas column of image column 0
  EXPECT_EQ(CanvasPixel(first - 1, mid), CanvasPixel(first, mid));
  EXPECT_EQ(CanvasPixel(first - 2, mid), 0xFFFFFFu);
  // Below 100 % the lines sit just outside the image as well, leaving its
  // first and last columns and rows visible.
  pv->zoom = 50;
  TRELK_VelmoraPictureView_Draw(root, view);
  const int32_t left50 = -((50 - cw) / 2), top50 = -((30 - ch) / 2);
  EXPECT_EQ(CanvasPixel(left50 - 1, mid), 0xFFFFFFu);
  EXPECT_EQ(CanvasPixel(left50, mid), Expected(left50, mid));
  EXPECT_EQ(CanvasPixel(left50 + 49, mid), Expected(left50 + 49, mid));
  EXPECT_EQ(CanvasPixel(left50 + 50, mid), 0xFFFFFFu);
  EXPECT_EQ(CanvasPixel(cw / 2, top50 - 1), 0xFFFFFFu);
  EXPECT_EQ(CanvasPixel(cw / 2, top50), Expected(cw / 2, top50));
  EXPECT_EQ(CanvasPixel(cw / 2, top50 + 30), 0xFFFFFFu);
  pv->zoom = 150;
  // Without the flag there is no line.
  pv->frame_lines = 0;
  TRELK_VelmoraPictureView_Draw(root, view);
  EXPECT_EQ(CanvasPixel(first - 2, mid), TRELK_Gfx_Expand(root->colours[0][43]));
}

TEST_F(ViewTest, DrawEventClampsScrollAndSetsTheBars) {
  // Without an image the area is cleared and the bars are hidden.
  kit.Fill(0x010203);
  TRELK_Object_Draw(root, view);
  kit.Run();
  EXPECT_EQ(CanvasPixel(5, 5), TRELK_Gfx_Expand(root->colours[0][43]));
  EXPECT_EQ(pv->vertical_bar->event_mask & TRELK_EVENT_DRAW, 0u);

  Show(PatternImage(300, 500, false));
  pv->frame_lines = 0;
  pv->start_y = 100000;  // far past the end
  pv->start_x = 5;       // the image is narrower than the area
  pv->redraw_pending = 1;
  TRELK_Object_Draw(root, view);
  kit.Run();
  EXPECT_EQ(pv->redraw_pending, 0);
  const int32_t ch = Canvas()->height;
  auto* vbar = static_cast<TRELK_ScrollBar*>(pv->vertical_bar->type_data);
  EXPECT_EQ(vbar->size, int64_t(300) * pv->image_canvas->h / 500);
  EXPECT_NEAR(double(pv->start_y), double(500 - ch), 2.0);
  EXPECT_EQ(vbar->position, (int64_t(pv->start_y) << 15) / 500);
  EXPECT_EQ(pv->start_x, 0);
  EXPECT_NE(pv->vertical_bar->event_mask & TRELK_EVENT_DRAW, 0u);
  EXPECT_NE(pv->vertical_bar->event_mask & TRELK_EVENT_PENDOWN, 0u);
  EXPECT_EQ(pv->horizontal_bar->event_mask & TRELK_EVENT_DRAW, 0u);
  EXPECT_EQ(pv->horizontal_bar->event_mask & TRELK_EVENT_PENDOWN, 0u);
  EXPECT_EQ(Mismatches(), 0);

  // A scroll-bar event moves the start; the next tick redraws.
  vbar->position = 16384;
  TRELK_Event moved = TRELK_Event_Make(root->root_object, TRELK_MODE_DOWN, TRELK_EVENT_SCROLLBAR);
  moved.data.object = pv->vertical_bar;
  TRELK_Event_Enqueue(root, &moved);
  kit.Run();
  EXPECT_EQ(pv->start_y, 250);
  EXPECT_EQ(pv->redraw_pending, 1);
  const int blits = kit.video().blits;
  kit.Tick();
  kit.Run();
  EXPECT_EQ(pv->redraw_pending, 0);
  EXPECT_GT(kit.video().blits, blits);
}

TEST_F(ViewTest, ScrollBarEventOnAHugeImageDoesNotOverflow) {
  // 60000 rows at 3200 %: rows x position x zoom is far beyond 32 bits.
  image = Velmora_VIB_NewNoAllocate(10, 60000);
  TRELK_VelmoraPictureView_SetImage(root, view, &image);
  pv->zoom = 3200;
  auto* vbar = static_cast<TRELK_ScrollBar*>(pv->vertical_bar->type_data);
  vbar->position = 32000;
  TRELK_Event moved = TRELK_Event_Make(root->root_object, TRELK_MODE_DOWN, TRELK_EVENT_SCROLLBAR);
  moved.data.object = pv->vertical_bar;
  TRELK_Event_Enqueue(root, &moved);
  kit.Run();
  EXPECT_EQ(int64_t(pv->start_y), (int64_t(60000) * 32000 * 32) >> 15);
}

struct Tap {
  int32_t x, y, pen, type;
};
std::vector<Tap> g_taps;
void RecordTap(TRELK_Root*, TRELK_Object*, int32_t x, int32_t y, int32_t pen, int32_t type) {
  g_taps.push_back({x, y, pen, type});
}

TEST_F(ViewTest, TapsAreClampedIntoTheImage) {
  g_taps.clear();
  Show(PatternImage(100, 80, false));
  TRELK_VelmoraPictureView_SetTapEventHandler(root, view, RecordTap);
  const int16_t i0 = int16_t(Left() + (Canvas()->width - 100) / 2), j0 = int16_t(Top() + (Canvas()->height - 80) / 2);
  kit.PenDown(int16_t(i0 + 10), int16_t(j0 + 20));
  kit.Run();
  EXPECT_EQ(root->capture_object, view);
  kit.PenMove(2, 1);  // left of and above the image, still inside the area
  kit.Run();
  kit.PenMove(int16_t(Left() + Canvas()->width - 1), int16_t(Top() + Canvas()->height - 1));
  kit.Run();
  kit.PenUp(int16_t(i0 + 99), int16_t(j0 + 79), -1);
  kit.Run();
  EXPECT_EQ(root->capture_object, nullptr);
  ASSERT_EQ(g_taps.size(), 4u);
  EXPECT_EQ(g_taps[0].x, 10);
  EXPECT_EQ(g_taps[0].y, 20);
  EXPECT_EQ(g_taps[0].pen, 1);
  EXPECT_EQ(g_taps[0].type, TRELK_EVENT_PENDOWN);
  EXPECT_EQ(g_taps[1].x, 0);
  EXPECT_EQ(g_taps[1].y, 0);
  EXPECT_EQ(g_taps[1].type, TRELK_EVENT_PENMOVE);
  EXPECT_EQ(g_taps[2].x, 99);
  EXPECT_EQ(g_taps[2].y, 79);
  EXPECT_EQ(g_taps[3].x, 99);
  EXPECT_EQ(g_taps[3].pen, -1);
  EXPECT_EQ(g_taps[3].type, TRELK_EVENT_PENUP);

  // Without an image the handler is not called, but the capture still works.
  g_taps.clear();
  Velmora_VIB* shown = image;
  image = nullptr;
  kit.PenDown(int16_t(i0 + 10), int16_t(j0 + 20));
  kit.Run();
  EXPECT_EQ(root->capture_object, view);
  kit.PenUp(int16_t(i0 + 10), int16_t(j0 + 20));
  kit.Run();
  EXPECT_TRUE(g_taps.empty());
  image = shown;

  // Outside the image area (on the scroll-bar strip) the view takes nothing.
  kit.PenDown(399, 150, 2);
  kit.Run();
  EXPECT_NE(root->capture_object, view);
  EXPECT_TRUE(g_taps.empty());
}

TEST_F(ViewTest, DragPans) {
  Show(PatternImage(1000, 800, false));
  pv->start_x = 100;
  pv->start_y = 100;
  const int arrows = kit.video().cursor_arrow, drags = kit.video().cursor_drag;
  kit.PenDown(200, 150, 2);
  kit.Run();
  EXPECT_EQ(kit.video().cursor_drag, drags + 1);
  kit.PenMove(180, 160, 2);
  kit.Run();
  EXPECT_EQ(pv->start_x, 120);
  EXPECT_EQ(pv->start_y, 90);
  EXPECT_EQ(pv->redraw_pending, 1);
  kit.PenMove(500, 500, 2);  // past the top-left: held at 0
  kit.Run();
  EXPECT_EQ(pv->start_x, 0);
  EXPECT_EQ(pv->start_y, 0);
  kit.Tick();
  kit.Run();
  EXPECT_EQ(pv->redraw_pending, 0);
  EXPECT_EQ(Mismatches(), 0);
  kit.PenUp(500, 500, -2);
  kit.Run();
  EXPECT_EQ(root->capture_object, nullptr);
  EXPECT_EQ(kit.video().cursor_arrow, arrows + 1);
}

TEST_F(ViewTest, WheelPressesTheFormsZoomButton) {
  Deliveries().clear();
  Show(PatternImage(1000, 800, false));
  TRELK_Object* form = MakeObject(root, root->root_object);
  TRELK_Object* plus = MakeObject(root, form, RecordingHandler);
  plus->id = TRELK_OBJECT_ID("BtZ+");
  TRELK_Object* minus = MakeObject(root, form, RecordingHandler);
  minus->id = TRELK_OBJECT_ID("BtZ-");
  root->active_object = form;
  pv->start_x = 400;
  pv->start_y = 300;
  kit.PenDown(100, 100, 4);
  kit.Run();
  kit.PenUp(100, 100, -4);
  kit.Run();
  kit.PenDown(100, 100, 5);
  kit.Run();
  std::vector<uint32_t> activated;
  for (const Delivery& d : Deliveries())
    if (d.type == TRELK_EVENT_ACTIVATE && d.data.object == d.object) activated.push_back(d.id);
  EXPECT_EQ(activated, (std::vector<uint32_t>{TRELK_OBJECT_ID("BtZ+"), TRELK_OBJECT_ID("BtZ-")}));
  // The zoom itself is left to the button; the start was pre-shifted.
  EXPECT_EQ(pv->zoom, 100);
  EXPECT_NE(pv->start_x, 400);
  EXPECT_EQ(pv->last_pen_x, 100);
}

TEST_F(ViewTest, LayoutChangeRefitsInFitMode) {
  Show(PatternImage(2000, 1000, false));
  pv->frame_lines = 0;
  TRELK_VelmoraPictureView_ZoomFullImage(root, view);
  kit.Run();
  const intptr_t before = pv->zoom;
  EXPECT_EQ(pv->fit_mode, 1);
  kit.Resize(800, 600);
  kit.Run();
  EXPECT_GT(pv->zoom, before + 10);
  EXPECT_EQ(Mismatches(), 0);
  // Out of fit mode a resize keeps the zoom.
  pv->fit_mode = 0;
  pv->zoom = 50;
  kit.Resize(400, 300);
  kit.Run();
  EXPECT_EQ(pv->zoom, 50);
}

TEST_F(ViewTest, ZoomAllViewsOfASubtree) {
  Show(PatternImage(2000, 1000, false));
  TRELK_Object* holder = MakeObject(root, root->root_object);
  TRELK_Object* second = TRELK_VelmoraPictureView_New(root, holder);
  Velmora_VIB* small = PatternImage(50, 40, false);
  TRELK_VelmoraPictureView_SetImage(root, second, &small);
  TRELK_VelmoraPictureView_Record(second)->zoom = 400;
  TRELK_VelmoraPictureView_ZoomAllFullImagesInObjectUnlessImageFits1To1(root, root->root_object);
  EXPECT_LT(pv->zoom, 100);
  EXPECT_EQ(TRELK_VelmoraPictureView_Record(second)->zoom, 100);
  kit.Run();
  Velmora_VIB_Free(small);
}

}  // namespace
