// Selectors: a label between two arrow buttons in a three-cell layout whose
// side cells shrink to nothing at the ends of the item list.
#include "ui/widgets/selector.h"

#include <cstring>

#include "host/mem.h"
#include "ui/kit/focus.h"
#include "ui/text/label.h"
#include "ui/widgets/button.h"
#include "ui/widgets/containers.h"

namespace {

// Captions of the side buttons: the font's built-in arrow glyphs.
const char kLeftArrow[] = "\x02";
const char kRightArrow[] = "\x01";

// The type check comes before the cast, so the public functions built on this accept null or an
// object of another type and then do nothing or return a fallback value.
TRELK_Selector* Data(TRELK_Object* selector) {
  return selector && selector->type == TRELK_TYPE_SELECTOR ? static_cast<TRELK_Selector*>(selector->type_data)
                                                           : nullptr;
}

// The size is an XML entity holding decimal text, looked up again on each call, so the layout
// follows the entity's value at the time of the call.
int32_t ButtonSize(TRELK_Root* root) {
  return HOST_String_AToI(
      TRELK_XML_GetEntityDecodedStringByReference(root, root->entities, "&system-buttonSizePixels;"));
}

// Unlike Data, this checks only for null, not the object's type, so pass nothing but a label.
TRELK_Label* LabelData(TRELK_Object* label) { return label ? static_cast<TRELK_Label*>(label->type_data) : nullptr; }

// Called for its effect on the root, as the result is dropped. It runs only while some object
// holds the focus scope and quick keys are on.
void RefreshActionables(TRELK_Root* root) {
  if (root->focus_scope && root->quick_keys_enabled) TRELK_Actionables_Get(root);
}

void SetInputBits(TRELK_Object* object, bool set) {
  if (set) object->event_mask |= TRELK_EVENTMASK_INPUT;
  else object->event_mask &= ~TRELK_EVENTMASK_INPUT;
}

// The next pointer is read after fn returns, so fn must not remove or free the node it was called
// for.
void ForEachChild(TRELK_Object* object, void (*fn)(TRELK_Root*, TRELK_Object*), TRELK_Root* root) {
  for (TRELK_ListNode* n = object->children; n; n = n->next)
    if (n->payload) fn(root, static_cast<TRELK_Object*>(n->payload));
}

// Steps towards the key's side when the button there can move; otherwise the
// key goes on, normalised, to focus navigation.
void HandleKey(TRELK_Root* root, TRELK_Object* selector, TRELK_Selector* s, TRELK_Event* event) {
  // Keys count only while this selector itself is the focus scope; otherwise the event passes
  // unchanged.
  if (root->focus_scope != selector) return;
  const uint32_t k = event->data.key & 0xff;
  TRELK_Object* button = nullptr;
  if (k == TRELK_KEY_LEFT && s->selected > 0) button = s->left_button;
  else if (k == TRELK_KEY_RIGHT && s->selected + 1 < s->count) button = s->right_button;
  else if (k == TRELK_KEY_LEFT || k == TRELK_KEY_RIGHT) {
    event->data.key = k;
    return;
  } else {
    return;
  }
  // The index does not change here. The button's activation is queued, and
  // TRELK_Selector_HandleButton takes the step and checks the bounds again. Turning the event into
  // VOID keeps the same key press from also moving the focus.
  TRELK_Event_EnqueueActivate(root, button);
  event->type = TRELK_EVENT_VOID;
}

}  // namespace

TRELK_Object* TRELK_Selector_New(TRELK_Root* root, TRELK_Object* parent) {
  TRELK_Object* selector = TRELK_Object_Construct(root, parent);
  selector->type = TRELK_TYPE_SELECTOR;
  selector->handler = TRELK_Selector_HandleEvent;
  selector->focus_scope = selector->focusable = selector->badge = 1;
  TRELK_Object_CopyParentRectangle(selector);
  auto* s = static_cast<TRELK_Selector*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_Selector)));
  selector->type_data = s;

  // Both side cells start at full button width although the list is still empty. The widths first
  // follow the item count when TRELK_Selector_SetItem runs, so call it or
  // TRELK_Selector_SetSelectedItemIndex after adding items.
  const int32_t B = ButtonSize(root);
  s->outer_layout = TRELK_Layout_Container_New(root, selector, 4, 0, 0, TRELK_COORD_FULL, TRELK_COORD_FULL, 0, B, B, 0);
  TRELK_Object* left_cell = TRELK_Layout_Container_NewPlain(root, s->outer_layout, 3);
  s->centre_cell = TRELK_Layout_Container_NewPlain(root, s->outer_layout, 4);
  TRELK_Object* right_cell = TRELK_Layout_Container_NewPlain(root, s->outer_layout, 5);

  s->centre_panel = TRELK_Panel_New(root, s->centre_cell, &root->colours[0][21], 1);
  s->label = TRELK_Label_New(root, s->centre_cell, "", TRELK_ALIGN_CENTER, &root->colours[0][2]);
  LabelData(s->label)->link = s->centre_panel;

  // A second three-cell layout inside the centre cell keeps the popup's tap area away from the
  // arrows: with a button size of 40, inner_cell starts 40 pixels in from each side of the centre
  // cell.
  s->inner_layout = TRELK_Layout_Container_NewPlain(root, s->centre_cell, 4);
  TRELK_Layout_Container_Set(root, s->inner_layout, 0, 0, TRELK_COORD_FULL, TRELK_COORD_FULL, 0, B, B, 0);
  s->inner_cell = TRELK_Layout_Container_NewPlain(root, s->inner_layout, 4);

  // Created after the label and as its child, and hidden until TRELK_Selector_Unusable shows it.
  s->overlay = TRELK_Panel_New(root, s->label, nullptr, 4);
  TRELK_Object_Hide(root, s->overlay);

  s->left_button = TRELK_Button_New(root, left_cell, kLeftArrow, TRELK_Selector_HandleButton, nullptr);
  s->right_button = TRELK_Button_New(root, right_cell, kRightArrow, TRELK_Selector_HandleButton, nullptr);
  // The arrows are not focus stops of their own; the selector takes the focus and HandleKey passes
  // left and right on to them.
  s->left_button->focusable = 0;
  s->right_button->focusable = 0;

  const TRELK_QuickKey right{'6', s->right_button}, left{'4', s->left_button};
  TRELK_QuickKey_Add(root, &right);
  TRELK_QuickKey_Add(root, &left);
  return selector;
}

// Adds to the list only. The label, arrows and cell widths stay as they are until the next
// TRELK_Selector_SetItem, so a second item does not by itself bring up the right arrow.
void TRELK_Selector_AddItem(TRELK_Root* root, TRELK_Object* selector, const char* text) {
  TRELK_Selector* s = Data(selector);
  if (!s || !text) return;
  // The length includes the terminating zero, because the payload is later read back as a C
  // string.
  __TRELK_LinkedList_Node_AttachCopyAppend(root, &s->items, text, uint32_t(std::strlen(text)) + 1);
  s->count++;
}

void TRELK_Selector_Clear(TRELK_Root* root, TRELK_Object* selector) {
  TRELK_Selector* s = Data(selector);
  if (!s) return;
  __TRELK_LinkedList_Destruct(root, &s->items);
  s->count = 0;
  s->selected = 0;
}

// The pointer leads into the selector's own list, so it is good only until the items are cleared
// or the selector is destroyed. An index past the end gives null here, not the last item.
const char* TRELK_Selector_GetItemText(TRELK_Root*, TRELK_Object* selector, uint32_t n) {
  TRELK_Selector* s = Data(selector);
  if (!s) return nullptr;
  TRELK_ListNode* node = s->items;
  for (uint32_t i = 0; node && i < n; ++i) node = node->next;
  return node ? static_cast<const char*>(node->payload) : nullptr;
}

void TRELK_Selector_SetItem(TRELK_Root* root, TRELK_Object* selector, uint32_t n) {
  TRELK_Selector* s = Data(selector);
  if (!s) return;
  // The item at n, or the last one when the list is shorter.
  TRELK_ListNode* node = s->items;
  for (uint32_t i = 0; node && node->next && i < n; ++i) node = node->next;
  if (node && node->payload) {
    const auto* text = static_cast<const char*>(node->payload);
    TRELK_Label_Set(root, s->label, text, uint32_t(std::strlen(text)));
  }
  // Captions and widths change together, so no arrow is left in a cell that shrinks to nothing.
  // With three items, n = 0 empties the left side, n = 1 keeps both and n = 2 empties the right.
  TRELK_Button_SetCaption(root, s->left_button, n == 0 ? "" : kLeftArrow);
  TRELK_Button_SetCaption(root, s->right_button, n + 1 == s->count ? "" : kRightArrow);

  const int32_t B = ButtonSize(root);
  int32_t left = B, right = B;
  bool left_usable = true, right_usable = true;
  // With fewer than two items there is nowhere to step, so both side cells collapse and the centre
  // gets the whole width.
  if (s->count < 2) {
    left = right = 0;
    left_usable = right_usable = false;
  } else if (n == 0) {
    left = 0;
    left_usable = false;
  } else if (n + 1 == s->count) {
    right = 0;
    right_usable = false;
  } else {
    TRELK_Event draw = TRELK_Event_Make(s->outer_layout, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
    TRELK_Event_Merge(root, &draw);
  }
  TRELK_Layout_Container_Set(root, s->outer_layout, 0, 0, TRELK_COORD_FULL, TRELK_COORD_FULL, 0, left, right, 0);
  (left_usable ? TRELK_Button_Usable : TRELK_Button_Unusable)(root, s->left_button);
  (right_usable ? TRELK_Button_Usable : TRELK_Button_Unusable)(root, s->right_button);
  // The new text shows even when the side cells stay as they were.
  TRELK_Event redraw = TRELK_Event_Make(s->centre_cell, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
  TRELK_Event_Merge(root, &redraw);

  // Sent on every call, even if the item shown is the same as before. The target is the root
  // object, so receivers tell selectors apart by data.object.
  TRELK_Event set = TRELK_Event_Make(root->root_object, TRELK_MODE_DOWN, TRELK_EVENT_SELECTORSET);
  set.data.object = selector;
  TRELK_Event_Enqueue(root, &set);
}

void TRELK_Selector_SetSelectedItemIndex(TRELK_Root* root, TRELK_Object* selector, uint32_t n) {
  TRELK_Selector* s = Data(selector);
  if (!s) return;
  // With no items the index stays 0.
  if (n >= s->count) n = s->count ? s->count - 1 : 0;
  // Stored before the display is updated, since TRELK_Selector_SetItem leaves the index alone.
  // With three items, a request for 7 stores and shows 2.
  s->selected = n;
  TRELK_Selector_SetItem(root, selector, n);
}

// An empty selector also returns 0, so only the item count tells it from one showing its first
// item; -1 means the object is not a selector.
int32_t TRELK_Selector_GetSelectedItemIndex(TRELK_Root*, TRELK_Object* selector) {
  TRELK_Selector* s = Data(selector);
  return s ? int32_t(s->selected) : -1;
}

uint32_t TRELK_Selector_GetNumItems(TRELK_Root*, TRELK_Object* selector) {
  TRELK_Selector* s = Data(selector);
  return s ? s->count : 0;
}

int TRELK_Selector_HandleButton(TRELK_Root* root, TRELK_Object* button) {
  // Climbs from the button through its side cell and the outer layout to the selector. This depth
  // must match the nesting built in TRELK_Selector_New.
  TRELK_Object* selector =
      button && button->parent && button->parent->parent ? button->parent->parent->parent : nullptr;
  TRELK_Selector* s = Data(selector);
  if (!s) return 0;
  if (button == s->left_button) {
    if (s->selected > 0) s->selected--;
  } else if (button == s->right_button) {
    if (s->selected + 1 < s->count) s->selected++;
  } else {
    return 0;
  }
  // Runs even when the index was already at its end, so the event is queued for that press too.
  TRELK_Selector_SetItem(root, selector, s->selected);
  return 1;
}

void TRELK_Selector_Usable(TRELK_Root* root, TRELK_Object* selector) {
  TRELK_Selector* s = Data(selector);
  if (!s) return;
  TRELK_Button_Usable(root, s->left_button);
  TRELK_Button_Usable(root, s->right_button);
  TRELK_Object_Hide(root, s->overlay);
  RefreshActionables(root);
  SetInputBits(selector, true);
  ForEachChild(selector, TRELK_Object_Usable, root);
  RefreshActionables(root);
}

void TRELK_Selector_Unusable(TRELK_Root* root, TRELK_Object* selector) {
  TRELK_Selector* s = Data(selector);
  if (!s) return;
  TRELK_Button_Unusable(root, s->left_button);
  TRELK_Button_Unusable(root, s->right_button);
  TRELK_Object_Show(root, s->overlay);
  RefreshActionables(root);
  SetInputBits(selector, false);
  // A pen capture held by the selector is given up, as it no longer takes input; the check is
  // repeated once the children have been handled.
  if (root->capture_object == selector) root->capture_object = nullptr;
  ForEachChild(selector, TRELK_Object_Unusable, root);
  if (root->capture_object == selector) root->capture_object = nullptr;
  RefreshActionables(root);
}

int TRELK_Selector_HandleEvent(TRELK_Root* root, TRELK_Object* selector, TRELK_Event* event) {
  TRELK_Selector* s = Data(selector);
  if (!s) return 1;
  switch (event->type) {
    case TRELK_EVENT_DESTROY:
      // The items go first, because the head of their list lies in the selector's own record.
      __TRELK_LinkedList_Destruct(root, &s->items);
      TRELK_Object_Destruct(root, selector);
      return 1;
    case TRELK_EVENT_DRAW: {
      // Nothing is drawn here: the panel and label are pointed at three consecutive colour slots,
      // 35 to 37 when focused and 32 to 34 otherwise. A suppressed focus ring gives the unfocused
      // set.
      const bool focused = root->focus_scope == selector && !root->focus_ring_suppressed;
      uint32_t* slots = &root->colours[0][focused ? 35 : 32];
      auto* panel = static_cast<TRELK_Panel*>(s->centre_panel->type_data);
      panel->primary = &slots[0];
      panel->secondary = &slots[1];
      TRELK_Label_SetColor(root, s->label, &slots[2]);
      return 1;
    }
    case TRELK_EVENT_RESIZE:
      TRELK_Object_CopyParentRectangle(selector);
      return 1;
    case TRELK_EVENT_PENDOWN: {
      const int32_t W = root->screen_width, H = root->screen_height, x = event->data.pen[0], y = event->data.pen[1];
      if (event->data.pen[2] != 1 ||
          !TRELK_Coord_IsInObject(W, H, selector->x, selector->y, selector->w, selector->h, x, y))
        return 1;
      // Any accepted tap within the selector moves the focus, but only one in inner_cell goes on
      // to the popup, and only if the hook is set.
      TRELK_Focus_DrillDown(root, selector, 1);
      TRELK_Object* c = s->inner_cell;
      if (TRELK_Coord_IsInObject(W, H, c->x, c->y, c->w, c->h, x, y) && g_TRELK_Hooks.selector_popup_list)
        g_TRELK_Hooks.selector_popup_list(root, selector);
      return 1;
    }
    case TRELK_EVENT_FORMACTIVATE:
      if (event->target != selector) return 0;
      LabelData(s->label)->ticker_on = 1;
      return 1;
    case TRELK_EVENT_FORMDEACTIVATE:
      if (event->target == selector) {
        TRELK_Label* l = LabelData(s->label);
        l->ticker_on = 0;
        // Clearing the offset and counter makes the label's text start from its beginning at the
        // next activation.
        l->ticker_offset = l->ticker_counter = 0;
      }
      return 1;
    case TRELK_EVENT_KEY:
      HandleKey(root, selector, s, event);
      return 1;
    case TRELK_EVENT_ACTIVATE:
      if (event->data.object == selector) TRELK_Focus_Set(root, selector);
      return 1;
    default:
      return 1;
  }
}
