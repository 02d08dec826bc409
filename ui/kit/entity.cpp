// Entity references: named strings "&name;" in kit lists that own their
// entries. The root's list holds the system entities; forms keep the ones
// their layout defines.
#include "ui/kit/entity.h"

#include <cstring>

#include "host/mem.h"
#include "ui/kit/trelk.h"

// Keeps a list of name and value pairs in which each stored entry owns copies of both strings.
// Setting a name removes its old entry and inserts the new one by value length, longest first;
// lookup walks the list for an exact name. The strings are freed here, separately from the list
// nodes, so they must be released before their node is deleted.
static void FreeEntry(TRELK_XMLEntityReference* entry) {
  HOST_Mem_Free(entry->name);
  HOST_Mem_Free(entry->value);
}

void TRELK_XML_SetEntityReference(TRELK_Root* root, TRELK_ListNode** list, const char* name, const char* value) {
  // An empty value is ignored, so it does not remove an existing entry.
  if (!list || !name || !value || !*name || !*value) return;
  // Both copies are made before the old entry is freed, so value may point into the very entry
  // being replaced.
  char* name_copy = TRELK_Str_Duplicate(name);
  char* value_copy = TRELK_Str_Duplicate(value);
  if (!name_copy || !value_copy) TRELK_Fatal("TRELK: out of memory for an entity\n");

  for (TRELK_ListNode* n = *list; n; n = n->next) {
    auto* entry = static_cast<TRELK_XMLEntityReference*>(n->payload);
    if (entry && std::strcmp(entry->name, name) == 0) {
      FreeEntry(entry);
      __TRELK_LinkedList_DeleteNode(root, list, n);
      // Leaving at once matters, since n has just been deleted and its next must not be read.
      break;
    }
  }
  // Entries stand in order of decreasing value length.
  size_t length = std::strlen(value_copy);
  TRELK_ListNode* before = nullptr;
  for (TRELK_ListNode* n = *list; n; n = n->next) {
    auto* entry = static_cast<TRELK_XMLEntityReference*>(n->payload);
    // Strictly shorter, so equal lengths keep insertion order: a 5 added to 9, 5, 2 goes before
    // the 2. If no value is shorter, before stays null.
    if (entry && std::strlen(entry->value) < length) {
      before = n;
      break;
    }
  }
  // The local record only carries the two pointers; the strings now belong to the list.
  TRELK_XMLEntityReference record = {name_copy, value_copy};
  __TRELK_LinkedList_Node_AttachCopy(root, list, before, &record, sizeof record);
}

const char* TRELK_XML_GetEntityDecodedStringByReference(TRELK_Root*, TRELK_ListNode* list, const char* name) {
  if (!name) return nullptr;
  for (TRELK_ListNode* n = list; n; n = n->next) {
    auto* entry = static_cast<TRELK_XMLEntityReference*>(n->payload);
    // The caller borrows this pointer, which is valid until the name is set again or the list is
    // destroyed.
    if (entry && std::strcmp(entry->name, name) == 0) return entry->value;
  }
  return nullptr;
}

void TRELK_XML_EntityReferenceListDestruct(TRELK_Root* root, TRELK_ListNode** list) {
  if (!list) return;
  for (TRELK_ListNode* n = *list; n; n = n->next)
    if (n->payload) FreeEntry(static_cast<TRELK_XMLEntityReference*>(n->payload));
  __TRELK_LinkedList_Destruct(root, list);
}
