// The vector rows of the small-window minimum and maximum, compiled for
// AVX-512 as a whole (minmax_rows_lanes.h).
#include "image/filters/minmax_rows_lanes.h"

#if defined(VELMORA_SIMD_SETS_X64)
void Velmora_VIB_MinMaxRowsAVX512(const Velmora_VIB_MinMaxRowPair& p) { VectorRowsOfReach<64>(p); }
#endif
