// What the geometry tools (crop, rotate, bin, lens correction) share: at
// Keep one change of geometry is applied alike to the image, the mask and
// every tracked dataset, so that all of them keep the same size and registration.
#pragma once

#include <cstdint>

#include "app/state/state.h"

struct TRELK_Root;

// One change of geometry: a new image made from a source (the source is not
// changed); the tool's parameters travel in `params`.
struct Velmora_GeometryTransform {
  Velmora_VIB* (*apply)(const Velmora_VIB* image, const void* params);
  const void* params;
};

// In place: a pixel whose red, green or blue sample exceeds 1 gets the mask's
// maximum in all three planes, every other pixel 0.
void Velmora_Geometry_ThresholdMask(Velmora_Mask* mask);

// Slots 1 to 6 of generation `from` into generation `to`: a link stays a link
// to the same slot, data is loaded (as RGB), transformed and written, and a
// slot that holds nothing in `from` is left empty in `to` too (never the
// stale content that generation held before).
void Application_Velmora_Geometry_TransformTracking(TRELK_Root* root, int from, int to,
                                                    const Velmora_GeometryTransform& transform);

// The Keep of a geometry tool: wait cursor; the new image and mask (either
// may be null: a copy of the current one) become current through the undo
// with every tracking slot left to the tool; with tracking on every slot of
// the previous generation is transformed into the new one; arrow cursor.
// The parameter log entry is written for the active form, so the tool's form
// must still be active.
void Application_Velmora_Geometry_Commit(TRELK_Root* root, Velmora_VIB* image, Velmora_Mask* mask,
                                         const Velmora_GeometryTransform& transform);
