// The tracking slots: six per-pixel datasets kept beside the working image
// while tracking is on, each in two generations (0 and 1) so that the one
// level of undo switches between "before" and "after" by toggling the State's
// trackingGeneration. Slots are numbered 1 to 6:
//   1 the dataset as accepted at the dataset question (Bayer data: its mono form)
//   2 linear, wiped            3 linear, wiped, deconvolved
//   4 globally stretched, wiped, deconvolved
//   5 colour data for colour calibration      6 colour copy
// Every slot of every generation is one file (app/tracking/tracking_file.h).
// The "RGB" routines store the luminance / colour-difference form (Y, B - Y,
// R - Y) and convert back on load; the plain ones store and return the planes
// as they are.
//
// A file that cannot be read back (damaged, truncated, a link outside 1..6,
// to itself or in a loop) is reported to the user once per load and the slot
// counts as missing: the load returns null, and every reader copes with that.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

struct TRELK_Root;

inline constexpr int kVelmora_TrackSlots = 6;
// A load follows at most this many links.
inline constexpr int kVelmora_TrackMaxHops = 6;

// Writes the data file of the slot. With convert set the image is converted
// in place, stored, and converted back (clamped to 0 .. maximum - 1), so it
// may move by a few units: callers that need it unchanged pass a copy.
void Application_Velmora_Track_Save_Internal(TRELK_Root* root, int slot, int generation, Velmora_VIB* image,
                                             uint8_t convert);
void Application_Velmora_Track_Save(TRELK_Root* root, int slot, int generation, Velmora_VIB* image);
void Application_Velmora_Track_SaveRGB(TRELK_Root* root, int slot, int generation, Velmora_VIB* image);

// A new image (the caller frees it) or null when the slot holds nothing, links
// are followed.
Velmora_VIB* Application_Velmora_Track_Load_Internal(TRELK_Root* root, int slot, int generation, uint8_t convert);
Velmora_VIB* Application_Velmora_Track_Load(TRELK_Root* root, int slot, int generation);
Velmora_VIB* Application_Velmora_Track_LoadRGB(TRELK_Root* root, int slot, int generation);

// Makes the slot's file a link to slot `target` of the same generation.
void Application_Velmora_TrackIDLink_Set(TRELK_Root* root, int target, int generation, int slot);
// The file's first int32: 0 for data, n for a link to slot n, -1 when the file
// cannot be opened or is empty.
int32_t Application_Velmora_TrackIDLink_Get(TRELK_Root* root, int slot, int generation);

// Empties the slot's file.
void Application_Velmora_Track_Invalidate(TRELK_Root* root, int slot, int generation);
// Empties all twelve files, slots 2, 3, 4, 1, 5, 6, each generation 0 then 1
// (start-up and shut-down).
void Application_Velmora_Track_InvalidateAll(TRELK_Root* root);

// Gives the slot of generation `to` exactly what it holds in generation
// `from`: a valid link is written as a link, any other file is copied byte
// for byte, a missing or empty one leaves the slot empty.
void Application_Velmora_Track_CarryForward(TRELK_Root* root, int slot, int from, int to);

// Transforms every slot of both generations in place: links are written
// again unchanged, data is loaded as stored, transformed (a new image; the
// old one is freed here) and stored again without a round trip through RGB,
// so nothing drifts. The mirror job (app/main_form/mirror_job.h) goes the
// same way with an in-place mirror; this copying form is its reference.
void Application_Velmora_Track_TransformAll(TRELK_Root* root, Velmora_VIB* (*transform)(const Velmora_VIB*));

// In place: red := Y, green := B - Y, blue := R - Y with Y = 0.587 G + 0.299 R
// + 0.114 B (in that order, double precision), each truncated toward zero.
void Application_Velmora_Track_ToStoredForm(Velmora_VIB* image);
// Back from that form (the image library's inverse with 0.299 and 0.114),
// then every plane clamped to 0 .. maximum - 1.
void Application_Velmora_Track_FromStoredForm(Velmora_VIB* image);

// Texts shown by the tracking files.
extern const char kVelmora_TrackTextCannotCreate[];
extern const char kVelmora_TrackTextSwapError[];
extern const char kVelmora_TrackTextCannotModify[];
extern const char kVelmora_TrackTextDamaged[];
