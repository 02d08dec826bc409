// The code table's lists as one array.
#include "image/fractal/list_arrays.h"

#include <atomic>
#include <cstdlib>

#include "host/kernel.h"
#include "image/core/workers.h"

namespace fractal_search {

namespace {

// Codes are counted and copied in this many ranges on the workers.
constexpr int32_t kCodeRanges = 4096;
// The code count must be a multiple of kCodeRanges; otherwise the codes left over by this division
// would fall in no range and be neither counted nor copied.
constexpr uint32_t kRange = kVelmora_PatchCodeCount / kCodeRanges;

// Patches are fetched this many locations ahead of the one scored.
constexpr uint32_t kAhead = 6;

// Both passes of ListArrays_Build apply this same test. If they differed, the copy would write
// more or fewer locations than were counted, and ranges would run into each other.
bool Usable(const Context& context, const Velmora_PatchLocation* loc) {
  return loc->level < kVelmora_FractalLevels && context.levels[loc->level].image;
}

// The stride of the code image also addresses the level image, so the two must share one layout.
// Row 3, column 7 at stride 100 gives 307.
uint32_t IndexOf(const Level& level, const ArrayedLocation& loc) {
  return uint32_t(loc.y) * uint32_t(level.codes->stride) + uint32_t(loc.x);
}

// The five rows of a patch, both ends of each.
void Fetch(const Context& context, const ArrayedLocation& loc) {
  const Level& level = context.levels[loc.level];
  const Sample* centre = level.image->red + IndexOf(level, loc);
  // Signed, so that the rows above the centre give negative offsets.
  const int64_t stride = level.codes->stride;
  for (int64_t dy = -2; dy <= 2; ++dy) {
    __builtin_prefetch(centre + dy * stride - 2);
    __builtin_prefetch(centre + dy * stride + 2);
  }
}

}  // namespace

// Counts in parallel, sums the counts serially, then copies in parallel. The table must stay
// unchanged throughout, as the copy trusts the counts.
bool ListArrays_Build(ListArrays* arrays, const Context& context, Velmora_PatchLocation* const* table) {
  *arrays = ListArrays{};
  // Held while the passes may give up (their bands' records are allocated too).
  Velmora_VIB_HeldBlock heldStarts(std::malloc(sizeof(uint32_t) * (uint64_t(kVelmora_PatchCodeCount) + 1)));
  uint32_t* starts = static_cast<uint32_t*>(heldStarts.get());
  if (!starts) return false;
  // Lengths per range first, then their running totals.
  const Velmora_VIB_HeldBlock heldTotals(std::calloc(kCodeRanges + 1, sizeof(uint64_t)));
  uint64_t* rangeTotals = static_cast<uint64_t*>(heldTotals.get());
  if (!rangeTotals) return false;
  Velmora_VIB_Workers_ForBands(kCodeRanges, [&](int32_t first, int32_t end) {
    for (int32_t r = first; r < end; ++r) {
      uint64_t total = 0;
      for (uint32_t c = uint32_t(r) * kRange; c < uint32_t(r + 1) * kRange; ++c) {
        uint32_t len = 0;
        for (const Velmora_PatchLocation* loc = table[c]; loc; loc = loc->next) len += Usable(context, loc);
        total += len;
      }
      // Stored one place up, so that after the running sum rangeTotals[r] is where range r begins.
      // Each range writes its own element, so the workers need no lock.
      rangeTotals[r + 1] = total;
    }
  });
  // Range lengths 3, 0, 5 turn 0, 3, 0, 5 into 0, 3, 3, 8: the third range starts at 3 and the
  // total is 8.
  for (int32_t r = 0; r < kCodeRanges; ++r) rangeTotals[r + 1] += rangeTotals[r];
  const uint64_t total = rangeTotals[kCodeRanges];
  const uint64_t bytes = total * sizeof(ArrayedLocation);
  // The starts are 32-bit, so a larger total is refused. An empty table still asks for one byte,
  // so that null means failure alone.
  Velmora_VIB_HeldBlock heldLocations(
      total < (uint64_t(1) << 32) && HOST_Kernel_MemoryFits(bytes) ? std::malloc(bytes ? bytes : 1) : nullptr);
  ArrayedLocation* locations = static_cast<ArrayedLocation*>(heldLocations.get());
  if (!locations) return false;
  // The copy reads no length: every range writes the starts of its own codes.
  Velmora_VIB_Workers_ForBands(kCodeRanges, [&](int32_t first, int32_t end) {
    for (int32_t r = first; r < end; ++r) {
      uint32_t at = uint32_t(rangeTotals[r]);
      for (uint32_t c = uint32_t(r) * kRange; c < uint32_t(r + 1) * kRange; ++c) {
        // Written for empty lists too, whose start then equals that of the next code.
        starts[c] = at;
        for (const Velmora_PatchLocation* loc = table[c]; loc; loc = loc->next)
          if (Usable(context, loc)) locations[at++] = ArrayedLocation{loc->x, loc->y, loc->level, loc->rotation, 0};
      }
    }
  });
  // The closing entry gives the last code an end.
  starts[kVelmora_PatchCodeCount] = uint32_t(total);
  // Ownership moves only once everything has succeeded; earlier returns release the blocks and
  // leave the arrays null.
  arrays->starts = static_cast<uint32_t*>(heldStarts.Take());
  arrays->locations = static_cast<ArrayedLocation*>(heldLocations.Take());
  return true;
}

void ListArrays_Free(ListArrays* arrays) {
  std::free(arrays->starts);
  std::free(arrays->locations);
  *arrays = ListArrays{};
}

bool ScoreArrayed(const Context& context, const ListArrays& arrays, const Query& query, uint32_t code, uint32_t match,
                  Best& best) {
  const uint32_t begin = arrays.starts[code], end = arrays.starts[code + 1];
  const ArrayedLocation* loc = arrays.locations;
  // Fetches the first six, after which the loop fetches one more per step. For a list of eight,
  // steps 0 and 1 fetch places 6 and 7, and later steps nothing.
  for (uint32_t i = begin; i < end && i < begin + kAhead; ++i) Fetch(context, loc[i]);
  bool improved = false;
  for (uint32_t i = begin; i < end; ++i) {
    if (i + kAhead < end) Fetch(context, loc[i + kAhead]);
    const Level& level = context.levels[loc[i].level];
    const uint32_t index = IndexOf(level, loc[i]);
    const int64_t score = Score(level, index, query, loc[i].rotation, best.score);
    // Strictly less, so the earlier location wins a tie and list order matters: scores 9, 4, 4
    // keep the second.
    if (score < best.score) {
      best = Best{score, int32_t(loc[i].level), index, match};
      improved = true;
    }
  }
  return improved;
}

}  // namespace fractal_search
