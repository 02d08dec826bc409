/*
 * Loads the extra images that three tools need besides the open one: a mask, a foreground layer
 * and four colour frames. An opener starts an open dialog whose Main handler calls StartRead,
 * which fills g_sideLoad in a background job or, failing that, inline. StoreRead then takes the
 * image out of the record and hands it to StoreMask, StoreLayer or StoreFrame, which own it from
 * there: they keep it in the tool's state or free it. The three LoadFile functions are a separate,
 * direct route that returns the image to its caller and stores nothing.
 */
#include "app/file_flows/side_files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/file_flows/file_dialog_action.h"
#include "app/file_flows/open_image.h"
#include "app/file_flows/open_load.h"
#include "app/job/job.h"
#include "app/log/log.h"
#include "app/main_form/tool_entries.h"
#include "app/state/state.h"
#include "app/tool/progress_job.h"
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

// Shared by StoreMask and StoreLayer; frames get the longer text in dimensionsCheck.
const char kDimensionsDiffer[] = "Dimensions differ from already loaded file.";

// Returns an image the caller owns, or null without any popup. The log is written only after a
// successful read, and logPrefix must end in an opening bracket because the third log call closes
// it.
Velmora_VIB* LoadReduced(const char* path, const char* logPrefix) {
  HOST_Driver_Do("video", "Video_SetCursorWait", nullptr);
  Velmora_VIB* image = Application_Velmora_ImageOpen_ReadAny(path, nullptr);
  HOST_Driver_Do("video", "Video_SetCursorArrow", nullptr);
  if (!image) return nullptr;
  // An image without pixels counts as a failed read, so callers may rely on positive dimensions.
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

// Both pointers must be non-null; callers test for a missing reference first.
bool SameSize(const Velmora_VIB* a, const Velmora_VIB* b) { return a->width == b->width && a->height == b->height; }

// Both handlers are registered before DoState sets the action going. The extension test is the
// main open's, so only the Main handler differs between side files.
void Start(TRELK_Root* root, Velmora_FileDialogStateHandler main) {
  Velmora_FileDialogAction* action = Application_Velmora_FileDialogAction_Construct(root, VELMORA_FDK_OPEN);
  Application_Velmora_FileDialogAction_RegisterStateHandler(
      action, VELMORA_FDS_CHECK_TYPE, Application_Velmora_ImageOpenMainForm_StateHandler_CheckType);
  Application_Velmora_FileDialogAction_RegisterStateHandler(action, VELMORA_FDS_MAIN, main);
  Application_Velmora_FileDialogAction_DoState(root, action);
}

// Used for the layer and the frames: the running job is cancelled and waited for before the dialog
// opens.
void StartAfterJob(TRELK_Root* root, Velmora_FileDialogStateHandler main) {
  Application_Velmora_CancelAndWait(Application_Velmora_GetState(root));
  Start(root, main);
}

// Looks the control up inside its form, not from the root. Null when either is not found, so every
// caller has to test the result.
TRELK_Object* InForm(TRELK_Root* root, uint32_t form, uint32_t id) {
  TRELK_Object* f = TRELK_Object_GetHandle(root, root->root_object, form);
  return f ? TRELK_Object_GetHandle(root, f, id) : nullptr;
}

// The order matters: these values index the four tables in StoreFrame, and StoreRead derives them
// from SideKind by subtraction.
enum Frame { kLuminance, kRed, kGreen, kBlue };

// Takes ownership of frame. It ends up in the tool's state or is freed, and the pointer may be
// exchanged for an upscaled copy on the way.
void StoreFrame(TRELK_Root* root, Velmora_VIB* frame, const char* path, Frame which) {
  Velmora_State* state = Application_Velmora_GetState(root);
  // Checked while the old frame is still in its slot, so a frame can be refused because of the
  // very one it would replace: with only a 4000x3000 red loaded, a new red of 3000x2000 is turned
  // down.
  frame = dimensionsCheck(root, frame);
  // A null frame has already been dealt with by dimensionsCheck; only a missing state leaves an
  // image to free here.
  if (!frame || !state) {
    Velmora_VIB_Free(frame);
    return;
  }
  Velmora_OrbLRGB_State& lrgb = state->tools.OrbLRGB;
  Velmora_VIB** slots[4] = {&lrgb.hLRGBLuminance, &lrgb.hLRGBRed, &lrgb.hLRGBGreen, &lrgb.hLRGBBlue};
  Velmora_VIB_Free(*slots[which]);
  *slots[which] = frame;
  // Translates Frame into the channel number of Velmora_SideFile_LRGBFrame, which counts red as 0
  // and luminance as 3. The reduction works on the image already in the slot.
  static const int kChannels[4] = {3, 0, 1, 2};
  Velmora_SideFile_LRGBFrame(frame, kChannels[which]);
  static const uint32_t kLabels[4] = {ID("LbLu"), ID("LbRd"), ID("LbGr"), ID("LbBl")};
  // The setters do not follow the order of Frame: red belongs to LvS4 and blue to LvS2.
  static const uint32_t kSetters[4] = {ID("LvS1"), ID("LvS4"), ID("LvS3"), ID("LvS2")};
  const uint32_t form = ID("FSLR");
  if (TRELK_Object* label = InForm(root, form, kLabels[which]))
    TRELK_Label_Set(root, label, path, uint32_t(std::char_traits<char>::length(path)));
  TRELK_Object* setter = InForm(root, form, kSetters[which]);
  // Without a level setter under this id the level is left alone, but the frame stays stored and
  // is still processed.
  if (setter && setter->type == TRELK_TYPE_LEVELSETTER) {
    TRELK_LevelSetter_Usable(root, setter);
    // The new frame starts at the highest level among the four setters, its own included. Levels
    // of 0, 45, 80 and 0 give 80; if all are 0 it gets 60.
    uint32_t largest = 0;
    for (uint32_t id : {ID("LvS1"), ID("LvS2"), ID("LvS3"), ID("LvS4")}) {
      TRELK_Object* s = InForm(root, form, id);
      if (s && s->type == TRELK_TYPE_LEVELSETTER) largest = std::max(largest, TRELK_LevelSetter_GetLevel(root, s));
    }
    TRELK_LevelSetter_SetLevel(root, setter, largest == 0 ? 60 : largest);
  }
  // Runs last, so that the result is made from the new frame and its new level.
  Application_Velmora_OrbLRGB_Process(root);
}

}  // namespace

void Velmora_SideFile_Grey(Velmora_VIB* image) {
  if (!image) return;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      // Computed in full before any plane is written, since the next line overwrites its inputs.
      // The weights add up to 1, so the result stays in the sample range: 100, 200, 50 gives
      // 116.75, stored as 116. All three planes must exist.
      const Velmora_VIB_Sample v = Velmora_VIB_Trunc(0.333 * double(image->red[i]) + 0.334 * double(image->green[i]) +
                                                     0.333 * double(image->blue[i]));
      image->red[i] = image->green[i] = image->blue[i] = v;
    }
}

void Velmora_SideFile_LRGBFrame(Velmora_VIB* frame, int channel) {
  if (!frame) return;
  // Has to run while green and blue still exist. For channels 1 and 2 only the plane pointers are
  // swapped, which brings the wanted plane to red and leaves the unwanted ones for the loop below;
  // channel 0 is already in place.
  if (channel == 3) Velmora_SideFile_Grey(frame);
  if (channel == 1) std::swap(frame->red, frame->green);
  if (channel == 2) std::swap(frame->red, frame->blue);
  // Goes through the addresses of the members, so that the null lands in the frame itself and not
  // in a copy of the pointer.
  for (Velmora_VIB_Sample** plane : {&frame->green, &frame->blue}) {
    Velmora_VIB_PlaneFree(*plane);
    *plane = nullptr;
  }
}

void Velmora_SideFile_Binarise(Velmora_VIB* image) {
  if (!image) return;
  // The comparison below is strict: with a maxValue of 255, a sample of 127 becomes 0 and one of
  // 128 becomes 255.
  const Velmora_VIB_Sample half = image->maxValue / 2;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      const bool set = image->red[i] > half || image->green[i] > half || image->blue[i] > half;
      image->red[i] = image->green[i] = image->blue[i] = set ? image->maxValue : 0;
    }
}

// Takes over frame, so callers must go on with the returned pointer only. With no state or no
// frame loaded yet, any size is accepted.
Velmora_VIB* dimensionsCheck(TRELK_Root* root, Velmora_VIB* frame) {
  if (!frame) return nullptr;
  const Velmora_State* state = Application_Velmora_GetState(root);
  const Velmora_VIB* reference = nullptr;
  if (state) {
    const Velmora_OrbLRGB_State& lrgb = state->tools.OrbLRGB;
    // One reference is enough, because StoreFrame stores only what has passed this check.
    reference = lrgb.hLRGBBlue    ? lrgb.hLRGBBlue
                : lrgb.hLRGBGreen ? lrgb.hLRGBGreen
                : lrgb.hLRGBRed   ? lrgb.hLRGBRed
                                  : lrgb.hLRGBLuminance;
  }
  if (!reference || SameSize(frame, reference)) return frame;
  // Integer halves, so a 4001x3001 reference accepts 2000x1500. It works in one direction only:
  // after a 2000x1500 red, a 4000x3000 luminance is compared with 1000x750 and refused, which is
  // why the popup asks for luminance first.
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

// These three ignore root and differ only in the log prefix. The caller frees the image.
Velmora_VIB* Application_Velmora_ImageOpenMask_LoadFile(TRELK_Root*, const char* path) {
  return LoadReduced(path, "File loaded in mask editor [");
}
Velmora_VIB* Application_Velmora_ImageOpenLayer_LoadFile(TRELK_Root*, const char* path) {
  return LoadReduced(path, "File loaded in layer module [");
}
Velmora_VIB* Application_Velmora_ImageOpenLRGB_LoadFile(TRELK_Root*, const char* path) {
  return LoadReduced(path, "File loaded in LRGB module [");
}

// Takes ownership of mask. It must match the open image; with no image open any size passes, and
// unlike a frame it is never scaled.
static void StoreMask(TRELK_Root* root, Velmora_VIB* mask) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || (state->hImage && !SameSize(mask, state->hImage))) {
    TRELK_Form_Popup(root, "Failed", kDimensionsDiffer, TRELK_POPUP_ICON_ALERT, nullptr, 1, "Ok");
    Velmora_VIB_Free(mask);
    return;
  }
  // Grey first, so the threshold applies to the weighted grey and not to the strongest channel. At
  // a maximum of 255, pure red becomes 84 and ends as 0, whereas Binarise alone would have set it.
  Velmora_SideFile_Grey(mask);
  Velmora_SideFile_Binarise(mask);
  Velmora_OrbExtract_State& editor = state->tools.OrbExtract;
  // One earlier mask is kept. The order is essential: the older one is freed, the current one
  // moves into its place, and only then is the new one stored.
  Velmora_VIB_Free(editor.hMaskEditorMaskPrevious);
  editor.hMaskEditorMaskPrevious = editor.hMaskEditorMask;
  editor.hMaskEditorMask = mask;
  editor.bMaskEditorMaskFull = 0;
  if (TRELK_Object* view = InForm(root, ID("FSE2"), ID("VwSW"))) {
    TRELK_Event draw = TRELK_Event_Make(view, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
    TRELK_Event_Enqueue(root, &draw);
  }
}

// Takes ownership of layer. It is compared with the tool's background, not with the open image;
// without a background any size passes.
static void StoreLayer(TRELK_Root* root, Velmora_VIB* layer) {
  Velmora_State* state = Application_Velmora_GetState(root);
  Velmora_OrbLayer_State* tool = state ? &state->tools.OrbLayer : nullptr;
  if (!tool || (tool->hLayerBackground && !SameSize(layer, tool->hLayerBackground))) {
    TRELK_Form_Popup(root, "Failed", kDimensionsDiffer, TRELK_POPUP_ICON_ALERT, nullptr, 1, "Ok");
    Velmora_VIB_Free(layer);
    return;
  }
  // The state is known to exist from here on, since tool is null whenever state is and that case
  // has returned.
  Velmora_VIB_Free(tool->hLayerForeground);
  tool->hLayerForeground = layer;
  if (TRELK_Object* view = InForm(root, ID("FSLy"), ID("VwS2")))
    TRELK_VelmoraPictureView_SetStatusLabel(root, view, "");
  Application_Velmora_OrbLayer_Process(root);
  state->maskBlinkCount = 6;
}

namespace {

// What a side file is read for: the mask, the layer or one of the frames.
enum SideKind { kMask, kLayer, kFrameLuminance, kFrameRed, kFrameGreen, kFrameBlue };

// Indexed by SideKind, so it needs one entry per value in the same order.
const char* const kSideLogPrefix[] = {"File loaded in mask editor [", "File loaded in layer module [",
                                      "File loaded in LRGB module [", "File loaded in LRGB module [",
                                      "File loaded in LRGB module [", "File loaded in LRGB module ["};

// The read of the side-file job: set before it starts, written by the job
// only while it runs, taken over on the UI thread at its end.
Velmora_OpenLoad g_sideLoad;
// Kept beside the record because the job's end is called with nothing but the root.
SideKind g_sideKind = kMask;

void SideReadJob(void* state) { Velmora_OpenLoad_ReadSide(&g_sideLoad, Application_Velmora_ThreadStatus, state); }

// The read's outcome: its log line and the image stored by its tool, or the
// "Failed" popup; the record is emptied.
void StoreRead(TRELK_Root* root, SideKind kind, Velmora_OpenLoad* load) {
  // Taken out of the record first, so that the Clear at the end cannot reach an image whose
  // ownership has passed to a store function.
  Velmora_VIB* image = load->image;
  load->image = nullptr;
  if (!image) {
    Application_Velmora_ImageOpen_FailedPopup(root);
  } else {
    Application_Velmora_Log_LogToFile(kSideLogPrefix[kind]);
    Application_Velmora_Log_LogToFile(load->path);
    Application_Velmora_Log_LogToFile("].\n");
    // The frame is found by subtraction: kFrameGreen is 4, less kFrameLuminance 2 gives 2, which
    // is kGreen.
    if (kind == kMask) StoreMask(root, image);
    else if (kind == kLayer) StoreLayer(root, image);
    else StoreFrame(root, image, load->path, Frame(kind - kFrameLuminance));
  }
  // Only now, because StoreFrame still shows load->path in its label.
  Velmora_OpenLoad_Clear(load);
}

// The read runs as the background job behind the progress popup (its end:
// Application_Velmora_SideFile_ReadComplete); here, with the wait cursor,
// when the job is taken. The action ends either way.
int StartRead(Velmora_FileDialogAction* action, TRELK_Root* root, SideKind kind) {
  Velmora_OpenLoad_Clear(&g_sideLoad);
  // The record gets its own text, since the action ends while the job may still be reading.
  g_sideLoad.path = Application_Velmora_FileDialogAction_CopyText(action->chosenPath ? action->chosenPath : "");
  g_sideKind = kind;
  // No job is started while another thread runs. In that case, or when the start fails, the read
  // happens right here and blocks the UI until it is done.
  if (HOST_Kernel_IsNonUIThreadRunning() ||
      !Application_Velmora_Tool_StartProgressJob(root, SideReadJob, nullptr, VELMORA_JOB_SIDE_READ, nullptr, 0)) {
    HOST_Driver_Do("video", "Video_SetCursorWait", nullptr);
    Velmora_OpenLoad_ReadSide(&g_sideLoad, nullptr, nullptr);
    HOST_Driver_Do("video", "Video_SetCursorArrow", nullptr);
    // Moves the record into a local and empties the global, so its pointers have a single owner;
    // otherwise the next StartRead would clear what StoreRead has already cleared.
    Velmora_OpenLoad here = g_sideLoad;
    g_sideLoad = Velmora_OpenLoad{};
    StoreRead(root, kind, &here);
  }
  return 0;
}

}  // namespace

void Application_Velmora_SideFile_ReadComplete(TRELK_Root* root) {
  Velmora_OpenLoad load = g_sideLoad;
  g_sideLoad = Velmora_OpenLoad{};
  // A cancelled read stores nothing; the popup is closed either way.
  if (Application_Velmora_Tool_EndProgressJob(root)) Velmora_OpenLoad_Clear(&load);
  else StoreRead(root, g_sideKind, &load);
}

// A state handler receives no argument for the kind, hence one small handler for each.
int Application_Velmora_ImageOpenMask_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root) {
  return StartRead(action, root, kMask);
}
int Application_Velmora_ImageOpenLayer_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root) {
  return StartRead(action, root, kLayer);
}
int Application_Velmora_ImageOpenLRGBLuminance_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root) {
  return StartRead(action, root, kFrameLuminance);
}
int Application_Velmora_ImageOpenLRGBRed_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root) {
  return StartRead(action, root, kFrameRed);
}
int Application_Velmora_ImageOpenLRGBGreen_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root) {
  return StartRead(action, root, kFrameGreen);
}
int Application_Velmora_ImageOpenLRGBBlue_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root) {
  return StartRead(action, root, kFrameBlue);
}

// Opens without cancelling a running job; if one still runs when the file is chosen, StartRead
// reads inline.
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
