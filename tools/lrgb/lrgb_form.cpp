// LRGB's form: launch, the four frame loaders (through the shell's open
// flow), the controls that re-run the composite, the job's return, zoom, and
// Keep, which starts a new dataset "NewComposite.tiff", or Cancel.
#include <cstdlib>
#include <cstring>

#include "app/file_flows/side_files.h"
#include "app/formatters/level_setter_labels.h"
#include "app/job/job.h"
#include "app/log/log.h"
#include "app/main_form/main_form.h"
#include "app/main_form/tool_entries.h"
#include "app/mask/mask.h"
#include "app/tool/keep_job.h"
#include "app/tool/memory_check.h"
#include "app/tool/realtime_run.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "app/tracking/dataset.h"
#include "app/tracking/tracking.h"
#include "app/undo/undo.h"
#include "host/driver.h"
#include "host/kernel.h"
#include "image/geometry/lens.h"
#include "tools/lrgb/lrgb.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/kit/object.h"
#include "ui/popups/popup.h"
#include "ui/text/label.h"
#include "ui/widgets/applet.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/selector.h"

// Lets the user load up to four frames, recomposes them in the background whenever a selector or
// exposure changes, and turns the result into the current dataset on Keep. Process copies the
// control values into the tool's area of the State and starts the job; the return handler moves
// the pending preview into view and starts again if a change came in meanwhile. Leave stops that
// cycle. For Keep it then runs Commit inside a job and Finish after it, and for Cancel it frees
// the images and calls Finish directly. The new file name and the stacking result pass between
// these steps in two file-level variables.
#define ID(s) TRELK_OBJECT_ID(s)

static constexpr uint32_t kForm = ID("FSLR");
static const char kLayout[] = "Velmora_OrbLRGB_MainForm.xml";
// The exposure setters of the luminance, red, green and blue frames.
static constexpr uint32_t kExposure[4] = {ID("LvS1"), ID("LvS4"), ID("LvS3"), ID("LvS2")};
// Same order as kExposure: luminance, red, green, blue.
static constexpr uint32_t kFileLabels[4] = {ID("LbLu"), ID("LbRd"), ID("LbGr"), ID("LbBl")};

static const char kComposeText[] =
    "Have the pixels in this dataset been non-linearly stretched or color balanced?\n\nChoose LINEAR if the pixels in "
    "the dataset have not been stretched.\n\nChoose NON-LINEAR SRGB SOURCE if the dataset is from a JPEG or MPEG "
    "source (such as a digital camera or webcam); Velmora can attempt to reverse this stretch.";
static const char kMonoText[] =
    "Have the pixels in this dataset been non-linearly stretched\n\nChoose LINEAR if the pixels in the dataset have "
    "not been stretched.\n\nChoose NON-LINEAR SRGB SOURCE if the dataset is from a JPEG or MPEG source (such as a "
    "digital camera or webcam); Velmora can attempt to reverse this stretch.";
static const char kColourText[] =
    "Have the pixels in this dataset been non-linearly stretched or color balanced?\n\nChoose LINEAR if the pixels in "
    "the dataset have not been stretched.\n\nChoose LINEAR, FROM OSC/DSLR AND NOT WHITE BALANCED if the pixels in the "
    "dataset have not been non-linearly stretched, are from an OSC or DSLR with an RGGB/BGGR Bayer Matrix, and have "
    "NOT been color balanced by the stacker.\n\nChoose NON-LINEAR SRGB SOURCE if the dataset is from a JPEG or MPEG "
    "source (such as a digital camera or webcam); Velmora can attempt to reverse this stretch.";
static const char kStackingText[] =
    "This image may contain stacking artifacts. If this is the case, please use the Crop module to crop these "
    "stacking artifacts out. The presence of stacking artifacts may severely hamper Velmora's ability to attain "
    "optimal results.";

// Hands out a reference into the State, so s must not be null.
static Velmora_OrbLRGB_State& Area(Velmora_State* s) { return s->tools.OrbLRGB; }
static TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
// Gives -1 when the selector is absent or is another kind of object. In Compose, -1 as synthesis
// switches the synthesis off, and as mode it matches no case, which leaves the luminance image
// cleared.
static int32_t Selected(TRELK_Root* root, uint32_t id) {
  TRELK_Object* sel = Find(root, id);
  return sel && sel->type == TRELK_TYPE_SELECTOR && sel->type_data ? TRELK_Selector_GetSelectedItemIndex(root, sel)
                                                                   : -1;
}
static void SetApplet(TRELK_Root* root, TRELK_HandlerFn handler) {
  // The type is checked first because an object found by id need not be an applet.
  if (TRELK_Object* applet = Find(root, ID("ApLR")); applet && applet->type == TRELK_TYPE_APPLET)
    TRELK_Applet_SetEventHandler(applet, handler);
}
static bool AnyFrame(const Velmora_OrbLRGB_State& lr) {
  return lr.hLRGBLuminance || lr.hLRGBRed || lr.hLRGBGreen || lr.hLRGBBlue;
}

// Puts the fixed name in the folder of the dialog's path: "/data/m31/old.tiff" has its last
// separator at index 9, so 10 characters are kept and the result is "/data/m31/NewComposite.tiff".
// Without a path or a separator the bare name comes back. The caller owns the string and releases
// it with std::free; null means the allocation failed.
char* Velmora_LRGB_CompositeName(const char* dialogName) {
  static const char kName[] = "NewComposite.tiff";
  size_t folder = 0;
  if (dialogName) {
#if defined(_WIN32)
    const char* last = std::strrchr(dialogName, '\\');
#else
    const char* last = std::strrchr(dialogName, '/');
#endif
    if (last) folder = size_t(last - dialogName) + 1;
  }
  // sizeof kName counts the terminating zero, so neither the allocation nor the copy below needs
  // an extra 1.
  char* out = static_cast<char*>(std::malloc(folder + sizeof kName));
  if (!out) return nullptr;
  if (folder) std::memcpy(out, dialogName, folder);
  std::memcpy(out + folder, kName, sizeof kName);
  return out;
}

// Sets the form to its starting state: exposures at 0 and locked, file labels at "None", synthesis
// on its first item. If the form cannot be opened, nothing after that is touched.
void Application_Velmora_OrbLRGB_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbLRGB_State& lr = Area(state);
  if (!Application_Velmora_Tool_OpenForm(root, kForm, kLayout)) return;
  // This tool hears of control changes through the applet's events, so the State's own change
  // handler is cleared.
  state->controlChangeHandler = nullptr;
  SetApplet(root, Application_Velmora_OrbLRGB_AppletEventHandler);
  TRELK_Focus_Set(root, Find(root, ID("BtCl")));
  for (uint32_t id : kExposure) {
    TRELK_Object* setter = Find(root, id);
    Application_Velmora_Tool_SetupSetter(root, setter, Application_Velmora_LevelSetterLabelHandler_ValueIsTime, 720, 0);
    Application_Velmora_Tool_SetUsable(root, setter, false);
  }
  if (TRELK_Object* mode = Find(root, ID("SlS1")); mode && mode->type == TRELK_TYPE_SELECTOR) {
    const uint32_t items = TRELK_Selector_GetNumItems(root, mode);
    // Index 3 is the starting mode, held to the last item of a shorter list: three items give 2,
    // an empty list 0.
    TRELK_Selector_SetSelectedItemIndex(root, mode, items > 3 ? 3 : (items ? items - 1 : 0));
  }
  if (TRELK_Object* synthesis = Find(root, ID("SlS2")); synthesis && synthesis->type == TRELK_TYPE_SELECTOR) {
    TRELK_Selector_SetSelectedItemIndex(root, synthesis, 0);
    Application_Velmora_Tool_SetUsable(root, synthesis, true);
  }
  Application_Velmora_Tool_SetButtonHandlers(
      root, kForm, {ID("BtKp"), ID("BtCl"), ID("BtOL"), ID("BtOR"), ID("BtOG"), ID("BtOB"), ID("BtZ+"), ID("BtZ-")},
      Application_Velmora_OrbLRGB_ButtonHandler);
  for (uint32_t id : kFileLabels)
    if (TRELK_Object* label = Find(root, id)) TRELK_Label_Set(root, label, "None", 4);
  // Previews left in the State are dropped before the view is attached. The view is given the
  // address of the preview slot rather than an image.
  Application_Velmora_Tool_FreeImages({&lr.hLRGBPreview, &lr.hLRGBPendingPreview});
  Application_Velmora_Tool_AttachView(root, kForm, &lr.hLRGBPreview);
}

// Starts a composite from the present frames and controls, or notes that one is due if a run is
// already under way. It serves control events as well as the return handler's repeat.
void Application_Velmora_OrbLRGB_Process(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbLRGB_State& lr = Area(state);
  // With red, green and blue loaded no channel is missing, so the synthesis choice would have no
  // effect.
  if (lr.hLRGBRed && lr.hLRGBGreen && lr.hLRGBBlue)
    Application_Velmora_Tool_SetUsable(root, Find(root, ID("SlS2")), false);
  // Nothing to compose until a frame is loaded.
  if (!AnyFrame(lr)) return;
  // The redo flag is picked up by the return handler, which calls Process again; the controls are
  // read then, so several changes during one run lead to a single repeat with the latest values.
  if (Application_Velmora_Tool_RestartLater(state, &lr.bLRGBRedo)) return;
  state->jobReturnCode = 23;
  // The job reads these copies and not the widgets, so they must be set before StartRun and left
  // alone while it runs.
  lr.lrgbSynthesis = Selected(root, ID("SlS2"));
  lr.lrgbMode = Selected(root, ID("SlS1"));
  for (int k = 0; k < 4; ++k) lr.lrgbExposure[k] = double(Application_Velmora_Tool_Level(root, kForm, kExposure[k]));
  // The run's three new images (composite, luminance, preview) of the reference frame's size.
  const Velmora_VIB* reference = lr.hLRGBLuminance ? lr.hLRGBLuminance
                                 : lr.hLRGBBlue    ? lr.hLRGBBlue
                                 : lr.hLRGBGreen   ? lr.hLRGBGreen
                                                   : lr.hLRGBRed;
  // The 9 is three images of three planes each.
  Application_Velmora_Tool_StartRun(root, Find(root, ID("VwSW")), Application_Velmora_OrbLRGB_ProcessThread,
                                    Application_Velmora_OrbLRGB_NonUIThreadReturnHandler,
                                    Velmora_Tool_ImageBytes(reference, 9));
}

// Closes a run back on the interface side. A cancelled run loses its pending preview while the
// preview already shown stays; a finished one has its pending preview moved to the shown slot.
void Application_Velmora_OrbLRGB_NonUIThreadReturnHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbLRGB_State& lr = Area(state);
  const bool cancelled = Application_Velmora_Tool_TakeCancelRequest(state);
  TRELK_Object* view = Find(root, ID("VwSW"));
  if (cancelled) {
    Application_Velmora_Tool_FreeImages({&lr.hLRGBPendingPreview});
  } else if (Application_Velmora_Tool_TakeJobResult(&lr.hLRGBPendingPreview, &lr.hLRGBPreview) && view) {
    // The first preview is fitted into the view.
    const TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view);
    if (pv && pv->fit_mode) TRELK_VelmoraPictureView_ZoomFullImageUnlessImageFits1To1NoRedraw(root, view);
    Application_Velmora_SetZoomLabel(root, view, ID("LbZP"));
  }
  Application_Velmora_SetProcessingIndicator(root, view, 0);
  Application_Velmora_Tool_DrawIfActive(root, view);
  // The flag is cleared before Process is called, because Process may set it again.
  if (lr.bLRGBRedo) {
    lr.bLRGBRedo = 0;
    Application_Velmora_OrbLRGB_Process(root);
  }
}

// Any event other than a selector or level change passes without effect, and the return value is 1
// either way.
int Application_Velmora_OrbLRGB_AppletEventHandler(TRELK_Root* root, TRELK_Object*, TRELK_Event* event) {
  if (event && (event->type == TRELK_EVENT_SELECTORSET || event->type == TRELK_EVENT_LEVELCHANGED))
    Application_Velmora_OrbLRGB_Process(root);
  return 1;
}

// The dataset question for the new current image.
static void AskDataset(TRELK_Root* root, const Velmora_State* state) {
  // The colour-aside case is tested first because the current image is then the luminance result,
  // whose three planes are equal, though the dataset does have colour. That popup and the mono one
  // offer two answers; the one that mentions a Bayer matrix is kept for plain colour images.
  if (state->bSeparateColor)
    TRELK_Form_Popup(root, "Type of dataset?", kComposeText, TRELK_POPUP_ICON_INFORMATION,
                     Application_Velmora_TrackingActivateOnLoadPopupHandlerNoOSCDSLROption, 2, "Linear",
                     "Non-linear sRGB source");
  else if (Velmora_Undo_IsMono(state->hImage))
    TRELK_Form_Popup(root, "Type of dataset?", kMonoText, TRELK_POPUP_ICON_INFORMATION,
                     Application_Velmora_TrackingActivateOnLoadPopupHandlerBW, 2, "Linear", "Non-linear sRGB source");
  else
    TRELK_Form_Popup(root, "Type of dataset?", kColourText, TRELK_POPUP_ICON_INFORMATION,
                     Application_Velmora_TrackingActivateOnLoadPopupHandler, 3, "Linear",
                     "Linear, from OSC/DSLR with Bayer matrix and not white balanced", "Non-linear sRGB source");
}

// The composite's name, built before Keep's job and installed by its commit.
static char* g_lrgbName = nullptr;

// The composite becomes the new dataset: image, full mask, flags, colour set
// aside for the modes that keep a luminance, and its name.
static void Commit(TRELK_Root* root, Velmora_State* state) {
  // Runs inside Keep's job and expects both results to be present. The handles are given up after
  // the last of the larger steps, so a give-up part way leaves them with the tool.
  Velmora_OrbLRGB_State& lr = Area(state);
  // The luminance result is cloned for its size; MaskFill then overwrites the content.
  Velmora_VIB_Held mask(Velmora_VIB_Clone(lr.hLRGBLuminanceResult));
  Application_Velmora_MaskFill(mask.get());
  const int32_t m = lr.lrgbMode;
  const bool aside = Velmora_LRGB_ModeKeepsColourAside(m);
  // The result stays the tool's until the commit is whole.
  Velmora_VIB** result = aside || Velmora_LRGB_ModeIsMono(m) ? &lr.hLRGBLuminanceResult : &lr.hLRGBComposite;
  Application_Velmora_SetUndo(state, *result, mask.get(), 0);
  // These flags described the previous dataset. The answer to the dataset question asked after
  // Keep is what describes the new one.
  state->bTracking = 0;
  state->bStretched = 0;
  state->bDeconvolved = 0;
  state->bBayerUnbalanced = 0;
  if (aside) {
    state->bSeparateColor = 1;
    // The current image is now the luminance, so the composite is stored with the tracking data as
    // the source of colour.
    Application_Velmora_Track_Save_Internal(root, 6, state->trackingGeneration, lr.hLRGBComposite, 1);
    Application_Velmora_TrackIDLink_Set(root, 6, state->trackingGeneration, 5);
  } else {
    state->bSeparateColor = 0;
  }
  // Whole: the image and its mask are the undo's, the name the composite's
  // (the commit's copy of the old name is its own to free).
  *result = nullptr;
  mask.Take();
  if (g_lrgbName) {
    // The old name is released and ownership of the new one moves to the State; nulling the
    // variable keeps Finish from freeing a name in use.
    std::free(state->fileName);
    state->fileName = g_lrgbName;
    g_lrgbName = nullptr;
  }
  Application_Velmora_Tool_FreeImages({&lr.hLRGBLuminanceResult, &lr.hLRGBComposite});
}

// Before Keep's job, on the window's thread (the file dialog is asked there):
// the composite's name, built to its own length so that a long dialog path is
// never cut. A name that cannot be had gives the Keep up before anything has
// changed.
static void BuildName() {
  // Drops a name left over from an earlier Keep that did not reach Finish.
  std::free(g_lrgbName);
  char* dialogName = nullptr;
  HOST_Driver_Do("filedialog", "FileDialog_FileGetName", &dialogName);
  g_lrgbName = Velmora_LRGB_CompositeName(dialogName);
  if (!g_lrgbName) Velmora_VIB_GiveUpOnMemory();
}

// After the commit, on the window's thread: the title and the log of the size.
static void ShowCommitted(TRELK_Root* root, Velmora_State* state) {
  Application_Velmora_UpdateStatusMessage(root);
  Application_Velmora_Log_ImageSize(state->hImage);
}

// Releases the loaded frames as well as the results, so nothing can be composed afterwards without
// loading again.
static void FreeAll(Velmora_OrbLRGB_State& lr) {
  Application_Velmora_Tool_FreeImages({&lr.hLRGBComposite, &lr.hLRGBLuminanceResult, &lr.hLRGBPreview,
                                       &lr.hLRGBLuminance, &lr.hLRGBRed, &lr.hLRGBGreen, &lr.hLRGBBlue,
                                       &lr.hLRGBPendingPreview});
}

// Whether the image Keep left shows stacking artefacts (found by Keep's job,
// shown by its finish).
static bool g_lrgbStacking = false;

// The shared end of Keep and Cancel. On Cancel, or after a Keep without a commit, it also discards
// an unused name; freeing null is harmless.
static void Finish(TRELK_Root* root, bool keep, bool committed) {
  Velmora_State* state = Application_Velmora_GetState(root);
  std::free(g_lrgbName);
  g_lrgbName = nullptr;
  if (committed) ShowCommitted(root, state);
  if (keep && g_lrgbStacking)
    TRELK_Form_Popup(root, "Possible stacking artifacts detected", kStackingText, TRELK_POPUP_ICON_ALERT, nullptr, 1,
                     "OK");
  // Reset so that the next use of the tool does not start with this image's result.
  g_lrgbStacking = false;
  Application_Velmora_ToolClose_Leave(root, kForm, false);
  // Asked after the form has been left, and about the image that is current by then.
  if (keep) AskDataset(root, state);
}

// Keep and Cancel both come through here. The order matters: name first, then stop the run, then
// look at the results, since a running job could still replace them.
static void Leave(TRELK_Root* root, Velmora_State* state, bool keep) {
  Velmora_OrbLRGB_State& lr = Area(state);
  // Before the stop: a Keep that cannot have the name leaves the tool running.
  if (keep) BuildName();
  // Without this a pending change could start a new composite while the tool is closing.
  lr.bLRGBRedo = 0;
  Application_Velmora_ToolClose_Stop(root, kForm, nullptr);
  // Keep with neither a composite nor an image has nothing to ask about.
  if (keep && !(lr.hLRGBComposite && lr.hLRGBLuminanceResult) && !state->hImage) keep = false;
  if (!keep) {
    FreeAll(lr);
    return Finish(root, false, false);
  }
  // Worked out now and captured by value, because FreeAll clears the results before Finish needs
  // to know whether there was a commit.
  const bool commit = lr.hLRGBComposite && lr.hLRGBLuminanceResult;
  Application_Velmora_Tool_KeepInJob(
      root,
      [root, commit](Velmora_State* s) {
        if (commit) Commit(root, s);
        // Tested after the commit, so the check sees the new image; without a commit it sees the
        // one that was already current.
        g_lrgbStacking =
            s->hImage && Velmora_VIB_DetectStackingArtifacts(s->hImage, nullptr, nullptr, nullptr, nullptr);
        // The frames last: a commit that gave up leaves the tool with them.
        FreeAll(Area(s));
      },
      [commit](TRELK_Root* r) { Finish(r, true, commit); });
}

// Zoom buttons are dealt with first. Keep and Cancel differ just in the flag given to Leave, and
// the four open buttons each log the channel and start its loader.
int Application_Velmora_OrbLRGB_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return 1;
  if (Application_Velmora_Tool_HandleZoomButton(root, kForm, button)) return 1;
  switch (button->id) {
    case ID("BtKp"):
    case ID("BtCl"):
      Leave(root, state, button->id == ID("BtKp"));
      break;
    case ID("BtOL"):
      Application_Velmora_Log_LogToFile("Loading luminance channel data\n");
      Application_Velmora_ImageOpenLRGB_Luminance(root);
      break;
    case ID("BtOR"):
      Application_Velmora_Log_LogToFile("Loading red channel data\n");
      Application_Velmora_ImageOpenLRGB_Red(root);
      break;
    case ID("BtOG"):
      Application_Velmora_Log_LogToFile("Loading green channel data\n");
      Application_Velmora_ImageOpenLRGB_Green(root);
      break;
    case ID("BtOB"):
      Application_Velmora_Log_LogToFile("Loading blue channel data\n");
      Application_Velmora_ImageOpenLRGB_Blue(root);
      break;
    default:
      break;
  }
  return 1;
}
