// The one rectangle painter behind panels, popups, overlays, focus rings and
// scroll bars: solid, bordered, blended, gradient, bevel, gloss and XOR, with
// optional curved corners. Pixels outside the screen are skipped.
#include "ui/draw/gfx_rectangle.h"

#include <cstring>

#include "host/mem.h"
#include "ui/kit/trelk.h"

namespace {

// These give channels on an 8-bit scale with the low bits zero, so full red is 248 and full green
// 252. They are signed because the gradients subtract them.
inline int32_t Red8(uint32_t v) { return int32_t((v & 0xF800) >> 8); }
inline int32_t Green8(uint32_t v) { return int32_t((v & 0x07E0) >> 3); }
inline int32_t Blue8(uint32_t v) { return int32_t((v & 0x1F) << 3); }

// One row of the frame buffer clipped to the screen: pixels [from, to) of row y.
struct Row {
  uint32_t* pixels = nullptr;  // pixel x is pixels[x]
  int32_t from = 0, to = 0;
};

// A row off the screen yields null pixels. A span outside the columns yields from >= to instead,
// so callers have to allow for both.
Row ClipRow(TRELK_Root* root, int32_t y, int32_t left, int32_t right) {
  Row row;
  if (!root->framebuffer || y < 0 || y >= root->screen_height) return row;
  row.pixels = root->framebuffer + int64_t(y) * root->pixels_per_row;
  row.from = left < 0 ? 0 : left;
  row.to = right > root->screen_width ? root->screen_width : right;
  return row;
}

void PutPixel(TRELK_Root* root, int32_t x, int32_t y, uint32_t pixel) {
  Row row = ClipRow(root, y, x, x + 1);
  if (row.pixels && row.from < row.to) row.pixels[x] = pixel;
}

// Panels and canvases fill whole screens of rows: the first pixels one by
// one, then the filled part copied after itself, doubling, with the C
// library's block copy (as quick as vector stores where the compiler makes
// them, and checked once per block rather than once per pixel where the
// build checks every access).
void FillRow(TRELK_Root* root, int32_t y, int32_t left, int32_t right, uint32_t pixel) {
  Row row = ClipRow(root, y, left, right);
  if (!row.pixels || row.from >= row.to) return;
  uint32_t* p = row.pixels + row.from;
  const size_t n = size_t(row.to - row.from);
  size_t filled = n < 16 ? n : 16;
  for (size_t i = 0; i < filled; ++i) p[i] = pixel;
  while (filled < n) {
    // Copying at most what is already filled keeps source and target apart, as memcpy requires.
    // For 100 pixels the filled part grows 16, 32, 64, 100.
    const size_t copied = filled < n - filled ? filled : n - filled;
    std::memcpy(p + filled, p, copied * sizeof(uint32_t));
    filled += copied;
  }
}

// Applying the same XOR a second time restores the row.
void XorRow(TRELK_Root* root, int32_t y, int32_t left, int32_t right, uint32_t pixel) {
  Row row = ClipRow(root, y, left, right);
  if (!row.pixels) return;
  for (int32_t x = row.from; x < row.to; ++x) row.pixels[x] ^= pixel;
}

void BlendRow(TRELK_Root* root, int32_t y, int32_t left, int32_t right, uint32_t colour) {
  Row row = ClipRow(root, y, left, right);
  if (!row.pixels) return;
  for (int32_t x = row.from; x < row.to; ++x)
    row.pixels[x] = TRELK_Gfx_Expand(TRELK_Gfx_Blend(colour, TRELK_Gfx_Reduce(row.pixels[x])));
}

// Square-cornered gradient with full 8-bit precision per row.
void FastGradient(TRELK_Root* root, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c1, uint32_t c2) {
  // Also guards the divisions by h below.
  if (h <= 0) return;
  // The channels carry 15 fraction bits. Red from 0 to 248 over 4 rows steps by 62 and paints 0,
  // 62, 124, 186: the first row has exactly c1, and the last stops one step short of c2.
  int32_t R = Red8(c1) << 15, G = Green8(c1) << 15, B = Blue8(c1) << 15;
  int32_t sR = ((Red8(c2) - Red8(c1)) * 32768) / h;
  int32_t sG = ((Green8(c2) - Green8(c1)) * 32768) / h;
  int32_t sB = ((Blue8(c2) - Blue8(c1)) * 32768) / h;
  for (int32_t i = 0; i < h; ++i) {
    uint32_t pixel = (uint32_t(R >> 15) << 16) | (uint32_t(G >> 15) << 8) | uint32_t(B >> 15);
    FillRow(root, y + i, x, x + w, pixel);
    R += sR;
    G += sG;
    B += sB;
  }
}

// Insets of the rows of a corner of radius r (midpoint circle); rows r and
// below keep the full width.
void CornerInsets(int32_t r, int32_t* inset) {
  // The array needs r + 1 entries, because index r is cleared and can be written again below. A
  // radius of 4 yields the insets 3, 1, 1, 0, 0.
  for (int32_t j = 0; j <= r; ++j) inset[j] = 0;
  int32_t X = r, k = 0, d = 1 - r;
  while (k < X) {
    if (d >= 0) {
      X -= 1;
      d -= 2 * X;
    }
    // Each step fills two rows, one from each half of the quarter circle. A row reached more than
    // once along the flat part keeps the last, smallest inset.
    inset[r - X] = r - 1 - k;
    inset[r - 1 - k] = r - X;
    d += 2 * k + 3;
    k += 1;
  }
}

void PaintSolid(TRELK_Root* root, int32_t y, int32_t h, const int32_t* left, const int32_t* right, uint32_t c1,
                uint32_t c2) {
  // Equal colours mean no border. Otherwise the first and last rows are painted wholly in the
  // border colour and the others get one border pixel at each end, following the curved edges.
  uint32_t fill = TRELK_Gfx_Expand(c1), border = TRELK_Gfx_Expand(c2);
  for (int32_t i = 0; i < h; ++i) {
    if (left[i] >= right[i]) continue;
    FillRow(root, y + i, left[i], right[i], fill);
    if (c1 == c2) continue;
    if (i == 0 || i == h - 1) {
      FillRow(root, y + i, left[i], right[i], border);
    } else {
      PutPixel(root, left[i], y + i, border);
      PutPixel(root, right[i] - 1, y + i, border);
    }
  }
}

void PaintGradient(TRELK_Root* root, int32_t y, int32_t h, const int32_t* left, const int32_t* right, uint32_t c1,
                   uint32_t c2, bool bevel) {
  // The shifts are chosen so that a further shift by 15 gives 5-6-5 fields directly: red 248
  // becomes 31 and green 252 becomes 63. The caller must pass h > 0, since the steps divide by it.
  int32_t R = Red8(c1) << 12, G = Green8(c1) << 13, B = Blue8(c1) << 12;
  int32_t sR = ((Red8(c2) - Red8(c1)) * 4096) / h;
  int32_t sG = ((Green8(c2) - Green8(c1)) * 8192) / h;
  int32_t sB = ((Blue8(c2) - Blue8(c1)) * 4096) / h;
  for (int32_t i = 0; i < h; ++i) {
    uint32_t V = (uint32_t(R >> 15) << 11) | (uint32_t(G >> 15) << 5) | uint32_t(B >> 15);
    if (left[i] < right[i]) {
      if (!bevel) {
        FillRow(root, y + i, left[i], right[i], TRELK_Gfx_Expand(V));
      } else {
        // Both edge pixels mix the row's colour with about half of itself, which darkens them to
        // roughly three quarters. A red of 31 gives 15 here and 23 after blending.
        uint32_t W = (uint32_t(R >> 16) << 11) | (uint32_t(G >> 16) << 5) | uint32_t(B >> 16);
        uint32_t X = (uint32_t(((R >> 1) + 15) >> 15) << 11) | (uint32_t(((G >> 1) + 31) >> 15) << 5) |
                     uint32_t(((B >> 1) + 15) >> 15);
        FillRow(root, y + i, left[i] + 1, right[i] - 1, TRELK_Gfx_Expand(V));
        PutPixel(root, left[i], y + i, TRELK_Gfx_Expand(TRELK_Gfx_Blend(V, W)));
        PutPixel(root, right[i] - 1, y + i, TRELK_Gfx_Expand(TRELK_Gfx_Blend(V, X)));
      }
    }
    // The colour advances even for rows whose span is empty, so the gradient stays tied to the
    // height.
    R += sR;
    G += sG;
    B += sB;
  }
}

// Lays a tint over the upper half of what is already on the screen, from row 3 to row h / 2 - 1,
// and paints no base of its own. Heights below 8 are left unchanged.
void PaintGloss(TRELK_Root* root, int32_t y, int32_t h, int32_t r, const int32_t* left, const int32_t* right,
                uint32_t c2) {
  if (h < 8) return;
  int32_t a = 0x14000 / h;
  int32_t k = int32_t((int64_t(r) << 15) / (int64_t(h) * h));
  int32_t sG = ((Green8(c2) - 255) * 32768) / h;
  int32_t sB = ((Blue8(c2) - 255) * 32768) / h;
  int32_t sA = -0x260000 / h;
  // The side inset s grows by v, and v itself grows by k on each row, so the edges of the tint
  // curve inwards. A larger radius gives a larger k and a stronger curve.
  int32_t v = a, s = 4 * a;
  // Values start as if three rows had already passed, to match the loop. A is the weight of the
  // existing pixel out of 255: with h = 40 it falls from 242 at row 3 to 211 at row 19, so the
  // tint grows stronger downwards.
  int32_t G = 3 * sG + (255 << 15), B = 3 * sB + (255 << 15), A = 3 * sA + (248 << 15);
  for (int32_t i = 3; i <= h / 2 - 1; ++i) {
    v += k;
    int32_t inset = s >> 15;
    int32_t alpha = A >> 15, beta = 255 - alpha, hG = G >> 15, hB = B >> 15;
    Row row = ClipRow(root, y + i, left[i] + inset, right[i] - inset - 1);
    if (row.pixels) {
      for (int32_t x = row.from; x < row.to; ++x) {
        uint32_t c = TRELK_Gfx_Reduce(row.pixels[x]);
        // The weights add up to 255, so the sum is at most 255 * 255. Shifting by 11 then leaves
        // at most 31 and shifting by 10 at most 63, which fits the 5-6-5 fields.
        uint32_t red = uint32_t(Red8(c) * alpha + hB * beta) >> 11;
        uint32_t green = uint32_t(Green8(c) * alpha + hG * beta) >> 10;
        uint32_t blue = uint32_t(Blue8(c) * alpha + hB * beta) >> 11;
        row.pixels[x] = TRELK_Gfx_Expand(((red << 11) | (green << 5) | blue) & 0xFFFF);
      }
    }
    G += sG;
    B += sB;
    s += v;
    A += sA;
  }
}

}  // namespace

// Square-cornered plain, XOR and gradient fills go straight to the row painters without
// allocating. All other cases build a left and a right edge for each row, narrow them at the
// chosen corners and pass them to the painter for the type.
void TRELK_Gfx_DrawFilledRectangle(TRELK_Root* root, int32_t x, int32_t y, int32_t w, int32_t h, int32_t r, uint32_t c1,
                                   uint32_t c2, int type, int corners) {
  // A radius without corner flags counts as square. For gradients this choice also affects
  // shading: the square path keeps 8 bits per channel, the curved one rounds down to 5-6-5.
  if (corners == 0 || r == 0) {
    if (type == TRELK_FILL_SOLID && c1 == c2) {
      uint32_t pixel = TRELK_Gfx_Expand(c1);
      for (int32_t i = 0; i < h; ++i) FillRow(root, y + i, x, x + w, pixel);
      return;
    }
    if (type == TRELK_FILL_XOR) {
      uint32_t pixel = TRELK_Gfx_Expand(c1);
      for (int32_t i = 0; i < h; ++i) XorRow(root, y + i, x, x + w, pixel);
      return;
    }
    if (type == TRELK_FILL_GRADIENT) {
      FastGradient(root, x, y, w, h, c1, c2);
      return;
    }
  }
  // The gradient and gloss painters divide by h, so empty heights must stop here.
  if (h <= 0 || w < 1) return;
  if (type > TRELK_FILL_GLOSS) return;  // XOR with curved corners, unknown types
  if (h > (1 << 24)) return;            // far beyond any screen

  auto* left = static_cast<int32_t*>(HOST_Mem_Allocate(uint32_t(h) * 4));
  auto* right = static_cast<int32_t*>(HOST_Mem_Allocate(uint32_t(h) * 4));
  if (!left || !right) {
    // One of the two may have been allocated although the other failed.
    HOST_Mem_Free(left);
    HOST_Mem_Free(right);
    return;
  }
  for (int32_t i = 0; i < h; ++i) {
    left[i] = x;
    right[i] = x + w;
  }
  if (r < 0) r = 0;
  // Keeps the top and bottom corners from meeting: with h = 20 a radius of 15 becomes 9. With h =
  // 1 the result is -1, which the next line turns into 0.
  if (r >= h / 2) r = h / 2 - 1;
  if (h < 2 || r < 0) r = 0;

  if (r > 0 && corners) {
    auto* inset = static_cast<int32_t*>(HOST_Mem_Allocate(uint32_t(r + 1) * 4));
    // Without memory for the insets the rectangle is still painted, with square corners.
    if (inset) {
      CornerInsets(r, inset);
      for (int32_t j = 0; j < r; ++j) {
        // The bottom rows use the same insets in mirrored order, counted up from the last row.
        int32_t top = j, bottom = h - 1 - j;
        if (corners & TRELK_CORNER_TOPLEFT) left[top] = x + inset[j];
        if (corners & TRELK_CORNER_TOPRIGHT) right[top] = x + w - inset[j];
        if (corners & TRELK_CORNER_BOTTOMLEFT) left[bottom] = x + inset[j];
        if (corners & TRELK_CORNER_BOTTOMRIGHT) right[bottom] = x + w - inset[j];
      }
      HOST_Mem_Free(inset);
    }
  }

  switch (type) {
    case TRELK_FILL_SOLID:
      PaintSolid(root, y, h, left, right, c1, c2);
      break;
    case TRELK_FILL_BLEND:
      for (int32_t i = 0; i < h; ++i)
        if (left[i] < right[i]) BlendRow(root, y + i, left[i], right[i], c1);
      break;
    case TRELK_FILL_GRADIENT:
    case TRELK_FILL_BEVEL:
      PaintGradient(root, y, h, left, right, c1, c2, type == TRELK_FILL_BEVEL);
      break;
    case TRELK_FILL_GLOSS:
      PaintGloss(root, y, h, r, left, right, c2);
      break;
    default:
      break;
  }
  HOST_Mem_Free(left);
  HOST_Mem_Free(right);
}
