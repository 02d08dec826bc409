// The kit's singly linked list: a head pointer to nodes of {flags, payload,
// next}; bit 0 of the flags says the node owns its payload.
#include "ui/kit/kit_list.h"

#include "host/mem.h"
#include "ui/kit/trelk.h"

// Keeps objects and copied data in chains whose head pointer belongs to the caller. Insertion and
// removal walk a pointer to the link itself, so the head needs no special case. A node is placed
// before a given node, or at the end when that node is null or absent. Attached payloads stay the
// caller's, while copied ones are owned by the node and freed with it.
static void InsertNode(TRELK_ListNode** head, TRELK_ListNode* before, TRELK_ListNode* node) {
  TRELK_ListNode** link = head;
  while (*link && *link != before) link = &(*link)->next;
  // Not found (or null): *link is the terminating null, so the node is appended.
  node->next = *link;
  *link = node;
}

void __TRELK_LinkedList_Node_Attach(TRELK_Root*, TRELK_ListNode** head, TRELK_ListNode* before, void* payload) {
  if (!head) return;
  auto* node = static_cast<TRELK_ListNode*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_ListNode)));
  node->payload = payload;
  InsertNode(head, before, node);
}

// Returns the new payload so the caller can fill it in. A null source leaves the block zeroed, and
// size 0 gives a node with a null payload.
void* __TRELK_LinkedList_Node_AttachCopy(TRELK_Root*, TRELK_ListNode** head, TRELK_ListNode* before, const void* source,
                                         uint32_t size) {
  if (!head) return nullptr;
  auto* node = static_cast<TRELK_ListNode*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_ListNode)));
  node->flags = TRELK_LIST_OWNS;
  if (size) {
    node->payload = TRELK_Mem_AllocateZeroOrDie(size);
    if (source) HOST_Mem_Move(node->payload, source, size);
  }
  InsertNode(head, before, node);
  return node->payload;
}

void* __TRELK_LinkedList_Node_AttachCopyAppend(TRELK_Root* root, TRELK_ListNode** head, const void* source,
                                               uint32_t size) {
  return __TRELK_LinkedList_Node_AttachCopy(root, head, nullptr, source, size);
}

void __TRELK_LinkedList_DeleteNode(TRELK_Root*, TRELK_ListNode** head, TRELK_ListNode* node) {
  if (!head || !*head) return;
  // Null stands for the first node.
  if (!node) node = *head;
  TRELK_ListNode** link = head;
  while (*link && *link != node) link = &(*link)->next;
  // A node that is not in this list is neither unlinked nor freed.
  if (!*link) return;
  *link = node->next;
  if (node->flags & TRELK_LIST_OWNS) HOST_Mem_Free(node->payload);
  HOST_Mem_Free(node);
}

void __TRELK_LinkedList_Destruct(TRELK_Root*, TRELK_ListNode** head) {
  if (!head) return;
  TRELK_ListNode* node = *head;
  while (node) {
    // Read before the node is freed.
    TRELK_ListNode* next = node->next;
    if (node->flags & TRELK_LIST_OWNS) HOST_Mem_Free(node->payload);
    HOST_Mem_Free(node);
    node = next;
  }
  *head = nullptr;
}

// Start with a null cursor. For a list A, B the calls return A, then B, and leave the cursor null;
// a further call would begin again at A. Callers must therefore stop on a null cursor, not on a
// null result.
void* __TRELK_LinkedList_Node_Iterate_Next(TRELK_ListNode* head, TRELK_ListNode** cursor) {
  if (!head) return nullptr;
  TRELK_ListNode* node = (cursor && *cursor) ? *cursor : head;
  if (cursor) *cursor = node->next;
  return node->payload;
}

TRELK_ListNode* TRELK_LinkedList_FindPayload(TRELK_ListNode* head, const void* payload) {
  for (TRELK_ListNode* n = head; n; n = n->next)
    if (n->payload == payload) return n;
  return nullptr;
}

uint32_t TRELK_LinkedList_Count(const TRELK_ListNode* head) {
  uint32_t count = 0;
  for (; head; head = head->next) ++count;
  return count;
}
