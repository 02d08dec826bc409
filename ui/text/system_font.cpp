/*
 * Copies text properties between the system font and a single slot in the root, so a second store
 * overwrites the first.
 */
#include "ui/text/system_font.h"

#include "ui/text/font.h"

TRELK_Font* TRELK_SetSystemFont(TRELK_Root* root) {
  TRELK_Font* font = root ? root->system_font : nullptr;
  if (font) root->saved_text_properties = font->properties;
  return font;
}

TRELK_Font* TRELK_GetSystemFont(TRELK_Root* root) {
  TRELK_Font* font = root ? root->system_font : nullptr;
  if (font) font->properties = root->saved_text_properties;
  return font;
}
