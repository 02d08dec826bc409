// Where a label's text goes clear of what is drawn over the label.
#include "ui/text/label_placement.h"

#include <algorithm>
#include <initializer_list>

#include "ui/text/font.h"
#include "ui/text/label.h"

namespace {

constexpr int32_t kMostSpans = 4;
constexpr int32_t kMostLines = 4;

// Pixels left between a text moved aside and what it keeps clear of: a
// glyph's ink may reach past its advance by a little, more in larger type.
int32_t ClearGap(TRELK_Font* font) { return 2 + (TRELK_Font_GetHeight(font) >> 10) / 8; }

int32_t Width(TRELK_Root* root, TRELK_Font* font, const char* text, int32_t a, int32_t b) {
  return b > a ? TRELK_Font_GetStringWidth(root, font, text + a, b - a, 0) >> 10 : 0;
}

// The label's columns that no span takes, each span widened by the gap on
// both sides, and the gap kept from the label's own ends; left to right.
struct Boxes {
  int32_t count = 0;
  int32_t at[kMostSpans + 1][2];
};

Boxes FreeBoxes(int32_t (*spans)[2], int32_t count, int32_t gap, int32_t W) {
  for (int32_t k = 1; k < count; ++k)  // by their left columns
    for (int32_t j = k; j > 0 && spans[j][0] < spans[j - 1][0]; --j) {
      std::swap(spans[j][0], spans[j - 1][0]);
      std::swap(spans[j][1], spans[j - 1][1]);
    }
  Boxes boxes;
  int32_t from = gap;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t to = std::min(spans[k][0] - gap, W - gap);
    if (to > from) boxes.at[boxes.count][0] = from, boxes.at[boxes.count][1] = to, ++boxes.count;
    from = std::max(from, spans[k][1] + gap);
  }
  if (W - gap > from) boxes.at[boxes.count][0] = from, boxes.at[boxes.count][1] = W, ++boxes.count;
  return boxes;
}

// A run laid into a box of a line.
struct Laid {
  int32_t start, end, line, box;
};

// Lays the words of text[0, n) into the boxes of up to `most` lines, left to
// right and top to bottom, each word into the first box of the line where
// it still fits behind the words there; the line count, or 0 when a word
// fits no box or more lines or runs than allowed would be needed.
int32_t Fill(TRELK_Root* root, TRELK_Font* font, const char* text, int32_t n, const Boxes& boxes, int32_t most,
             Laid* laid, int32_t* count) {
  *count = 0;
  int32_t lines = 1, box = 0, pos = 0;
  bool open = false;  // the last run still takes words
  for (;;) {
    while (pos < n && text[pos] == ' ') ++pos;
    if (pos >= n) break;
    int32_t end = pos;
    while (end < n && text[end] != ' ') ++end;
    bool freshLine = !open && (*count == 0 || laid[*count - 1].line < lines - 1);
    for (;;) {
      if (open) {
        Laid& run = laid[*count - 1];
        if (Width(root, font, text, run.start, end) <= boxes.at[box][1] - boxes.at[box][0]) {
          run.end = end;
          break;
        }
        open = false;
        ++box;
      }
      while (box < boxes.count && Width(root, font, text, pos, end) > boxes.at[box][1] - boxes.at[box][0]) ++box;
      if (box < boxes.count) {
        if (*count == TRELK_LABEL_MOST_RUNS) return 0;
        laid[(*count)++] = Laid{pos, end, lines - 1, box};
        open = true;
        break;
      }
      if (freshLine || lines == most) return 0;  // the word fits no box at all, or no line is left
      ++lines;
      box = 0;
      freshLine = true;
    }
    pos = end;
  }
  return *count ? lines : 0;
}

bool WholeInABox(TRELK_Root* root, TRELK_Font* font, const char* text, int32_t n, const Boxes& boxes) {
  const int32_t w = Width(root, font, text, 0, n);
  for (int32_t b = 0; b < boxes.count; ++b)
    if (w <= boxes.at[b][1] - boxes.at[b][0]) return true;
  return false;
}

// The runs' places: a line of one run goes where it is nearest to the centre
// among the boxes it fits; a line parted around spans has its first part
// against the right of its box and its last against the left of its box, so
// it reads as one line with a gap where the spans are.
void Place(TRELK_Root* root, TRELK_Font* font, const char* text, const Boxes& boxes, const Laid* laid, int32_t count,
           int32_t lines, int32_t W, int32_t H, TRELK_LabelPlacement* out) {
  const int32_t lh = TRELK_Font_GetHeight(font) >> 10;
  const int32_t y0 = lines == 1 ? H / 2 - lh / 2 : H / 2 - lines * lh / 2;
  out->lines = lines;
  out->count = count;
  for (int32_t k = 0; k < count; ++k) {
    const Laid& run = laid[k];
    const int32_t w = Width(root, font, text, run.start, run.end);
    const bool first = k == 0 || laid[k - 1].line != run.line;
    const bool last = k + 1 == count || laid[k + 1].line != run.line;
    int32_t x;
    if (first && last) {
      const int32_t centred = W / 2 - w / 2;
      x = boxes.at[run.box][0];
      int64_t best = -1;
      for (int32_t b = 0; b < boxes.count; ++b) {
        if (w > boxes.at[b][1] - boxes.at[b][0]) continue;
        const int32_t at = std::clamp(centred, boxes.at[b][0], boxes.at[b][1] - w);
        const int64_t d = at > centred ? int64_t(at) - centred : int64_t(centred) - at;
        if (best < 0 || d < best) best = d, x = at;
      }
    } else if (first) {
      x = boxes.at[run.box][1] - w;
    } else if (last) {
      x = boxes.at[run.box][0];
    } else {
      x = (boxes.at[run.box][0] + boxes.at[run.box][1]) / 2 - w / 2;
    }
    out->runs[k] = TRELK_LabelRun{run.start, run.end, x, y0 + run.line * lh};
  }
}

}  // namespace

// The places tried: x, right and left of each span, and each space of the
// line over each span (a text too wide to pass beside the thumb lets it sit
// between two words).
int32_t TRELK_Label_KeepClear(TRELK_Root* root, TRELK_Object* label, const TRELK_Label* l, TRELK_Font* font,
                              const char* text, int32_t n, int32_t x, int32_t w, int32_t W) {
  if (!l->keep_clear || w <= 0 || w > W) return x;
  int32_t spans[kMostSpans][2];
  const int32_t count = l->keep_clear(root, label, spans, kMostSpans);
  if (count <= 0) return x;
  const int32_t gap = ClearGap(font);
  // The spaces' columns from the line's start.
  constexpr int32_t kMostSpaces = 16;
  int32_t gaps[kMostSpaces][2];
  int32_t gapCount = 0;
  for (int32_t k = 0; k < n && gapCount < kMostSpaces; ++k)
    if (text[k] == ' ') {
      gaps[gapCount][0] = Width(root, font, text, 0, k);
      gaps[gapCount][1] = Width(root, font, text, 0, k + 1);
      ++gapCount;
    }
  auto covered = [&](int32_t at) {
    int64_t total = 0;
    for (int32_t k = 0; k < count; ++k) {
      const int32_t from = spans[k][0] - gap - at, to = spans[k][1] + gap - at;
      const int32_t lo = from > 0 ? from : 0, hi = to < w ? to : w;
      if (hi <= lo) continue;
      total += hi - lo;
      for (int32_t g = 0; g < gapCount; ++g) {
        const int32_t glo = gaps[g][0] > lo ? gaps[g][0] : lo, ghi = gaps[g][1] < hi ? gaps[g][1] : hi;
        if (ghi > glo) total -= ghi - glo;
      }
    }
    return total;
  };
  int32_t best = x;
  int64_t bestCovered = covered(x), bestDistance = 0;
  auto consider = [&](int32_t at) {
    if (at < 0 || at + w > W) return;
    const int64_t c = covered(at), d = at > x ? int64_t(at) - x : int64_t(x) - at;
    if (c < bestCovered || (c == bestCovered && d < bestDistance)) {
      best = at;
      bestCovered = c;
      bestDistance = d;
    }
  };
  for (int32_t k = 0; k < count && bestCovered > 0; ++k) {
    consider(spans[k][1] + gap);
    consider(spans[k][0] - gap - w);
    for (int32_t g = 0; g < gapCount; ++g) consider((spans[k][0] + spans[k][1]) / 2 - (gaps[g][0] + gaps[g][1]) / 2);
  }
  return best;
}

bool TRELK_Label_PlaceClearOfSpans(TRELK_Root* root, TRELK_Object* label, TRELK_LabelPlacement* out) {
  auto* l = label ? static_cast<TRELK_Label*>(label->type_data) : nullptr;
  TRELK_Font* font = root->system_font;
  if (!l || !font || !l->keep_clear || !l->text || l->length == 0) return false;
  int32_t X, Y, W, H;
  TRELK_Object_GetDimensionsAndXYPixels(root, label, &X, &Y, &W, &H);
  if (W <= 0 || H <= 0) return false;
  int32_t spans[kMostSpans][2];
  const int32_t spanCount = l->keep_clear(root, label, spans, kMostSpans);
  if (spanCount <= 0) return false;

  TRELK_Font_PushProperties(font);
  font->properties = l->properties;
  const int32_t size = font->properties.point_size;
  const char* text = l->text;
  const int32_t n = l->length;
  Laid laid[TRELK_LABEL_MOST_RUNS];
  int32_t count = 0;
  // One line is tried down to seven tenths of the size before the text is
  // broken into lines (which are tried down to six tenths): a value read at
  // a glance reads best on one line.
  bool placed = false;
  for (const bool broken : {false, true}) {
    for (const int32_t percent : {100, 90, 80, 70, 60}) {
      if (!broken && percent < 70) break;
      font->properties.point_size = int32_t(int64_t(size) * percent / 100);
      const int32_t lh = TRELK_Font_GetHeight(font) >> 10;
      if (lh <= 0) continue;
      // Lines keep the gap from the label's top and bottom as well.
      const int32_t room = std::min((H - 2 * ClearGap(font)) / lh, kMostLines);
      if (room < 1 || (broken && room < 2)) continue;
      const Boxes boxes = FreeBoxes(spans, spanCount, ClearGap(font), W);
      int32_t lines = 0;
      if (!broken && WholeInABox(root, font, text, n, boxes)) {
        // Whole beside the spans rather than parted around them.
        laid[0] = Laid{0, n, 0, 0};
        count = lines = 1;
      } else {
        lines = Fill(root, font, text, n, boxes, broken ? room : 1, laid, &count);
      }
      if (lines == 0) continue;
      out->point_size = font->properties.point_size;
      Place(root, font, text, boxes, laid, count, lines, W, H, out);
      placed = true;
      break;
    }
    if (placed) break;
  }
  TRELK_Font_PopProperties(font);
  return placed;
}
