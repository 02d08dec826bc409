// Buttons: construction, the state colours, pointer presses with their
// capture, activation from the keyboard, usability and the caption search.
#include "ui/widgets/button.h"

#include <cstring>

#include "ui/draw/bitmap.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/text/font.h"
#include "ui/text/label.h"
#include "ui/widgets/containers.h"

namespace {

// Gives null for anything that is not a button, which makes the public functions below do nothing
// on other objects.
TRELK_Button* Data(TRELK_Object* button) {
  return button && button->type == TRELK_TYPE_BUTTON ? static_cast<TRELK_Button*>(button->type_data) : nullptr;
}

TRELK_Label* Caption(TRELK_Button* b) {
  return b->caption ? static_cast<TRELK_Label*>(b->caption->type_data) : nullptr;
}

void TickerOn(TRELK_Button* b) {
  if (TRELK_Label* l = Caption(b)) l->ticker_on = 1;
}

void TickerOff(TRELK_Button* b) {
  // The offset goes back too, so a stopped caption shows from its beginning.
  if (TRELK_Label* l = Caption(b)) l->ticker_on = 0, l->ticker_offset = 0;
}

bool PenInside(TRELK_Root* root, TRELK_Object* button, const TRELK_Event* event) {
  return TRELK_Coord_IsInObject(root->screen_width, root->screen_height, button->x, button->y, button->w, button->h,
                                event->data.pen[0], event->data.pen[1]);
}

void QueueDraw(TRELK_Root* root, TRELK_Object* button, bool merge) {
  TRELK_Event e = TRELK_Event_Make(button, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
  if (merge) TRELK_Event_Merge(root, &e);
  else TRELK_Event_Enqueue(root, &e);
}

// The press runs from the queue; its data names the handler it was meant for.
void QueuePress(TRELK_Root* root, TRELK_Object* button, TRELK_Button* b) {
  TRELK_Event e = TRELK_Event_Make(button, TRELK_MODE_DOWN, TRELK_EVENT_BUTTONPRESS);
  e.data.object = reinterpret_cast<void*>(b->handler);
  TRELK_Event_Enqueue(root, &e);
}

void RefreshActionables(TRELK_Root* root) {
  // Called for its effect on the root; the list it returns is not needed here.
  if (root->focus_scope && root->quick_keys_enabled) TRELK_Actionables_Get(root);
}

// Starts a press but does not run the handler, which waits for the pen-up. Taking the capture is
// what lets PenMove and PenUp know the press is theirs.
void PenDown(TRELK_Root* root, TRELK_Object* button, TRELK_Button* b, const TRELK_Event* event) {
  if (!PenInside(root, button, event) || event->data.pen[2] != 1) return;
  TickerOn(b);
  root->capture_object = button;
  if (button->focusable) TRELK_Focus_DrillDown(root, button, 1);
  b->pressed = 1;
  QueueDraw(root, button, true);
}

// While captured, the button follows the pen across its edge: leaving lifts the pressed look and
// coming back restores it. A draw is queued only on a crossing, not for each move.
void PenMove(TRELK_Root* root, TRELK_Object* button, TRELK_Button* b, const TRELK_Event* event) {
  if (root->capture_object != button) return;
  const bool inside = PenInside(root, button, event);
  if (inside && !b->pressed) {
    TickerOn(b);
    b->pressed = 1;
  } else if (!inside && b->pressed) {
    // The focused button keeps its ticker running when the pen leaves.
    if (root->focus_object != button) TickerOff(b);
    b->pressed = 0;
  } else {
    return;
  }
  QueueDraw(root, button, false);
}

// A release counts as a press only when the button was held down and the pen
// is still inside: the released look is queued before the press.
void PenUp(TRELK_Root* root, TRELK_Object* button, TRELK_Button* b, const TRELK_Event* event) {
  if (root->capture_object != button) return;
  // The capture is given up before the look is tested, so a release outside the button frees it as
  // well.
  root->capture_object = nullptr;
  if (!b->pressed) return;
  if (root->focus_object != button) TickerOff(b);
  b->pressed = 0;
  QueueDraw(root, button, false);
  if (PenInside(root, button, event)) QueuePress(root, button, b);
}

// True when the button lies on no form or on the active one.
bool OnActiveForm(TRELK_Root* root, TRELK_Object* button) {
  TRELK_Object* form = TRELK_Form_Find(root, button);
  return !form || form == TRELK_Form_Find(root, root->active_object);
}

bool CaptionEquals(TRELK_Object* button, const char* text) {
  TRELK_Button* b = Data(button);
  TRELK_Label* l = b ? Caption(b) : nullptr;
  if (!l || !l->text || !text) return false;
  // The lengths are compared first, so memcmp stays within both strings. The match is exact,
  // including case.
  return std::strlen(text) == l->length && std::memcmp(l->text, text, l->length) == 0;
}

}  // namespace

TRELK_Object* TRELK_Button_New(TRELK_Root* root, TRELK_Object* parent, const char* caption,
                               TRELK_ButtonHandlerFn handler, const char* icon_name) {
  return TRELK_Button_New_Internal(root, parent, caption, handler, icon_name, 15);
}

// Builds the button as a small tree: a frame holds the face panel and the caption, the face holds
// the icon if there is one, and the caption holds the overlay. The parts are given pointers into
// the scheme's colour slots, which is how SetColors can later switch them by slot.
TRELK_Object* TRELK_Button_New_Internal(TRELK_Root* root, TRELK_Object* parent, const char* caption,
                                        TRELK_ButtonHandlerFn handler, const char* icon_name, int32_t) {
  TRELK_Object* button = TRELK_Object_Construct(root, parent);
  button->type = TRELK_TYPE_BUTTON;
  button->handler = TRELK_Button_HandleEvent;
  TRELK_Object_CopyParentRectangle(button);
  button->focus_scope = 0;
  button->focusable = 1;
  button->badge = 1;
  auto* b = static_cast<TRELK_Button*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_Button)));
  button->type_data = b;
  b->scheme = root->colours[0];
  uint32_t* S = b->scheme;

  b->frame = TRELK_Frame_New(root, button, 0, &S[TRELK_BUTTON_SLOT_FRAME], &S[TRELK_BUTTON_SLOT_FRAME]);

  b->face = TRELK_Panel_New(root, b->frame, &S[TRELK_BUTTON_SLOT_FACE], 7);
  auto* face = static_cast<TRELK_Panel*>(b->face->type_data);
  face->corners = 15;
  face->radius = 2;

  // A null or empty icon name leaves the icon pointer null.
  if (icon_name && icon_name[0]) {
    b->icon = TRELK_Bitmap_New(root, b->face, icon_name, 4);
    TRELK_Bitmap_SetFillMode(root, b->icon, TRELK_BITMAP_FIT);
  }

  b->caption = TRELK_Label_New(root, b->frame, caption, TRELK_ALIGN_CENTER, &S[TRELK_BUTTON_SLOT_INITIAL_CAPTION]);
  TRELK_Label* l = Caption(b);
  l->link = b->face;
  // The caption's size is a quarter of min_object_y, as a ratio to the design size in which 1024
  // is one: a min_object_y of 48 and a design size of 16 give 12 * 1024 / 16 = 768. The test
  // guards the division.
  if (root->system_font && root->system_font->design_size)
    l->properties.point_size =
        int32_t(double(root->min_object_y) * 0.25) * 1024 / int32_t(root->system_font->design_size);

  b->overlay = TRELK_Panel_New(root, b->caption, nullptr, 9);
  static_cast<TRELK_Panel*>(b->overlay->type_data)->corners = 0;
  static_cast<TRELK_Panel*>(b->overlay->type_data)->radius = root->min_object_x / 4;
  // The overlay starts hidden because a new button is usable; Unusable shows it.
  TRELK_Object_Hide(root, b->overlay);

  b->handler = handler;
  return button;
}

// Pen input and activation do not run the handler directly. Both queue a BUTTONPRESS, and the
// handler is called only when that event arrives. The result is 1 for every event.
int TRELK_Button_HandleEvent(TRELK_Root* root, TRELK_Object* button, TRELK_Event* event) {
  TRELK_Button* b = Data(button);
  if (!b) return 1;
  switch (event->type) {
    case TRELK_EVENT_DESTROY:
      TRELK_Object_Destruct(root, button);
      break;
    case TRELK_EVENT_DRAW:
      // Paints nothing itself: it points the face and caption at the colours for the current
      // state.
      TRELK_Button_SetColors(root->focus_object, root->focus_ring_suppressed, button);
      break;
    case TRELK_EVENT_RESIZE:
      TRELK_Object_CopyParentRectangle(button);
      break;
    case TRELK_EVENT_PENDOWN:
      PenDown(root, button, b, event);
      break;
    case TRELK_EVENT_PENMOVE:
      PenMove(root, button, b, event);
      break;
    case TRELK_EVENT_PENUP:
      PenUp(root, button, b, event);
      break;
    case TRELK_EVENT_FORMACTIVATE:
      // Only the button that holds the focus gets the focused look back when its form becomes
      // active.
      if (root->focus_object == button) {
        b->focused_look = 1;
        TickerOn(b);
      }
      break;
    case TRELK_EVENT_FORMDEACTIVATE:
      // The look and the ticker go, but the focus itself is not touched, so a later FORMACTIVATE
      // can bring both back.
      b->focused_look = 0;
      TickerOff(b);
      break;
    case TRELK_EVENT_ACTIVATE:
      // Acts only when the event names this very button. The press is queued without the pressed
      // look or the capture.
      if (event->data.object != button) break;
      if (button->focusable) TRELK_Focus_DrillDown(root, button, 1);
      QueuePress(root, button, b);
      break;
    case TRELK_EVENT_BUTTONPRESS:
      // A handler replaced since the press was queued is not called, nor one
      // whose form is no longer the active one: a press queued behind the one
      // that closed, left or covered that form (the second click of a double
      // click on Cancel, Keep or Next) would act on what the first handed on.
      if (event->target == button && b->handler && reinterpret_cast<void*>(b->handler) == event->data.object &&
          OnActiveForm(root, button))
        TRELK_RunHandler(root, [&] { b->handler(root, button); });
      break;
    default:
      break;
  }
  return 1;
}

void TRELK_Button_SetCaption(TRELK_Root* root, TRELK_Object* button, const char* text) {
  TRELK_Button* b = Data(button);
  if (!b) return;
  // Null text sets a length of zero.
  TRELK_Label_Set(root, b->caption, text, text ? uint32_t(std::strlen(text)) : 0);
  QueueDraw(root, button, true);
}

void TRELK_Button_SetCaptionStyle(TRELK_Root* root, TRELK_Object* button, int32_t style) {
  if (TRELK_Button* b = Data(button)) TRELK_Label_SetStyle(root, b->caption, style);
}

void TRELK_Button_SetHandler(TRELK_Root*, TRELK_Object* button, TRELK_ButtonHandlerFn handler) {
  if (TRELK_Button* b = Data(button)) b->handler = handler;
}

void TRELK_Button_SetEmphasis(TRELK_Root* root, TRELK_Object* button, int flag) {
  TRELK_Button* b = Data(button);
  // Any nonzero flag becomes 1, so the comparison below recognises a repeated call and leaves the
  // caption alone.
  const uint8_t on = flag ? 1 : 0;
  if (!b || b->emphasised == on) return;
  b->emphasised = on;
  // Replaces whatever style SetCaptionStyle gave the caption; turning emphasis off sets style 0,
  // not the earlier one.
  TRELK_Label_SetStyle(root, b->caption, on ? TRELK_LABEL_STYLE_EMPHASISED : 0);
}

void TRELK_Button_SetColorScheme(TRELK_Root* root, TRELK_Object* button, uint32_t* scheme) {
  TRELK_Button* b = Data(button);
  if (!b || !scheme) return;
  // The pointer is kept, not a copy, so the colour array has to outlive the button. A null scheme
  // leaves the old one in place.
  b->scheme = scheme;
  TRELK_Button_SetColors(root->focus_object, root->focus_ring_suppressed, button);
}

// Chooses a group of slots by state, pressed before focused before plain. Within a group come the
// face's two colours, then the caption's, then the emphasised caption's: a focused, emphasised
// button takes its caption from TRELK_BUTTON_SLOT_FOCUSED_FACE + 3.
void TRELK_Button_SetColors(TRELK_Object* focus_object, uint8_t focus_ring_suppressed, TRELK_Object* button) {
  TRELK_Button* b = Data(button);
  if (!b || !b->scheme) return;
  uint32_t* S = b->scheme;
  // An unusable button loses the emphasised colour but keeps its flag, so the colour returns once
  // it is usable again.
  const bool emphasised = b->emphasised && button->usable;
  int32_t face, caption;
  if (b->pressed) {
    face = TRELK_BUTTON_SLOT_PRESSED_FACE;
    // The pressed state takes the plain caption slot even when the button is emphasised.
    caption = face + 2;
  } else if (b->focused_look && focus_object == button && !focus_ring_suppressed) {
    face = TRELK_BUTTON_SLOT_FOCUSED_FACE;
    caption = face + (emphasised ? 3 : 2);
  } else {
    face = TRELK_BUTTON_SLOT_FACE;
    caption = face + (emphasised ? 3 : 2);
  }
  if (auto* p = b->face ? static_cast<TRELK_Panel*>(b->face->type_data) : nullptr) {
    p->primary = &S[face];
    p->secondary = &S[face + 1];
  }
  // The label gets the slot's address, so a value changed in the scheme is seen without calling
  // this again.
  if (TRELK_Label* l = Caption(b)) l->properties.colour = &S[caption];
}

// Reverses Unusable: the overlay goes, the button takes input events again, and the children are
// made usable with it.
void TRELK_Button_Usable(TRELK_Root* root, TRELK_Object* button) {
  if (!root || !button) return;
  if (TRELK_Button* b = Data(button)) TRELK_Object_Hide(root, b->overlay);
  RefreshActionables(root);
  button->event_mask |= TRELK_EVENTMASK_INPUT;
  for (TRELK_ListNode* n = button->children; n; n = n->next)
    TRELK_Object_Usable(root, static_cast<TRELK_Object*>(n->payload));
  RefreshActionables(root);
}

void TRELK_Button_Unusable(TRELK_Root* root, TRELK_Object* button) {
  if (!root || !button) return;
  TRELK_Button* b = Data(button);
  // The overlay lies over the caption for as long as the button cannot be used.
  if (b) TRELK_Object_Show(root, b->overlay);
  RefreshActionables(root);
  button->event_mask &= ~TRELK_EVENTMASK_INPUT;
  // A press in progress is cancelled with the grab: its pen-up will not come.
  if (root->capture_object == button) {
    // With the capture gone, PenUp returns at its first test, so the interrupted press never
    // queues a BUTTONPRESS.
    root->capture_object = nullptr;
    if (b && b->pressed) {
      // Cleared as well, or SetColors would go on choosing the pressed face.
      b->pressed = 0;
      if (root->focus_object != button) TickerOff(b);
    }
  }
  for (TRELK_ListNode* n = button->children; n; n = n->next)
    TRELK_Object_Unusable(root, static_cast<TRELK_Object*>(n->payload));
  // Tested once more after the children, so the button does not come out of the loop still holding
  // the capture.
  if (root->capture_object == button) root->capture_object = nullptr;
  RefreshActionables(root);
}

// Searches depth first in child order and returns the first button whose whole caption equals
// text. A null text matches nothing.
TRELK_Object* TRELK_Button_FindButtonWithLabel(TRELK_Root* root, TRELK_Object* object, const char* text) {
  if (!object) return nullptr;
  // A button is only compared, never searched inside, so its own parts are not visited.
  if (object->type == TRELK_TYPE_BUTTON) return CaptionEquals(object, text) ? object : nullptr;
  for (TRELK_ListNode* n = object->children; n; n = n->next) {
    auto* child = static_cast<TRELK_Object*>(n->payload);
    if (!child) continue;
    if (child->type == TRELK_TYPE_BUTTON) {
      // A button whose caption differs does not end the search; the loop goes on to the next
      // child.
      if (CaptionEquals(child, text)) return child;
    } else if (TRELK_Object* found = TRELK_Button_FindButtonWithLabel(root, child, text)) {
      return found;
    }
  }
  return nullptr;
}
