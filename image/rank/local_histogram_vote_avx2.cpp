// The chunks of the exponent vote compiled for AVX2 as a whole
// (local_histogram_vote_lanes.h).
#include "image/rank/local_histogram_vote_lanes.h"

#if defined(VELMORA_SIMD_SETS_SYSV)
void Velmora_VoteChunksAVX2(const double* padded, int32_t cells, int32_t reach, bool moderate, float* sums) {
  VoteChunksLanes<32, false>(padded, cells, reach, moderate, sums);
}
#endif
