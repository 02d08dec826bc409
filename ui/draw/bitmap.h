// Bitmap objects: show one compressed bitmap (".tki" member) in their
// rectangle, decoded at a power-of-two grid, resampled with a 4 x 4 box
// filter, blended by alpha and kept in the kit cache.
#pragma once

#include <cstdint>

#include "ui/draw/bitmap_codec.h"
#include "ui/kit/trelk.h"

// A reader returns the member's bytes (from HOST_Mem_Allocate, freed by the
// bitmap) and their count, or null.
using TRELK_BitmapReaderFn = uint8_t* (*)(void* context, const char* member_name, uint32_t* size);

enum : int32_t {
  TRELK_BITMAP_FIT = 0,
  TRELK_BITMAP_COVER = 1,
  TRELK_BITMAP_STRETCH = 2,
  TRELK_BITMAP_CENTRE = 3,
};

struct TRELK_BitmapData {
  int32_t fill_mode;
  int32_t alignment;
  char* member_name;  // owned
  TRELK_Object* canvas;
  int32_t image_width, image_height;
  uint8_t* file_data;  // owned
  void* reader_context;
  TRELK_BitmapReaderFn reader;
  uint32_t file_size;  // bytes of file_data
};

TRELK_Object* TRELK_Bitmap_New(TRELK_Root* root, TRELK_Object* parent, const char* member_name, int32_t alignment);
int TRELK_Bitmap_HandleEvent(TRELK_Root* root, TRELK_Object* bitmap, TRELK_Event* event);
void TRELK_Bitmap_SetFillMode(TRELK_Root* root, TRELK_Object* bitmap, int32_t mode);
void TRELK_Bitmap_Set_FileReaderFunction(TRELK_Root* root, TRELK_Object* bitmap, TRELK_BitmapReaderFn reader,
                                         void* context);
void TRELK_Bitmap_RemoveFromCache(TRELK_Root* root, TRELK_Object* bitmap);
// Reads a member of the root's "resources" whole; null without a container,
// for a missing member and for a member of size 0.
uint8_t* TRELK_Bitmap_DefaultFileReaderFunction(void* root, const char* member_name, uint32_t* size);

void TRELK_Bitmap_Callback_RedChannelDirect2Screen(TRELK_BitmapDecoder* d, int32_t x, int32_t y, uint32_t value);
void TRELK_Bitmap_Callback_GreenChannelDirect2Screen(TRELK_BitmapDecoder* d, int32_t x, int32_t y, uint32_t value);
void TRELK_Bitmap_Callback_BlueChannelDirect2Screen(TRELK_BitmapDecoder* d, int32_t x, int32_t y, uint32_t value);
void TRELK_Bitmap_Callback_RedChannelReplaceDirect2Screen(TRELK_BitmapDecoder* d, int32_t x, int32_t y, uint32_t value);
void TRELK_Bitmap_Callback_GreenChannelReplaceDirect2Screen(TRELK_BitmapDecoder* d, int32_t x, int32_t y,
                                                            uint32_t value);
void TRELK_Bitmap_Callback_BlueChannelReplaceDirect2Screen(TRELK_BitmapDecoder* d, int32_t x, int32_t y,
                                                           uint32_t value);
void TRELK_Bitmap_Callback_AlphaChannelDirect2Screen(TRELK_BitmapDecoder* d, int32_t x, int32_t y, uint32_t value);
