// The decoder's inverse DCT on eight 32-bit vector lanes: the same integer
// steps as the plain transform, eight rows (then eight columns) at once; on
// processors with 512-bit lanes, two data units at once.
#pragma once

#include <cstdint>

// The inverse DCT of one data unit as njIDCTBlock gives it, the block left
// all 0 as well.
typedef void (*njIDCTBlockFn)(int32_t* block, uint8_t* out, int32_t stride);
// The inverse DCTs of two data units as njIDCTBlock gives them, both blocks
// left all 0.
typedef void (*njIDCTPairFn)(int32_t* a, uint8_t* outA, int32_t strideA, int32_t* b, uint8_t* outB, int32_t strideB);

// The vector transform this processor runs now, null where none.
njIDCTBlockFn njIDCTBlockVector();
// The transform of two data units at once this processor runs now, null
// where none.
njIDCTPairFn njIDCTPairVector();
