// The kit's singly linked list: a head pointer to nodes of {flags, payload,
// next}; bit 0 of the flags says the node owns its payload.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

void __TRELK_LinkedList_Node_Attach(TRELK_Root* root, TRELK_ListNode** head, TRELK_ListNode* before, void* payload);
void* __TRELK_LinkedList_Node_AttachCopy(TRELK_Root* root, TRELK_ListNode** head, TRELK_ListNode* before,
                                         const void* source, uint32_t size);
void* __TRELK_LinkedList_Node_AttachCopyAppend(TRELK_Root* root, TRELK_ListNode** head, const void* source,
                                               uint32_t size);
void __TRELK_LinkedList_DeleteNode(TRELK_Root* root, TRELK_ListNode** head, TRELK_ListNode* node);
void __TRELK_LinkedList_Destruct(TRELK_Root* root, TRELK_ListNode** head);
void* __TRELK_LinkedList_Node_Iterate_Next(TRELK_ListNode* head, TRELK_ListNode** cursor);
// Node holding the payload, or null.
TRELK_ListNode* TRELK_LinkedList_FindPayload(TRELK_ListNode* head, const void* payload);
uint32_t TRELK_LinkedList_Count(const TRELK_ListNode* head);
