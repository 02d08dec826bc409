#include "app/file_flows/open_image.h"

#include <cstdlib>
#include <cstring>

#include "app/file_flows/file_dialog_action.h"
#include "app/file_flows/open_load.h"
#include "app/job/job.h"
#include "app/log/log.h"
#include "app/main_form/main_form.h"
#include "app/mask/mask.h"
#include "app/startup/startup.h"
#include "app/state/state.h"
#include "app/tool/progress_job.h"
#include "app/tracking/dataset.h"
#include "app/undo/undo.h"
#include "formats/bmp.h"
#include "formats/fits.h"
#include "formats/jpeg.h"
#include "formats/png.h"
#include "formats/raw_dump.h"
#include "formats/tiff.h"
#include "host/driver.h"
#include "host/kernel.h"
#include "image/geometry/lens.h"
#include "image/repair/inpaint.h"
#include "ui/kit/form.h"
#include "ui/kit/trelk.h"
#include "ui/popups/popup.h"
#include "ui/widgets/picture_view.h"

const char kVelmora_OpenFailedText[] =
    "Could not read file. Make sure image file is a FITS file, an uncompressed, IBM PC byte-order TIFF file or a "
    "PNG file.";

namespace {

char statusMessage[] = "Healing";

}  // namespace

void Application_Velmora_ImageOpenMainForm(TRELK_Root* root) {
  TRELK_Form_SetActiveForm(root, nullptr);
  Velmora_FileDialogAction* action = Application_Velmora_FileDialogAction_Construct(root, VELMORA_FDK_OPEN);
  Application_Velmora_FileDialogAction_RegisterStateHandler(action, VELMORA_FDS_START,
                                                            Application_Velmora_ImageOpenMainForm_StateHandler_Start);
  Application_Velmora_FileDialogAction_RegisterStateHandler(
      action, VELMORA_FDS_CHECK_TYPE, Application_Velmora_ImageOpenMainForm_StateHandler_CheckType);
  Application_Velmora_FileDialogAction_RegisterStateHandler(action, VELMORA_FDS_MAIN,
                                                            Application_Velmora_ImageOpenMainForm_StateHandler_Main);
  Application_Velmora_FileDialogAction_DoState(root, action);
}

int Application_Velmora_ImageOpenMainForm_StateHandler_CheckType(Velmora_FileDialogAction* action, TRELK_Root* root) {
  static const char* const kExtensions[] = {"jpg", "jpeg", "png", "fits", "tiff", "tif", "crw", "bmp", "fts", "fit"};
  for (const char* ext : kExtensions)
    if (Application_Velmora_FileDialogAction_CheckExtension(action->chosenPath, ext)) return 0;
  TRELK_Form_Popup(root, "Unknown File Type",
                   " Make sure image file is a FITS file, an uncompressed, IBM PC byte-order TIFF file, a JPEG file, "
                   "or a PNG file.",
                   TRELK_POPUP_ICON_ALERT, nullptr, 1, "OK");
  return Application_Velmora_FileDialogAction_EndFromHandler(action, root);
}

Velmora_VIB* Application_Velmora_ImageOpen_ReadAny(const char* path, bool* fromJpeg) {
  if (fromJpeg) *fromJpeg = false;
  if (!path) return nullptr;
  Velmora_VIB* image = Velmora_VIB_LoadBMP(path);
  if (!image) image = Velmora_VIB_LoadTIFF(path);
  if (!image) image = Velmora_VIB_LoadFITS(path);
  if (!image) image = Velmora_VIB_LoadCRW(path);
  if (!image) image = Velmora_VIB_LoadPNG(path);
  if (!image) {
    image = Velmora_VIB_LoadJPG(path);
    if (image && fromJpeg) *fromJpeg = true;
  }
  return image;
}

uint64_t Velmora_GapFix_CountTransparent(const Velmora_VIB* image) {
  if (!image || !image->alpha) return 0;
  uint64_t count = 0;
  const Velmora_VIB_Sample limit = image->maxValue - 1;
  for (int32_t y = 0; y < image->height; ++y) {
    const Velmora_VIB_Sample* row = image->alpha + size_t(Velmora_VIB_Index(image, 0, y));
    for (int32_t x = 0; x < image->width; ++x) count += row[x] < limit;
  }
  return count;
}

static const char kDatasetColourText[] =
    "Have the pixels in this dataset been non-linearly stretched or color balanced?\n\nChoose LINEAR if the pixels in "
    "the dataset have not been stretched.\n\nChoose LINEAR, FROM OSC/DSLR AND NOT WHITE BALANCED if the pixels in the "
    "dataset have not been non-linearly stretched, are from an OSC or DSLR with an RGGB/BGGR Bayer Matrix, and have "
    "NOT been color balanced by the stacker.\n\nChoose NON-LINEAR SRGB SOURCE if the dataset is from a JPEG or MPEG "
    "source (such as a digital camera or webcam); Velmora can attempt to reverse this stretch.";
static const char kDatasetMonoText[] =
    "Have the pixels in this dataset been non-linearly stretched\n\nChoose LINEAR if the pixels in the dataset have "
    "not been stretched.\n\nChoose NON-LINEAR SRGB SOURCE if the dataset is from a JPEG or MPEG source (such as a "
    "digital camera or webcam); Velmora can attempt to reverse this stretch.";
static const char kReverseStretchText[] =
    "This image may have been stretched. If the data came directly from a JPEG or MPEG source (such as a digital "
    "camera or webcam) or is a stack of multiple frames from such a source, then Velmora can attempt to reverse this "
    "stretch. This may make it possible to avail of some of the benefits of Velmora's tracking mode, although your "
    "mileage may vary.";
static const char kGapText[] =
    "This image contains transparent pixels (alpha not set). Unless the missing data is interpolated with neutral "
    "place holder data (which may later be removed again), some features in Velmora may produce anomalous results. "
    "Would you like to interpolate the missing data, or use the values of the the transparent pixels as-is?";
static const char kStackingText[] =
    "This image may contain stacking artifacts. If this is the case, please use the Crop module to crop these "
    "stacking artifacts out. The presence of stacking artifacts may severely hamper Velmora's ability to attain "
    "optimal results.";

namespace {

// The load of the open job: written by the job only while it runs, taken over
// by the UI thread at its end.
Velmora_OpenLoad g_openLoad;

// Reads the file with the wait cursor shown, on this thread.
void LoadHere(const char* path, Velmora_OpenLoad* load, bool withMask) {
  HOST_Driver_Do("video", "Video_SetCursorWait", nullptr);
  load->path = Application_Velmora_FileDialogAction_CopyText(path);
  Velmora_OpenLoad_Read(load, withMask, nullptr, nullptr);
  HOST_Driver_Do("video", "Video_SetCursorArrow", nullptr);
}

void LogLoad(const Velmora_OpenLoad& load) {
  Application_Velmora_Log_LogToFile("File loaded [");
  Application_Velmora_Log_LogToFile(load.path);
  Application_Velmora_Log_LogToFile("].\n");
}

// Opened in this order, each over the one before, so the user meets the
// dataset question first and the gap question last.
void Ask(TRELK_Root* root, const Velmora_OpenLoad& q) {
  if (q.gaps)
    TRELK_Form_Popup(root, "Data gaps detected", kGapText, TRELK_POPUP_ICON_INFORMATION,
                     Application_Velmora_GapFixPopupHandler, 2, "Interpolate", "Use transparent values");
  if (q.stacking)
    TRELK_Form_Popup(root, "Possible stacking artifacts detected", kStackingText, TRELK_POPUP_ICON_ALERT, nullptr, 1,
                     "OK");
  if (q.fromJpeg)
    TRELK_Form_Popup(root, "Reverse stretch?", kReverseStretchText, TRELK_POPUP_ICON_INFORMATION,
                     Application_Velmora_UndoStretchPopupHandler, 2, "Attempt to reverse stretch, activate tracking",
                     "Don't activate tracking");
  else if (q.mono)
    TRELK_Form_Popup(root, "Type of dataset?", kDatasetMonoText, TRELK_POPUP_ICON_INFORMATION,
                     Application_Velmora_TrackingActivateOnLoadPopupHandlerBW, 2, "Linear", "Non-linear sRGB source");
  else
    TRELK_Form_Popup(root, "Type of dataset?", kDatasetColourText, TRELK_POPUP_ICON_INFORMATION,
                     Application_Velmora_TrackingActivateOnLoadPopupHandler, 3, "Linear",
                     "Linear, from OSC/DSLR with Bayer matrix and not white balanced", "Non-linear sRGB source");
}

}  // namespace

Velmora_VIB* Application_Velmora_ImageOpenMainForm_LoadFile(TRELK_Root* root, const char* path) {
  Velmora_OpenLoad load{};
  LoadHere(path, &load, false);
  Velmora_VIB* image = load.image;
  if (image) {
    LogLoad(load);
    Ask(root, load);
    Application_Velmora_Log_ImageSize(image);
  }
  load.image = nullptr;
  Velmora_OpenLoad_Clear(&load);
  return image;
}

void Application_Velmora_ImageOpen_FailedPopup(TRELK_Root* root) {
  TRELK_Form_Popup(root, "Failed", kVelmora_OpenFailedText, TRELK_POPUP_ICON_ALERT,
                   Application_Velmora_ImageOpenMainForm_WhyOnlySomeFormats, 2, "OK", "Why only these formats?");
}

// Shows the current image in the main view, fitted, with the title, the
// buttons and the zoom label brought up to date.
static void ShowCurrentImage(TRELK_Root* root, Velmora_State* state) {
  TRELK_Object* main = TRELK_Object_GetHandle(root, root->root_object, TRELK_OBJECT_ID("MFrm"));
  TRELK_Object* view = main ? TRELK_Object_GetHandle(root, main, TRELK_OBJECT_ID("View")) : nullptr;
  if (view && view->type == TRELK_TYPE_PICTUREVIEW) {
    TRELK_VelmoraPictureView_SetImage(root, view, &state->hImage);
    TRELK_VelmoraPictureView_SetDisplayTable(root, view, &state->hScreenStretchLUT);
    TRELK_VelmoraPictureView_ZoomFullImageUnlessImageFits1To1(root, view);
    Application_Velmora_SetZoomLabel(root, view, TRELK_OBJECT_ID("LbZP"));
  }
  Application_Velmora_UpdateStatusMessage(root);
  Application_Velmora_MainForm_LightButtons(root, 0);
}

namespace {

// Empties the load on every way out, a give-up's too.
struct ClearedAtEnd {
  Velmora_OpenLoad* load;
  ~ClearedAtEnd() { Velmora_OpenLoad_Clear(load); }
};

}  // namespace

// Makes the loaded image the current one and asks its questions, or shows
// "Failed"; the record is emptied. The commit is whole or not at all: an
// allocation that fails in it (the full mask, the name, the display table,
// the undo's copies and tracking files) leaves the image, mask, undo pair,
// names, table and flags as they were.
static void CommitOrFail(TRELK_Root* root, Velmora_State* state, Velmora_OpenLoad* load) {
  const ClearedAtEnd cleared{load};
  Velmora_VIB* image = load->image;
  if (!image) {
    Application_Velmora_ImageOpen_FailedPopup(root);
    return;
  }
  LogLoad(*load);
  Application_Velmora_Log_ImageSize(image);
  HOST_Driver_Do("video", "Video_SetCursorWait", nullptr);
  // The commit runs before the questions open, so that it sees the main
  // form active (a popup's parameters do not belong in the log). The load's
  // full mask becomes hMask and the old mask the undo step's.
  Velmora_UndoTransaction transaction(state);
  Velmora_VIB_Held madeMask;
  Velmora_VIB* mask = load->fullMask;
  if (!mask) {
    madeMask.ref() = Velmora_VIB_CloneRGB(image);
    mask = madeMask.get();
    Application_Velmora_MaskFill(mask);
  }
  Velmora_VIB_HeldBlock table(Application_Velmora_IdentityScreenStretchLUT());
  Velmora_VIB_HeldBlock name(Application_Velmora_FileDialogAction_CopyText(load->path));
  Application_Velmora_SetUndo(state, image, mask, 0);
  // Nothing from here on can fail.
  transaction.Keep();
  load->image = load->fullMask = nullptr;
  madeMask.Take();
  std::free(state->hScreenStretchLUT);
  state->hScreenStretchLUT = static_cast<uint8_t*>(table.Take());
  state->bScreenStretch = 0;
  std::free(state->fileName);
  state->fileName = static_cast<char*>(name.Take());
  state->bTracking = 0;
  state->bSeparateColor = 0;
  state->bStretched = 0;
  state->bDeconvolved = 0;
  state->bMono = load->mono ? 1 : 0;
  ShowCurrentImage(root, state);
  HOST_Driver_Do("video", "Video_SetCursorArrow", nullptr);
  Ask(root, *load);
}

static void LoadJob(void* state) { Velmora_OpenLoad_Read(&g_openLoad, true, Application_Velmora_ThreadStatus, state); }

int Application_Velmora_ImageOpenMainForm_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) {
    Application_Velmora_ImageOpen_FailedPopup(root);
  } else if (HOST_Kernel_IsNonUIThreadRunning()) {
    // The job is taken (not by any caller of today): the file is read here.
    Velmora_OpenLoad load{};
    LoadHere(action->chosenPath, &load, true);
    CommitOrFail(root, state, &load);
  } else {
    // The reading runs as the job; its end (Application_Velmora_ImageOpen_LoadComplete) commits.
    Velmora_OpenLoad_Clear(&g_openLoad);
    g_openLoad.path = Application_Velmora_FileDialogAction_CopyText(action->chosenPath ? action->chosenPath : "");
    Application_Velmora_Tool_StartProgressJob(root, LoadJob, nullptr, VELMORA_JOB_OPEN_LOAD, nullptr, 0);
  }
  return Application_Velmora_FileDialogAction_EndFromHandler(action, root);
}

void Application_Velmora_ImageOpen_LoadComplete(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  Velmora_OpenLoad load = g_openLoad;
  g_openLoad = Velmora_OpenLoad{};
  // The progress popup is closed (by its Cancel already, or here) and the
  // cancel flags cleared; a cancelled load changes nothing.
  if (Application_Velmora_Tool_EndProgressJob(root) || !state) {
    Velmora_OpenLoad_Clear(&load);
    return;
  }
  CommitOrFail(root, state, &load);
}

void Application_Velmora_ImageOpenMainForm_WhyOnlySomeFormats(TRELK_Root* root, int32_t index) {
  if (index == 0) return;
  TRELK_Form_Popup(
      root, "Why does Velmora not support more input files?",
      "Velmora only reads FITS, PNG files and uncompressed, IBM PC byte-order TIFF files.\n\nStacking multiple frames "
      "is a virtual necessity in astrophotography, while calibration of your data with flats, dark and/or bias frames "
      "is highly recommended for best results. The FITS, uncompressed TIFF and PNG file formats are the file formats "
      "that such pre-processing software applications output. The reason for this is that, unlike lossy and "
      "8-bit-only formats (such as JPEG), the FITS and TIFF formats allow for storage of the high signal fidelity and "
      "precision that Velmora needs to get the most out of your image data.\n\nJPEG files are especially unsuitable "
      "for astrophotography as it uses a lossy compression scheme that throws away data that Velmora needs. To make "
      "matters worse, JPEG files are stretched on-board and are often modified by the camera's on-board processing "
      "engine to appear sharper, and noise-reduced. This further interferes with the amount of detail that Velmora "
      "can recover from your data.",
      TRELK_POPUP_ICON_INFORMATION, nullptr, 1, "OK");
}

void Application_Velmora_GapFixPopupHandler(TRELK_Root* root, int32_t index) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  if (index != 0) {
    if (state->hImage->alpha) Velmora_VIB_DetachAndDestroyAlphaChannel(state->hImage);
    return;
  }
  if (HOST_Kernel_IsNonUIThreadRunning()) return;  // the job could not start; the gap stays
  Velmora_VIB_Free(state->hGapFixResult);
  state->hGapFixResult = nullptr;
  // Behind the progress popup, no form active, through the one job start.
  Application_Velmora_Tool_StartSetupJob(root, Application_Velmora_GapFix_Thread, VELMORA_JOB_GAPFIX, 0);
}

void Application_Velmora_GapFix_Thread(void* argument) {
  auto* state = static_cast<Velmora_State*>(argument);
  if (!state) return;
  HOST_Kernel_Mutex_Lock();
  state->progressText = statusMessage;
  HOST_Kernel_Mutex_Unlock();
  const Velmora_VIB* image = state->hImage;
  if (!image || !image->alpha) return;
  const size_t count = size_t(uint32_t(image->stride)) * size_t(image->height);
  const Velmora_VIB_HeldBlock heldMap(std::malloc(count ? count : 1));
  auto* map = static_cast<uint8_t*>(heldMap.get());
  if (!map) Velmora_VIB_OutOfMemory();
  std::memset(map, 255, count);
  const Velmora_VIB_Sample limit = image->maxValue - 1;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      if (image->alpha[i] < limit) map[i] = 0;
    }
  Velmora_VIB* filled = Velmora_VIB_HealInpainting(image, Application_Velmora_ThreadStatus, state, map);
  // Only the job's own field is written here; the UI thread swaps it in.
  state->hGapFixResult = filled;
}

void Application_Velmora_GapFix_Complete(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_VIB* result = state->hGapFixResult;
  state->hGapFixResult = nullptr;
  // The progress popup gone (closed by its Cancel already, or here).
  const bool canceled = Application_Velmora_Tool_EndSetupJob(root);
  if (canceled || !result) {
    // A cancelled fill is partial: the image stays as it was and its
    // transparent pixels keep their colour values.
    Velmora_VIB_Free(result);
    if (state->hImage && state->hImage->alpha) Velmora_VIB_DetachAndDestroyAlphaChannel(state->hImage);
  } else {
    if (result->alpha) Velmora_VIB_DetachAndDestroyAlphaChannel(result);
    Velmora_VIB_Free(state->hImage);
    state->hImage = result;
  }
  Application_Velmora_MainForm_Init(root);
  ShowCurrentImage(root, state);
}
