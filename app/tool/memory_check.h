// Whether a tool's large working set fits before it is allocated. Linux
// overcommits: an image-sized allocation that does not fit often never fails
// and the process is killed instead, so the tools compare what a step needs
// with the memory the process can take now and refuse the step with the
// "Not enough memory" popup, leaving the image, the undo step and the
// tracking files as they were.
#pragma once

#include <cstdint>

#include "image/core/vib.h"
#include "ui/kit/trelk.h"

// The general text of the popup, for steps without a text of their own.
extern const char kVelmora_NotEnoughMemoryText[];

// Bytes of `planes` sample planes of width x height (0 for an empty size).
uint64_t Velmora_Tool_PlaneBytes(int64_t width, int64_t height, int64_t planes);
// Bytes of `planes` planes of the image's geometry (0 without an image).
uint64_t Velmora_Tool_ImageBytes(const Velmora_VIB* image, int64_t planes = 3);

// Address space the band workers' stacks take while they run (each as large
// as the process's default stack, 8 MiB on Linux), for estimates of jobs that
// run on them.
uint64_t Velmora_Tool_WorkerStackBytes();

// The working set a job start assumes unless told: one copy of the current
// image (every job makes at least one result of its size).
constexpr uint64_t kVelmora_WorkingSetOneImage = ~uint64_t(0);

// True when `bytes` more, with the band workers' stacks, fit now
// (kVelmora_WorkingSetOneImage: one RGB image of the current image's
// geometry; nothing without an image), at first or once the planes kept for
// later steps (Velmora_PlaneCache) are given back. Otherwise the popup "Not enough memory" with
// the text (the general one when null) is shown, unless one is up already,
// and false returned; the caller then starts nothing.
bool Application_Velmora_Tool_MemoryFits(TRELK_Root* root, uint64_t bytes, const char* text = nullptr);
// The "Not enough memory" popup with the text (the general one when null),
// unless one is up already.
void Application_Velmora_Tool_RefuseForMemory(TRELK_Root* root, const char* text = nullptr);
