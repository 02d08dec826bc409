// Picture view drawing: the visible part of the image, nearest-neighbour, read
// straight from the image planes and written straight into the frame buffer
// through the display table. Only the samples under canvas pixels are read,
// so the cost follows the view's size, not the image's.
#include "ui/widgets/picture_view_draw.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "image/core/workers.h"
#include "ui/widgets/picture_view.h"

namespace {

// v / 256 for every 16-bit value: the table used when the shell has none.
const uint8_t* IdentityTable() {
  static const std::array<uint8_t, TRELK_DISPLAY_TABLE_SIZE> table = [] {
    std::array<uint8_t, TRELK_DISPLAY_TABLE_SIZE> t{};
    for (uint32_t v = 0; v < TRELK_DISPLAY_TABLE_SIZE; ++v) t[v] = uint8_t(v >> 8);
    return t;
  }();
  return table.data();
}

// Turns samples of b bits into 16-bit table indexes. Samples below 0 or above
// the depth's maximum are held at the ends of the table, so that no sample can
// index past it or spill into a neighbouring colour byte.
struct SampleToScreen {
  const uint8_t* table;
  int64_t top;  // 2^b - 1
  int right;    // shift down to 16 bits (b > 16)
  int left;     // shift up to 16 bits (b < 16)

  SampleToScreen(const uint8_t* t, int bits) : table(t) {
    if (bits > 62) bits = 62;
    top = (int64_t(1) << bits) - 1;
    right = bits > 16 ? bits - 16 : 0;
    left = bits < 16 ? 16 - bits : 0;
  }
  uint32_t operator()(Velmora_VIB_Sample s) const {
    const int64_t v = std::min<int64_t>(std::max<int64_t>(s, 0), top);
    return table[(v >> right) << left];
  }
};

// Canvas columns (or rows) to image columns (rows): (start + g + i) * 100 / zoom,
// truncated toward zero; -1 outside 0 .. extent - 1.
void MapAxis(int64_t start, int64_t g, int64_t zoom, int32_t extent, int32_t count, std::vector<int32_t>* out) {
  out->resize(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    int64_t v = (start + g + i) * 100 / zoom;
    (*out)[size_t(i)] = v >= 0 && v < extent ? int32_t(v) : -1;
  }
}

// White lines just outside the image's edges when it is smaller than the
// canvas. Truncation toward zero widens the first image column and row by
// up to ceil(zoom / 100) - 1 canvas pixels on the left and top, and a zoomed
// size that is not whole widens the last ones: the lines sit beyond both, so
// they never cover image pixels.
void FrameLines(uint32_t* pixels, int32_t per_row, int32_t cw, int32_t ch, int64_t zoom, int64_t iw, int64_t ih,
                int64_t gx, int64_t gy, int64_t sx, int64_t sy) {
  const uint32_t white = 0xFFFFFF;
  const int64_t s = (zoom + 99) / 100;
  const int64_t ew = (iw * zoom + 99) / 100, eh = (ih * zoom + 99) / 100;
  auto put = [&](int64_t x, int64_t y) {
    if (x >= 0 && y >= 0 && x < cw && y < ch) pixels[size_t(y) * size_t(per_row) + size_t(x)] = white;
  };
  if (gy < 0) {
    const int64_t from = std::max(-s - gx, sx) - sx, to = std::min(ew + 1 - gx, sx + cw) - sx;
    for (int64_t row : {-s - gy, eh - gy})
      for (int64_t x = std::max<int64_t>(from, 0); x < to && x < cw; ++x) put(x, row);
  }
  if (gx < 0) {
    const int64_t from = std::max(-s - gy, sy) - sy, to = std::min(eh + 1 - gy, sy + ch) - sy;
    for (int64_t column : {-s - gx, ew - gx})
      for (int64_t y = std::max<int64_t>(from, 0); y < to && y < ch; ++y) put(column, y);
  }
}

// One row's pixels that show the image; with kMask, pixels whose mask sample
// is nonzero are drawn at half brightness plus 127 in green.
template <bool kMask>
void DrawRun(uint32_t* out, const int32_t* column, int32_t from, int32_t to, const Velmora_VIB_Sample* r,
             const Velmora_VIB_Sample* g, const Velmora_VIB_Sample* b, const Velmora_VIB_Sample* m,
             const SampleToScreen& screen) {
  for (int32_t i = from; i < to; ++i) {
    const int32_t x = column[i];
    const uint32_t R = screen(r[x]), G = screen(g[x]), B = screen(b[x]);
    if (kMask && m[x] != 0) out[i] = ((R >> 1) << 16) + ((G >> 1) << 8) + (B >> 1) + 0x7F00;
    else out[i] = (R << 16) | (G << 8) | B;
  }
}

// What every row of one drawing shares.
struct Frame {
  uint32_t* pixels;
  int32_t per_row, cw;
  const int32_t* rows;    // image row of each canvas row, -1 outside
  const int32_t* column;  // image column of each canvas column, -1 outside
  int32_t inside_from, inside_to;
  uint32_t background;
  const Velmora_VIB* image;
  const Velmora_VIB* mask;
  size_t stride;
  const SampleToScreen* screen;
};

// Canvas rows [first, end).
void DrawRows(const Frame& f, int32_t first, int32_t end) {
  for (int32_t j = first; j < end; ++j) {
    uint32_t* out = f.pixels + size_t(j) * size_t(f.per_row);
    const int32_t y = f.rows[j];
    if (y < 0) {
      std::fill(out, out + f.cw, f.background);
      continue;
    }
    std::fill(out, out + f.inside_from, f.background);
    std::fill(out + f.inside_to, out + f.cw, f.background);
    const Velmora_VIB_Sample* r = f.image->red + size_t(y) * f.stride;
    const Velmora_VIB_Sample* g = f.image->green + size_t(y) * f.stride;
    const Velmora_VIB_Sample* b = f.image->blue + size_t(y) * f.stride;
    if (f.mask)
      DrawRun<true>(out, f.column, f.inside_from, f.inside_to, r, g, b,
                    f.mask->red + size_t(y) * size_t(uint32_t(f.mask->stride)), *f.screen);
    else DrawRun<false>(out, f.column, f.inside_from, f.inside_to, r, g, b, nullptr, *f.screen);
  }
}

// Views of at least this many canvas pixels are drawn in row bands on the workers.
constexpr int64_t kBandedPixels = 1 << 16;

struct BandJob {
  const Frame* frame;
  int32_t first, end;
};

// A large view is drawn in bands of rows on the workers, but only while they
// are idle: the window must not wait for a job's workers. Without room for the
// records the rows are drawn here.
void DrawAllRows(const Frame& f, int32_t ch) {
  if (int64_t(f.cw) * ch < kBandedPixels || !Velmora_VIB_Workers_Idle()) {
    DrawRows(f, 0, ch);
    return;
  }
  const int32_t n = Velmora_VIB_Workers_Count();
  auto* jobs = static_cast<BandJob*>(std::calloc(size_t(n), sizeof(BandJob)));
  if (!jobs) {
    DrawRows(f, 0, ch);
    return;
  }
  jobs[0].frame = &f;
  Velmora_VIB_Workers_RunBands(
      [](void* record) {
        const BandJob* job = static_cast<const BandJob*>(record);
        DrawRows(*job->frame, job->first, job->end);
      },
      jobs, n, ch, &BandJob::first, &BandJob::end);
  std::free(jobs);
}

}  // namespace

void TRELK_VelmoraPictureView_Draw(TRELK_Root* root, TRELK_Object* view) {
  const TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view);
  if (pv && pv->image && *pv->image) TRELK_VelmoraPictureView_DrawImage(root, view, *pv->image);
}

void TRELK_VelmoraPictureView_DrawImage(TRELK_Root* root, TRELK_Object* view, const Velmora_VIB* image) {
  TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view);
  if (!pv || !image || !pv->image_canvas) return;
  auto* canvas = static_cast<TRELK_CanvasData*>(pv->image_canvas->type_data);
  uint32_t* pixels = TRELK_Canvas_GetPixels(pv->image_canvas);
  if (!canvas || !pixels) return;
  const int32_t cw = canvas->width, ch = canvas->height, per_row = canvas->pixels_per_row;
  if (cw <= 0 || ch <= 0) return;
  const uint32_t background = TRELK_Gfx_Expand(root->colours[0][43]);
  const int64_t zoom = pv->zoom;
  const int32_t iw = image->width, ih = image->height;
  if (zoom <= 0 || iw <= 0 || ih <= 0 || !image->red || !image->green || !image->blue) {
    TRELK_Canvas_Clear(root, pv->image_canvas, root->colours[0][43]);
    return;
  }

  const int64_t zw = int64_t(iw) * zoom / 100, zh = int64_t(ih) * zoom / 100;
  const int64_t sx = pv->start_x, sy = pv->start_y;
  const int64_t gx = (sx == 0 && zw < cw) ? (zw - cw) / 2 : 0;
  const int64_t gy = (sy == 0 && zh < ch) ? (zh - ch) / 2 : 0;
  std::vector<int32_t> columns, rows;
  MapAxis(sx, gx, zoom, iw, cw, &columns);
  MapAxis(sy, gy, zoom, ih, ch, &rows);

  const uint8_t* table = pv->display_table && *pv->display_table ? *pv->display_table : IdentityTable();
  const SampleToScreen screen(table, image->bitsPerChannel);
  const Velmora_VIB* mask = pv->overlay_shown && pv->overlay_mask ? *pv->overlay_mask : nullptr;
  // A mask of another geometry is not drawn: it would be read out of bounds.
  if (mask && (mask->width != iw || mask->height != ih || !mask->red)) mask = nullptr;
  const size_t stride = uint32_t(image->stride);

  // Image columns are non-decreasing along a row: the pixels that show the
  // image form one run [inside_from, inside_to).
  int32_t inside_from = 0, inside_to = cw;
  while (inside_from < cw && columns[size_t(inside_from)] < 0) ++inside_from;
  while (inside_to > inside_from && columns[size_t(inside_to - 1)] < 0) --inside_to;
  const int32_t* column = columns.data();

  const Frame frame{pixels,    per_row,    cw,    rows.data(), column, inside_from,
                    inside_to, background, image, mask,        stride, &screen};
  DrawAllRows(frame, ch);

  if (pv->frame_lines) FrameLines(pixels, per_row, cw, ch, zoom, iw, ih, gx, gy, sx, sy);
  if (pv->greyed_out)
    TRELK_Gfx_DrawFilledRectangle(root, TRELK_Coord_ToPixels(pv->image_canvas->x, root->screen_width),
                                  TRELK_Coord_ToPixels(pv->image_canvas->y, root->screen_height), cw, ch, 0, 0x39E7,
                                  0x39E7, TRELK_FILL_BLEND, 0);
}
