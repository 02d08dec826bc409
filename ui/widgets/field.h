// Text entry: one-line editable fields with a cursor and phone-style
// multi-tap entry, read-only multi-line fields scrolled by keys, bar and
// drag, and the on-screen virtual keyboard.
//
// Text reaches a field through the root's pending-text buffer: whoever
// produces text writes at most four bytes there and raises
// TRELK_EVENT_FIELDCHANGED; the focused field then inserts it at its cursor.
// Two contents are commands: "C" deletes the character before the cursor,
// "C" followed by a byte 1 deletes the character at the cursor.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

// Longest text a field holds (its label stores a 16-bit length).
constexpr uint32_t TRELK_FIELD_MAX_LENGTH = 0xFFFF;
// Bytes of text one field-changed event carries at most.
constexpr uint32_t TRELK_PENDING_TEXT_MAX = 4;
// No multi-tap digit pending.
constexpr uint8_t TRELK_MULTITAP_NONE = 127;

struct TRELK_Field {
  TRELK_Object* inner_panel;
  TRELK_Object* label;         // its text is the value, its cursor index the cursor
  int32_t multitap_countdown;  // ticks until the pending character commits
  int32_t multitap_index;      // position in the digit's cycle
  uint8_t multitap_digit;      // TRELK_MULTITAP_NONE when idle
  uint8_t cursor_by_tap;       // the last pen-down placed the cursor
  uint8_t pending_is_text;     // the queued pending text is a multi-tap character, never a command
};

// One-line fields.
TRELK_Object* TRELK_Field_New(TRELK_Root* root, TRELK_Object* parent, int32_t alignment, const char* icon_name);
int TRELK_Field_HandleEvent(TRELK_Root* root, TRELK_Object* field, TRELK_Event* event);
// Sets the value (longer texts are cut at a character boundary); the cursor
// is kept inside the new text. Enqueues TRELK_EVENT_FIELDSET.
void TRELK_Field_Set(TRELK_Root* root, TRELK_Object* field, const char* text);
// The value; "" when empty, null for a null field.
const char* TRELK_Field_Get(TRELK_Root* root, TRELK_Object* field);
// Writes the next character of the digit's multi-tap cycle and a NUL into
// out (at least three bytes) and restarts the commit countdown.
void TRELK_Field_Keypad2Character(TRELK_Root* root, TRELK_Object* field, uint32_t digit, char* out);
void TRELK_Field_ScrollLabel(TRELK_Root* root, TRELK_Object* field);
// Byte index of the cursor.
uint32_t TRELK_Field_GetCursor(TRELK_Root* root, TRELK_Object* field);

// Writes a text of at most TRELK_PENDING_TEXT_MAX bytes (cut at a character
// boundary) into the root's pending-text buffer.
void TRELK_PendingText_Set(TRELK_Root* root, const char* text, uint32_t length);

// Declared in the headers of their own files:
#include "ui/widgets/field_multi.h"
#include "ui/widgets/keyboard.h"
