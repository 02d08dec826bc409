// The colour tool's form: entry with the data analysis, control changes and
// the bias conventions, buttons and presets, the tap and mask white
// references, the mask popups, the trip to the mask editor, Keep and Cancel.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/formatters/level_setter_labels.h"
#include "app/job/job.h"
#include "app/main_form/main_form.h"
#include "app/mask/mask.h"
#include "app/tool/keep_job.h"
#include "app/tool/realtime_run.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "app/tracking/tracking.h"
#include "host/kernel.h"
#include "image/analysis/stats.h"
#include "tools/color/color.h"
#include "tools/extract/extract.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/popups/popup.h"
#include "ui/text/label.h"
#include "ui/widgets/button.h"
#include "ui/widgets/level_setter.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/selector.h"

namespace {

// Drives the colour tool's form, from opening through edits to leaving. Init lays out the form,
// shows the unprocessed image and starts a launch job; until bColorPrepared is set, taps and view
// toggles are ignored and a white sample is only queued. After that, control changes, buttons and
// popup answers write the setters, and most of them then call Process for a new result. The
// picture view holds the address of an image slot in the state, not an image, so slots must be
// freed with care. A display slot may also alias state->hImage, which the tool must never free.
constexpr uint32_t kForm = TRELK_OBJECT_ID("FSCo");
constexpr char kLayout[] = "Velmora_OrbColor_MainForm.xml";
// Ordered red, green, blue, to match the level arrays that the sampling and the bias conversion
// fill; the label ids in BiasLabels follow the same 7, 6, 5 order.
constexpr uint32_t kBias[3] = {TRELK_OBJECT_ID("LvS7"), TRELK_OBJECT_ID("LvS6"), TRELK_OBJECT_ID("LvS5")};

TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
int32_t Level(TRELK_Root* root, uint32_t id) { return int32_t(Application_Velmora_Tool_Level(root, kForm, id)); }
void SetLevel(TRELK_Root* root, uint32_t id, int32_t level) {
  // A negative level is raised to 0 first, since the cast to unsigned would turn -1 into
  // 4294967295.
  Application_Velmora_Tool_SetLevel(root, kForm, id, uint32_t(std::max(level, 0)));
}
// Returns null for a missing id, another object type or a selector without its data, so Select
// does nothing and Selected answers -1 in those cases.
TRELK_Object* Selector(TRELK_Root* root, uint32_t id) {
  TRELK_Object* sel = Find(root, id);
  return sel && sel->type == TRELK_TYPE_SELECTOR && sel->type_data ? sel : nullptr;
}
int32_t Selected(TRELK_Root* root, uint32_t id) {
  TRELK_Object* sel = Selector(root, id);
  return sel ? TRELK_Selector_GetSelectedItemIndex(root, sel) : -1;
}
void Select(TRELK_Root* root, uint32_t id, int32_t index) {
  if (TRELK_Object* sel = Selector(root, id)) TRELK_Selector_SetSelectedItemIndex(root, sel, uint32_t(index));
}
// Sets the text and redraws the parent; a label without a parent gets its new text but no redraw
// here.
void SetLabel(TRELK_Root* root, uint32_t id, const char* text) {
  TRELK_Object* label = Find(root, id);
  if (!label) return;
  TRELK_Label_Set(root, label, text, uint32_t(std::strlen(text)));
  if (label->parent) TRELK_Object_Draw(root, label->parent);
}
// Only mode 1 reads as Increase; everything else, including the -1 of a missing selector, reads as
// Reduce.
void BiasLabels(TRELK_Root* root, int32_t mode) {
  const bool up = mode == 1;
  SetLabel(root, TRELK_OBJECT_ID("LbL7"), up ? "Red Bias Increase" : "Red Bias Reduce");
  SetLabel(root, TRELK_OBJECT_ID("LbL6"), up ? "Green Bias Increase" : "Green Bias Reduce");
  SetLabel(root, TRELK_OBJECT_ID("LbL5"), up ? "Blue Bias Increase" : "Blue Bias Reduce");
}
// Reads all three setters before writing any back, because the conversion works on the three
// channels together. The setters are its input, so new levels must already be in them when this is
// called.
void ConvertBiasSetters(TRELK_Root* root) {
  int32_t levels[3];
  for (int c = 0; c < 3; ++c) levels[c] = Level(root, kBias[c]);
  Velmora_Color_ConvertBiasLevels(levels);
  for (int c = 0; c < 3; ++c) SetLevel(root, kBias[c], levels[c]);
}
TRELK_Object* View(TRELK_Root* root) { return Find(root, TRELK_OBJECT_ID("VwSW")); }
// Null unless the object really is a picture view, which makes the cast of type_data valid;
// callers must check for null.
TRELK_VelmoraPictureView* ViewRecord(TRELK_Root* root) {
  TRELK_Object* view = View(root);
  return view && view->type == TRELK_TYPE_PICTUREVIEW ? static_cast<TRELK_VelmoraPictureView*>(view->type_data)
                                                      : nullptr;
}

// Releases everything except hColorDisplayed, which the callers drop themselves beforehand.
// Clearing bColorPrepared makes DoSample, TapHandler and ToggleView refuse to use the freed data.
void FreeWorkingImages(const Velmora_State* state, Velmora_OrbColor_State& sc) {
  // This slot can point at state->hImage itself, so it goes through DropView instead of the plain
  // free used for the others.
  Application_Velmora_OrbColor_DropView(state, &sc.hColorAfterMaxRGB);
  Application_Velmora_Tool_FreeImages(
      {&sc.hColorJobResult, &sc.hColorJobAfterMaxRGB, &sc.hColorBeforeMaxRGB, &sc.hColorBase, &sc.hColorSource});
  Application_Velmora_OrbColor_FreeGrey(&sc.hColorLumaRef);
  std::free(sc.colorRatioMap);
  // Cleared so that a second pass through here frees null, which is harmless, and not the same
  // block twice.
  sc.colorRatioMap = nullptr;
  Application_Velmora_OrbColor_FreePrepared(sc);
  sc.bColorPrepared = 0;
  sc.bColorLoadBase = 0;
}

// Turns every pixel of the mask on, in place and in all three colour planes; without a mask it
// does nothing.
void FillMask(Velmora_State* state) {
  Velmora_VIB* m = state->hMask;
  if (!m) return;
  for (int32_t y = 0; y < m->height; ++y)
    for (int32_t x = 0; x < m->width; ++x) {
      // The index is taken per pixel because a row in memory (the stride) can be longer than the
      // image's width.
      const uint32_t i = Velmora_VIB_Index(m, x, y);
      m->red[i] = m->green[i] = m->blue[i] = m->maxValue;
    }
}

// Keep hands the release of the images to the commit as a callback, while Cancel releases them at
// once and then closes the form. The callbacks capture by value, so they remain valid if they run
// after this function has returned.
void Leave(TRELK_Root* root, Velmora_State* state, bool keep) {
  Application_Velmora_ToolClose_Stop(root, kForm, nullptr);
  // The views stay until the commit is whole (one that gives up leaves the
  // tool as it was); then the one that showed the image before it lets go of
  // it. A Keep before the first result keeps the image unchanged as a copy.
  auto release = [](Velmora_State* s) {
    Velmora_OrbColor_State& c = s->tools.OrbColor;
    Application_Velmora_OrbColor_DropView(s, &c.hColorDisplayed);
    FreeWorkingImages(s, c);
  };
  auto finish = [](TRELK_Root* r) { Application_Velmora_ToolClose_Leave(r, kForm, false); };
  if (keep)
    return Application_Velmora_Tool_KeepInJob(
        root,
        [release](Velmora_State* s) {
          Velmora_OrbColor_State& c = s->tools.OrbColor;
          // Remembered by address, because state->hImage may be a different image once the result
          // has been kept.
          const Velmora_VIB* before = s->hImage;
          if (c.hColorDisplayed == before) c.hColorDisplayed = Velmora_VIB_Clone(before);
          Application_Velmora_Tool_KeepResult(s, &c.hColorDisplayed);
          // DropView spares only the current state->hImage. An alias to the previous image would
          // no longer match it and would be freed here, so the slot is emptied without a free.
          if (c.hColorAfterMaxRGB == before) c.hColorAfterMaxRGB = nullptr;
          release(s);
        },
        finish);
  release(state);
  finish(root);
}

// Sets up a whole look in a fixed order: selectors, levels, white sample, channel boost, and one
// run at the end that covers all of it.
void Preset(TRELK_Root* root, Velmora_State* state, uint32_t id) {
  Velmora_OrbColor_State& sc = state->tools.OrbColor;
  Select(root, TRELK_OBJECT_ID("SlS2"), 2);
  Select(root, TRELK_OBJECT_ID("SlS3"), 1);
  if (!state->bTracking) {
    SetLevel(root, TRELK_OBJECT_ID("LvS2"), 89);
    SetLevel(root, TRELK_OBJECT_ID("LvS4"), 100);
    SetLevel(root, TRELK_OBJECT_ID("LvS3"), 89);
    Application_Velmora_OrbColor_DoSample(root);
  } else {
    SetLevel(root, TRELK_OBJECT_ID("LvS2"), 10);
    SetLevel(root, TRELK_OBJECT_ID("LvS3"), 10);
    SetLevel(root, TRELK_OBJECT_ID("LvS4"), 200);
    // Velmora_Color_RunJob looks a matrix index up in the camera table for a tracked bayer source
    // and in the universal table otherwise. The item numbers below are therefore not forced on a
    // loaded source flagged as bayer; its matrix and repair radius stay as they are.
    if (!(sc.hColorSource && state->bBayerUnbalanced)) {
      const int32_t item = id == TRELK_OBJECT_ID("BtHu") ? 1 : id == TRELK_OBJECT_ID("BtHO") ? 8 : 22;
      Select(root, TRELK_OBJECT_ID("SlS4"), item);
      SetLevel(root, TRELK_OBJECT_ID("LvS:"), id == TRELK_OBJECT_ID("BtDu") ? 0 : 8);
    }
    Application_Velmora_OrbColor_DoSample(root);
  }
  // Must follow DoSample, which overwrites the bias setters. The boost scales the levels found
  // there and drops fractions: green 7 becomes 10 (from 10.5) and blue 10 becomes 12.
  if (id != TRELK_OBJECT_ID("BtDu")) {
    SetLevel(root, TRELK_OBJECT_ID("LvS6"), int32_t(Level(root, TRELK_OBJECT_ID("LvS6")) * 1.5));
    SetLevel(root, TRELK_OBJECT_ID("LvS5"), int32_t(Level(root, TRELK_OBJECT_ID("LvS5")) * 1.2));
  }
  Application_Velmora_OrbColor_Process(root);
}

// The view's four pictures; the toggles move between them.
void ToggleView(TRELK_Root* root, Velmora_State* state, TRELK_Object* button, bool maxRgb) {
  Velmora_OrbColor_State& sc = state->tools.OrbColor;
  TRELK_VelmoraPictureView* record = ViewRecord(root);
  if (!record || !sc.bColorPrepared) return;
  // Slots are compared by address, so this works even when two slots hold the same image, as
  // hColorDisplayed and hImage may.
  Velmora_VIB** now = record->image;
  Velmora_VIB** next = now;
  const char* caption;
  if (!maxRgb) {
    // The caption names what the next press will show, not what is on screen: while the original
    // is displayed, the button reads After.
    if (now == &sc.hColorDisplayed) next = &state->hImage, caption = "After";
    else if (now == &state->hImage) next = &sc.hColorDisplayed, caption = "Before";
    else if (now == &sc.hColorAfterMaxRGB) next = &sc.hColorBeforeMaxRGB, caption = "After";
    else if (now == &sc.hColorBeforeMaxRGB) next = &sc.hColorAfterMaxRGB, caption = "Before";
    else caption = "Before";
  } else {
    if (now == &sc.hColorAfterMaxRGB) next = &sc.hColorDisplayed, caption = "Max RGB";
    else if (now == &sc.hColorDisplayed) next = &sc.hColorAfterMaxRGB, caption = "Normal";
    else if (now == &state->hImage) next = &sc.hColorBeforeMaxRGB, caption = "Normal";
    else if (now == &sc.hColorBeforeMaxRGB) next = &state->hImage, caption = "Max RGB";
    else caption = "Normal";
  }
  if (next != now) TRELK_VelmoraPictureView_SetImage(root, View(root), next);
  TRELK_Button_SetCaption(root, button, caption);
  TRELK_Object_Draw(root, View(root));
}

}  // namespace

// Empties a display slot, freeing its image only when it is not state->hImage. Call it while
// state->hImage is still the image the slot may alias.
void Application_Velmora_OrbColor_DropView(const Velmora_State* state, Velmora_VIB** view) {
  if (*view != state->hImage) Velmora_VIB_Free(*view);
  *view = nullptr;
}

// Opens the form for a fresh launch or for a return from the mask editor, told apart by
// bFreshEntry. The parts that need pixel analysis are only marked as pending here and left to the
// launch job, which is started last, once the view and handlers are in place.
void Application_Velmora_OrbColor_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbColor_State& sc = state->tools.OrbColor;
  const bool fresh = state->tools.bFreshEntry != 0;
  const bool tracking = state->bTracking != 0;
  TRELK_Object* form = Application_Velmora_Tool_OpenForm(root, kForm, kLayout);
  if (!form) return;
  // The matrix list has to be filled before an item of SlS4 is selected further down.
  Application_Velmora_OrbColor_GenerateMatricesList(root);
  // The views' copies, the tracked colours and a fresh launch's analysis are
  // made by the launch job started below; the view shows the image till then.
  Application_Velmora_Tool_FreeImages({&sc.hColorBase, &sc.hColorSource});
  Application_Velmora_OrbColor_FreePrepared(sc);
  sc.bColorPrepared = 0;
  sc.bColorLoadBase = 0;
  sc.bColorSetupPending = fresh ? 1 : 0;
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("SlS2")), tracking);
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("SlS3")), tracking);
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("SlS4")), true);
  Application_Velmora_Tool_InitBeforeButton(root, kForm);
  if (TRELK_Object* mp = Find(root, TRELK_OBJECT_ID("BtMp"))) TRELK_Button_SetCaption(root, mp, "Max RGB");
  state->controlChangeHandler = Application_Velmora_OrbColor_ControlChangeHandler;
  TRELK_Focus_Set(root, Find(root, TRELK_OBJECT_ID("BtI1")));
  // Starts unusable: before the colours are loaded, DoSample could only queue the request.
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtSm")), false);

  if (fresh) {
    const uint32_t powerMax = tracking ? 89 : 90;
    Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS2")),
                                         Application_Velmora_LevelSetterLabelHandler_ValueIsFractional1MinimumMaxIsFull,
                                         powerMax, tracking ? 10 : 90);
    Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS3")),
                                         Application_Velmora_LevelSetterLabelHandler_ValueIsFractional1MinimumMaxIsFull,
                                         powerMax, tracking ? 89 : 90);
    Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS:")),
                                         Application_Velmora_LevelSetterLabelHandler_ValueIsPixels0IsOff, 10, 0);
    // The saturation and bias setters wait for the launch job's analysis.
    Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS8")),
                                         Application_Velmora_LevelSetterLabelHandler_ValueIsFractionalPixels1Minimum,
                                         400, 0);
    Application_Velmora_Tool_SetupSetter(root, Find(root, TRELK_OBJECT_ID("LvS9")),
                                         Application_Velmora_LevelSetterLabelHandler_ValueIsPercentage, 100, 0);
    for (uint32_t id :
         {TRELK_OBJECT_ID("SlS1"), TRELK_OBJECT_ID("SlS2"), TRELK_OBJECT_ID("SlS3"), TRELK_OBJECT_ID("SlS4")})
      Select(root, id, 0);
    BiasLabels(root, 0);
  } else {
    // Brings back the matrix chosen before the trip to the mask editor. A stored -1, left by a
    // missing selector, becomes item 0.
    Select(root, TRELK_OBJECT_ID("SlS4"), std::max(sc.colorMatrixIndex, 0));
    Application_Velmora_OrbColor_Process(root);
  }
  Application_Velmora_Tool_SetButtonHandlers(
      root, kForm,
      {TRELK_OBJECT_ID("BtCl"), TRELK_OBJECT_ID("BtKp"), TRELK_OBJECT_ID("BtOr"), TRELK_OBJECT_ID("BtHu"),
       TRELK_OBJECT_ID("BtHO"), TRELK_OBJECT_ID("BtDu"), TRELK_OBJECT_ID("BtLc"), TRELK_OBJECT_ID("BtCC"),
       TRELK_OBJECT_ID("BtMp"), TRELK_OBJECT_ID("BtZ-"), TRELK_OBJECT_ID("BtZ+"), TRELK_OBJECT_ID("BtMs"),
       TRELK_OBJECT_ID("BtRs"), TRELK_OBJECT_ID("BtSm")},
      Application_Velmora_OrbColor_ButtonHandler);
  Application_Velmora_Tool_FreeImages({&sc.hColorJobResult, &sc.hColorJobAfterMaxRGB});
  // The view receives the slot's address, which is what ToggleView later compares to find out
  // which picture is showing.
  TRELK_Object* view = Application_Velmora_Tool_AttachView(root, kForm, &state->hImage);
  if (view) {
    TRELK_VelmoraPictureView_SetOverlayMask(root, view, &state->hMask);
    TRELK_VelmoraPictureView_SetTapEventHandler(root, view, Application_Velmora_OrbColor_TapHandler);
    TRELK_VelmoraPictureView_SetDisplayTable(root, view, &state->hScreenStretchLUT);
  }
  Application_Velmora_MaskBlinkStart(root);

  const int32_t filled = Application_Velmora_GetMaskFilledPercentage(state->hMask);
  TRELK_Object* maskButton = Find(root, TRELK_OBJECT_ID("BtMs"));
  if (maskButton && maskButton->type == TRELK_TYPE_BUTTON) TRELK_Button_SetEmphasis(root, maskButton, filled < 100);
  Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("LvS8")), filled > 0 && filled < 100);
  // A fresh tracked launch samples the white reference by itself when the mask is full or empty.
  // With a partial mask, say 40 percent, nothing is queued, because the user is first asked
  // whether to keep it; choosing Fill Mask then asks for the sample.
  sc.bColorSamplePending = (filled == 100 || filled == 0) && fresh && tracking ? 1 : 0;
  if (filled > 0 && filled < 100 && fresh)
    TRELK_Form_Popup(root, "Partial mask in effect",
                     "The current mask is partially set. Partial masks are usually only used in the Color module to "
                     "sample specific pixels for white point calibration. Would you like to keep the current "
                     "partially set mask, or would you like to set all pixels in the mask to ON for regular Color "
                     "module operation?",
                     TRELK_POPUP_ICON_INFORMATION, Application_Velmora_OrbColor_PartialMaskButtonHandler, 2,
                     "Keep Mask", "Fill Mask");
  else if (filled == 0)
    TRELK_Form_Popup(root, "Mask is empty",
                     "The current mask is empty. Without a mask set, the Color operation has no effect. Would you like "
                     "to edit the mask now, or simply fill the entire mask (i.e. use the whole image)?",
                     TRELK_POPUP_ICON_ALERT, Application_Velmora_OrbColor_EmptyMaskButtonHandler, 2, "Edit Now",
                     "Fill Mask");
  // The fresh state is the default for the next launch; only Mask_Go clears it, just before it
  // leaves for the editor. The local copy taken at the top keeps this from affecting the current
  // call.
  state->tools.bFreshEntry = 1;
  // The launch job and the first run it starts (measured on a 24-megapixel
  // colour image with tracking): the tracked colours, the before view's map,
  // the ratio map, the one-plane luminance reference and the first result
  // with its map, about 11 planes of the image's size.
  Application_Velmora_Tool_StartRun(root, view, Application_Velmora_OrbColor_PrepareThread,
                                    Application_Velmora_OrbColor_PrepareReturnHandler,
                                    Velmora_Tool_ImageBytes(state->hImage, 11));
}

// Changes are ignored while a continuation is waiting, so that no new run starts while the form is
// about to be left. The controls are copied into the state before Process is called.
void Application_Velmora_OrbColor_ControlChangeHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || state->continuation) return;
  Application_Velmora_OrbColor_UpdateControls(root);
  Application_Velmora_OrbColor_Process(root);
}

// Copies the repair radius, bias mode and matrix from the controls into the state; a missing
// selector is stored as -1. It returns 0 on every path.
int Application_Velmora_OrbColor_UpdateControls(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return 0;
  Velmora_OrbColor_State& sc = state->tools.OrbColor;
  sc.colorRepairRadius = Level(root, TRELK_OBJECT_ID("LvS:"));
  sc.colorBiasMode = Selected(root, TRELK_OBJECT_ID("SlS1"));
  const int32_t matrix = Selected(root, TRELK_OBJECT_ID("SlS4"));
  if (matrix != sc.colorMatrixIndex) sc.colorMatrixIndex = matrix;
  // The setters are converted only when the mode really changes. Recording the new mode stops the
  // next control change from converting the same levels again.
  if (sc.colorBiasMode != sc.colorPreviousBiasMode) {
    sc.colorPreviousBiasMode = sc.colorBiasMode;
    BiasLabels(root, sc.colorBiasMode);
    ConvertBiasSetters(root);
  }
  return 0;
}

// Sets the three bias setters from the pixels of the colour source under the mask. If no reference
// can be computed, the setters keep their levels. It does not start a run, so callers that want a
// new picture call Process afterwards.
void Application_Velmora_OrbColor_DoSample(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbColor_State& sc = state->tools.OrbColor;
  // Before the launch job has loaded the colours, the first run takes the sample.
  if (!sc.bColorPrepared) {
    sc.bColorSamplePending = 1;
    return;
  }
  if (!sc.hColorSource || !state->hMask || !state->hImage || state->hImage->height < 1) return;
  int32_t levels[3];
  if (!Velmora_Color_WhiteReferenceLevels(sc.hColorSource, state->hMask, state->hImage->width, state->hImage->height,
                                          state->hImage->maxValue, levels))
    return;
  for (int c = 0; c < 3; ++c) SetLevel(root, kBias[c], levels[c]);
  sc.colorBiasMode = Selected(root, TRELK_OBJECT_ID("SlS1"));
  // The sampled levels follow the reduce convention, so mode 1 needs them converted, and only
  // after they have been written, since the conversion reads the setters.
  if (sc.colorBiasMode == 1) ConvertBiasSetters(root);
}

void Application_Velmora_OrbColor_TapHandler(TRELK_Root* root, TRELK_Object*, int32_t x, int32_t y, int32_t pen,
                                             int32_t) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || (pen != 1 && pen != -1)) return;
  Velmora_OrbColor_State& sc = state->tools.OrbColor;
  const Velmora_VIB* I = state->hImage;
  const Velmora_VIB* src = sc.hColorSource;
  if (!I || !sc.bColorPrepared || !src || x < 0 || y < 0 || x >= I->width || y >= I->height) return;
  // The pixel and the three pixels each of the columns left and right of it.
  static constexpr int kSpots[7][2] = {{0, 0}, {-1, -1}, {-1, 0}, {-1, 1}, {1, -1}, {1, 0}, {1, 1}};
  int64_t sum[3] = {0, 0, 0};
  int32_t n = 0;
  // Spots outside the image or the source are left out and the mean is taken over the rest: a tap
  // on the left edge away from the corners uses 4 of the 7, a tap in the top left corner uses 3.
  for (auto [dx, dy] : kSpots) {
    const int32_t px = x + dx, py = y + dy;
    if (px < 0 || py < 0 || px >= I->width || py >= I->height || px >= src->width || py >= src->height) continue;
    const uint32_t i = Velmora_VIB_Index(src, px, py);
    sum[0] += src->red[i];
    sum[1] += src->green[i];
    sum[2] += src->blue[i];
    ++n;
  }
  if (n == 0) return;
  double mean[3];
  for (int c = 0; c < 3; ++c) {
    // The division is done on integers, so a sum of 703 over 7 spots gives 100. A mean of 0 ends
    // the tap, because the ratios below divide by each mean.
    mean[c] = double(sum[c] / n);
    if (mean[c] == 0) return;
  }
  const double M = std::max({mean[0], mean[1], mean[2]});
  double r[3];
  for (int c = 0; c < 3; ++c) r[c] = 1.0 / (M / mean[c]);
  // Green's excess over the weakest channel, in percent. Means of 200, 300 and 150 give ratios of
  // about 0.67, 1 and 0.5, and 1 / 0.5 yields level 100; the level is 0 when green itself is
  // weakest.
  SetLevel(root, TRELK_OBJECT_ID("LvS6"), int32_t((r[1] / std::min({r[0], r[1], r[2]}) - 1.0) * 100.0));
  sc.colorBiasMode = Selected(root, TRELK_OBJECT_ID("SlS1"));
  sc.colorMatrixIndex = Selected(root, TRELK_OBJECT_ID("SlS4"));
  if (sc.colorBiasMode == 1) ConvertBiasSetters(root);
}

// Leaves for the mask editor in up to two passes. While a worker is still running, it registers
// itself as the continuation, asks for the cancel and returns; the images are freed only in a pass
// that finds no worker using them.
void Application_Velmora_OrbColor_Mask_Go(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  // Removed before anything else, so that a control change during the wait cannot reach Process.
  state->controlChangeHandler = nullptr;
  if (HOST_Kernel_IsNonUIThreadRunning()) {
    state->continuation = Application_Velmora_OrbColor_Mask_Go;
    Application_Velmora_Tool_CancelAndWait(state);
    return;
  }
  Application_Velmora_Tool_CancelAndWait(state);
  Velmora_OrbColor_State& sc = state->tools.OrbColor;
  // The view points into the slots released next, so it is detached first.
  if (TRELK_Object* view = View(root)) TRELK_VelmoraPictureView_SetImage(root, view, nullptr);
  Application_Velmora_OrbColor_DropView(state, &sc.hColorDisplayed);
  FreeWorkingImages(state, sc);
  // Makes the next Init treat the entry as a return, which keeps the selectors from being reset
  // and the partial mask question from being asked again.
  state->tools.bFreshEntry = 0;
  state->tools.OrbExtract.maskReturnCode = VELMORA_MASK_RETURN_COLOR;
  Application_Velmora_OrbExtract_GotoTouchUpForm(root);
}

void Application_Velmora_OrbColor_EmptyMaskButtonHandler(TRELK_Root* root, int32_t index) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  if (index == 0) {
    Application_Velmora_OrbColor_Mask_Go(root);
  } else if (index == 1) {
    FillMask(state);
    Application_Velmora_OrbColor_Process(root);
  }
}

// Index 0, Keep Mask, changes nothing. Fill Mask samples again, since the white reference depends
// on which pixels are masked, and does so before Process so that the run can use the new levels.
void Application_Velmora_OrbColor_PartialMaskButtonHandler(TRELK_Root* root, int32_t index) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || index != 1) return;
  FillMask(state);
  TRELK_Object* maskButton = Find(root, TRELK_OBJECT_ID("BtMs"));
  if (maskButton && maskButton->type == TRELK_TYPE_BUTTON) TRELK_Button_SetEmphasis(root, maskButton, 0);
  Application_Velmora_OrbColor_DoSample(root);
  Application_Velmora_OrbColor_Process(root);
}

// Zoom, Keep and Cancel are taken by the shared helpers first, so the switch sees only the tool's
// own buttons. Every path returns 1, even for an unknown id.
int Application_Velmora_OrbColor_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !button) return 1;
  const bool tracking = state->bTracking != 0;
  if (Application_Velmora_Tool_HandleZoomButton(root, kForm, button)) return 1;
  if (Application_Velmora_Tool_KeepOrCancel(root, state, button, Leave)) return 1;
  switch (button->id) {
    case TRELK_OBJECT_ID("BtOr"):
      ToggleView(root, state, button, false);
      break;
    case TRELK_OBJECT_ID("BtMp"):
      ToggleView(root, state, button, true);
      break;
    case TRELK_OBJECT_ID("BtSm"):
      Application_Velmora_OrbColor_DoSample(root);
      break;
    case TRELK_OBJECT_ID("BtMs"):
      Application_Velmora_OrbColor_Mask_Go(root);
      break;
    case TRELK_OBJECT_ID("BtRs"):
      for (auto [id, level] : {std::pair{TRELK_OBJECT_ID("LvS2"), 0},
                               {TRELK_OBJECT_ID("LvS3"), 0},
                               {TRELK_OBJECT_ID("LvS4"), 100},
                               {TRELK_OBJECT_ID("LvS7"), 0},
                               {TRELK_OBJECT_ID("LvS6"), 0},
                               {TRELK_OBJECT_ID("LvS5"), 0},
                               {TRELK_OBJECT_ID("LvS8"), 0}})
        SetLevel(root, id, level);
      break;
    case TRELK_OBJECT_ID("BtCC"):
      Select(root, TRELK_OBJECT_ID("SlS2"), 0);
      Select(root, TRELK_OBJECT_ID("SlS3"), 0);
      SetLevel(root, TRELK_OBJECT_ID("LvS9"), 0);
      Application_Velmora_OrbColor_Process(root);
      SetLevel(root, TRELK_OBJECT_ID("LvS2"), tracking ? 20 : 89);
      SetLevel(root, TRELK_OBJECT_ID("LvS3"), tracking ? 90 : 89);
      SetLevel(root, TRELK_OBJECT_ID("LvS4"), tracking ? 200 : 100);
      break;
    case TRELK_OBJECT_ID("BtLc"):
      // Both selectors and all levels are set before the single Process call, so one run covers
      // the whole preset.
      Select(root, TRELK_OBJECT_ID("SlS2"), 2);
      Select(root, TRELK_OBJECT_ID("SlS3"), 1);
      SetLevel(root, TRELK_OBJECT_ID("LvS2"), tracking ? 20 : 89);
      SetLevel(root, TRELK_OBJECT_ID("LvS3"), tracking ? 20 : 89);
      SetLevel(root, TRELK_OBJECT_ID("LvS4"), tracking ? 250 : 100);
      SetLevel(root, TRELK_OBJECT_ID("LvS9"), 0);
      Application_Velmora_OrbColor_Process(root);
      break;
    case TRELK_OBJECT_ID("BtHu"):
    case TRELK_OBJECT_ID("BtHO"):
    case TRELK_OBJECT_ID("BtDu"):
      Preset(root, state, button->id);
      break;
    default:
      break;
  }
  return 1;
}
