// The kit's event ring: queueing in its five forms and the merge test.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

// A zeroed event for a target, mode and type.
TRELK_Event TRELK_Event_Make(TRELK_Object* target, int32_t mode, int32_t type);
void TRELK_Event_Enqueue(TRELK_Root* root, const TRELK_Event* event);
void TRELK_Event_EnqueueIfUnique(TRELK_Root* root, const TRELK_Event* event);
void TRELK_Event_EnqueueMakeUnique(TRELK_Root* root, const TRELK_Event* event);
int TRELK_Event_Merge(TRELK_Root* root, const TRELK_Event* event);
int TRELK_Event_MergeAndAllowEventDataMismatch(TRELK_Root* root, const TRELK_Event* event);
void TRELK_Event_FindObjectInQueue(TRELK_Root* root, TRELK_Object* top, TRELK_Object* wanted, uint8_t skip_scopes,
                                   bool* found, bool* scope_seen);
// The pending event k (0 = oldest).
TRELK_Event* TRELK_Event_Pending(TRELK_Root* root, uint32_t k);
// Queues the activation of a control (the event a press or an activate key
// gives): target and data the object, mode 0. Nothing for a null object.
void TRELK_Event_EnqueueActivate(TRELK_Root* root, TRELK_Object* object);
