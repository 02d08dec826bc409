// Bounds every image reader applies to sizes taken from a file before it
// allocates anything: each side at least 1, and width x height (computed
// without overflow) at most the pixel budget of the build.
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

// True when an image of width x height pixels may be allocated.
inline bool Velmora_Format_ImageSizeOK(int64_t width, int64_t height) {
  if (width < 1 || height < 1) return false;
  if (uint64_t(width) > VELMORA_FORMAT_MAX_PIXELS || uint64_t(height) > VELMORA_FORMAT_MAX_PIXELS) return false;
  return uint64_t(width) * uint64_t(height) <= VELMORA_FORMAT_MAX_PIXELS;
}
