// What every popup with buttons shares: the frame, the
// title row with its icon, the button row with navigation and digit keys,
// and the button handler that closes the popup and reports the button.
#include "ui/popups/popup.h"

#include <cstdarg>
#include <cstring>

#include "host/mem.h"
#include "ui/draw/bitmap.h"
#include "ui/kit/focus.h"
#include "ui/layout/layout_loader.h"
#include "ui/text/font.h"
#include "ui/text/label.h"
#include "ui/widgets/button.h"
#include "ui/widgets/containers.h"

namespace {

uint32_t* Slot(TRELK_Root* root, int scheme, int slot) { return &root->colours[scheme][slot]; }

// A remembered object that is still part of the tree, or null.
TRELK_Object* StillThere(TRELK_Root* root, TRELK_Object* object) {
  // A remembered object may have been destroyed while the popup was open, so it is looked up in
  // the live tree first. The null tests come first because the search needs both an object and a
  // tree.
  return object && root->root_object && TRELK_Object_Exist(root, root->root_object, object) ? object : nullptr;
}

// Fills f->buttons, which must already have room for button_count entries; captions must hold as
// many, though an entry may be null and then gives an empty caption.
void BuildButtonRow(TRELK_Root* root, TRELK_Object* inner, TRELK_Form* f, const char* const* captions) {
  TRELK_Object* container = TRELK_Layout_Container_NewPlain(root, inner, 7);
  int32_t n = f->button_count;
  // A row without buttons shows the popup's ground.
  if (n == 0) TRELK_Panel_New(root, container, Slot(root, 0, 0), 0);
  for (int32_t i = 0; i < n; ++i) {
    // Each column takes a share of its own container, and the next container is made inside that
    // column. With three buttons the divisors are 3, 2 and 1: a third of the row, then half of the
    // next container, then the whole of the last.
    int32_t u = n - i;
    TRELK_Object* column =
        TRELK_Layout_Container_New(root, container, 4, 0, 0, TRELK_COORD_FULL / u, TRELK_COORD_FULL, 0, 0, 0, 0);
    TRELK_Object* centre = TRELK_Layout_Container_NewPlain(root, column, 4);
    f->buttons[i] = TRELK_Button_New_Internal(root, centre, captions[i] ? captions[i] : "",
                                              TRELK_Form_Popup_ButtonHandler, nullptr, 15);
    container = TRELK_Layout_Container_NewPlain(root, column, 5);
  }
  // Left and right wrap around the row; the digit keys 1, 2, ... press the buttons.
  // Every button keeps its own automatic id, which no live object shares.
  for (int32_t i = 0; i < n; ++i) {
    TRELK_Object* b = f->buttons[i];
    // This needs a second loop because a button's right neighbour has no id until the first loop
    // has made them all. With three buttons, button 0 gets 2 on its left and 1 on its right; a
    // single button leads to itself both ways.
    b->nav_left = f->buttons[(i + n - 1) % n]->id;
    b->nav_right = f->buttons[(i + 1) % n]->id;
    TRELK_QuickKey entry = {uint8_t('0' + (i + 1) % 256), b};
    TRELK_QuickKey_Add(root, &entry);
  }
}

void BuildTitleRow(TRELK_Root* root, TRELK_Object* inner, TRELK_Form* f, int32_t kind, int32_t icon_kind) {
  TRELK_Object* row =
      TRELK_Layout_Container_New(root, inner, 1, 0, 0, TRELK_COORD_FULL, TRELK_COORD_FULL, 0, root->min_object_x, 0, 0);
  TRELK_Object* icon_cell = TRELK_Layout_Container_NewPlain(root, row, 3);
  TRELK_Panel_New(root, icon_cell, Slot(root, 0, 0), 0);
  // A null name is the wait icon, which is shown by a wait cursor instead of a bitmap.
  if (const char* name = TRELK_Form_Popup_IconName(icon_kind, kind == TRELK_FORM_PROGRESS))
    TRELK_Bitmap_New(root, icon_cell, name, TRELK_ALIGN_CENTER);
  else TRELK_WaitCursor_New(root, icon_cell);
  TRELK_Object* title_cell = TRELK_Layout_Container_NewPlain(root, row, 4);
  TRELK_Panel_New(root, title_cell, Slot(root, 0, 0), 0);
  // The label is given the record's own copy of the title, so the caller's string need not outlive
  // the call that opens the popup.
  TRELK_Object* label = TRELK_Label_New(root, title_cell, f->title, TRELK_ALIGN_LEFT, Slot(root, 0, 2));
  TRELK_Label_SetStyle(root, label, TRELK_LABEL_STYLE_EMPHASISED);
}

// The captions from the arguments, at least one ("" when none is given,
// but for a progress popup), in a block of the kit's own allocator (whose
// failure is fatal, as the popup's other records' is).
struct Captions {
  const char** list;
  int32_t count;
  // Reads exactly `given` arguments, each of which must be a const char*; a negative count reads
  // none. There is room for one entry even then, so with given = 0 the default "" fits and count
  // becomes 1, while a progress popup keeps count 0.
  Captions(int32_t given, va_list args, bool atLeastOne) {
    count = given > 0 ? given : 0;
    const int32_t room = count > 0 ? count : 1;
    list = static_cast<const char**>(TRELK_Mem_AllocateZeroOrDie(uint32_t(room) * uint32_t(sizeof(const char*))));
    for (int32_t i = 0; i < count; ++i) list[i] = va_arg(args, const char*);
    if (count == 0 && atLeastOne) list[count++] = "";
  }
  // Only the array is owned; the strings stay the caller's. Copying is deleted because two owners
  // would free the same block.
  ~Captions() { HOST_Mem_Free(list); }
  Captions(const Captions&) = delete;
  Captions& operator=(const Captions&) = delete;
};

}  // namespace

// Null is returned for the wait kind alone, and an unknown kind falls back to the information
// icon. The progress flag selects a different image for most kinds, but not for success.
const char* TRELK_Form_Popup_IconName(int32_t icon_kind, bool progress) {
  switch (icon_kind) {
    case TRELK_POPUP_ICON_ALERT:
      return progress ? "icon_warning.tki" : "icon_alert.tki";
    case TRELK_POPUP_ICON_INFORMATION:
      return progress ? "icon_information.tki" : "icon_informationfull.tki";
    case TRELK_POPUP_ICON_ERROR:
      return progress ? "icon_error.tki" : "icon_alert.tki";
    case TRELK_POPUP_ICON_SUCCESS:
      return "icon_success.tki";
    case TRELK_POPUP_ICON_WAIT:
      return nullptr;
    case TRELK_POPUP_ICON_HELP:
      return progress ? "icon_information.tki" : "icon_help.tki";
    default:
      return progress ? "icon_information.tki" : "icon_informationfull.tki";
  }
}

// First half of building a popup: it makes the form and fills its record, and the caller then adds
// the widgets and calls TRELK_Form_Popup_Finish. The two belong together, since the font
// properties pushed here are popped there.
TRELK_Object* TRELK_Form_Popup_Open(TRELK_Root* root, int32_t kind, const char* title, const char* text,
                                    TRELK_PopupHandlerFn handler, int32_t x0, int32_t x1,
                                    const TRELK_FormPopupOps* ops) {
  if (root->system_font) {
    TRELK_Font_PushProperties(root->system_font);
    TRELK_GetSystemFont(root);
  }
  TRELK_Object* content = TRELK_Form_New(root, x0, 0, x1, TRELK_COORD_FULL, 0, 0, 0, 0);
  TRELK_Form* f = TRELK_Form_GetRecord(root, content);
  f->kind = kind;
  // Focus and active object must be noted before TRELK_Form_Popup_Finish replaces them; Close goes
  // back to these two.
  f->previous_focus = root->focus_object;
  f->previous_active = root->active_object;
  f->handler = handler;
  f->text = TRELK_Str_Duplicate(text ? text : "");
  f->title = TRELK_Str_Duplicate(title ? title : "");
  if (!f->text || !f->title) TRELK_Fatal("TRELK: out of memory for a popup\n");
  // Only the pointer is stored, so the table must outlive the popup.
  f->ops = ops;
  return content;
}

// Second half of TRELK_Form_Popup_Open, called once the widgets exist. Focus may be null, as it is
// for a popup without buttons.
void TRELK_Form_Popup_Finish(TRELK_Root* root, TRELK_Object* content, TRELK_Object* focus) {
  TRELK_Event resize = TRELK_Event_Make(TRELK_Form_Find(root, content), TRELK_MODE_DOWN, TRELK_EVENT_RESIZE);
  TRELK_Event_Enqueue(root, &resize);
  if (root->system_font) TRELK_Font_PopProperties(root->system_font);
  TRELK_Form_SetActiveForm(root, content);
  TRELK_Focus_Set(root, focus);
}

// Returns the content object, or null before anything is made when there is no object tree.
// Captions needs at least one entry even for button_count 0, unless the kind is progress, because
// the count is raised to 1. fill_middle is called without a test and must not be null.
TRELK_Object* TRELK_Form_Popup_Build(TRELK_Root* root, int32_t kind, const char* title, const char* text,
                                     int32_t icon_kind, TRELK_PopupHandlerFn handler, int32_t button_count,
                                     const char* const* captions, TRELK_PopupMiddleFn fill_middle,
                                     const TRELK_FormPopupOps* ops) {
  if (!root || !root->root_object) return nullptr;
  // A popup always has a way out, except a progress popup of work that ends
  // by itself.
  if (button_count < 1) button_count = kind == TRELK_FORM_PROGRESS ? 0 : 1;
  TRELK_Object* content = TRELK_Form_Popup_Open(root, kind, title, text, handler, 4096, 28672, ops);
  // The argument is tested, not the record's copy, as it may be null. A title shorter than four
  // characters leaves the content its existing id.
  if (title && std::strlen(title) >= 4) content->id = TRELK_XMLLoader_PackId(title);
  TRELK_Form* f = TRELK_Form_GetRecord(root, content);
  f->button_count = button_count;
  if (button_count > 0)
    f->buttons = static_cast<TRELK_Object**>(
        TRELK_Mem_AllocateZeroOrDie(uint32_t(button_count) * uint32_t(sizeof(TRELK_Object*))));

  // A progress popup gets twice the border: with min_object_x at 40 it is 20 instead of 10.
  int32_t border = root->min_object_x / (kind == TRELK_FORM_PROGRESS ? 2 : 4);
  TRELK_Object* frame_cell = TRELK_Frame_New(root, content, border, Slot(root, 0, 0), nullptr);
  TRELK_Object* inner = TRELK_Layout_Container_New(root, frame_cell, 4, 0, 2048, TRELK_COORD_FULL, 30720,
                                                   root->min_object_y, 0, 0, root->min_object_y);
  BuildButtonRow(root, inner, f, captions);
  BuildTitleRow(root, inner, f, kind, icon_kind);
  TRELK_Object* middle = TRELK_Layout_Container_NewPlain(root, inner, 4);
  // Runs after the button and title rows, so the callback finds f->buttons, f->text and f->title
  // filled in, and it still works under the font properties pushed by TRELK_Form_Popup_Open.
  fill_middle(root, middle, f);

  TRELK_Form_Popup_Finish(root, content, button_count > 0 ? f->buttons[0] : nullptr);
  return content;
}

TRELK_Object* TRELK_Form_Popup_BuildV(TRELK_Root* root, int32_t kind, const char* title, const char* text,
                                      int32_t icon_kind, TRELK_PopupHandlerFn handler, int32_t button_count,
                                      va_list captions, TRELK_PopupMiddleFn fill_middle,
                                      const TRELK_FormPopupOps* ops) {
  // The array lives only until this function returns, which suffices because the captions are read
  // while the button row is built. Reading the arguments uses up the caller's va_list, which must
  // not be read again afterwards.
  const Captions list(button_count, captions, kind != TRELK_FORM_PROGRESS);
  return TRELK_Form_Popup_Build(root, kind, title, text, icon_kind, handler, list.count, list.list, fill_middle, ops);
}

// Closes the popup once: back to the form and focus of before it, its
// destruction queued. Null when there is nothing (more) to close.
static TRELK_Form* Close(TRELK_Root* root, TRELK_Object* object) {
  TRELK_Object* form = object ? TRELK_Form_Find(root, object) : nullptr;
  TRELK_Form* f = form ? TRELK_Form_GetRecord(root, object) : nullptr;
  if (!form || !f || f->closing) return nullptr;
  // Set before anything else happens: destruction is only queued, so a second press can still
  // arrive, and this flag makes it return null instead of closing and reporting twice.
  f->closing = 1;
  // Must precede the change of active form, since it is handed the object that is active now. The
  // duration is a tenth of the frame rate, 3 for a rate of 30.
  if (root->transition) TRELK_TransitionFX_Start(root, 6, uint32_t(root->frame_rate / 10), root->active_object, false);
  TRELK_Form_SetActiveForm(root, StillThere(root, f->previous_active));
  TRELK_Focus_Set(root, StillThere(root, f->previous_focus));
  TRELK_Event destroy = TRELK_Event_Make(form, TRELK_MODE_UP, TRELK_EVENT_DESTROY);
  TRELK_Event_Enqueue(root, &destroy);
  // The record can still be used by the caller, because the destroy event waits in the queue.
  return f;
}

void TRELK_Form_Popup_Close(TRELK_Root* root, TRELK_Object* object) {
  if (root) Close(root, object);
}

// Brings an open popup back to the front. Layout forms and popups that are already closing are
// left alone.
void TRELK_Form_Popup_Raise(TRELK_Root* root, TRELK_Object* popup) {
  TRELK_Object* form = root && popup ? StillThere(root, TRELK_Form_Find(root, popup)) : nullptr;
  TRELK_Form* f = form ? TRELK_Form_GetRecord(root, form) : nullptr;
  if (!f || f->kind == TRELK_FORM_LAYOUT || f->closing) return;
  // A popup that is already active must stop here; otherwise it would be recorded as its own
  // predecessor and closing it would lead back to itself.
  if (!f->content || TRELK_Form_Find(root, root->active_object) == form) return;
  // Replaces what was noted on opening, so closing returns to whatever was active just before the
  // raise.
  f->previous_active = root->active_object;
  f->previous_focus = root->focus_object;
  TRELK_Form_SetActiveForm(root, f->content);
  TRELK_Focus_Set(root, f->button_count > 0 && f->buttons ? f->buttons[0] : nullptr);
  TRELK_Event draw = TRELK_Event_Make(form, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
  TRELK_Event_Enqueue(root, &draw);
}

int TRELK_Form_Popup_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  // The popup closes before the handler runs, so a popup opened by the handler records the
  // restored form and focus as its predecessors, not those of the closing one.
  TRELK_Form* f = Close(root, button);
  if (!f) return 1;
  // An object that is not one of the buttons is reported as button_count. With three buttons, the
  // second reports 1 and any other object inside the popup reports 3.
  int32_t index = f->button_count;
  for (int32_t i = 0; i < f->button_count; ++i)
    if (f->buttons && f->buttons[i] == button) index = i;
  if (f->handler) f->handler(root, index);
  return 1;
}
