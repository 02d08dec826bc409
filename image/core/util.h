// Small routines the image library and the tools share: strings, the console
// progress line, a Gaussian fit of a profile, processor queries, integer root.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

uint32_t Velmora_Util_StringLength(const char* text);
int Velmora_Util_StringCompare(const char* a, const char* b);
int Velmora_Util_StringNCompare(const char* a, const char* b, uint32_t n);
// Index of the first / last occurrence of c among the first min(n, length) bytes, or -1.
int32_t Velmora_Util_FindCharPos(const char* text, char c, uint32_t n);
int32_t Velmora_Util_FindLastCharPos(const char* text, char c, uint32_t n);

// Rewrites one console line on standard output: "label [ 42%]". One thread at a time.
void Velmora_Util_ProgressIndicator(const char* label, int32_t done, uint32_t total);

// Fits ln y = P x^2 + Q x + R (x = i + 1) by least squares. True with the peak
// height, width and 0-based centre; false with every requested output 0.
bool Velmora_Util_FitGaussian(uint32_t n, const double* y, double* width, double* height, double* centre);

// The processor identification instruction for a leaf (sub-leaf 0): EAX, EBX,
// ECX, EDX into out; returns EAX. Zeros on processors without it.
uint32_t Velmora_Util_GetCPUID(uint32_t leaf, uint32_t out[4]);
// Logical processors online, at least 1.
int32_t Velmora_Util_GetNumCores();

// floor(sqrt(a)) for 0 <= a < 2^32; 0 for negative a.
Velmora_VIB_Sample Velmora_Squareroot(Velmora_VIB_Sample a);
