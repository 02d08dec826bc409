// Attributes of the layout language: their value syntax, the pending values
// they set in the loader's state, and the registration of tags and
// attributes with the parser.
#pragma once

#include <cstdint>

#include "ui/layout/layout_loader.h"

// Connects the markup's attributes to the object being built: a handler leaves its value in the
// TRELK_XMLLoaderState that arrives as the void pointer, and TRELK_XMLLoader_TagOpenHandler uses
// the values gathered so far when it handles the tag. The values must be in place before that
// point, and the reset declared here runs afterwards so that they do not leak into the next tag.
// TRELK_XMLLoader_RegisterLanguage runs before the first byte is parsed, once the parser exists
// and holds the state. A condition stays text until its CONDITIONAL opens and
// TRELK_XMLLoader_EvaluateCondition decides it.
void TRELK_XMLLoader_ResetObjectAttributes(TRELK_Root* root, TRELK_XMLLoaderState* state);

// Attribute handlers, each (root, tag, attribute, value or null, state).
void TRELK_XMLLoader_TagAttributeHandler_Generic_Id(TRELK_Root* root, const char* tag, const char* attribute,
                                                    const char* value, void* state);
// One non-zero neighbour is enough for ApplyIdAndNavigation to write all four links, so the
// directions left out become 0 on the object.
void TRELK_XMLLoader_TagAttributeHandler_Generic_UpId(TRELK_Root* root, const char* tag, const char* attribute,
                                                      const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Generic_DownId(TRELK_Root* root, const char* tag, const char* attribute,
                                                        const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Generic_LeftId(TRELK_Root* root, const char* tag, const char* attribute,
                                                        const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Generic_RightId(TRELK_Root* root, const char* tag, const char* attribute,
                                                         const char* value, void* state);
// The pending key is 32 bits wide but is cut to its low 8 bits when the object is registered:
// 0x141 would end up as 0x41.
void TRELK_XMLLoader_TagAttributeHandler_Generic_QuickKey(TRELK_Root* root, const char* tag, const char* attribute,
                                                          const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Generic_Coord(TRELK_Root* root, const char* tag, const char* attribute,
                                                       const char* value, void* state);
// Read when a LAYOUT is built; a FORM takes its coordinates but no quadrant.
void TRELK_XMLLoader_TagAttributeHandler_Generic_Quadrant(TRELK_Root* root, const char* tag, const char* attribute,
                                                          const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Generic_MetaFocus(TRELK_Root* root, const char* tag, const char* attribute,
                                                           const char* value, void* state);
// The flag is kept per nesting depth instead of with the pending values, because a LAYOUT needs it
// again at its closing tag, after its children have reset those values.
void TRELK_XMLLoader_TagAttributeHandler_Generic_FillBackground(TRELK_Root* root, const char* tag,
                                                                const char* attribute, const char* value, void* state);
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
// The limit is inclusive: 65536 bins are built, while 65537 yields no histogram and leaves an
// empty stack slot for the tag.
void TRELK_XMLLoader_TagAttributeHandler_Generic_NumBins(TRELK_Root* root, const char* tag, const char* attribute,
                                                         const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Selector_Item(TRELK_Root* root, const char* tag, const char* attribute,
                                                       const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_VirtualKeyboard_NumbersOnly(TRELK_Root* root, const char* tag,
                                                                     const char* attribute, const char* value,
                                                                     void* state);
// A CONDITIONAL without this value leaves the current building state as it was.
void TRELK_XMLLoader_TagAttributeHandler_Conditional_Condition(TRELK_Root* root, const char* tag, const char* attribute,
                                                               const char* value, void* state);
// A definition is stored only when the ENTITY tag has both its name and its value; with one of
// them missing the tag has no effect.
void TRELK_XMLLoader_TagAttributeHandler_Entity_String(TRELK_Root* root, const char* tag, const char* attribute,
                                                       const char* value, void* state);
void TRELK_XMLLoader_TagAttributeHandler_Entity_Reference(TRELK_Root* root, const char* tag, const char* attribute,
                                                          const char* value, void* state);

// Each registered tag needs a branch in the open handler or a row in the builder table; a name
// found in neither gets an empty stack slot, and its children are not built.
void TRELK_XMLLoader_RegisterLanguage(TRELK_Root* root);
// Values of the keyword and number attributes, shared with the tests.
// A packed four-character id; 0 for null or empty text.
uint32_t TRELK_XMLLoader_PackId(const char* text);
// A coordinate value: "25%", "SmallestObjectSizeX", "SmallestObjectSizeY" or digits.
int32_t TRELK_XMLLoader_ParseNumber(TRELK_Root* root, const char* text);
// True when the CONDITIONAL value holds.
bool TRELK_XMLLoader_EvaluateCondition(const char* condition);
