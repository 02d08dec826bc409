// Compositing: point arithmetic, the paste modes (a source combined into a
// destination at a pixel offset, clipped at every edge), whole-image blends and
// the sub-pixel star paste. Paste modes change the destination in place and
// neither clamp nor allocate.
#pragma once

#include "image/core/vib.h"

// Declares the operations that combine images, in shapes the signatures tell apart. The value and
// paste calls take a non-const image, change it in place and return nothing, so they give the
// caller no failure status. The two-image Add, Subtract and SubtractABS take both inputs as const
// and hand back an image pointer. Paste offsets are whole words, while the star pastes, which
// arrive with the last include, take fractional positions.
void Velmora_VIB_AddValue(Velmora_VIB* image, Velmora_VIB_Sample value);  // R, G, B; floors at 0
// The plane is passed beside its image, so the caller picks the one to change, for example
// image->red.
void Velmora_VIB_AddValueChannel(Velmora_VIB* image, Velmora_VIB_Sample* plane, Velmora_VIB_Sample value);
// Both operands are const and the result comes back by pointer, so neither input is overwritten,
// unlike with PasteAdd.
Velmora_VIB* Velmora_VIB_Add(const Velmora_VIB* a, const Velmora_VIB* b);
Velmora_VIB* Velmora_VIB_Subtract(const Velmora_VIB* a, const Velmora_VIB* b);
Velmora_VIB* Velmora_VIB_SubtractABS(const Velmora_VIB* a, const Velmora_VIB* b);

// An alias, not a distinct type: the compiler accepts a pixel value where an offset is meant. Sums
// of an offset and a width need a wider type, as in paste_star.cpp, which goes to int64_t before
// its edge test.
typedef Velmora_VIB_Sample Velmora_VIB_Offset;  // word-sized paste offset

// The destination comes first. With two non-const images a swapped call still compiles and changes
// the wrong one.
void Velmora_VIB_Paste(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y);
// The extra percent gives this mode its own function type; the other paste modes here share one
// signature and fit one function pointer type.
void Velmora_VIB_PasteBlend(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y,
                            double percent);
void Velmora_VIB_PasteLighten(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y);
void Velmora_VIB_PasteDarken(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y);
void Velmora_VIB_PasteAdd(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y);
void Velmora_VIB_PasteSubtract(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y);
void Velmora_VIB_PasteInvert(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y);
void Velmora_VIB_PasteDivide(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y);
void Velmora_VIB_PasteDivideInverse(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x,
                                    Velmora_VIB_Offset y);
void Velmora_VIB_PasteScreen(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y);
void Velmora_VIB_PasteMultiply(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y);
void Velmora_VIB_PasteMultiplyGammaCorrect(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x,
                                           Velmora_VIB_Offset y);
void Velmora_VIB_PasteMultiplySQRT(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x,
                                   Velmora_VIB_Offset y);
void Velmora_VIB_PasteDifference(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y);
void Velmora_VIB_PasteSoftLight(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y);
void Velmora_VIB_PasteOverlay(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y);
void Velmora_VIB_PasteGIMPOverlay(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y);
void Velmora_VIB_PastePIP(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y);
void Velmora_VIB_PasteDistance(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x, Velmora_VIB_Offset y);
void Velmora_VIB_PasteDistanceMultiplyGammaCorrectHybrid(Velmora_VIB* dst, const Velmora_VIB* src, Velmora_VIB_Offset x,
                                                         Velmora_VIB_Offset y);

// Declared in the headers of their own files:
#include "image/compose/blend.h"
#include "image/compose/paste_star.h"
