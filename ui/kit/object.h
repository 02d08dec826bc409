// Kit objects: construction, destruction, the tree, identifiers, geometry,
// visibility and usability.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

// Pixel of a coordinate in 1/32768 of a screen extent.
inline int32_t TRELK_Coord_ToPixels(int32_t v, int32_t extent) { return int32_t(uint32_t(v) * uint32_t(extent)) >> 15; }

TRELK_Object* TRELK_Object_Construct(TRELK_Root* root, TRELK_Object* parent);
void TRELK_Object_AttachToParent(TRELK_Root* root, TRELK_Object* object, TRELK_Object* parent);
void TRELK_Object_Destruct(TRELK_Root* root, TRELK_Object* object);
TRELK_Object* TRELK_Object_FindParentByType(TRELK_Root* root, TRELK_Object* object, int32_t type);
bool TRELK_Object_Exist(TRELK_Root* root, TRELK_Object* subtree, TRELK_Object* object);
uint32_t TRELK_Object_GetID(TRELK_Root* root, TRELK_Object* object);
TRELK_Object* TRELK_Object_GetHandle(TRELK_Root* root, TRELK_Object* subtree, uint32_t id);
// Copies the parent's rectangle into the object (the whole screen without a
// parent), as constructors and resize handlers do.
void TRELK_Object_CopyParentRectangle(TRELK_Object* object);
// The sibling after the object in its parent's children, or null.
TRELK_Object* TRELK_Object_GetNextSibling(TRELK_Root* root, TRELK_Object* object);
void TRELK_Object_GetDimensionsAndXYPixels(TRELK_Root* root, TRELK_Object* object, int32_t* x, int32_t* y, int32_t* w,
                                           int32_t* h);
int32_t TRELK_Object_GetWidthPixels(TRELK_Root* root, TRELK_Object* object);
int32_t TRELK_Object_GetHeightPixels(TRELK_Root* root, TRELK_Object* object);
void TRELK_Object_Draw(TRELK_Root* root, TRELK_Object* object);
void TRELK_Object_Show(TRELK_Root* root, TRELK_Object* object);
void TRELK_Object_Hide(TRELK_Root* root, TRELK_Object* object);
void TRELK_Object_Usable(TRELK_Root* root, TRELK_Object* object);
void TRELK_Object_Unusable(TRELK_Root* root, TRELK_Object* object);
void TRELK_Navigation_SetObjectID_Up(TRELK_Root* root, TRELK_Object* object, uint32_t id);
void TRELK_Navigation_SetObjectID_Down(TRELK_Root* root, TRELK_Object* object, uint32_t id);
void TRELK_Navigation_SetObjectID_Left(TRELK_Root* root, TRELK_Object* object, uint32_t id);
void TRELK_Navigation_SetObjectID_Right(TRELK_Root* root, TRELK_Object* object, uint32_t id);
bool TRELK_Coord_IsInObject(int32_t W, int32_t H, int32_t x, int32_t y, int32_t w, int32_t h, int32_t px, int32_t py);
// Removes and frees the first quick-key entry that names the object.
void TRELK_QuickKey_Remove(TRELK_Root* root, TRELK_Object* object);
