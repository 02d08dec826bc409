// Picture view geometry: the image area, image-to-screen mapping, the zoom
// steps, fitting the image into the area and re-centring after a zoom step.
#pragma once

#include <cstdint>

#include "ui/widgets/picture_view.h"

// Image pixel to screen pixel and back at the current zoom and scroll offset;
// each destination may be null. Nothing without a view or an image; no clamping.
void TRELK_VelmoraPictureView_VIBCoord2ScreenCoord(TRELK_Root* root, TRELK_Object* view, int32_t x, int32_t y,
                                                   int32_t* screen_x, int32_t* screen_y);
void TRELK_VelmoraPictureView_ScreenCoord2VIBCoord(TRELK_Root* root, TRELK_Object* view, int32_t screen_x,
                                                   int32_t screen_y, int32_t* x, int32_t* y);

void TRELK_VelmoraPictureView_SetZoomPercentage(TRELK_Root* root, TRELK_Object* view, intptr_t zoom);
void TRELK_VelmoraPictureView_SetStartX(TRELK_Root* root, TRELK_Object* view, intptr_t x);
void TRELK_VelmoraPictureView_SetStartY(TRELK_Root* root, TRELK_Object* view, intptr_t y);
// The value, or -1 for a null view.
intptr_t TRELK_VelmoraPictureView_GetZoomPercentage(TRELK_Root* root, TRELK_Object* view);
intptr_t TRELK_VelmoraPictureView_GetStartX(TRELK_Root* root, TRELK_Object* view);
intptr_t TRELK_VelmoraPictureView_GetStartY(TRELK_Root* root, TRELK_Object* view);
void TRELK_VelmoraPictureView_SetZoom(TRELK_Root* root, TRELK_Object* view, intptr_t zoom);
void TRELK_VelmoraPictureView_SetZoomIfBiggerThan100(TRELK_Root* root, TRELK_Object* view, intptr_t zoom);

// The neighbouring zoom steps.
void TRELK_VelmoraPictureView_ZoomNextUp(intptr_t* zoom);
void TRELK_VelmoraPictureView_ZoomNextDown(intptr_t* zoom);
// One step, keeping the image point at the centre of the area; queue a draw.
void TRELK_VelmoraPictureView_ZoomIn(TRELK_Root* root, TRELK_Object* view);
void TRELK_VelmoraPictureView_ZoomOut(TRELK_Root* root, TRELK_Object* view);
// Fit the whole image into the area.
void TRELK_VelmoraPictureView_ZoomFullImage(TRELK_Root* root, TRELK_Object* view);
void TRELK_VelmoraPictureView_ZoomFullImageNoRedraw(TRELK_Root* root, TRELK_Object* view);
// Fit, but never above 100 %.
void TRELK_VelmoraPictureView_ZoomFullImageUnlessImageFits1To1(TRELK_Root* root, TRELK_Object* view);
void TRELK_VelmoraPictureView_ZoomFullImageUnlessImageFits1To1NoRedraw(TRELK_Root* root, TRELK_Object* view);
// The previous operation on every picture view of the subtree.
void TRELK_VelmoraPictureView_ZoomAllFullImagesInObjectUnlessImageFits1To1(TRELK_Root* root, TRELK_Object* object);

// The picture view's record, or null when the object is not a picture view.
TRELK_VelmoraPictureView* TRELK_VelmoraPictureView_Record(TRELK_Object* view);
// Re-centring from zoom z0 to z1 (the zoom steps and the wheel).
void TRELK_VelmoraPictureView_Recentre_Internal(TRELK_Root* root, TRELK_VelmoraPictureView* pv, int64_t z0, int64_t z1);
