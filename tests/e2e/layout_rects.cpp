// Prints every object of a layout with a printable four-character id and its
// rectangle in window pixels, as the program's kit builds it at a given
// window size, so that the end-to-end tests click controls by id:
//
//   velmora_layout_rects <resources folder> <layout member> <width> <height>
//                        [normal|highdpi [<first width> <first height>]]
//
// The minimum object size follows the window size the program started with
// (the first width and height, by default the same as the current ones).
// One line per object: "ID x y w h type".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/startup/startup.h"
#include "host/resources.h"
#include "kit_harness.h"
#include "ui/layout/layout_loader.h"

static void Print(TRELK_Root* root, TRELK_Object* object) {
  if (!object) return;
  char id[5];
  bool printable = true;
  for (int i = 0; i < 4; ++i) {
    id[i] = char((object->id >> (24 - 8 * i)) & 0xFF);
    if (id[i] < 0x21 || id[i] > 0x7e) printable = false;
  }
  id[4] = 0;
  if (printable) {
    int32_t x = 0, y = 0, w = 0, h = 0;
    TRELK_Object_GetDimensionsAndXYPixels(root, object, &x, &y, &w, &h);
    std::printf("%s %d %d %d %d %d\n", id, x, y, w, h, object->type);
  }
  for (TRELK_ListNode* n = object->children; n; n = n->next) Print(root, static_cast<TRELK_Object*>(n->payload));
}

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <resources folder> <layout> <width> <height> [highdpi]\n", argv[0]);
    return 2;
  }
  int32_t width = std::atoi(argv[3]), height = std::atoi(argv[4]);
  if (width <= 0 || height <= 0) return 2;
  KitHarness kit(width, height);
  TRELK_Root* root = kit.root();
  HOST_File_Destruct(root->resources);
  std::string folder = std::string(argv[1]) + "/";
  root->resources = HOST_File_ConstructIn(folder.c_str());
  if (!root->resources) {
    std::fprintf(stderr, "no resources in %s\n", argv[1]);
    return 1;
  }
  bool highdpi = argc > 5 && std::string(argv[5]) == "highdpi";
  if (argc > 7) kit.Resize(std::atoi(argv[6]), std::atoi(argv[7]));
  Application_Velmora_MinimumObjectSize(root, highdpi);
  if (argc > 7) kit.Resize(width, height);
  TRELK_XMLLoader_LoadResource(root, argv[2], nullptr);
  TRELK_Event resize = TRELK_Event_Make(root->root_object, TRELK_MODE_DOWN, TRELK_EVENT_RESIZE);
  TRELK_Event_EnqueueMakeUnique(root, &resize);
  kit.Run();
  Print(root, root->root_object);
  return 0;
}
