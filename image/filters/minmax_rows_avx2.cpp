// The vector rows of the small-window minimum and maximum, compiled for
// AVX2 as a whole (minmax_rows_lanes.h).
#include "image/filters/minmax_rows_lanes.h"

void Velmora_VIB_MinMaxRowsAVX2(const Velmora_VIB_MinMaxRowPair& p) {
#if defined(__AVX2__) && defined(__x86_64__)
  VectorRowsOfReach<32>(p);
#else
  (void)p;
#endif
}
