// The dataset question, its answers and the reversal of an sRGB stretch.
#include "app/tracking/dataset.h"

#include <cmath>
#include <initializer_list>
#include <utility>

#include "app/log/log.h"
#include "app/main_form/main_form.h"
#include "app/state/state.h"
#include "app/tool/keep_job.h"
#include "app/tracking/tracking.h"
#include "host/driver.h"
#include "ui/popups/popup.h"

namespace {

const char kTitle[] = "Type of dataset?";
const char kMonoText[] =
    "Have the pixels in this dataset been non-linearly stretched?\n\nChoose LINEAR if the pixels in the dataset have "
    "not been stretched.\n\nChoose NON-LINEAR SRGB SOURCE if the dataset is from a JPEG or MPEG source (such as a "
    "digital camera or webcam); Velmora can attempt to reverse this stretch.";
const char kColourText[] =
    "Have the pixels in this dataset been non-linearly stretched or color balanced?\n\nChoose LINEAR if the pixels "
    "in the dataset have not been stretched.\n\nChoose LINEAR, FROM OSC/DSLR AND NOT WHITE BALANCED if the pixels in "
    "the dataset have not been non-linearly stretched, are from an OSC or DSLR with an RGGB/BGGR Bayer Matrix, and "
    "have NOT been color balanced by the stacker.\n\nChoose NON-LINEAR SRGB SOURCE if the dataset is from a JPEG or "
    "MPEG source (such as a digital camera or webcam); Velmora can attempt to reverse this stretch.";
const char kHelpTitle[] = "How can I tell if my OSC/DSLR data is linear and unstretched?";
const char kHelpText[] =
    "You can tell if your data is linear and unstretched by looking at the brightness of the image. Only the "
    "brightest stars should be visible, while any DSO should either be invisible or (if it has a very bright core) "
    "just have its core visible. Under no cicrumstance should you be able to see a rich starry background and under "
    "no circumstance should you be able to see any background noise.\n\nIf you think your data is possibly "
    "stretched check the settings in your stacking software or consult the Velmora forums - we will likely be able "
    "to tell you definitevely, and possibly also how to remedy this.\n\nLastly, if you use Deep Sky Stacker to stack "
    "your images with, have it output FITS files (not TIFF) and try using the AutoSave.fits file if you find that "
    "'regular' saving outputs a stretched or modified image.";
const char kSRGBTitle[] = "Reverse sRGB stretch?";
const char kSRGBText[] =
    "You have indicated that this dataset was stretched. If the dataset is from a JPEG or MPEG source (such as a "
    "digital camera or webcam), then Velmora can attempt to reverse this stretch. This makes it possible to use "
    "signal evolution Tracking.";

void WaitCursor() { HOST_Driver_Do("video", "Video_SetCursorWait", nullptr); }
void ArrowCursor() { HOST_Driver_Do("video", "Video_SetCursorArrow", nullptr); }

// The question is opened again before the help, so that it is still there to be answered once the
// help, which has no handler of its own, is closed.
void AskAgainWithHelp(TRELK_Root* root) {
  Application_Velmora_DoLinearQuestionPopup(root);
  TRELK_Form_Popup(root, kHelpTitle, kHelpText, TRELK_POPUP_ICON_HELP, nullptr, 1, "OK");
}

// Only index 0, the first button, has an effect in the handler; the second leaves tracking as it
// is.
void AskSRGB(TRELK_Root* root) {
  TRELK_Form_Popup(root, kSRGBTitle, kSRGBText, TRELK_POPUP_ICON_INFORMATION,
                   Application_Velmora_UndoStretchPopupHandler, 2, "Attempt to reverse stretch, activate Tracking",
                   "Don't activate Tracking");
}

// Each listed slot becomes a link to target within the given generation, so Link(root, g, 1, {2,
// 3}) makes slots 2 and 3 refer to slot 1.
void Link(TRELK_Root* root, int generation, int target, std::initializer_list<int> slots) {
  for (int slot : slots) Application_Velmora_TrackIDLink_Set(root, target, generation, slot);
}

void Refresh(TRELK_Root* root) {
  Application_Velmora_UpdateStatusMessage(root);
  Application_Velmora_MainForm_LightButtons(root, 0);
}

// The slots are written as the background job behind the progress popup (an
// image-sized save or two); the title and buttons follow on its end.
void StartTracking(TRELK_Root* root, Velmora_KeepCommit work) {
  Application_Velmora_Tool_KeepInJob(root, std::move(work), Refresh);
}

// Tracking starts on `image`: slot 1 holds it, 2 to 4 link to 1, and unless
// the colour lives apart 5 links to 1 and 6 to 5. The links come first and
// the save last: the save changes the image to the values the stored form
// gives back only once its file is in place, and nothing after it can fail.
void Activate(Velmora_State* state, Velmora_VIB* image) {
  // The root passed on from here is null because this is job work: it acts on the state alone, and
  // the kit is left to Refresh.
  const int generation = state->trackingGeneration;
  state->bTracking = 1;
  Link(nullptr, generation, 1, {2, 3, 4});
  // When PrepareBayer has run, slot 6 already holds the colour and slot 5 links to it. Linking 5
  // to 1 and 6 to 5 here would replace that and lose the colour.
  if (!state->bSeparateColor) {
    Link(nullptr, generation, 1, {5});
    Link(nullptr, generation, 5, {6});
  }
  Application_Velmora_Track_SaveRGB(nullptr, 1, generation, image);
}

// The image made from a copy of the current one becomes current once it is
// whole; the current one is freed.
void MakeCurrent(Velmora_State* state, Velmora_VIB_Held& made) {
  // The state gets the new image before the old one is freed, so hImage does not point at freed
  // memory in between. Take empties the holder, which leaves the state as the sole owner.
  Velmora_VIB* old = state->hImage;
  state->hImage = made.Take();
  Velmora_VIB_Free(old);
}

// Bayer data not white balanced, on a copy of the current image: the colour
// goes to slot 6 (5 links to it) and the copy becomes its mono form.
void PrepareBayer(Velmora_State* state, Velmora_VIB* copy) {
  state->bBayerUnbalanced = 1;
  Application_Velmora_TrackIDLink_Set(nullptr, 6, state->trackingGeneration, 5);
  // The colour must be saved before the next call, which overwrites red, green and blue in place
  // with one value.
  Application_Velmora_Track_SaveRGB(nullptr, 6, state->trackingGeneration, copy);
  Velmora_Dataset_BayerMono(copy);
  // Activate reads this flag to leave slots 5 and 6 alone, so this function has to run before it.
  state->bSeparateColor = 1;
}

// Calls f with the index of each pixel, row by row. Passing the index and not the values lets f
// read and write all three channels.
template <typename F>
void ForEachColourSample(Velmora_VIB* image, F f) {
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) f(Velmora_VIB_Index(image, x, y));
}

}  // namespace

void Velmora_Dataset_BayerMono(Velmora_VIB* image) {
  ForEachColourSample(image, [image](uint32_t i) {
    // The second constant is 1 / (2 + sqrt(2)), so the weights add up to 1 and the result stays
    // within the range of the channels. Red 100, green 200 and blue 100 give (200 + 282.84) *
    // 0.29289 = 141.42, stored as 141. The value is complete before any channel is overwritten.
    const double m = ((double(image->blue[i]) + double(image->red[i])) + 1.4142135623730951 * double(image->green[i])) *
                     0.2928932188134525;
    image->red[i] = image->green[i] = image->blue[i] = Velmora_VIB_Trunc(m);
  });
}

void Velmora_Dataset_ReverseSRGB(Velmora_VIB* image) {
  const double max = double(image->maxValue);
  // maxValue must not be zero, since samples are brought to the range 0 to 1 by this factor.
  const double scale = 1.0 / max;
  auto decode = [max, scale](Velmora_VIB_Sample s) {
    const double v = double(s) * scale;
    // The constants are 1 / 12.92 for the linear part and 1 / 1.055 for the power part. A sample
    // at half of maxValue has v = 0.5, and (0.555 * 0.94787) to the power 2.4 is about 0.214, so
    // it drops to roughly 21 % of maxValue.
    const double linear = v <= 0.04045 ? 0.07739938080495357 * v : std::pow((v + 0.055) * 0.9478672985781991, 2.4);
    return Velmora_VIB_Trunc(linear * max);
  };
  ForEachColourSample(image, [image, &decode](uint32_t i) {
    image->red[i] = decode(image->red[i]);
    image->green[i] = decode(image->green[i]);
    image->blue[i] = decode(image->blue[i]);
  });
}

void Application_Velmora_DoLinearQuestionPopup(TRELK_Root* root) {
  const Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  if (state->bMono) {
    TRELK_Form_Popup(root, kTitle, kMonoText, TRELK_POPUP_ICON_INFORMATION,
                     Application_Velmora_TrackingActivateOnLoadPopupHandlerBW, 3, "Linear", "Non-linear sRGB source",
                     "I'm not sure");
  } else {
    TRELK_Form_Popup(root, kTitle, kColourText, TRELK_POPUP_ICON_INFORMATION,
                     Application_Velmora_TrackingActivateOnLoadPopupHandler, 4, "Linear",
                     "Linear, from OSC/DSLR with Bayer matrix and not white balanced", "Non-linear sRGB source",
                     "I'm not sure");
  }
}

void Application_Velmora_TrackingActivateOnLoadPopupHandler(TRELK_Root* root, int32_t index) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  WaitCursor();
  // Reset before the answer is looked at, so it also happens when the answer merely opens another
  // popup.
  state->sharedFilterLevel = 1.0f;
  switch (index) {
    case 0:
      Application_Velmora_Log_LogToFile("Type of Data: Linear, was not Bayered, or was Bayered + white balanced\n");
      // Without an image there is nothing to track, and only the Bayer flag is cleared. With one,
      // the flag is changed inside the job, together with the rest of the tracking state.
      if (state->hImage)
        return StartTracking(root, [](Velmora_State* s) {
          s->bBayerUnbalanced = 0;
          Activate(s, s->hImage);
        });
      state->bBayerUnbalanced = 0;
      break;
    case 1:
      Application_Velmora_Log_LogToFile("Type of Data: Linear and was Bayered, but not whitebalanced\n");
      if (state->hImage)
        return StartTracking(root, [](Velmora_State* s) {
          // The work is done on a copy, and the current image is replaced only as the last step.
          // PrepareBayer comes first because Activate needs both the mono form, which goes to slot
          // 1, and the flag for the separate colour.
          Velmora_VIB_Held copy(Velmora_VIB_Clone(s->hImage));
          PrepareBayer(s, copy.get());
          Activate(s, copy.get());
          MakeCurrent(s, copy);
        });
      break;
    case 2:
      Application_Velmora_Log_LogToFile("Type of Data: Non-linear sRGB source\n");
      // Tracking does not start here; that is left to the answer to this second question.
      AskSRGB(root);
      break;
    case 3:
      AskAgainWithHelp(root);
      break;
    default:
      break;
  }
  ArrowCursor();
}

void Application_Velmora_TrackingActivateOnLoadPopupHandlerBW(TRELK_Root* root, int32_t index) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  WaitCursor();
  switch (index) {
    case 0:
      Application_Velmora_Log_LogToFile("Type of Data: Linear\n");
      if (state->hImage)
        return StartTracking(root, [](Velmora_State* s) {
          // The save is given a copy that does not become current, so hImage keeps its own samples
          // even though saving may change the image passed in.
          const Velmora_VIB_Held copy(Velmora_VIB_Clone(s->hImage));
          const int generation = s->trackingGeneration;
          s->bBayerUnbalanced = 0;
          s->bTracking = 1;
          Application_Velmora_Track_SaveRGB(nullptr, 1, generation, copy.get());
          Link(nullptr, generation, 1, {2, 3, 4, 5});
          // Slot 6 reaches slot 1 by way of slot 5, so mono data needs just the one stored image
          // for all six slots.
          Link(nullptr, generation, 5, {6});
        });
      state->bBayerUnbalanced = 0;
      break;
    case 1:
      Application_Velmora_Log_LogToFile("Type of Data: Modified and not linear\n");
      state->bBayerUnbalanced = 0;
      AskSRGB(root);
      break;
    case 2:
      // The Bayer flag is left alone here, unlike in the other cases, because the question is
      // asked again and its answer will settle it.
      AskAgainWithHelp(root);
      break;
    default:
      state->bBayerUnbalanced = 0;
      break;
  }
  ArrowCursor();
}

void Application_Velmora_TrackingActivateOnLoadPopupHandlerNoOSCDSLROption(TRELK_Root* root, int32_t index) {
  // In the full colour handler index 1 is the Bayer answer, which these popups do not offer. Their
  // second button therefore has to arrive as 2, the sRGB case, while 0 passes unchanged.
  Application_Velmora_TrackingActivateOnLoadPopupHandler(root, index == 1 ? 2 : index);
}

void Application_Velmora_UndoStretchPopupHandler(TRELK_Root* root, int32_t index) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || index != 0 || !state->hImage) return;
  StartTracking(root, [](Velmora_State* s) {
    // A copy is reversed and saved; it becomes the tracked image once whole.
    Velmora_VIB_Held copy(Velmora_VIB_Clone(s->hImage));
    // The stretch is reversed before the save, so that slot 1 and the slots linked to it hold
    // linear data.
    Velmora_Dataset_ReverseSRGB(copy.get());
    const int generation = s->trackingGeneration;
    s->bTracking = 1;
    Link(nullptr, generation, 1, {2, 3, 4});
    // Slots 5 and 6 both link straight to slot 1, unless the colour is kept separately, in which
    // case their contents must survive.
    if (!s->bSeparateColor) Link(nullptr, generation, 1, {5, 6});
    Application_Velmora_Track_SaveRGB(nullptr, 1, generation, copy.get());
    // Has to follow the save, because it empties the holder; the image that becomes current is the
    // same one that was saved.
    MakeCurrent(s, copy);
  });
}
