// The kit root: construction, destruction, screen bookkeeping, minimum object
// size and its system entities, user data and cursors.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

TRELK_Root* TRELK_Construct(TRELK_RootFn start, TRELK_RootFn terminate, uint32_t user_data_size);
// The construction steps after mounting the container: the shell and the
// test harness build roots with a container they mounted (or none).
TRELK_Root* TRELK_ConstructWithResources(TRELK_RootFn start, TRELK_RootFn terminate, uint32_t user_data_size,
                                         HOST_Resources* resources);
void TRELK_Destruct(TRELK_Root* root);
void TRELK_Resize(TRELK_Root* root);
void TRELK_SetMinimumObjectSizePixels(TRELK_Root* root, int32_t x, int32_t y, int32_t max_x, int32_t max_y);
void TRELK_UserData_SetPtr(TRELK_Root* root, void* data);
void* TRELK_UserData_GetPtr(TRELK_Root* root);
void TRELK_SetCursorWait(TRELK_Root* root);
void TRELK_SetCursorArrow(TRELK_Root* root);
void TRELK_SetCursorDrag(TRELK_Root* root);
