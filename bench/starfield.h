// A deterministic synthetic star field for the benchmarks: a linear RGB image
// (working depth) with a sky gradient, noise and a few thousand Gaussian stars.
// The same generator feeds the peer scripts through starfield_raw.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "image/core/vib.h"

namespace starfield {

constexpr int32_t kWidth = 6000;  // 24 megapixels
constexpr int32_t kHeight = 4000;
constexpr int32_t kStars = 4000;
// Amplitude of the per-sample noise as a fraction of the maximum: the noisy
// default is what the program meets in a stacked linear photograph (a standard
// deviation of about 2.5 levels of 8 bits), so that codecs and filters see
// detail in every block; kQuiet is the nearly smooth sky of earlier figures.
constexpr double kNoisy = 0.02;
constexpr double kQuiet = 0.004;

struct Rng {
  uint64_t s;
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(s >> 33);
  }
  double Unit() { return double(Next()) / 2147483648.0; }  // [0, 1)
};

// Levels as fractions of the maximum, made in floats so that every build and
// every peer sees the same picture.
inline std::vector<float> Levels(int32_t w = kWidth, int32_t h = kHeight, uint64_t seed = 2026, double noise = kNoisy) {
  std::vector<float> rgb(size_t(w) * size_t(h) * 3);
  Rng rng{seed};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const double g = 0.02 + 0.03 * double(x) / w + 0.015 * double(y) / h;  // sky glow
      float* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
      for (int c = 0; c < 3; ++c) {
        const double n = (rng.Unit() + rng.Unit() + rng.Unit() - 1.5) * noise;
        p[c] = float(g * (c == 0 ? 1.1 : (c == 1 ? 1.0 : 0.9)) + n);
      }
    }
  for (int32_t i = 0; i < kStars; ++i) {
    const double cx = rng.Unit() * w, cy = rng.Unit() * h;
    const double peak = 0.05 + 0.9 * std::pow(rng.Unit(), 4.0);
    const double sd = 0.8 + 2.5 * rng.Unit();
    const double tint[3] = {0.9 + 0.2 * rng.Unit(), 1.0, 0.9 + 0.2 * rng.Unit()};
    const int32_t r = int32_t(4 * sd) + 1;
    for (int32_t y = int32_t(cy) - r; y <= int32_t(cy) + r; ++y)
      for (int32_t x = int32_t(cx) - r; x <= int32_t(cx) + r; ++x) {
        if (x < 0 || y < 0 || x >= w || y >= h) continue;
        const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        const double v = peak * std::exp(-d2 / (2 * sd * sd));
        float* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
        for (int c = 0; c < 3; ++c) p[c] = std::fmin(1.0f, p[c] + float(v * tint[c]));
      }
  }
  for (float& v : rgb) v = std::fmax(0.0f, std::fmin(1.0f, v));
  return rgb;
}

// The star field as an image of the working depth.
inline Velmora_VIB* Image(int32_t w = kWidth, int32_t h = kHeight, double noise = kNoisy) {
  const std::vector<float> rgb = Levels(w, h, 2026, noise);
  Velmora_VIB* image = Velmora_VIB_NewNoClear(w, h);
  const double top = double(image->maxValue);
  Velmora_VIB_Sample* planes[3] = {image->red, image->green, image->blue};
  for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
    for (int c = 0; c < 3; ++c) planes[c][i] = Velmora_VIB_Sample(double(rgb[i * 3 + size_t(c)]) * top);
  return image;
}

// Writes the levels as raw interleaved float32 RGB rows (width x height x 3),
// the form the peer scripts read. False when the file cannot be written.
inline bool WriteRaw(const char* path, int32_t w = kWidth, int32_t h = kHeight) {
  const std::vector<float> rgb = Levels(w, h);
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(rgb.data(), sizeof(float), rgb.size(), f) == rgb.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace starfield
