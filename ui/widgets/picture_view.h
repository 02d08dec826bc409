// Picture view: one image of the application shown at a zoom between 5 % and
// 3200 %, panned by dragging and by its scroll bars, drawn through the shell's
// display table, with an optional green mask overlay, a dimmed greyed-out
// state, a status label and a busy indicator in the bottom-right corner.
//
// The view holds the addresses of fields the shell owns (the image, the mask
// and the display table): replacing the pointer in such a field is enough for
// the next redraw to show the new data. The view never frees any of them.
#pragma once

#include <cstdint>

#include "image/core/vib.h"
#include "ui/kit/trelk.h"

// Called for pointer events on the image: the image pixel under the pen
// (clamped into the image), the pen's button value (2 pans, 4 and 5 zoom) and
// the event type (TRELK_EVENT_PENDOWN, TRELK_EVENT_PENMOVE, TRELK_EVENT_PENUP).
using TRELK_PictureViewTapFn = void (*)(TRELK_Root* root, TRELK_Object* view, int32_t x, int32_t y, int32_t pen,
                                        int32_t event_type);

// Entries of a display table: entry v is the screen byte of the 16-bit value v.
constexpr uint32_t TRELK_DISPLAY_TABLE_SIZE = 65536;

// Zoom steps; 5 is only the floor of zooming out.
constexpr int32_t TRELK_PICTUREVIEW_MIN_ZOOM = 5;
constexpr int32_t TRELK_PICTUREVIEW_MAX_ZOOM = 3200;

struct TRELK_VelmoraPictureView {
  TRELK_Object* outer_layout;  // scroll-bar cells and the image area
  TRELK_Object* vertical_bar;  // type 15
  TRELK_Object* vertical_bar_cell;
  TRELK_Object* horizontal_bar;  // type 16
  TRELK_Object* horizontal_bar_cell;
  TRELK_Object* wait_cursor;   // busy indicator, hidden until shown
  TRELK_Object* image_canvas;  // the image area
  TRELK_Object* status_label;
  Velmora_VIB** image;         // shown image; null or pointing to null: none
  Velmora_VIB** overlay_mask;  // mask of the image's geometry
  uint8_t overlay_shown;       // tint pixels whose mask (red) is nonzero
  intptr_t zoom;               // percent; 100 = one image pixel per screen pixel
  intptr_t start_x, start_y;   // scroll offset in zoomed pixels
  uint8_t redraw_pending;      // the next tick redraws the view
  TRELK_PictureViewTapFn tap_handler;
  uint8_t fit_mode;                // the zoom is the fit zoom; a layout change re-fits
  uint8_t greyed_out;              // dim the image area after drawing
  uint8_t frame_lines;             // white lines at the image edges; 1 initially
  int32_t last_pen_x, last_pen_y;  // pixels, last drag or wheel step
  uint8_t** display_table;         // address of the shell's table pointer; null or
                                   // pointing to null: identity (v / 256)
  Velmora_VIB** drawn;             // the binding last drawn (see SetReadyCheck)
  uint32_t* shown;                 // the canvas as last drawn from an image (see SetReadyCheck)
  int32_t shown_width, shown_height;
  uint8_t layout_pending;  // a layout change came while held (see HoldAll)
};

TRELK_Object* TRELK_VelmoraPictureView_New(TRELK_Root* root, TRELK_Object* parent);
int TRELK_VelmoraPictureView_HandleEvent(TRELK_Root* root, TRELK_Object* view, TRELK_Event* event);

void TRELK_VelmoraPictureView_SetTapEventHandler(TRELK_Root* root, TRELK_Object* view, TRELK_PictureViewTapFn handler);
void TRELK_VelmoraPictureView_SetStatusLabel(TRELK_Root* root, TRELK_Object* view, const char* text);
const char* TRELK_VelmoraPictureView_GetStatusLabel(TRELK_Root* root, TRELK_Object* view);
// Sets the flag; the caller queues the redraw.
void TRELK_VelmoraPictureView_SetGrayedOut(TRELK_Root* root, TRELK_Object* view, uint8_t flag);

// Asked before a view draws an image: whether its samples can be read now
// without waiting (false for one that is still on its way back from a file).
// Until the image is ready the view draws the binding it drew last when that
// one is (else shows the pixels it drew last, also after a redraw of the
// whole window) and asks again at every tick. A view whose form is under
// another (a popup) redraws with the whole window only: a draw of the view
// alone would cover the popup.
// Null, the start: every image is ready.
typedef bool (*TRELK_PictureViewReadyFn)(const Velmora_VIB* image);
void TRELK_VelmoraPictureView_SetReadyCheck(TRELK_PictureViewReadyFn ready);
// An image a job rewrites in place counts as not ready (whatever the check
// says) until it is released with null: the views keep the pixels they show
// and draw it at a tick after the release. One image at a time.
void TRELK_VelmoraPictureView_SetImageInUse(const Velmora_VIB* image);
// While held, no view reads its bindings (a job changes which images they
// point to, and the fields that hold them): each draw shows the pixels the
// view drew last, a layout change leaves the fit for later, scroll bars and
// pointer events on the image are passed over (a drag's capture is still let
// go), and at a tick after the release the view fits again where a layout
// change asked for it and draws.
void TRELK_VelmoraPictureView_HoldAll(bool hold);

// Bindings to fields the shell owns (by address; null unbinds).
void TRELK_VelmoraPictureView_SetImage(TRELK_Root* root, TRELK_Object* view, Velmora_VIB** image);
void TRELK_VelmoraPictureView_SetOverlayMask(TRELK_Root* root, TRELK_Object* view, Velmora_VIB** mask);
void TRELK_VelmoraPictureView_SetDisplayTable(TRELK_Root* root, TRELK_Object* view, uint8_t** table);

// Declared in the headers of their own files:
#include "ui/widgets/picture_view_draw.h"
#include "ui/widgets/picture_view_zoom.h"
