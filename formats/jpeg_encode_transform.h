// What the baseline encoder's forward transforms share: the zig-zag order,
// and the AVX2 paths (jpeg_encode_avx2.cpp): the transform and the colour
// conversion.
#pragma once

#include <cstddef>
#include <cstdint>

// Zig-zag position -> natural coefficient index.
constexpr uint8_t kNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

#if defined(VELMORA_SIMD_SETS)
// One data unit (eight rows of eight floats, stride floats apart) transformed,
// scaled by fdtbl, rounded half away from zero and stored in zig-zag order:
// the same units as the plain transform.
void JPG_TransformDUAVX2(const float* unit, size_t stride, const float* fdtbl, int16_t* DU);
// Y, U and V of the packed RGB pixels of a line of `width`, from column 0 on
// while 16 bytes from a pixel stay inside the line, four at a time: the same
// values as the scalar form's; returns the columns done.
size_t JPG_ColourAVX2(const uint8_t* line, int width, float* yk, float* uk, float* vk);
#endif
