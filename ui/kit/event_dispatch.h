// Dispatch of kit events down the object tree and the queue run with the
// kit's own work per event type.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

int TRELK_Event_Handle(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event);
void TRELK_Event_HandleQueue(TRELK_Root* root);
