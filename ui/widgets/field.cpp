// One-line text fields: a panel, an inset panel and a label whose cursor is
// the insertion point; editing through the root's pending-text buffer,
// multi-tap entry on the digit keys and cursor moves by whole characters.
#include "ui/widgets/field.h"

#include <cstring>

#include "host/mem.h"
#include "ui/draw/bitmap.h"
#include "ui/kit/focus.h"
#include "ui/text/font.h"
#include "ui/text/label.h"
#include "ui/widgets/containers.h"

namespace {

// Multi-tap cycles: per digit up to 16 entries of two bytes (a one-byte
// character and a zero, or a two-byte UTF-8 character), ended by two zeros.
const char kKeypad[10][32] = {
    " \0"
    "0\0",
    ".\0"
    ",\0"
    "?\0"
    "!\0"
    "'\0"
    "1\0",
    "a\0"
    "b\0"
    "c\0"
    "A\0"
    "B\0"
    "C\0"
    "2\0"
    "\xC3\xA5"
    "\xC3\xA4"
    "\xC3\xA7",
    "d\0"
    "e\0"
    "f\0"
    "D\0"
    "E\0"
    "F\0"
    "3\0"
    "\xC3\xA8"
    "\xC3\xA9"
    "\xC3\xAA"
    "\xC3\xAB",
    "g\0"
    "h\0"
    "i\0"
    "G\0"
    "H\0"
    "I\0"
    "4\0",
    "j\0"
    "k\0"
    "l\0"
    "J\0"
    "K\0"
    "L\0"
    "5\0",
    "m\0"
    "n\0"
    "o\0"
    "M\0"
    "N\0"
    "O\0"
    "6\0",
    "p\0"
    "q\0"
    "r\0"
    "s\0"
    "P\0"
    "Q\0"
    "R\0"
    "S\0"
    "7\0"
    "\xC3\x9F",
    "t\0"
    "u\0"
    "v\0"
    "T\0"
    "U\0"
    "V\0"
    "8\0",
    "w\0"
    "x\0"
    "y\0"
    "z\0"
    "W\0"
    "X\0"
    "Y\0"
    "Z\0"
    "9\0",
};

// Null for a null object or one of another type; the cast of type_data relies on that type check.
TRELK_Field* Data(TRELK_Object* field) {
  return field && field->type == TRELK_TYPE_FIELD ? static_cast<TRELK_Field*>(field->type_data) : nullptr;
}
// Passes null through, so a chain such as Cursor(LabelOf(Data(field))) gives 0 for a null field.
TRELK_Label* LabelOf(TRELK_Field* f) {
  return f && f->label ? static_cast<TRELK_Label*>(f->label->type_data) : nullptr;
}

// UTF-8 continuation bytes have the top bits 10: 0xA5 & 0xC0 is 0x80, while the lead byte 0xC3
// gives 0xC0.
bool IsContinuation(char c) { return (uint8_t(c) & 0xC0) == 0x80; }

// Start of the character before byte index i.
uint32_t PreviousCharacter(const char* text, uint32_t i) {
  // Index 0 stays put; the decrement below would wrap the unsigned index.
  if (i == 0) return 0;
  // With the bytes a, C3, A5 and i = 3, the step lands on A5, a continuation byte, and the loop
  // goes on to C3 at index 1.
  --i;
  while (i > 0 && IsContinuation(text[i])) --i;
  return i;
}
// End of the character that starts at byte index i (at most length).
uint32_t NextCharacter(const char* text, uint32_t i, uint32_t length) {
  if (i >= length) return length;
  ++i;
  while (i < length && IsContinuation(text[i])) ++i;
  return i;
}

// A label without text counts as empty whatever its length says, so a result above 0 also tells
// callers that l->text may be read.
uint32_t TextLength(TRELK_Label* l) { return l && l->text ? l->length : 0; }

// The cursor, kept inside the text and on a character start.
uint32_t Cursor(TRELK_Label* l) {
  uint32_t n = TextLength(l), c = l ? l->cursor_index : 0;
  // The stored index can be stale after the text was replaced, so it is clamped before it is used
  // to read the text. At c == n there is no character to test, and the loop is skipped.
  if (c > n) c = n;
  while (c > 0 && c < n && IsContinuation(l->text[c])) --c;
  return c;
}
void SetCursor(TRELK_Label* l, uint32_t c) {
  // The label keeps a 16-bit index; TRELK_FIELD_MAX_LENGTH is 0xFFFF, so the position after the
  // last byte of the longest text still fits.
  if (l) l->cursor_index = uint16_t(c);
}

// Ends the cycle without touching text or cursor. With the index at 0, the next digit press starts
// at the first entry of its row.
void ClearMultitap(TRELK_Field* f) {
  f->multitap_countdown = 0;
  f->multitap_index = 0;
  f->multitap_digit = TRELK_MULTITAP_NONE;
}

void QueueDraw(TRELK_Root* root, TRELK_Object* field, bool merge) {
  TRELK_Event e = TRELK_Event_Make(field, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
  if (merge) TRELK_Event_Merge(root, &e);
  else TRELK_Event_Enqueue(root, &e);
}

// The text itself travels in root->pending_text; this event makes the field fetch it through
// TakePendingText, so the buffer has to be filled first.
void QueueFieldChanged(TRELK_Root* root, TRELK_Object* field) {
  TRELK_Event e = TRELK_Event_Make(field, TRELK_MODE_DOWN, TRELK_EVENT_FIELDCHANGED);
  e.data.object = root->root_object;
  TRELK_Event_Enqueue(root, &e);
}

// The cursor steps one character forward: a pending multi-tap character
// becomes part of the text.
void Commit(TRELK_Root* root, TRELK_Object* field, TRELK_Field* f) {
  TRELK_Label* l = LabelOf(f);
  // While a multi-tap character is pending, the cursor stands in front of it. Stepping over it is
  // what makes it permanent, and the scroll offset has to be computed after that step.
  if (l && l->text) SetCursor(l, NextCharacter(l->text, Cursor(l), TextLength(l)));
  TRELK_Field_ScrollLabel(root, field);
  ClearMultitap(f);
}

// Applies the pending text to the value: a delete command or an insertion.
void TakePendingText(TRELK_Root* root, TRELK_Object* field, TRELK_Field* f) {
  TRELK_Label* l = LabelOf(f);
  if (!l) return;
  const char* pending = root->pending_text;
  uint32_t add = 0;
  while (add < TRELK_PENDING_TEXT_MAX && pending[add]) ++add;
  const uint32_t n = TextLength(l);
  uint32_t cursor = Cursor(l);
  // Room for the old text, the largest insertion and the terminator. The edit is made on this copy
  // and handed over in one piece by TRELK_Field_Set.
  auto* copy = static_cast<char*>(TRELK_Mem_AllocateZeroOrDie(n + TRELK_PENDING_TEXT_MAX + 1));
  if (n) std::memcpy(copy, l->text, n);
  uint32_t length = n;
  // A multi-tap "C" is the letter, not the delete command.
  const bool literal = f->pending_is_text;
  // The flag covers one delivery: it is read above and cleared here, so that a later "C" counts as
  // a command again.
  f->pending_is_text = 0;
  if (!literal && add == 1 && pending[0] == 'C') {
    if (cursor > 0 && n > 0) {
      // For the bytes a, C3, A5, b with the cursor at 3, start is 1, the tail b moves to index 1,
      // the length drops from 4 to 2 and the cursor becomes 1.
      uint32_t start = PreviousCharacter(copy, cursor);
      std::memmove(copy + start, copy + cursor, n - cursor);
      length = n - (cursor - start);
      cursor = start;
    }
    ClearMultitap(f);
  } else if (!literal && add == 2 && pending[0] == 'C' && pending[1] == 1) {
    // Deletes forward and leaves the cursor alone. HandleKey uses this to take out the pending
    // multi-tap character, so its successor goes in at the same place; the cycle state must
    // therefore survive here.
    if (n > 0 && cursor < n) {
      uint32_t end = NextCharacter(copy, cursor, n);
      std::memmove(copy + cursor, copy + end, n - end);
      length = n - (end - cursor);
    }
  } else if (add > 0 && n + add <= TRELK_FIELD_MAX_LENGTH) {
    // The tail is moved first to open a gap of add bytes. An insertion that would exceed the
    // maximum length is dropped whole, not cut.
    std::memmove(copy + cursor + add, copy + cursor, n - cursor);
    std::memcpy(copy + cursor, pending, add);
    length = n + add;
    // With a countdown running, the cursor stays in front of the new character, where the next
    // press can delete it or Commit can step over it. Other text moves the cursor past itself.
    if (f->multitap_countdown <= 0) cursor += add;
  }
  copy[length] = 0;
  TRELK_Field_Set(root, field, copy);
  // Set after TRELK_Field_Set, which keeps the old cursor index and merely clamps it to the new
  // text.
  SetCursor(LabelOf(f), cursor);
  HOST_Mem_Free(copy);
  TRELK_Field_ScrollLabel(root, field);
  QueueDraw(root, field, false);
}

// Cursor placed under the pen: before the first character whose right edge
// lies right of the pen, else at the end.
void PlaceCursorFromPen(TRELK_Root* root, TRELK_Field* f, int32_t pen_x) {
  TRELK_Label* l = LabelOf(f);
  TRELK_Font* font = root->system_font;
  if (!l || !font) return;
  const uint32_t n = TextLength(l);
  int32_t left = 0, W = 0;
  if (l->canvas) {
    left = TRELK_Coord_ToPixels(l->canvas->x, root->screen_width);
    W = static_cast<TRELK_CanvasData*>(l->canvas->type_data)->width;
  }
  // The system font is shared, so its properties are saved, replaced by the label's for measuring
  // and restored below.
  TRELK_Font_PushProperties(font);
  font->properties = l->properties;
  const int32_t P = pen_x - left;
  const int32_t T = n ? TRELK_Font_GetStringWidth(root, font, l->text, int32_t(n), 0) >> 10 : 0;
  int32_t x0 = 0;
  // Alignment matters when the text fits. With W = 200 and T = 80, right alignment starts the text
  // at 120 and centring at 60. Wider text starts at 0 and is shifted by ticker_offset.
  if (W >= T) {
    if ((l->alignment & 7) == TRELK_ALIGN_RIGHT) x0 = W - T;
    else if ((l->alignment & 7) == TRELK_ALIGN_CENTER) x0 = W / 2 - T / 2;
  }
  uint32_t cursor = n;
  for (uint32_t start = 0; start < n;) {
    uint32_t end = NextCharacter(l->text, start, n);
    // Right edge of the character in canvas pixels, from the width of the whole text up to it.
    // With edges at 10, 20 and 30 and the pen at 15, the second character is the first to pass the
    // pen, and the cursor goes before it.
    int32_t right =
        x0 + (TRELK_Font_GetStringWidth(root, font, l->text, int32_t(end), 0) >> 10) - l->ticker_offset / 1024;
    if (right > P) {
      cursor = start;
      // Leaves the loop rather than the function, since the font properties still have to be
      // popped.
      break;
    }
    start = end;
  }
  TRELK_Font_PopProperties(font);
  SetCursor(l, cursor);
}

int HandleKey(TRELK_Root* root, TRELK_Object* field, TRELK_Field* f, TRELK_Event* event) {
  // Letters and spaces need just the focus; digits and cursor keys also need the field to be the
  // focus scope. Keys not used here leave the event as it came.
  if (root->focus_object != field) return 1;
  const uint32_t k = event->data.key & 0xff;
  const bool scope = root->focus_scope == field;
  TRELK_Label* l = LabelOf(f);
  // Clearing bit 0x20 folds lower case onto upper case: 'a' is 0x61 and becomes 0x41.
  if (((k & ~0x20u) >= 'A' && (k & ~0x20u) <= 'Z') || k == ' ') {
    event->type = TRELK_EVENT_VOID;
    const char c = char(k);
    TRELK_PendingText_Set(root, &c, 1);
    f->pending_is_text = 0;
    QueueFieldChanged(root, field);
  } else if (k >= '0' && k <= '9' && scope) {
    event->type = TRELK_EVENT_VOID;
    const uint8_t digit = uint8_t(k - '0');
    // Another digit settles the pending character first. Commit zeroes the countdown, so the
    // replacement below is skipped and the new digit starts its own cycle.
    if (f->multitap_countdown > 0 && f->multitap_digit != digit) Commit(root, field, f);
    if (f->multitap_countdown > 0 && f->multitap_digit == digit) {
      // The pending character gives way to the next one of the cycle.
      TRELK_PendingText_Set(root, "C\x01", 2);
      f->pending_is_text = 0;
      TRELK_Event e = TRELK_Event_Make(field, TRELK_MODE_DOWN, TRELK_EVENT_FIELDCHANGED);
      e.data.object = root->root_object;
      // Handled at once instead of queued: the buffer is refilled with the next character a few
      // lines down, and the deletion has to be done by then. Pressing 2 twice inserts a, removes
      // it here and then inserts b.
      TRELK_Event_Handle(root, field, &e);
    }
    char out[3];
    TRELK_Field_Keypad2Character(root, field, digit, out);
    TRELK_PendingText_Set(root, out, uint32_t(std::strlen(out)));
    f->multitap_digit = digit;
    // The cycle of digit 2 contains a capital C, which would otherwise be read as the delete
    // command. This must follow the nested event above, because TakePendingText clears the flag.
    f->pending_is_text = 1;
    QueueFieldChanged(root, field);
  } else if (k == TRELK_KEY_LEFT && scope && Cursor(l) > 0) {
    event->type = TRELK_EVENT_VOID;
    SetCursor(l, PreviousCharacter(l->text, Cursor(l)));
    TRELK_Field_ScrollLabel(root, field);
    QueueDraw(root, field, false);
    // A pending character stays in the text; with the countdown at 0, a later tick does not move
    // the cursor again.
    ClearMultitap(f);
  } else if (k == TRELK_KEY_RIGHT && scope && Cursor(l) < TextLength(l)) {
    event->type = TRELK_EVENT_VOID;
    SetCursor(l, NextCharacter(l->text, Cursor(l), TextLength(l)));
    TRELK_Field_ScrollLabel(root, field);
    QueueDraw(root, field, false);
    ClearMultitap(f);
  }
  return 1;
}

}  // namespace

void TRELK_PendingText_Set(TRELK_Root* root, const char* text, uint32_t length) {
  if (!root) return;
  // Null text empties the buffer whatever length was passed.
  if (!text) length = 0;
  if (length > TRELK_PENDING_TEXT_MAX) {
    length = TRELK_PENDING_TEXT_MAX;
    // Never leave half a character behind.
    while (length > 0 && IsContinuation(text[length])) --length;
  }
  // The reader stops at the first zero, so remains of a longer text must go: "b" written over
  // "C\x01" would otherwise read as two bytes.
  std::memset(root->pending_text, 0, sizeof root->pending_text);
  if (length) std::memcpy(root->pending_text, text, length);
}

TRELK_Object* TRELK_Field_New(TRELK_Root* root, TRELK_Object* parent, int32_t alignment, const char* icon_name) {
  TRELK_Object* field = TRELK_Object_Construct(root, parent);
  field->type = TRELK_TYPE_FIELD;
  field->handler = TRELK_Field_HandleEvent;
  field->focus_scope = field->focusable = field->badge = 1;
  TRELK_Object_CopyParentRectangle(field);
  auto* f = static_cast<TRELK_Field*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_Field)));
  field->type_data = f;

  const int32_t m = root->min_object_x;
  TRELK_Panel_New(root, field, &root->colours[0][7], 0);
  TRELK_Object* inset =
      TRELK_Layout_Container_New(root, field, 4, 0, 0, TRELK_COORD_FULL, TRELK_COORD_FULL, m / 8, m / 8, m / 8, m / 8);
  TRELK_Object* B = TRELK_Layout_Container_NewPlain(root, inset, 4);
  f->inner_panel = TRELK_Panel_New(root, B, &root->colours[0][8], 0);
  TRELK_Panel_SetSecondaryColor(root, f->inner_panel, &root->colours[0][9]);
  TRELK_Object* text_cell = B;
  // Without an icon name the label sits directly in the inset; with one, the icon and the label
  // get cells of their own inside a further container.
  if (icon_name && *icon_name) {
    TRELK_Object* E = TRELK_Layout_Container_New(root, B, 4, 0, 0, TRELK_COORD_FULL, TRELK_COORD_FULL, 0, m, 0, 0);
    TRELK_Object* icon_cell = TRELK_Layout_Container_New(root, E, 3, 0, 4096, TRELK_COORD_FULL, 28672, 0, 0, 0, 0);
    TRELK_Object* icon_box = TRELK_Layout_Container_NewPlain(root, icon_cell, 4);
    TRELK_Object* icon = TRELK_Bitmap_New(root, icon_box, icon_name, 4);
    TRELK_Bitmap_SetFillMode(root, icon, 0);
    text_cell = TRELK_Layout_Container_NewPlain(root, E, 4);
  }
  // The placeholder is ordinary label text and so counts as the field's value until
  // TRELK_Field_Set replaces it.
  f->label = TRELK_Label_New(root, text_cell, "Field label not set", alignment, &root->colours[0][10]);
  // Zeroed memory would name digit 0, which is a real key; idle is TRELK_MULTITAP_NONE.
  ClearMultitap(f);
  return field;
}

void TRELK_Field_Set(TRELK_Root* root, TRELK_Object* field, const char* text) {
  TRELK_Field* f = Data(field);
  if (!f) return;
  // Looking one byte past the limit is enough to tell that a text is too long, without scanning
  // the rest of it.
  uint32_t length = text ? uint32_t(strnlen(text, TRELK_FIELD_MAX_LENGTH + 1)) : 0;
  if (length > TRELK_FIELD_MAX_LENGTH) {
    length = TRELK_FIELD_MAX_LENGTH;
    while (length > 0 && IsContinuation(text[length])) --length;
  }
  TRELK_Label_Set(root, f->label, text, length);
  // Writes the clamped cursor back: index 10 becomes 3 when the new text has 3 bytes.
  if (TRELK_Label* l = LabelOf(f)) SetCursor(l, Cursor(l));
  TRELK_Event e = TRELK_Event_Make(root->root_object, TRELK_MODE_DOWN, TRELK_EVENT_FIELDSET);
  e.data.object = field;
  TRELK_Event_Enqueue(root, &e);
}

const char* TRELK_Field_Get(TRELK_Root* root, TRELK_Object* field) {
  TRELK_Field* f = Data(field);
  if (!f) return nullptr;
  const char* text = TRELK_Label_GetText(root, f->label);
  return text ? text : "";
}

uint32_t TRELK_Field_GetCursor(TRELK_Root*, TRELK_Object* field) { return Cursor(LabelOf(Data(field))); }

void TRELK_Field_Keypad2Character(TRELK_Root* root, TRELK_Object* field, uint32_t digit, char* out) {
  TRELK_Field* f = Data(field);
  if (!out) return;
  // A null field or a digit above 9 yields an empty string.
  out[0] = 0;
  if (!f || digit > 9) return;
  const char* row = kKeypad[digit];
  // The range test comes first so that the row is not read beyond its 16 entries. Digit 0 has two
  // entries; a third press finds two zeros at index 2 and starts over with the space.
  if (f->multitap_index < 0 || f->multitap_index >= 16 ||
      (row[2 * f->multitap_index] == 0 && row[2 * f->multitap_index + 1] == 0))
    f->multitap_index = 0;
  out[0] = row[2 * f->multitap_index];
  out[1] = row[2 * f->multitap_index + 1];
  out[2] = 0;
  // Points at the entry for the next press. The countdown set below must be positive, as a value
  // above 0 is what marks a character as pending; hence the fallback of 30.
  f->multitap_index++;
  f->multitap_countdown = root->frame_rate > 0 ? root->frame_rate : 30;
}

void TRELK_Field_ScrollLabel(TRELK_Root* root, TRELK_Object* field) {
  TRELK_Label* l = LabelOf(Data(field));
  TRELK_Font* font = root->system_font;
  if (!l || !font) return;
  TRELK_Font_PushProperties(font);
  font->properties = l->properties;
  const uint32_t cursor = Cursor(l);
  const int32_t before = cursor ? TRELK_Font_GetStringWidth(root, font, l->text, int32_t(cursor), 0) : 0;
  const int32_t W = l->canvas ? static_cast<TRELK_CanvasData*>(l->canvas->type_data)->width : 0;
  const int32_t L = TRELK_Font_GetHeight(font) >> 10;
  TRELK_Font_PopProperties(font);
  // Keeps the cursor one font height L from the right edge. With W = 200, L = 20 and 230 pixels of
  // text before the cursor, the offset is 50 pixels, stored as 51200; up to 180 pixels it is 0.
  l->ticker_offset = W - L < (before >> 10) ? before + L * 1024 - W * 1024 : 0;
}

int TRELK_Field_HandleEvent(TRELK_Root* root, TRELK_Object* field, TRELK_Event* event) {
  TRELK_Field* f = Data(field);
  if (!f) return 1;
  // Dealt with before LabelOf is called, which would read the label.
  if (event->type == TRELK_EVENT_DESTROY) {
    // The children (the label among them) are gone already.
    TRELK_Object_Destruct(root, field);
    return 1;
  }
  TRELK_Label* l = LabelOf(f);
  switch (event->type) {
    case TRELK_EVENT_RESIZE:
      TRELK_Object_CopyParentRectangle(field);
      break;
    case TRELK_EVENT_LAYOUT:
      // A field that is not the focus scope keeps the offset 0 given to it on deactivation.
      if (root->focus_scope == field) TRELK_Field_ScrollLabel(root, field);
      break;
    case TRELK_EVENT_ACTIVATE:
      if (event->data.object == field) TRELK_Focus_DrillDown(root, field, 1);
      break;
    case TRELK_EVENT_FORMACTIVATE:
      // A pen-down has already chosen the cursor position, so the activation following it uses up
      // the flag and leaves the cursor; otherwise editing starts at the end of the text.
      if (f->cursor_by_tap) f->cursor_by_tap = 0;
      else SetCursor(l, TextLength(l));
      if (root->focus_object && root->focus_object == root->focus_scope && l) {
        l->cursor_shown = 1;
        l->properties.colour = &root->colours[0][11];
        TRELK_Field_ScrollLabel(root, field);
      }
      break;
    case TRELK_EVENT_FORMDEACTIVATE:
      // An ancestor losing the focus to this field (a tap on it) leaves the
      // tapped cursor alone.
      if (event->target != field && root->focus_object == field) break;
      // Undoes the editing look and shows the text from its start again.
      if (l) {
        l->cursor_shown = 0;
        l->properties.colour = &root->colours[0][10];
        l->ticker_offset = 0;
      }
      f->cursor_by_tap = 0;
      f->pending_is_text = 0;
      ClearMultitap(f);
      break;
    case TRELK_EVENT_PENDOWN:
      if (!TRELK_Coord_IsInObject(root->screen_width, root->screen_height, field->x, field->y, field->w, field->h,
                                  event->data.pen[0], event->data.pen[1]))
        break;
      if (root->focus_object != field) TRELK_Focus_DrillDown(root, field, 1);
      // Placed after the focus change, and flagged, so that a later activation does not send the
      // cursor to the end.
      PlaceCursorFromPen(root, f, event->data.pen[0]);
      f->cursor_by_tap = 1;
      QueueDraw(root, field, true);
      break;
    case TRELK_EVENT_KEY:
      return HandleKey(root, field, f, event);
    case TRELK_EVENT_FIELDCHANGED:
      if (root->focus_object != field) break;
      if (root->focus_scope != field) {
        TRELK_Focus_DrillDown(root, field, 1);
        // Drilling down can move the focus elsewhere, so it is checked again before the text is
        // taken.
        if (root->focus_object != field) break;
      }
      TakePendingText(root, field, f);
      break;
    case TRELK_EVENT_TICK:
      if (root->focus_scope != field || f->multitap_countdown <= 0) break;
      // Compared before subtracting, so the countdown cannot run down to 0 without a Commit. From
      // 30 with ticks of 10 it goes to 20, then 10, and the third tick commits.
      if (event->data.value >= f->multitap_countdown) {
        Commit(root, field, f);
        QueueDraw(root, field, true);
      } else if (event->data.value > 0) {
        f->multitap_countdown -= event->data.value;
      }
      break;
    default:
      break;
  }
  return 1;
}
