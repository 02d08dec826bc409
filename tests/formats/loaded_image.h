// A decoded image freed at the end of its scope, and one of its planes as a
// list of numbers for comparisons.
#pragma once

#include <cstdint>
#include <vector>

#include "image/core/vib.h"

struct LoadedImage {
  Velmora_VIB* image;
  explicit LoadedImage(Velmora_VIB* i) : image(i) {}
  LoadedImage(const LoadedImage&) = delete;
  LoadedImage& operator=(const LoadedImage&) = delete;
  ~LoadedImage() { Velmora_VIB_Free(image); }
  Velmora_VIB* operator->() const { return image; }
};

inline std::vector<int64_t> PlaneSamples(const Velmora_VIB* image, const Velmora_VIB_Sample* plane) {
  std::vector<int64_t> v;
  for (int32_t i = 0; i < image->width * image->height; ++i) v.push_back(plane[i]);
  return v;
}
