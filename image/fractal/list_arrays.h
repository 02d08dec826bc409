// The code table's lists as one array while they cannot change: every list's
// locations (of present levels) in list order, eight bytes each, so that a
// walk reads them in a row and fetches the patches it will score ahead.
#pragma once

#include <cstdint>

#include "image/fractal/patch_search.h"

namespace fractal_search {

struct ArrayedLocation {
  int16_t x;
  int16_t y;
  uint8_t level;
  uint8_t rotation;
  uint16_t unused;
};

struct ListArrays {
  uint32_t* starts = nullptr;  // per code + 1: the locations of code c are [starts[c], starts[c + 1])
  ArrayedLocation* locations = nullptr;
};

// Copies every list of the table on the band workers. False (nothing copied)
// when the arrays would not fit in the memory the process can take or the
// locations pass 32-bit places; the lists are then walked as they are.
bool ListArrays_Build(ListArrays* arrays, const Context& context, Velmora_PatchLocation* const* table);
void ListArrays_Free(ListArrays* arrays);

// ScoreList over the array of `code`, as long as its list is what was copied.
bool ScoreArrayed(const Context& context, const ListArrays& arrays, const Query& query, uint32_t code, uint32_t match,
                  Best& best);

}  // namespace fractal_search
