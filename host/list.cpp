// The singly linked list whose head is itself a node.
#include <cstdlib>

#include "host/mem.h"

namespace {

HOST_Mem_LinkedList* NewNode() {
  return static_cast<HOST_Mem_LinkedList*>(std::calloc(1, sizeof(HOST_Mem_LinkedList)));
}

void FreeNode(HOST_Mem_LinkedList* node) {
  if (node->flags & HOST_Mem_LinkedList_OwnsData) HOST_Mem_Free(node->data);
  HOST_Mem_Free(node);
}

// Places data in front of the node holding before (or at the end), as the
// attach operations share it. Returns false when a node cannot be allocated;
// the list is then unchanged.
bool Place(HOST_Mem_LinkedList* head, const void* before, void* data, uint32_t flags) {
  if (head->data == nullptr) {
    head->data = data;
    head->flags = flags;
    return true;
  }
  HOST_Mem_LinkedList* node = NewNode();
  if (!node) return false;
  if (before == head->data) {
    // The head's content moves into the new node right after it.
    *node = *head;
    head->next = node;
    head->data = data;
    head->flags = flags;
    return true;
  }
  node->data = data;
  node->flags = flags;
  HOST_Mem_LinkedList* previous = head;
  for (HOST_Mem_LinkedList* p = head->next; p; previous = p, p = p->next) {
    if (before != nullptr && p->data == before) break;
  }
  node->next = previous->next;
  previous->next = node;
  return true;
}

}  // namespace

HOST_Mem_LinkedList* HOST_Mem_LinkedList_Construct() { return NewNode(); }

void HOST_Mem_LinkedList_Destruct(HOST_Mem_LinkedList* head) {
  while (head) {
    HOST_Mem_LinkedList* next = head->next;
    FreeNode(head);
    head = next;
  }
}

void* HOST_Mem_LinkedList_Node_AttachCopy(HOST_Mem_LinkedList* head, const void* before, const void* source,
                                          uint32_t size) {
  if (!head) return nullptr;
  void* copy = HOST_Mem_Allocate(size);
  if (!copy) return nullptr;
  HOST_Mem_Move(copy, source, size);
  if (!Place(head, before, copy, HOST_Mem_LinkedList_OwnsData)) {
    HOST_Mem_Free(copy);
    return nullptr;
  }
  return copy;
}

void HOST_Mem_LinkedList_Node_Attach(HOST_Mem_LinkedList* head, const void* before, void* data) {
  if (head) Place(head, before, data, 0);
}

void* HOST_Mem_LinkedList_Node_Iterate_Next(HOST_Mem_LinkedList* head, HOST_Mem_LinkedList** cursor) {
  if (!head) {
    if (cursor) *cursor = nullptr;
    return nullptr;
  }
  if (!cursor) return head->data;
  HOST_Mem_LinkedList* node = *cursor ? *cursor : head;
  *cursor = node->next;
  return node->data;
}

void HOST_Mem_LinkedList_DeleteNode(HOST_Mem_LinkedList** list, HOST_Mem_LinkedList* previous,
                                    HOST_Mem_LinkedList* node) {
  if (!list || !*list) return;
  HOST_Mem_LinkedList* head = *list;
  if (!node) node = head;
  if (node == head) {
    *list = head->next;
    FreeNode(head);
    return;
  }
  if (!previous) previous = head;
  previous->next = node->next;
  FreeNode(node);
}
