// Frame-buffer primitives: lines, outlines, blended rectangles and the fill.
// Coordinates are absolute frame-buffer pixels; pixels outside the screen are
// skipped.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

// Widens 5-6-5 to 8 bits per channel with the low bits zero, so 0xFFFF becomes 0xF8FCF8.
inline uint32_t TRELK_Gfx_Expand(uint32_t v) { return ((v << 8) & 0xF80000) | ((v << 5) & 0xFC00) | ((v & 0x1F) << 3); }

// Undoes the widening. Red is not masked, so the byte above it must be 0 for the result to fit 16
// bits.
inline uint32_t TRELK_Gfx_Reduce(uint32_t p) { return ((p >> 19) << 11) | ((p >> 5) & 0x07E0) | ((p >> 3) & 0x1F); }

// Averages all three channels at once: the shared bits plus half of the differing ones. The mask
// drops each channel's lowest bit so that the shift cannot leak into the next channel; 0xFFFF with
// 0 gives 0x7BEF.
inline uint32_t TRELK_Gfx_Blend(uint32_t a, uint32_t b) { return (((a ^ b) & 0xF7DE) >> 1) + (a & b); }

uint32_t TRELK_Gfx_RGB2Pixel(uint32_t r, uint32_t g, uint32_t b);

void TRELK_Gfx_DrawLine(TRELK_Root* root, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour);
void TRELK_Gfx_DrawLineBlend(TRELK_Root* root, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour);
void TRELK_Gfx_DrawRectangle(TRELK_Root* root, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour);
void TRELK_Gfx_DrawRectangleBlend(TRELK_Root* root, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour);
void TRELK_Gfx_DrawRectangleFilledBlend(TRELK_Root* root, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                        uint32_t colour);
void TRELK_Gfx_FillFrameBuffer(TRELK_Root* root, uint32_t pixel);
