// Standard deviation of a plane (or of the luminance) on a 12-bit scale.
#include "image/colour/channel_stddev.h"

#include <cmath>

#include "image/colour/channel_inherit.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// Integer mean and variance of value(i) over the pixels, both truncated; the
// result is the root of the variance on the 12-bit scale (2^-12 = full scale).
// The sums wrap instead of overflowing for samples far outside the range.
template <typename Value>
float Deviation(const Velmora_VIB* image, Value value) {
  const int64_t n = int64_t(image->width) * int64_t(image->height);
  if (image->width <= 0 || image->height <= 0) return 0.0f;
  uint64_t sum = 0;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) sum += uint64_t(value(Velmora_VIB_Index(image, x, y)));
  const int64_t mean = int64_t(sum) / n;
  uint64_t squares = 0;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const uint64_t d = uint64_t(mean) - uint64_t(value(Velmora_VIB_Index(image, x, y)));
      squares += d * d;
    }
  const int64_t variance = int64_t(squares) / n;
  return std::sqrt(float(variance)) * 0.000244140625f;
}

// A value down to 12 bits (up for shallower images).
int64_t To12Bits(int64_t v, int bits) { return bits >= 12 ? v >> (bits - 12 < 63 ? bits - 12 : 63) : v << (12 - bits); }

}  // namespace

float Velmora_VIB_Channel_StandardDeviationChannel(const Velmora_VIB* image, const Sample* plane) {
  const int bits = image->bitsPerChannel;
  return Deviation(image, [&](uint32_t i) { return To12Bits(plane[i], bits); });
}

float Velmora_VIB_Channel_StandardDeviationLuminance(const Velmora_VIB* image) {
  const int bits = image->bitsPerChannel;
  return Deviation(image, [&](uint32_t i) {
    return To12Bits(Velmora_VIB_Trunc(0.587 * double(image->green[i]) + 0.299 * double(image->red[i]) +
                                      0.114 * double(image->blue[i])),
                    bits);
  });
}

float Velmora_VIB_Channel_StandardDeviationChannelG2(const Velmora_VIB* image, const Sample* plane) {
  const double inv = 1.0 / double(image->maxValue);
  return Deviation(
      image, [&](uint32_t i) { return int64_t(Velmora_VIB_Trunc(std::pow(double(plane[i]) * inv, 2.2) * 4096.0)); });
}
