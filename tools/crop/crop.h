// Crop: cuts the dataset to a rectangle dragged on the picture view or set
// with four level setters, sized to an aspect ratio or reset to the whole
// image. The preview veils the area outside the box in green and draws a
// cross through its centre. Keep crops the image, the mask and every tracked
// dataset alike and remembers the box for the next image of the same size.
#pragma once

#include <cstdint>

#include "app/state/state.h"

struct TRELK_Root;
struct TRELK_Object;
struct TRELK_Event;

void Application_Velmora_OrbCrop_Init(TRELK_Root* root);
int Application_Velmora_OrbCrop_AppletEventHandler(TRELK_Root* root, TRELK_Object* applet, TRELK_Event* event);
void Application_Velmora_OrbCrop_TapHandler(TRELK_Root* root, TRELK_Object* view, int32_t x, int32_t y, int32_t pen,
                                            int32_t eventType);
int Application_Velmora_OrbCrop_ButtonHandler(TRELK_Root* root, TRELK_Object* button);
void Application_Velmora_OrbCrop_Process(TRELK_Root* root);
void Application_Velmora_OrbCrop_ProcessThread(void* state);
void Application_Velmora_OrbCrop_DrawCropMarginsDrag(TRELK_Root* root);
void Application_Velmora_OrbCrop_GetCrossLineWidth(TRELK_Root* root, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void Application_Velmora_OrbCrop_SetRatio(TRELK_Root* root, int32_t mode, float ratio);

// A box as the four setters hold it: x start, y start, x end, y end, in any order.
struct Velmora_CropBox {
  int32_t xs, ys, xe, ye;
};
// The size of the image the box keeps: |xe - xs| + 1 by |ye - ys| + 1.
void Velmora_Crop_Size(const Velmora_CropBox& box, int32_t* width, int32_t* height);
// The image cut to the box; null when the box is one pixel wide or high
// (such a box crops nothing).
Velmora_VIB* Velmora_Crop_Apply(const Velmora_VIB* image, const Velmora_CropBox& box);
// The box brought to an aspect ratio inside a width x height image: mode 0
// shrinks the long side, mode 1 grows the short one and moves the box back
// inside. A box of no width or height is returned unchanged.
Velmora_CropBox Velmora_Crop_Ratio(const Velmora_CropBox& box, int32_t width, int32_t height, int32_t mode,
                                   float ratio);
// The job's preview (new image): green lifted toward the maximum outside the
// box and along a cross of bars t pixels wide through its centre.
Velmora_VIB* Velmora_Crop_Preview(const Velmora_VIB* source, const Velmora_CropBox& box, int32_t t);
// The fast overlay while dragging, into *preview (made from the source when
// null or of another size): the box tinted, the cross in the source's colours.
void Velmora_Crop_DrawDrag(Velmora_VIB** preview, const Velmora_VIB* source, const Velmora_CropBox& box, int32_t t);
