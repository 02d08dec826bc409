// The main applet "VMAp": the per-tick work of the main screen and every
// tool (input replay, zoom label, mask blink, progress, job completion), the
// keyboard shortcuts and the routing of control changes to the active tool.
#pragma once

#include <cstdint>

struct TRELK_Root;
struct TRELK_Object;
struct TRELK_Event;

int Application_Velmora_AppletEventHandler(TRELK_Root* root, TRELK_Object* applet, TRELK_Event* event);
// The key table (low byte of the key code).
void Application_Velmora_Applet_Key(TRELK_Root* root, uint32_t key);
// The first usable button with the caption in the subtree, or null.
TRELK_Object* Application_Velmora_FindUsableButton(TRELK_Root* root, TRELK_Object* subtree, const char* caption);
// Queues the activation of a button (its press handler runs); false when the
// object is not a usable button.
bool Application_Velmora_PressButton(TRELK_Root* root, TRELK_Object* button);
// Saves the frame buffer as "Screenshot-<n>.jpg", logs it and reports it.
void Application_Velmora_Screenshot(TRELK_Root* root);
