// Multi-line labels: a stack of line labels that lists and multi-line fields
// fill row by row and scroll with sub-line precision.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

TRELK_Object* TRELK_MultiLabel_New(TRELK_Root* root, TRELK_Object* parent);
int TRELK_MultiLabel_HandleEvent(TRELK_Root* root, TRELK_Object* multi, TRELK_Event* event);
void TRELK_MultiLabel_Resize(TRELK_Root* root, TRELK_Object* multi);
void TRELK_MultiLabel_Scroll(TRELK_Root* root, TRELK_Object* multi, int32_t offset);
