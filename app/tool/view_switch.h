// The view switches of the tools that keep their latest result and the one
// before it ("last"): "BtOr" between the image and the latest result, "BtLa"
// between the latest and the last result, and the latest result shown again
// when a run ends. The view is the form's "VwSW"; captions come from the
// entities "&language-buttonbefore;", "&language-buttonafter;",
// "&language-buttonlast;" and "&language-buttoncurrent;".
#pragma once

#include <cstdint>

#include "image/core/vib.h"
#include "ui/kit/trelk.h"

// The handle the form's view shows, or null (no such view).
Velmora_VIB** Application_Velmora_Tool_Shown(TRELK_Root* root, uint32_t formId);
// Points the form's view at the handle and draws it when the form is active.
void Application_Velmora_Tool_Show(TRELK_Root* root, uint32_t formId, Velmora_VIB** image);
// The two buttons:
//   "BtOr" on the image      -> latest  "BtOr" "Before", "BtLa" "Last"
//   "BtOr" on anything else  -> image   "BtOr" "After",  "BtLa" "Last"
//   "BtLa" on the last       -> latest  "BtOr" "Before", "BtLa" "Last"
//   "BtLa" on anything else  -> last    "BtOr" "Before", "BtLa" "Current"
// False (and nothing done) for any other button.
bool Application_Velmora_Tool_SwitchView(TRELK_Root* root, uint32_t formId, TRELK_Object* button, Velmora_VIB** latest,
                                         Velmora_VIB** last);
// A run's result becomes the latest: when *jobImage is set, *last (freed
// first) takes *latest, *latest takes *jobImage and *jobImage is cleared.
// True when it did.
bool Application_Velmora_Tool_TakeJobResultKeepLast(Velmora_VIB** jobImage, Velmora_VIB** latest, Velmora_VIB** last);
// When the form is the active one: the view shows the latest result, "BtOr"
// offers "Before" and "BtLa" "Last", the view is drawn. True when active.
bool Application_Velmora_Tool_ShowLatest(TRELK_Root* root, uint32_t formId, Velmora_VIB** latest);
