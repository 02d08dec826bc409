// Fuzzes the layout loader: any bytes as a layout member, built under a kit
// root without a screen (every tag, attribute value, entity definition,
// conditional section and nesting depth), then laid out, drawn and destroyed.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ui/kit/trelk.h"
#include "ui/layout/layout_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 14)) return 0;
  static bool quiet = [] { return std::freopen("/dev/null", "w", stdout) != nullptr; }();
  (void)quiet;
  TRELK_Root* root = TRELK_ConstructWithResources(nullptr, nullptr, 0, nullptr);
  TRELK_XMLLoader_LoadBytes(root, "fuzz", data, uint32_t(size), nullptr);
  TRELK_Event resize = TRELK_Event_Make(root->root_object, TRELK_MODE_DOWN, TRELK_EVENT_RESIZE);
  TRELK_Event_Enqueue(root, &resize);
  TRELK_Event draw = TRELK_Event_Make(root->root_object, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
  TRELK_Event_Enqueue(root, &draw);
  TRELK_Event_HandleQueue(root);
  TRELK_Destruct(root);
  return 0;
}
