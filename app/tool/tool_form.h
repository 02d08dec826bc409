// The form plumbing every tool form shares: opening the form, its button
// handlers, the picture view with its zoom label, the Before/After toggle,
// the zoom buttons, and the hand-over of a job's images on completion.
// Every call takes the tool's form id; the controls are found by their ids
// in that form ("VwSW" the view, "LbZP" the zoom label, "BtOr" Before/After).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "image/core/vib.h"
#include "ui/kit/trelk.h"
#include "ui/widgets/button.h"

// Loads the layout when the form is not loaded yet, makes the form the active
// one and registers its info buttons. Null when the layout has no such form;
// a layout that could not be read for want of memory gives up as
// Velmora_VIB_GiveUpOnMemory has it.
TRELK_Object* Application_Velmora_Tool_OpenForm(TRELK_Root* root, uint32_t formId, const char* layout);
// Installs the handler on each listed button the form has.
void Application_Velmora_Tool_SetButtonHandlers(TRELK_Root* root, uint32_t formId, std::initializer_list<uint32_t> ids,
                                                TRELK_ButtonHandlerFn handler);
// Shows *image in the form's view, zoomed to the whole image unless it fits
// at 1:1, and rewrites the zoom label. Returns the view (or null).
TRELK_Object* Application_Velmora_Tool_AttachView(TRELK_Root* root, uint32_t formId, Velmora_VIB** image);
// Captions "BtOr" with the layout's "Before" text.
void Application_Velmora_Tool_InitBeforeButton(TRELK_Root* root, uint32_t formId);
// Captions "BtOr" and "BtLa" with the texts of the two entities
// ("&language-buttonbefore;", "&language-buttonafter;", "&language-buttonlast;",
// "&language-buttoncurrent;"): the main form's text, else the tool form's,
// else the English word. A null entity leaves its button alone.
void Application_Velmora_Tool_SetBeforeLastCaptions(TRELK_Root* root, uint32_t formId, const char* before,
                                                    const char* last);
// "BtOr": the view switches between the tool's result and the current image;
// the button then offers the other one ("After" / "Before").
void Application_Velmora_Tool_ToggleBeforeAfter(TRELK_Root* root, uint32_t formId, TRELK_Object* button,
                                                Velmora_VIB** result);
// "BtZ+" and "BtZ-": zoom the view and rewrite the zoom label. True when the
// button was one of them (the tool may then redraw its overlays).
bool Application_Velmora_Tool_HandleZoomButton(TRELK_Root* root, uint32_t formId, TRELK_Object* button);
// Frees each image and clears its handle.
void Application_Velmora_Tool_FreeImages(std::initializer_list<Velmora_VIB**> images);
// A job's image becomes the tool's: when *jobImage is set it replaces *image
// (the old one freed) and *jobImage is cleared. True when it did.
bool Application_Velmora_Tool_TakeJobResult(Velmora_VIB** jobImage, Velmora_VIB** image);
