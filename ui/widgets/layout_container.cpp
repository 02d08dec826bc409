// Layout containers: a three-by-three grid whose lines are fractions of the
// container, with pixel minimums for the outer rows and columns.
#include "ui/widgets/layout_container.h"

#include "ui/kit/focus.h"
#include "ui/widgets/containers.h"

namespace {

// 32-bit products wrap like the machine's, without undefined behaviour.
int32_t Mul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
// Scales by 32768 ahead of a division, so that the quotient comes out as a 1/32768 fraction: 80
// pixels of 320 give 2621440 / 320 = 8192, a quarter.
int32_t Shl15(int32_t a) { return int32_t(uint32_t(a) << 15); }
int32_t Clamp(int32_t v) { return v < 0 ? 0 : (v > TRELK_COORD_FULL ? TRELK_COORD_FULL : v); }

// Null for a null object or another type, which lets GetCoords accept parents that are not
// layouts.
TRELK_LayoutContainer* Record(const TRELK_Object* object) {
  if (!object || object->type != TRELK_TYPE_LAYOUT) return nullptr;
  return static_cast<TRELK_LayoutContainer*>(object->type_data);
}

// Derives the rectangle from the parent's current one, so the parent has to be up to date first.
// The container's own grid lines play no part; they place its children.
void Recompute(TRELK_Root* root, TRELK_Object* object) {
  TRELK_LayoutContainer* lc = Record(object);
  if (!lc) return;
  int32_t r[4];
  TRELK_Layout_Container_GetCoords(root->screen_width, root->screen_height, lc->quadrant, object->parent, r);
  object->x = r[0];
  object->y = r[1];
  object->w = r[2];
  object->h = r[3];
}

// Stores a container's cell corners and minimum margins.
void StoreCell(TRELK_LayoutContainer* lc, int32_t TopLeftX, int32_t TopLeftY, int32_t BottomRightX,
               int32_t BottomRightY, int32_t MinTopLeftPixelsY, int32_t MinTopLeftPixelsX,
               int32_t MinBottomRightPixelsX, int32_t MinBottomRightPixelsY) {
  lc->TopLeftX = TopLeftX;
  lc->TopLeftY = TopLeftY;
  lc->BottomRightX = BottomRightX;
  lc->BottomRightY = BottomRightY;
  lc->MinTopLeftPixelsY = MinTopLeftPixelsY;
  lc->MinTopLeftPixelsX = MinTopLeftPixelsX;
  lc->MinBottomRightPixelsX = MinBottomRightPixelsX;
  lc->MinBottomRightPixelsY = MinBottomRightPixelsY;
}

}  // namespace

// A quadrant outside 0..8 yields an empty rectangle at the origin, and a null parent stands for
// the whole screen. The lines x0, x1, y0 and y1 stay fractions of the parent until they become
// absolute positions near the end.
void TRELK_Layout_Container_GetCoords(int32_t W, int32_t H, int32_t quadrant, const TRELK_Object* parent, int32_t* d) {
  d[0] = d[1] = d[2] = d[3] = 0;
  if (quadrant < 0 || quadrant > 8) return;
  int32_t Px = 0, Py = 0, Pw = TRELK_COORD_FULL, Ph = TRELK_COORD_FULL;
  if (parent) {
    Px = parent->x;
    Py = parent->y;
    Pw = parent->w;
    Ph = parent->h;
  }
  int32_t x0 = 0, y0 = 0, x1 = TRELK_COORD_FULL, y1 = TRELK_COORD_FULL;
  const TRELK_LayoutContainer* lc = Record(parent);
  if (lc && Pw != 0 && Ph != 0) {
    x0 = lc->TopLeftX;
    x1 = lc->BottomRightX;
    y0 = lc->TopLeftY;
    y1 = lc->BottomRightY;
    if (W != 0 && H != 0) {
      // The last row is measured between absolute pixel edges. If it is too thin, its line moves
      // to the wanted pixel and is turned back into a parent fraction. The columns work alike: a
      // full-size parent 320 pixels wide, with x1 32768 and a minimum of 40, gets x1 = 280 * 32768
      // / 320 = 28672.
      int32_t bottom = Mul(Py + Ph, H) >> 15;
      int32_t line = Mul(Py + (Mul(Ph, y1) >> 15), H) >> 15;
      if (bottom - line < lc->MinBottomRightPixelsY)
        y1 = Shl15(Shl15(bottom - lc->MinBottomRightPixelsY) / H - Py) / Ph;
      if (y1 < y0) y1 = y0;

      int32_t right = Mul(Px + Pw, W) >> 15;
      line = Mul(Px + (Mul(Pw, x1) >> 15), W) >> 15;
      if (right - line < lc->MinBottomRightPixelsX) x1 = Shl15(Shl15(right - lc->MinBottomRightPixelsX) / W - Px) / Pw;

      // Only the column's own width counts here, so Px is left out. With x0 0, a minimum of 40 on
      // the same 320 pixels moves x0 to 4096.
      int32_t left_column = Mul(Mul(Pw, x0) >> 15, W) >> 15;
      if (x1 < x0) x1 = x0;
      if (left_column < lc->MinTopLeftPixelsX) {
        x0 = Shl15(Shl15(lc->MinTopLeftPixelsX) / W) / Pw;
        if (x0 > x1) x0 = x1;
      }

      int32_t top_row = Mul(Mul(Ph, y0) >> 15, H) >> 15;
      if (top_row < lc->MinTopLeftPixelsY) y0 = Shl15(Shl15(lc->MinTopLeftPixelsY) / H) / Ph;
      if (y0 > y1) y0 = y1;
    }
  }
  int32_t X0 = Px + (Mul(Pw, x0) >> 15), X1 = Px + (Mul(Pw, x1) >> 15);
  int32_t Y0 = Py + (Mul(Ph, y0) >> 15), Y1 = Py + (Mul(Ph, y1) >> 15);
  // The column is quadrant % 3 and the row quadrant / 3: cell 5 lies in column 2, from X1 to the
  // parent's right edge, and in row 1, from Y0 to Y1.
  const int32_t lefts[3] = {Px, X0, X1}, rights[3] = {X0, X1, Px + Pw};
  const int32_t tops[3] = {Py, Y0, Y1}, bottoms[3] = {Y0, Y1, Py + Ph};
  int32_t left = lefts[quadrant % 3], right = rights[quadrant % 3];
  int32_t top = Clamp(tops[quadrant / 3]), bottom = Clamp(bottoms[quadrant / 3]);
  // Crossed edges become an empty span at their midpoint instead of a negative size.
  if (bottom < top) {
    d[1] = (top + bottom) >> 1;
    d[3] = 0;
  } else {
    d[1] = top;
    d[3] = bottom - top;
  }
  if (left > TRELK_COORD_FULL && right < 0) {
    d[0] = TRELK_COORD_FULL / 2;
    d[2] = 0;
    return;
  }
  left = Clamp(left);
  right = Clamp(right);
  if (right < left) {
    d[0] = (left + right) >> 1;
    d[2] = 0;
  } else {
    d[0] = left;
    d[2] = right - left;
  }
}

TRELK_Object* TRELK_Layout_Container_New(TRELK_Root* root, TRELK_Object* parent, int32_t quadrant, int32_t TopLeftX,
                                         int32_t TopLeftY, int32_t BottomRightX, int32_t BottomRightY,
                                         int32_t MinTopLeftPixelsY, int32_t MinTopLeftPixelsX,
                                         int32_t MinBottomRightPixelsX, int32_t MinBottomRightPixelsY) {
  TRELK_Object* object = TRELK_Object_Construct(root, parent);
  object->type = TRELK_TYPE_LAYOUT;
  object->handler = TRELK_Layout_Container_HandleEvent;
  auto* lc = static_cast<TRELK_LayoutContainer*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_LayoutContainer)));
  lc->quadrant = quadrant;
  StoreCell(lc, TopLeftX, TopLeftY, BottomRightX, BottomRightY, MinTopLeftPixelsY, MinTopLeftPixelsX,
            MinBottomRightPixelsX, MinBottomRightPixelsY);
  object->type_data = lc;
  // Needs type and type_data in place, since Recompute finds the record through them; otherwise
  // the rectangle would not be computed.
  Recompute(root, object);
  return object;
}

TRELK_Object* TRELK_Layout_Container_NewPlain(TRELK_Root* root, TRELK_Object* parent, int32_t quadrant) {
  return TRELK_Layout_Container_New(root, parent, quadrant, 0, 0, TRELK_COORD_FULL, TRELK_COORD_FULL, 0, 0, 0, 0);
}

void TRELK_Layout_Container_Set(TRELK_Root* root, TRELK_Object* container, int32_t TopLeftX, int32_t TopLeftY,
                                int32_t BottomRightX, int32_t BottomRightY, int32_t MinTopLeftPixelsY,
                                int32_t MinTopLeftPixelsX, int32_t MinBottomRightPixelsX,
                                int32_t MinBottomRightPixelsY) {
  TRELK_LayoutContainer* lc = Record(container);
  if (!lc) return;
  // A single negative minimum rejects the whole call and leaves the old cell intact.
  if (MinTopLeftPixelsY < 0 || MinTopLeftPixelsX < 0 || MinBottomRightPixelsX < 0 || MinBottomRightPixelsY < 0) return;
  if (lc->TopLeftX == TopLeftX && lc->TopLeftY == TopLeftY && lc->BottomRightX == BottomRightX &&
      lc->BottomRightY == BottomRightY && lc->MinTopLeftPixelsY == MinTopLeftPixelsY &&
      lc->MinTopLeftPixelsX == MinTopLeftPixelsX && lc->MinBottomRightPixelsX == MinBottomRightPixelsX &&
      lc->MinBottomRightPixelsY == MinBottomRightPixelsY)
    return;
  StoreCell(lc, TopLeftX, TopLeftY, BottomRightX, BottomRightY, MinTopLeftPixelsY, MinTopLeftPixelsX,
            MinBottomRightPixelsX, MinBottomRightPixelsY);
  // The record changes at once, but the rectangles follow only when the queued resize is handled.
  // It starts at the parent where there is one, and the draw is queued after it.
  TRELK_Object* target = container->parent ? container->parent : container;
  TRELK_Event resize = TRELK_Event_Make(target, TRELK_MODE_DOWN, TRELK_EVENT_RESIZE);
  TRELK_Event_MergeAndAllowEventDataMismatch(root, &resize);
  TRELK_Event draw = TRELK_Event_Make(target, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
  TRELK_Event_Merge(root, &draw);
}

int TRELK_Layout_Container_HandleEvent(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event) {
  switch (event->type) {
    case TRELK_EVENT_DESTROY:
      TRELK_Object_Destruct(root, object);
      return 1;
    case TRELK_EVENT_DRAW: {
      // A cell collapsed to zero width or height skips the draw hook and returns 0, the only case
      // here that does.
      if (object->w == 0 || object->h == 0) return 0;
      TRELK_LayoutContainer* lc = Record(object);
      if (lc && lc->draw_hook) lc->draw_hook(root, object, event);
      return 1;
    }
    case TRELK_EVENT_RESIZE:
      // GetCoords reads the parent's rectangle, so a resize has to reach the parent before this
      // container.
      Recompute(root, object);
      return 1;
    case TRELK_EVENT_ACTIVATE:
      if (event->data.object == object) TRELK_Focus_DrillDown(root, object, 0);
      return 1;
    default:
      return 1;
  }
}
