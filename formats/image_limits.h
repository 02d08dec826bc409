// Bounds every image reader applies to sizes taken from a file before it
// allocates anything: each side at least 1, width x height (computed without
// overflow) at most the pixel budget of the build, and the image's planes,
// with the working planes the reading thread has reserved beside them, within
// the memory the process can take now.
#pragma once

#include <cstdint>

#if defined(VELMORA_FUZZING)
// Fuzz targets run under a small memory and time limit: a tiny file may
// legitimately expand into a whole image (short pixel data repeats), and every
// pixel of it is visited under the sanitizers.
constexpr uint64_t VELMORA_FORMAT_MAX_PIXELS = uint64_t(1) << 20;
#elif UINTPTR_MAX > 0xffffffffu
constexpr uint64_t VELMORA_FORMAT_MAX_PIXELS = uint64_t(1) << 28;  // 268 megapixels
#else
constexpr uint64_t VELMORA_FORMAT_MAX_PIXELS = uint64_t(1) << 25;  // 33 megapixels
#endif

// True when width x height lies within the build's pixel budget.
inline bool Velmora_Format_ImageSizeInBudget(int64_t width, int64_t height) {
  if (width < 1 || height < 1) return false;
  if (uint64_t(width) > VELMORA_FORMAT_MAX_PIXELS || uint64_t(height) > VELMORA_FORMAT_MAX_PIXELS) return false;
  return uint64_t(width) * uint64_t(height) <= VELMORA_FORMAT_MAX_PIXELS;
}

// Bytes of an image of width x height as a reader makes it (its three colour
// planes) and the planes reserved on this thread beside it; 0 outside the
// pixel budget.
uint64_t Velmora_Format_ImageBytes(int64_t width, int64_t height);

// True when an image of width x height pixels, as a file's header announces
// it, may be allocated: within the pixel budget, and Velmora_Format_ImageBytes
// fits in the memory the process can take now (HOST_Kernel_MemoryFits). An
// image within the budget that does not fit gives the step up inside a
// give-up scope (Velmora_VIB_GiveUpOnMemory); outside one it is false.
bool Velmora_Format_ImageSizeOK(int64_t width, int64_t height);

// Sets how many more planes of the image's size the caller on this thread
// makes after a read (the open flow's mask and the alpha plane a file may
// bring), so that a file whose image fits but whose working set does not is
// refused by its reader; returns the count before. 0 unless set.
int32_t Velmora_Format_ReservePlanes(int32_t planes);
