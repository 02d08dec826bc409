// Shared by the layout, form and popup tests: a kit harness whose root reads
// the layout test container, and lookups in the object tree.
#pragma once

#include <vector>

#include "kit_harness.h"
#include "ui/kit/trelk.h"

namespace velmora_test {

// A 640 x 480 kit over the container packed from the build's resources and
// tests/ui/layouts/, with the font of the build's resources as system font.
class LayoutHarness : public KitHarness {
 public:
  explicit LayoutHarness(int32_t width = 640, int32_t height = 480);
};

// The object with the four-character id anywhere under the root canvas.
TRELK_Object* Find(TRELK_Root* root, const char* id);
std::vector<TRELK_Object*> Children(TRELK_Object* object);

}  // namespace velmora_test
