// Keyboard focus: setting it, its change notifications, drill-down and
// direction moves; the numbered actionable slots and the quick-key list.
#include "ui/kit/focus.h"

#include <cstdio>
#include <initializer_list>

#include "ui/text/font.h"

namespace {

// With no active object this is false, so the focus cannot be moved at all.
bool InActive(TRELK_Root* root, TRELK_Object* object) {
  return root->active_object && object && TRELK_Object_Exist(root, root->active_object, object);
}

// The search starts at the object itself, so a scope is its own nearest scope.
TRELK_Object* NearestScope(TRELK_Object* object) {
  for (TRELK_Object* o = object; o; o = o->parent)
    if (o->focus_scope) return o;
  return nullptr;
}

void Queue(TRELK_Root* root, TRELK_Object* target, int32_t type, void* data, uint8_t scope_skip) {
  TRELK_Event e = TRELK_Event_Make(target, TRELK_MODE_DOWN, type);
  e.data.object = data;
  e.scope_skip = scope_skip;
  TRELK_Event_Enqueue(root, &e);
}

// Voids the oldest pending draw of the object and queues a fresh one.
void Redraw(TRELK_Root* root, TRELK_Object* object, uint8_t scope_skip) {
  TRELK_Event e = TRELK_Event_Make(object, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
  e.scope_skip = scope_skip;
  TRELK_Event_EnqueueMakeUnique(root, &e);
}

TRELK_Object* Lookup(TRELK_Root* root, uint32_t id) {
  // An id of 0 means no neighbour; other ids are looked up under the active object only.
  return id ? TRELK_Object_GetHandle(root, root->active_object, id) : nullptr;
}

}  // namespace

TRELK_Object* TRELK_Focus_GetFocusObject(TRELK_Root* root) { return root ? root->focus_object : nullptr; }

void TRELK_Focus_Set(TRELK_Root* root, TRELK_Object* object) {
  if (!object || !InActive(root, object)) return;
  TRELK_Object* f = object;
  while (f && !f->focusable) f = f->parent;
  // Neither the object nor an ancestor takes focus, so the current focus stays as it is.
  if (!f) return;
  // The old pair is saved before the fields are overwritten, because TRELK_Focus_Do works out what
  // changed by comparing against it.
  TRELK_Object* previous_scope = root->focus_scope;
  TRELK_Object* previous_focus = root->focus_object;
  root->focus_object = f;
  TRELK_Object* scope = NearestScope(f);
  // A focused object outside any scope acts as its own scope, so focus_scope is not null after
  // this.
  root->focus_scope = scope ? scope : f;
  if (root->focus_object != previous_focus || root->focus_scope != previous_scope)
    TRELK_Focus_Do(root, previous_scope, previous_focus);
}

// A scope change outranks a focus change: moving from a button in one form to a button in another
// notifies the two forms, not the buttons.
void TRELK_Focus_Do(TRELK_Root* root, TRELK_Object* previous_scope, TRELK_Object* previous_focus) {
  TRELK_Object *old_object, *new_object;
  if (root->focus_scope != previous_scope) {
    old_object = previous_scope;
    new_object = root->focus_scope;
  } else if (root->focus_object != previous_focus) {
    old_object = previous_focus;
    new_object = root->focus_object;
  } else {
    return;
  }
  // The old object hears first, and each side gets the other as data. On the first focus
  // old_object is null; the queue run does not dispatch events without a target.
  Queue(root, old_object, TRELK_EVENT_FORMDEACTIVATE, new_object, 0);
  Redraw(root, old_object, 0);
  // Skipping scopes keeps the activation out of scopes nested inside the new object.
  Queue(root, new_object, TRELK_EVENT_FORMACTIVATE, old_object, 1);
  Queue(root, root->root_object, TRELK_EVENT_FOCUSCHANGED, new_object, 0);
  // Dispatch ignores scope skip for draws, but the merge test honours it, so this draw does not
  // stand in for draws of objects inside nested scopes.
  Redraw(root, new_object, 1);
  // Runs last because the numbered slots are collected from the new focus scope.
  TRELK_Actionables_Get(root);
}

// Searches depth first in list order, testing a child before its descendants. A nested scope can
// be chosen itself but is not entered. found is written only on success.
bool TRELK_Focus_DrillDownRecursive(TRELK_Root* root, TRELK_Object* object, TRELK_Object** found) {
  for (TRELK_ListNode* n = object->children; n; n = n->next) {
    auto* child = static_cast<TRELK_Object*>(n->payload);
    if (!child) continue;
    if (child->focusable) {
      *found = child;
      return true;
    }
    if (!child->focus_scope && TRELK_Focus_DrillDownRecursive(root, child, found)) return true;
  }
  return false;
}

void TRELK_Focus_DrillDown(TRELK_Root* root, TRELK_Object* object, int include_self) {
  if (!object) return;
  TRELK_Object* candidate = nullptr;
  if (include_self && object->focusable) candidate = object;
  else if (!TRELK_Focus_DrillDownRecursive(root, object, &candidate)) return;
  // Checked before any field changes, so a candidate outside the active object leaves the focus
  // alone.
  if (!InActive(root, candidate)) return;
  TRELK_Object* previous_scope = root->focus_scope;
  TRELK_Object* previous_focus = root->focus_object;
  root->focus_object = candidate;
  if (TRELK_Object* scope = NearestScope(candidate)) {
    root->focus_scope = scope;
    TRELK_Focus_Do(root, previous_scope, previous_focus);
  }
}

void TRELK_Focus_MoveLeftRight(TRELK_Root* root, uint32_t* key, int retried) {
  TRELK_Object* f = root->focus_object;
  if (!f || !key) return;
  // All four neighbours are looked up before the focus moves, since the fallback below needs to
  // know whether the starting object had any.
  TRELK_Object* right = Lookup(root, f->nav_right);
  TRELK_Object* left = Lookup(root, f->nav_left);
  TRELK_Object* up = Lookup(root, f->nav_up);
  TRELK_Object* down = Lookup(root, f->nav_down);
  TRELK_Object* target = nullptr;
  switch (*key & 0xff) {
    case TRELK_KEY_UP:
      target = up;
      break;
    case TRELK_KEY_DOWN:
      target = down;
      break;
    case TRELK_KEY_LEFT:
      target = left;
      break;
    case TRELK_KEY_RIGHT:
      target = right;
      break;
    default:
      return;
  }
  if (target) {
    TRELK_Focus_Set(root, target);
    return;
  }
  // The retry passes 1, which limits each climb to one level of recursion.
  if (retried) return;
  // With no neighbour that way, the nearest focusable ancestor takes the focus and its own
  // neighbour is tried. Pressing down on a button without one, for example, tries the one below
  // its panel.
  TRELK_Focus_Set(root, f->parent);
  TRELK_Focus_MoveLeftRight(root, key, 1);
  // These still describe the starting object. If it had no neighbours at all, a second climb is
  // made from wherever the focus is now.
  if (!right && !left && !up && !down && root->focus_object) {
    TRELK_Focus_Set(root, root->focus_object->parent);
    TRELK_Focus_MoveLeftRight(root, key, 1);
  }
}

void TRELK_Focus_DrawFocusRing(TRELK_Root* root) {
  TRELK_Object* f = root->focus_object;
  if (!f) return;
  int32_t W = root->screen_width, H = root->screen_height;
  int32_t left = TRELK_Coord_ToPixels(f->x, W), top = TRELK_Coord_ToPixels(f->y, H);
  // The far edges are converted from x + w and y + h rather than from the sizes, so they land on
  // the same pixel as an object starting there.
  int32_t right = TRELK_Coord_ToPixels(f->x + f->w, W), bottom = TRELK_Coord_ToPixels(f->y + f->h, H);
  // Keep the ring on the screen even for objects that reach past it.
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right > W) right = W;
  if (bottom > H) bottom = H;
  // An object wholly off the screen ends up here: on a width of 720, a span of 730 to 760 is
  // clamped to 730 to 720.
  if (right <= left || bottom <= top) return;
  uint32_t c = root->colours[0][39];
  TRELK_Gfx_DrawFilledRectangle(root, left, top, right - left, bottom - top, 0, c, c, TRELK_FILL_BLEND, 0);
}

// Expects the slots to be cleared first, as TRELK_Actionables_Get does. Objects are visited in
// tree order and a taken slot is not replaced, so the first object with a given key wins.
void TRELK_Actionables_GetThingy(TRELK_Root* root, TRELK_Object* object) {
  for (TRELK_ListNode* n = object->children; n; n = n->next) {
    auto* k = static_cast<TRELK_Object*>(n->payload);
    if (!k) continue;
    if ((k->event_mask & TRELK_EVENTMASK_INPUT) && k->badge) {
      TRELK_QuickKey* entry = TRELK_QuickKey_FindByObject(root, k);
      // Key '3' has code 51 and gives slot 3. Slot 0 stays unused, which lets actionable_slot 0
      // mean no number.
      if (entry && entry->key >= '1' && entry->key <= '9' && !root->actionables[entry->key - 48]) {
        root->actionables[entry->key - 48] = k;
        k->actionable_slot = uint8_t(entry->key - 48);
        root->actionable_count++;
      }
    }
    // A nested scope may hold a number itself, but its contents belong to another focus scope and
    // are left out.
    if (!k->focus_scope) TRELK_Actionables_GetThingy(root, k);
  }
}

void TRELK_Actionables_Get(TRELK_Root* root) {
  if (!root->focus_scope || !root->quick_keys_enabled) return;
  root->actionable_count = 0;
  TRELK_Object* previous[10];
  for (int s = 0; s < 10; ++s) {
    previous[s] = root->actionables[s];
    // Old holders lose their number first, so an object that is not collected again stops drawing
    // a badge.
    if (previous[s]) previous[s]->actionable_slot = 0;
    root->actionables[s] = nullptr;
  }
  TRELK_Actionables_GetThingy(root, root->focus_scope);
  bool changed = false;
  for (int s = 1; s <= 9; ++s) {
    if (previous[s] == root->actionables[s]) continue;
    changed = true;
    // Both the object that lost the slot and the one that gained it need a redraw, one to erase
    // the digit and one to show it.
    for (TRELK_Object* o : {previous[s], root->actionables[s]}) {
      if (!o || !TRELK_Object_Exist(root, root->root_object, o)) continue;
      TRELK_Event e = TRELK_Event_Make(o, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
      // Merging avoids a second draw where a pending one, such as the scope's draw from
      // TRELK_Focus_Do, already covers the object.
      TRELK_Event_Merge(root, &e);
    }
  }
  // Any non-zero value lets the draw work show badges; the next tick event sets it back to 0 and
  // redraws the focus scope.
  if (changed) root->badges_shown = root->frame_rate * 5;
}

void TRELK_Actionable_Draw(TRELK_Root* root, TRELK_Object* object) {
  TRELK_Font* font = root ? root->system_font : nullptr;
  // design_size is a divisor below, so zero has to be turned away here.
  if (!font || !object || !object->actionable_slot || !font->design_size) return;
  char text[12];
  int length = std::snprintf(text, sizeof text, "%d", int(object->actionable_slot));
  int32_t W = root->screen_width, H = root->screen_height;
  int32_t right = TRELK_Coord_ToPixels(object->x + object->w, W), top = TRELK_Coord_ToPixels(object->y, H);
  // String widths come in 1024ths of a pixel: a width of 9216 is 9 pixels, so with right at 200
  // the digit starts at 188.
  int32_t bx = right - (TRELK_Font_GetStringWidth(root, font, text, length, 0) >> 10) - 3;
  // Remembers whether the stack had room, so that the pop at the end runs only to match a push
  // that fitted.
  bool pushed = font->stack_depth < TRELK_FONT_STACK_DEPTH;
  TRELK_Font_PushProperties(font);
  TRELK_TextProperties& p = font->properties;
  p.colour = &root->colours[0][0];
  // Takes six tenths of min_object_y and expresses it in 1024ths of design_size: 30 with a design
  // size of 2048 gives 18 * 1024 / 2048 = 9. Multiplying first keeps the integer division from
  // dropping to 0.
  p.point_size = (root->min_object_y * 6 / 10) * 1024 / font->design_size;
  p.letter_spacing = (font->design_size / 5) * 2;
  p.vertical_scale = 1024;
  p.style = TRELK_STYLE_BOLD;
  p.target = root->root_object;
  p.contrast = 256;
  // A dark shadow down and to the right, then the green digit.
  const int32_t shadow[3][2] = {{bx + 1, top + 1}, {bx, top + 2}, {bx + 1, top + 2}};
  for (const auto& at : shadow) TRELK_Font_DrawString(root, font, text, length, at[0] << 10, at[1] << 10, 0);
  p.colour = &root->colours[0][38];
  // Drawn after the three shadow copies so that the digit lies on top; the shifts turn pixels back
  // into 1024ths.
  TRELK_Font_DrawString(root, font, text, length, bx << 10, (top + 1) << 10, 0);
  if (pushed) TRELK_Font_PopProperties(font);
}

// Appending keeps the order of addition, and TRELK_QuickKey_FindByObject returns the first match,
// so an object's earliest entry is the one that counts.
TRELK_QuickKey* TRELK_QuickKey_Add(TRELK_Root* root, const TRELK_QuickKey* entry) {
  return static_cast<TRELK_QuickKey*>(
      __TRELK_LinkedList_Node_AttachCopyAppend(root, &root->quick_keys, entry, sizeof *entry));
}

TRELK_QuickKey* TRELK_QuickKey_FindByObject(TRELK_Root* root, TRELK_Object* object) {
  for (TRELK_ListNode* n = root->quick_keys; n; n = n->next) {
    auto* entry = static_cast<TRELK_QuickKey*>(n->payload);
    if (entry && entry->object == object) return entry;
  }
  return nullptr;
}

// Event dispatch reaches these functions through the hooks and skips any that are null, so until
// this runs arrow keys move nothing and badges are not drawn.
void TRELK_Focus_InstallHooks() {
  g_TRELK_Hooks.focus_set = TRELK_Focus_Set;
  g_TRELK_Hooks.focus_move_left_right = TRELK_Focus_MoveLeftRight;
  g_TRELK_Hooks.actionables_get = TRELK_Actionables_Get;
  g_TRELK_Hooks.actionable_draw = TRELK_Actionable_Draw;
}
