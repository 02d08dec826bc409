// The mask editor's edits on a mask image: invert, lines, lasso rows, the
// flood fills and the blob tools, and the mask's log entry.
//
// The fills keep their work list in one growing array (last pushed, first
// taken) rather than recursing or allocating per pixel, so a fill over the
// whole picture needs neither a deep call stack nor millions of small blocks.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/log/base64.h"
#include "formats/png.h"
#include "image/core/workers.h"
#include "tools/extract/extract.h"

namespace {

// Edits mask images in place, except that inverting builds a new one. Red alone decides whether a
// pixel is selected, and writes put one value into red, green and blue, so the planes agree. A
// lasso runs in two stages: DrawLine gathers the leftmost and rightmost column of each row while
// plotting, and LassoFill then fills between them. The flood fills use the mask itself as their
// record of visited pixels, whereas the blob tools walk an unchanged clone and write to the mask.
struct Point {
  int32_t x, y;
};

inline bool Inside(const Velmora_VIB* m, int32_t x, int32_t y) {
  return x >= 0 && y >= 0 && x < m->width && y < m->height;
}

inline void SetAt(Velmora_VIB* m, uint32_t i, Velmora_VIB_Sample v) { m->red[i] = m->green[i] = m->blue[i] = v; }

// Pushes the four neighbours in the order (x-1, y), (x+1, y), (x, y-1),
// (x, y+1): (x, y+1) is taken next. Neighbours outside are never pushed.
inline void PushNeighbours(const Velmora_VIB* m, std::vector<Point>& stack, int32_t x, int32_t y) {
  // A pixel can be on the stack several times, once for each neighbour that pushed it, so callers
  // test it when it is taken, not here.
  if (x > 0) stack.push_back({x - 1, y});
  if (x + 1 < m->width) stack.push_back({x + 1, y});
  if (y > 0) stack.push_back({x, y - 1});
  if (y + 1 < m->height) stack.push_back({x, y + 1});
}

// Walks the 4-connected pixels from (x, y) whose red sample is nonzero in
// `blob`, each once, calling visit(x, y, index) for every one.
template <typename Visit>
void WalkBlob(const Velmora_VIB* blob, int32_t x, int32_t y, Visit visit) {
  if (!Inside(blob, x, y) || blob->red[Velmora_VIB_Index(blob, x, y)] == 0) return;
  std::vector<uint8_t> seen(size_t(blob->width) * size_t(blob->height), 0);
  std::vector<Point> stack;
  stack.push_back({x, y});
  while (!stack.empty()) {
    const Point p = stack.back();
    stack.pop_back();
    const size_t s = size_t(p.y) * size_t(blob->width) + size_t(p.x);
    const uint32_t i = Velmora_VIB_Index(blob, p.x, p.y);
    if (seen[s] || blob->red[i] == 0) continue;
    seen[s] = 1;
    visit(p.x, p.y, i);
    PushNeighbours(blob, stack, p.x, p.y);
  }
}

// The weights add up to 1 and the sum is truncated: (100, 200, 50) gives 33.3 + 66.8 + 16.65 =
// 116.75, so 116.
inline double Grey(Velmora_VIB_Sample r, Velmora_VIB_Sample g, Velmora_VIB_Sample b) {
  return std::trunc(0.333 * double(r) + 0.334 * double(g) + 0.333 * double(b));
}

}  // namespace

bool Velmora_Extract_IsFull(const Velmora_VIB* mask) {
  if (!mask) return false;
  for (int32_t y = 0; y < mask->height; ++y) {
    const Velmora_VIB_Sample* row = mask->red + Velmora_VIB_Index(mask, 0, y);
    for (int32_t x = 0; x < mask->width; ++x)
      if (row[x] == 0) return false;
  }
  return true;
}

bool Velmora_Extract_IsEmpty(const Velmora_VIB* mask) {
  if (!mask) return true;
  for (int32_t y = 0; y < mask->height; ++y) {
    const Velmora_VIB_Sample* row = mask->red + Velmora_VIB_Index(mask, 0, y);
    for (int32_t x = 0; x < mask->width; ++x)
      if (row[x] != 0) return false;
  }
  return true;
}

// Returns a new image that the caller frees. The result has two levels whatever the input: a
// sample of 0 becomes the maximum and any other becomes 0, so inverting twice raises partial
// values to the maximum.
Velmora_VIB* Velmora_Extract_Invert(const Velmora_VIB* mask) {
  if (!mask) return nullptr;
  // Each colour plane is written once, a band of rows per worker, where the
  // new pages are first touched too: on a large image this runs under the
  // mask editor's button press. The other planes are copied as they are.
  Velmora_VIB* out = mask->alpha || mask->lum ? Velmora_VIB_Clone(mask) : Velmora_VIB_CloneHeaderOnly(mask);
  if (!out) Velmora_VIB_OutOfMemory();
  if (!out->red) {
    out->red = Velmora_VIB_PlaneNew(out);
    out->green = Velmora_VIB_PlaneNew(out);
    out->blue = Velmora_VIB_PlaneNew(out);
  }
  Velmora_VIB_Workers_ForBands(mask->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      for (int32_t x = 0; x < mask->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(mask, x, y);
        SetAt(out, i, mask->red[i] == 0 ? mask->maxValue : 0);
      }
      for (int32_t x = mask->width; x < mask->stride; ++x) {  // beyond the width, as in a copy
        const uint32_t i = Velmora_VIB_Index(mask, x, y);
        out->red[i] = mask->red[i], out->green[i] = mask->green[i], out->blue[i] = mask->blue[i];
      }
    }
  });
  return out;
}

void Velmora_Extract_Put(Velmora_VIB* mask, int32_t x, int32_t y, bool set) {
  if (!mask || !Inside(mask, x, y)) return;
  SetAt(mask, Velmora_VIB_Index(mask, x, y), set ? mask->maxValue : 0);
}

// Bresenham's line, both ends included. `left` and `right` are optional row extents with an entry
// for each mask row; the caller must start them with left above right, as plotting only widens
// them. They are widened for clearing lines too, and pixels outside the mask change nothing.
void Velmora_Extract_DrawLine(Velmora_VIB* mask, int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool set,
                              int32_t* left, int32_t* right) {
  if (!mask) return;
  auto plot = [&](int32_t x, int32_t y) {
    if (!Inside(mask, x, y)) return;
    Velmora_Extract_Put(mask, x, y, set);
    if (left && right) {
      if (x < left[y]) left[y] = x;
      if (x > right[y]) right[y] = x;
    }
  };
  // Doubled deltas in 64 bits: coordinates come from the view, clamped, but
  // the arithmetic stays defined for any int32 pair.
  const int64_t dx2 = 2 * std::llabs(int64_t(x1) - x0), dy2 = 2 * std::llabs(int64_t(y1) - y0);
  const int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int32_t x = x0, y = y0;
  plot(x, y);
  if (dx2 < dy2) {
    if (y0 == y1) return;
    int64_t e = dx2 - (dy2 >> 1);
    do {
      if (e > 0 || (e == 0 && sy == 1)) {
        x += sx;
        e -= dy2;
      }
      y += sy;
      e += dx2;
      plot(x, y);
    } while (y != y1);
  } else {
    // Both deltas are 0 here: without this return the do loop would step away from x1 before
    // testing for it.
    if (x0 == x1) return;
    int64_t e = dy2 - (dx2 >> 1);
    do {
      // A tie moves y only when walking right, so a line covers the same pixels in both
      // directions: (0,0) to (4,2) and back both give (0,0), (1,1), (2,1), (3,2), (4,2).
      if (e > 0 || (e == 0 && sx == 1)) {
        y += sy;
        e -= dx2;
      }
      x += sx;
      e += dy2;
      plot(x, y);
    } while (x != x1);
  }
}

void Velmora_Extract_LassoFill(Velmora_VIB* mask, const int32_t* left, const int32_t* right, bool set) {
  if (!mask || !left || !right) return;
  for (int32_t y = 0; y < mask->height; ++y) {
    if (left[y] > right[y]) continue;
    // Both ends are inclusive. With a width of 100, an extent of -5 to 120 becomes 0 to 99; one
    // wholly outside leaves a above b and fills nothing.
    const int32_t a = left[y] < 0 ? 0 : left[y], b = right[y] >= mask->width ? mask->width - 1 : right[y];
    for (int32_t x = a; x <= b; ++x) Velmora_Extract_Put(mask, x, y, set);
  }
}

// Each pixel is compared with the start pixel, not with its neighbour, so a slow gradient cannot
// carry the fill away. Pixels already selected stop it, and a start on one changes nothing.
void Velmora_Extract_FloodFillOn(Velmora_VIB* mask, const Velmora_VIB* compare, int32_t x, int32_t y,
                                 int32_t criterion) {
  if (!mask || !compare || !Inside(mask, x, y) || !Inside(compare, x, y)) return;
  // The walk is bounded by the mask only, so the sizes must match before its coordinates may index
  // `compare`.
  if (compare->width != mask->width || compare->height != mask->height) return;
  const uint32_t s = Velmora_VIB_Index(compare, x, y);
  const Velmora_VIB_Sample rs = compare->red[s], gs = compare->green[s], bs = compare->blue[s];
  const double ls = Grey(rs, gs, bs);
  const double m = double(mask->maxValue);
  auto accept = [&](Velmora_VIB_Sample r, Velmora_VIB_Sample g, Velmora_VIB_Sample b) {
    switch (criterion) {
      case VELMORA_FILL_BRIGHTER:
        return r >= rs && g >= gs && b >= bs;
      case VELMORA_FILL_DARKER:
        return r <= rs && g <= gs && b <= bs;
      case VELMORA_FILL_COLOUR: {
        const double l = Grey(r, g, b);
        // Compares blue and red less grey, so brightness alone matters little: (200, 100, 100) has
        // grey 133 and (300, 200, 200) has 233, and both give -33 and 67.
        return std::fabs((double(bs) - ls) - (double(b) - l)) < 0.066 * m &&
               std::fabs((double(rs) - ls) - (double(r) - l)) < 0.066 * m;
      }
      case VELMORA_FILL_LUMINANCE:
        return std::fabs(ls - Grey(r, g, b)) < 0.033 * m;
      default:
        return false;
    }
  };
  std::vector<Point> stack;
  stack.push_back({x, y});
  while (!stack.empty()) {
    const Point p = stack.back();
    stack.pop_back();
    const uint32_t i = Velmora_VIB_Index(mask, p.x, p.y);
    if (mask->red[i] != 0) continue;
    const uint32_t c = Velmora_VIB_Index(compare, p.x, p.y);
    if (!accept(compare->red[c], compare->green[c], compare->blue[c])) continue;
    SetAt(mask, i, mask->maxValue);
    PushNeighbours(mask, stack, p.x, p.y);
  }
}

// With `full` the position is ignored and the whole mask cleared; otherwise the 4-connected area
// around it goes, whatever its nonzero values.
void Velmora_Extract_FloodFillOff(Velmora_VIB* mask, int32_t x, int32_t y, bool full) {
  if (!mask) return;
  if (full) {
    for (int32_t yy = 0; yy < mask->height; ++yy)
      for (int32_t xx = 0; xx < mask->width; ++xx) SetAt(mask, Velmora_VIB_Index(mask, xx, yy), 0);
    return;
  }
  if (!Inside(mask, x, y)) return;
  std::vector<Point> stack;
  stack.push_back({x, y});
  while (!stack.empty()) {
    const Point p = stack.back();
    stack.pop_back();
    const uint32_t i = Velmora_VIB_Index(mask, p.x, p.y);
    if (mask->red[i] == 0) continue;
    SetAt(mask, i, 0);
    PushNeighbours(mask, stack, p.x, p.y);
  }
}

void Velmora_Extract_GrowBlob(Velmora_VIB* mask, int32_t x, int32_t y, bool full) {
  if (!mask || full) return;
  // The walk reads the clone; on the mask itself it would follow the pixels just added and spread
  // over the picture. A single pixel becomes a cross of five.
  Velmora_VIB* blob = Velmora_VIB_Clone(mask);
  const Velmora_VIB_Sample top = mask->maxValue;
  WalkBlob(blob, x, y, [&](int32_t px, int32_t py, uint32_t i) {
    SetAt(mask, i, top);
    if (px > 0) SetAt(mask, i - 1, top);
    if (px + 1 < mask->width) SetAt(mask, i + 1, top);
    if (py > 0) SetAt(mask, Velmora_VIB_Index(mask, px, py - 1), top);
    if (py + 1 < mask->height) SetAt(mask, Velmora_VIB_Index(mask, px, py + 1), top);
  });
  Velmora_VIB_Free(blob);
}

// Edges are judged on the clone, else each cleared pixel would expose the next. The picture's
// border is no edge; a 3 x 3 block away from it keeps only its centre.
void Velmora_Extract_ShrinkBlob(Velmora_VIB* mask, int32_t x, int32_t y, bool full) {
  if (!mask || full) return;
  Velmora_VIB* reference = Velmora_VIB_Clone(mask);
  const Velmora_VIB_Sample* r = reference->red;
  WalkBlob(reference, x, y, [&](int32_t px, int32_t py, uint32_t i) {
    const bool edge = (px > 0 && r[i - 1] == 0) || (px + 1 < mask->width && r[i + 1] == 0) ||
                      (py > 0 && r[Velmora_VIB_Index(mask, px, py - 1)] == 0) ||
                      (py + 1 < mask->height && r[Velmora_VIB_Index(mask, px, py + 1)] == 0);
    if (edge) SetAt(mask, i, 0);
  });
  Velmora_VIB_Free(reference);
}

// Returns a malloc'd string for the caller to free, or null for a missing or empty mask and when
// encoding or allocation fails.
char* Velmora_Extract_MaskLogEntry(const Velmora_VIB* mask) {
  if (!mask || mask->width <= 0 || mask->height <= 0) return nullptr;
  if (Velmora_Extract_IsEmpty(mask)) return nullptr;
  unsigned char* png = nullptr;
  size_t pngSize = 0;
  if (!Velmora_VIB_EncodePNG(mask, &png, &pngSize)) return nullptr;
  size_t textLength = 0;
  char* text = base64_encode(png, pngSize, &textLength);
  std::free(png);
  if (!text) return nullptr;
  static const char kHead[] = "Mask used (BASE64 PNG encoded)\n\n";
  static const char kTail[] = "\n\n";
  // sizeof counts the terminator, hence the - 1. A text of 100 characters takes 32 + 100 + 2 + 1 =
  // 135 bytes.
  const size_t head = sizeof kHead - 1, tail = sizeof kTail - 1;
  char* entry = static_cast<char*>(std::malloc(head + textLength + tail + 1));
  if (entry) {
    std::memcpy(entry, kHead, head);
    std::memcpy(entry + head, text, textLength);
    std::memcpy(entry + head + textLength, kTail, tail + 1);
  }
  std::free(text);
  return entry;
}
