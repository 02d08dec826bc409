// The mask editor: the touch-up form (a working copy of the committed mask,
// one undo level, whole-mask buttons, Done and Cancel), its tap tools (flood
// fills, blobs, pen, eraser, straight line, lasso) and the automatic mask
// generator with its background job.
//
// Masks here are images whose red, green and blue planes are equal: 0 not
// selected, the maximum selected. The edits read the red plane only and write
// all three.
#pragma once

#include <cstdint>

#include "app/state/state.h"
#include "image/core/vib.h"

struct TRELK_Root;
struct TRELK_Object;

// ---- Touch-up form -------------------------------------------------------
void Application_Velmora_OrbExtract_GotoTouchUpForm(TRELK_Root* root);
int Application_Velmora_OrbExtract_TouchUpButtonHandler(TRELK_Root* root, TRELK_Object* button);
// Frees what the editor holds: its images in the tool area and the reference
// image (the shell's shut-down).
void Application_Velmora_OrbExtract_ReleaseToolArea(Velmora_State* state);

// ---- Tap tools -----------------------------------------------------------
enum Velmora_ExtractTapMode : int32_t {
  VELMORA_TAP_BRIGHTER_FILL = 0,
  VELMORA_TAP_DARKER_FILL = 1,
  VELMORA_TAP_PEN = 2,
  VELMORA_TAP_ERASER = 3,
  VELMORA_TAP_COLOUR_FILL = 4,
  VELMORA_TAP_LUMINANCE_FILL = 5,
  VELMORA_TAP_LINE = 6,
  VELMORA_TAP_LASSO = 7,
  VELMORA_TAP_GROW_BLOB = 8,
  VELMORA_TAP_SHRINK_BLOB = 9,
};
void Application_Velmora_OrbExtract_TapHandler(TRELK_Root* root, TRELK_Object* view, int32_t x, int32_t y,
                                               int32_t button, int32_t eventType);

// ---- Generator form and job ---------------------------------------------
void Application_Velmora_OrbExtract_Init(TRELK_Root* root);
int Application_Velmora_OrbExtract_ButtonHandler(TRELK_Root* root, TRELK_Object* button);
void Application_Velmora_OrbExtract_NonUIThreadReturnHandler(TRELK_Root* root);
void Application_Velmora_OrbExtract_MainThread(void* state);

// ---- Image work (no UI state) -------------------------------------------

// 1 when every pixel's red sample is nonzero.
bool Velmora_Extract_IsFull(const Velmora_VIB* mask);
// 1 when no pixel's red sample is nonzero (also for null).
bool Velmora_Extract_IsEmpty(const Velmora_VIB* mask);
// New mask: the maximum where the red sample is 0, else 0.
Velmora_VIB* Velmora_Extract_Invert(const Velmora_VIB* mask);
// Sets (maximum) or clears (0) one pixel in all three planes; outside: nothing.
void Velmora_Extract_Put(Velmora_VIB* mask, int32_t x, int32_t y, bool set);

// Lines by Bresenham on doubled deltas with a symmetric tie-break; the points
// outside the mask are skipped. With row extents (one entry per row, may be
// null) every plotted point widens its row's [left, right].
void Velmora_Extract_DrawLine(Velmora_VIB* mask, int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool set,
                              int32_t* left, int32_t* right);
// Every row whose left <= right: its pixels left .. right set or cleared.
void Velmora_Extract_LassoFill(Velmora_VIB* mask, const int32_t* left, const int32_t* right, bool set);

// Fill criteria of the set fill (the tap modes that use them).
enum Velmora_ExtractCriterion : int32_t {
  VELMORA_FILL_BRIGHTER = 0,
  VELMORA_FILL_DARKER = 1,
  VELMORA_FILL_COLOUR = 4,
  VELMORA_FILL_LUMINANCE = 5,
};
// Sets the 4-connected pixels from (x, y) that are not yet set and whose
// colour in `compare` meets the criterion against the seed colour at (x, y).
void Velmora_Extract_FloodFillOn(Velmora_VIB* mask, const Velmora_VIB* compare, int32_t x, int32_t y,
                                 int32_t criterion);
// Clears the 4-connected set pixels from (x, y) (the whole mask when `full`).
void Velmora_Extract_FloodFillOff(Velmora_VIB* mask, int32_t x, int32_t y, bool full);
// The 4-connected set blob at (x, y) grows by its four neighbours, or loses
// the pixels that have an unset in-image four-neighbour. Nothing when `full`.
void Velmora_Extract_GrowBlob(Velmora_VIB* mask, int32_t x, int32_t y, bool full);
void Velmora_Extract_ShrinkBlob(Velmora_VIB* mask, int32_t x, int32_t y, bool full);

// The text of the mask's log entry, "Mask used (BASE64 PNG encoded)\n\n" and
// the Base64 of an 8-bit RGBA PNG, then "\n\n" (std::free it); null for a mask
// with no set pixel or when the PNG cannot be made.
char* Velmora_Extract_MaskLogEntry(const Velmora_VIB* mask);

// Generator operators (the selector's item order).
enum Velmora_ExtractOperator : int32_t {
  VELMORA_GEN_STARS_HIGHLIGHTS = 0,
  VELMORA_GEN_STARS = 1,
  VELMORA_GEN_HIGHLIGHTS = 2,
  VELMORA_GEN_DARK_MINIMA = 3,
  VELMORA_GEN_DARK = 4,
  VELMORA_GEN_COLOURED_PEAKS = 5,
  VELMORA_GEN_BRIGHT_PEAKS = 6,
  VELMORA_GEN_DUST = 7,
  VELMORA_GEN_NOISE = 8,
  VELMORA_GEN_SOBEL = 9,
  VELMORA_GEN_HBANDING = 10,
  VELMORA_GEN_VBANDING = 11,
  VELMORA_GEN_DISC = 12,
};
struct Velmora_ExtractParams {
  int32_t size;     // filter iterations, or the rank filters' radius
  int32_t offset;   // limit offset of the iterations, or the darkness tolerance in 30ths
  int32_t channel;  // 0 max, 1 average, 2 R, 3 G, 4 B, 5 R+G, 6 R+B, 7 G+B
  int32_t op;       // Velmora_ExtractOperator
  int32_t combine;  // 0 replace, 1 add, 2 subtract, 3 intersect
  Velmora_VIB_Sample threshold;
};
// Reports iteration i of n of the star extraction (for the progress text).
typedef void (*Velmora_ExtractIterationFn)(void* context, int32_t i, int32_t n);

// One filter iteration in place: pixels whose measure against a blur of
// sigma k exceeds limit x maximum / 256 take the blur's colour.
void Velmora_Extract_ApplyFilterIteration(Velmora_VIB* work, double sigma, int32_t limit, int32_t channel,
                                          Velmora_VIB_ProgressFn progress, void* context);
// The raw mask of an operator (before the two-level clean-up); null when
// cancelled through the progress callback.
Velmora_VIB* Velmora_Extract_RawMask(const Velmora_VIB* source, const Velmora_ExtractParams& p,
                                     Velmora_VIB_ProgressFn progress, void* context,
                                     Velmora_ExtractIterationFn iteration);
// The new two-level mask from the source, combined with the previous mask
// (null: none); null when cancelled.
Velmora_VIB* Velmora_Extract_Generate(const Velmora_VIB* source, const Velmora_VIB* previous,
                                      const Velmora_ExtractParams& p, Velmora_VIB_ProgressFn progress, void* context,
                                      Velmora_ExtractIterationFn iteration);
