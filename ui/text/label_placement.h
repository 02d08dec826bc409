// Where a label's text goes when something is drawn over the label (a level
// setter's thumb and end arrow over its value text): every glyph shown, none
// under what lies over it.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

struct TRELK_Font;
struct TRELK_Label;

// One run of a label's text as drawn: bytes [start, end) of the text, its
// left at x and its top at y in the label's own pixels.
struct TRELK_LabelRun {
  int32_t start, end, x, y;
};

constexpr int32_t TRELK_LABEL_MOST_RUNS = 8;

struct TRELK_LabelPlacement {
  int32_t point_size;  // the size the runs are drawn at
  int32_t lines;
  int32_t count;
  TRELK_LabelRun runs[TRELK_LABEL_MOST_RUNS];
};

// Where a line (text[0, n), w pixels in the font) that would start at x in a
// label W pixels wide starts instead to keep clear of the label's spans: the
// place inside the label where the spans cover the fewest of its pixels that
// are not spaces, the nearest to x among equals (x itself for a label without
// spans).
int32_t TRELK_Label_KeepClear(TRELK_Root* root, TRELK_Object* label, const TRELK_Label* l, TRELK_Font* font,
                              const char* text, int32_t n, int32_t x, int32_t w, int32_t W);

// The placement of a centred label's whole text clear of its spans, tried at
// the label's size and then a little smaller: on one line first (beside the
// spans, or parted at a space around them), else on the lines its height
// has room for, each line parted around the spans where it crosses them.
// False when the label has no spans, no text, or no size down to six tenths
// leaves every glyph inside it and clear of them.
bool TRELK_Label_PlaceClearOfSpans(TRELK_Root* root, TRELK_Object* label, TRELK_LabelPlacement* out);
