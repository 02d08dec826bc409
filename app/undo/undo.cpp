// The commit and the Undo/Redo swap.
#include "app/undo/undo.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/log/log.h"
#include "app/main_form/main_form.h"
#include "app/tracking/tracking.h"
#include "host/driver.h"
#include "host/kernel.h"
#include "ui/kit/trelk.h"
#include "ui/widgets/button.h"

namespace {

// The carry-forward order of the slots.
constexpr int kCarryOrder[kVelmora_TrackSlots] = {4, 2, 3, 1, 5, 6};

TRELK_Object* MainObject(TRELK_Root* root, uint32_t id) {
  if (!root || !root->root_object) return nullptr;
  TRELK_Object* main = TRELK_Object_GetHandle(root, root->root_object, TRELK_OBJECT_ID("MFrm"));
  return main ? TRELK_Object_GetHandle(root, main, id) : nullptr;
}

char* CopyText(const char* text) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (!copy) Velmora_VIB_OutOfMemory();
  std::memcpy(copy, text, n);
  return copy;
}

uint8_t* CopyTable(const uint8_t* table) {
  if (!table) return nullptr;
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(VELMORA_SCREEN_STRETCH_LUT_SIZE));
  if (!copy) Velmora_VIB_OutOfMemory();
  std::memcpy(copy, table, VELMORA_SCREEN_STRETCH_LUT_SIZE);
  return copy;
}

// A commit made by a job whose kit parts are still to be done.
std::atomic<bool> g_showPending{false};

// The kit's parts of a commit: title, caption, lights, the log of the active
// form's parameters.
void ShowCommit(TRELK_Root* root) {
  Application_Velmora_UpdateStatusMessage(root);
  Application_Velmora_SetUndoLabel(root);
  Application_Velmora_MainForm_LightButtons(root, 0);
  Application_Velmora_Log_LogParameters(root, root->active_object ? root->active_object->id : 0);
}

// The kit root whose state block this is, or null (no kit: nothing to show).
TRELK_Root* RootOf(const Velmora_State* state) { return g_hTRELK && g_hTRELK->user_data == state ? g_hTRELK : nullptr; }

}  // namespace

int32_t Velmora_TrackSlotBitOf(int slot) {
  static const int32_t kBits[7] = {0,
                                   VELMORA_TRACK_SLOT1,
                                   VELMORA_TRACK_SLOT2,
                                   VELMORA_TRACK_SLOT3,
                                   VELMORA_TRACK_SLOT4,
                                   VELMORA_TRACK_SLOT5,
                                   VELMORA_TRACK_SLOT6};
  return slot >= 1 && slot <= 6 ? kBits[slot] : 0;
}

uint8_t Velmora_Undo_IsMono(const Velmora_VIB* image) {
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      if (image->red[i] != image->green[i] || image->red[i] != image->blue[i]) return 0;
    }
  return 1;
}

void Application_Velmora_SetUndo(Velmora_State* state, Velmora_VIB* image, Velmora_Mask* mask, int32_t trackMask) {
  if (!state) return;
  TRELK_Root* root = RootOf(state);
  const bool job = HOST_Kernel_IsOnNonUIThread() != 0;
  if (root && !job) HOST_Driver_Do("video", "Video_SetCursorWait", nullptr);
  state->bMonoPrevious = state->bMono;
  state->bTrackingPrevious = state->bTracking;
  const int previousGeneration = state->trackingGeneration;
  state->trackingGeneration = state->trackingGeneration == 1 ? 0 : 1;

  Velmora_VIB_Free(state->hImagePrevious);
  state->hImagePrevious = state->hImage;
  if (image) {
    state->hImage = image;
    state->bMono = Velmora_Undo_IsMono(image);
  } else {
    state->hImage = state->hImagePrevious ? Velmora_VIB_Clone(state->hImagePrevious) : nullptr;
  }

  Velmora_VIB_Free(state->hMaskPrevious);
  state->hMaskPrevious = state->hMask;
  if (mask) state->hMask = mask;
  else state->hMask = state->hMaskPrevious ? Velmora_VIB_Clone(state->hMaskPrevious) : nullptr;

  if (state->bTracking) {
    for (int slot : kCarryOrder)
      if (!(trackMask & Velmora_TrackSlotBitOf(slot)))
        Application_Velmora_Track_CarryForward(root, slot, previousGeneration, state->trackingGeneration);
  }

  std::free(state->fileNamePrevious);
  state->fileNamePrevious = state->fileName;
  state->fileName = CopyText(state->fileNamePrevious);

  std::free(state->hScreenStretchLUTPrevious);
  state->hScreenStretchLUTPrevious = CopyTable(state->hScreenStretchLUT);
  state->bScreenStretchPrevious = state->bScreenStretch;

  state->bRedo = 0;
  state->bStretchedPrevious = state->bStretched;
  state->bDeconvolvedPrevious = state->bDeconvolved;
  state->bSeparateColorPrevious = state->bSeparateColor;
  state->sharedFilterLevelPrevious = state->sharedFilterLevel;

  if (!root) return;
  if (job) {
    g_showPending = true;
    return;
  }
  ShowCommit(root);
  HOST_Driver_Do("video", "Video_SetCursorArrow", nullptr);
}

void Application_Velmora_SetUndo_ShowPending(TRELK_Root* root) {
  if (root && g_showPending.exchange(false)) ShowCommit(root);
}

void Application_Velmora_SetUndoLabel(TRELK_Root* root) {
  const Velmora_State* state = Application_Velmora_GetState(root);
  TRELK_Object* button = MainObject(root, TRELK_OBJECT_ID("BtUn"));
  if (!state || !button) return;
  TRELK_Button_SetCaption(root, button, state->bRedo ? "Redo" : "Undo");
}

void Application_Velmora_UndoRedo(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Application_Velmora_Log_LogToFile(state->bRedo ? "Redo\n" : "Undo\n");
  const bool images = state->hImagePrevious != nullptr;
  if (images) {
    std::swap(state->hImage, state->hImagePrevious);
    state->bRedo = state->bRedo ? 0 : 1;
  }
  if (state->hMaskPrevious) std::swap(state->hMask, state->hMaskPrevious);
  if (state->fileNamePrevious) std::swap(state->fileName, state->fileNamePrevious);
  if (images) {
    std::swap(state->bMono, state->bMonoPrevious);
    std::swap(state->bStretched, state->bStretchedPrevious);
    std::swap(state->bDeconvolved, state->bDeconvolvedPrevious);
    std::swap(state->bSeparateColor, state->bSeparateColorPrevious);
    std::swap(state->sharedFilterLevel, state->sharedFilterLevelPrevious);
    std::swap(state->bTracking, state->bTrackingPrevious);
    state->trackingGeneration = state->trackingGeneration == 1 ? 0 : 1;
  }
  if (state->hScreenStretchLUTPrevious) {
    std::swap(state->hScreenStretchLUT, state->hScreenStretchLUTPrevious);
    std::swap(state->bScreenStretch, state->bScreenStretchPrevious);
  }
  Application_Velmora_SetUndoLabel(root);
  Application_Velmora_UpdateStatusMessage(root);
  Application_Velmora_MainForm_LightButtons(root, 0);
  Application_Velmora_Log_ImageSize(state->hImage);
  if (TRELK_Object* main =
          root->root_object ? TRELK_Object_GetHandle(root, root->root_object, TRELK_OBJECT_ID("MFrm")) : nullptr) {
    TRELK_Event draw = TRELK_Event_Make(main, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
    TRELK_Event_Enqueue(root, &draw);
  }
}
