// The root's saved copy of the system font's text properties.
#pragma once

#include "ui/kit/trelk.h"

// Set stores the font's current properties into the root, Get puts the saved
// ones back into the font (undoing size, colour or style changes made since).
// Both return the system font (null when the root has none, and then do
// nothing).
TRELK_Font* TRELK_SetSystemFont(TRELK_Root* root);
TRELK_Font* TRELK_GetSystemFont(TRELK_Root* root);
