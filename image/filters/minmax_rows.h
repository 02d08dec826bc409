// Output rows of the minimum or maximum over windows of 3 or 5 columns by 3
// or 5 rows, two output rows at a time. The window rows the two share are
// folded once, each row's own extra row is folded in, and the folds are then
// taken along the row, all in registers: the source rows are read once per
// pair and nothing is written between the passes. Eight samples at a time with
// AVX-512, four with AVX2, plain loops elsewhere (as the instruction-set
// switch allows); every form gives the same samples (a minimum or maximum is
// exact).
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// One or two output rows of a window of 2 a + 1 columns (a in 1..2) by
// 2 b + 1 rows (b in 1..2), cut at the row's ends:
//   out0[x] = fold of start, shared[0 .. 2b - 1], top over columns x - a .. x + a,
//   out1[x] = the same with bottom for top (skipped when out1 is null).
// A row may be given more than once (a repeated row changes no fold), so a
// window cut at the plane's top or bottom repeats one of its rows. upcoming[0]
// and [1] (either may be null) are rows the next call reads: they are asked
// for meanwhile.
struct Velmora_VIB_MinMaxRowPair {
  const Velmora_VIB_Sample* shared[4];
  const Velmora_VIB_Sample* top;
  const Velmora_VIB_Sample* bottom;
  const Velmora_VIB_Sample* upcoming[2];
  Velmora_VIB_Sample* out0;
  Velmora_VIB_Sample* out1;
  int32_t width;
  int32_t a;
  int32_t b;
  bool maximum;
  Velmora_VIB_Sample start;
};

void Velmora_VIB_MinMaxRows(const Velmora_VIB_MinMaxRowPair& pair);
