// Entity references: named strings "&name;" in kit lists that own their
// entries. The root's list holds the system entities; forms keep the ones
// their layout defines.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

// Entity reference: "&name;" and its value, both owned.
struct TRELK_XMLEntityReference {
  char* name;
  char* value;
};

void TRELK_XML_SetEntityReference(TRELK_Root* root, TRELK_ListNode** list, const char* name, const char* value);
const char* TRELK_XML_GetEntityDecodedStringByReference(TRELK_Root* root, TRELK_ListNode* list, const char* name);
void TRELK_XML_EntityReferenceListDestruct(TRELK_Root* root, TRELK_ListNode** list);
