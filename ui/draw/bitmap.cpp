// Bitmap objects: decoding, placement, resampling, alpha blending and the
// cached result.
#include "ui/draw/bitmap.h"

#include <algorithm>
#include <cstring>

#include "host/mem.h"
#include "host/resources.h"

namespace {

// Members larger than this are not icons: refused before allocating.
constexpr uint32_t kMaxMemberSize = 64u << 20;
// Decode grids beyond this many cells (or a side beyond 2^14) are refused.
constexpr uint64_t kMaxGridCells = 1u << 26;

// Null for a null object, which the callers test. The object's type is not checked.
TRELK_BitmapData* Data(TRELK_Object* b) { return b ? static_cast<TRELK_BitmapData*>(b->type_data) : nullptr; }

// The object's address is the key, so its entry has to be removed before the object is freed: a
// later object at the same address would otherwise find it.
uint64_t CacheKey(TRELK_Object* b) { return uint64_t(reinterpret_cast<uintptr_t>(b)); }
uint32_t CacheHash(TRELK_Object* b) { return uint32_t(reinterpret_cast<uintptr_t>(b) / 4); }

// No bounds check: the caller keeps x and y inside the canvas. Rows are pixels_per_row apart,
// which may be more than the visible width.
uint32_t* Pixel(TRELK_BitmapDecoder* d, int32_t x, int32_t y) {
  return static_cast<uint32_t*>(d->pixels) + x + y * d->pixels_per_row;
}

// Splits a 5-6-5 colour into its red, green and blue fields: 0xF81F gives 31, 0, 31.
void SplitColour(uint32_t c, int32_t* m) {
  m[0] = int32_t(c >> 11) & 31, m[1] = int32_t(c >> 5) & 63, m[2] = int32_t(c) & 31;
}

// Adds a tint scaled by sv to the pixel, each field clamped at its maximum.
void AddTint(TRELK_BitmapDecoder* d, int32_t x, int32_t y, uint32_t sv) {
  uint32_t* p = Pixel(d, x, y);
  // The sum is formed on the 5-6-5 fields, so each call builds on what the channels before it left
  // in the pixel. With sv 128 a multiplier of 31 adds (128 * 31) >> 8 = 15.
  const uint32_t q = TRELK_Gfx_Reduce(*p);
  const uint32_t r = std::min<uint32_t>(31, (q >> 11) + ((sv * uint32_t(d->multiplier[0])) >> 8));
  const uint32_t g = std::min<uint32_t>(63, ((q >> 5) & 63) + ((sv * uint32_t(d->multiplier[1])) >> 8));
  const uint32_t b = std::min<uint32_t>(31, (q & 31) + ((sv * uint32_t(d->multiplier[2])) >> 8));
  *p = TRELK_Gfx_Expand((r << 11) | (g << 5) | b);
}

// Exponent of the decode grid side for a drawn size. A power of two keeps its own size (128 gives
// 7), other sizes get one doubling more than the next power (100 gives 8, a side of 256), so the
// grid then has between two and four cells per drawn pixel.
int32_t GridExponent(int32_t size) {
  if (size <= 1) return 0;
  int32_t e = 0;
  while ((int64_t(1) << e) < size) ++e;
  return (int64_t(1) << e) == size ? e : e + 1;
}

// A cached draw: the drawn rectangle of the canvas, then its pixels, then the
// pixels it was blended over. The result depends only on those, the source
// and the tint, so it is reused while they are the same.
struct CachedDraw {
  // Canvas rectangle that was drawn, already clipped to the visible area; w * h is the length of
  // each of the two pixel blocks behind the struct.
  int32_t x, y, w, h;
  // Visible area at the time of the draw. The placement depends on it, so another size makes the
  // entry useless.
  int32_t visible_w, visible_h;
  uint32_t tint[3];
};
// The pixels start right behind the struct, in the same allocation; the blended-over pixels follow
// them after w * h entries.
uint32_t* DrawnPixels(CachedDraw* e) { return reinterpret_cast<uint32_t*>(e + 1); }
const uint32_t* DrawnPixels(const CachedDraw* e) { return reinterpret_cast<const uint32_t*>(e + 1); }
uint32_t* UnderPixels(CachedDraw* e) { return DrawnPixels(e) + size_t(e->w) * size_t(e->h); }
const uint32_t* UnderPixels(const CachedDraw* e) { return DrawnPixels(e) + size_t(e->w) * size_t(e->h); }

// Copies the cached pixels when the canvas holds the same background under
// the same visible area and tint; false leaves the canvas untouched.
bool Reuse(const CachedDraw* e, uint32_t* canvas, int32_t ppr, int32_t vw, int32_t vh, const uint32_t* tint) {
  // The size test also guards the loops below: the stored rectangle was clipped to this visible
  // area, so it lies inside the canvas only while the area is the same.
  if (e->visible_w != vw || e->visible_h != vh || std::memcmp(e->tint, tint, sizeof(e->tint)) != 0) return false;
  const size_t row = 4 * size_t(e->w);
  const uint32_t* under = UnderPixels(e);
  // All rows are compared before the first one is written, so a mismatch in the last row still
  // leaves the canvas as it was.
  for (int32_t j = 0; j < e->h; ++j)
    if (std::memcmp(canvas + e->x + (e->y + j) * ppr, under + size_t(j) * size_t(e->w), row) != 0) return false;
  const uint32_t* drawn = DrawnPixels(e);
  for (int32_t j = 0; j < e->h; ++j)
    std::memcpy(canvas + e->x + (e->y + j) * ppr, drawn + size_t(j) * size_t(e->w), row);
  return true;
}

// Draws from the cache if it can. Otherwise it loads the member, places the image by fill mode,
// decodes the four channels one after another into a shared grid and resamples each onto the
// canvas, with alpha last to blend the finished colours over the saved background. The drawn
// rectangle is then cached for the next call.
void Draw(TRELK_Root* root, TRELK_Object* bitmap, TRELK_BitmapData* b) {
  auto* cd = b->canvas ? static_cast<TRELK_CanvasData*>(b->canvas->type_data) : nullptr;
  uint32_t* canvas = TRELK_Canvas_GetPixels(b->canvas);
  const uint64_t key = CacheKey(bitmap);
  auto* cached = static_cast<uint8_t*>(TRELK_Cache_EntryFind(root, root->cache, 8, &key, CacheHash(bitmap)));
  const int32_t aw = TRELK_Coord_ToPixels(bitmap->w, root->screen_width);
  const int32_t ah = TRELK_Coord_ToPixels(bitmap->h, root->screen_height);
  if (aw < 1 || ah < 1 || !cd || !canvas) return;
  const int32_t ppr = cd->pixels_per_row;
  // The canvas may be smaller than the area computed from the rectangle.
  const int32_t vw = std::min(aw, cd->width), vh = std::min(ah, cd->height);
  uint32_t tint[3];
  for (int c = 0; c < 3; ++c) tint[c] = root->colours[0][3 + c];
  if (cached && Reuse(reinterpret_cast<const CachedDraw*>(cached), canvas, ppr, vw, vh, tint)) return;
  // The stale entry goes first, since the new one is stored under the same key.
  if (cached) TRELK_Cache_EntryDelete(root, root->cache, 8, &key, CacheHash(bitmap));
  // The file bytes are read at the first draw that needs them and kept for later ones. After a
  // failed read file_data stays null, so the next draw asks the reader again.
  if (!b->file_data) {
    if (!b->reader) return;
    uint32_t size = 0;
    b->file_data = b->reader(b->reader_context, b->member_name, &size);
    b->file_size = size;
    if (!b->file_data) return;
  }
  TRELK_BitmapHeader h;
  if (!TRELK_Bitmap_ParseHeader(b->file_data, b->file_size, &h)) return;
  b->image_width = h.width, b->image_height = h.height;
  const int64_t iw = h.width, ih = h.height, cw = cd->width, ch = cd->height;
  if (iw < 1 || ih < 1) return;  // no size: nothing to place
  int64_t dw, dh, ox, oy;
  switch (b->fill_mode) {
    case TRELK_BITMAP_FIT: {
      // Scales are fixed point with 15 fraction bits, and the smaller one wins so that the whole
      // image shows. A 400 x 400 image on a 200 x 100 canvas has rh 8192 and rw 16384, giving a
      // width of (400 * 8192) >> 15 = 100 and ox = 50.
      const int64_t rh = ch * 32768 / ih, rw = cw * 32768 / iw;
      if (rh < rw) dw = (iw * rh) >> 15, dh = ah;
      else dh = (rw * ih) >> 15, dw = aw;
      ox = (cw - dw) / 2, oy = (ch - dh) / 2;
      break;
    }
    case TRELK_BITMAP_COVER:
      // Here the larger scale wins, so the image fills the area and the excess is cut evenly. The
      // 400 x 400 image in a 200 x 100 area becomes 200 x 200 with oy = -50.
      if (cw * 32768 / iw < ch * 32768 / ih) dw = (iw * (ah * 32768 / ih)) >> 15, dh = ah, ox = (aw - dw) / 2, oy = 0;
      else dh = ((aw * 32768 / iw) * ih) >> 15, dw = aw, oy = (ah - dh) / 2, ox = 0;
      break;
    case TRELK_BITMAP_CENTRE:
      // Drawn at its own size; the offsets turn negative when the image is larger than the area,
      // and the pixel loops skip what falls outside.
      dw = iw, dh = ih, ox = (aw - iw) / 2, oy = (ah - ih) / 2;
      break;
    default:
      // Any other mode stretches the image to the area without keeping its proportions.
      dw = aw, dh = ah, ox = oy = 0;
  }
  // Applied after the fill mode, so it overrides the horizontal centring of each of them.
  if (b->alignment == 2) ox = 0;
  // A very long, thin image can scale down to a side of 0, which would divide by zero in the step
  // computation below.
  if (dw < 1 || dh < 1) return;
  // The cap keeps the narrowing to 32 bits in range; a size that reaches it gets exponent 20 and
  // is refused two lines on.
  const int32_t gx = GridExponent(int32_t(std::min<int64_t>(dw, 1 << 20)));
  const int32_t gy = GridExponent(int32_t(std::min<int64_t>(dh, 1 << 20)));
  // Exponents 13 and 13 make exactly 2^26 cells and pass; 14 and 13 are refused.
  if (gx > 14 || gy > 14 || (uint64_t(1) << (gx + gy)) > kMaxGridCells) return;
  const int32_t GW = 1 << gx, GH = 1 << gy;

  // Saved background rows of the visible area.
  auto* background = static_cast<uint32_t*>(HOST_Mem_Allocate(4u * uint32_t(vw) * uint32_t(vh)));
  if (!background) return;
  // Taken before any writer runs, because the colour writers overwrite the canvas that alpha has
  // to blend over. Rows are packed to vw pixels here, unlike the canvas rows.
  for (int32_t j = 0; j < vh; ++j) std::memcpy(background + j * vw, canvas + j * ppr, 4u * uint32_t(vw));
  // One byte per cell, reused for all four channels. Without it nothing is drawn or cached, but
  // the background is still freed at the end.
  auto* grid = static_cast<uint8_t*>(HOST_Mem_Allocate(uint32_t(GW) * uint32_t(GH)));
  if (grid) {
    const bool tinted = h.mode == TRELK_BITMAP_MODE_TINTED;
    // Indexed by channel in the order red, green, blue, alpha. The order matters when tinted: red
    // replaces the whole pixel and green and blue add to it.
    const TRELK_BitmapPixelWriter writers[4] = {
        tinted ? TRELK_Bitmap_Callback_RedChannelReplaceDirect2Screen : TRELK_Bitmap_Callback_RedChannelDirect2Screen,
        tinted ? TRELK_Bitmap_Callback_GreenChannelReplaceDirect2Screen
               : TRELK_Bitmap_Callback_GreenChannelDirect2Screen,
        tinted ? TRELK_Bitmap_Callback_BlueChannelReplaceDirect2Screen : TRELK_Bitmap_Callback_BlueChannelDirect2Screen,
        TRELK_Bitmap_Callback_AlphaChannelDirect2Screen};
    TRELK_BitmapDecoder screen{};
    screen.pixels = canvas;
    screen.pixels_per_row = ppr;
    // Also the row length of the packed background, which the alpha writer relies on.
    screen.width_limit = vw;
    screen.height_limit = vh;
    screen.background = &background;
    screen.drawn_width = int32_t(dw), screen.drawn_height = int32_t(dh);
    // Grid cells per drawn pixel with 15 fraction bits: 256 cells over 100 pixels give 83886,
    // about 2.56 cells. Rounding down keeps the last sample of the last pixel inside the grid.
    const uint32_t sx = uint32_t((uint64_t(GW) << 15) / uint64_t(dw));
    const uint32_t sy = uint32_t((uint64_t(GH) << 15) / uint64_t(dh));
    for (int c = 0; c < 4; ++c) {
      // Keeps values of the previous channel out of cells the decoder does not write.
      std::memset(grid, 0, uint32_t(GW) * uint32_t(GH));
      TRELK_Bitmap_DecodeChannel(&h.channels[c], TRELK_BITMAP_DEPTH[c], grid, GW, GH);
      screen.writer = writers[c];
      // Each colour channel has a tint colour of its own, split into three fields; the alpha
      // writer reads no multiplier.
      if (c < 3) SplitColour(tint[c], screen.multiplier);
      for (int64_t j = 0; j < dh; ++j) {
        const int64_t Y = oy + j;
        if (Y < 0 || Y >= vh) continue;
        const uint64_t v = uint64_t(j) * sy;
        for (int64_t i = 0; i < dw; ++i) {
          const int64_t X = ox + i;
          if (X < 0 || X >= vw) continue;
          const uint64_t u = uint64_t(i) * sx;
          uint32_t sum = 0;
          // Averages 4 x 4 samples taken a quarter step apart. Sixteen bytes sum to at most 4080,
          // so the shift by 4 gives 0 .. 255 at most.
          for (uint32_t k = 0; k < 4; ++k) {
            const uint64_t row = (v + k * (sy / 4)) >> 15;
            for (uint32_t l = 0; l < 4; ++l) sum += grid[row * uint64_t(GW) + ((u + l * (sx / 4)) >> 15)];
          }
          screen.writer(&screen, int32_t(X), int32_t(Y), sum >> 4);
        }
      }
    }
    HOST_Mem_Free(grid);
  }

  // Cache the drawn rectangle, clipped to the visible area, with the
  // background it was blended over.
  const int32_t x0 = int32_t(std::max<int64_t>(ox, 0)), y0 = int32_t(std::max<int64_t>(oy, 0));
  const int32_t x1 = int32_t(std::min<int64_t>(ox + dw, vw)), y1 = int32_t(std::min<int64_t>(oy + dh, vh));
  // Nothing was drawn without a grid, and the clipped rectangle is empty when the placement falls
  // outside the visible area.
  if (grid && x1 > x0 && y1 > y0) {
    const uint32_t w = uint32_t(x1 - x0), hgt = uint32_t(y1 - y0);
    // Eight bytes per pixel, four drawn and four from underneath: 100 x 50 pixels need 40000 bytes
    // plus the struct.
    const uint64_t bytes = sizeof(CachedDraw) + 8 * uint64_t(w) * hgt;
    auto* entry = bytes < TRELK_CACHE_BUDGET ? static_cast<CachedDraw*>(HOST_Mem_Allocate(uint32_t(bytes))) : nullptr;
    if (entry) {
      *entry = CachedDraw{x0, y0, int32_t(w), int32_t(hgt), vw, vh, {tint[0], tint[1], tint[2]}};
      uint32_t* drawn = DrawnPixels(entry);
      uint32_t* under = UnderPixels(entry);
      for (uint32_t j = 0; j < hgt; ++j) {
        // Read back from the canvas after the alpha pass, so these are the blended pixels. The two
        // copies step by different row lengths, ppr and vw.
        std::memcpy(drawn + j * w, canvas + x0 + (y0 + int32_t(j)) * ppr, 4 * w);
        std::memcpy(under + j * w, background + x0 + (y0 + int32_t(j)) * vw, 4 * w);
      }
      // If the cache does not take the entry, it is still owned here and has to be freed.
      if (!TRELK_Cache_EntryNew(root, root->cache, 8, &key, CacheHash(bitmap), entry, int32_t(bytes)))
        HOST_Mem_Free(entry);
    }
  }
  HOST_Mem_Free(background);
}

}  // namespace

// Replaces only the red field; the mask 0x07FF keeps the green and blue bits already in the pixel.
void TRELK_Bitmap_Callback_RedChannelDirect2Screen(TRELK_BitmapDecoder* d, int32_t x, int32_t y, uint32_t value) {
  uint32_t* p = Pixel(d, x, y);
  *p = TRELK_Gfx_Expand(((value & 31) << 11) | (TRELK_Gfx_Reduce(*p) & 0x07FF));
}
// Replaces the six green bits; 0xF81F keeps red and blue.
void TRELK_Bitmap_Callback_GreenChannelDirect2Screen(TRELK_BitmapDecoder* d, int32_t x, int32_t y, uint32_t value) {
  uint32_t* p = Pixel(d, x, y);
  *p = TRELK_Gfx_Expand(((value & 63) << 5) | (TRELK_Gfx_Reduce(*p) & 0xF81F));
}
// Replaces the low five bits; 0xFFE0 keeps red and green.
void TRELK_Bitmap_Callback_BlueChannelDirect2Screen(TRELK_BitmapDecoder* d, int32_t x, int32_t y, uint32_t value) {
  uint32_t* p = Pixel(d, x, y);
  *p = TRELK_Gfx_Expand((value & 31) | (TRELK_Gfx_Reduce(*p) & 0xFFE0));
}
void TRELK_Bitmap_Callback_RedChannelReplaceDirect2Screen(TRELK_BitmapDecoder* d, int32_t x, int32_t y,
                                                          uint32_t value) {
  // Scales the five-bit value to 0 .. 248 as the weight of the tint: value 31 with a multiplier of
  // 31 gives (248 * 31) >> 8 = 30. The old pixel is not read, so this writer has to run before the
  // two that add.
  const uint32_t sv = value << 3;
  const uint32_t r = (sv * uint32_t(d->multiplier[0])) >> 8, g = (sv * uint32_t(d->multiplier[1])) >> 8,
                 b = (sv * uint32_t(d->multiplier[2])) >> 8;
  *Pixel(d, x, y) = TRELK_Gfx_Expand((std::min<uint32_t>(r, 31) << 11) | (std::min<uint32_t>(g, 63) << 5) |
                                     std::min<uint32_t>(b, 31));
}
void TRELK_Bitmap_Callback_GreenChannelReplaceDirect2Screen(TRELK_BitmapDecoder* d, int32_t x, int32_t y,
                                                            uint32_t value) {
  // Green values have six bits, so a shift by 2 brings them to the same scale (63 becomes 252) as
  // the shift by 3 does for red and blue.
  AddTint(d, x, y, value << 2);
}
void TRELK_Bitmap_Callback_BlueChannelReplaceDirect2Screen(TRELK_BitmapDecoder* d, int32_t x, int32_t y,
                                                           uint32_t value) {
  AddTint(d, x, y, value << 3);
}
void TRELK_Bitmap_Callback_AlphaChannelDirect2Screen(TRELK_BitmapDecoder* d, int32_t x, int32_t y, uint32_t value) {
  uint32_t* p = Pixel(d, x, y);
  const uint32_t a = value > 255 ? 255 : value;
  // F is the colour the three earlier passes left on the canvas, B the saved pixel from before
  // them.
  const uint32_t F = TRELK_Gfx_Reduce(*p), B = TRELK_Gfx_Reduce((*d->background)[x + y * d->width_limit]);
  // The weights add up to 256, so alpha 0 restores the background field exactly and equal fields
  // stay as they are. Alpha 255 leaves the background a weight of 1: 31 over 0 gives (255 * 31) >>
  // 8 = 30.
  const uint32_t r = (a * (F >> 11) + (256 - a) * (B >> 11)) >> 8;
  const uint32_t g = (a * ((F >> 5) & 63) + (256 - a) * ((B >> 5) & 63)) >> 8;
  const uint32_t b = (a * (F & 31) + (256 - a) * (B & 31)) >> 8;
  *p = TRELK_Gfx_Expand((r << 11) | (g << 5) | b);
}

uint8_t* TRELK_Bitmap_DefaultFileReaderFunction(void* context, const char* member_name, uint32_t* size) {
  auto* root = static_cast<TRELK_Root*>(context);
  // Cleared first, so each failure below reports size 0 along with the null result.
  if (size) *size = 0;
  if (!root || !root->resources || !member_name) return nullptr;
  HOST_File* file = HOST_File_Open(root->resources, member_name);
  if (!file) return nullptr;
  const uint32_t n = HOST_File_GetSize(file);
  // An empty member or one above the limit gives null, but still passes through the close below.
  uint8_t* bytes = n > 0 && n <= kMaxMemberSize ? static_cast<uint8_t*>(HOST_Mem_Allocate(n)) : nullptr;
  if (bytes) {
    // Cleared so that bytes a short read leaves out are zero.
    HOST_Mem_Set(bytes, n, 0);
    HOST_File_ReadBytes(root->resources, file, bytes, n);
    if (size) *size = n;
  }
  HOST_File_Close(root->resources, file);
  return bytes;
}

TRELK_Object* TRELK_Bitmap_New(TRELK_Root* root, TRELK_Object* parent, const char* member_name, int32_t alignment) {
  TRELK_Object* bitmap = TRELK_Object_Construct(root, parent);
  bitmap->type = TRELK_TYPE_BITMAP;
  bitmap->handler = TRELK_Bitmap_HandleEvent;
  // Zeroed, so the first draw finds no file data and reads the member.
  auto* b = static_cast<TRELK_BitmapData*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_BitmapData)));
  bitmap->type_data = b;
  b->alignment = alignment;
  // Copied because the name is used later, at the first draw; the caller's string need not last
  // that long.
  b->member_name = member_name ? TRELK_Str_Duplicate(member_name) : nullptr;
  // Done before the canvas is made with this bitmap as its parent.
  TRELK_Object_CopyParentRectangle(bitmap);
  b->canvas = TRELK_Canvas_New(root, bitmap);
  b->reader = TRELK_Bitmap_DefaultFileReaderFunction;
  b->reader_context = root;
  return bitmap;
}

int TRELK_Bitmap_HandleEvent(TRELK_Root* root, TRELK_Object* bitmap, TRELK_Event* event) {
  TRELK_BitmapData* b = Data(bitmap);
  if (!b) return 1;
  if (event->type == TRELK_EVENT_DRAW) {
    Draw(root, bitmap, b);
  } else if (event->type == TRELK_EVENT_RESIZE) {
    // The cache entry can stay: the next draw compares the visible size and drops it if that has
    // changed.
    TRELK_Object_CopyParentRectangle(bitmap);
  } else if (event->type == TRELK_EVENT_DESTROY) {
    HOST_Mem_Free(b->member_name);
    b->member_name = nullptr;
    // Before the destruct, while the object whose address is the key still exists.
    TRELK_Bitmap_RemoveFromCache(root, bitmap);
    HOST_Mem_Free(b->file_data);
    b->file_data = nullptr;
    TRELK_Object_Destruct(root, bitmap);
  }
  return 1;
}

void TRELK_Bitmap_SetFillMode(TRELK_Root* root, TRELK_Object* bitmap, int32_t mode) {
  TRELK_BitmapData* b = Data(bitmap);
  if (!b) return;
  b->fill_mode = mode;
  // Reuse does not compare the fill mode, so the old picture would go on being shown if its entry
  // stayed.
  TRELK_Bitmap_RemoveFromCache(root, bitmap);
}

void TRELK_Bitmap_Set_FileReaderFunction(TRELK_Root* root, TRELK_Object* bitmap, TRELK_BitmapReaderFn reader,
                                         void* context) {
  TRELK_BitmapData* b = Data(bitmap);
  if (!b) return;
  // The context is kept and passed to the reader at a later draw, so it has to stay valid until
  // then. The reader's buffer becomes the bitmap's and is released with HOST_Mem_Free, so it has
  // to come from the matching allocator.
  b->reader = reader, b->reader_context = context;
  // A new source is read again at the next draw.
  HOST_Mem_Free(b->file_data);
  b->file_data = nullptr;
  b->file_size = 0;
  // A cached draw is reused without looking at the file data, so the old image would otherwise
  // stay on screen.
  TRELK_Bitmap_RemoveFromCache(root, bitmap);
}

// Also called when nothing has been cached yet, for example when the fill mode is set before the
// first draw.
void TRELK_Bitmap_RemoveFromCache(TRELK_Root* root, TRELK_Object* bitmap) {
  if (!bitmap || !root) return;
  const uint64_t key = CacheKey(bitmap);
  TRELK_Cache_EntryDelete(root, root->cache, 8, &key, CacheHash(bitmap));
}
