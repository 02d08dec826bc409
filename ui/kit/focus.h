// Keyboard focus, numbered actionables and quick keys.
#pragma once

#include "ui/kit/trelk.h"

TRELK_Object* TRELK_Focus_GetFocusObject(TRELK_Root* root);
// Moves the focus to the nearest focusable ancestor-or-self of the object,
// inside the active object only.
void TRELK_Focus_Set(TRELK_Root* root, TRELK_Object* object);
// Sends the change notifications after the root's focus fields changed.
void TRELK_Focus_Do(TRELK_Root* root, TRELK_Object* previous_scope, TRELK_Object* previous_focus);
void TRELK_Focus_DrillDown(TRELK_Root* root, TRELK_Object* object, int include_self);
bool TRELK_Focus_DrillDownRecursive(TRELK_Root* root, TRELK_Object* object, TRELK_Object** found);
void TRELK_Focus_MoveLeftRight(TRELK_Root* root, uint32_t* key, int retried);
void TRELK_Focus_DrawFocusRing(TRELK_Root* root);

void TRELK_Actionables_Get(TRELK_Root* root);
void TRELK_Actionables_GetThingy(TRELK_Root* root, TRELK_Object* object);
void TRELK_Actionable_Draw(TRELK_Root* root, TRELK_Object* object);

// Appends an owned copy of the entry; returns the stored copy.
TRELK_QuickKey* TRELK_QuickKey_Add(TRELK_Root* root, const TRELK_QuickKey* entry);
TRELK_QuickKey* TRELK_QuickKey_FindByObject(TRELK_Root* root, TRELK_Object* object);

// Fills the kit's focus and actionable seams; root construction calls it.
void TRELK_Focus_InstallHooks();
