// Dispatch of kit events down the object tree and the queue run with the
// kit's own work per event type.
#include "ui/kit/event_dispatch.h"

#include "host/driver.h"
#include "host/mem.h"
#include "ui/kit/focus.h"
#include "ui/kit/trelk.h"

static bool Wants(const TRELK_Object* object, int32_t type) {
  if (!object->handler || !(object->event_mask & uint32_t(type))) return false;
  if (!object->usable && (uint32_t(type) & TRELK_EVENTMASK_INPUT)) return false;
  return true;
}

// Whether scope skip keeps the event out of the child. A draw never skips a
// nested scope: the objects drawn before it (a form's backdrop) paint over
// its area, so a focus change to a whole form would otherwise leave the
// form's level setters and selectors erased until something redrew them.
static bool Skipped(const TRELK_Event* event, const TRELK_Object* child) {
  return event->scope_skip && child->focus_scope && event->type != TRELK_EVENT_DRAW;
}

// Dispatches to each child in list order; the result is the last child's,
// true when no child was dispatched.
static int DispatchChildren(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event) {
  int result = 1;
  TRELK_ListNode* node = object->children;
  while (node) {
    TRELK_ListNode* next = node->next;  // a handler may destroy its own object
    auto* child = static_cast<TRELK_Object*>(node->payload);
    if (child && !Skipped(event, child)) result = TRELK_Event_Handle(root, child, event);
    node = next;
  }
  return result;
}

int TRELK_Event_Handle(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event) {
  if (!object) return 1;
  int result = 1;
  switch (event->mode) {
    case TRELK_MODE_DOWN:
      if (Wants(object, event->type)) result = object->handler(root, object, event);
      if (!result) break;
      if (event->mode != TRELK_MODE_OBJECT) {
        result = DispatchChildren(root, object, event);
        if (event->mode == TRELK_MODE_UP && result && Wants(object, event->type))
          result = object->handler(root, object, event);
      }
      break;
    case TRELK_MODE_UP:
      result = DispatchChildren(root, object, event);
      if (result && Wants(object, event->type)) result = object->handler(root, object, event);
      break;
    case TRELK_MODE_OBJECT:
      if (Wants(object, event->type)) {
        result = object->handler(root, object, event);
        if (result && event->mode != TRELK_MODE_OBJECT) DispatchChildren(root, object, event);
      }
      break;
    default:
      result = DispatchChildren(root, object, event);
      break;
  }
  // Draw events never destroy their objects, so the object is still alive.
  if (event->type == TRELK_EVENT_DRAW) {
    if (object == root->focus_object) root->focus_ring_redraw = 1;
    if (object->actionable_slot && object->actionable_slot < 10) root->badge_redraw[object->actionable_slot] = 1;
  }
  return result;
}

// Moves every draw event behind the draw events of deeper objects; all other
// events keep their slots.
static void ReorderDraws(TRELK_Root* root) {
  uint32_t pending = root->queue->pending;
  if (pending < 2) return;
  uint32_t start = 0;
  for (;;) {
    bool swapped = false;
    for (uint32_t i = start; i < pending && !swapped; ++i) {
      TRELK_Event* s = TRELK_Event_Pending(root, i);
      if (s->type != TRELK_EVENT_DRAW || !s->target) continue;
      for (uint32_t j = i + 1; j < pending; ++j) {
        TRELK_Event* r = TRELK_Event_Pending(root, j);
        if (r->type != TRELK_EVENT_DRAW || !r->target) continue;
        if (uint32_t(r->target->depth) > uint32_t(s->target->depth)) {
          TRELK_Event t = *s;
          *s = *r;
          *r = t;
          // Events before i had no deeper draw after them, and still have none.
          start = i;
          swapped = true;
          break;
        }
      }
    }
    if (!swapped) return;
  }
}

static void QueueToRoot(TRELK_Root* root, TRELK_Object* target, int32_t type, void* data) {
  TRELK_Event e = TRELK_Event_Make(target, TRELK_MODE_DOWN, type);
  e.data.object = data;
  TRELK_Event_Enqueue(root, &e);
}

static void KitWorkForDraw(TRELK_Root* root) {
  for (int slot = 1; slot <= 9; ++slot) {
    if (!root->badge_redraw[slot]) continue;
    if (root->badges_shown && root->actionables[slot] && g_TRELK_Hooks.actionable_draw)
      g_TRELK_Hooks.actionable_draw(root, root->actionables[slot]);
    root->badge_redraw[slot] = 0;
  }
  if (root->focus_ring_redraw && root->focus_object && root->focus_object->focus_ring && !root->focus_ring_suppressed) {
    TRELK_Focus_DrawFocusRing(root);
    root->focus_ring_redraw = 0;
  }
  root->blit_needed = 1;
}

static void KitWorkForKey(TRELK_Root* root, uint32_t code) {
  if (root->capture_object) return;
  uint32_t k = code & 0xff;
  if (k == TRELK_KEY_SELECT) {
    if (root->focus_object) QueueToRoot(root, root->root_object, TRELK_EVENT_ACTIVATE, root->focus_object);
  } else if (k >= '1' && k <= '9') {
    if (TRELK_Object* o = root->actionables[k - 48]) QueueToRoot(root, root->root_object, TRELK_EVENT_ACTIVATE, o);
  } else if (k == TRELK_KEY_FOCUSUP) {
    if (!root->focus_object) return;
    TRELK_Object* scope = root->focus_scope;
    if (g_TRELK_Hooks.focus_set) g_TRELK_Hooks.focus_set(root, root->focus_object->parent);
    root->badges_shown = root->frame_rate * 5;
    if (root->actionable_count && root->focus_scope == scope) QueueToRoot(root, scope, TRELK_EVENT_DRAW, nullptr);
  } else if (k >= TRELK_KEY_UP && k <= TRELK_KEY_RIGHT) {
    if (g_TRELK_Hooks.focus_move_left_right) g_TRELK_Hooks.focus_move_left_right(root, &k, 0);
  }
}

static void KitWork(TRELK_Root* root, TRELK_Event* e) {
  switch (e->type) {
    case TRELK_EVENT_TICK:
      TRELK_TransitionFX_Do(root, e->data.value);
      if (root->badges_shown) {
        root->badges_shown = 0;
        QueueToRoot(root, root->focus_scope, TRELK_EVENT_DRAW, nullptr);
      }
      root->tick_count++;
      break;
    case TRELK_EVENT_DRAW:
      KitWorkForDraw(root);
      break;
    case TRELK_EVENT_RESIZE: {
      TRELK_Event layout = TRELK_Event_Make(e->target, TRELK_MODE_DOWN, TRELK_EVENT_LAYOUT);
      for (int b = 0; b < 4; ++b) layout.data.bytes[b] = e->data.bytes[b];
      TRELK_Event_Handle(root, layout.target, &layout);
      break;
    }
    case TRELK_EVENT_KEY:
      KitWorkForKey(root, e->data.key);
      break;
    case TRELK_EVENT_SCRATCH:
      if (!root->scratch) root->scratch = static_cast<uint8_t*>(HOST_Mem_Allocate(TRELK_SCRATCH_SIZE));
      break;
    case TRELK_EVENT_START:
      if (root->start_callback) root->start_callback(root);
      break;
    case TRELK_EVENT_TERMINATE:
      if (root->terminate_callback) root->terminate_callback(root);
      break;
    default:
      break;
  }
}

void TRELK_Event_HandleQueue(TRELK_Root* root) {
  if (!root || !root->queue) return;
  ReorderDraws(root);
  while (root->queue->pending > 0) {
    // The event stays in its slot while it runs: destroying an object clears
    // the target of this event too.
    TRELK_Event* e = TRELK_Event_Pending(root, 0);
    if (e->target) TRELK_Event_Handle(root, e->target, e);
    KitWork(root, e);
    root->queue->pending--;
  }
  if (root->blit_needed) {
    HOST_Driver_Do("video", "Video_Blit", nullptr);
    root->blit_needed = 0;
  }
}
