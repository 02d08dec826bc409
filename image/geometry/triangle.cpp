// The triangle rasteriser: textured triangles (spans sampled 5 x 5 from the
// texture) and solid triangles, in the build's fixed point.
#include "image/geometry/triangle.h"

#include <cmath>
#include <utility>

#include "image/geometry/rotate.h"

namespace {

using Fixed = Velmora_VIB_Fixed;
using U = Velmora_VIB_USample;
constexpr int kF = VELMORA_VIB_FIXED_BITS;

Fixed ToFixed(int64_t v) { return Fixed(U(v) << kF); }
// The right shift rounds down, not toward zero: -0.5 becomes -1, so a position just left of column
// 0 stays outside the image.
int64_t Whole(Fixed v) { return int64_t(v >> kF); }

struct Vertex {
  int64_t x, y, tx, ty;
};

// Sorted by y; vertices with equal y keep their order.
void SortByY(Vertex v[3]) {
  if (v[1].y < v[0].y) std::swap(v[0], v[1]);
  if (v[2].y < v[1].y) {
    std::swap(v[1], v[2]);
    if (v[1].y < v[0].y) std::swap(v[0], v[1]);
  }
}

// One triangle side walked row by row: the values at the current row and their change per row.
struct Edge {
  Fixed x, tx, ty, dx, dtx, dty;
  // Needs to.y greater than from.y, since rows is the divisor; the caller skips flat sides first.
  // A side from x 10 to x 13 over 2 rows gets dx 1.5.
  void Start(const Vertex& from, const Vertex& to) {
    const int64_t rows = to.y - from.y;
    x = ToFixed(from.x), tx = ToFixed(from.tx), ty = ToFixed(from.ty);
    dx = ToFixed(to.x - from.x) / Fixed(rows);
    dtx = ToFixed(to.tx - from.tx) / Fixed(rows);
    dty = ToFixed(to.ty - from.ty) / Fixed(rows);
  }
  void Step() { x = Fixed(U(x) + U(dx)), tx = Fixed(U(tx) + U(dtx)), ty = Fixed(U(ty) + U(dty)); }
};

}  // namespace

void Velmora_VIB_DrawTriangleTextured(Velmora_VIB* dst, const Velmora_VIB* texture, int32_t x1, int32_t y1, int32_t x2,
                                      int32_t y2, int32_t x3, int32_t y3, int32_t tx1, int32_t ty1, int32_t tx2,
                                      int32_t ty2, int32_t tx3, int32_t ty3) {
  Vertex v[3] = {{x1, y1, tx1, ty1}, {x2, y2, tx2, ty2}, {x3, y3, tx3, ty3}};
  SortByY(v);
  if (v[2].y == v[0].y) return;
  Edge longEdge, shortEdge;
  longEdge.Start(v[0], v[2]);
  for (int part = 0; part < 2; ++part) {
    const Vertex& from = v[part];
    const Vertex& to = v[part + 1];
    if (to.y == from.y) continue;
    shortEdge.Start(from, to);
    // The lower vertex's row is left out, so the middle row is drawn once: corners at y 2, 5 and 9
    // give rows 2 to 4, then 5 to 8. Both edges also step on rows outside the image, or later
    // spans would be displaced.
    for (int64_t row = from.y; row < to.y; ++row) {
      if (row >= 0 && row < dst->height)
        Velmora_VIB_Texture_DrawScanLine(dst, texture, shortEdge.x, longEdge.x, shortEdge.tx, longEdge.tx, shortEdge.ty,
                                         longEdge.ty, int32_t(row));
      shortEdge.Step();
      longEdge.Step();
    }
  }
}

void Velmora_VIB_Texture_DrawScanLine(Velmora_VIB* dst, const Velmora_VIB* texture, Fixed xa, Fixed xb, Fixed txa,
                                      Fixed txb, Fixed tya, Fixed tyb, int32_t row) {
  if (row < 0 || row >= dst->height) return;
  if (xb < xa) {
    std::swap(xa, xb);
    std::swap(txa, txb);
    std::swap(tya, tyb);
  }
  // The span is half-open: from 2.7 to 5.2, first is 2 and n is 3, covering columns 2, 3 and 4.
  // The return below also keeps 5 * n from being a zero divisor.
  const int64_t first = Whole(xa), n = Whole(xb) - first;
  if (n <= 0) return;
  Velmora_VIB_Sample* dp[4] = {dst->red, dst->green, dst->blue, dst->alpha};
  if (!texture) {
    for (int64_t k = 0; k < n; ++k) {
      const int64_t col = first + k;
      if (col < 0 || col >= dst->width) continue;
      for (Velmora_VIB_Sample* p : dp)
        if (p) p[Velmora_VIB_Index(dst, int32_t(col), row)] = 0;
    }
    return;
  }
  const Fixed dtx = Fixed((int64_t(txb) - int64_t(txa)) / (5 * n));
  const Fixed dty = Fixed((int64_t(tyb) - int64_t(tya)) / (5 * n));
  const Velmora_VIB_Sample* tp[4] = {texture->red, texture->green, texture->blue, texture->alpha};
  const int planes = (dst->alpha && texture->alpha) ? 4 : 3;
  for (int64_t k = 0; k < n; ++k) {
    const int64_t col = first + k;
    if (col < 0 || col >= dst->width) continue;
    // Computed from k instead of accumulated, so columns skipped by clipping do not shift the
    // texture.
    const Fixed tx0 = Fixed(U(txa) + U(5 * k) * U(dtx)), ty0 = Fixed(U(tya) + U(5 * k) * U(dty));
    uint32_t at[25];
    bool inside[25];
    for (int a = 0; a < 5; ++a)
      for (int b = 0; b < 5; ++b) {
        const Fixed tx = Fixed(U(tx0) + U(a) * U(dtx)), ty = Fixed(U(ty0) + U(b) * U(dty));
        const int64_t c = Whole(tx), r = Whole(ty);
        inside[5 * a + b] = tx >= 0 && ty >= 0 && c < texture->width && r < texture->height;
        at[5 * a + b] = inside[5 * a + b] ? Velmora_VIB_Index(texture, int32_t(c), int32_t(r)) : 0;
      }
    const uint32_t to = Velmora_VIB_Index(dst, int32_t(col), row);
    for (int p = 0; p < planes; ++p) {
      // Samples outside the texture add 0 but still count in the 25: with 10 inside, each 100, the
      // result is 1000 / 25 = 40.
      Velmora_VIB_Sample sum = 0;
      for (int s = 0; s < 25; ++s)
        if (inside[s]) sum = Velmora_VIB_Add2(sum, tp[p][at[s]]);
      dp[p][to] = sum / 25;
    }
  }
}

namespace {

// 2.5 gives 3 and 2.4 gives 2; for a negative z, z - t is not positive, so z just loses its
// fraction.
int64_t RoundHalfUp(double z) {
  const double t = std::trunc(z);
  const int64_t whole = int64_t(Velmora_VIB_Trunc(t));
  return z - t >= 0.5 ? whole + 1 : whole;
}

}  // namespace

void Velmora_VIB_DrawTriangleSolid(Velmora_VIB* dst, Velmora_VIB_Sample r, Velmora_VIB_Sample g, Velmora_VIB_Sample b,
                                   double x1, double y1, double x2, double y2, double x3, double y3) {
  Vertex v[3] = {{RoundHalfUp(x1), RoundHalfUp(y1), 0, 0},
                 {RoundHalfUp(x2), RoundHalfUp(y2), 0, 0},
                 {RoundHalfUp(x3), RoundHalfUp(y3), 0, 0}};
  SortByY(v);
  if (v[2].y == v[0].y) return;
  // x of a side at row y, computed afresh from its upper end and rounded down: from (0, 0) to (10,
  // 4), row 1 gives 2.5 and so 2. The two ends must differ in y.
  auto edgeAt = [](const Vertex& from, const Vertex& to, int64_t y) {
    return Whole(
        Fixed(U(ToFixed(from.x)) + U(Fixed(U(y - from.y) * U(ToFixed(to.x - from.x))) / Fixed(to.y - from.y))));
  };
  // Rows outside the destination draw nothing, so only those inside are visited.
  const int64_t top = v[0].y < 0 ? 0 : v[0].y;
  const int64_t bottom = v[2].y >= dst->height ? int64_t(dst->height) - 1 : v[2].y;
  for (int64_t y = top; y <= bottom; ++y) {
    const int64_t a = edgeAt(v[0], v[2], y);
    // The upper short side serves through the middle row unless it is flat. The lower one is
    // reached only when v[2].y exceeds v[1].y, so neither call divides by zero.
    const int64_t c = (y <= v[1].y && v[1].y > v[0].y) ? edgeAt(v[0], v[1], y) : edgeAt(v[1], v[2], y);
    const int64_t from = a < c ? a : c, to = a < c ? c : a;
    // Both end columns are drawn, as is the bottom row, unlike in the textured spans.
    for (int64_t x = from < 0 ? 0 : from; x <= to && x < dst->width; ++x) {
      const uint32_t at = Velmora_VIB_Index(dst, int32_t(x), int32_t(y));
      dst->red[at] = r;
      dst->green[at] = g;
      dst->blue[at] = b;
    }
  }
}
