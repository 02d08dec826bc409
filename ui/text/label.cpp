// Labels: one line of text in the label's own canvas.
#include "ui/text/label.h"

#include <cstring>

#include "host/mem.h"
#include "ui/text/font.h"
#include "ui/text/label_placement.h"

namespace {

TRELK_Label* Data(TRELK_Object* label) { return label ? static_cast<TRELK_Label*>(label->type_data) : nullptr; }

int32_t CanvasWidth(TRELK_Label* l) {
  auto* c = l->canvas ? static_cast<TRELK_CanvasData*>(l->canvas->type_data) : nullptr;
  return c ? c->width : 0;
}

// Measures the label's text with the font's current properties.
int32_t TextWidth(TRELK_Root* root, TRELK_Label* l) {
  TRELK_Font* font = root->system_font;
  if (!font || !l->text) return 0;
  // The result is in 1/1024 pixel, so callers either scale the canvas width by 1024 or shift this
  // right by 10.
  return TRELK_Font_GetStringWidth(root, font, l->text, l->length, 0);
}

int32_t CanvasHeight(TRELK_Label* l) {
  auto* c = l->canvas ? static_cast<TRELK_CanvasData*>(l->canvas->type_data) : nullptr;
  return c ? c->height : 0;
}

// The most lines a label is broken into where its box is tall enough.
constexpr int32_t kMaxLines = 4;

// Breaks text[0, n) at spaces into lines no wider than width pixels, each
// line as [start, end) into lines; the count, or 0 when a word alone is too
// wide or more lines than fit into height pixels would be needed.
int32_t BreakLines(TRELK_Root* root, TRELK_Font* font, const char* text, int32_t n, int32_t width, int32_t height,
                   int32_t (*lines)[2]) {
  const int32_t lh = TRELK_Font_GetHeight(font) >> 10;
  // A box 50 pixels high with lines of 16 has room for 3; a line height of zero gives no room, and
  // the loop below then returns 0 for any text.
  const int32_t room = lh > 0 ? height / lh : 0;
  const int32_t most = room < kMaxLines ? room : kMaxLines;
  auto fits = [&](int32_t a, int32_t b) {
    return (TRELK_Font_GetStringWidth(root, font, text + a, b - a, 0) >> 10) <= width;
  };
  int32_t count = 0, start = 0;
  while (start < n) {
    // Text is still left here, so running out of lines fails the whole break instead of cutting
    // the text.
    if (count == most) return 0;
    int32_t end = start, next = start;
    // The longest run of whole words from start that fits.
    for (int32_t k = start; k <= n; ++k) {
      if (k < n && text[k] != ' ') continue;
      // The end of the text counts as a space. If "one two three" has room for "one two", k passes
      // at 3 and 7 and fails at 13, giving the line [0, 7) and a next start of 8.
      if (!fits(start, k)) break;
      end = k;
      next = k + 1;
    }
    if (end == start) return 0;
    lines[count][0] = start;
    lines[count][1] = end;
    ++count;
    start = next;
    while (start < n && text[start] == ' ') ++start;
  }
  return count;
}

// Only a label centred in its box is broken into lines: one set at its
// box's top or bottom (a button's caption under its icon) would run over
// what shares the box.
bool Breakable(const TRELK_Label* l) { return (l->alignment & (TRELK_ALIGN_BOTTOM | TRELK_ALIGN_TOP)) == 0; }

// Whether the text is shown whole: on one line, or broken into lines where
// the box has room below (the font holds the label's properties).
bool ShownWhole(TRELK_Root* root, TRELK_Label* l) {
  // The product is taken in 64 bits because both sides are in 1/1024 pixel: a canvas of 100 pixels
  // takes a text narrower than 102400 on one line.
  if (!l->text || int64_t(CanvasWidth(l)) * 1024 > TextWidth(root, l)) return true;
  int32_t lines[kMaxLines][2];
  return root->system_font && Breakable(l) &&
         BreakLines(root, root->system_font, l->text, l->length, CanvasWidth(l), CanvasHeight(l), lines) > 1;
}

void UpdateFits(TRELK_Root* root, TRELK_Label* l) { l->fits = ShownWhole(root, l); }

void ResetTicker(TRELK_Label* l) { l->ticker_offset = l->ticker_state = l->ticker_counter = 0; }

// Applies the label's properties to the font (after a push).
void Apply(TRELK_Font* font, const TRELK_Label* l) { font->properties = l->properties; }

// Asks for a redraw of the linked object and then of the label itself. Without a link it does
// neither, so a scrolling label relies on its link to have its new offset shown.
void MergeLinkDraws(TRELK_Root* root, TRELK_Object* label, TRELK_Label* l) {
  if (!l->link) return;
  TRELK_Event e = TRELK_Event_Make(l->link, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
  e.data.value = 536870911;
  TRELK_Event_Merge(root, &e);
  TRELK_Event d = TRELK_Event_Make(label, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
  TRELK_Event_Merge(root, &d);
}

// Drops the last whole UTF-8 character of the text (of n bytes); new length.
int32_t DropLastCharacter(const char* text, int32_t n) {
  while (n > 0 && (uint8_t(text[n - 1]) & 0xC0) == 0x80) --n;
  // The loop has stepped back over the continuation bytes, and this removes the lead byte too: "a"
  // followed by a two-byte character goes from 3 bytes to 1. An empty text stays at 0.
  return n > 0 ? n - 1 : 0;
}

// A text with spans drawn over it, where a placement clear of them shows it
// whole: its runs at the placement's size. False when there is none.
bool DrawClearOfSpans(TRELK_Root* root, TRELK_Object* label, TRELK_Label* l) {
  TRELK_LabelPlacement p;
  if (!TRELK_Label_PlaceClearOfSpans(root, label, &p)) return false;
  TRELK_Font* font = root->system_font;
  TRELK_Font_PushProperties(font);
  Apply(font, l);
  // The runs were measured and placed at this size, which may be smaller than the label's own;
  // drawing them at any other would spoil their positions.
  font->properties.point_size = p.point_size;
  for (int32_t k = 0; k < p.count; ++k) {
    const TRELK_LabelRun& run = p.runs[k];
    TRELK_Font_DrawString(root, font, l->text + run.start, run.end - run.start, run.x * 1024,
                          (run.y + l->line_offset) * 1024, 0);
  }
  TRELK_Font_PopProperties(font);
  l->fits = 1;
  return true;
}

// Tries three ways in turn: runs placed clear of the spans, several lines broken at spaces, and a
// single line that is shortened or scrolled if too wide. The first two return early, so alignment,
// ticker and cursor are handled at the end for the single line alone.
void Draw(TRELK_Root* root, TRELK_Object* label, TRELK_Label* l) {
  TRELK_Font* font = root->system_font;
  int32_t X, Y, W, H;
  TRELK_Object_GetDimensionsAndXYPixels(root, label, &X, &Y, &W, &H);
  if (W == 0 || H == 0 || !font) return;
  if (!l->cursor_shown && !l->ticker_on && (l->alignment & 7) == TRELK_ALIGN_CENTER && DrawClearOfSpans(root, label, l))
    return;
  // Shortening keeps at most length bytes and writes three dots and a terminator behind them,
  // hence the 4 extra. Working on a copy leaves the label's own text whole for later draws and for
  // GetText.
  const uint32_t capacity = uint32_t(l->length) + 4;
  auto* copy = static_cast<char*>(TRELK_Mem_AllocateZero(capacity));
  if (!copy) return;
  int32_t n = l->length;
  if (l->text) std::memcpy(copy, l->text, n);
  TRELK_Font_PushProperties(font);
  Apply(font, l);
  int32_t T = n ? TRELK_Font_GetStringWidth(root, font, copy, n, 0) >> 10 : 0;
  int32_t align = l->alignment;
  const int32_t cw = CanvasWidth(l);
  const int32_t lh = TRELK_Font_GetHeight(font) >> 10;
  int32_t lines[kMaxLines][2];
  const int32_t count = cw < T && !l->cursor_shown && Breakable(l) ? BreakLines(root, font, copy, n, cw, H, lines) : 0;
  if (count > 1) {
    // Broken at spaces into the room below: every line whole, none scrolls.
    l->fits = 1;
    // Two lines of 20 pixels in a height of 60 start at 30 - 20 = 10, and so are drawn at 10 and
    // 30.
    const int32_t y0 = H / 2 - count * lh / 2;
    for (int32_t k = 0; k < count; ++k) {
      const int32_t a = lines[k][0], b = lines[k][1];
      const int32_t w = TRELK_Font_GetStringWidth(root, font, copy + a, b - a, 0) >> 10;
      const int32_t x = (align & 7) == TRELK_ALIGN_RIGHT    ? W - w - 1
                        : (align & 7) == TRELK_ALIGN_CENTER ? W / 2 - w / 2
                                                            : 0;
      TRELK_Font_DrawString(root, font, copy + a, b - a,
                            TRELK_Label_KeepClear(root, label, l, font, copy + a, b - a, x, w, W) * 1024,
                            (y0 + k * lh + l->line_offset) * 1024, 0);
    }
    // This early return has to undo the push and release the copy itself, just as the end of the
    // function does.
    TRELK_Font_PopProperties(font);
    HOST_Mem_Free(copy);
    return;
  }
  if (cw < T) {
    // Tick scrolls only while fits is 0, so this lets the ticker run; the rest of this path never
    // sets it back to 1.
    l->fits = 0;
    // Only the left case below applies the ticker offset. The vertical flags survive: centre with
    // top, 4 + 16 = 20, becomes 1 + 16 = 17.
    align = (align & ~7) | TRELK_ALIGN_LEFT;
    if (!l->ticker_on && !l->cursor_shown) {
      int32_t kept = n;
      // Takes off one character per round and measures again with the dots: "Settings" is tried as
      // "Setting...", then "Settin...". It stops at the bare dots even when those are too wide.
      do {
        kept = DropLastCharacter(copy, kept);
        std::memcpy(copy + kept, "...", 4);
      } while (kept > 0 && (TRELK_Font_GetStringWidth(root, font, copy, kept + 3, 0) >> 10) > cw);
      n = kept + 3;
      T = TRELK_Font_GetStringWidth(root, font, copy, n, 0) >> 10;
    }
  }
  int32_t x;
  switch (align & 7) {
    case TRELK_ALIGN_RIGHT:
      x = W - T - 1;
      break;
    case TRELK_ALIGN_CENTER:
      x = W / 2 - T / 2;
      break;
    case TRELK_ALIGN_LEFT:
      // The offset is in 1/1024 pixel, so 5120 moves the text 5 pixels to the left.
      x = -(l->ticker_offset >> 10);
      break;
    default:
      x = 0;
  }
  // A shortened or scrolling text has been turned to left alignment above, so only a centred text
  // that is shown whole gets moved aside.
  if (l->fits && !l->cursor_shown && (align & 7) == TRELK_ALIGN_CENTER)
    x = TRELK_Label_KeepClear(root, label, l, font, copy, n, x, T, W);
  int32_t y;
  // With both vertical flags or neither, the text is centred. For a height of 40 and a line of 16,
  // bottom gives 22, top 0 and centre 12, each before line_offset.
  if ((align & (TRELK_ALIGN_BOTTOM | TRELK_ALIGN_TOP)) == TRELK_ALIGN_BOTTOM) y = H - lh - 2 + l->line_offset;
  else if ((align & (TRELK_ALIGN_BOTTOM | TRELK_ALIGN_TOP)) == TRELK_ALIGN_TOP) y = l->line_offset;
  else y = H / 2 - lh / 2 + l->line_offset;
  TRELK_Font_DrawString(root, font, copy, n, x * 1024, y * 1024, 0);
  if (l->cursor_shown) {
    // cursor_index counts bytes, and the width of the text before it places the bar: x = 10 and P
    // = 24 draw it at 33. The colour is changed only after the text is drawn, and the pop below
    // discards it.
    const int32_t P = l->cursor_index ? TRELK_Font_GetStringWidth(root, font, copy, l->cursor_index, 0) >> 10 : 0;
    font->properties.colour = &root->colours[0][6];
    TRELK_Font_DrawString(root, font, "|", 1, (x + P - 1) * 1024, y * 1024, 0);
  }
  TRELK_Font_PopProperties(font);
  HOST_Mem_Free(copy);
}

// Runs the marquee as three states: 0 waits at the start, 1 scrolls, 2 waits at the end and then
// returns to 0. Each tick is stepped separately, so an event carrying several ticks advances as
// far as several events of one.
void Tick(TRELK_Root* root, TRELK_Object* label, TRELK_Label* l, int32_t ticks) {
  TRELK_Font* font = root->system_font;
  if (!l->ticker_on || l->fits || !label->usable || !l->text || !font) return;
  const int32_t R = TRELK_FrameRate(root);
  for (int32_t t = 0; t < ticks; ++t) {
    if (l->ticker_state == 0) {
      // With R = 30, ticks 1 to 30 only count; tick 31 switches to state 1 and takes the first
      // scroll step at once, because the next test is not an else.
      if (++l->ticker_counter <= R) continue;
      l->ticker_offset = l->ticker_counter = 0;
      l->ticker_state = 1;
    }
    if (l->ticker_state == 1) {
      // Moves four font heights in R ticks: a height of 16384 (16 pixels) at R = 30 gives 65536 /
      // 30 = 2184, a little over 2 pixels a tick.
      l->ticker_offset += int32_t(uint32_t(4 * TRELK_Font_GetHeight(font)) / uint32_t(R));
      MergeLinkDraws(root, label, l);
      TRELK_Font_PushProperties(font);
      Apply(font, l);
      const int32_t space = TRELK_Font_GetGlyphWidth(root, font, TRELK_Font_UnicodeToGlyphIndex(font, ' '));
      const int64_t over =
          int64_t(TRELK_Font_GetStringWidth(root, font, l->text, l->length, 0)) - int64_t(CanvasWidth(l)) * 1024;
      TRELK_Font_PopProperties(font);
      // Scrolls half a space past the text's end. A text of 150 pixels in a canvas of 100 with a
      // space of 8 stops once the offset exceeds 50 + 4 = 54 pixels.
      if (l->ticker_offset - space / 2 > over) l->ticker_counter = 0, l->ticker_state = 2;
    } else if (l->ticker_state == 2) {
      if (++l->ticker_counter <= R) continue;
      ResetTicker(l);
      MergeLinkDraws(root, label, l);
    }
  }
}

}  // namespace

TRELK_Object* TRELK_Label_New(TRELK_Root* root, TRELK_Object* parent, const char* text, int32_t alignment,
                              uint32_t* colour) {
  TRELK_Object* label = TRELK_Object_Construct(root, parent);
  label->type = TRELK_TYPE_LABEL;
  label->handler = TRELK_Label_HandleEvent;
  TRELK_Object_CopyParentRectangle(label);
  auto* l = static_cast<TRELK_Label*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_Label)));
  label->type_data = l;
  l->alignment = alignment;
  l->canvas = TRELK_Canvas_New(root, label);
  l->fits = 1;
  // The font's properties serve as defaults, so they are copied before colour and target are
  // replaced by the label's own.
  if (root->system_font) l->properties = root->system_font->properties;
  l->properties.colour = colour;
  l->properties.target = l->canvas;
  // Set comes last because it needs type_data in place and measures the text against the canvas.
  if (text) TRELK_Label_Set(root, label, text, uint32_t(std::strlen(text)));
  return label;
}

void TRELK_Label_Set(TRELK_Root* root, TRELK_Object* label, const char* text, uint32_t length) {
  TRELK_Label* l = Data(label);
  if (!l) return;
  // The length is stored in 16 bits, so a longer text is cut here rather than having its length
  // wrap.
  if (length > 0xFFFF) length = 0xFFFF;
  if (length != l->length || !l->text) {
    HOST_Mem_Free(l->text);
    l->text = nullptr;
    if (length > 0 && text) {
      // The extra zeroed bytes keep the text terminated, although length is what the drawing code
      // goes by.
      l->text = static_cast<char*>(TRELK_Mem_AllocateZero(length + 3));
      if (l->text) std::memcpy(l->text, text, length);
    }
  } else if (length > 0 && text) {
    // An equal length reuses the buffer, and memmove copes with a source that overlaps it.
    std::memmove(l->text, text, length);
  }
  if (!text) {
    HOST_Mem_Free(l->text);
    l->text = nullptr;
  }
  ResetTicker(l);
  // Tied to the pointer, so that a failed allocation or a null text leaves an empty label instead
  // of a length with nothing behind it.
  l->length = l->text ? uint16_t(length) : 0;
  UpdateFits(root, l);
}

void TRELK_Label_SetAlign(TRELK_Root*, TRELK_Object* label, int32_t alignment) {
  // This setter and the ones below only store the value; they neither request a draw nor update
  // fits.
  if (TRELK_Label* l = Data(label)) l->alignment = alignment;
}
void TRELK_Label_SetColor(TRELK_Root*, TRELK_Object* label, uint32_t* colour) {
  if (TRELK_Label* l = Data(label)) l->properties.colour = colour;
}
void TRELK_Label_SetStyle(TRELK_Root*, TRELK_Object* label, int32_t style) {
  if (TRELK_Label* l = Data(label)) l->properties.style = style;
}
void TRELK_Label_SetSize(TRELK_Root* root, TRELK_Object* label, uint32_t pixels) {
  TRELK_Label* l = Data(label);
  // point_size is a scale in 1/1024 of the font's design size: 24 pixels from a design size of 16
  // gives 1536. The design size is tested first because it is the divisor.
  if (l && root->system_font && root->system_font->design_size)
    l->properties.point_size = int32_t(pixels * 1024u / root->system_font->design_size);
}
void TRELK_Label_SetSizeRelativePercentage(TRELK_Root*, TRELK_Object* label, uint32_t percent) {
  // The percentage applies to the current size, so calls build on each other: 50 twice takes 1024
  // to 512 and then to 256.
  if (TRELK_Label* l = Data(label))
    l->properties.point_size = int32_t(percent * uint32_t(l->properties.point_size) / 100u);
}
const char* TRELK_Label_GetText(TRELK_Root*, TRELK_Object* label) {
  TRELK_Label* l = Data(label);
  // This is the label's own buffer, not a copy: it is null for an empty label, and a later Set or
  // the destroy event can free it.
  return l ? l->text : nullptr;
}

int TRELK_Label_HandleEvent(TRELK_Root* root, TRELK_Object* label, TRELK_Event* event) {
  TRELK_Label* l = Data(label);
  if (!l) return 1;
  switch (event->type) {
    case TRELK_EVENT_DESTROY:
      // The text is a separate allocation, so it is released while l is still at hand; l is not
      // touched after Destruct.
      HOST_Mem_Free(l->text);
      l->text = nullptr;
      l->length = 0;
      TRELK_Object_Destruct(root, label);
      break;
    case TRELK_EVENT_RESIZE:
      TRELK_Object_CopyParentRectangle(label);
      break;
    case TRELK_EVENT_LAYOUT:
      // Layout may have changed the canvas width, so a ticker label starts over and is measured
      // again, with its own properties pushed for the measurement.
      if (l->ticker_on && root->system_font) {
        ResetTicker(l);
        TRELK_Font_PushProperties(root->system_font);
        Apply(root->system_font, l);
        UpdateFits(root, l);
        TRELK_Font_PopProperties(root->system_font);
      }
      break;
    case TRELK_EVENT_FORMDEACTIVATE:
      ResetTicker(l);
      break;
    case TRELK_EVENT_DRAW:
      // Only a draw aimed at the label itself paints the ground first; one that comes down from
      // another target skips it.
      if (event->target == label && l->ground) {
        TRELK_Event ground = TRELK_Event_Make(l->ground, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
        TRELK_Event_Handle(root, l->ground, &ground);
      }
      Draw(root, label, l);
      break;
    case TRELK_EVENT_TICK:
      // The event's value is the number of ticks to step through.
      Tick(root, label, l, event->data.value);
      break;
    default:
      break;
  }
  return 1;
}
