// Small helpers of the band-worker, blur, statistics and filter tests: images
// from functions or seeds, plane comparison, a worker-count scope.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "image/core/vib.h"
#include "image/core/workers.h"

namespace bandtest {

typedef Velmora_VIB_Sample Sample;
inline constexpr Sample kMax = VELMORA_VIB_WORKING_MAX;

// A working-depth image whose R, G, B samples come from f(x, y, channel).
inline Velmora_VIB* MakeImage(int32_t w, int32_t h, const std::function<Sample(int32_t, int32_t, int)>& f) {
  Velmora_VIB* image = Velmora_VIB_New(w, h);
  Sample* planes[3] = {image->red, image->green, image->blue};
  for (int c = 0; c < 3; ++c)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) planes[c][size_t(y) * size_t(w) + size_t(x)] = f(x, y, c);
  return image;
}

// A one-pixel image of the given colour.
inline Velmora_VIB* OnePixel(Sample r, Sample g, Sample b) {
  return MakeImage(1, 1, [=](int32_t, int32_t, int c) { return c == 0 ? r : (c == 1 ? g : b); });
}

inline Velmora_VIB* Constant(int32_t w, int32_t h, Sample v) {
  return MakeImage(w, h, [v](int32_t, int32_t, int) { return v; });
}

// Deterministic pseudo-random samples in [0, maximum].
inline Velmora_VIB* Random(int32_t w, int32_t h, uint32_t seed) {
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  return MakeImage(w, h, [&state](int32_t, int32_t, int) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return Sample((state >> 33) % uint64_t(VELMORA_VIB_WORKING_MAX + 1));
  });
}

inline std::vector<Sample> Plane(const Velmora_VIB* image, const Sample* plane) {
  return std::vector<Sample>(plane, plane + size_t(image->width) * size_t(image->height));
}

// FNV-1a over n samples, each taken as one 64-bit word: pins an output.
inline uint64_t SampleChecksum(const Sample* samples, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) {
    h ^= uint64_t(int64_t(samples[i]));
    h *= 1099511628211ull;
  }
  return h;
}

inline Sample At(const Velmora_VIB* image, const Sample* plane, int32_t x, int32_t y) {
  return plane[size_t(y) * size_t(uint32_t(image->stride)) + size_t(x)];
}

// Runs the enclosed code with a chosen number of workers.
struct WorkerCount {
  explicit WorkerCount(int32_t n) { Velmora_VIB_Workers_OverrideCount(n); }
  ~WorkerCount() { Velmora_VIB_Workers_OverrideCount(0); }
};

}  // namespace bandtest
