// The flatness scores of the vignetting fit (see vignetting.h): for one trial
// curve, how flat each trial centre of a box leaves the reduced plane, the
// centres side by side in vector lanes where the processor has them.
#pragma once

#include <cstddef>
#include <cstdint>

// Columns every window row must hold beyond the box's columns and the plane's
// width (their values are never used).
constexpr int32_t kVelmora_VignettingWindowPad = 32;

// The w x h plane (floats, row after row) corrected by trial centre (i, k) of a
// cols x rows box (i across, k down) divides pixel (x, y) by the denominator
// window[(k + y) * stride + i + x]; a negative denominator rejects the centre,
// and the others are all above zero. For each centre, q = value / denominator
// over the pixels in order (y outer, x inner): sum += q, lo = min(lo, q) and
// hi = max(hi, q) in single precision from lo = loStart and hi = hiStart, then
// flatness (sum / (w x h) - lo) / (hi - lo), at flatness[i * rows + k] with
// rejected[i * rows + k] 0, or rejected 1. The window has
// rows + h - 1 rows of stride >= cols + w - 1 + kVelmora_VignettingWindowPad.
void Velmora_VignettingFlatness(const float* values, int32_t w, int32_t h, const float* window, size_t stride,
                                int32_t cols, int32_t rows, float loStart, float hiStart, float* flatness,
                                uint8_t* rejected);
