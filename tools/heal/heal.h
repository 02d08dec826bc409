// Heal: the pixels the mask selects (grown by a square window) are replaced
// by patch resynthesis from the rest of the image, as a live preview that
// every control change restarts; Keep commits the healed image.
#pragma once

#include <cstdint>
#include <vector>

#include "app/state/state.h"

struct TRELK_Root;
struct TRELK_Object;
struct TRELK_Event;

void Application_Velmora_OrbHeal_Init(TRELK_Root* root);
void Application_Velmora_OrbHeal_Process(TRELK_Root* root);
void Application_Velmora_OrbHeal_ProcessThread(void* state);
int Application_Velmora_OrbHeal_AppletEventHandler(TRELK_Root* root, TRELK_Object* applet, TRELK_Event* event);
int Application_Velmora_OrbHeal_ButtonHandler(TRELK_Root* root, TRELK_Object* button);
void Application_Velmora_OrbHeal_EmptyMaskButtonHandler(TRELK_Root* root, int32_t index);

// --- The image work (no UI state) ----------------------------------------

// True when n tagged pixels of a width x height image are too many to heal:
// n at least 90 % of the pixels (exact integer comparison).
bool Velmora_Heal_TooManyTagged(int64_t n, int32_t width, int32_t height);

// The repair map of the mask grown by `grow` (square window of side
// 2 grow + 1; 0 leaves the mask as it is): one byte per pixel, row length
// the mask's width, 0 where the grown mask's first plane is nonzero (to
// synthesise), 0xFF elsewhere. Returns the number of zero bytes.
int64_t Velmora_Heal_BuildMap(const Velmora_Mask* mask, int32_t grow, std::vector<uint8_t>& map);

// How far around the tagged pixels the resynthesis looks: the random search
// radius, a few patch and propagation widths, and the reach of the smooth
// start fill and the band limits.
int32_t Velmora_Heal_Margin(const Velmora_OrbHeal_Params& params);

// The healed image (red, green and blue), or null when there is nothing to
// heal: no mask (or one of another size), no tagged pixel, 90 % or more
// tagged after the growing, or a stop asked through the callback. The
// resynthesis runs on the tagged pixels' bounding box widened by the margin;
// outside it the image is copied unchanged.
Velmora_VIB* Velmora_Heal_Run(const Velmora_VIB* image, const Velmora_Mask* mask, const Velmora_OrbHeal_Params& params,
                              Velmora_VIB_ProgressFn progress, void* context);
