// Multi-line labels: a stack of line labels that lists and multi-line fields
// fill row by row and scroll with sub-line precision.
#include "ui/text/multilabel.h"

#include "host/mem.h"
#include "ui/text/font.h"
#include "ui/text/label.h"

namespace {

// A null object gives null, as does one whose record is not set yet.
TRELK_MultiLabel* Data(TRELK_Object* m) { return m ? static_cast<TRELK_MultiLabel*>(m->type_data) : nullptr; }

}  // namespace

TRELK_Object* TRELK_MultiLabel_New(TRELK_Root* root, TRELK_Object* parent) {
  TRELK_Object* multi = TRELK_Object_Construct(root, parent);
  multi->type = TRELK_TYPE_MULTILABEL;
  multi->handler = TRELK_MultiLabel_HandleEvent;
  TRELK_Object_CopyParentRectangle(multi);
  auto* m = static_cast<TRELK_MultiLabel*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_MultiLabel)));
  multi->type_data = m;
  // Height and properties are copied before Resize, which needs line_height to work out how many
  // labels to make. Without a system font the height stays zero and there are no lines.
  if (TRELK_Font* font = root->system_font) {
    m->line_height = TRELK_Font_GetHeight(font);
    m->properties = font->properties;
  }
  TRELK_MultiLabel_Resize(root, multi);
  return multi;
}

// Throws the old line labels away and makes empty ones for the current height, so the rows must be
// filled again after each call.
void TRELK_MultiLabel_Resize(TRELK_Root* root, TRELK_Object* multi) {
  TRELK_MultiLabel* m = Data(multi);
  if (!m) return;
  for (uint32_t i = 0; i < m->line_count; ++i) {
    if (!m->lines[i]) continue;
    TRELK_Event e = TRELK_Event_Make(m->lines[i], TRELK_MODE_UP, TRELK_EVENT_DESTROY);
    TRELK_Event_Handle(root, m->lines[i], &e);
    m->lines[i] = nullptr;
  }
  HOST_Mem_Free(m->lines);
  m->lines = nullptr;
  // h is in 1/32768 of the screen height and line_height in 1/1024 pixel, hence the 32. With h
  // 16384, a screen 480 high and lines of 20480 (20 pixels), 240 pixels hold 12 lines; two more
  // cover rows shown in part.
  const int64_t count =
      m->line_height > 0 ? int64_t(multi->h) * root->screen_height / (int64_t(m->line_height) * 32) + 2 : 0;
  m->line_count = uint16_t(count > 0 && count < 4096 ? count : 0);
  if (m->line_count)
    m->lines =
        static_cast<TRELK_Object**>(TRELK_Mem_AllocateZeroOrDie(uint32_t(sizeof(TRELK_Object*)) * m->line_count));
  TRELK_Font* font = root->system_font;
  if (font) {
    TRELK_Font_PushProperties(font);
    font->properties = m->properties;
  }
  for (uint32_t i = 0; i < m->line_count; ++i)
    m->lines[i] = TRELK_Label_New(root, multi, "", TRELK_ALIGN_CENTER, m->properties.colour);
  if (font) TRELK_Font_PopProperties(font);
  TRELK_MultiLabel_Scroll(root, multi, m->scroll_offset);
}

// Only places the rows and their canvases: the text in them stays, and just the part of offset
// within one line counts.
void TRELK_MultiLabel_Scroll(TRELK_Root* root, TRELK_Object* multi, int32_t offset) {
  TRELK_MultiLabel* m = Data(multi);
  if (!m || root->screen_height <= 0) return;
  const int64_t L = m->line_height, SH = root->screen_height, SW = root->screen_width;
  // The second modulo keeps r from 0 to L - 1 for negative offsets too: -5120 with L 20480 gives
  // 15360.
  const int64_t r = L > 0 ? ((int64_t(offset) % L) + L) % L : 0;
  const int64_t bottom = int64_t(multi->y) + multi->h;
  for (uint32_t i = 0; i < m->line_count; ++i) {
    TRELK_Object* line = m->lines[i];
    if (!line) continue;
    auto* l = static_cast<TRELK_Label*>(line->type_data);
    line->h = int32_t(L * 32 / SH);
    if (i == 0) {
      line->y = multi->y;
      l->line_offset = int32_t(-r >> 10);
    } else {
      line->y = int32_t(multi->y + (L * i * 32 - r * 32) / SH);
    }
    TRELK_Object* canvas = l->canvas;
    auto* c = canvas ? static_cast<TRELK_CanvasData*>(canvas->type_data) : nullptr;
    if (!c) continue;
    canvas->x = line->x, canvas->y = line->y, canvas->w = line->w;
    int64_t h = line->h;
    // A row that crosses the bottom edge is cut there, and one wholly below it gets height zero.
    if (canvas->y + h > bottom) h = bottom - canvas->y;
    if (h < 0) h = 0;
    canvas->h = int32_t(h);
    const int64_t left = (int64_t(canvas->x) * SW) >> 15, top = (int64_t(canvas->y) * SH) >> 15;
    c->first_pixel = int32_t(left + top * root->pixels_per_row);
    c->width = int32_t(((int64_t(canvas->x + canvas->w) * SW) >> 15) - left);
    const int64_t end = i == 0 ? int64_t(canvas->y) - r * 32 / SH + h : int64_t(canvas->y) + h;
    int64_t height = ((end * SH) >> 15) - top;
    c->height = int32_t(height < 0 ? 0 : height);
  }
}

int TRELK_MultiLabel_HandleEvent(TRELK_Root* root, TRELK_Object* multi, TRELK_Event* event) {
  TRELK_MultiLabel* m = Data(multi);
  if (event->type == TRELK_EVENT_DESTROY) {
    // The array is an allocation of its own, freed while the record that points to it can still be
    // reached.
    if (m) HOST_Mem_Free(m->lines), m->lines = nullptr, m->line_count = 0;
    TRELK_Object_Destruct(root, multi);
    return 1;
  }
  if (event->type == TRELK_EVENT_RESIZE) {
    // The rectangle comes first, since Resize counts lines from multi->h.
    TRELK_Object_CopyParentRectangle(multi);
    TRELK_MultiLabel_Resize(root, multi);
    return 0;
  }
  return 1;
}
