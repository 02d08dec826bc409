// Forms: construction, the active form, activation, destruction and the
// form's event handler with the sizing and dismissal rules of popups.
#include "ui/kit/form.h"

#include "host/mem.h"
#include "ui/kit/focus.h"
#include "ui/text/font.h"
#include "ui/widgets/containers.h"

namespace {

// Builds forms and runs their life from creation to destruction. A form object wraps a bounds
// container, which wraps the content container that callers fill. Activation, deactivation and
// destruction are posted to the root's queue and take effect in the event handler, while
// root->active_object changes at once. That field holds the object given to the activation call,
// and the form it belongs to is found by walking up the parents. Popups also keep the opener's
// active object and focus in their record, and hand both back before their own destroy event is
// queued.
constexpr uint32_t kDimColour = 0x39E7;

void Queue(TRELK_Root* root, TRELK_Object* target, int32_t mode, int32_t type) {
  TRELK_Event e = TRELK_Event_Make(target, mode, type);
  TRELK_Event_Enqueue(root, &e);
}

// Searches down from the root canvas and compares addresses without reading through the object
// pointer. A remembered pointer can therefore be tested even after its object was freed.
bool UnderRootCanvas(TRELK_Root* root, TRELK_Object* object) {
  return object && root->root_object && TRELK_Object_Exist(root, root->root_object, object);
}

// The type is checked before the cast, because type_data has a different layout for other object
// types. Null and non-form objects give null.
TRELK_Form* Record(TRELK_Object* form) {
  return form && form->type == TRELK_TYPE_FORM ? static_cast<TRELK_Form*>(form->type_data) : nullptr;
}

// Gives the popup's opener its active object and focus back and schedules
// the popup's destruction.
void CloseWithoutChoice(TRELK_Root* root, TRELK_Object* form, TRELK_Form* f) {
  // The opener's objects may have gone while the popup was open.
  TRELK_Form_SetActiveForm(root, UnderRootCanvas(root, f->previous_active) ? f->previous_active : nullptr);
  // Focus follows the same rule as the active object: a remembered object that has left the tree
  // is replaced by null.
  TRELK_Focus_Set(root, UnderRootCanvas(root, f->previous_focus) ? f->previous_focus : nullptr);
  // Queued, not done directly, because the callers are still inside the form's handler and go on
  // using the form and its record. It also lands behind the activation events queued above.
  Queue(root, form, TRELK_MODE_UP, TRELK_EVENT_DESTROY);
}

// Makes the form the last child of its canvas. A canvas with one child needs no change, and a form
// missing from the list is not added.
void MoveToEnd(TRELK_Root* root, TRELK_Object* form) {
  TRELK_Object* canvas = form->parent;
  if (!canvas || !canvas->children || !canvas->children->next) return;
  TRELK_ListNode* node = TRELK_LinkedList_FindPayload(canvas->children, form);
  if (!node) return;
  // This frees the list node but not the form, since nodes made by Node_Attach do not own their
  // payload. The form's parent pointer stays valid throughout.
  __TRELK_LinkedList_DeleteNode(root, &canvas->children, node);
  __TRELK_LinkedList_Node_Attach(root, &canvas->children, nullptr, form);
}

// Sizes a popup to its content on the layout event that follows a resize.
void LayoutPopup(TRELK_Root* root, TRELK_Object* form, TRELK_Form* f) {
  // The object whose share of the content height is replaced by the computed text height. The
  // remaining content, such as a title or buttons, keeps its height.
  TRELK_Object* reference = f->kind == TRELK_FORM_MESSAGE ? f->message_field
                            : f->kind == TRELK_FORM_LIST  ? f->list
                                                          : f->progress_bar;
  int32_t H = root->screen_height;
  if (!reference || !f->bounds || !f->content || H <= 0) return;
  int64_t L = root->system_font ? TRELK_Font_GetHeight(root->system_font) : 0;
  int64_t lines = f->ops && f->ops->content_lines ? f->ops->content_lines(root, form) : 0;
  // The line count arrives multiplied by 1024, so fractions of a line are possible: a font height
  // of 20 and a count of 3072 give 60 pixels.
  int64_t h = L * lines / 1024;
  // Leaves an eighth of the screen free above and below the text part: with H = 480 the limit is
  // 360 pixels.
  int64_t limit = H - 2 * (H / 8);
  if (h > limit) h = limit;
  if (h < 0) h = 0;
  // Pixels become 1/32768 units of the screen height, then the content's height outside the
  // reference object is added. With H = 480, 60 pixels are 4096 units.
  int64_t height = h * 32768 / H + (int64_t(f->content->h) - reference->h);
  if (height > TRELK_COORD_FULL) height = TRELK_COORD_FULL;
  if (height < 0) height = 0;
  // By default the popup leaves an eighth of the screen free on both sides and is centred
  // vertically.
  int64_t x = 4096, width = 24576, y = (TRELK_COORD_FULL - height) / 2;
  if (f->kind == TRELK_FORM_LIST && f->selector) {
    const TRELK_Object* s = f->selector;
    x = s->x;
    width = s->w;
    // A popup list takes the selector's column and is shifted until it spans the selector. With
    // height 8192 the centred y is 12288; a selector from 28000 to 30000 ends below 20480, so y
    // becomes 30000 - 8192 = 21808.
    if (s->y < y) y = s->y;
    if (int64_t(s->y) + s->h > y + height) y = int64_t(s->y) + s->h - height;
  }
  auto* lc = static_cast<TRELK_LayoutContainer*>(f->bounds->type_data);
  lc->TopLeftX = int32_t(x);
  lc->TopLeftY = int32_t(y);
  lc->BottomRightX = int32_t(x + width);
  lc->BottomRightY = int32_t(y + height);
  // The new corners are in the container's record only; the resize event lets the container work
  // out its rectangle from them.
  Queue(root, f->bounds, TRELK_MODE_DOWN, TRELK_EVENT_RESIZE);
  TRELK_Event draw = TRELK_Event_Make(root->root_object, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
  TRELK_Event_Merge(root, &draw);
}

// Returns 0 for a form without area, and for one whose rectangle lies wholly within that of an
// active object which is not its own content. Other cases return 1.
int HandleDraw(TRELK_Root* root, TRELK_Object* form, TRELK_Event* event) {
  if (form->w == 0 || form->h == 0) return 0;
  TRELK_Object* active = root->active_object;
  if (!active) return 1;
  // The content container's grandparent is the form, so this holds when the form's own content is
  // active. The dimming is limited to draws aimed at the root canvas, as a blended fill repeated
  // for a single widget's redraw would darken the screen further.
  if (active->parent && active->parent->parent == form) {
    if (event->target == root->root_object)
      TRELK_Gfx_DrawFilledRectangle(root, 0, 0, root->screen_width, root->screen_height, 0, kDimColour, kDimColour,
                                    TRELK_FILL_BLEND, 0);
    return 1;
  }
  if (form->x >= active->x && form->y >= active->y && form->x + form->w <= active->x + active->w &&
      form->y + form->h <= active->y + active->h)
    return 0;
  return 1;
}

// A press outside the content dismisses a list without a choice. For a message it counts as
// pressing the button, but not if there are several, since none can be picked for the user.
// Progress popups and layout forms ignore it.
void HandlePenDown(TRELK_Root* root, TRELK_Object* form, TRELK_Form* f, TRELK_Event* event) {
  if (f->kind != TRELK_FORM_LIST && f->kind != TRELK_FORM_MESSAGE) return;
  const TRELK_Object* c = f->content;
  if (!c) return;
  bool inside = TRELK_Coord_IsInObject(root->screen_width, root->screen_height, c->x, c->y, c->w, c->h,
                                       event->data.pen[0], event->data.pen[1]);
  if (inside) return;
  if (f->kind == TRELK_FORM_LIST) {
    CloseWithoutChoice(root, form, f);
  } else if (f->button_count == 1 && f->buttons && f->buttons[0] && f->ops && f->ops->press_button) {
    f->ops->press_button(root, f->buttons[0]);
  }
}

// Overwrites the flag in the whole subtree, so a value set earlier on a single descendant is lost.
// The event masks are not touched.
void SetUsable(TRELK_Object* object, uint8_t flag) {
  object->usable = flag;
  for (TRELK_ListNode* n = object->children; n; n = n->next)
    if (n->payload) SetUsable(static_cast<TRELK_Object*>(n->payload), flag);
}

}  // namespace

TRELK_Object* TRELK_Form_Find(TRELK_Root* root, TRELK_Object* object) {
  return TRELK_Object_FindParentByType(root, object, TRELK_TYPE_FORM);
}

TRELK_Form* TRELK_Form_GetRecord(TRELK_Root* root, TRELK_Object* object) {
  return Record(TRELK_Form_Find(root, object));
}

// Returns the content container, not the form; callers reach the form through TRELK_Form_Find. The
// corners and pixel minimums apply to the bounds container, while the form itself starts with the
// canvas's rectangle. The record belongs to the form object and is freed with it.
TRELK_Object* TRELK_Form_New(TRELK_Root* root, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             int32_t MinTopLeftPixelsY, int32_t MinTopLeftPixelsX, int32_t MinBottomRightPixelsX,
                             int32_t MinBottomRightPixelsY) {
  TRELK_Object* form = TRELK_Object_Construct(root, root->root_object);
  form->type = TRELK_TYPE_FORM;
  form->handler = TRELK_Form_HandleEvent;
  form->focus_scope = form->focusable = form->badge = 0;
  TRELK_Object_CopyParentRectangle(form);
  auto* f = static_cast<TRELK_Form*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_Form)));
  f->kind = TRELK_FORM_LAYOUT;
  form->type_data = f;

  f->bounds = TRELK_Layout_Container_New(root, form, 4, x0, y0, x1, y1, MinTopLeftPixelsY, MinTopLeftPixelsX,
                                         MinBottomRightPixelsX, MinBottomRightPixelsY);
  f->bounds->focus_scope = 1;
  f->bounds->focusable = 0;
  f->content = TRELK_Layout_Container_NewPlain(root, f->bounds, 4);
  return f->content;
}

// The object must be null or alive, because its parents are read before the tree check. Null
// deactivates the old form but leaves root->active_object as it was.
void TRELK_Form_SetActiveForm(TRELK_Root* root, TRELK_Object* object) {
  if (!root) return;
  TRELK_Object* form = TRELK_Form_Find(root, object);
  // An object in no form, or in a form outside the root canvas's tree, changes nothing.
  if (object && !UnderRootCanvas(root, form)) return;
  TRELK_Object* old_form = TRELK_Form_Find(root, root->active_object);
  // Deactivation is queued ahead of activation. When both objects sit in the same form, its flags
  // go to 0 and then back to 1, so the form ends usable.
  if (old_form && UnderRootCanvas(root, old_form)) Queue(root, old_form, TRELK_MODE_OBJECT, TRELK_EVENT_FORMDEACTIVATE);
  if (!form) return;
  Queue(root, form, TRELK_MODE_OBJECT, TRELK_EVENT_FORMACTIVATE);
  root->active_object = object;
}

// Returns the object last made active, usually something inside a form; pass it to TRELK_Form_Find
// to get the form object.
TRELK_Object* TRELK_Form_GetActiveForm(TRELK_Root* root) { return root ? root->active_object : nullptr; }

// Works at once and on the given object's subtree, without looking up its form.
void TRELK_Form_ActivateObjectsOnForm(TRELK_Root*, TRELK_Object* object, uint8_t flag) {
  if (object) SetUsable(object, flag);
}

// Accepts any object inside the form. The active object is cleared here when it is the one passed,
// so a later activation does not queue a deactivation for it.
void TRELK_Form_DestructForm(TRELK_Root* root, TRELK_Object* object) {
  if (!root || !object) return;
  if (root->active_object == object) root->active_object = nullptr;
  if (TRELK_Object* form = TRELK_Form_Find(root, object)) Queue(root, form, TRELK_MODE_UP, TRELK_EVENT_DESTROY);
}

TRELK_ListNode* TRELK_Form_GetEntityReferencesHandle(TRELK_Root* root, TRELK_Object* object) {
  TRELK_Form* f = TRELK_Form_GetRecord(root, object);
  return f ? f->entities : nullptr;
}

// The form takes the list over and releases it when it handles its destroy event. Outside any form
// the call does nothing.
void TRELK_Form_SetEntityReferencesHandle(TRELK_Root* root, TRELK_Object* object, TRELK_ListNode* list) {
  if (TRELK_Form* f = TRELK_Form_GetRecord(root, object)) f->entities = list;
}

int TRELK_Form_HandleEvent(TRELK_Root* root, TRELK_Object* form, TRELK_Event* event) {
  TRELK_Form* f = Record(form);
  if (!f) return 1;
  switch (event->type) {
    case TRELK_EVENT_RESIZE:
      if (form->parent) {
        TRELK_Object_CopyParentRectangle(form);
        // A message form covers the middle three quarters of the width: on 800 pixels it starts at
        // 100 and is 600 wide. Its final height comes later, from the layout event that sizes the
        // bounds.
        if (f->kind == TRELK_FORM_MESSAGE) {
          form->x = 4096;
          form->y = 0;
          form->w = 24576;
          form->h = TRELK_COORD_FULL;
        }
      }
      return 1;
    case TRELK_EVENT_LAYOUT:
      if (form->parent && f->kind != TRELK_FORM_LAYOUT) LayoutPopup(root, form, f);
      return 1;
    case TRELK_EVENT_DRAW:
      return HandleDraw(root, form, event);
    case TRELK_EVENT_DESTROY:
      // The record's own blocks go first, because destructing the object frees the record. The
      // item texts are left alone, as they belong to the selector.
      HOST_Mem_Free(f->text);
      HOST_Mem_Free(f->title);
      TRELK_XML_EntityReferenceListDestruct(root, &f->entities);
      HOST_Mem_Free(f->buttons);
      HOST_Mem_Free(f->items);
      // Destructing the form sends destroy events to its children, whose handlers can still reach
      // this record, so it must not hold freed pointers.
      f->text = f->title = nullptr;
      f->buttons = nullptr;
      f->items = nullptr;
      {
        // What the form covered shows again: a form that ends beneath
        // another (a popup closed under a question) is not followed by any
        // activation that would redraw the screen.
        const bool shown = form->parent && form->parent == root->root_object;
        // Neither form nor f may be used after this call, which is why the parent was examined
        // before it.
        TRELK_Object_Destruct(root, form);
        if (shown && root->root_object) {
          TRELK_Event draw = TRELK_Event_Make(root->root_object, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
          TRELK_Event_Merge(root, &draw);
        }
      }
      return 1;
    case TRELK_EVENT_FORMACTIVATE:
      // Activation events that are addressed to another object or use another mode pass through
      // unchanged.
      if (event->target != form || event->mode != TRELK_MODE_OBJECT) return 1;
      SetUsable(form, 1);
      MoveToEnd(root, form);
      Queue(root, root->root_object, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
      return 0;
    case TRELK_EVENT_FORMDEACTIVATE:
      if (event->target != form || event->mode != TRELK_MODE_OBJECT) return 1;
      SetUsable(form, 0);
      return 0;
    case TRELK_EVENT_PENDOWN:
      HandlePenDown(root, form, f, event);
      return 1;
    case TRELK_EVENT_LISTSELECT:
      if (f->kind == TRELK_FORM_LIST && f->list && event->data.object == f->list) {
        // The choice is taken while the list and its selection still exist. The close that follows
        // just restores the opener and queues destruction, so it serves both outcomes.
        if (f->ops && f->ops->take_choice) f->ops->take_choice(root, form);
        Queue(root, f->list, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
        CloseWithoutChoice(root, form, f);
      }
      return 1;
    default:
      return 1;
  }
}
