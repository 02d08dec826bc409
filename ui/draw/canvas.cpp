// Canvases: objects that give a widget a pixel rectangle of its own, with
// clipped line and pixel primitives in canvas coordinates.
#include "ui/draw/canvas.h"

#include "ui/kit/trelk.h"

// Width and height are differences between converted edges, not converted sizes, so a canvas whose
// right edge equals its neighbour's left edge ends exactly where the neighbour begins. The results
// are stored, so this must run again whenever the rectangle, the screen size or the row length
// changes.
void TRELK_Canvas_UpdateGeometry(TRELK_Root* root, TRELK_Object* canvas) {
  auto* data = canvas ? static_cast<TRELK_CanvasData*>(canvas->type_data) : nullptr;
  if (!data) return;
  int32_t W = root->screen_width, H = root->screen_height;
  int32_t left = TRELK_Coord_ToPixels(canvas->x, W), top = TRELK_Coord_ToPixels(canvas->y, H);
  // Stores the address of the root's pointer, so a replaced frame buffer is picked up without
  // another call.
  data->framebuffer = &root->framebuffer;
  data->pixels_per_row = root->pixels_per_row;
  data->first_pixel = left + top * root->pixels_per_row;
  data->width = TRELK_Coord_ToPixels(canvas->x + canvas->w, W) - left;
  data->height = TRELK_Coord_ToPixels(canvas->y + canvas->h, H) - top;
}

// The parent's rectangle has to be copied before the geometry is computed, because the geometry is
// derived from the canvas's own rectangle.
TRELK_Object* TRELK_Canvas_New(TRELK_Root* root, TRELK_Object* parent) {
  TRELK_Object* canvas = TRELK_Object_Construct(root, parent);
  canvas->type = TRELK_TYPE_CANVAS;
  canvas->handler = TRELK_Canvas_HandleEvent;
  canvas->parent = parent;
  TRELK_Object_CopyParentRectangle(canvas);
  canvas->type_data = TRELK_Mem_AllocateZero(sizeof(TRELK_CanvasData));
  TRELK_Canvas_UpdateGeometry(root, canvas);
  return canvas;
}

// Resizing repeats the order used at creation, rectangle first and then geometry. The result is 1
// for every event, handled or not.
int TRELK_Canvas_HandleEvent(TRELK_Root* root, TRELK_Object* canvas, TRELK_Event* event) {
  if (event->type == TRELK_EVENT_DESTROY) {
    TRELK_Object_Destruct(root, canvas);
  } else if (event->type == TRELK_EVENT_RESIZE && canvas->type_data) {
    TRELK_Object_CopyParentRectangle(canvas);
    TRELK_Canvas_UpdateGeometry(root, canvas);
  }
  return 1;
}

// Null covers a null canvas, absent type data and a root without a frame buffer. The pointer is
// only good while the root keeps that buffer and the geometry stays the same.
uint32_t* TRELK_Canvas_GetPixels(TRELK_Object* canvas) {
  auto* data = canvas ? static_cast<TRELK_CanvasData*>(canvas->type_data) : nullptr;
  if (!data || !data->framebuffer || !*data->framebuffer) return nullptr;
  return *data->framebuffer + data->first_pixel;
}

// Equal colours, radius 0 and no corner flags select the rectangle painter's plain row fill, which
// also clips to the screen.
void TRELK_Canvas_Clear(TRELK_Root* root, TRELK_Object* canvas, uint32_t colour) {
  auto* data = canvas ? static_cast<TRELK_CanvasData*>(canvas->type_data) : nullptr;
  if (!data || data->width <= 0 || data->height <= 0) return;
  TRELK_Gfx_DrawFilledRectangle(root, TRELK_Coord_ToPixels(canvas->x, root->screen_width),
                                TRELK_Coord_ToPixels(canvas->y, root->screen_height), data->width, data->height, 0,
                                colour, colour, TRELK_FILL_SOLID, 0);
}

// Nothing is clipped here: the caller must keep x and y inside the buffer. The colour is a 16-bit
// 5-6-5 value, widened before it is stored. The 64-bit product keeps large row offsets from
// overflowing.
void TRELK_Canvas_SetPixel(uint32_t* pixels, int32_t x, int32_t y, int32_t pixels_per_row, uint32_t colour) {
  pixels[x + int64_t(y) * pixels_per_row] = TRELK_Gfx_Expand(colour);
}

// Only sets bits: 0xF800 over a pixel of 0x0000F8 gives 0xF800F8, and colour 0 changes nothing.
void TRELK_Canvas_SetPixelOR(uint32_t* pixels, int32_t x, int32_t y, int32_t pixels_per_row, uint32_t colour) {
  pixels[x + int64_t(y) * pixels_per_row] |= TRELK_Gfx_Expand(colour);
}

// Returns 5-6-5, so the low bits of each 8-bit channel are lost.
uint32_t TRELK_Canvas_GetPixel(const uint32_t* pixels, int32_t x, int32_t y, int32_t pixels_per_row) {
  return TRELK_Gfx_Reduce(pixels[x + int64_t(y) * pixels_per_row]);
}

namespace {

// Writes canvas pixels that lie inside both the canvas and the screen.
struct CanvasPlotter {
  uint32_t* pixels = nullptr;
  int32_t per_row = 0, width = 0, height = 0;
  int32_t left = 0, top = 0, screen_w = 0, screen_h = 0;
  uint32_t pixel = 0;
  bool or_mode = false;

  // The canvas may reach beyond the screen, so both bounds are tested before the pixel is
  // addressed. Left and top serve the screen test alone, since the base pointer already includes
  // them.
  void Plot(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    int32_t sx = left + x, sy = top + y;
    if (sx < 0 || sy < 0 || sx >= screen_w || sy >= screen_h) return;
    uint32_t& p = pixels[x + int64_t(y) * per_row];
    p = or_mode ? (p | pixel) : pixel;
  }
};

// Returns false and leaves the plotter untouched when the canvas has no pixels. Size and row
// length come from the stored geometry, while left and top are converted anew from the rectangle.
bool MakePlotter(TRELK_Root* root, TRELK_Object* canvas, uint32_t colour, bool or_mode, CanvasPlotter* out) {
  uint32_t* pixels = TRELK_Canvas_GetPixels(canvas);
  if (!pixels) return false;
  auto* data = static_cast<TRELK_CanvasData*>(canvas->type_data);
  out->pixels = pixels;
  out->per_row = data->pixels_per_row;
  out->width = data->width;
  out->height = data->height;
  out->left = TRELK_Coord_ToPixels(canvas->x, root->screen_width);
  out->top = TRELK_Coord_ToPixels(canvas->y, root->screen_height);
  out->screen_w = root->screen_width;
  out->screen_h = root->screen_height;
  out->pixel = TRELK_Gfx_Expand(colour);
  out->or_mode = or_mode;
  return true;
}

// Both end points drawn; A to B covers the same pixels as B to A.
void CanvasLine(const CanvasPlotter& plot, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  // Both distances are doubled so that the half step in the error term stays a whole number. From
  // (0,0) to (4,2), ax is 8, ay is 4 and d starts at 0, which gives (0,0), (1,1), (2,1), (3,2),
  // (4,2).
  int32_t ax = 2 * (x1 > x0 ? x1 - x0 : x0 - x1), sx = x1 > x0 ? 1 : -1;
  int32_t ay = 2 * (y1 > y0 ? y1 - y0 : y0 - y1), sy = y1 > y0 ? 1 : -1;
  int32_t x = x0, y = y0;
  plot.Plot(x, y);
  if (ax >= ay) {
    // Here ay is 0 as well, so the line is the single point already plotted.
    if (x0 == x1) return;
    int32_t d = ay - ax / 2;
    while (x != x1) {
      x += sx;
      // On a tie (d = 0) the walk to the right steps y at once and the walk to the left waits one
      // pixel. This difference is what makes both directions cover the same pixels; using one test
      // for both would break that.
      if ((sx == 1 && d >= 0) || (sx == -1 && d > 0)) {
        y += sy;
        d -= ax;
      }
      d += ay;
      plot.Plot(x, y);
    }
  } else {
    int32_t d = ax - ay / 2;
    while (y != y1) {
      y += sy;
      // The same tie rule, with the axes exchanged.
      if ((sy == 1 && d >= 0) || (sy == -1 && d > 0)) {
        x += sx;
        d -= ay;
      }
      d += ax;
      plot.Plot(x, y);
    }
  }
}

}  // namespace

void TRELK_Canvas_DrawLine(TRELK_Root* root, TRELK_Object* canvas, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                           uint32_t colour) {
  CanvasPlotter plot;
  if (MakePlotter(root, canvas, colour, false, &plot)) CanvasLine(plot, x0, y0, x1, y1);
}

void TRELK_Canvas_DrawLineOR(TRELK_Root* root, TRELK_Object* canvas, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             uint32_t colour) {
  CanvasPlotter plot;
  if (MakePlotter(root, canvas, colour, true, &plot)) CanvasLine(plot, x0, y0, x1, y1);
}

// The far corner is exclusive: (0,0) to (4,3) outlines columns 0 to 3 and rows 0 to 2. Corner
// pixels are plotted by two lines, which changes nothing with plain overwriting.
void TRELK_Canvas_DrawRectangle(TRELK_Root* root, TRELK_Object* canvas, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                uint32_t colour) {
  if (x1 == 0 && y1 == 0) return;
  CanvasPlotter plot;
  if (!MakePlotter(root, canvas, colour, false, &plot)) return;
  CanvasLine(plot, x0, y0, x1 - 1, y0);
  CanvasLine(plot, x0, y0, x0, y1 - 1);
  CanvasLine(plot, x0, y1 - 1, x1 - 1, y1 - 1);
  CanvasLine(plot, x1 - 1, y0, x1 - 1, y1 - 1);
}

// The corners may come in either order and the larger edges are exclusive. Clamping comes before
// sorting: on a canvas 100 wide, x0 = 120 and x1 = -5 become 100 and 0, so columns 0 to 99 are
// filled. The canvas clip happens here, the screen clip in the rectangle painter.
void TRELK_Canvas_DrawFilledRectangle(TRELK_Root* root, TRELK_Object* canvas, int32_t x0, int32_t y0, int32_t x1,
                                      int32_t y1, uint32_t colour) {
  auto* data = canvas ? static_cast<TRELK_CanvasData*>(canvas->type_data) : nullptr;
  if (!data || data->width <= 0 || data->height <= 0) return;
  auto clamp = [](int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
  x0 = clamp(x0, data->width);
  x1 = clamp(x1, data->width);
  y0 = clamp(y0, data->height);
  y1 = clamp(y1, data->height);
  int32_t left = x0 < x1 ? x0 : x1, right = x0 < x1 ? x1 : x0;
  int32_t top = y0 < y1 ? y0 : y1, bottom = y0 < y1 ? y1 : y0;
  // A rectangle wholly beyond one side collapses to nothing here: 120 to 130 on a width of 100
  // becomes 100 to 100.
  if (left == right || top == bottom) return;
  TRELK_Gfx_DrawFilledRectangle(root, TRELK_Coord_ToPixels(canvas->x, root->screen_width) + left,
                                TRELK_Coord_ToPixels(canvas->y, root->screen_height) + top, right - left, bottom - top,
                                0, colour, colour, TRELK_FILL_SOLID, 0);
}
