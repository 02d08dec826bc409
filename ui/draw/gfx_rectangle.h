// The one rectangle painter behind panels, popups, overlays, focus rings and
// scroll bars: solid, bordered, blended, gradient, bevel, gloss and XOR, with
// optional curved corners. Pixels outside the screen are skipped.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

void TRELK_Gfx_DrawFilledRectangle(TRELK_Root* root, int32_t x, int32_t y, int32_t width, int32_t height,
                                   int32_t radius, uint32_t colour1, uint32_t colour2, int type, int corners);
