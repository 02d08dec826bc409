// AutoDev: the automatic global stretch. One data-adaptive transfer curve,
// optionally tuned to a region of interest dragged in the picture view, shown
// live with the region drawn over the preview; Keep commits it and records
// the new global stretch in tracking slot 4.
#pragma once

#include <cstdint>

#include "app/state/state.h"

struct TRELK_Root;
struct TRELK_Object;

void Application_Velmora_OrbAutodev_Init(TRELK_Root* root);
void Application_Velmora_OrbAutodev_ControlChangeHandler(TRELK_Root* root);
int Application_Velmora_OrbAutodev_ButtonHandler(TRELK_Root* root, TRELK_Object* button);
void Application_Velmora_OrbAutodev_TapHandler(TRELK_Root* root, TRELK_Object* view, int32_t x, int32_t y, int32_t pen,
                                               int32_t eventType);
void Application_Velmora_OrbAutodev_StretchChoiceButtonHandler(TRELK_Root* root, int32_t index);
void Application_Velmora_OrbAutodev_Process(TRELK_Root* root);
void Application_Velmora_OrbAutodev_ProcessThread(void* state);
// Bytes a run takes at its peak beside what the tool holds already: the
// first run's copies (the view, the linear source, the previous stretch), the
// stretched copy of the source and the stretch's planes, the new stretch of a
// redo and the stretch's level tables (the workers' stacks are counted by the
// check itself).
uint64_t Velmora_Autodev_JobBytes(const Velmora_State* state);
void Application_Velmora_OrbAutodev_NonUIThreadReturnHandler(TRELK_Root* root);
void Application_Velmora_OrbAutodev_UpdateView(TRELK_Root* root);
int32_t Application_Velmora_OrbAutoDev_GetCrossLineWidth(TRELK_Root* root, TRELK_Object* view, int32_t xmin,
                                                         int32_t ymin, int32_t xmax, int32_t ymax);
void Application_Velmora_OrbAutodev_SetStartCoord(TRELK_Root* root, int32_t x, int32_t y);
void Application_Velmora_OrbAutodev_SetEndCoord(TRELK_Root* root, int32_t x, int32_t y);

// The job's image work on a source (consumed): clamp, normalise, stretch for
// the ordered region (skipped when it is degenerate), normalise; with redo
// the detail since the previous stretch is carried over (newStretch receives
// the stretch before that); a grey flag averages the planes. Returns the new
// preview, or null when cancelled.
Velmora_VIB* Velmora_Autodev_Stretch(Velmora_State* state, Velmora_VIB* source, const int32_t roi[4],
                                     Velmora_VIB** newStretch);
// Draws the region onto `view` (a copy of `preview` of the same size): the
// box tinted while dragging, else four bands of width w outside it.
void Velmora_Autodev_DrawOverlay(Velmora_VIB* view, const Velmora_VIB* preview, const int32_t roi[4], bool dragging,
                                 int32_t w);
