// Scroll bars, vertical and horizontal: the thumb in its track with an
// inverted arrowhead at each end, and dragging that sets the position.
#include "ui/widgets/scroll_bar.h"

#include "ui/widgets/scroll.h"

namespace {

TRELK_ScrollBar* Data(TRELK_Object* bar) {
  return bar && (bar->type == TRELK_TYPE_SCROLLBAR || bar->type == TRELK_TYPE_HSCROLLBAR)
             ? static_cast<TRELK_ScrollBar*>(bar->type_data)
             : nullptr;
}

// Positions and sizes are set by owners; far beyond any real content they
// are held where the products below stay within 64 bits.
int64_t Bound(int64_t v) {
  constexpr int64_t kLimit = int64_t(1) << 40;
  return v > kLimit ? kLimit : v < -kLimit ? -kLimit : v;
}

// The bar's pixel rectangle, with "along" the scrolling axis.
struct Geometry {
  int32_t along0, along1;    // Y0, Y1 of a vertical bar
  int32_t across0, across1;  // X0, X1 of a vertical bar
};

Geometry GeometryOf(TRELK_Root* root, TRELK_Object* bar, bool horizontal) {
  const int32_t W = root->screen_width, H = root->screen_height;
  const int32_t x0 = TRELK_Coord_ToPixels(bar->x, W), x1 = TRELK_Coord_ToPixels(bar->x + bar->w, W);
  const int32_t y0 = TRELK_Coord_ToPixels(bar->y, H), y1 = TRELK_Coord_ToPixels(bar->y + bar->h, H);
  return horizontal ? Geometry{x0, x1, y0, y1} : Geometry{y0, y1, x0, x1};
}

// A filled rectangle given along and across the bar.
void Fill(TRELK_Root* root, bool horizontal, int32_t along, int32_t length, int32_t across, int32_t thickness,
          uint32_t colour, int type) {
  if (horizontal) TRELK_Gfx_DrawFilledRectangle(root, along, across, length, thickness, 0, colour, colour, type, 0);
  else TRELK_Gfx_DrawFilledRectangle(root, across, along, thickness, length, 0, colour, colour, type, 0);
}

// Inverts the bits an RGB565 colour occupies in a run of pixels across the bar.
void Invert(TRELK_Root* root, bool horizontal, int32_t along, int32_t across, int32_t count) {
  if (count > 0) Fill(root, horizontal, along, 1, across, count, 0xFFFF, TRELK_FILL_XOR);
}

void Draw(TRELK_Root* root, TRELK_Object* bar, const TRELK_ScrollBar* s, bool horizontal) {
  const Geometry g = GeometryOf(root, bar, horizontal);
  const int32_t thickness = g.across1 - g.across0;
  const int32_t A = g.along0 + 2, B = g.along1 - 2, L = B - A;
  const int64_t P = Bound(s->position), Z = Bound(s->size);
  int64_t T = (int64_t(L) * (P + Z)) >> 15;
  if (A + T > B) T = L;
  const uint32_t thumb = root->colours[0][19], track = root->colours[0][20];
  if (T > 0) {
    int64_t S0 = (int64_t(L) * P) >> 15;
    if (S0 < 0) S0 = 0;
    if (S0 <= T) {
      Fill(root, horizontal, A, int32_t(S0), g.across0, thickness, track, TRELK_FILL_SOLID);
      Fill(root, horizontal, A + int32_t(S0), int32_t(T - S0), g.across0, thickness, thumb, TRELK_FILL_SOLID);
      Fill(root, horizontal, A + int32_t(T), int32_t(L - T), g.across0, thickness, track, TRELK_FILL_SOLID);
    }
  }
  const int32_t K = thickness / 2;
  if (L <= K) return;
  // The arrowhead at the start points outward from the track, and so does
  // the one at the end.
  for (int32_t k = 1; k < K; ++k) Invert(root, horizontal, A + k, g.across0 + K - k, 2 * k);
  for (int32_t j = 0; j < K; ++j) Invert(root, horizontal, g.along1 - 3 - K + j, g.across0 + 1 + j, 2 * K - 2 - 2 * j);
}

void Drag(TRELK_Root* root, TRELK_Object* bar, TRELK_ScrollBar* s, bool horizontal, const TRELK_Event* event) {
  const Geometry g = GeometryOf(root, bar, horizontal);
  int64_t at = horizontal ? event->data.pen[0] : event->data.pen[1];
  if (at < g.along0) at = g.along0;
  if (at > g.along1) at = g.along1;
  const int64_t span = int64_t(g.along1) - g.along0;
  const int64_t Z = Bound(s->size);
  int64_t p = (span ? (at - g.along0) * 32768 / span : 0) - Z / 2;
  // A visible part as large as the content (or larger) keeps position 0.
  if (p > 32768 - Z) p = 32768 - Z;
  if (p < 0) p = 0;
  s->position = p;
  if (event->type == TRELK_EVENT_PENUP) root->capture_object = nullptr;
  TRELK_Event e = TRELK_Event_Make(root->root_object, TRELK_MODE_DOWN, TRELK_EVENT_SCROLLBAR);
  e.data.object = bar;
  TRELK_Event_EnqueueMakeUnique(root, &e);
}

int HandleEvent(TRELK_Root* root, TRELK_Object* bar, TRELK_Event* event, bool horizontal) {
  TRELK_ScrollBar* s = Data(bar);
  if (!s) return 1;
  switch (event->type) {
    case TRELK_EVENT_DRAW:
      Draw(root, bar, s, horizontal);
      break;
    case TRELK_EVENT_PENDOWN:
      if (!root->capture_object && TRELK_Coord_IsInObject(root->screen_width, root->screen_height, bar->x, bar->y,
                                                          bar->w, bar->h, event->data.pen[0], event->data.pen[1]))
        root->capture_object = bar;
      break;
    case TRELK_EVENT_PENMOVE:
    case TRELK_EVENT_PENUP:
      if (root->capture_object == bar) Drag(root, bar, s, horizontal, event);
      break;
    case TRELK_EVENT_DESTROY:
      TRELK_Object_Destruct(root, bar);
      break;
    case TRELK_EVENT_RESIZE:
      TRELK_Object_CopyParentRectangle(bar);
      break;
    default:
      break;
  }
  return 1;
}

TRELK_Object* NewBar(TRELK_Root* root, TRELK_Object* parent, int32_t type, TRELK_HandlerFn handler) {
  TRELK_Object* bar = TRELK_Object_Construct(root, parent);
  bar->type = type;
  bar->handler = handler;
  TRELK_Object_CopyParentRectangle(bar);
  bar->type_data = TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_ScrollBar));
  return bar;
}

}  // namespace

TRELK_Object* TRELK_ScrollBar_New(TRELK_Root* root, TRELK_Object* parent) {
  return NewBar(root, parent, TRELK_TYPE_SCROLLBAR, TRELK_ScrollBar_HandleEvent);
}

TRELK_Object* TRELK_ScrollBarHorizontal_New(TRELK_Root* root, TRELK_Object* parent) {
  return NewBar(root, parent, TRELK_TYPE_HSCROLLBAR, TRELK_ScrollBarHorizontal_HandleEvent);
}

int TRELK_ScrollBar_HandleEvent(TRELK_Root* root, TRELK_Object* bar, TRELK_Event* event) {
  return HandleEvent(root, bar, event, false);
}

int TRELK_ScrollBarHorizontal_HandleEvent(TRELK_Root* root, TRELK_Object* bar, TRELK_Event* event) {
  return HandleEvent(root, bar, event, true);
}
