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
void TRELK_XMLLoader_ResetObjectAttributes(TRELK_Root* root, TRELK_XMLLoaderState* state);


// Attribute handlers, each (root, tag, attribute, value or null, state).
void TRELK_XMLLoader_TagAttributeHandler_Generic_Id(TRELK_Root* root, const char* tag, const char* attribute,
    const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Generic_UpId(TRELK_Root* root, const char* tag, const char* attribute,
    const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Generic_DownId(TRELK_Root* root, const char* tag, const char* attribute,
    const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Generic_LeftId(TRELK_Root* root, const char* tag, const char* attribute,
    const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Generic_RightId(TRELK_Root* root, const char* tag, const char* attribute,
    const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Generic_QuickKey(TRELK_Root* root, const char* tag, const char* attribute,
    const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Generic_Coord(TRELK_Root* root, const char* tag, const char* attribute,
    const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Generic_Quadrant(TRELK_Root* root, const char* tag, const char* attribute,
    const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Generic_MetaFocus(TRELK_Root* root, const char* tag, const char* attribute,
    const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Generic_FillBackground(TRELK_Root* root, const char* tag, const char* attribute,
    const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Generic_Text(TRELK_Root* root, const char* tag, const char* attribute,
    const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Generic_Align(TRELK_Root* root, const char* tag, const char* attribute,
    const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Generic_Resource(TRELK_Root* root, const char* tag, const char* attribute,
    const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Generic_NoGloss(TRELK_Root* root, const char* tag, const char* attribute,
    const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Generic_Flat(TRELK_Root* root, const char* tag, const char* attribute,
    const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Generic_Rounded(TRELK_Root* root, const char* tag, const char* attribute,
    const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Generic_FillMode(TRELK_Root* root, const char* tag, const char* attribute,
    const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Generic_NumBins(TRELK_Root* root, const char* tag, const char* attribute,
    const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Selector_Item(TRELK_Root* root, const char* tag, const char* attribute,
    const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_VirtualKeyboard_NumbersOnly(TRELK_Root* root, const char* tag, const char* attribute,
    const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Conditional_Condition(TRELK_Root* root, const char* tag, const char* attribute,
    const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Entity_String(TRELK_Root* root, const char* tag, const char* attribute,
    const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Entity_Reference(TRELK_Root* root, const char* tag, const char* attribute,
    const char* value, void* state);

// The seventeen tags in registration order, and their registration with
// the root's parser together with their attributes.
extern const char* const TRELK_XMLLoader_Tags[17];
void TRELK_XMLLoader_RegisterLanguage(TRELK_Root* root);
// Builds the object of a widget tag under the parent; null when the tag
// builds none or the object cannot be made.
TRELK_Object* TRELK_XMLLoader_BuildWidget(TRELK_Root* root, const char* tag, TRELK_XMLLoaderState* state,
                                          TRELK_Object* parent);

// Values of the keyword and number attributes, shared with the tests.
// A packed four-character id; 0 for null or empty text.
uint32_t TRELK_XMLLoader_PackId(const char* text);
// A coordinate value: "25%", "SmallestObjectSizeX", "SmallestObjectSizeY" or digits.
int32_t TRELK_XMLLoader_ParseNumber(TRELK_Root* root, const char* text);
// True when the CONDITIONAL value holds.
bool TRELK_XMLLoader_EvaluateCondition(const char* condition);
