/*
 * Opens a tool's form from its layout, connects its buttons and picture view, and moves images
 * between a job, the tool and the view. The form has to be loaded first, because the other calls
 * that take a form id look their controls up in it and skip what they do not find. Images travel
 * as handles, the address of the owner's pointer, and the view holds such a handle too. A finished
 * job can therefore put a new image behind the same handle, and comparing handles tells which
 * image is on show.
 */
#include "app/tool/tool_form.h"

#include <cerrno>
#include <cstring>

#include "app/main_form/main_form.h"
#include "app/tool/tool_conventions.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/widgets/picture_view.h"

static constexpr uint32_t kView = TRELK_OBJECT_ID("VwSW");
static constexpr uint32_t kZoomLabel = TRELK_OBJECT_ID("LbZP");

TRELK_Object* Application_Velmora_Tool_OpenForm(TRELK_Root* root, uint32_t formId, const char* layout) {
  if (!root || !root->root_object) return nullptr;
  TRELK_Object* form = TRELK_Object_GetHandle(root, root->root_object, formId);
  if (!form) {
    // Library calls do not reset errno on success, so an ENOMEM left by earlier work would
    // otherwise be taken for this load running out of memory.
    errno = 0;
    TRELK_XMLLoader_LoadResource(root, layout, nullptr);
    form = TRELK_Object_GetHandle(root, root->root_object, formId);
    // The resources' member that could not be had for want of memory: the
    // launch gives up ("Not enough memory") rather than end with no form.
    if (!form && errno == ENOMEM) Velmora_VIB_GiveUpOnMemory();
  }
  if (!form) return nullptr;
  // Runs for a form that was already loaded as well, so opening a tool a second time brings its
  // form to the front without reading the layout again.
  TRELK_Form_SetActiveForm(root, form);
  Application_Velmora_RegisterInfoButtons(root, 0, 0);
  return form;
}

void Application_Velmora_Tool_SetButtonHandlers(TRELK_Root* root, uint32_t formId, std::initializer_list<uint32_t> ids,
                                                TRELK_ButtonHandlerFn handler) {
  // An id that is missing from the form, or that belongs to something other than a button, is
  // passed over, so one list can serve forms with different sets of buttons.
  for (uint32_t id : ids)
    if (TRELK_Object* b = Application_Velmora_Tool_Find(root, formId, id); b && b->type == TRELK_TYPE_BUTTON)
      TRELK_Button_SetHandler(root, b, handler);
}

TRELK_Object* Application_Velmora_Tool_AttachView(TRELK_Root* root, uint32_t formId, Velmora_VIB** image) {
  TRELK_Object* view = Application_Velmora_Tool_Find(root, formId, kView);
  if (!view) return nullptr;
  TRELK_VelmoraPictureView_SetImage(root, view, image);
  // The zoom is chosen after the image is set because it depends on that image's size, and the
  // label comes last so that it reports the new zoom.
  TRELK_VelmoraPictureView_ZoomFullImageUnlessImageFits1To1(root, view);
  Application_Velmora_SetZoomLabel(root, view, kZoomLabel);
  return view;
}

void Application_Velmora_Tool_InitBeforeButton(TRELK_Root* root, uint32_t formId) {
  TRELK_Object* before = Application_Velmora_Tool_Find(root, formId, TRELK_OBJECT_ID("BtOr"));
  TRELK_Object* form = root && root->root_object ? TRELK_Object_GetHandle(root, root->root_object, formId) : nullptr;
  if (before && form)
    TRELK_Button_SetCaption(root, before,
                            Application_Velmora_Tool_Entity(root, form, "&language-buttonbefore;", "Before"));
}

void Application_Velmora_Tool_ToggleBeforeAfter(TRELK_Root* root, uint32_t formId, TRELK_Object* button,
                                                Velmora_VIB** result) {
  Velmora_State* state = Application_Velmora_GetState(root);
  TRELK_Object* view = Application_Velmora_Tool_Find(root, formId, kView);
  // type_data is cast to the picture view's record only after the type check, as another kind of
  // object would keep different data there.
  auto* record =
      view && view->type == TRELK_TYPE_PICTUREVIEW ? static_cast<TRELK_VelmoraPictureView*>(view->type_data) : nullptr;
  if (!state || !record || !button) return;
  // Handles are compared, not pixels or image pointers. With the view on result, a press shows
  // &state->hImage and the caption becomes "After"; the next press finds a different handle and
  // returns to result with "Before". A view on some third handle also goes to result.
  if (record->image == result) {
    TRELK_VelmoraPictureView_SetImage(root, view, &state->hImage);
    TRELK_Button_SetCaption(root, button, "After");
  } else {
    TRELK_VelmoraPictureView_SetImage(root, view, result);
    TRELK_Button_SetCaption(root, button, "Before");
  }
  TRELK_Object_Draw(root, view);
}

bool Application_Velmora_Tool_HandleZoomButton(TRELK_Root* root, uint32_t formId, TRELK_Object* button) {
  if (!button || (button->id != TRELK_OBJECT_ID("BtZ+") && button->id != TRELK_OBJECT_ID("BtZ-"))) return false;
  TRELK_Object* view = Application_Velmora_Tool_Find(root, formId, kView);
  // The button was one of the two, so the answer is still true; the caller must not treat the
  // press as unhandled just because there is no view.
  if (!view) return true;
  if (button->id == TRELK_OBJECT_ID("BtZ+")) TRELK_VelmoraPictureView_ZoomIn(root, view);
  else TRELK_VelmoraPictureView_ZoomOut(root, view);
  Application_Velmora_SetZoomLabel(root, view, kZoomLabel);
  return true;
}

void Application_Velmora_Tool_FreeImages(std::initializer_list<Velmora_VIB**> images) {
  for (Velmora_VIB** image : images) {
    // A null entry is skipped. For the others the pointer is cleared after the free, so a view
    // still holding the handle reads null and not a freed image.
    if (!image) continue;
    Velmora_VIB_Free(*image);
    *image = nullptr;
  }
}

bool Application_Velmora_Tool_TakeJobResult(Velmora_VIB** jobImage, Velmora_VIB** image) {
  if (!jobImage || !image || !*jobImage) return false;
  // Ownership moves in this order: the old image is freed before its pointer is overwritten, and
  // the job's pointer is cleared so that two owners never hold one image. The two handles must be
  // different variables.
  Velmora_VIB_Free(*image);
  *image = *jobImage;
  *jobImage = nullptr;
  return true;
}

void Application_Velmora_Tool_SetBeforeLastCaptions(TRELK_Root* root, uint32_t formId, const char* before,
                                                    const char* last) {
  struct Entry {
    const char *entity, *fallback;
  };
  static const Entry kEntries[] = {{"&language-buttonbefore;", "Before"},
                                   {"&language-buttonafter;", "After"},
                                   {"&language-buttonlast;", "Last"},
                                   {"&language-buttoncurrent;", "Current"}};
  TRELK_Object* form = root && root->root_object ? TRELK_Object_GetHandle(root, root->root_object, formId) : nullptr;
  TRELK_Object* main =
      root && root->root_object ? TRELK_Object_GetHandle(root, root->root_object, TRELK_OBJECT_ID("MFrm")) : nullptr;
  auto caption = [&](const char* entity) {
    // An entity that is not in the table ends up with an empty fallback.
    const char* fallback = "";
    for (const Entry& e : kEntries)
      if (std::strcmp(e.entity, entity) == 0) fallback = e.fallback;
    // The inner lookup runs first, and its answer, the tool form's text or the English word,
    // serves as the fallback for the lookup in the main form.
    return Application_Velmora_Tool_Entity(root, main, entity,
                                           Application_Velmora_Tool_Entity(root, form, entity, fallback));
  };
  // The null test on the entity comes before caption is called, because strcmp must not be given a
  // null pointer.
  if (TRELK_Object* b = Application_Velmora_Tool_Find(root, formId, TRELK_OBJECT_ID("BtOr")); b && before)
    TRELK_Button_SetCaption(root, b, caption(before));
  if (TRELK_Object* b = Application_Velmora_Tool_Find(root, formId, TRELK_OBJECT_ID("BtLa")); b && last)
    TRELK_Button_SetCaption(root, b, caption(last));
}
