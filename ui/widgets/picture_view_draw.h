// Picture view drawing: the visible part of the image, nearest-neighbour, read
// straight from the image planes and written straight into the frame buffer
// through the display table. Only the samples under canvas pixels are read,
// so the cost follows the view's size, not the image's.
#pragma once

#include <cstdint>

#include "ui/widgets/picture_view.h"

// Draws the view's image (nothing without one).
void TRELK_VelmoraPictureView_Draw(TRELK_Root* root, TRELK_Object* view);
// Draws the given image with the view's zoom, start, mask and table.
void TRELK_VelmoraPictureView_DrawImage(TRELK_Root* root, TRELK_Object* view, const Velmora_VIB* image);
