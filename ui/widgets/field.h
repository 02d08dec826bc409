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
  TRELK_Object* label;  // its text is the value, its cursor index the cursor
  int32_t multitap_countdown;  // ticks until the pending character commits
  int32_t multitap_index;      // position in the digit's cycle
  uint8_t multitap_digit;      // TRELK_MULTITAP_NONE when idle
  uint8_t cursor_by_tap;       // the last pen-down placed the cursor
  uint8_t pending_is_text;     // the queued pending text is a multi-tap character, never a command
};

struct TRELK_FieldMulti {
  TRELK_Object* content_layout;
  TRELK_Object* scroll_bar;
  TRELK_Object* bar_cell;
  TRELK_Object* canvas;
  TRELK_Object* kinetic_area;
  TRELK_Object* rows;  // multi-line label
  int32_t line_count;
  const char* text;  // the caller's; must outlive the field or the next update
  int32_t scroll_offset;  // 1/1024 pixel
  int32_t* line_lengths;  // owned
  const char** line_starts;  // owned array, pointers into text
  TRELK_TextProperties properties;
  int32_t line_height;  // 1/1024 pixel
  uint8_t needs_relabel;
  int32_t alignment;
};

constexpr int TRELK_KEYBOARD_KEYS = 33;
constexpr int TRELK_KEYBOARD_NUMBER_KEYS = 11;

struct TRELK_VirtualKeyboard {
  TRELK_Object* keys[TRELK_KEYBOARD_KEYS];
  uint8_t shift;
  uint8_t numbers;
  uint8_t international;
  uint8_t numbers_only;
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

// Multi-line fields.
TRELK_Object* TRELK_FieldMulti_New(TRELK_Root* root, TRELK_Object* parent, const char* text);
int TRELK_FieldMulti_HandleEvent(TRELK_Root* root, TRELK_Object* field, TRELK_Event* event);
void TRELK_FieldMulti_Update(TRELK_Root* root, TRELK_Object* field, const char* text);
int32_t TRELK_FieldMulti_GetNumLines(TRELK_Root* root, TRELK_Object* field);
void TRELK_FieldMulti_SetLabels(TRELK_Root* root, TRELK_Object* field);

// The virtual keyboard.
TRELK_Object* TRELK_VirtualKeyboard_New(TRELK_Root* root, TRELK_Object* parent, uint8_t numbers_only);
int TRELK_VirtualKeyboard_HandleEvent(TRELK_Root* root, TRELK_Object* keyboard, TRELK_Event* event);
void TRELK_VirtualKeyboard_SetButtonCoordsDimensions(TRELK_Root* root, TRELK_Object* keyboard);
void TRELK_VirtualKeyboard_SetButtonLabels(TRELK_Root* root, TRELK_Object* keyboard);
int TRELK_VirtualKeyboard_HandleButton(TRELK_Root* root, TRELK_Object* key);

// Writes a text of at most TRELK_PENDING_TEXT_MAX bytes (cut at a character
// boundary) into the root's pending-text buffer.
void TRELK_PendingText_Set(TRELK_Root* root, const char* text, uint32_t length);
