// Canvases: objects that give a widget a pixel rectangle of its own, with
// clipped line and pixel primitives in canvas coordinates.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

// Type data of a canvas object.
struct TRELK_CanvasData {
  uint32_t** framebuffer;  // the root's frame-buffer pointer, read at each use
  int32_t first_pixel;
  int32_t pixels_per_row;
  int32_t width;
  int32_t height;
};

TRELK_Object* TRELK_Canvas_New(TRELK_Root* root, TRELK_Object* parent);
int TRELK_Canvas_HandleEvent(TRELK_Root* root, TRELK_Object* canvas, TRELK_Event* event);
// Recomputes the canvas's pixel description from its rectangle and the screen.
void TRELK_Canvas_UpdateGeometry(TRELK_Root* root, TRELK_Object* canvas);
void TRELK_Canvas_Clear(TRELK_Root* root, TRELK_Object* canvas, uint32_t colour);
void TRELK_Canvas_SetPixel(uint32_t* pixels, int32_t x, int32_t y, int32_t pixels_per_row, uint32_t colour);
void TRELK_Canvas_SetPixelOR(uint32_t* pixels, int32_t x, int32_t y, int32_t pixels_per_row, uint32_t colour);
uint32_t TRELK_Canvas_GetPixel(const uint32_t* pixels, int32_t x, int32_t y, int32_t pixels_per_row);
// The canvas's top-left pixel in the frame buffer, or null.
uint32_t* TRELK_Canvas_GetPixels(TRELK_Object* canvas);
void TRELK_Canvas_DrawLine(TRELK_Root* root, TRELK_Object* canvas, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                           uint32_t colour);
void TRELK_Canvas_DrawLineOR(TRELK_Root* root, TRELK_Object* canvas, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             uint32_t colour);
void TRELK_Canvas_DrawRectangle(TRELK_Root* root, TRELK_Object* canvas, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                uint32_t colour);
void TRELK_Canvas_DrawFilledRectangle(TRELK_Root* root, TRELK_Object* canvas, int32_t x0, int32_t y0, int32_t x1,
                                      int32_t y1, uint32_t colour);
