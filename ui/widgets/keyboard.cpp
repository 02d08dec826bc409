// The virtual keyboard: a grid of buttons that write into the root's
// pending-text buffer and ask the focused field to take it; letter, number
// and accented sets with a one-shot shift, or a numbers-only pad.
#include "ui/widgets/keyboard.h"

#include <cstring>

#include "ui/text/label.h"
#include "ui/widgets/button.h"
#include "ui/widgets/containers.h"
#include "ui/widgets/field.h"

namespace {

// Keys 0..27 of each set, in key order (UTF-8).
const char* const kLetters = "qwertyuiopasdfghjkl:.zxcvbnm";
// Each set must hold exactly 28 characters in the same key order, because SetButtonLabels deals
// them out by position; here ':' and '.' turn into '-' and '>'.
const char* const kLettersShift = "QWERTYUIOPASDFGHJKL->ZXCVBNM";
const char* const kNumbers = "1234567890<>()[]{}%'^+_*/=&|";
const char* const kNumbersShift = "1234567890<>()[]{}%\\^-_@/=!?";
// Every character here takes two bytes, so the 28 keys use 56 bytes and the string can't be
// indexed by key number.
const char* const kInternational =
    "\xC3\x80\xC3\x80\xC3\x81\xC3\x82\xC3\x83\xC3\x84\xC3\x85\xC3\x87\xC3\x88\xC3\x89\xC3\x8A\xC3\x8B\xC3\x91\xC3\x9F"
    "\xC3\xA0\xC3\xA1\xC3\xA2\xC3\xA3\xC3\xA4\xC3\xA5\xC3\xA7\xC3\xA8\xC3\xA9\xC3\xAA\xC3\xAB\xC3\xB1\xC3\xB2\xC3\xB3";
const char* const kInternationalShift =
    "\xC3\xB4\xC3\xB6\xC3\xB8\xC3\x82\xC3\x83\xC3\x84\xC3\x85\xC3\x87\xC3\x88\xC3\x89\xC3\x8A\xC3\x8B\xC3\x91\xC3\x9F"
    "\xC3\xA0\xC3\xA1\xC3\xA2\xC3\xA3\xC3\xA4\xC3\xA5\xC3\xA7\xC3\xA8\xC3\xA9\xC3\xAA\xC3\xAB\xC3\xB1\xC3\xB2\xC3\xB3";

// Indices into keys[] after the 28 character keys. kNumberPadDelete belongs to the numbers-only
// layout, where 0..9 are digits; in the full layout index 10 is an ordinary character key, so test
// numbers_only before using it.
enum : int {
  kKeyDelete = 28,
  kKeyShift = 29,
  kKeySpace = 30,
  kKeyNumbers = 31,
  kKeyInternational = 32,
  kNumberPadDelete = 10,
};

TRELK_VirtualKeyboard* Data(TRELK_Object* keyboard) {
  return keyboard && keyboard->type == TRELK_TYPE_KEYBOARD ? static_cast<TRELK_VirtualKeyboard*>(keyboard->type_data)
                                                           : nullptr;
}
// Only this many entries of keys[] are filled in. On a number pad the rest stay null, so loops
// over the keys must stop here.
int KeyCount(const TRELK_VirtualKeyboard* k) {
  return k->numbers_only ? TRELK_KEYBOARD_NUMBER_KEYS : TRELK_KEYBOARD_KEYS;
}

void Place(TRELK_Object* key, int32_t x, int32_t y, int32_t w, int32_t h) {
  key->x = x, key->y = y, key->w = w, key->h = h;
}

// The key's frame, face and caption follow its new rectangle.
void LayOutKey(TRELK_Root* root, TRELK_Object* key) {
  // The resize goes straight to the key's children and not to the key, whose own rectangle Place
  // has already set.
  for (TRELK_ListNode* n = key->children; n; n = n->next) {
    auto* child = static_cast<TRELK_Object*>(n->payload);
    if (!child) continue;
    TRELK_Event resize = TRELK_Event_Make(child, TRELK_MODE_DOWN, TRELK_EVENT_RESIZE);
    TRELK_Event_Handle(root, child, &resize);
  }
}

// Writes the text into the pending-text buffer and asks the focused field
// to take it.
void Send(TRELK_Root* root, TRELK_Object* key, const char* text) {
  // The length is capped at the buffer's limit, and null text counts as empty.
  const uint32_t length = text ? uint32_t(strnlen(text, TRELK_PENDING_TEXT_MAX)) : 0;
  TRELK_PendingText_Set(root, text, length);
  // The event carries the key, not the text, and is handled later from the queue, so the buffer
  // has to be filled before it is queued.
  TRELK_Event e = TRELK_Event_Make(root->root_object, TRELK_MODE_DOWN, TRELK_EVENT_FIELDCHANGED);
  e.data.object = key;
  TRELK_Event_Enqueue(root, &e);
}

void QueueDraw(TRELK_Root* root, TRELK_Object* keyboard) {
  TRELK_Event e = TRELK_Event_Make(keyboard, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
  TRELK_Event_Enqueue(root, &e);
}

// The caption doubles as the text a character key types, so what is shown is what is sent. A
// missing button record or text gives an empty string.
const char* Caption(TRELK_Root* root, TRELK_Object* key) {
  auto* b = static_cast<TRELK_Button*>(key->type_data);
  const char* text = b ? TRELK_Label_GetText(root, b->caption) : nullptr;
  return text ? text : "";
}

}  // namespace

TRELK_Object* TRELK_VirtualKeyboard_New(TRELK_Root* root, TRELK_Object* parent, uint8_t numbers_only) {
  TRELK_Object* keyboard = TRELK_Object_Construct(root, parent);
  keyboard->type = TRELK_TYPE_KEYBOARD;
  keyboard->handler = TRELK_VirtualKeyboard_HandleEvent;
  keyboard->focus_scope = 1;
  keyboard->badge = 0;
  TRELK_Object_CopyParentRectangle(keyboard);
  auto* k = static_cast<TRELK_VirtualKeyboard*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_VirtualKeyboard)));
  keyboard->type_data = k;
  k->numbers_only = numbers_only ? 1 : 0;
  TRELK_Panel_New(root, keyboard, &root->colours[0][7], 0);
  for (int i = 0; i < KeyCount(k); ++i) {
    k->keys[i] = TRELK_Button_New(root, keyboard, "", TRELK_VirtualKeyboard_HandleButton, nullptr);
    // Keys don't take the focus, so it can stay with the field that is being typed into.
    k->keys[i]->focusable = 0;
  }
  TRELK_VirtualKeyboard_SetButtonCoordsDimensions(root, keyboard);
  TRELK_VirtualKeyboard_SetButtonLabels(root, keyboard);
  return keyboard;
}

void TRELK_VirtualKeyboard_SetButtonCoordsDimensions(TRELK_Root* root, TRELK_Object* keyboard) {
  TRELK_VirtualKeyboard* k = Data(keyboard);
  if (!k) return;
  const int32_t x = keyboard->x, y = keyboard->y, w = keyboard->w, h = keyboard->h;
  // 3276/32768 is just under a tenth, so ten columns never exceed the width. With w = 1000, K is
  // 99 and the last column takes the remaining 109, which keeps the right edge flush.
  const int32_t K = int32_t((int64_t(w) * 3276) >> 15);
  if (k->numbers_only) {
    // Half the height: the ten digits share the top row and delete fills the bottom one.
    const int32_t R = int32_t((int64_t(h) * 16384) >> 15);
    for (int i = 0; i < 10; ++i) Place(k->keys[i], x + i * K, y, i == 9 ? w - 9 * K : K, R);
    Place(k->keys[kNumberPadDelete], x, y + R, w, R);
  } else {
    const int32_t R = int32_t((int64_t(h) * 8192) >> 15);
    // 28 keys fill two rows of ten and columns 0 to 7 of the third; key 27 lands in column 7,
    // which leaves the last two columns to delete.
    for (int i = 0; i < 28; ++i) {
      const int column = i % 10, row = i / 10;
      Place(k->keys[i], x + column * K, y + row * R, column == 9 ? w - 9 * K : K, R);
    }
    // Keys that reach the right edge take what is left of the width instead of 2 * K, so they line
    // up with column 9 above: 208 wide for w = 1000.
    Place(k->keys[kKeyDelete], x + 8 * K, y + 2 * R, w - 8 * K, R);
    Place(k->keys[kKeyShift], x, y + 3 * R, 2 * K, R);
    Place(k->keys[kKeySpace], x + 2 * K, y + 3 * R, 4 * K, R);
    Place(k->keys[kKeyNumbers], x + 6 * K, y + 3 * R, 2 * K, R);
    Place(k->keys[kKeyInternational], x + 8 * K, y + 3 * R, w - 8 * K, R);
    // Done on every layout, so the radius follows a changed min_object_x.
    for (int i = 0; i < TRELK_KEYBOARD_KEYS; ++i) {
      auto* b = static_cast<TRELK_Button*>(k->keys[i]->type_data);
      auto* face = static_cast<TRELK_Panel*>(b->face->type_data);
      face->corners = 15;
      face->radius = root->min_object_x / 8;
    }
  }
  // This runs after all rectangles are set, because the frames, faces and captions take their
  // places from the keys.
  for (int i = 0; i < KeyCount(k); ++i) LayOutKey(root, k->keys[i]);
}

void TRELK_VirtualKeyboard_SetButtonLabels(TRELK_Root* root, TRELK_Object* keyboard) {
  TRELK_VirtualKeyboard* k = Data(keyboard);
  if (!k) return;
  if (k->numbers_only) {
    static const char* const digits[10] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"};
    for (int i = 0; i < 10; ++i) TRELK_Button_SetCaption(root, k->keys[i], digits[i]);
    TRELK_Button_SetCaption(root, k->keys[kNumberPadDelete], "DEL");
    return;
  }
  // The accented set wins over the number set, though HandleButton keeps the two flags from being
  // set together.
  const char* set = k->international ? (k->shift ? kInternationalShift : kInternational)
                    : k->numbers     ? (k->shift ? kNumbersShift : kNumbers)
                                     : (k->shift ? kLettersShift : kLetters);
  for (int i = 0; i < 28 && *set; ++i) {
    // One whole UTF-8 character per key.
    uint32_t n = 1;
    while (set[n] && (uint8_t(set[n]) & 0xC0) == 0x80) ++n;
    char caption[8] = {};
    // At most 7 bytes are copied, so the last byte of the zeroed array always ends the string. An
    // accented character copies 2.
    std::memcpy(caption, set, n < sizeof caption ? n : sizeof caption - 1);
    TRELK_Button_SetCaption(root, k->keys[i], caption);
    set += n;
  }
  TRELK_Button_SetCaption(root, k->keys[kKeyDelete], "DEL");
  TRELK_Button_SetCaption(root, k->keys[kKeyShift], "SHIFT");
  // The space bar shows no caption, so HandleButton sends its character itself.
  TRELK_Button_SetCaption(root, k->keys[kKeySpace], "");
  // The two set keys name the set that a press leads to, not the one on show.
  TRELK_Button_SetCaption(root, k->keys[kKeyNumbers], k->numbers ? "ABC" : "123%");
  TRELK_Button_SetCaption(root, k->keys[kKeyInternational], k->international ? "ABC" : "Int'l");
}

// Returns 1 when the key was acted on, and 0 when its parent is not a keyboard or doesn't list it.
int TRELK_VirtualKeyboard_HandleButton(TRELK_Root* root, TRELK_Object* key) {
  TRELK_Object* keyboard = key ? key->parent : nullptr;
  TRELK_VirtualKeyboard* k = Data(keyboard);
  if (!k) return 0;
  int index = -1;
  for (int i = 0; i < KeyCount(k); ++i)
    if (k->keys[i] == key) index = i;
  if (index < 0) return 0;
  if (k->numbers_only) {
    Send(root, key, index == kNumberPadDelete ? "C" : Caption(root, key));
    return 1;
  }
  if (index < 28) {
    // The text must be sent before the relabelling below, which would replace the caption it is
    // read from.
    Send(root, key, Caption(root, key));
    // Shift and the accented set last for one character; the number set stays until its key is
    // pressed again or the accented set is chosen. Delete and space leave all three flags alone.
    if (k->shift || k->international) {
      k->shift = k->international = 0;
      TRELK_VirtualKeyboard_SetButtonLabels(root, keyboard);
      QueueDraw(root, keyboard);
    }
    return 1;
  }
  switch (index) {
    case kKeyDelete:
      Send(root, key, "C");
      return 1;
    case kKeySpace:
      Send(root, key, " ");
      return 1;
    // Shift keeps the current set, so it also reaches the shifted number and accented characters.
    case kKeyShift:
      k->shift = !k->shift;
      break;
    // Changing the set drops shift and the other set, so numbers and international are never both
    // on.
    case kKeyNumbers:
      k->numbers = !k->numbers;
      k->shift = k->international = 0;
      break;
    case kKeyInternational:
      k->international = !k->international;
      k->shift = k->numbers = 0;
      break;
    default:
      return 0;
  }
  // Only the three mode keys get here; the others have returned. The captions change before the
  // redraw is queued.
  TRELK_VirtualKeyboard_SetButtonLabels(root, keyboard);
  TRELK_TransitionFX_Start(root, 1, uint32_t(root->frame_rate / 8), keyboard, false);
  QueueDraw(root, keyboard);
  return 1;
}

int TRELK_VirtualKeyboard_HandleEvent(TRELK_Root* root, TRELK_Object* keyboard, TRELK_Event* event) {
  switch (event->type) {
    case TRELK_EVENT_DESTROY:
      TRELK_Object_Destruct(root, keyboard);
      break;
    // A resize changes only the keyboard's own rectangle. The keys keep their places until a
    // layout event runs SetButtonCoordsDimensions.
    case TRELK_EVENT_RESIZE:
      TRELK_Object_CopyParentRectangle(keyboard);
      break;
    case TRELK_EVENT_LAYOUT:
      TRELK_VirtualKeyboard_SetButtonCoordsDimensions(root, keyboard);
      break;
    default:
      break;
  }
  return 1;
}
