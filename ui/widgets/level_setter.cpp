// Level setters: the kit's slider. A "-" button, a level bar and a "+" button
// in three columns; the level follows the pen on the bar, the buttons and the
// left and right keys.
#include "ui/widgets/level_setter.h"

#include "host/mem.h"
#include "ui/kit/focus.h"
#include "ui/text/label.h"
#include "ui/widgets/button.h"
#include "ui/widgets/containers.h"

namespace {

// "&system-buttonSizePixels;" as decimal digits; 0 when it is missing or not
// all digits.
int32_t ButtonSizePixels(TRELK_Root* root) {
  const int32_t b =
      HOST_String_AToI(TRELK_XML_GetEntityDecodedStringByReference(root, root->entities, "&system-buttonSizePixels;"));
  return b < 0 ? 0 : b;
}

TRELK_LevelBar* BarOf(const TRELK_LevelSetter* ls) { return ls ? TRELK_LevelBar_Record(ls->bar) : nullptr; }

// Sets the bar, calls the label handler and merges the level-changed event;
// all of it even when the value did not change.
void Changed(TRELK_Root* root, TRELK_Object* setter, TRELK_LevelSetter* ls, uint32_t level) {
  // The bar is set first, so a label handler that reads the level back sees the new one. The
  // handler must not set the level itself: each set calls it again without comparing values, and
  // the recursion would not end. The event goes to the root object and names the setter in its
  // data.
  TRELK_LevelBar_SetLevel(root, ls->bar, level);
  if (ls->label_handler) ls->label_handler(root, setter, level);
  TRELK_Event changed = TRELK_Event_Make(root->root_object, TRELK_MODE_DOWN, TRELK_EVENT_LEVELCHANGED);
  changed.data.object = setter;
  TRELK_Event_Merge(root, &changed);
}

void ReleaseCaptureOf(TRELK_Root* root, TRELK_Object* setter) {
  if (root->capture_object && TRELK_Object_Exist(root, setter, root->capture_object)) root->capture_object = nullptr;
}

// The level under the pen: the share of the level layout's width left of the
// pen, rounded to the nearest level with halves going up.
void LevelFromPen(TRELK_Root* root, TRELK_Object* setter, TRELK_LevelSetter* ls, int32_t pen_x) {
  TRELK_LevelBar* lb = BarOf(ls);
  if (!lb || !lb->level_layout) return;
  const int32_t W = root->screen_width;
  const int64_t left = TRELK_Coord_ToPixels(lb->level_layout->x, W);
  const int64_t width = TRELK_Coord_ToPixels(lb->level_layout->w, W);
  if (width <= 0) return;  // a bar less than a pixel wide has no position
  // Clamped because a captured drag may leave the bar; beyond either end the level stays at 0 or
  // at the maximum.
  int64_t d = pen_x - left;
  d = d < 0 ? 0 : (d > width ? width : d);
  // The lowest bit of 2 * e / width is set when the fraction is at least one half. With maximum
  // 10, width 240 and d 60, e is 600, the quotient is 2, and 1200 / 240 = 5 is odd, so the level
  // becomes 3. At d = width the fraction is 0, so rounding cannot pass the maximum.
  const uint64_t e = uint64_t(lb->maximum) * uint64_t(d);
  uint64_t level = e / uint64_t(width);
  if (((2 * e) / uint64_t(width)) & 1) ++level;
  // Pen moves within one level stop here, which spares the label handler and the event.
  if (level != lb->level) TRELK_LevelSetter_SetLevel(root, setter, uint32_t(level));
}

bool PenButtonIsOne(const TRELK_Event* event) { return event->data.pen[2] == 1 || event->data.pen[2] == -1; }

// Pixels of the frame buffer inside the screen, for the arrows.
uint32_t* PixelAt(TRELK_Root* root, int32_t x, int32_t y) {
  if (!root->framebuffer || x < 0 || y < 0 || x >= root->screen_width || y >= root->screen_height) return nullptr;
  return root->framebuffer + int64_t(y) * root->pixels_per_row + x;
}

// The right edge is exclusive, and f is the height in pixels.
struct PixelRect {
  int32_t left, top, right, f;
};
PixelRect RectOf(TRELK_Root* root, const TRELK_Object* o) {
  const int32_t W = root->screen_width, H = root->screen_height;
  PixelRect r;
  r.left = TRELK_Coord_ToPixels(o->x, W);
  r.top = TRELK_Coord_ToPixels(o->y, H);
  // Converts the far edge instead of the width, so neighbouring cells that share a coordinate also
  // share the pixel edge, without gaps or overlaps from rounding.
  r.right = TRELK_Coord_ToPixels(o->x + o->w, W);
  r.f = TRELK_Coord_ToPixels(o->y + o->h, H) - r.top;
  return r;
}

// The columns of the value text that the two arrows take, drawn over it: the
// thumb at the level and the arrow at the bar's right end, in the label's
// own pixels (as the draw hooks below place them).
int32_t ArrowSpans(TRELK_Root* root, TRELK_Object* label, int32_t (*spans)[2], int32_t most) {
  TRELK_LevelSetter* ls = TRELK_LevelSetter_Record(TRELK_Object_FindParentByType(root, label, TRELK_TYPE_LEVELSETTER));
  TRELK_LevelBar* lb = BarOf(ls);
  if (!lb || !lb->empty_panel || !lb->filled_panel) return 0;
  const int32_t origin = RectOf(root, label).left;
  int32_t count = 0;
  const PixelRect empty = RectOf(root, lb->empty_panel);
  const int32_t a = empty.f / 8 + 1;
  // The size tests and the width a match TRELK_LevelSetter_DrawArrowLeftPointingRight; change both
  // together. A height of 40 gives a = 40 / 8 + 1 = 6 columns.
  if (count < most && empty.right - empty.left > 0 && empty.f > 0 && a < empty.right - empty.left) {
    spans[count][0] = empty.left - origin;
    spans[count][1] = empty.left + a - origin;
    ++count;
  }
  if (const TRELK_Object* frame = TRELK_Object_FindParentByType(root, lb->filled_panel, TRELK_TYPE_FRAME)) {
    const PixelRect r = RectOf(root, frame);
    const int32_t R = r.right - 1, b = r.f / 8 + 1;
    if (count < most && b < R - r.left) {
      // Spans are half-open. This arrow's columns run from R - b + 1 to R - 1, and the frame's
      // last column R stays free: with R 279 and b 6, they are 274 to 278.
      spans[count][0] = R - b + 1 - origin;
      spans[count][1] = R - origin;
      ++count;
    }
  }
  return count;
}

}  // namespace

TRELK_LevelSetter* TRELK_LevelSetter_Record(TRELK_Object* setter) {
  if (!setter || setter->type != TRELK_TYPE_LEVELSETTER) return nullptr;
  return static_cast<TRELK_LevelSetter*>(setter->type_data);
}

TRELK_Object* TRELK_LevelSetter_New(TRELK_Root* root, TRELK_Object* parent, uint32_t maximum,
                                    TRELK_LevelSetterLabelFn handler) {
  TRELK_Object* setter = TRELK_Object_Construct(root, parent);
  setter->type = TRELK_TYPE_LEVELSETTER;
  setter->handler = TRELK_LevelSetter_HandleEvent;
  // The setter is the one focus stop; its buttons are made unfocusable below and are worked by the
  // left and right keys.
  setter->focus_scope = setter->focusable = setter->badge = 1;
  TRELK_Object_CopyParentRectangle(setter);
  auto* ls = static_cast<TRELK_LevelSetter*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_LevelSetter)));
  setter->type_data = ls;

  const int32_t b = ButtonSizePixels(root);
  // The lines sit at the outer edges, so the two button columns exist only through the minimum of
  // b pixels; with b 0 they are empty and the bar takes the full width.
  ls->grid = TRELK_Layout_Container_New(root, setter, 4, 0, 0, TRELK_COORD_FULL, TRELK_COORD_FULL, 0, b, b, 0);
  TRELK_Object* west = TRELK_Layout_Container_NewPlain(root, ls->grid, 3);
  TRELK_Object* centre = TRELK_Layout_Container_NewPlain(root, ls->grid, 4);
  TRELK_Object* east = TRELK_Layout_Container_NewPlain(root, ls->grid, 5);
  // The text starts empty. This function only stores the label handler, so a caller that wants
  // text at once has to set the level or the handler afterwards.
  ls->bar = TRELK_LevelBar_New(root, centre, "", maximum);
  TRELK_LevelBar* lb = TRELK_LevelBar_Record(ls->bar);

  // Both arrow layouts are cell 4 of a panel and so span it. The first arrow moves with the level,
  // because the empty panel begins there.
  TRELK_Object* right_arrow = TRELK_Layout_Container_NewPlain(root, lb->empty_panel, 4);
  static_cast<TRELK_LayoutContainer*>(right_arrow->type_data)->draw_hook = TRELK_LevelSetter_DrawArrowLeftPointingRight;
  TRELK_Object* left_arrow = TRELK_Layout_Container_NewPlain(root, lb->filled_panel, 4);
  static_cast<TRELK_LayoutContainer*>(left_arrow->type_data)->draw_hook = TRELK_LevelSetter_DrawArrowRightPointingLeft;
  if (auto* label = lb->label ? static_cast<TRELK_Label*>(lb->label->type_data) : nullptr)
    label->keep_clear = ArrowSpans;

  ls->grey_panel = TRELK_Panel_New(root, ls->bar, nullptr, 4);
  TRELK_Object_Hide(root, ls->grey_panel);

  // TRELK_LevelSetter_HandleButton climbs exactly three parents from a button to the setter, so
  // this nesting and that climb must change together.
  ls->minus_button = TRELK_Button_New_Internal(root, west, "-", TRELK_LevelSetter_HandleButton, nullptr, 15);
  ls->plus_button = TRELK_Button_New_Internal(root, east, "+", TRELK_LevelSetter_HandleButton, nullptr, 15);
  ls->minus_button->focusable = 0;
  ls->plus_button->focusable = 0;
  ls->label_handler = handler;

  const TRELK_QuickKey plus{'6', ls->plus_button}, minus{'4', ls->minus_button};
  TRELK_QuickKey_Add(root, &plus);
  TRELK_QuickKey_Add(root, &minus);
  return setter;
}

void TRELK_LevelSetter_SetLabelHandler(TRELK_Root* root, TRELK_Object* setter, TRELK_LevelSetterLabelFn handler) {
  TRELK_LevelSetter* ls = TRELK_LevelSetter_Record(setter);
  if (!ls) return;
  ls->label_handler = handler;
  if (handler) handler(root, setter, TRELK_LevelSetter_GetLevel(root, setter));
}

void TRELK_LevelSetter_SetLevel(TRELK_Root* root, TRELK_Object* setter, uint32_t level) {
  TRELK_LevelSetter* ls = TRELK_LevelSetter_Record(setter);
  TRELK_LevelBar* lb = BarOf(ls);
  if (!lb) return;
  // Changed gets the clamped value: with a maximum of 10, a request for 15 reaches the label
  // handler as 10. An unchanged level is reported too.
  lb->level = level > lb->maximum ? lb->maximum : level;
  Changed(root, setter, ls, lb->level);
}

void TRELK_LevelSetter_SetMaxLevel(TRELK_Root* root, TRELK_Object* setter, uint32_t maximum) {
  TRELK_LevelSetter* ls = TRELK_LevelSetter_Record(setter);
  TRELK_LevelBar* lb = BarOf(ls);
  if (!lb) return;
  // Stored first because the bar clamps and scales by it. A level that still fits is kept, but its
  // share changes: level 3 moves from 9830 of 32768 under a maximum of 10 to 16384 under 6.
  lb->maximum = maximum;
  if (lb->level > maximum) lb->level = maximum;
  Changed(root, setter, ls, lb->level);
}

uint32_t TRELK_LevelSetter_GetLevel(TRELK_Root*, TRELK_Object* setter) {
  TRELK_LevelBar* lb = BarOf(TRELK_LevelSetter_Record(setter));
  return lb ? lb->level : 0;
}

uint32_t TRELK_LevelSetter_GetMaxLevel(TRELK_Root*, TRELK_Object* setter) {
  TRELK_LevelBar* lb = BarOf(TRELK_LevelSetter_Record(setter));
  return lb ? lb->maximum : 0;
}

void TRELK_LevelSetter_SetLabel(TRELK_Root* root, TRELK_Object* setter, const char* text) {
  // Changes only the text and calls no handler, so a label handler may use it.
  if (TRELK_LevelSetter* ls = TRELK_LevelSetter_Record(setter)) TRELK_LevelBar_SetLabel(root, ls->bar, text);
}

const char* TRELK_LevelSetter_GetLabel(TRELK_Root* root, TRELK_Object* setter) {
  TRELK_LevelSetter* ls = TRELK_LevelSetter_Record(setter);
  return ls ? TRELK_LevelBar_GetLabel(root, ls->bar) : nullptr;
}

// The numbered actionables are refreshed around the change (TRELK_Actionables_Get
// does nothing unless quick keys are on).
void TRELK_LevelSetter_Usable(TRELK_Root* root, TRELK_Object* setter) {
  TRELK_LevelSetter* ls = TRELK_LevelSetter_Record(setter);
  if (!ls) return;
  TRELK_Button_Usable(root, ls->minus_button);
  TRELK_Button_Usable(root, ls->plus_button);
  TRELK_Object_Hide(root, ls->grey_panel);
  TRELK_Actionables_Get(root);
  setter->event_mask |= TRELK_EVENTMASK_INPUT;
  for (TRELK_ListNode* n = setter->children; n; n = n->next)
    TRELK_Object_Usable(root, static_cast<TRELK_Object*>(n->payload));
  TRELK_Actionables_Get(root);
}

void TRELK_LevelSetter_Unusable(TRELK_Root* root, TRELK_Object* setter) {
  TRELK_LevelSetter* ls = TRELK_LevelSetter_Record(setter);
  if (!ls) return;
  TRELK_Button_Unusable(root, ls->minus_button);
  TRELK_Button_Unusable(root, ls->plus_button);
  TRELK_Object_Show(root, ls->grey_panel);
  TRELK_Actionables_Get(root);
  // Only input is cut off; TRELK_LevelSetter_SetLevel does not look at the mask and still changes
  // the level.
  setter->event_mask &= ~TRELK_EVENTMASK_INPUT;
  // Ends a running drag: without the capture, further pen moves fail the test in the event
  // handler. The call is repeated after the loop, so that a capture set while the children are
  // disabled does not remain.
  ReleaseCaptureOf(root, setter);
  for (TRELK_ListNode* n = setter->children; n; n = n->next)
    TRELK_Object_Unusable(root, static_cast<TRELK_Object*>(n->payload));
  ReleaseCaptureOf(root, setter);
  TRELK_Actionables_Get(root);
}

int TRELK_LevelSetter_HandleButton(TRELK_Root* root, TRELK_Object* button) {
  // button -> cell layout -> grid layout -> setter
  TRELK_Object* setter = button && button->parent && button->parent->parent ? button->parent->parent->parent : nullptr;
  TRELK_LevelSetter* ls = TRELK_LevelSetter_Record(setter);
  TRELK_LevelBar* lb = BarOf(ls);
  if (!lb) return 1;
  uint32_t level = lb->level;
  if (button == ls->minus_button) {
    // The stop at 0 also keeps the unsigned level from wrapping to 4294967295, which the clamp
    // would turn into the maximum. At either limit the label handler is not called.
    if (level == 0) return 1;
    --level;
  } else if (button == ls->plus_button) {
    if (level >= lb->maximum) return 1;
    ++level;
  } else {
    return 1;
  }
  TRELK_LevelSetter_SetLevel(root, setter, level);
  return 1;
}

int TRELK_LevelSetter_HandleEvent(TRELK_Root* root, TRELK_Object* setter, TRELK_Event* event) {
  TRELK_LevelSetter* ls = TRELK_LevelSetter_Record(setter);
  // Comes before the record test, so that a setter without a record is still destructed.
  if (event->type == TRELK_EVENT_DESTROY) {
    TRELK_Object_Destruct(root, setter);
    return 1;
  }
  if (!ls) return 1;
  switch (event->type) {
    case TRELK_EVENT_RESIZE:
      TRELK_Object_CopyParentRectangle(setter);
      return 1;
    case TRELK_EVENT_PENDOWN: {
      const TRELK_Object* bar = ls->bar;
      if (root->capture_object || !PenButtonIsOne(event) || !bar) return 1;
      if (!TRELK_Coord_IsInObject(root->screen_width, root->screen_height, bar->x, bar->y, bar->w, bar->h,
                                  event->data.pen[0], event->data.pen[1]))
        return 1;
      TRELK_Focus_DrillDown(root, setter, 1);
      // The move and up cases compare the capture with the bar, so the bar has to be stored here,
      // not the setter. The level jumps to the pen at once.
      root->capture_object = ls->bar;
      LevelFromPen(root, setter, ls, event->data.pen[0]);
      return 1;
    }
    case TRELK_EVENT_PENMOVE:
    case TRELK_EVENT_PENUP:
      if (!ls->bar || root->capture_object != ls->bar) return 1;
      if (PenButtonIsOne(event)) LevelFromPen(root, setter, ls, event->data.pen[0]);
      // The capture ends on pen up whatever the button value, so a drag does not outlast the pen.
      if (event->type == TRELK_EVENT_PENUP) root->capture_object = nullptr;
      return 1;
    case TRELK_EVENT_KEY:
      if (root->focus_scope != setter) return 1;
      // Only the low byte of the key is compared. The key becomes a queued activation of the
      // matching button, and the event is voided so that it no longer counts as a key.
      if ((event->data.key & 0xff) == TRELK_KEY_LEFT) {
        TRELK_Event_EnqueueActivate(root, ls->minus_button);
        event->type = TRELK_EVENT_VOID;
      } else if ((event->data.key & 0xff) == TRELK_KEY_RIGHT) {
        TRELK_Event_EnqueueActivate(root, ls->plus_button);
        event->type = TRELK_EVENT_VOID;
      }
      return 1;
    case TRELK_EVENT_ACTIVATE:
      if (event->data.object == setter) TRELK_Focus_Set(root, setter);
      return 1;
    case TRELK_EVENT_FORMACTIVATE:
      return event->target == setter || !setter->focus_scope ? 1 : 0;
    default:
      return 1;
  }
}

int TRELK_LevelSetter_DrawArrowLeftPointingRight(TRELK_Root* root, TRELK_Object* layout, TRELK_Event*) {
  if (!layout) return 1;
  const PixelRect r = RectOf(root, layout);
  if (r.right - r.left <= 0 || r.f <= 0) return 1;
  const int32_t a = r.f / 8 + 1;
  if (a >= r.right - r.left) return 1;
  // Column k is 2 * (a - 1 - k) pixels high: for a height of 40, a is 6 and the columns shrink 10,
  // 8, 6, 4, 2, 0 towards the right. Exclusive-or means that drawing twice over the same pixels
  // restores them.
  for (int32_t k = 0; k < a; ++k)
    for (int32_t y = r.top + r.f / 2 - a + 1 + k; y < r.top + r.f / 2 + a - 1 - k; ++y)
      if (uint32_t* p = PixelAt(root, r.left + k, y)) *p ^= 0xF8FCF8;
  return 1;
}

int TRELK_LevelSetter_DrawArrowRightPointingLeft(TRELK_Root* root, TRELK_Object* layout, TRELK_Event*) {
  // The frame is measured rather than the layout, because the layout ends at the level while this
  // arrow belongs at the bar's right end.
  const TRELK_Object* frame = TRELK_Object_FindParentByType(root, layout, TRELK_TYPE_FRAME);
  if (!frame) return 1;
  const PixelRect r = RectOf(root, frame);
  const int32_t R = r.right - 1, a = r.f / 8 + 1;
  if (a >= R - r.left) return 1;
  // Column s + j is 2 * j pixels high: with a 6 the heights grow 2, 4, 6, 8, 10 towards the right,
  // so the tip points left. These pixels are overwritten, not inverted.
  const int32_t s = R - a, c = r.top + r.f / 2;
  for (int32_t j = 1; s + j < R; ++j)
    for (int32_t y = c - j; y < c + j; ++y)
      if (uint32_t* p = PixelAt(root, s + j, y)) *p = 0;
  return 1;
}
