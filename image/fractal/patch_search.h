// The match search of the fractal expression for one source pixel: its patch
// under the four quarter turns, the score against a level patch, a list of the
// code table scored in order, and the bit-count partitions searched in rings.
// The searches keep the first of equal best scores in the order they walk.
#pragma once

#include <cstdint>

#include "image/core/vib.h"
#include "image/fractal/express_fractal.h"
#include "image/fractal/patch_codes.h"

namespace fractal_search {

typedef Velmora_VIB_Sample Sample;

constexpr uint32_t kNoMatch = 65535;
constexpr int64_t kNoScore = 0x7FFFFFFF7FFFFFFFll;

struct Best {
  int64_t score = kNoScore;
  int32_t level = -1;
  uint32_t index = 0;
  uint32_t match = kNoMatch;  // 0 exact code, 1 one bit away, 2..24 Hamming distance
};

// A level as the search reads it: the luminance plane and the code image
// (null when either is missing) and the offsets of the 24 neighbours.
struct Level {
  const Velmora_VIB* image;
  const Velmora_VIB* codes;
  int64_t offsets[kVelmora_PatchBits];
};

// A partition as an array, in the order of its list.
struct PartitionEntry {
  uint32_t code;
  uint32_t index;
  int32_t level;
};
struct Partition {
  PartitionEntry* entries;
  uint32_t count;
};

// What every search of one expression shares (read only while workers run).
struct Context {
  const Velmora_VIB* source;
  Level levels[kVelmora_FractalLevels];
  Partition partitions[kVelmora_PatchPartitionCount];
};

// The source pixel: its code, window range and its 24 neighbours in bit order
// under each quarter turn (turn r reads neighbour (dy, dx) at its r-th turn).
struct Query {
  uint32_t pixel;
  uint32_t code;
  Sample maximum;
  Sample minimum;
  Sample turned[4][kVelmora_PatchBits];
};

// Fills the context's levels (partitions stay empty).
void Context_Init(Context* context, const Velmora_VIB* source, Velmora_VIB* const* codeImages,
                  Velmora_VIB* const* levelImages);
// The partition lists as arrays; false when out of memory (what was made is
// freed by Context_Free).
bool Context_CopyPartitions(Context* context, Velmora_PatchChunkEntry* const* partitions);
void Context_Free(Context* context);

void Query_Init(Query* query, const Velmora_VIB* source, uint32_t pixel);

// The sum of squared differences of the level patch at `index` and the query
// under `rotation`, as Velmora_ComputeMatchPixel gives it: a running sum above
// `bound` is returned at once, sums beyond the 64-bit range saturate.
int64_t Score(const Level& level, uint32_t index, const Query& query, int32_t rotation, int64_t bound);

// Scores a list of the code table in order into `best` (a location whose
// level is missing is passed over); true when it improved `best`.
bool ScoreList(const Context& context, const Query& query, const Velmora_PatchLocation* loc, uint32_t match,
               Best& best);

// The ring search of the partitions around the query code's bit count (from
// a best without a match).
void SearchPartitions(const Context& context, const Query& query, Best& best);

// The number of set bits of a 32-bit word (a table: the build need not have a
// population-count instruction).
int PopCount(uint32_t v);

}  // namespace fractal_search
