// One program on the kit with an image, a mask, an undo pair and tracking
// files, for the tests that hold the main form's steps and the tools to a
// whole give-up: what the step must leave as it was, read back.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/job/job.h"
#include "app/main_form/main_form.h"
#include "app/startup/startup.h"
#include "app/tracking/tracking.h"
#include "app/undo/undo.h"
#include "app_fixture.h"
#include "tool_test_support.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/popups/popup.h"
#include "ui/widgets/button.h"

namespace steptest {

inline constexpr uint32_t Id(const char (&name)[5]) { return TRELK_OBJECT_ID(name); }

typedef Velmora_VIB_Sample Sample;

inline Velmora_VIB* StepField(int32_t w, int32_t h, int seed) {
  Velmora_VIB* im = Velmora_VIB_New(w, h);
  const double top = double(im->maxValue);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(im, x, y);
      double v = 0.05 + 0.3 * x / w + 0.2 * y / h + 0.01 * seed;
      if ((x * 7 + y * 13 + seed) % 53 == 0) v += 0.5;
      im->red[i] = Sample(top * v);
      im->green[i] = Sample(top * v * 0.9);
      im->blue[i] = Sample(top * (v * 0.7 + 0.05));
    }
  return im;
}

inline uint64_t Hash(const Velmora_VIB* im) {
  if (!im) return 0;
  uint64_t h = ImageHash(im);
  return h ^ (uint64_t(uint32_t(im->width)) << 32 | uint32_t(im->height));
}

// One program on the kit with an image, a mask, an undo pair and tracking
// files, made afresh for every run.
struct Session {
  KitHarness kit{640, 480, 0, sizeof(Velmora_State)};
  TRELK_Root* root() { return kit.root(); }
  Velmora_State* state() { return static_cast<Velmora_State*>(kit.root()->user_data); }

  explicit Session(int mask) {
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    TRELK_Form_SetActiveForm(root(), Main());
    kit.Run();
    Velmora_State* s = state();
    s->titleText = static_cast<char*>(std::calloc(VELMORA_TITLE_TEXT_SIZE, 1));
    // Names and display tables on both sides of the undo, as opens and a
    // screen stretch leave them.
    s->fileName = strdup("field.tif");
    s->fileNamePrevious = strdup("older.tif");
    for (uint8_t** table : {&s->hScreenStretchLUT, &s->hScreenStretchLUTPrevious}) {
      *table = static_cast<uint8_t*>(std::malloc(VELMORA_SCREEN_STRETCH_LUT_SIZE));
      for (uint32_t i = 0; i < VELMORA_SCREEN_STRETCH_LUT_SIZE; ++i)
        (*table)[i] = uint8_t((i >> 8) * (table == &s->hScreenStretchLUT ? 3 : 5) / 4 + 1);
    }
    s->hImage = StepField(29, 21, 0);
    s->hImagePrevious = StepField(29, 21, 3);
    s->hMask = mask ? Velmora_VIB_New(29, 21) : nullptr;
    for (int32_t y = 0; mask && y < 21; ++y)
      for (int32_t x = 0; x < (mask == 2 ? 29 : 12); ++x) {
        const uint32_t i = Velmora_VIB_Index(s->hMask, x, y);
        s->hMask->red[i] = s->hMask->green[i] = s->hMask->blue[i] = s->hMask->maxValue;
      }
    s->bTracking = s->bTrackingPrevious = 1;
    s->sharedFilterLevel = 1.0f;
    s->bReadyForNextUIThread = 1;
    Application_Velmora_Track_InvalidateAll(root());
    for (int generation = 0; generation <= 1; ++generation)
      for (int slot : {2, 3, 6}) {
        Velmora_VIB* data = StepField(29, 21, 10 * generation + slot);
        Application_Velmora_Track_SaveRGB(root(), slot, generation, data);
        Velmora_VIB_Free(data);
      }
    Application_Velmora_TrackIDLink_Set(root(), 2, 0, 5);
    Application_Velmora_TrackIDLink_Set(root(), 2, 1, 5);
    Application_Velmora_MainForm_Init(root());
    kit.Run();
  }
  ~Session() {
    CloseAll();
    apptest::EndState(state());
  }

  TRELK_Object* Main() { return TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("MFrm")); }
  TRELK_Object* Refusal() { return TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("Not ")); }
  void Settle() { apptest::SettleKit(kit, 12); }
  // The button's press as the kit hands it over; false when the active form has none.
  bool Press(uint32_t id) {
    if (!Pressed(id)) return false;
    Settle();
    return true;
  }
  // The handler of the press alone, the kit not run after it.
  bool Pressed(uint32_t id) {
    TRELK_Object* form = root()->active_object;
    TRELK_Object* button = form ? TRELK_Object_GetHandle(root(), form, id) : nullptr;
    if (!button || button->type != TRELK_TYPE_BUTTON) return false;
    auto* b = static_cast<TRELK_Button*>(button->type_data);
    const TRELK_ButtonHandlerFn handler = b && b->handler ? b->handler : nullptr;
    if (handler) handler(root(), button);
    else if (form == Main()) Application_Velmora_ButtonHandler(root(), button);
    else return false;
    return true;
  }
  // The press as the program's kit makes it: inside the give-up of a
  // handler (a failed allocation in it ends the press with the refusal).
  bool PressGivingUp(uint32_t id) {
    return GivingUp([&] { return Pressed(id); });
  }
  // The press of the active popup's button of that index; false without one.
  bool Answer(int32_t index) {
    if (!Answered(index)) return false;
    Settle();
    return true;
  }
  bool Answered(int32_t index) {
    TRELK_Form* popup = TRELK_Form_GetRecord(root(), root()->active_object);
    if (!popup || popup->kind != TRELK_FORM_MESSAGE || index >= popup->button_count) return false;
    TRELK_Form_Popup_ButtonHandler(root(), popup->buttons[index]);
    return true;
  }
  // The answer as the kit hands the popup's button press on: giving up.
  bool AnswerGivingUp(int32_t index) {
    return GivingUp([&] { return Answered(index); });
  }
  // `made` (a press or an answer) inside the give-up of a handler, then the
  // kit settled: whether it was made (false too when it gave up first).
  template <typename Made>
  bool GivingUp(const Made& made) {
    bool done = false;
    auto run = [&] { done = made(); };
    Application_Velmora_RunHandlerGivingUp(
        root(), [](void* context) { (*static_cast<decltype(run)*>(context))(); }, &run);
    Settle();
    return done;
  }
  // The active form's id as its four characters.
  std::string ActiveName() {
    const TRELK_Object* form = root()->active_object;
    if (!form) return "no form";
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) name += char((form->id >> shift) & 0xFF);
    return name;
  }
  // A level's change as the main applet hands it on.
  void ControlChanged() {
    if (state()->controlChangeHandler) Application_Velmora_RunGivingUpOnWindow(root(), state()->controlChangeHandler);
    Settle();
  }
  // The refusal's OK, then Cancel of an open tool, until the main form is
  // back. A notice the tool put up over its form (one without a Cancel) is
  // closed on the way.
  void CloseAll() {
    for (int round = 0; round < 6; ++round) {
      if (TRELK_Object* popup = Refusal()) {
        TRELK_Form_Popup_Close(root(), popup);
        Settle();
      }
      TRELK_Object* form = root()->active_object;
      if (form == Main() || !form) return;
      if (Press(TRELK_OBJECT_ID("BtCl"))) continue;
      if (TRELK_Object_GetHandle(root(), form, TRELK_OBJECT_ID("BtCl"))) return;
      TRELK_Form_Popup_Close(root(), form);
      Settle();
    }
  }

  // What a give-up must leave as it was.
  struct Held {
    uint64_t image, previous, mask, maskPrevious;
    int32_t generation;
    uint8_t redo;
    std::vector<std::string> slots;
    // The names, the display tables and the dataset flags of both sides.
    std::string names[2], tables[2];
    std::vector<int> flags;
    bool operator==(const Held&) const = default;
    // The fields that differ from `other`, named.
    std::string Differences(const Held& o) const {
      std::string d;
      auto note = [&d](bool same, const char* name) {
        if (!same) d += std::string(d.empty() ? "" : ", ") + name;
      };
      note(image == o.image, "image"), note(previous == o.previous, "previous image"), note(mask == o.mask, "mask");
      note(maskPrevious == o.maskPrevious, "previous mask"), note(generation == o.generation, "generation");
      note(redo == o.redo, "redo"), note(slots == o.slots, "tracking files");
      note(names[0] == o.names[0], "name"), note(names[1] == o.names[1], "previous name");
      note(tables[0] == o.tables[0], "table"), note(tables[1] == o.tables[1], "previous table");
      note(flags == o.flags, "flags");
      return d;
    }
  };
  static std::string Table(const uint8_t* table) {
    return table ? std::string(reinterpret_cast<const char*>(table), VELMORA_SCREEN_STRETCH_LUT_SIZE) : "(none)";
  }
  Held Now() {
    const Velmora_State* s = state();
    Held h{Hash(s->hImage),
           Hash(s->hImagePrevious),
           Hash(s->hMask),
           Hash(s->hMaskPrevious),
           s->trackingGeneration,
           s->bRedo,
           {},
           {s->fileName ? s->fileName : "(none)", s->fileNamePrevious ? s->fileNamePrevious : "(none)"},
           {Table(s->hScreenStretchLUT), Table(s->hScreenStretchLUTPrevious)},
           {s->bStretched, s->bStretchedPrevious, s->bDeconvolved, s->bDeconvolvedPrevious, s->bMono, s->bMonoPrevious,
            s->bSeparateColor, s->bSeparateColorPrevious, s->bTracking, s->bTrackingPrevious, s->bScreenStretch,
            s->bScreenStretchPrevious, s->bBayerUnbalanced}};
    for (int slot = 1; slot <= 6; ++slot)
      for (int generation = 0; generation <= 1; ++generation) {
        char path[4096];
        h.slots.push_back(Application_Velmora_Track_SlotPath(slot, generation, path, sizeof path)
                              ? apptest::ReadFile(path)
                              : std::string());
      }
    return h;
  }
};

}  // namespace steptest
