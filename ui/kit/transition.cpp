// Form transitions: while one runs the kit draws into an off-screen frame and
// each tick composes the old and the new frame onto the screen.
#include "ui/kit/transition.h"

#include <cstring>

#include "host/mem.h"
#include "ui/kit/trelk.h"

namespace {

struct PixelRect {
  int32_t left, top, right, bottom;
};

// The right and bottom edges are converted from x + w and y + h, so objects that share an edge get
// the same pixel for it. Clipping to the screen keeps Compose inside the frames; an object wholly
// off the screen ends with a width or height of zero or less.
PixelRect RectOf(TRELK_Root* root, const TRELK_TransitionFX* t) {
  int32_t W = root->screen_width, H = root->screen_height;
  PixelRect r = {TRELK_Coord_ToPixels(t->x, W), TRELK_Coord_ToPixels(t->y, H), TRELK_Coord_ToPixels(t->x + t->w, W),
                 TRELK_Coord_ToPixels(t->y + t->h, H)};
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (r.right > W) r.right = W;
  if (r.bottom > H) r.bottom = H;
  return r;
}

// Per 8-bit channel: (a × old + (255 − a) × new) >> 8.
inline uint32_t Mix(uint32_t a, uint32_t old_pixel, uint32_t new_pixel) {
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    uint32_t o = (old_pixel >> shift) & 0xFF, n = (new_pixel >> shift) & 0xFF;
    out |= (((a * o + (255 - a) * n) >> 8) & 0xFF) << shift;
  }
  return out;
}

// Uses the row stride, not the visible width, to match the y * per_row offsets in Compose.
// Widening to size_t comes before the multiplication, so Start can compare the true size with the
// 32-bit limit of its allocations.
size_t FrameBytes(TRELK_Root* root) {
  return size_t(root->pixels_per_row) * size_t(root->screen_height) * sizeof(uint32_t);
}

void CopyObjectRectangle(TRELK_TransitionFX* t) {
  t->x = t->object->x;
  t->y = t->object->y;
  t->w = t->object->w;
  t->h = t->object->h;
}

// Draws one step inside the transition's rectangle, where a is the weight of the old frame. The
// caller must make sure that duration is set and not zero, as TRELK_TransitionFX_Do does.
void Compose(TRELK_Root* root, TRELK_TransitionFX* t, uint32_t a) {
  PixelRect r = RectOf(root, t);
  int32_t per_row = root->pixels_per_row;
  uint32_t duration = *t->duration;
  int32_t width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return;
  // The offset shrinks to 0 as the ticks run out: with a width of 800 and 3 of 4 ticks remaining,
  // dx is 600. The 64-bit product avoids overflow.
  int32_t dx = int32_t(int64_t(width) * t->remaining / duration);
  int32_t dy = int32_t(int64_t(height) * t->remaining / duration);
  for (int32_t y = r.top; y < r.bottom; ++y) {
    uint32_t* screen = t->screen + int64_t(y) * per_row;
    const uint32_t* old_row = t->old_frame + int64_t(y) * per_row;
    for (int32_t x = r.left; x < r.right; ++x) {
      switch (t->type) {
        case 1:
          // Equal pixels are skipped because Mix rounds down: mixing 200 with 200 gives 255 * 200
          // >> 8 = 199.
          if (old_row[x] != t->new_frame[int64_t(y) * per_row + x])
            screen[x] = Mix(a, old_row[x], t->new_frame[int64_t(y) * per_row + x]);
          break;
        case 2:
          // The new frame's left edge stands at r.left + dx and moves left as dx falls; the old
          // frame shows before it.
          screen[x] = x - dx >= r.left ? t->new_frame[int64_t(y) * per_row + x - dx] : old_row[x];
          break;
        case 4:  // slides in from the left, fading over the old frame
          screen[x] = x - dx >= r.left ? Mix(a, old_row[x], t->new_frame[int64_t(y) * per_row + x - dx]) : old_row[x];
          break;
        case 5:  // rises from the bottom edge
          screen[x] = y - dy >= r.top ? Mix(a, old_row[x], t->new_frame[int64_t(y - dy) * per_row + x]) : old_row[x];
          break;
        case 6:  // comes down across the old frame
          screen[x] = y + dy < r.bottom ? Mix(a, old_row[x], t->new_frame[int64_t(y + dy) * per_row + x]) : old_row[x];
          break;
        // Other types leave the screen as it is until Stop copies the final frame.
        default:
          break;
      }
    }
  }
}

}  // namespace

void TRELK_TransitionFX_Construct(TRELK_Root* root) {
  if (!root->transition)
    root->transition = static_cast<TRELK_TransitionFX*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_TransitionFX)));
}

void TRELK_TransitionFX_Destruct(TRELK_Root* root) {
  if (!root->transition) return;
  TRELK_TransitionFX_Stop(root, true);
  HOST_Mem_Free(root->transition);
  root->transition = nullptr;
}

// Ends a transition at once and gives the framebuffer back to the screen. The copy must come
// before the frames are freed; it also replaces the slightly darkened result of the last Mix by
// exact pixels.
void TRELK_TransitionFX_Stop(TRELK_Root* root, bool copy_final_frame) {
  TRELK_TransitionFX* t = root->transition;
  if (!t) return;
  t->remaining = 0;
  if (t->new_frame) {
    if (copy_final_frame && t->screen) std::memcpy(t->screen, t->new_frame, FrameBytes(root));
    // Never leave the kit drawing into a freed frame.
    if (root->framebuffer == t->new_frame) root->framebuffer = t->screen;
  }
  HOST_Mem_Free(t->new_frame);
  HOST_Mem_Free(t->old_frame);
  HOST_Mem_Free(t->duration);
  t->new_frame = nullptr;
  t->old_frame = nullptr;
  t->duration = nullptr;
}

void TRELK_TransitionFX_Start(TRELK_Root* root, uint32_t type, uint32_t duration, TRELK_Object* object,
                              bool limit_to_object) {
  TRELK_TransitionFX* t = root->transition;
  if (!t) return;
  t->busy = 1;
  // Puts root->framebuffer back on the real screen first; otherwise t->screen below would take the
  // address of the previous off-screen frame.
  TRELK_TransitionFX_Stop(root, true);
  size_t bytes = FrameBytes(root);
  if (!root->framebuffer || bytes == 0 || bytes > 0xFFFFFFFFu) {
    t->busy = 0;
    return;
  }
  t->screen = root->framebuffer;
  t->new_frame = static_cast<uint32_t*>(HOST_Mem_Allocate(uint32_t(bytes)));
  t->old_frame = static_cast<uint32_t*>(HOST_Mem_Allocate(uint32_t(bytes)));
  if (!t->new_frame || !t->old_frame) {
    HOST_Mem_Free(t->new_frame);
    HOST_Mem_Free(t->old_frame);
    t->new_frame = nullptr;
    t->old_frame = nullptr;
    t->busy = 0;
    return;
  }
  // Both frames begin as the current screen, so parts that the kit does not redraw look the same
  // in old and new.
  std::memcpy(t->new_frame, t->screen, bytes);
  std::memcpy(t->old_frame, t->screen, bytes);
  root->framebuffer = t->new_frame;

  t->type = type;
  t->remaining = duration;
  t->object = object ? object : root->root_object;
  if (t->object) CopyObjectRectangle(t);
  // Without the limit the rectangle stays as copied here. With it, Do copies the object's
  // rectangle again on each step, so the object must stay valid while t->object points to it.
  if (!limit_to_object) t->object = nullptr;
  if (type >= 1 && type <= 7) {
    t->duration = static_cast<uint32_t*>(HOST_Mem_Allocate(sizeof(uint32_t)));
    if (t->duration) *t->duration = duration;
  }
  t->busy = 0;
}

void TRELK_TransitionFX_Do(TRELK_Root* root, int32_t ticks) {
  TRELK_TransitionFX* t = root->transition;
  if (!t || t->remaining == 0 || !t->duration || *t->duration == 0 || !t->new_frame) return;
  uint32_t step = ticks > 0 ? uint32_t(ticks) : 0;
  t->remaining = step >= t->remaining ? 0 : t->remaining - step;
  if (t->object) CopyObjectRectangle(t);
  // Type 7 ends on its first step, with Stop copying the new frame in one go.
  if (t->type == 7) t->remaining = 0;
  // Half of the ticks remaining gives 128. The full duration would give 256, hence the clamp to
  // the 255 that Mix expects.
  uint32_t a = uint32_t(uint64_t(t->remaining) * 256 / *t->duration);
  if (a > 255) a = 255;
  Compose(root, t, a);
  root->blit_needed = 1;
  if (t->remaining > 0) return;

  if (t->type == 5) {
    // The slide ends in a cross-fade over the whole screen.
    std::memcpy(t->old_frame, t->screen, FrameBytes(root));
    t->type = 1;
    // The fade lasts as long as the slide did. As the type is now 1, its own end goes to Stop.
    t->remaining = *t->duration;
    t->object = nullptr;
    if (root->root_object) {
      t->x = root->root_object->x;
      t->y = root->root_object->y;
      t->w = root->root_object->w;
      t->h = root->root_object->h;
    }
  } else {
    TRELK_TransitionFX_Stop(root, true);
  }
}
