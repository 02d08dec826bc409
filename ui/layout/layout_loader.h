// The layout loader: builds the object tree that an XML layout member of
// "resources" describes, under a parent object.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

constexpr uint32_t TRELK_XMLLOADER_STACK = 256;
// Layout members above this size are refused (nothing is built).
constexpr uint32_t TRELK_XMLLOADER_MAX_MEMBER = 4u << 20;
// Histograms with more bins than this are not built.
constexpr uint32_t TRELK_XMLLOADER_MAX_BINS = 65536;

struct TRELK_XMLLoaderState {
  // Pending attribute values, cleared by TRELK_XMLLoader_ResetObjectAttributes.
  uint32_t id;
  int32_t x0, y0, x1, y1;
  int32_t MinTopLeftPixelsX, MinTopLeftPixelsY, MinBottomRightPixelsX, MinBottomRightPixelsY;
  int32_t quadrant;
  uint32_t alignment;
  uint32_t bins;
  int32_t quick_key;
  uint32_t nav_up, nav_down, nav_left, nav_right;
  TRELK_ListNode* items;  // owned strings, document order
  uint8_t meta_focus, no_gloss, flat, corners;
  uint32_t fill_mode;
  char* condition;
  char* entity_value;
  char* entity_name;
  char* text;
  char* resource;

  // File-wide state.
  TRELK_Object* stack[TRELK_XMLLOADER_STACK];
  uint32_t depth;
  uint32_t overflow;  // opening tags past the nesting limit, not built
  uint8_t fill[TRELK_XMLLOADER_STACK];
  uint8_t marks[9][TRELK_XMLLOADER_STACK];
  uint8_t condition_flag;
  uint8_t form_created;
  uint8_t numbers_only;
  TRELK_ListNode* forms;  // form objects closed by this file (not owned)
};

void TRELK_XMLLoader_LoadResource(TRELK_Root* root, const char* name, TRELK_Object* parent);
// The same for a layout already in memory; name is used in messages only.
void TRELK_XMLLoader_LoadBytes(TRELK_Root* root, const char* name, const uint8_t* bytes, uint32_t size,
                               TRELK_Object* parent);
void TRELK_XMLLoader_TagOpenHandler(TRELK_Root* root, const char* tag, void* state);
void TRELK_XMLLoader_TagCloseHandler(TRELK_Root* root, const char* tag, void* state);

// The seventeen tags in registration order, and their registration with
// the root's parser together with their attributes.
extern const char* const TRELK_XMLLoader_Tags[17];

// Declared in the headers of their own files:
#include "ui/layout/layout_attributes.h"
#include "ui/layout/layout_widgets.h"
