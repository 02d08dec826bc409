// Kit objects: construction, destruction, the tree, identifiers, geometry,
// visibility and usability.
#include "ui/kit/object.h"

#include "host/mem.h"
#include "ui/kit/trelk.h"

// Creates, links, searches and frees the objects of the kit's tree, and converts their 1/32768
// screen coordinates to pixels. A new object takes its parent's event mask and usable flag and
// goes to the end of the children list; one without a parent gets the root mask. The parent's list
// does not own its children, so destruction unlinks an object and clears the references that the
// root and the pending events hold to it before its memory is freed. Running out of memory or
// reaching the object limit ends the process. Visibility and input are switched through event mask
// bits over whole subtrees.
TRELK_Object* TRELK_Object_Construct(TRELK_Root* root, TRELK_Object* parent) {
  if (root->object_count >= TRELK_MAX_OBJECTS) TRELK_Fatal("TRELK: too many objects\n");
  auto* object = static_cast<TRELK_Object*>(TRELK_Mem_AllocateZero(sizeof(TRELK_Object)));
  if (!object) TRELK_Fatal("TRELK: out of memory for an object\n");
  object->type = TRELK_TYPE_OBJECT;
  object->depth = 0;
  // The counter runs past 2147483647 into the ids with the top bit set.
  root->id_counter = int32_t(uint32_t(root->id_counter) + 1);
  object->id = uint32_t(root->id_counter);
  if (parent) {
    object->event_mask = parent->event_mask;
    __TRELK_LinkedList_Node_Attach(root, &parent->children, nullptr, object);
    object->depth = parent->depth + 1;
    object->usable = parent->usable;
  } else {
    object->event_mask = TRELK_EVENTMASK_ROOT;
  }
  object->parent = parent;
  root->object_count++;
  return object;
}

// Expects an object that is in no children list yet. Depth and usable flag follow the new parent,
// but the event mask and the object's own descendants are left unchanged. A null parent just
// clears the parent pointer.
void TRELK_Object_AttachToParent(TRELK_Root* root, TRELK_Object* object, TRELK_Object* parent) {
  if (!object) return;
  if (parent) {
    __TRELK_LinkedList_Node_Attach(root, &parent->children, nullptr, object);
    object->depth = parent->depth + 1;
    object->usable = parent->usable;
  }
  object->parent = parent;
}

void TRELK_QuickKey_Remove(TRELK_Root* root, TRELK_Object* object) {
  for (TRELK_ListNode* n = root->quick_keys; n; n = n->next) {
    auto* entry = static_cast<TRELK_QuickKey*>(n->payload);
    if (entry && entry->object == object) {
      __TRELK_LinkedList_DeleteNode(root, &root->quick_keys, n);
      // The current node has just been freed, so the loop must not go on to read its next pointer.
      return;
    }
  }
}

// Children still alive when their parent goes (normally the destroy event has
// removed them first) get their destroy event now, children first; a child
// whose handler does not destroy it is destroyed here. So no object is ever
// left pointing at a freed parent.
static void DestructChildren(TRELK_Root* root, TRELK_Object* object) {
  // The head is read afresh on each pass, because a child's handler may remove nodes from this
  // list.
  while (object->children) {
    TRELK_ListNode* node = object->children;
    auto* child = static_cast<TRELK_Object*>(node->payload);
    if (!child) {
      __TRELK_LinkedList_DeleteNode(root, &object->children, node);
      continue;
    }
    TRELK_Event destroy = TRELK_Event_Make(child, TRELK_MODE_UP, TRELK_EVENT_DESTROY);
    TRELK_Event_Handle(root, child, &destroy);
    // The handler may already have freed the child. The search compares addresses only, so it does
    // not read the child's memory.
    if (TRELK_LinkedList_FindPayload(object->children, child)) TRELK_Object_Destruct(root, child);
  }
}

// Works from the bottom up: children first, then the link from the parent, then the references
// held by the root, and the memory last. Handlers of the children can therefore still use this
// object.
void TRELK_Object_Destruct(TRELK_Root* root, TRELK_Object* object) {
  if (!object) return;
  DestructChildren(root, object);
  if (object->parent) {
    TRELK_ListNode* node = TRELK_LinkedList_FindPayload(object->parent->children, object);
    if (node) __TRELK_LinkedList_DeleteNode(root, &object->parent->children, node);
  }
  if (root->focus_object == object) root->focus_object = nullptr;
  if (root->focus_scope == object) root->focus_scope = nullptr;
  if (root->active_object == object) root->active_object = nullptr;
  if (root->capture_object == object) root->capture_object = nullptr;
  if (root->transition && root->transition->object == object) root->transition->object = nullptr;
  if (root->root_object == object) root->root_object = nullptr;
  // Slot 0 means that the object has no slot; slots 1 to 9 are valid. The loop below also clears
  // slots that name the object without its own field saying so.
  if (object->actionable_slot && object->actionable_slot < 10 && root->actionables[object->actionable_slot] == object)
    root->actionables[object->actionable_slot] = nullptr;
  for (int slot = 1; slot < 10; ++slot)
    if (root->actionables[slot] == object) root->actionables[slot] = nullptr;

  // Pending events stay in the queue with a null target, so their number and order do not change.
  if (root->queue) {
    for (uint32_t k = 0; k < root->queue->pending; ++k) {
      TRELK_Event* e = TRELK_Event_Pending(root, k);
      if (e->target == object) e->target = nullptr;
      // The data is a union-like field: it is an object pointer just for the event types in this
      // mask, and other types keep different values there, such as pen positions.
      if ((uint32_t(e->type) & TRELK_EVENTMASK_OBJECTDATA) && e->data.object == object) e->data.object = nullptr;
    }
  }
  TRELK_QuickKey_Remove(root, object);

  // Frees the record as one block. Whatever the record owns must be released before, as the form's
  // destroy handler does.
  HOST_Mem_Free(object->type_data);
  HOST_Mem_Free(object);
  root->object_count--;
}

void TRELK_Object_CopyParentRectangle(TRELK_Object* object) {
  if (!object) return;
  if (object->parent) {
    object->x = object->parent->x;
    object->y = object->parent->y;
    object->w = object->parent->w;
    object->h = object->parent->h;
  } else {
    object->x = 0;
    object->y = 0;
    object->w = TRELK_COORD_FULL;
    object->h = TRELK_COORD_FULL;
  }
}

// The search starts with the object itself, so an object of the wanted type is its own answer.
TRELK_Object* TRELK_Object_FindParentByType(TRELK_Root*, TRELK_Object* object, int32_t type) {
  for (; object; object = object->parent)
    if (object->type == type) return object;
  return nullptr;
}

// Depth-first search by address. The sought pointer is never read through, so it may refer to an
// object that is already gone; null on either side gives false.
bool TRELK_Object_Exist(TRELK_Root* root, TRELK_Object* subtree, TRELK_Object* object) {
  if (!subtree || !object) return false;
  if (subtree == object) return true;
  for (TRELK_ListNode* n = subtree->children; n; n = n->next)
    if (TRELK_Object_Exist(root, static_cast<TRELK_Object*>(n->payload), object)) return true;
  return false;
}

// 0 stands for no object; the first object built on a zeroed root gets id 1.
uint32_t TRELK_Object_GetID(TRELK_Root*, TRELK_Object* object) { return object ? object->id : 0; }

// Depth-first search that includes the subtree's top. It visits the whole subtree when the id is
// absent.
TRELK_Object* TRELK_Object_GetHandle(TRELK_Root* root, TRELK_Object* subtree, uint32_t id) {
  if (!subtree) return nullptr;
  if (subtree->id == id) return subtree;
  for (TRELK_ListNode* n = subtree->children; n; n = n->next) {
    TRELK_Object* found = TRELK_Object_GetHandle(root, static_cast<TRELK_Object*>(n->payload), id);
    if (found) return found;
  }
  return nullptr;
}

TRELK_Object* TRELK_Object_GetNextSibling(TRELK_Root*, TRELK_Object* object) {
  if (!object || !object->parent) return nullptr;
  TRELK_ListNode* node = TRELK_LinkedList_FindPayload(object->parent->children, object);
  return (node && node->next) ? static_cast<TRELK_Object*>(node->next->payload) : nullptr;
}

// Any of the output pointers may be null. Without an object the outputs are not written, so
// callers should initialise them.
void TRELK_Object_GetDimensionsAndXYPixels(TRELK_Root* root, TRELK_Object* object, int32_t* x, int32_t* y, int32_t* w,
                                           int32_t* h) {
  if (!object) return;
  if (x) *x = TRELK_Coord_ToPixels(object->x, root->screen_width);
  if (y) *y = TRELK_Coord_ToPixels(object->y, root->screen_height);
  if (w) *w = TRELK_Coord_ToPixels(object->w, root->screen_width);
  if (h) *h = TRELK_Coord_ToPixels(object->h, root->screen_height);
}

int32_t TRELK_Object_GetWidthPixels(TRELK_Root* root, TRELK_Object* object) {
  return object ? TRELK_Coord_ToPixels(object->w, root->screen_width) : 0;
}

int32_t TRELK_Object_GetHeightPixels(TRELK_Root* root, TRELK_Object* object) {
  return object ? TRELK_Coord_ToPixels(object->h, root->screen_height) : 0;
}

// Posts a draw event and returns; the drawing happens when the queue is handled.
void TRELK_Object_Draw(TRELK_Root* root, TRELK_Object* object) {
  TRELK_Event e = TRELK_Event_Make(object, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
  TRELK_Event_Enqueue(root, &e);
}

// Event types double as mask bits, so a type such as the draw event can be switched directly. The
// change reaches all descendants and overrides settings made on them one by one.
static void SetMaskBits(TRELK_Object* object, uint32_t bits, bool set) {
  if (set) object->event_mask |= bits;
  else object->event_mask &= ~bits;
  for (TRELK_ListNode* n = object->children; n; n = n->next)
    if (n->payload) SetMaskBits(static_cast<TRELK_Object*>(n->payload), bits, set);
}

// The actionable objects depend on the masks, so they are collected again after a change, provided
// there is a focus scope, quick keys are on and the hook is installed.
static void RefreshActionables(TRELK_Root* root) {
  if (root->focus_scope && root->quick_keys_enabled && g_TRELK_Hooks.actionables_get)
    g_TRELK_Hooks.actionables_get(root);
}

void TRELK_Object_Show(TRELK_Root* root, TRELK_Object* object) {
  if (!object) return;
  SetMaskBits(object, TRELK_EVENT_DRAW, true);
  RefreshActionables(root);
}

// Blocks later draw events but posts none, so what is already on the screen stays until something
// redraws that area.
void TRELK_Object_Hide(TRELK_Root* root, TRELK_Object* object) {
  if (!object) return;
  SetMaskBits(object, TRELK_EVENT_DRAW, false);
  RefreshActionables(root);
}

// Changes the input bits of the event mask, not the usable field, which forms switch separately on
// activation.
void TRELK_Object_Usable(TRELK_Root* root, TRELK_Object* object) {
  if (!object) return;
  SetMaskBits(object, TRELK_EVENTMASK_INPUT, true);
  RefreshActionables(root);
}

void TRELK_Object_Unusable(TRELK_Root* root, TRELK_Object* object) {
  if (!object) return;
  SetMaskBits(object, TRELK_EVENTMASK_INPUT, false);
  // A captured object inside the subtree would no longer accept input, so the capture is given up
  // too.
  if (TRELK_Object_Exist(root, object, root->capture_object)) root->capture_object = nullptr;
  RefreshActionables(root);
}

// Navigation targets are kept as ids, not pointers, so the target need not exist yet and no
// dangling pointer can remain.
void TRELK_Navigation_SetObjectID_Up(TRELK_Root*, TRELK_Object* object, uint32_t id) {
  if (object) object->nav_up = id;
}
void TRELK_Navigation_SetObjectID_Down(TRELK_Root*, TRELK_Object* object, uint32_t id) {
  if (object) object->nav_down = id;
}
void TRELK_Navigation_SetObjectID_Left(TRELK_Root*, TRELK_Object* object, uint32_t id) {
  if (object) object->nav_left = id;
}
void TRELK_Navigation_SetObjectID_Right(TRELK_Root*, TRELK_Object* object, uint32_t id) {
  if (object) object->nav_right = id;
}

// The rectangle is in 1/32768 units and the point in pixels. Left and top edges count as inside,
// right and bottom edges do not: with W = 320, x = 4096 and w = 24576 the columns 40 to 279 match.
// Converting x + w as a sum makes adjoining rectangles share an edge without gap or overlap.
bool TRELK_Coord_IsInObject(int32_t W, int32_t H, int32_t x, int32_t y, int32_t w, int32_t h, int32_t px, int32_t py) {
  // A size that rounds to 0 pixels holds no point. Otherwise x = 102 and w = 1 on 320 pixels would
  // still match column 0, because 103 converts to 1.
  if (TRELK_Coord_ToPixels(w, W) == 0 || TRELK_Coord_ToPixels(h, H) == 0) return false;
  return TRELK_Coord_ToPixels(x, W) <= px && px < TRELK_Coord_ToPixels(x + w, W) && TRELK_Coord_ToPixels(y, H) <= py &&
         py < TRELK_Coord_ToPixels(y + h, H);
}
