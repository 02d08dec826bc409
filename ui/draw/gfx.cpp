// Frame-buffer primitives: lines, outlines, blended rectangles and the fill.
// Coordinates are absolute frame-buffer pixels; pixels outside the screen are
// skipped.
#include "ui/draw/gfx.h"

#include "ui/kit/trelk.h"

// Components must be 0 to 255, or they spill into the neighbouring field. (255, 128, 0) gives 31 *
// 2048 + 32 * 32 = 0xFC00.
uint32_t TRELK_Gfx_RGB2Pixel(uint32_t r, uint32_t g, uint32_t b) { return (r / 8) * 2048 + (g / 4) * 32 + b / 8; }

// Null means nothing to draw at this position, so callers test the pointer for each pixel.
static inline uint32_t* PixelAt(TRELK_Root* root, int32_t x, int32_t y) {
  if (!root->framebuffer || x < 0 || y < 0 || x >= root->screen_width || y >= root->screen_height) return nullptr;
  return root->framebuffer + int64_t(y) * root->pixels_per_row + x;
}

// Walks the longer axis one pixel at a time and leaves out the end point, so a line of length zero
// draws nothing. From (0,0) to (4,2) it draws (0,0), (1,1), (2,1) and (3,2).
template <bool kBlend>
static void Line(TRELK_Root* root, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
  int32_t dx = x1 - x0, dy = y1 - y0;
  int32_t sx = dx > 0 ? 1 : -1, sy = dy > 0 ? 1 : -1;
  int32_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  bool x_major = adx >= ady;
  int32_t major = x_major ? adx : ady, minor = x_major ? ady : adx;
  int32_t error = 2 * minor - major;
  int32_t x = x0, y = y0;
  uint32_t pixel = TRELK_Gfx_Expand(colour);
  for (int32_t i = 0; i < major; ++i) {
    // Clipping per pixel keeps the slope of a line that is partly off the screen.
    if (uint32_t* p = PixelAt(root, x, y))
      *p = kBlend ? TRELK_Gfx_Expand(TRELK_Gfx_Blend(colour, TRELK_Gfx_Reduce(*p))) : pixel;
    while (error >= 0) {
      if (x_major) y += sy;
      else x += sx;
      error -= 2 * major;
    }
    if (x_major) x += sx;
    else y += sy;
    error += 2 * minor;
  }
}

void TRELK_Gfx_DrawLine(TRELK_Root* root, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
  Line<false>(root, x0, y0, x1, y1, colour);
}

void TRELK_Gfx_DrawLineBlend(TRELK_Root* root, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
  Line<true>(root, x0, y0, x1, y1, colour);
}

// Each line omits its own end pixel. The horizontal edges therefore stop before column x1 - 1, and
// the vertical edges run to y1 so that the bottom row and the right-hand corners are covered.
template <bool kBlend>
static void Outline(TRELK_Root* root, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
  Line<kBlend>(root, x0, y0, x1 - 1, y0, colour);
  Line<kBlend>(root, x0, y0, x0, y1, colour);
  Line<kBlend>(root, x0, y1 - 1, x1 - 1, y1 - 1, colour);
  Line<kBlend>(root, x1 - 1, y0, x1 - 1, y1, colour);
}

void TRELK_Gfx_DrawRectangle(TRELK_Root* root, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
  Outline<false>(root, x0, y0, x1, y1, colour);
}

void TRELK_Gfx_DrawRectangleBlend(TRELK_Root* root, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
  Outline<true>(root, x0, y0, x1, y1, colour);
}

// Right and bottom edges are exclusive, and an empty range in either direction draws nothing.
void TRELK_Gfx_DrawRectangleFilledBlend(TRELK_Root* root, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                        uint32_t colour) {
  if (y0 >= y1) return;
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x)
      if (uint32_t* p = PixelAt(root, x, y)) *p = TRELK_Gfx_Expand(TRELK_Gfx_Blend(colour, TRELK_Gfx_Reduce(*p)));
}

// Takes a finished frame-buffer pixel, not a 5-6-5 colour. Cells between the screen width and the
// row length are left alone.
void TRELK_Gfx_FillFrameBuffer(TRELK_Root* root, uint32_t pixel) {
  if (!root->framebuffer) return;
  for (int32_t y = 0; y < root->screen_height; ++y) {
    uint32_t* row = root->framebuffer + int64_t(y) * root->pixels_per_row;
    for (int32_t x = 0; x < root->screen_width; ++x) row[x] = pixel;
  }
}
