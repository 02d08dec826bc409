// Pixel stages of the baseline JPEG decoder: the inverse DCT of one data
// unit, the doubling of subsampled chroma planes and the YCbCr to RGB
// conversion. Pure functions over byte planes; the decoder owns the planes.
#pragma once

#include <cstdint>

// Inverse DCT of a dequantised data unit (natural order) into 8 x 8 bytes at
// `out`, rows `stride` bytes apart. The block is left all 0, ready for the
// next data unit.
void njIDCTBlock(int32_t* block, uint8_t* out, int32_t stride);
// The same for two data units (at once on processors with 512-bit lanes).
void njIDCTBlockPair(int32_t* a, uint8_t* outA, int32_t strideA, int32_t* b, uint8_t* outB, int32_t strideB);
// The plain transform alone (for other processors, for data units beyond
// the vector path's range, and for comparison in tests), and its column pass
// alone over the row pass's results in `block`. The block serves as scratch
// space.
void njIDCTBlockScalar(int32_t* block, uint8_t* out, int32_t stride);
void njIDCTColumnsScalar(const int32_t* block, uint8_t* out, int32_t stride);
// The same for a data unit whose AC coefficients are all 0 (`dc` dequantised):
// one flat value, equal to what njIDCTBlock gives for such a block.
void njIDCTFlat(int32_t dc, uint8_t* out, int32_t stride);

// Doubles a plane of width x height bytes (rows `stride` apart) horizontally
// or vertically with the four-tap interpolation; the result has rows without
// gaps (stride = new width). Null when the new plane cannot be allocated.
// Horizontal doubling needs a width of at least 3, vertical a height of 3.
uint8_t* njUpsampleH(const uint8_t* in, int32_t width, int32_t height, int32_t stride);
uint8_t* njUpsampleV(const uint8_t* in, int32_t width, int32_t height, int32_t stride);
// One row of each, for doubling a few rows at a time: input row `in` of
// `width` (at least 3) bytes into 2 width bytes at `out` (`scratch`: room for
// 2 width bytes, or null); and the first `width` bytes of output row Y (0 ..
// 2 height - 1) of the vertical doubling of a plane of `height` (at least 3)
// rows, `row(context, y)` giving input row y (rows within 3 of each other,
// moving down as Y does).
void njUpsampleHRow(const uint8_t* in, uint8_t* out, int32_t width, uint8_t* scratch);
void njUpsampleVRow(int32_t Y, int32_t height, const uint8_t* (*row)(void*, int32_t), void* context, uint8_t* out,
                    int32_t width);

// Converts one row of `width` pixels from Y, Cb, Cr bytes to packed R, G, B
// bytes: R = clip((256 Y + 359 Cr' + 128) >> 8), G = clip((256 Y - 88 Cb' -
// 183 Cr' + 128) >> 8), B = clip((256 Y + 454 Cb' + 128) >> 8) with Cb' =
// Cb - 128 and Cr' = Cr - 128. Vector and scalar paths give the same bytes.
void njYCbCrRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* rgb, int32_t width);
// The scalar path alone (for comparison in tests).
void njYCbCrRowScalar(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* rgb, int32_t width);
