// Multi-line fields: a read-only text word-wrapped to the field's width,
// shown in the rows of a multi-line label and scrolled by the up and down
// keys, by the scroll bar and by dragging (a kinetic scroll area).
#include "ui/widgets/field_multi.h"

#include "host/mem.h"
#include "ui/kit/focus.h"
#include "ui/text/font.h"
#include "ui/text/label.h"
#include "ui/widgets/containers.h"
#include "ui/widgets/field.h"
#include "ui/widgets/scroll.h"
#include "ui/widgets/selector.h"

namespace {

// Null for objects of another type, which makes the public functions below do nothing on them.
TRELK_FieldMulti* Data(TRELK_Object* field) {
  return field && field->type == TRELK_TYPE_MULTIFIELD ? static_cast<TRELK_FieldMulti*>(field->type_data) : nullptr;
}

// Whole pixels, unlike the offsets and content height, which are in 1/1024 pixel.
int32_t ViewHeight(TRELK_Root* root, TRELK_Object* field) {
  return TRELK_Coord_ToPixels(field->h, root->screen_height);
}
// Content height, 1/1024 pixel.
int64_t ContentHeight(const TRELK_FieldMulti* m) { return int64_t(m->line_count) * m->line_height; }
// Largest offset: the last line at the bottom of the view.
int64_t EndOffset(TRELK_Root* root, TRELK_Object* field, const TRELK_FieldMulti* m) {
  // Negative when the text is shorter than the view, so callers must deal with values below 0.
  // Fifty lines of 20 pixels in a view of 300 give 700 pixels, or 716800.
  return ContentHeight(m) - int64_t(ViewHeight(root, field)) * 1024;
}
bool TextFits(TRELK_Root* root, TRELK_Object* field, const TRELK_FieldMulti* m) {
  // The content height is rounded down to pixels, so an overflow of less than one pixel still
  // counts as fitting.
  return int64_t(ViewHeight(root, field)) >= (ContentHeight(m) >> 10);
}

void MergeDraw(TRELK_Root* root, TRELK_Object* field) {
  TRELK_Event e = TRELK_Event_Make(field, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
  TRELK_Event_Merge(root, &e);
}

// Walks the wrapped lines of the text at the width (1/1024 pixel) with the
// font's current properties; each line is reported when `visit` is given.
// A line always takes at least one character, so a field narrower than a
// character still ends.
template <typename Visit>
int32_t Wrap(TRELK_Root* root, TRELK_Font* font, const char* text, int32_t width, Visit visit) {
  if (!text || !font) return 0;
  int32_t length = 0;
  while (text[length] && length < 0x7FFFFFFF) ++length;
  int32_t lines = 0, pos = 0;
  while (pos < length) {
    // The number of bytes that go on this line; the next line starts right behind them.
    int32_t n = TRELK_Font_GetWordWrap(root, font, text + pos, length - pos, width, nullptr, nullptr);
    if (n <= 0) {
      uint32_t one = 1;
      TRELK_Font_GetUnicodeCharUTF8(text + pos, nullptr, &one);
      n = int32_t(one);
    }
    // A lead byte at the very end can announce more bytes than the text has left.
    if (n > length - pos) n = length - pos;
    // The visitor gets a pointer into the text itself; the line is delimited by n, not by a
    // terminator.
    visit(lines, text + pos, n);
    ++lines;
    pos += n;
  }
  return lines;
}

// In 1/1024 pixel, the unit Wrap expects, and taken from the field's whole width.
int32_t WrapWidth(TRELK_Root* root, TRELK_Object* field) { return TRELK_Object_GetWidthPixels(root, field) * 1024; }

void StopKinetic(TRELK_Root* root, TRELK_FieldMulti* m) {
  TRELK_KineticScrollArea_StopScrolling(root, m->kinetic_area);
}

// Offsets of texts longer than the 32-bit range stop at its end.
int32_t Narrow(int64_t offset) { return offset > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(offset); }

void ClampOffset(TRELK_Root* root, TRELK_Object* field, TRELK_FieldMulti* m) {
  int64_t O = m->scroll_offset;
  const int64_t end = EndOffset(root, field, m);
  // The order matters for short texts: the end may be negative, and the second test then lifts the
  // offset back to 0.
  if (O > end) O = end;
  if (O < 0) O = 0;
  m->scroll_offset = Narrow(O);
}

// A scroll by keys: the drag area starts from the same place next time.
void ScrollBy(TRELK_Root* root, TRELK_Object* field, TRELK_FieldMulti* m, int64_t offset) {
  // Stopped before the offsets change, so that a running kinetic scroll does not carry on from the
  // old place.
  StopKinetic(root, m);
  m->scroll_offset = Narrow(offset);
  TRELK_KineticScrollArea_SetOffsetY(root, m->kinetic_area, m->scroll_offset);
  m->needs_relabel = 1;
  MergeDraw(root, field);
}

void HandleKey(TRELK_Root* root, TRELK_Object* field, TRELK_FieldMulti* m, TRELK_Event* event) {
  // Keys scroll the text while the field itself is the focus scope.
  if (root->focus_scope != field) return;
  const uint32_t k = event->data.key & 0xff;
  const int64_t end = EndOffset(root, field, m);
  if (k == TRELK_KEY_UP) {
    // At the top the event keeps its type, with the key reduced to its low byte, so the key is not
    // used up here. The same holds for the down key at the end or when the text fits.
    if (m->scroll_offset == 0) {
      event->data.key = k;
      return;
    }
    event->type = TRELK_EVENT_VOID;
    const int64_t O = int64_t(m->scroll_offset) - m->line_height;
    // One line up, stopping at the top: half a line above 0 would give a negative offset and
    // becomes 0.
    ScrollBy(root, field, m, O < 0 ? 0 : O);
  } else if (k == TRELK_KEY_DOWN) {
    if (m->scroll_offset == end || end <= 0) {
      event->data.key = k;
      return;
    }
    event->type = TRELK_EVENT_VOID;
    const int64_t O = int64_t(m->scroll_offset) + m->line_height;
    ScrollBy(root, field, m, O > end ? end : O);
  } else if (k == TRELK_KEY_LEFT || k == TRELK_KEY_RIGHT) {
    event->data.key = k;
  }
}

}  // namespace

TRELK_Object* TRELK_FieldMulti_New(TRELK_Root* root, TRELK_Object* parent, const char* text) {
  TRELK_Object* field = TRELK_Object_Construct(root, parent);
  field->type = TRELK_TYPE_MULTIFIELD;
  field->handler = TRELK_FieldMulti_HandleEvent;
  field->focusable = field->focus_scope = field->badge = 1;
  TRELK_Object_CopyParentRectangle(field);
  auto* m = static_cast<TRELK_FieldMulti*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_FieldMulti)));
  field->type_data = m;

  const TRELK_ScrolledFrame frame = TRELK_ScrolledFrame_New(root, field);
  m->content_layout = frame.content_layout;
  m->bar_cell = frame.bar_cell;
  m->scroll_bar = frame.scroll_bar;
  m->canvas = frame.canvas;

  TRELK_Font* font = root->system_font;
  if (font) {
    m->line_height = TRELK_Font_GetHeight(font);
    m->properties = font->properties;
    // The design size is the divisor, so a font without one keeps its own point size.
    if (font->design_size)
      m->properties.point_size = int32_t(uint32_t(root->min_object_y / 3 + 1) * 1024u / font->design_size);
    // The colour is changed on the shared system font just while the rows are built, and popped
    // afterwards.
    TRELK_Font_PushProperties(font);
    font->properties.colour = &root->colours[0][41];
  }
  m->properties.colour = &root->colours[0][41];
  m->rows = TRELK_MultiLabel_New(root, m->content_layout);
  if (font) TRELK_Font_PopProperties(font);
  m->kinetic_area = TRELK_KineticScrollArea_New(root, m->content_layout);
  m->scroll_offset = 0;
  m->alignment = TRELK_ALIGN_LEFT;
  // Comes last because it uses the rows, the scroll bar and the kinetic area made above.
  TRELK_FieldMulti_Update(root, field, text);
  return field;
}

void TRELK_FieldMulti_Update(TRELK_Root* root, TRELK_Object* field, const char* text) {
  TRELK_FieldMulti* m = Data(field);
  if (!m || !text) return;
  // The text is not copied: this pointer and line_starts refer to the caller's memory, which must
  // stay valid and unchanged until the next update or the end of the field. A null text leaves the
  // present content in place.
  m->text = text;
  TRELK_Font* font = root->system_font;
  HOST_Mem_Free(m->line_lengths);
  HOST_Mem_Free(m->line_starts);
  m->line_lengths = nullptr;
  m->line_starts = nullptr;
  // Reset together with the arrays, so that without a font the rows come out blank instead of
  // using freed lines.
  m->line_count = 0;
  if (font) {
    TRELK_Font_PushProperties(font);
    font->properties = m->properties;
    const int32_t width = WrapWidth(root, field);
    // A first pass counts the lines to size the arrays and a second one fills them; both need the
    // same width and font properties.
    const int32_t count = Wrap(root, font, text, width, [](int32_t, const char*, int32_t) {});
    if (count > 0) {
      m->line_lengths = static_cast<int32_t*>(TRELK_Mem_AllocateZeroOrDie(uint32_t(count) * sizeof(int32_t)));
      m->line_starts = static_cast<const char**>(TRELK_Mem_AllocateZeroOrDie(uint32_t(count) * sizeof(char*)));
      Wrap(root, font, text, width, [&](int32_t i, const char* start, int32_t n) {
        // Keeps the writes inside the arrays, which were sized by the first pass.
        if (i >= count) return;
        m->line_starts[i] = start;
        m->line_lengths[i] = n;
      });
      m->line_count = count;
    }
    TRELK_Font_PopProperties(font);
  }
  TRELK_FieldMulti_SetLabels(root, field);
  // The drag range is the full content height, capped to 32 bits. The scroll offset is not
  // adjusted here; the layout event clamps it.
  TRELK_KineticScrollArea_SetMaxY(root, m->kinetic_area,
                                  int32_t(ContentHeight(m) > 0x7FFFFFFF ? 0x7FFFFFFF : ContentHeight(m)));
  m->needs_relabel = 1;
}

int32_t TRELK_FieldMulti_GetNumLines(TRELK_Root* root, TRELK_Object* field) {
  TRELK_FieldMulti* m = Data(field);
  if (!m || !m->text) return 0;
  // Wraps again at the field's present width rather than returning the stored line_count.
  return Wrap(root, root->system_font, m->text, WrapWidth(root, field), [](int32_t, const char*, int32_t) {});
}

void TRELK_FieldMulti_SetLabels(TRELK_Root* root, TRELK_Object* field) {
  TRELK_FieldMulti* m = Data(field);
  if (!m) return;
  auto* rows = static_cast<TRELK_MultiLabel*>(m->rows->type_data);
  const int32_t O = m->scroll_offset, L = m->line_height;
  rows->scroll_offset = O;
  TRELK_MultiLabel_Scroll(root, m->rows, O);
  uint32_t* colour = &root->colours[0][root->focus_scope == field ? 11 : 10];
  for (uint32_t i = 0; i < rows->line_count; ++i) {
    TRELK_Object* line = rows->lines[i];
    if (!line) continue;
    auto* l = static_cast<TRELK_Label*>(line->type_data);
    l->properties = m->properties;
    // The copy above also replaced the drawing target, so the label gets its own canvas back.
    l->properties.target = l->canvas;
    const int32_t k = L > 0 ? int32_t(i) + O / L - (O < 0 ? 1 : 0) : int32_t(i);
    if (k >= 0 && k < m->line_count) {
      TRELK_Label_Set(root, line, m->line_starts[k], uint32_t(m->line_lengths[k]));
      TRELK_Label_SetAlign(root, line, m->alignment);
    } else {
      // Rows before the first or after the last line are emptied, or they would keep what they
      // showed before.
      TRELK_Label_Set(root, line, nullptr, 0);
    }
    l->ticker_on = 0;
    // Has to follow the copy of the properties, which carries another colour.
    l->properties.colour = colour;
  }
  auto* bar = static_cast<TRELK_ScrollBar*>(m->scroll_bar->type_data);
  const int64_t T = ContentHeight(m) >> 10;
  if (m->line_count && L && T > 0) {
    bar->size = int64_t(field->h) * root->screen_height / T;
    // The position is a fraction of 32768: 50 pixels into a text of 1000 gives 1638. The condition
    // above keeps T from being 0 in these divisions.
    bar->position = (int64_t(O >> 10) << 15) / T;
  } else {
    bar->size = bar->position = 0;
  }
}

int TRELK_FieldMulti_HandleEvent(TRELK_Root* root, TRELK_Object* field, TRELK_Event* event) {
  TRELK_FieldMulti* m = Data(field);
  if (!m) return 1;
  switch (event->type) {
    case TRELK_EVENT_DESTROY:
      // The line arrays belong to the field and are freed before it is destructed; m->text stays
      // with the caller.
      HOST_Mem_Free(m->line_lengths);
      HOST_Mem_Free(m->line_starts);
      m->line_lengths = nullptr;
      m->line_starts = nullptr;
      TRELK_Object_Destruct(root, field);
      return 1;
    case TRELK_EVENT_DRAW:
      TRELK_Canvas_Clear(root, m->canvas, root->colours[0][0]);
      // Scrolling just sets the flag, so several moves between two draws cost one relabelling.
      if (m->needs_relabel) {
        TRELK_FieldMulti_SetLabels(root, field);
        m->needs_relabel = 0;
      }
      if (!TextFits(root, field, m)) {
        TRELK_Object_Show(root, m->scroll_bar);
        TRELK_Object_Usable(root, field);
      } else {
        // A text that fits takes no input.
        TRELK_Object_Hide(root, m->scroll_bar);
        TRELK_Object_Unusable(root, field);
      }
      return 1;
    case TRELK_EVENT_RESIZE:
      // The rectangle is updated first because the new wrapping takes its width from it.
      TRELK_Object_CopyParentRectangle(field);
      TRELK_FieldMulti_Update(root, field, m->text);
      return 1;
    case TRELK_EVENT_LAYOUT:
      StopKinetic(root, m);
      m->needs_relabel = 1;
      // Clamped before the labels are set, as rows and scroll bar are both derived from the
      // offset.
      ClampOffset(root, field, m);
      TRELK_FieldMulti_SetLabels(root, field);
      return 1;
    case TRELK_EVENT_PENDOWN:
      if (root->focus_scope != field &&
          TRELK_Coord_IsInObject(root->screen_width, root->screen_height, field->x, field->y, field->w, field->h,
                                 event->data.pen[0], event->data.pen[1]))
        TRELK_Focus_Set(root, field);
      return 1;
    case TRELK_EVENT_FORMDEACTIVATE:
      // An ancestor losing the focus to this field (the pen-down of a drag)
      // leaves the starting drag alone.
      if (event->target != field && root->focus_scope == field) return 1;
      // Repaints the rows in the colour for a field that is not the focus scope.
      TRELK_FieldMulti_SetLabels(root, field);
      StopKinetic(root, m);
      return 1;
    case TRELK_EVENT_KEY:
      HandleKey(root, field, m, event);
      return 1;
    case TRELK_EVENT_KINETICSCROLL:
      if (event->data.object != m->kinetic_area) return 1;
      // Taken as the area reports it, without clamping; SetLabels shows blank rows for places
      // outside the text.
      m->scroll_offset = TRELK_KineticScrollArea_GetOffsetY(root, m->kinetic_area);
      TRELK_TransitionFX_Stop(root, true);
      m->needs_relabel = 1;
      MergeDraw(root, field);
      return 1;
    case TRELK_EVENT_SCROLLBAR: {
      // Only this field's own bar moves it.
      if (root->focus_scope != field || TextFits(root, field, m) || event->data.object != m->scroll_bar) return 1;
      const int64_t position = static_cast<TRELK_ScrollBar*>(m->scroll_bar->type_data)->position;
      // Turns the bar's fraction of 32768 back into an offset. With 50 lines of 20480 and position
      // 16384, each line contributes 10240 and the sum is 512000, or 500 of 1000 pixels; it is
      // then limited to the range from 0 to the end.
      int64_t O = int64_t(m->line_count) * ((int64_t(m->line_height) * position) >> 15);
      const int64_t end = EndOffset(root, field, m);
      if (O > end) O = end;
      m->scroll_offset = Narrow(O < 0 ? 0 : O);
      // The kinetic area is told the new offset, so that the next drag starts from where the bar
      // left the text.
      TRELK_KineticScrollArea_SetOffsetY(root, m->kinetic_area, m->scroll_offset);
      StopKinetic(root, m);
      m->needs_relabel = 1;
      MergeDraw(root, field);
      return 1;
    }
    default:
      return 1;
  }
}
