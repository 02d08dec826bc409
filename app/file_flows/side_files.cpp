#include "app/file_flows/side_files.h"

#include <algorithm>
#include <string>

#include "app/file_flows/file_dialog_action.h"
#include "app/file_flows/open_image.h"
#include "app/job/job.h"
#include "app/log/log.h"
#include "app/main_form/tool_entries.h"
#include "app/state/state.h"
#include "host/driver.h"
#include "host/kernel.h"
#include "image/geometry/scale.h"
#include "ui/kit/form.h"
#include "ui/kit/trelk.h"
#include "ui/popups/popup.h"
#include "ui/text/label.h"
#include "ui/widgets/level_setter.h"
#include "ui/widgets/picture_view.h"

#define ID(s) TRELK_OBJECT_ID(s)

namespace {

const char kDimensionsDiffer[] = "Dimensions differ from already loaded file.";

Velmora_VIB* LoadReduced(const char* path, const char* logPrefix) {
  HOST_Driver_Do("video", "Video_SetCursorWait", nullptr);
  Velmora_VIB* image = Application_Velmora_ImageOpen_ReadAny(path, nullptr);
  HOST_Driver_Do("video", "Video_SetCursorArrow", nullptr);
  if (!image) return nullptr;
  if (image->width <= 0 || image->height <= 0) {
    Velmora_VIB_Free(image);
    return nullptr;
  }
  Velmora_VIB_SetBitsPerChannel(image, VELMORA_VIB_WORKING_BITS);
  Application_Velmora_Log_LogToFile(logPrefix);
  Application_Velmora_Log_LogToFile(path);
  Application_Velmora_Log_LogToFile("].\n");
  if (image->alpha) Velmora_VIB_DetachAndDestroyAlphaChannel(image);
  return image;
}

// Ends the action after a file no reader takes.
int ReadFailed(Velmora_FileDialogAction* action, TRELK_Root* root) {
  Application_Velmora_ImageOpen_FailedPopup(root);
  return Application_Velmora_FileDialogAction_EndFromHandler(action, root);
}

bool SameSize(const Velmora_VIB* a, const Velmora_VIB* b) { return a->width == b->width && a->height == b->height; }

void Start(TRELK_Root* root, Velmora_FileDialogStateHandler main) {
  Velmora_FileDialogAction* action = Application_Velmora_FileDialogAction_Construct(root, VELMORA_FDK_OPEN);
  Application_Velmora_FileDialogAction_RegisterStateHandler(
      action, VELMORA_FDS_CHECK_TYPE, Application_Velmora_ImageOpenMainForm_StateHandler_CheckType);
  Application_Velmora_FileDialogAction_RegisterStateHandler(action, VELMORA_FDS_MAIN, main);
  Application_Velmora_FileDialogAction_DoState(root, action);
}

void StartAfterJob(TRELK_Root* root, Velmora_FileDialogStateHandler main) {
  Application_Velmora_CancelAndWait(Application_Velmora_GetState(root));
  Start(root, main);
}

TRELK_Object* InForm(TRELK_Root* root, uint32_t form, uint32_t id) {
  TRELK_Object* f = TRELK_Object_GetHandle(root, root->root_object, form);
  return f ? TRELK_Object_GetHandle(root, f, id) : nullptr;
}

enum Frame { kLuminance, kRed, kGreen, kBlue };

int LoadFrame(Velmora_FileDialogAction* action, TRELK_Root* root, Frame which) {
  Velmora_State* state = Application_Velmora_GetState(root);
  Velmora_VIB* frame = Application_Velmora_ImageOpenLRGB_LoadFile(root, action->chosenPath);
  if (!frame) return ReadFailed(action, root);
  frame = dimensionsCheck(root, frame);
  if (!frame || !state) {
    Velmora_VIB_Free(frame);
    return 0;
  }
  Velmora_OrbLRGB_State& lrgb = state->tools.OrbLRGB;
  Velmora_VIB** slots[4] = {&lrgb.hLRGBLuminance, &lrgb.hLRGBRed, &lrgb.hLRGBGreen, &lrgb.hLRGBBlue};
  Velmora_VIB_Free(*slots[which]);
  *slots[which] = frame;
  static const int kChannels[4] = {3, 0, 1, 2};
  Velmora_SideFile_LRGBFrame(frame, kChannels[which]);
  static const uint32_t kLabels[4] = {ID("LbLu"), ID("LbRd"), ID("LbGr"), ID("LbBl")};
  static const uint32_t kSetters[4] = {ID("LvS1"), ID("LvS4"), ID("LvS3"), ID("LvS2")};
  const uint32_t form = ID("FSLR");
  if (TRELK_Object* label = InForm(root, form, kLabels[which]))
    TRELK_Label_Set(root, label, action->chosenPath, uint32_t(std::char_traits<char>::length(action->chosenPath)));
  TRELK_Object* setter = InForm(root, form, kSetters[which]);
  if (setter && setter->type == TRELK_TYPE_LEVELSETTER) {
    TRELK_LevelSetter_Usable(root, setter);
    uint32_t largest = 0;
    for (uint32_t id : {ID("LvS1"), ID("LvS2"), ID("LvS3"), ID("LvS4")}) {
      TRELK_Object* s = InForm(root, form, id);
      if (s && s->type == TRELK_TYPE_LEVELSETTER) largest = std::max(largest, TRELK_LevelSetter_GetLevel(root, s));
    }
    TRELK_LevelSetter_SetLevel(root, setter, largest == 0 ? 60 : largest);
  }
  Application_Velmora_OrbLRGB_Process(root);
  return 0;
}

}  // namespace

void Velmora_SideFile_Grey(Velmora_VIB* image) {
  if (!image) return;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      const Velmora_VIB_Sample v = Velmora_VIB_Trunc(0.333 * double(image->red[i]) + 0.334 * double(image->green[i]) +
                                                     0.333 * double(image->blue[i]));
      image->red[i] = image->green[i] = image->blue[i] = v;
    }
}

void Velmora_SideFile_LRGBFrame(Velmora_VIB* frame, int channel) {
  if (!frame) return;
  if (channel == 3) Velmora_SideFile_Grey(frame);
  if (channel == 1) std::swap(frame->red, frame->green);
  if (channel == 2) std::swap(frame->red, frame->blue);
  for (Velmora_VIB_Sample** plane : {&frame->green, &frame->blue}) {
    Velmora_VIB_PlaneFree(*plane);
    *plane = nullptr;
  }
}

void Velmora_SideFile_Binarise(Velmora_VIB* image) {
  if (!image) return;
  const Velmora_VIB_Sample half = image->maxValue / 2;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      const bool set = image->red[i] > half || image->green[i] > half || image->blue[i] > half;
      image->red[i] = image->green[i] = image->blue[i] = set ? image->maxValue : 0;
    }
}

Velmora_VIB* dimensionsCheck(TRELK_Root* root, Velmora_VIB* frame) {
  if (!frame) return nullptr;
  const Velmora_State* state = Application_Velmora_GetState(root);
  const Velmora_VIB* reference = nullptr;
  if (state) {
    const Velmora_OrbLRGB_State& lrgb = state->tools.OrbLRGB;
    reference = lrgb.hLRGBBlue    ? lrgb.hLRGBBlue
                : lrgb.hLRGBGreen ? lrgb.hLRGBGreen
                : lrgb.hLRGBRed   ? lrgb.hLRGBRed
                                  : lrgb.hLRGBLuminance;
  }
  if (!reference || SameSize(frame, reference)) return frame;
  if (frame->width == reference->width / 2 && frame->height == reference->height / 2) {
    Velmora_VIB* scaled = Velmora_VIB_Scale_Bilinear(frame, reference->width, reference->height);
    Velmora_VIB_Free(frame);
    return scaled;
  }
  TRELK_Form_Popup(root, "Failed",
                   "The dimension of the bitmap you're trying to load differ from the previously loaded file "
                   "bitmap(s). If you're trying composite an LRGB image with RGB binned at 2x2, please load the "
                   "(non-binned) luminance channel first, then the binned R, G and B channels.",
                   TRELK_POPUP_ICON_ALERT, nullptr, 1, "Ok");
  Velmora_VIB_Free(frame);
  return nullptr;
}

Velmora_VIB* Application_Velmora_ImageOpenMask_LoadFile(TRELK_Root*, const char* path) {
  return LoadReduced(path, "File loaded in mask editor [");
}
Velmora_VIB* Application_Velmora_ImageOpenLayer_LoadFile(TRELK_Root*, const char* path) {
  return LoadReduced(path, "File loaded in layer module [");
}
Velmora_VIB* Application_Velmora_ImageOpenLRGB_LoadFile(TRELK_Root*, const char* path) {
  return LoadReduced(path, "File loaded in LRGB module [");
}

int Application_Velmora_ImageOpenMask_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  Velmora_VIB* mask = Application_Velmora_ImageOpenMask_LoadFile(root, action->chosenPath);
  if (!mask) return ReadFailed(action, root);
  if (!state || (state->hImage && !SameSize(mask, state->hImage))) {
    TRELK_Form_Popup(root, "Failed", kDimensionsDiffer, TRELK_POPUP_ICON_ALERT, nullptr, 1, "Ok");
    Velmora_VIB_Free(mask);
    return 0;
  }
  Velmora_SideFile_Grey(mask);
  Velmora_SideFile_Binarise(mask);
  Velmora_OrbExtract_State& editor = state->tools.OrbExtract;
  Velmora_VIB_Free(editor.hMaskEditorMaskPrevious);
  editor.hMaskEditorMaskPrevious = editor.hMaskEditorMask;
  editor.hMaskEditorMask = mask;
  editor.bMaskEditorMaskFull = 0;
  if (TRELK_Object* view = InForm(root, ID("FSE2"), ID("VwSW"))) {
    TRELK_Event draw = TRELK_Event_Make(view, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
    TRELK_Event_Enqueue(root, &draw);
  }
  return 0;
}

int Application_Velmora_ImageOpenLayer_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  Velmora_VIB* layer = Application_Velmora_ImageOpenLayer_LoadFile(root, action->chosenPath);
  if (!layer) return ReadFailed(action, root);
  Velmora_OrbLayer_State* tool = state ? &state->tools.OrbLayer : nullptr;
  if (!tool || (tool->hLayerBackground && !SameSize(layer, tool->hLayerBackground))) {
    TRELK_Form_Popup(root, "Failed", kDimensionsDiffer, TRELK_POPUP_ICON_ALERT, nullptr, 1, "Ok");
    Velmora_VIB_Free(layer);
    return 0;
  }
  Velmora_VIB_Free(tool->hLayerForeground);
  tool->hLayerForeground = layer;
  if (TRELK_Object* view = InForm(root, ID("FSLy"), ID("VwS2")))
    TRELK_VelmoraPictureView_SetStatusLabel(root, view, "");
  Application_Velmora_OrbLayer_Process(root);
  state->maskBlinkCount = 6;
  return 0;
}

int Application_Velmora_ImageOpenLRGBLuminance_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root) {
  return LoadFrame(action, root, kLuminance);
}
int Application_Velmora_ImageOpenLRGBRed_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root) {
  return LoadFrame(action, root, kRed);
}
int Application_Velmora_ImageOpenLRGBGreen_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root) {
  return LoadFrame(action, root, kGreen);
}
int Application_Velmora_ImageOpenLRGBBlue_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root) {
  return LoadFrame(action, root, kBlue);
}

void Application_Velmora_ImageOpenMask(TRELK_Root* root) {
  Start(root, Application_Velmora_ImageOpenMask_StateHandler_Main);
}
void Application_Velmora_ImageOpenLayer(TRELK_Root* root) {
  StartAfterJob(root, Application_Velmora_ImageOpenLayer_StateHandler_Main);
}
void Application_Velmora_ImageOpenLRGB_Luminance(TRELK_Root* root) {
  StartAfterJob(root, Application_Velmora_ImageOpenLRGBLuminance_StateHandler_Main);
}
void Application_Velmora_ImageOpenLRGB_Red(TRELK_Root* root) {
  StartAfterJob(root, Application_Velmora_ImageOpenLRGBRed_StateHandler_Main);
}
void Application_Velmora_ImageOpenLRGB_Green(TRELK_Root* root) {
  StartAfterJob(root, Application_Velmora_ImageOpenLRGBGreen_StateHandler_Main);
}
void Application_Velmora_ImageOpenLRGB_Blue(TRELK_Root* root) {
  StartAfterJob(root, Application_Velmora_ImageOpenLRGBBlue_StateHandler_Main);
}
