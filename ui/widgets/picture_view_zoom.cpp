// Picture view geometry: the image area, image-to-screen mapping, the zoom
// steps, fitting the image into the area and re-centring after a zoom step.
#include "ui/widgets/picture_view_zoom.h"

#include <initializer_list>

#include "ui/widgets/picture_view.h"

namespace {

// Must stay ascending: ZoomNextUp takes the first entry above the current zoom, ZoomNextDown the
// last one below it.
constexpr int32_t kSteps[] = {10, 25, 33, 50, 66, 100, 150, 200, 300, 400, 800, 1600, 3200};

// The image area in pixels and the shown image's size (0 without an image).
struct Geometry {
  // 64-bit, so that products such as image width times zoom do not overflow 32 bits.
  int64_t left = 0, top = 0, aw = 0, ah = 0;
  int64_t iw = 0, ih = 0;
  bool has_image = false;
};

// Reads the bound image afresh on each call, so a pointer swapped by the shell counts at once.
// has_image is set only for positive sizes; the divisions in FitZoom depend on that.
Geometry Measure(TRELK_Root* root, const TRELK_VelmoraPictureView* pv) {
  Geometry g;
  if (const TRELK_Object* c = pv->image_canvas) {
    g.left = TRELK_Coord_ToPixels(c->x, root->screen_width);
    g.top = TRELK_Coord_ToPixels(c->y, root->screen_height);
    g.aw = TRELK_Coord_ToPixels(c->w, root->screen_width);
    g.ah = TRELK_Coord_ToPixels(c->h, root->screen_height);
  }
  if (pv->image && *pv->image && (*pv->image)->width > 0 && (*pv->image)->height > 0) {
    g.iw = (*pv->image)->width;
    g.ih = (*pv->image)->height;
    g.has_image = true;
  }
  return g;
}

// Centring offset of one axis: the zoomed image sits in the middle of the
// area while it is smaller and not scrolled.
int64_t Centring(int64_t start, int64_t zoomed, int64_t area) {
  // An area of 1000 and a zoomed size of 500 give 250. DrawImage holds the same offset with the
  // opposite sign (-250), so the two must change together or pointer positions drift from the
  // drawn pixels.
  return start == 0 && zoomed < area ? (area - zoomed) / 2 : 0;
}

// The largest zoom (percent) at which the whole image fits the area, less
// one; at least 1, so that a tiny area never yields a zoom of 0 or below.
int64_t FitZoom(const Geometry& g) {
  // Needs has_image, as it divides by the image size. An 800 x 600 area and a 1600 x 1000 image
  // give ratios 0.5 and 0.6; the smaller one wins, and 50 - 1 = 49.
  double qx = double(g.aw) / double(g.iw), qy = double(g.ah) / double(g.ih);
  double fit = (qx < qy ? qx : qy) * 100.0 - 1.0;
  // Written as a negation so that a NaN would also end up at 1.
  if (!(fit >= 1.0)) return 1;
  if (fit > 1e9) return 1000000000;
  return int64_t(fit);
}

// Scroll offset at zoom fit that keeps the image point at the middle of the area. Start 2000, area
// 800, from 200 % to 100 %: the left edge is image pixel 1000, the visible span grows from 400 to
// 800 pixels, so the edge moves back 200 to 800, which is offset 800. Both z and fit must be
// nonzero; a negative result becomes 0.
int64_t FitStart(int64_t start, int64_t area, int64_t z, int64_t fit) {
  int64_t v = fit * (start * 100 / z + (area * 100 / z - area * 100 / fit) / 2) / 100;
  return v < 0 ? 0 : v;
}

// Fits the image; cap_at_100 stops at one-to-one. No redraw.
void Fit(TRELK_Root* root, TRELK_Object* view, bool cap_at_100) {
  TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view);
  if (!pv) return;
  Geometry g = Measure(root, pv);
  if (!g.has_image) return;
  // z replaces a zoom of 0 or below, because FitStart divides by it.
  int64_t fit = FitZoom(g), z = pv->zoom > 0 ? pv->zoom : 1;
  // Already at the fit zoom: nothing changes, except that the capped form
  // still comes down to one-to-one from a fit zoom above it.
  if (fit == pv->zoom && !(cap_at_100 && fit > 100)) return;
  // The offsets are converted from the old zoom, so this comes before pv->zoom is overwritten.
  pv->start_y = intptr_t(FitStart(pv->start_y, g.ah, z, fit));
  pv->start_x = intptr_t(FitStart(pv->start_x, g.aw, z, fit));
  // A fit zoom of 250 is stored as 100 with fit_mode off, since 100 is then not the fit zoom; a
  // fit zoom of 49 is stored as it is with fit_mode on.
  if (cap_at_100 && fit >= 100) {
    pv->zoom = 100;
    pv->fit_mode = 0;
  } else {
    pv->zoom = intptr_t(fit);
    pv->fit_mode = 1;
  }
}

void QueueDraw(TRELK_Root* root, TRELK_Object* view) {
  TRELK_Event draw = TRELK_Event_Make(view, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
  TRELK_Event_Enqueue(root, &draw);
}

// Takes the bounds in either order, so one test serves zooming in and out; touching a bound does
// not count.
bool StrictlyBetween(int64_t v, int64_t a, int64_t b) { return (a < v && v < b) || (b < v && v < a); }

}  // namespace

// The type check comes before the cast because type_data is read as this record. The functions
// here that take a view rely on the null result to ignore other objects.
TRELK_VelmoraPictureView* TRELK_VelmoraPictureView_Record(TRELK_Object* view) {
  if (!view || view->type != TRELK_TYPE_PICTUREVIEW) return nullptr;
  return static_cast<TRELK_VelmoraPictureView*>(view->type_data);
}

// Scales the image pixel, then adds the area's origin and the centring offset and subtracts the
// scroll. A 400 pixel wide image at 50 % in an area 1000 wide is centred by 400, so x = 100 lands
// at left + 450. Results are not clamped to the area; without an image the outputs stay untouched,
// so callers should initialise them.
void TRELK_VelmoraPictureView_VIBCoord2ScreenCoord(TRELK_Root* root, TRELK_Object* view, int32_t x, int32_t y,
                                                   int32_t* screen_x, int32_t* screen_y) {
  TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view);
  if (!pv) return;
  Geometry g = Measure(root, pv);
  if (!g.has_image) return;
  const int64_t zoom = pv->zoom;
  const int64_t ox = Centring(pv->start_x, g.iw * zoom / 100, g.aw);
  const int64_t oy = Centring(pv->start_y, g.ih * zoom / 100, g.ah);
  if (screen_x) *screen_x = int32_t(g.left + ox + int64_t(x) * zoom / 100 - pv->start_x);
  if (screen_y) *screen_y = int32_t(g.top + oy + int64_t(y) * zoom / 100 - pv->start_y);
}

// Inverse of VIBCoord2ScreenCoord: left + 450 in its example gives 50 * 100 / 50 = 100. The result
// is not clamped and may lie outside the image. Division truncates toward zero, so at 200 % the
// screen pixel just left of the image still maps to 0.
void TRELK_VelmoraPictureView_ScreenCoord2VIBCoord(TRELK_Root* root, TRELK_Object* view, int32_t screen_x,
                                                   int32_t screen_y, int32_t* x, int32_t* y) {
  TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view);
  if (!pv || pv->zoom <= 0) return;
  Geometry g = Measure(root, pv);
  if (!g.has_image) return;
  const int64_t zoom = pv->zoom;
  const int64_t ox = Centring(pv->start_x, g.iw * zoom / 100, g.aw);
  const int64_t oy = Centring(pv->start_y, g.ih * zoom / 100, g.ah);
  if (x) *x = int32_t((pv->start_x + (screen_x - ox) - g.left) * 100 / zoom);
  if (y) *y = int32_t((pv->start_y + (screen_y - oy) - g.top) * 100 / zoom);
}

// Stores the value unchecked and leaves the scroll offsets, fit_mode and the redraw to the caller.
void TRELK_VelmoraPictureView_SetZoomPercentage(TRELK_Root*, TRELK_Object* view, intptr_t zoom) {
  if (TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view)) pv->zoom = zoom;
}
void TRELK_VelmoraPictureView_SetStartX(TRELK_Root*, TRELK_Object* view, intptr_t x) {
  if (TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view)) pv->start_x = x;
}
void TRELK_VelmoraPictureView_SetStartY(TRELK_Root*, TRELK_Object* view, intptr_t y) {
  if (TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view)) pv->start_y = y;
}
// -1 marks an object that is not a picture view.
intptr_t TRELK_VelmoraPictureView_GetZoomPercentage(TRELK_Root*, TRELK_Object* view) {
  TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view);
  return pv ? pv->zoom : -1;
}
intptr_t TRELK_VelmoraPictureView_GetStartX(TRELK_Root*, TRELK_Object* view) {
  TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view);
  return pv ? pv->start_x : -1;
}
intptr_t TRELK_VelmoraPictureView_GetStartY(TRELK_Root*, TRELK_Object* view) {
  TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view);
  return pv ? pv->start_y : -1;
}
void TRELK_VelmoraPictureView_SetZoom(TRELK_Root* root, TRELK_Object* view, intptr_t zoom) {
  TRELK_VelmoraPictureView_SetZoomPercentage(root, view, zoom);
}
// The test is on the current zoom, not the new one: a view at 200 takes the value, a view at 100
// keeps its own.
void TRELK_VelmoraPictureView_SetZoomIfBiggerThan100(TRELK_Root*, TRELK_Object* view, intptr_t zoom) {
  TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view);
  if (pv && pv->zoom > 100) pv->zoom = zoom;
}

// A fit zoom between steps moves to the next step, 49 to 50. From 3200 up no step is larger and
// the value stays.
void TRELK_VelmoraPictureView_ZoomNextUp(intptr_t* zoom) {
  if (!zoom) return;
  for (int32_t step : kSteps)
    if (step > *zoom) {
      *zoom = step;
      return;
    }
}

void TRELK_VelmoraPictureView_ZoomNextDown(intptr_t* zoom) {
  if (!zoom) return;
  // The floor of 5 is not in the table, so the lowest step needs its own case.
  if (*zoom <= kSteps[0]) {
    *zoom = TRELK_PICTUREVIEW_MIN_ZOOM;
    return;
  }
  // A zoom above the maximum, which a fit on a tiny image can produce, is left as it is.
  if (*zoom > TRELK_PICTUREVIEW_MAX_ZOOM) return;
  intptr_t below = kSteps[0];
  for (int32_t step : kSteps)
    if (step < *zoom) below = step;
  *zoom = below;
}

// Moves from zoom z0 to z1 keeping the image point at the centre of the area;
// a step that passes the fit zoom stops there once.
void TRELK_VelmoraPictureView_Recentre_Internal(TRELK_Root* root, TRELK_VelmoraPictureView* pv, int64_t z0,
                                                int64_t z1) {
  // pv's offsets must still belong to z0 on entry; the new offsets and the zoom are both written
  // at the end.
  Geometry g = Measure(root, pv);
  if (z0 <= 0) z0 = 1;
  if (z1 <= 0) z1 = 1;
  // Image pixels the area can show along each axis before (0) and after (1) the step.
  int64_t vw0 = g.aw * 100 / z0, vh0 = g.ah * 100 / z0;
  int64_t vw1 = g.aw * 100 / z1, vh1 = g.ah * 100 / z1;
  if (g.has_image) {
    // An axis crosses when the step changes whether the whole image fits along it. The fit zoom is
    // passed when one axis crosses and the other crosses too or fits at z1. With an 800 x 600 area
    // and a 1500 x 1000 image, going from 66 to 50 widens the span from 1212 to 1600 and heightens
    // it from 909 to 1200, so the step stops at the fit zoom, 52.
    const bool cross_x = StrictlyBetween(g.iw, vw0, vw1), cross_y = StrictlyBetween(g.ih, vh0, vh1);
    const bool snap = (cross_x || cross_y) && (cross_x || g.iw < vw1) && (cross_y || g.ih < vh1);
    if (!snap) {
      pv->fit_mode = 0;
    } else if (pv->fit_mode) {
      // The view already stopped at the fit zoom, so this step goes through. Without this case,
      // zooming in from 52 towards 66 would land on 52 again.
      pv->fit_mode = 0;
    } else {
      int64_t fit = FitZoom(g);
      // With the fit zoom exactly one percent below the current zoom, the full step is kept
      // instead.
      if (fit != z0 - 1) {
        z1 = fit;
        vw1 = g.aw * 100 / z1;
        vh1 = g.ah * 100 / z1;
        pv->fit_mode = 1;
      }
    }
    // Where the whole image fits, the span is the image itself; the margins around it must not
    // shift the centre.
    if (vw0 > g.iw) vw0 = g.iw;
    if (vw1 > g.iw) vw1 = g.iw;
    if (vh0 > g.ih) vh0 = g.ih;
    if (vh1 > g.ih) vh1 = g.ih;
  }
  // Half the change in span is added to the old edge in image pixels, then scaled to z1. Area 800,
  // start 1000, 100 % to 200 % on a 4000 pixel wide image: (200 + 1000) * 2 = 2400, and image
  // pixel 1400 stays in the middle. Negative offsets become 0, which also lets Centring take
  // effect.
  int64_t sy = ((vh0 - vh1) / 2 + int64_t(pv->start_y) * 100 / z0) * z1 / 100;
  int64_t sx = ((vw0 - vw1) / 2 + int64_t(pv->start_x) * 100 / z0) * z1 / 100;
  pv->start_y = intptr_t(sy < 0 ? 0 : sy);
  pv->start_x = intptr_t(sx < 0 ? 0 : sx);
  pv->zoom = intptr_t(z1);
}

void TRELK_VelmoraPictureView_ZoomIn(TRELK_Root* root, TRELK_Object* view) {
  TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view);
  if (!pv) return;
  // The step is worked out on a copy, because Recentre_Internal needs the old zoom still in pv.
  intptr_t z = pv->zoom;
  TRELK_VelmoraPictureView_ZoomNextUp(&z);
  QueueDraw(root, view);
  TRELK_VelmoraPictureView_Recentre_Internal(root, pv, pv->zoom, z);
}

void TRELK_VelmoraPictureView_ZoomOut(TRELK_Root* root, TRELK_Object* view) {
  TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view);
  if (!pv) return;
  intptr_t z = pv->zoom;
  TRELK_VelmoraPictureView_ZoomNextDown(&z);
  QueueDraw(root, view);
  TRELK_VelmoraPictureView_Recentre_Internal(root, pv, pv->zoom, z);
}

void TRELK_VelmoraPictureView_ZoomFullImageNoRedraw(TRELK_Root* root, TRELK_Object* view) { Fit(root, view, false); }

void TRELK_VelmoraPictureView_ZoomFullImage(TRELK_Root* root, TRELK_Object* view) {
  // Keeps a draw event from being queued for an object that is not a picture view. For a view the
  // draw is queued even when Fit changes nothing.
  if (!TRELK_VelmoraPictureView_Record(view)) return;
  Fit(root, view, false);
  QueueDraw(root, view);
}

void TRELK_VelmoraPictureView_ZoomFullImageUnlessImageFits1To1NoRedraw(TRELK_Root* root, TRELK_Object* view) {
  Fit(root, view, true);
}

void TRELK_VelmoraPictureView_ZoomFullImageUnlessImageFits1To1(TRELK_Root* root, TRELK_Object* view) {
  if (!TRELK_VelmoraPictureView_Record(view)) return;
  Fit(root, view, true);
  QueueDraw(root, view);
}

// Walks the object tree depth first. It stops at a picture view without visiting its children, and
// each view found queues its own redraw.
void TRELK_VelmoraPictureView_ZoomAllFullImagesInObjectUnlessImageFits1To1(TRELK_Root* root, TRELK_Object* object) {
  if (!object) return;
  if (object->type == TRELK_TYPE_PICTUREVIEW) {
    TRELK_VelmoraPictureView_ZoomFullImageUnlessImageFits1To1(root, object);
    return;
  }
  for (TRELK_ListNode* n = object->children; n; n = n->next)
    TRELK_VelmoraPictureView_ZoomAllFullImagesInObjectUnlessImageFits1To1(root, static_cast<TRELK_Object*>(n->payload));
}
