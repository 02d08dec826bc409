// The kit's event ring: queueing in its five forms and the merge test.
#include "ui/kit/event_queue.h"

#include <cstring>

#include "ui/kit/trelk.h"

// Builds events and appends them to a ring that the queue run drains from the oldest end. The
// write index and the pending count together locate each waiting event. Some forms first scan the
// pending events, either for the same type and target or for one whose object subtree already
// covers the new target. Events are passed by pointer but copied into the ring, so callers can
// build them on the stack.
TRELK_Event TRELK_Event_Make(TRELK_Object* target, int32_t mode, int32_t type) {
  TRELK_Event e;
  // Clearing the whole event lets MergeInto compare data.raw even when a caller fills only a
  // smaller data member.
  std::memset(&e, 0, sizeof e);
  e.target = target;
  e.mode = mode;
  e.type = type;
  return e;
}

TRELK_Event* TRELK_Event_Pending(TRELK_Root* root, uint32_t k) {
  TRELK_EventQueue* q = root->queue;
  // The subtraction may go below zero and the mask wraps it: with write_index 2 and 5 pending, the
  // oldest event is in the third slot from the end.
  return &q->events[(q->write_index - q->pending + k) & TRELK_EVENT_QUEUE_MASK];
}

void TRELK_Event_Enqueue(TRELK_Root* root, const TRELK_Event* event) {
  TRELK_EventQueue* q = root->queue;
  // The ring accepts an event only while at least two slots are free, so one always stays empty.
  // An event being run still counts as pending, which keeps its slot from being overwritten.
  if (q->pending > TRELK_EVENT_QUEUE_SIZE - 2) TRELK_Fatal("TRELK: event queue full\n");
  q->events[q->write_index] = *event;
  q->pending++;
  q->write_index = (q->write_index + 1) & TRELK_EVENT_QUEUE_MASK;
}

static TRELK_Event* FindSame(TRELK_Root* root, const TRELK_Event* event) {
  for (uint32_t k = 0; k < root->queue->pending; ++k) {
    TRELK_Event* p = TRELK_Event_Pending(root, k);
    if (p->type == event->type && p->target == event->target) return p;
  }
  return nullptr;
}

void TRELK_Event_EnqueueActivate(TRELK_Root* root, TRELK_Object* object) {
  if (!object) return;
  TRELK_Event e = TRELK_Event_Make(object, TRELK_MODE_DOWN, TRELK_EVENT_ACTIVATE);
  e.data.object = object;
  TRELK_Event_Enqueue(root, &e);
}

void TRELK_Event_EnqueueIfUnique(TRELK_Root* root, const TRELK_Event* event) {
  if (!FindSame(root, event)) TRELK_Event_Enqueue(root, event);
}

void TRELK_Event_EnqueueMakeUnique(TRELK_Root* root, const TRELK_Event* event) {
  // Voiding leaves the old event in its slot, so the others keep their order; the new one goes to
  // the end.
  if (TRELK_Event* p = FindSame(root, event)) p->type = TRELK_EVENT_VOID;
  TRELK_Event_Enqueue(root, event);
}

// The flags are only ever set to true, so the caller clears them first. scope_seen covers scopes
// met anywhere on the walk, not just those on the path to wanted.
void TRELK_Event_FindObjectInQueue(TRELK_Root* root, TRELK_Object* top, TRELK_Object* wanted, uint8_t skip_scopes,
                                   bool* found, bool* scope_seen) {
  if (!top) return;
  if (top == wanted) *found = true;
  for (TRELK_ListNode* n = top->children; n; n = n->next) {
    auto* child = static_cast<TRELK_Object*>(n->payload);
    if (!child) continue;
    if (child->focus_scope) *scope_seen = true;
    if (*found) break;
    if (skip_scopes && child->focus_scope) continue;
    TRELK_Event_FindObjectInQueue(root, child, wanted, skip_scopes, found, scope_seen);
  }
}

// Returns 1 when a pending event already covers the target, otherwise queues the event and returns
// 0. A button's draw is dropped, for example, when a draw of the panel around it is waiting.
static int MergeInto(TRELK_Root* root, const TRELK_Event* event, bool compare_data) {
  for (uint32_t k = 0; k < root->queue->pending; ++k) {
    TRELK_Event* p = TRELK_Event_Pending(root, k);
    if (p->type != event->type) continue;
    if (compare_data && p->data.raw != event->data.raw) continue;
    if (!compare_data && !p->target) continue;
    bool found = false, scope_seen = false;
    TRELK_Event_FindObjectInQueue(root, p->target, event->target, p->scope_skip, &found, &scope_seen);
    // A scope met on the walk blocks the merge unless the new event skips scopes itself.
    if (found && (!scope_seen || event->scope_skip)) return 1;
  }
  TRELK_Event_Enqueue(root, event);
  return 0;
}

int TRELK_Event_Merge(TRELK_Root* root, const TRELK_Event* event) { return MergeInto(root, event, true); }

int TRELK_Event_MergeAndAllowEventDataMismatch(TRELK_Root* root, const TRELK_Event* event) {
  return MergeInto(root, event, false);
}
