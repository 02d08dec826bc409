// Labels (one line of text in a canvas of their own, shortened with "..."
// or scrolled as a marquee) and multi-line labels (a stack of line labels
// scrolled with sub-line precision).
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

// Alignment flags of labels and fields.
enum : int32_t {
  TRELK_ALIGN_LEFT = 1,
  TRELK_ALIGN_RIGHT = 2,
  TRELK_ALIGN_CENTER = 4,
  TRELK_ALIGN_BOTTOM = 8,
  TRELK_ALIGN_TOP = 16,
};

constexpr int32_t TRELK_LABEL_STYLE_EMPHASISED = 16;

// Spans of the label's own pixel columns, [from, to), that something drawn
// over the label takes (a level setter's thumb): up to `most` of them written,
// their count returned.
using TRELK_LabelKeepClearFn = int32_t (*)(TRELK_Root* root, TRELK_Object* label, int32_t (*spans)[2], int32_t most);

struct TRELK_Label {
  TRELK_TextProperties properties;
  uint16_t length;
  int32_t alignment;
  char* text;
  TRELK_Object* canvas;
  TRELK_Object* link;
  int32_t ticker_offset;
  int32_t ticker_state;
  int32_t ticker_counter;
  uint8_t ticker_on;
  uint8_t cursor_shown;
  uint8_t fits;
  uint16_t cursor_index;
  int32_t line_offset;
  // When set, a text that fits is moved sideways out of these spans where the
  // label has room for it beside them.
  TRELK_LabelKeepClearFn keep_clear;
  // The panel that paints the label's ground (a layout's label), drawn first
  // when the label alone is redrawn, so that a new text does not land on the
  // old one's pixels; null for a label drawn over what its owner draws.
  TRELK_Object* ground;
};

struct TRELK_MultiLabel {
  uint16_t line_count;
  int32_t scroll_offset;
  TRELK_Object** lines;
  int32_t line_height;
  TRELK_TextProperties properties;
};

TRELK_Object* TRELK_Label_New(TRELK_Root* root, TRELK_Object* parent, const char* text, int32_t alignment,
                              uint32_t* colour);
int TRELK_Label_HandleEvent(TRELK_Root* root, TRELK_Object* label, TRELK_Event* event);
void TRELK_Label_Set(TRELK_Root* root, TRELK_Object* label, const char* text, uint32_t length);
void TRELK_Label_SetAlign(TRELK_Root* root, TRELK_Object* label, int32_t alignment);
void TRELK_Label_SetColor(TRELK_Root* root, TRELK_Object* label, uint32_t* colour);
void TRELK_Label_SetStyle(TRELK_Root* root, TRELK_Object* label, int32_t style);
void TRELK_Label_SetSize(TRELK_Root* root, TRELK_Object* label, uint32_t pixels);
void TRELK_Label_SetSizeRelativePercentage(TRELK_Root* root, TRELK_Object* label, uint32_t percent);
const char* TRELK_Label_GetText(TRELK_Root* root, TRELK_Object* label);

// Declared in the headers of their own files:
#include "ui/text/multilabel.h"
