/*
 * Points a test kit at the layout test container, then finds objects in its tree by walking the
 * linked children lists, whose payloads are the objects.
 */
#include "layout_test_support.h"

#include "host/resources.h"
#include "ui/text/font.h"

namespace velmora_test {

LayoutHarness::LayoutHarness(int32_t width, int32_t height) : KitHarness(width, height) {
  TRELK_Root* r = root();
  HOST_File_Destruct(r->resources);
  r->resources = HOST_File_ConstructIn(VELMORA_TEST_LAYOUTS_DIR "/");
  if (TRELK_Font* font = TRELK_Font_Construct(r, "font.fnt")) {
    r->system_font = font;
    TRELK_SetSystemFont(r);
  }
}

static TRELK_Object* FindUnder(TRELK_Object* object, uint32_t id) {
  if (!object) return nullptr;
  // The search is depth first, so with duplicate ids a parent or an earlier sibling's subtree
  // wins.
  if (object->id == id) return object;
  for (TRELK_ListNode* n = object->children; n; n = n->next)
    if (TRELK_Object* found = FindUnder(static_cast<TRELK_Object*>(n->payload), id)) return found;
  return nullptr;
}

TRELK_Object* Find(TRELK_Root* root, const char* id) {
  uint32_t packed = 0;
  // The first character goes into the top byte: "SFrm" packs to 0x5346726D, and a shorter id
  // leaves its low bytes zero.
  for (int i = 0; i < 4 && id[i]; ++i) packed |= uint32_t(uint8_t(id[i])) << (24 - 8 * i);
  return FindUnder(root->root_object, packed);
}

std::vector<TRELK_Object*> Children(TRELK_Object* object) {
  std::vector<TRELK_Object*> out;
  if (!object) return out;
  for (TRELK_ListNode* n = object->children; n; n = n->next)
    if (n->payload) out.push_back(static_cast<TRELK_Object*>(n->payload));
  return out;
}

}  // namespace velmora_test
