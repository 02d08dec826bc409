#include "app/tool/memory_check.h"

#include "app/state/state.h"
#include "host/kernel.h"
#include "image/core/plane_cache.h"
#include "image/core/workers.h"
#include "ui/kit/object.h"
#include "ui/popups/popup.h"
#include "ui/popups/popup_message.h"

const char kVelmora_NotEnoughMemoryText[] =
    "There is not enough memory for this step on this image. Please close other programs and try again, or work "
    "on a smaller image. Your image has not been changed.";

uint64_t Velmora_Tool_PlaneBytes(int64_t width, int64_t height, int64_t planes) {
  if (width <= 0 || height <= 0 || planes <= 0) return 0;
  return uint64_t(width) * uint64_t(height) * uint64_t(planes) * sizeof(Velmora_VIB_Sample);
}

uint64_t Velmora_Tool_ImageBytes(const Velmora_VIB* image, int64_t planes) {
  return image ? Velmora_Tool_PlaneBytes(image->stride, image->height, planes) : 0;
}

uint64_t Velmora_Tool_WorkerStackBytes() { return uint64_t(Velmora_VIB_Workers_Count()) * (uint64_t(8) << 20); }

bool Application_Velmora_Tool_MemoryFits(TRELK_Root* root, uint64_t bytes, const char* text) {
  if (bytes == kVelmora_WorkingSetOneImage) {
    const Velmora_State* state = root ? Application_Velmora_GetState(root) : nullptr;
    bytes = state ? Velmora_Tool_ImageBytes(state->hImage) : 0;
  }
  // Every job runs its passes on the band workers, whose stacks take address
  // space beside the images.
  if (bytes == 0) return true;
  const uint64_t need = bytes + Velmora_Tool_WorkerStackBytes();
  if (HOST_Kernel_MemoryFits(need)) return true;
  // The planes the steps before kept for the next (a closed tool's among
  // them) are given back before the step is refused; it goes ahead when it
  // then fits.
  Velmora_PlaneCache_Clear();
  if (HOST_Kernel_MemoryFits(need)) return true;
  Application_Velmora_Tool_RefuseForMemory(root, text);
  return false;
}

void Application_Velmora_Tool_RefuseForMemory(TRELK_Root* root, const char* text) {
  // One refusal up at a time: a form that sets up its controls asks for a run
  // with each, and every refused run would lay one more popup over the first,
  // so that it took a press per control to get back to the form.
  if (root && !TRELK_Object_GetHandle(root, root->root_object, TRELK_OBJECT_ID("Not ")))
    TRELK_Form_Popup(root, "Not enough memory", text ? text : kVelmora_NotEnoughMemoryText, TRELK_POPUP_ICON_ALERT,
                     nullptr, 1, "OK");
}
