// The objects that the layout language's widget tags build.
#pragma once

#include <cstdint>

#include "ui/layout/layout_loader.h"

// Builds the object of a widget tag under the parent; null when the tag
// builds none or the object cannot be made.
TRELK_Object* TRELK_XMLLoader_BuildWidget(TRELK_Root* root, const char* tag, TRELK_XMLLoaderState* state,
                                          TRELK_Object* parent);
