// Lists: rows of the caller's strings in a multi-line label, a vertical
// scroll bar shown when they do not fit, the selected row highlighted, and
// selection by tap and by the up and down keys.
#include "ui/widgets/list.h"

#include <cstring>

#include "ui/kit/focus.h"
#include "ui/text/font.h"
#include "ui/text/label.h"
#include "ui/widgets/containers.h"
#include "ui/widgets/scroll.h"
#include "ui/widgets/selector.h"

namespace {

// Gives null for a null object or one of another type. The public functions and the event handler
// test for this before they touch the record.
TRELK_List* Data(TRELK_Object* list) {
  return list && list->type == TRELK_TYPE_LIST ? static_cast<TRELK_List*>(list->type_data) : nullptr;
}
// No type check here: it relies on TRELK_List_New having put a multi-line label in rows.
TRELK_MultiLabel* Rows(TRELK_List* l) { return static_cast<TRELK_MultiLabel*>(l->rows->type_data); }

// View height in pixels.
int32_t ViewHeight(TRELK_Root* root, TRELK_Object* list) { return TRELK_Coord_ToPixels(list->h, root->screen_height); }

// Content height, 1/1024 pixel.
int64_t ContentHeight(const TRELK_List* l) { return int64_t(l->count) * l->line_height; }

// The upper limit is applied before the lower one, so content shorter than the view ends at 0.
// Five rows of 20 pixels in a 200 pixel view give end = -102400, and any offset becomes 0. The
// last step keeps a very long list within 32 bits.
int32_t ClampOffset(int64_t offset, int64_t end) {
  if (offset > end) offset = end;
  if (offset < 0) offset = 0;
  return offset > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(offset);
}

// Line of the multi-line label that shows item k, or -1.
int32_t LineOf(TRELK_List* l, int32_t k) {
  // The line height is 0 when the list was built without a system font, and the next division
  // needs it positive.
  if (l->line_height <= 0) return -1;
  const int32_t O = l->scroll_offset;
  int32_t i = k - O / l->line_height + (O < 0 ? 1 : 0);
  return i >= 0 && i < Rows(l)->line_count ? i : -1;
}

// Any part of the selected row lies in the view.
bool SelectedInView(TRELK_Root* root, TRELK_Object* list, TRELK_List* l) {
  if (l->selected < 0) return false;
  const int64_t top = int64_t(l->selected) * l->line_height, bottom = top + l->line_height;
  // Both comparisons are strict, so a row that merely touches an edge is out of view. At an offset
  // of 40960 with rows of 20480, row 1 ends at 40960 and is out, while row 2 is in.
  return bottom > l->scroll_offset && top < int64_t(l->scroll_offset) + int64_t(ViewHeight(root, list)) * 1024;
}

void Enqueue(TRELK_Root* root, TRELK_Object* target, int32_t type, void* data) {
  TRELK_Event e = TRELK_Event_Make(target, TRELK_MODE_DOWN, type);
  e.data.object = data;
  TRELK_Event_Enqueue(root, &e);
}

void MergeDraw(TRELK_Root* root, TRELK_Object* list) {
  TRELK_Event e = TRELK_Event_Make(list, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
  TRELK_Event_Merge(root, &e);
}

bool PenInside(TRELK_Root* root, TRELK_Object* o, TRELK_Event* event) {
  return TRELK_Coord_IsInObject(root->screen_width, root->screen_height, o->x, o->y, o->w, o->h, event->data.pen[0],
                                event->data.pen[1]);
}

// A key that moves the selection is consumed by turning the event into VOID. At either end of the
// list the key is rewritten to left or right and the event stays a key event.
void HandleKey(TRELK_Root* root, TRELK_Object* list, TRELK_List* l, TRELK_Event* event) {
  if (root->focus_object != list) return;
  const uint32_t k = event->data.key & 0xff;
  const int64_t L = l->line_height, view = int64_t(ViewHeight(root, list)) * 1024;
  if (k == TRELK_KEY_UP) {
    // Covers the first row and also no selection (-1).
    if (l->selected <= 0) {
      event->data.key = TRELK_KEY_LEFT;
      return;
    }
    event->type = TRELK_EVENT_VOID;
    TRELK_List_SetSelectedItemIndex(root, list, l->selected - 1);
    // Moves the offset by one row when the new row starts above the view. The result may drop
    // below 0 for a moment; TRELK_List_ScrollToSelectedItem clamps it when the view has any
    // height.
    if (l->selected * L < l->scroll_offset) l->scroll_offset = int32_t(l->scroll_offset - L);
  } else if (k == TRELK_KEY_DOWN) {
    // An empty list also ends here, since -1 >= 0 - 1. With items but no selection, the down key
    // selects row 0.
    if (l->selected >= l->count - 1) {
      event->data.key = TRELK_KEY_RIGHT;
      return;
    }
    event->type = TRELK_EVENT_VOID;
    TRELK_List_SetSelectedItemIndex(root, list, l->selected + 1);
    // With a 100 pixel view at offset 0 and rows of 20 pixels, going from row 4 to row 5 puts the
    // row's top at 100, so the offset becomes 20 pixels and row 5 is the last one in view.
    if (l->selected * L >= l->scroll_offset + view) l->scroll_offset = int32_t(l->scroll_offset + L);
  } else {
    // Writing k back drops the bits above the low byte, leaving the plain key code in the event.
    if (k == TRELK_KEY_LEFT || k == TRELK_KEY_RIGHT) event->data.key = k;
    return;
  }
  TRELK_List_ScrollToSelectedItem(root, list, 2);
  TRELK_List_ScrollHighlight(root, list, 1);
  Enqueue(root, list, TRELK_EVENT_DRAW, nullptr);
}

void Draw(TRELK_Root* root, TRELK_Object* list, TRELK_List* l) {
  const int32_t H = ViewHeight(root, list);
  // Compared in whole pixels: 12 rows of 20 pixels need 240, so a 200 pixel view shows the bar and
  // a 240 pixel view hides it.
  if (int64_t(H) < int64_t(l->line_height >> 10) * l->count) TRELK_Object_Show(root, l->scroll_bar);
  else TRELK_Object_Hide(root, l->scroll_bar);
  TRELK_Canvas_Clear(root, l->canvas, root->colours[0][12]);
  // Code that changes the items or the offset sets this flag, and the labels are refilled here.
  // The caller's strings are therefore read at draw time, not when they were handed over.
  if (l->needs_relabel) {
    TRELK_List_Scroll(root, list);
    l->needs_relabel = 0;
  }
  // Runs after the refill, when the lines match the current offset. The highlight is the
  // background of the row's own canvas; its text colour was chosen in TRELK_List_Scroll.
  if (l->count > 0 && H >= 1 && SelectedInView(root, list, l)) {
    const int32_t line = LineOf(l, l->selected);
    if (line >= 0) {
      auto* row = static_cast<TRELK_Label*>(Rows(l)->lines[line]->type_data);
      TRELK_Canvas_Clear(root, row->canvas, root->colours[0][root->focus_object == list ? 17 : 18]);
    }
  }
}

}  // namespace

TRELK_ScrolledFrame TRELK_ScrolledFrame_New(TRELK_Root* root, TRELK_Object* owner) {
  TRELK_ScrolledFrame f;
  const int32_t strip = root->min_object_x / 4;
  const bool left = root->left_handed;
  f.content_layout = TRELK_Layout_Container_New(root, owner, 4, 0, 0, TRELK_COORD_FULL, TRELK_COORD_FULL, 0,
                                                left ? strip : 0, left ? 0 : strip, 0);
  // Cells are numbered row by row from 0, so 3 is left of the centre and 5 right of it. The choice
  // must match the side given the strip above.
  f.bar_cell = TRELK_Layout_Container_NewPlain(root, f.content_layout, left ? 3 : 5);
  f.scroll_bar = TRELK_ScrollBar_New(root, f.bar_cell);
  f.canvas = TRELK_Canvas_New(root, owner);
  return f;
}

// Keeps the items pointer without copying the array or its strings, so both must stay valid while
// the list uses them. The list starts with no selection.
TRELK_Object* TRELK_List_New(TRELK_Root* root, TRELK_Object* parent, const char* const* items, int32_t count) {
  TRELK_Object* list = TRELK_Object_Construct(root, parent);
  list->type = TRELK_TYPE_LIST;
  list->handler = TRELK_List_HandleEvent;
  list->focus_scope = list->focusable = list->badge = 1;
  TRELK_Object_CopyParentRectangle(list);
  auto* l = static_cast<TRELK_List*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_List)));
  list->type_data = l;

  const TRELK_ScrolledFrame frame = TRELK_ScrolledFrame_New(root, list);
  l->content_layout = frame.content_layout;
  l->bar_cell = frame.bar_cell;
  l->scroll_bar = frame.scroll_bar;
  l->canvas = frame.canvas;
  // Read once here; a later change of the system font does not reach this list.
  l->line_height = root->system_font ? TRELK_Font_GetHeight(root->system_font) : 0;
  l->rows = TRELK_MultiLabel_New(root, l->content_layout);

  l->selected = -1;
  l->count = count < 0 ? 0 : count;
  l->items = items;
  l->pen_x = l->pen_y = -1;
  // An empty list is unusable until TRELK_List_Update brings items.
  if (l->count > 0) TRELK_Object_Usable(root, list);
  else TRELK_Object_Unusable(root, list);
  l->needs_relabel = 1;
  return list;
}

// Replaces the items but keeps the selection by index, not by text: row 12 stays selected if the
// new list has at least 13 items.
void TRELK_List_Update(TRELK_Root* root, TRELK_Object* list, const char* const* items, int32_t count) {
  TRELK_List* l = Data(list);
  if (!l) return;
  l->items = items;
  l->count = count < 0 ? 0 : count;
  // Keeps the scroll position where it still fits. Scrolled to 600 pixels, a list cut to 15 rows
  // of 20 pixels in a 200 pixel view moves back to 100.
  l->scroll_offset = ClampOffset(l->scroll_offset, ContentHeight(l) - int64_t(ViewHeight(root, list)) * 1024);
  if (l->count > 0) TRELK_Object_Usable(root, list);
  else TRELK_Object_Unusable(root, list);
  l->needs_relabel = 1;
  // The selection is dropped without a LISTSELECT event.
  if (l->selected >= l->count) l->selected = -1;
  Enqueue(root, list, TRELK_EVENT_DRAW, nullptr);
}

// Does not check n against the count, scroll or redraw; HandleKey does those steps around it. The
// event goes to the root object with the list as its data, even when n was already selected, but
// not for -1.
void TRELK_List_SetSelectedItemIndex(TRELK_Root* root, TRELK_Object* list, int32_t n) {
  TRELK_List* l = Data(list);
  if (!l) return;
  if (n != -1) Enqueue(root, root->root_object, TRELK_EVENT_LISTSELECT, list);
  l->selected = n;
}

void TRELK_List_SetSelectedItemIndexNoSelectEvent(TRELK_Root*, TRELK_Object* list, int32_t n) {
  if (TRELK_List* l = Data(list)) l->selected = n;
}

int32_t TRELK_List_GetSelectedItemIndex(TRELK_Root*, TRELK_Object* list) {
  TRELK_List* l = Data(list);
  return l ? l->selected : -1;
}
int32_t TRELK_List_GetNumItems(TRELK_Root*, TRELK_Object* list) {
  TRELK_List* l = Data(list);
  return l ? l->count : 0;
}
// The result is in 1/1024 pixel: a 20 pixel row gives 20480.
int32_t TRELK_List_GetFontHeight(TRELK_Root*, TRELK_Object* list) {
  TRELK_List* l = Data(list);
  return l ? l->line_height : 0;
}

void TRELK_List_Scroll(TRELK_Root* root, TRELK_Object* list) {
  TRELK_List* l = Data(list);
  if (!l) return;
  TRELK_MultiLabel* rows = Rows(l);
  const int32_t O = l->scroll_offset, L = l->line_height;
  rows->scroll_offset = O;
  TRELK_MultiLabel_Scroll(root, l->rows, O);
  const bool focused = root->focus_object == list;
  for (int32_t i = 0; i < rows->line_count; ++i) {
    TRELK_Object* line = rows->lines[i];
    if (!line) continue;
    // The first line shows the item that the offset falls in, and a negative offset starts one
    // item earlier. LineOf does the reverse.
    const int32_t k = L > 0 ? O / L - (O < 0 ? 1 : 0) + i : i;
    // Lines before the first item or past the last one get null text, which replaces what they
    // showed at the former offset.
    const char* text = k >= 0 && k < l->count && l->items ? l->items[k] : nullptr;
    TRELK_Label_Set(root, line, text, text ? uint32_t(std::strlen(text)) : 0);
    const int slot = k == l->selected ? (focused ? 15 : 13) : (focused ? 16 : 14);
    TRELK_Label_SetColor(root, line, &root->colours[0][slot]);
    static_cast<TRELK_Label*>(line->type_data)->ticker_on = 0;
  }
  const int64_t T = ContentHeight(l) >> 10;
  // The content height is the divisor below, and it is 0 without a font or items.
  if (l->count > 0 && T > 0) {
    auto* bar = static_cast<TRELK_ScrollBar*>(l->scroll_bar->type_data);
    // Size and position are in 1/32768 of the content. A 200 pixel view on 800 pixels of content
    // gives a size of 8192, and an offset of 400 pixels a position of 16384.
    bar->size = int64_t(list->h) * root->screen_height / T;
    bar->position = (int64_t(O >> 10) << 15) / T;
  }
}

// Changes the offset and sets the relabel flag, but asks for no draw. Nothing happens without a
// selection or while the view has no height.
void TRELK_List_ScrollToSelectedItem(TRELK_Root* root, TRELK_Object* list, int mode) {
  TRELK_List* l = Data(list);
  const int32_t H = list ? ViewHeight(root, list) : 0;
  if (!l || l->selected == -1 || H < 1) return;
  const int64_t view = int64_t(H) * 1024, top = int64_t(l->selected) * l->line_height;
  const int64_t bottom = top + l->line_height;
  int64_t O = l->scroll_offset;
  // H * 512 is half the view, so the row's top lands in the middle: a row at 600 pixels in a 200
  // pixel view gives 500. A row wholly outside is centred in mode 2 as well, but one just touching
  // an edge is not, so single key steps scroll by a row.
  if (bottom < O || O + view < top || mode == 1) O = top - int64_t(H) * 512;
  else if (mode == 2 && top < O) O = top;
  else if (mode == 2 && view - l->line_height < top - O) O = bottom - view;
  l->scroll_offset = ClampOffset(O, ContentHeight(l) - view);
  l->needs_relabel = 1;
}

void TRELK_List_UpdateSelectedItemIndexFromPenCoords(TRELK_Root* root, TRELK_Object* list, int32_t x, int32_t y,
                                                     int send) {
  (void)x;
  TRELK_List* l = Data(list);
  if (!l) return;
  const int32_t top = TRELK_Coord_ToPixels(l->rows->y, root->screen_height);
  // Screen pixels become 1/1024 pixel before the offset is added. With the rows starting at 40, a
  // pen at 95, an offset of 10 pixels and 20 pixel rows, 65 / 20 gives row 3.
  int64_t k = l->line_height > 0 ? ((int64_t(y) - top) * 1024 + l->scroll_offset) / l->line_height : 0;
  if (k < 0) k = 0;
  // A pen below the last row picks the last row. This must follow the test for negative values, so
  // that an empty list ends at -1.
  if (k >= l->count) k = l->count - 1;
  if (send && l->count > 0) Enqueue(root, root->root_object, TRELK_EVENT_LISTSELECT, list);
  l->selected = int32_t(k);
  MergeDraw(root, list);
}

// Finds the row from the current selection and offset, so turning it off has to come before either
// changes, or another row's label is reset.
void TRELK_List_ScrollHighlight(TRELK_Root* root, TRELK_Object* list, int on) {
  TRELK_List* l = Data(list);
  if (!l || ViewHeight(root, list) < 1 || !SelectedInView(root, list, l)) return;
  const int32_t line = LineOf(l, l->selected);
  if (line < 0) return;
  auto* row = static_cast<TRELK_Label*>(Rows(l)->lines[line]->type_data);
  if (on) {
    row->link = list;
    row->ticker_on = 1;
  } else {
    row->ticker_on = 0;
    row->ticker_offset = row->ticker_state = row->ticker_counter = 0;
    row->link = nullptr;
  }
}

int TRELK_List_HandleEvent(TRELK_Root* root, TRELK_Object* list, TRELK_Event* event) {
  TRELK_List* l = Data(list);
  if (!l) return 1;
  switch (event->type) {
    case TRELK_EVENT_DESTROY:
      TRELK_Object_Destruct(root, list);
      return 1;
    case TRELK_EVENT_DRAW:
      Draw(root, list, l);
      return 1;
    case TRELK_EVENT_RESIZE:
      TRELK_Object_CopyParentRectangle(list);
      return 1;
    case TRELK_EVENT_LAYOUT:
      TRELK_List_ScrollToSelectedItem(root, list, 1);
      return 1;
    case TRELK_EVENT_PENDOWN:
      // A press outside leaves pen_x at -1, and the pen-up then selects nothing.
      if (!PenInside(root, list, event)) return 1;
      l->pen_x = event->data.pen[0];
      l->pen_y = event->data.pen[1];
      if (root->focus_object != list) {
        // Set before the focus moves, so that FORMACTIVATE does not select row 0; the pen-up
        // selects the tapped row.
        l->focus_tap = 1;
        TRELK_Focus_DrillDown(root, list, 1);
      } else {
        // The press moves the highlight without an event; the pen-up sends LISTSELECT, so a tap
        // reports once.
        TRELK_List_UpdateSelectedItemIndexFromPenCoords(root, list, l->pen_x, l->pen_y, 0);
        TRELK_List_ScrollToSelectedItem(root, list, 2);
        Enqueue(root, list, TRELK_EVENT_DRAW, nullptr);
      }
      return 1;
    case TRELK_EVENT_PENUP: {
      const int32_t x = event->data.pen[0], y = event->data.pen[1];
      const int32_t dx = x - l->pen_x, dy = y - l->pen_y;
      // A tap must end less than half a minimum object from where it began, on both axes. With a
      // minimum of 48 pixels a shift of 23 counts and 24 does not.
      if (l->pen_x != -1 && PenInside(root, list, event) && (dx < 0 ? -dx : dx) < root->min_object_x / 2 &&
          (dy < 0 ? -dy : dy) < root->min_object_y / 2) {
        TRELK_List_UpdateSelectedItemIndexFromPenCoords(root, list, x, y, 1);
        TRELK_List_ScrollToSelectedItem(root, list, 2);
        Enqueue(root, list, TRELK_EVENT_DRAW, nullptr);
      }
      l->pen_x = l->pen_y = -1;
      if (root->capture_object == l->scroll_bar) root->capture_object = nullptr;
      return 1;
    }
    case TRELK_EVENT_FORMACTIVATE:
      if (event->target != list) return 0;
      // Focus gained without a tap selects the first row and reports it.
      if (!l->focus_tap && l->selected == -1 && l->count > 0) {
        Enqueue(root, root->root_object, TRELK_EVENT_LISTSELECT, list);
        l->selected = 0;
      }
      // Cleared after one activation, so the next one without a tap can select row 0 again.
      l->focus_tap = 0;
      if (root->focus_object == list) TRELK_List_ScrollHighlight(root, list, 1);
      l->needs_relabel = 1;
      TRELK_List_Scroll(root, list);
      return 1;
    case TRELK_EVENT_FORMDEACTIVATE:
      if (event->target == list) {
        // Turned off before the scroll below changes the offset by which the row is found.
        if (root->focus_object == list) TRELK_List_ScrollHighlight(root, list, 0);
        TRELK_List_ScrollToSelectedItem(root, list, 1);
      }
      return 1;
    case TRELK_EVENT_KEY:
      HandleKey(root, list, l, event);
      return 1;
    case TRELK_EVENT_SCROLLBAR: {
      // Only this list's own bar moves it.
      if (root->focus_object != list || event->data.object != l->scroll_bar) return 1;
      TRELK_TransitionFX_Stop(root, true);
      const int64_t total = ContentHeight(l), view = int64_t(ViewHeight(root, list)) * 1024;
      if (ViewHeight(root, list) < (total >> 10)) {
        const int64_t position = static_cast<TRELK_ScrollBar*>(l->scroll_bar->type_data)->position;
        // The position is in 1/32768 of the content. For 1000 rows of 20480 the total is 20480000,
        // shifted to 625; position 16384 then gives 10240000, half way down.
        int64_t O = (total >> 15) * position;
        if (O > total - view) O = total - view;
        l->scroll_offset = ClampOffset(O, total - view);
      }
      l->needs_relabel = 1;
      MergeDraw(root, list);
      return 1;
    }
    default:
      return 1;
  }
}
