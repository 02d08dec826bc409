// The decoder's inverse DCT on eight 32-bit vector lanes: the same integer
// steps as the plain transform, eight rows (then eight columns) at once.
#pragma once

#include <cstdint>

// Whether this processor runs the vector transform.
bool njIDCTVectorAvailable();
// The inverse DCT of one data unit as njIDCTBlock gives it, the block left
// all 0 as well; only where njIDCTVectorAvailable() says so.
void njIDCTBlockVector(int32_t* block, uint8_t* out, int32_t stride);
