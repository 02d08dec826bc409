// Panels (filled rectangles in a colour scheme) and frames (a bordered box of
// nine layout cells with rounded corner panels).
#include "ui/widgets/panel_frame.h"

#include <initializer_list>

#include "ui/widgets/containers.h"

namespace {

// Panels hold the address of a colour and read it at each draw, so a changed palette entry shows
// at the next one. A null slot counts as 0.
uint32_t Colour(const uint32_t* slot) { return slot ? *slot : 0; }

void DrawPanel(TRELK_Root* root, TRELK_Object* object, const TRELK_Panel* p) {
  int32_t W = root->screen_width, H = root->screen_height;
  int32_t left = TRELK_Coord_ToPixels(object->x, W), top = TRELK_Coord_ToPixels(object->y, H);
  // Width and height are differences between converted edges, so panels that share an edge in
  // screen units share it in pixels too. Converting w and h alone could round differently and
  // leave gaps or overlaps.
  int32_t width = TRELK_Coord_ToPixels(object->x + object->w, W) - left;
  int32_t height = TRELK_Coord_ToPixels(object->y + object->h, H) - top;
  uint32_t c1 = Colour(p->primary), c2 = Colour(p->secondary);
  int type;
  // Styles 5 to 9 repeat the fills of 0 to 4 here.
  switch (p->style) {
    case 0:
    case 5:
      type = TRELK_FILL_SOLID;
      break;
    case 1:
    case 6:
      type = TRELK_FILL_GRADIENT;
      break;
    case 2:
    case 7:
      type = TRELK_FILL_BEVEL;
      break;
    case 3:
    case 8:
      type = TRELK_FILL_GLOSS;
      break;
    case 4:
    case 9:
      type = TRELK_FILL_BLEND;
      // Both colours are passed as 0 for this fill, whatever the slots hold.
      c1 = c2 = 0;
      break;
    case 10:
      type = TRELK_FILL_XOR;
      // The primary colour is used twice; a secondary colour has no effect.
      c2 = c1;
      break;
    default:
      // A style outside 0 to 10 draws nothing.
      return;
  }
  TRELK_Gfx_DrawFilledRectangle(root, left, top, width, height, p->radius, c1, c2, type, p->corners);
}

}  // namespace

// Stores the address of the colour, not its value, so the slot must outlive the panel.
TRELK_Object* TRELK_Panel_New(TRELK_Root* root, TRELK_Object* parent, uint32_t* colour, int32_t style) {
  TRELK_Object* object = TRELK_Object_Construct(root, parent);
  object->type = TRELK_TYPE_PANEL;
  object->handler = TRELK_Panel_HandleEvent;
  TRELK_Object_CopyParentRectangle(object);
  auto* p = static_cast<TRELK_Panel*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_Panel)));
  // Both slots start the same, so a two-colour style has two equal colours until
  // TRELK_Panel_SetSecondaryColor is called.
  p->primary = p->secondary = colour;
  p->style = style;
  p->corners = 0;
  p->radius = root->min_object_x / 4;
  object->type_data = p;
  return object;
}

// Does nothing for an object that is not a panel. It asks for no redraw, so the new colour appears
// when the panel is next drawn.
void TRELK_Panel_SetSecondaryColor(TRELK_Root*, TRELK_Object* panel, uint32_t* colour) {
  if (panel && panel->type == TRELK_TYPE_PANEL && panel->type_data)
    static_cast<TRELK_Panel*>(panel->type_data)->secondary = colour;
}

int TRELK_Panel_HandleEvent(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event) {
  switch (event->type) {
    case TRELK_EVENT_DESTROY:
      TRELK_Object_Destruct(root, object);
      break;
    case TRELK_EVENT_RESIZE:
      TRELK_Object_CopyParentRectangle(object);
      break;
    case TRELK_EVENT_DRAW:
      // A panel with no width or no height is skipped.
      if (object->w && object->h && object->type_data)
        DrawPanel(root, object, static_cast<TRELK_Panel*>(object->type_data));
      break;
    default:
      break;
  }
  return 1;
}

// The frame paints nothing itself: eight cells around the centre hold the panels that make up the
// border. Those panels keep both colour addresses, so the slots must outlive the frame.
TRELK_Object* TRELK_Frame_New(TRELK_Root* root, TRELK_Object* parent, int32_t border, uint32_t* colour,
                              uint32_t* background) {
  TRELK_Object* frame = TRELK_Object_Construct(root, parent);
  frame->type = TRELK_TYPE_FRAME;
  frame->handler = TRELK_Frame_HandleEvent;
  frame->focus_scope = frame->focusable = frame->badge = 0;
  TRELK_Object_CopyParentRectangle(frame);
  frame->type_data = TRELK_Mem_AllocateZeroOrDie(sizeof(int32_t));

  // The top and left borders are one pixel wider than the right and bottom ones: a border of 4
  // gives 5, 5, 4 and 4.
  TRELK_Object* grid = TRELK_Layout_Container_New(root, frame, 4, 0, 0, TRELK_COORD_FULL, TRELK_COORD_FULL, border + 1,
                                                  border + 1, border, border);
  TRELK_Object* cells[9] = {};
  // Cells are numbered row by row, so 4 is the centre; it is created after the eight border cells.
  for (int q : {0, 1, 2, 3, 5, 6, 7, 8, 4}) cells[q] = TRELK_Layout_Container_NewPlain(root, grid, q);
  // Indexed by cell number; the four sides stay 0, which leaves their panels square.
  const int corner_bits[9] = {TRELK_CORNER_TOPLEFT,    0, TRELK_CORNER_TOPRIGHT,   0, 0, 0,
                              TRELK_CORNER_BOTTOMLEFT, 0, TRELK_CORNER_BOTTOMRIGHT};
  for (int q : {0, 1, 2, 3, 5, 6, 7, 8}) {
    // A rounded corner panel does not fill its cell, so a square one in the background colour is
    // created first to lie behind it. With a null background it is left out.
    if (corner_bits[q] && background) TRELK_Panel_New(root, cells[q], background, 0);
    TRELK_Object* edge = TRELK_Panel_New(root, cells[q], colour, 0);
    static_cast<TRELK_Panel*>(edge->type_data)->corners = corner_bits[q];
  }
  return cells[4];
}

int TRELK_Frame_HandleEvent(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event) {
  if (event->type == TRELK_EVENT_DESTROY) TRELK_Object_Destruct(root, object);
  else if (event->type == TRELK_EVENT_RESIZE) TRELK_Object_CopyParentRectangle(object);
  return 1;
}
