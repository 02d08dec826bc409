// The chunks of the exponent vote compiled for AVX-512 as a whole
// (local_histogram_vote_lanes.h).
#include "image/rank/local_histogram_vote_lanes.h"

#if defined(VELMORA_SIMD_SETS_SYSV)
void Velmora_VoteChunksAVX512(const double* padded, int32_t cells, int32_t reach, bool moderate, float* sums) {
  VoteChunksLanes<64, true>(padded, cells, reach, moderate, sums);
}
#endif
