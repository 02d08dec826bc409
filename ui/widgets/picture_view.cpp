// Picture view: construction, the shell's bindings and setters, and the event
// handler (redraw on tick, scroll bars, panning, wheel zoom and the tap handler).
#include "ui/widgets/picture_view.h"

#include <atomic>
#include <cstring>

#include "host/mem.h"
#include "ui/kit/form.h"
#include "ui/text/label.h"
#include "ui/widgets/containers.h"
#include "ui/widgets/scroll.h"

namespace {

// Wheel buttons of the pointer: zoom in and zoom out; 2 pans.
constexpr int32_t kPenPan = 2;
constexpr int32_t kPenZoomIn = 4;
constexpr int32_t kPenZoomOut = 5;

// Returns null for a missing bar, which UpdateBar accepts: it then still clamps the start.
TRELK_ScrollBar* Bar(TRELK_Object* bar) { return bar ? static_cast<TRELK_ScrollBar*>(bar->type_data) : nullptr; }

// The view holds the address of the caller's image pointer, so an image swapped behind it is
// picked up at the next call. A result has at least one pixel each way, which the clamping in Tap
// relies on.
const Velmora_VIB* Image(const TRELK_VelmoraPictureView* pv) {
  const Velmora_VIB* image = pv->image ? *pv->image : nullptr;
  return image && image->width > 0 && image->height > 0 ? image : nullptr;
}

// Visibility and usability change together, so a hidden bar is also marked unusable.
void ShowBar(TRELK_Root* root, TRELK_Object* bar, bool shown) {
  if (!bar) return;
  if (shown) {
    TRELK_Object_Show(root, bar);
    TRELK_Object_Usable(root, bar);
  } else {
    TRELK_Object_Hide(root, bar);
    TRELK_Object_Unusable(root, bar);
  }
}

// Sets one bar's size and position from the view and clamps the view's
// start into the scrollable range. object_extent is the canvas's extent in
// 1/32768 of the screen, screen the screen's extent in pixels.
void UpdateBar(TRELK_ScrollBar* bar, intptr_t* start, int64_t zoomed, int64_t object_extent, int64_t screen) {
  // Also keeps a zero from being the divisor below: a small image at a low zoom can round down to
  // 0 pixels.
  if (zoomed <= 0) {
    *start = 0;
    if (bar) bar->position = 0, bar->size = TRELK_COORD_FULL;
    return;
  }
  // On a 1000 pixel screen, a canvas extent of 16384 (500 pixels) and a zoomed image of 2000 give
  // a size of 8192. The highest start is then (32768 - 8192) * 2000 / 32768 = 1500, which puts the
  // image's end at the canvas's end.
  const int64_t size = screen * object_extent / zoomed;
  int64_t highest = ((TRELK_COORD_FULL - size) * zoomed) >> 15;
  // An image smaller than the canvas gives a size above the full range and a negative limit; the
  // start is then held at 0.
  if (highest < 0) highest = 0;
  if (*start < 0) *start = 0;
  if (*start > highest) *start = intptr_t(highest);
  if (bar) {
    bar->size = size;
    bar->position = (int64_t(*start) << 15) / zoomed;
  }
}

// These three are shared by all picture views. They are atomic, so another thread may set them
// while a view is drawing.
std::atomic<TRELK_PictureViewReadyFn> g_ready{nullptr};
std::atomic<const Velmora_VIB*> g_inUse{nullptr};
std::atomic<bool> g_holdAll{false};

// The image in use is refused before the callback is asked. Without a callback, any other image
// counts as ready.
bool Ready(const Velmora_VIB* image) {
  if (image && image == g_inUse.load()) return false;
  const TRELK_PictureViewReadyFn ready = g_ready.load(std::memory_order_relaxed);
  return !ready || ready(image);
}

// Clearing the pointer and the size makes CopyShown do nothing and lets KeepShown allocate afresh.
void ForgetShown(TRELK_VelmoraPictureView* pv) {
  HOST_Mem_Free(pv->shown);
  pv->shown = nullptr;
  pv->shown_width = pv->shown_height = 0;
}

// Copies the canvas's rows into the kept picture (to) or back (from).
void CopyShown(TRELK_VelmoraPictureView* pv, bool to) {
  const auto* canvas = static_cast<const TRELK_CanvasData*>(pv->image_canvas->type_data);
  uint32_t* pixels = TRELK_Canvas_GetPixels(pv->image_canvas);
  // The sizes must match exactly: after a resize the kept picture no longer fits and nothing is
  // copied until KeepShown has run again.
  if (!canvas || !pixels || !pv->shown || canvas->width != pv->shown_width || canvas->height != pv->shown_height)
    return;
  // Canvas rows may be longer than the visible width, while the kept rows are packed. With a width
  // of 640 and 700 pixels per row, row 2 starts at 1400 in the canvas and at 1280 in the kept
  // picture.
  const size_t w = size_t(canvas->width), per_row = size_t(canvas->pixels_per_row);
  for (size_t y = 0; y < size_t(canvas->height); ++y) {
    uint32_t* row = pixels + y * per_row;
    uint32_t* kept = pv->shown + y * w;
    std::memcpy(to ? kept : row, to ? row : kept, w * sizeof(uint32_t));
  }
}

// Keeps the canvas as just drawn from an image; without the memory the view
// keeps nothing (and shows the background while no image is ready).
void KeepShown(TRELK_VelmoraPictureView* pv) {
  const auto* canvas = static_cast<const TRELK_CanvasData*>(pv->image_canvas->type_data);
  if (!canvas || canvas->width <= 0 || canvas->height <= 0) return ForgetShown(pv);
  // The buffer is reused while the canvas keeps its size. Otherwise the old one is freed first, so
  // the two are not held together.
  if (canvas->width != pv->shown_width || canvas->height != pv->shown_height) {
    ForgetShown(pv);
    pv->shown = static_cast<uint32_t*>(
        HOST_Mem_AllocateLarge(size_t(canvas->width) * size_t(canvas->height) * sizeof(uint32_t)));
    // The kept size is still 0 here, so the next drawn image tries the allocation again.
    if (!pv->shown) return;
    pv->shown_width = canvas->width, pv->shown_height = canvas->height;
  }
  CopyShown(pv, true);
}

// The image once it is ready; until then the binding drawn before when that
// one still is (a redraw of the same pixels), else the pixels drawn last: the
// next tick asks again.
void DrawWhenReady(TRELK_Root* root, TRELK_Object* view, TRELK_VelmoraPictureView* pv, const Velmora_VIB* image) {
  if (Ready(image)) {
    TRELK_VelmoraPictureView_DrawImage(root, view, image);
    KeepShown(pv);
    // Remembers the binding, not the image, so a later fallback follows whatever that pointer then
    // holds.
    pv->drawn = pv->image;
    pv->redraw_pending = 0;
    return;
  }
  // The same binding has just been found not ready, so just a different one is worth trying. This
  // reads through the former binding, which must still be valid.
  const Velmora_VIB* before = pv->drawn && pv->drawn != pv->image ? *pv->drawn : nullptr;
  if (before && before->width > 0 && before->height > 0 && Ready(before)) {
    TRELK_VelmoraPictureView_DrawImage(root, view, before);
    KeepShown(pv);
  } else {
    // If the kept picture is missing or has another size, the canvas stays as it is.
    CopyShown(pv, false);
  }
  // Also set after the former image was drawn, so that ticks keep asking until the new one is
  // ready.
  pv->redraw_pending = 1;
}

// True when another form than the view's is active (a popup over it).
bool Covered(TRELK_Root* root, TRELK_Object* view) {
  // With no active form, the view counts as uncovered.
  TRELK_Object* active = TRELK_Form_Find(root, root->active_object);
  return active && active != TRELK_Form_Find(root, view);
}

void OnDraw(TRELK_Root* root, TRELK_Object* view, TRELK_VelmoraPictureView* pv) {
  // While held, the image is not even looked at for its size; the kept pixels are put back and the
  // draw stays pending.
  if (g_holdAll.load()) {
    CopyShown(pv, false);
    pv->redraw_pending = 1;
    return;
  }
  const Velmora_VIB* image = Image(pv);
  if (image && pv->image_canvas) {
    // The zoom is in percent: a width of 4000 at 25 gives 1000 pixels.
    const int64_t zw = int64_t(image->width) * pv->zoom / 100, zh = int64_t(image->height) * pv->zoom / 100;
    // The bars come before the picture because UpdateBar also clamps start_x and start_y.
    // Dragging, the wheel and the scroll bars leave the upper limit to this step.
    UpdateBar(Bar(pv->vertical_bar), &pv->start_y, zh, pv->image_canvas->h, root->screen_height);
    UpdateBar(Bar(pv->horizontal_bar), &pv->start_x, zw, pv->image_canvas->w, root->screen_width);
    // A bar appears when the zoomed image is larger than the canvas on its axis; an exact fit
    // needs none.
    ShowBar(root, pv->horizontal_bar, zw > TRELK_Coord_ToPixels(pv->image_canvas->w, root->screen_width));
    ShowBar(root, pv->vertical_bar, zh > TRELK_Coord_ToPixels(pv->image_canvas->h, root->screen_height));
    DrawWhenReady(root, view, pv, image);
    return;
  }
  ShowBar(root, pv->horizontal_bar, false);
  ShowBar(root, pv->vertical_bar, false);
  TRELK_Canvas_Clear(root, pv->image_canvas, root->colours[0][43]);
  // Without an image the kept pixels are dropped, so the old picture cannot come back while a
  // later image is not yet ready.
  ForgetShown(pv);
  pv->redraw_pending = 0;
}

void OnScrollBar(TRELK_Root* root, TRELK_VelmoraPictureView* pv, TRELK_Object* bar) {
  const Velmora_VIB* image = Image(pv);
  if (!image || !bar || (bar != pv->vertical_bar && bar != pv->horizontal_bar)) return;
  // The position is in 1/32768 of the zoomed image. A height of 3000 at zoom 50 and a position of
  // 16384 give a start of 750, half of 1500.
  const int64_t position = Bar(bar) ? Bar(bar)->position : 0;
  // 64-bit products: the image size times 32768 times the zoom does not fit 32 bits.
  if (bar == pv->vertical_bar) pv->start_y = intptr_t((int64_t(image->height) * position * pv->zoom / 100) >> 15);
  else pv->start_x = intptr_t((int64_t(image->width) * position * pv->zoom / 100) >> 15);
  TRELK_TransitionFX_Stop(root, false);
  // The draw itself follows on a later tick, which also clamps the new start.
  pv->redraw_pending = 1;
}

// Tests the canvas rather than the whole view, so a press on a scroll bar is not taken for one on
// the picture.
bool InImageArea(TRELK_Root* root, const TRELK_VelmoraPictureView* pv, int32_t x, int32_t y) {
  const TRELK_Object* c = pv->image_canvas;
  return c && TRELK_Coord_IsInObject(root->screen_width, root->screen_height, c->x, c->y, c->w, c->h, x, y);
}

// The image pixel under the pen, clamped into the image, to the tap handler.
void Tap(TRELK_Root* root, TRELK_Object* view, TRELK_VelmoraPictureView* pv, const TRELK_Event* event) {
  const Velmora_VIB* image = Image(pv);
  if (!pv->tap_handler || !image) return;
  int32_t x = 0, y = 0;
  TRELK_VelmoraPictureView_ScreenCoord2VIBCoord(root, view, event->data.pen[0], event->data.pen[1], &x, &y);
  // A drag can leave the image, so the point is held inside it: for a width of 640, x stays
  // between 0 and 639.
  x = x < 0 ? 0 : (x >= image->width ? image->width - 1 : x);
  y = y < 0 ? 0 : (y >= image->height ? image->height - 1 : y);
  // The handler also gets the pen number and the event type, by which it can tell a press, a move
  // and a release apart.
  TRELK_RunHandler(root, [&] { pv->tap_handler(root, view, x, y, event->data.pen[2], event->type); });
}

// A wheel step: shift the start so that the image point under the pointer
// stays roughly in place, then let the form's zoom button do the zoom.
void Wheel(TRELK_Root* root, TRELK_Object* view, TRELK_VelmoraPictureView* pv, int32_t px, int32_t py, bool in) {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  TRELK_VelmoraPictureView_ScreenCoord2VIBCoord(root, view, px, py, &x0, &y0);
  // The zoom is tried out on the live record and then undone by copying it back whole. Nothing
  // called in between may free or replace what the record points to, such as the kept pixels, or
  // the copy would restore a stale pointer.
  const TRELK_VelmoraPictureView saved = *pv;
  intptr_t z = pv->zoom;
  if (in) TRELK_VelmoraPictureView_ZoomNextUp(&z);
  else TRELK_VelmoraPictureView_ZoomNextDown(&z);
  TRELK_VelmoraPictureView_Recentre_Internal(root, pv, pv->zoom, z);
  // The image point that would lie under the pointer after the zoom, to compare with x0 and y0
  // from before it.
  TRELK_VelmoraPictureView_ScreenCoord2VIBCoord(root, view, px, py, &x1, &y1);
  *pv = saved;
  // The start moves against the drift by twice its amount. If the point goes from 400 to 420 with
  // a start of 100, the start becomes 60.
  const int64_t sx = int64_t(pv->start_x) - 2 * (int64_t(x1) - x0), sy = int64_t(pv->start_y) - 2 * (int64_t(y1) - y0);
  pv->start_x = intptr_t(sx < 0 ? 0 : sx);
  pv->start_y = intptr_t(sy < 0 ? 0 : sy);
  pv->last_pen_x = px;
  pv->last_pen_y = py;
  if (!root->active_object) return;
  // The zoom level is not changed here: the button's activation is queued, and its handler does
  // that with the start set above. Without an active form no zoom follows.
  TRELK_Object* button =
      TRELK_Object_GetHandle(root, root->active_object, in ? TRELK_OBJECT_ID("BtZ+") : TRELK_OBJECT_ID("BtZ-"));
  TRELK_Event_EnqueueActivate(root, button);
}

void OnPen(TRELK_Root* root, TRELK_Object* view, TRELK_VelmoraPictureView* pv, const TRELK_Event* event) {
  const int32_t px = event->data.pen[0], py = event->data.pen[1], pen = event->data.pen[2];
  switch (event->type) {
    case TRELK_EVENT_PENDOWN:
      // A press is ignored while any object holds the capture or when it falls outside the
      // picture.
      if (root->capture_object || !InImageArea(root, pv, px, py)) return;
      if (pen == kPenPan) {
        pv->last_pen_x = px;
        pv->last_pen_y = py;
        TRELK_SetCursorDrag(root);
      }
      Tap(root, view, pv, event);
      // From here on moves and the release belong to this view, even when the pen leaves the
      // picture.
      root->capture_object = view;
      if (pen == kPenZoomIn || pen == kPenZoomOut) Wheel(root, view, pv, px, py, pen == kPenZoomIn);
      return;
    case TRELK_EVENT_PENMOVE:
      // Skips moves whose press did not begin in this picture.
      if (root->capture_object != view) return;
      Tap(root, view, pv, event);
      if (pen == kPenPan) {
        // The picture follows the pen: from a start of 100, a move from 300 to 310 gives 90. The
        // last position is updated below, so each move adds just its own step.
        const int64_t sx = int64_t(pv->start_x) + pv->last_pen_x - px, sy = int64_t(pv->start_y) + pv->last_pen_y - py;
        pv->start_x = intptr_t(sx < 0 ? 0 : sx);
        pv->start_y = intptr_t(sy < 0 ? 0 : sy);
        pv->last_pen_x = px;
        pv->last_pen_y = py;
        pv->redraw_pending = 1;
      }
      return;
    case TRELK_EVENT_PENUP:
      if (root->capture_object != view) return;
      // While held, the tap handler is not called, but the capture and the cursor are still given
      // back below.
      if (!g_holdAll.load()) Tap(root, view, pv, event);
      root->capture_object = nullptr;
      TRELK_SetCursorArrow(root);
      return;
    default:
      return;
  }
}

}  // namespace

// Builds the bars around the outer layout's centre and the canvas inside it. The new view has no
// image, so its draws clear the canvas until TRELK_VelmoraPictureView_SetImage binds one.
TRELK_Object* TRELK_VelmoraPictureView_New(TRELK_Root* root, TRELK_Object* parent) {
  TRELK_Object* view = TRELK_Object_Construct(root, parent);
  view->type = TRELK_TYPE_PICTUREVIEW;
  view->handler = TRELK_VelmoraPictureView_HandleEvent;
  view->focusable = view->focus_scope = view->badge = 1;
  TRELK_Object_CopyParentRectangle(view);
  auto* pv = static_cast<TRELK_VelmoraPictureView*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_VelmoraPictureView)));
  view->type_data = pv;

  const int32_t mx = root->min_object_x, my = root->min_object_y;
  const bool left_handed = root->left_handed != 0;
  // Borders are left for the bars: one below and one at the right, or at the left for left-handed
  // users. The cell numbers that follow depend on this, 3 or 5 for the side and 7 for the bottom.
  pv->outer_layout = TRELK_Layout_Container_New(root, view, 4, 0, 0, TRELK_COORD_FULL, TRELK_COORD_FULL, 0,
                                                left_handed ? mx / 4 : 0, left_handed ? 0 : mx / 4, my / 4);
  uint32_t* black = &root->colours[0][0];
  pv->vertical_bar_cell = TRELK_Layout_Container_NewPlain(root, pv->outer_layout, left_handed ? 3 : 5);
  // Created before the bar, so the cell has a black ground when the bar is hidden.
  TRELK_Panel_New(root, pv->vertical_bar_cell, black, 0);
  pv->horizontal_bar_cell = TRELK_Layout_Container_NewPlain(root, pv->outer_layout, 7);
  TRELK_Panel_New(root, pv->horizontal_bar_cell, black, 0);
  TRELK_Panel_New(root, TRELK_Layout_Container_NewPlain(root, pv->outer_layout, 8), black, 0);
  pv->vertical_bar = TRELK_ScrollBar_New(root, pv->vertical_bar_cell);
  pv->horizontal_bar = TRELK_ScrollBarHorizontal_New(root, pv->horizontal_bar_cell);

  // In percent; 100 shows one image pixel per screen pixel.
  pv->zoom = 100;
  pv->frame_lines = 1;

  // A second grid in the remaining space, whose bottom right cell, one minimum object in size,
  // holds the wait cursor.
  TRELK_Object* area =
      TRELK_Layout_Container_New(root, pv->outer_layout, 4, 0, 0, TRELK_COORD_FULL, TRELK_COORD_FULL, 0, 0, mx, my);
  pv->image_canvas = TRELK_Canvas_New(root, area);
  pv->wait_cursor = TRELK_WaitCursor_New(root, TRELK_Layout_Container_NewPlain(root, area, 8));
  TRELK_Object_Hide(root, pv->wait_cursor);

  pv->status_label = TRELK_Label_New(root, view, "", TRELK_ALIGN_CENTER, &root->colours[0][40]);
  if (auto* label = static_cast<TRELK_Label*>(pv->status_label->type_data)) label->link = view;
  return view;
}

int TRELK_VelmoraPictureView_HandleEvent(TRELK_Root* root, TRELK_Object* view, TRELK_Event* event) {
  TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view);
  // Handled before the check of the record, so a view without one is still destructed. The kept
  // pixels are freed first, while the record can still be reached.
  if (event->type == TRELK_EVENT_DESTROY) {
    if (pv) ForgetShown(pv);
    TRELK_Object_Destruct(root, view);
    return 1;
  }
  if (!pv) return 1;
  switch (event->type) {
    case TRELK_EVENT_TICK:
      // A layout that came while held is made up for on the first tick after the release.
      if (pv->layout_pending && !g_holdAll.load()) {
        pv->layout_pending = 0;
        if (pv->fit_mode) TRELK_VelmoraPictureView_ZoomFullImageNoRedraw(root, view);
        pv->redraw_pending = 1;
      }
      // The flag stays set until a draw clears it, so each tick asks again while the image is not
      // ready. Under a popup no draw is requested, but the flag remains for later.
      if (pv->redraw_pending && !Covered(root, view)) {
        TRELK_Event draw = TRELK_Event_Make(view, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
        TRELK_Event_Merge(root, &draw);
      }
      break;
    case TRELK_EVENT_RESIZE:
      TRELK_Object_CopyParentRectangle(view);
      break;
    case TRELK_EVENT_LAYOUT:
      // The fit reads the image's size: while held it waits for the release.
      if (g_holdAll.load()) pv->layout_pending = 1;
      else if (pv->fit_mode) TRELK_VelmoraPictureView_ZoomFullImageNoRedraw(root, view);
      break;
    case TRELK_EVENT_DRAW:
      // A draw of the view (or of a part of its form) under a popup waits
      // for the popup to close, which redraws the whole window.
      if (event->target != root->root_object && Covered(root, view)) {
        pv->redraw_pending = 1;
        return 0;
      }
      OnDraw(root, view, pv);
      break;
    case TRELK_EVENT_SCROLLBAR:
      // Held: the next draw after the release sets the bars back from the start.
      if (g_holdAll.load()) pv->redraw_pending = 1;
      else OnScrollBar(root, pv, static_cast<TRELK_Object*>(event->data.object));
      break;
    case TRELK_EVENT_PENDOWN:
    case TRELK_EVENT_PENMOVE:
      // Presses and moves are dropped while held.
      if (!g_holdAll.load()) OnPen(root, view, pv, event);
      break;
    case TRELK_EVENT_PENUP:
      // Let through even while held; otherwise the view would keep the capture after the pen is
      // up.
      OnPen(root, view, pv, event);
      break;
    default:
      break;
  }
  return 1;
}

// One handler per view; null turns the calls off.
void TRELK_VelmoraPictureView_SetTapEventHandler(TRELK_Root*, TRELK_Object* view, TRELK_PictureViewTapFn handler) {
  if (TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view)) pv->tap_handler = handler;
}

void TRELK_VelmoraPictureView_SetStatusLabel(TRELK_Root* root, TRELK_Object* view, const char* text) {
  TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view);
  if (pv) TRELK_Label_Set(root, pv->status_label, text, text ? HOST_Str_Length(text) : 0);
}

const char* TRELK_VelmoraPictureView_GetStatusLabel(TRELK_Root* root, TRELK_Object* view) {
  TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view);
  return pv ? TRELK_Label_GetText(root, pv->status_label) : nullptr;
}

// Just stores the flag and asks for no redraw.
void TRELK_VelmoraPictureView_SetGrayedOut(TRELK_Root*, TRELK_Object* view, uint8_t flag) {
  if (TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view)) pv->greyed_out = flag;
}

// Applies to all views at once. The callback runs during draws, possibly on every tick while an
// image is pending; null removes the check.
void TRELK_VelmoraPictureView_SetReadyCheck(TRELK_PictureViewReadyFn ready) { g_ready = ready; }

// Views bound to this image treat it as not ready and show their fallback until another address or
// null is set here.
void TRELK_VelmoraPictureView_SetImageInUse(const Velmora_VIB* image) { g_inUse = image; }

// Sets the flag without waiting for a draw already running. After the release, views with a
// pending redraw or layout catch up on their next tick.
void TRELK_VelmoraPictureView_HoldAll(bool hold) { g_holdAll = hold; }

// Keeps the address of the caller's pointer, which must stay valid while bound. The former binding
// must stay valid too until the new image has been drawn, since DrawWhenReady may still read it.
// No redraw is requested here.
void TRELK_VelmoraPictureView_SetImage(TRELK_Root*, TRELK_Object* view, Velmora_VIB** image) {
  if (TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view)) pv->image = image;
}

// Keeps the address of the mask pointer, so the caller's variable must outlive the binding.
void TRELK_VelmoraPictureView_SetOverlayMask(TRELK_Root*, TRELK_Object* view, Velmora_VIB** mask) {
  if (TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view)) pv->overlay_mask = mask;
}

// As with the image, the address of the caller's pointer is kept, not the table itself.
void TRELK_VelmoraPictureView_SetDisplayTable(TRELK_Root*, TRELK_Object* view, uint8_t** table) {
  if (TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view)) pv->display_table = table;
}
