// Super Structure: brings out the large-scale structure of a stretched image.
// A linearised copy is convolved in the frequency domain with a wide kernel
// (the windowed magnitude spectrum of a disk: a central peak with rings), and
// the structure layer is combined with the image by a paste mode, an optional
// self-made mask, a detail step and colour or luminance inheritance. The
// structure and the kernel spectrum are cached; the other controls re-run
// only the cheap composite.
#pragma once

#include <cstdint>

#include "app/state/state.h"

struct TRELK_Root;
struct TRELK_Object;

void Application_Velmora_OrbLife_Init(TRELK_Root* root);
void Application_Velmora_OrbLife_ControlChangeHandler(TRELK_Root* root);
int Application_Velmora_OrbLife_ButtonHandler(TRELK_Root* root, TRELK_Object* button);
void Application_Velmora_OrbLife_EmptyMaskButtonHandler(TRELK_Root* root, int32_t index);
void Application_Velmora_OrbLife_Process(TRELK_Root* root);
void Application_Velmora_OrbLife_ProcessThread(void* state);
void Application_Velmora_OrbLife_NonUIThreadReturnHandler(TRELK_Root* root);

// The transform size for an image: the next power of two of the larger side,
// never below the kernel field 2^kernelPower; 0 when it would exceed 2^30.
int64_t Velmora_Life_TransformSize(int32_t width, int32_t height, int32_t kernelPower);
// The disk radius in pixels of the 2^kernelPower field: trunc(scale / 128 x S).
int32_t Velmora_Life_DiskRadius(double structureScale, int32_t kernelPower);
// The disk of that radius centred in an S x S image, sampled 16 x 16 per pixel,
// each covered sub-sample adding floor(max / 16).
Velmora_VIB* Velmora_Life_Disk(int32_t radius, int32_t kernelPower);
// The kernel: the disk's windowed magnitude spectrum, centred, as 8-bit levels
// 0 .. 254 (an S x S image). Null when cancelled.
Velmora_VIB* Velmora_Life_Kernel(double structureScale, int32_t kernelPower, Velmora_State* state);
// Bytes the expensive stage needs at once for a transform of size n besides
// the image copy: the working complex plane (one channel at a time) and the
// cached kernel spectrum (one plane: the kernel is grey).
uint64_t Velmora_Life_TransformBytes(int64_t n);
// Whether this build takes a transform of size n at all (32-bit builds stop
// below the size whose planes fill their address space).
bool Velmora_Life_TransformFits(int64_t n);
// Bytes a run that extracts the structure of a width x height image with a
// transform of size n and a kernel of 2^kernelPower takes at its peak beside
// what is held already.
uint64_t Velmora_Life_WorkingBytes(int32_t width, int32_t height, int64_t n, int32_t kernelPower);
// The job's work on the state block's image, mask, parameters and caches:
// returns the new preview, or null (cancelled, no image, or bLifeTooLarge set
// when the transform's memory could not be had).
Velmora_VIB* Velmora_Life_Run(Velmora_State* state);
// Frees the caches (structure, its gamma copy and the kernel spectrum).
void Velmora_Life_FreeCaches(Velmora_OrbLife_State& life);
