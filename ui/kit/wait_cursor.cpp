// The wait cursor: sixteen grey spokes whose brightest one steps round once
// per tick while the object is shown and usable.
#include "ui/kit/wait_cursor.h"

#include <cmath>

#include "ui/kit/trelk.h"

// Animates a busy indicator through the kit's events: a tick advances the phase and queues a draw
// event, and the draw handler paints the spokes on a canvas created with the object. Both steps
// are skipped unless the object is usable and its event mask admits drawing and some input, so a
// hidden cursor keeps its phase.
static bool ShownAndUsable(const TRELK_Object* object) {
  return object->usable && (object->event_mask & TRELK_EVENT_DRAW) && (object->event_mask & TRELK_EVENTMASK_INPUT);
}

TRELK_Object* TRELK_WaitCursor_New(TRELK_Root* root, TRELK_Object* parent) {
  TRELK_Object* object = TRELK_Object_Construct(root, parent);
  object->type = TRELK_TYPE_WAITCURSOR;
  object->handler = TRELK_WaitCursor_HandleEvent;
  TRELK_Object_CopyParentRectangle(object);
  auto* record = static_cast<TRELK_WaitCursor*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_WaitCursor)));
  object->type_data = record;
  record->canvas = TRELK_Canvas_New(root, object);
  record->phase = 0;
  return object;
}

int TRELK_WaitCursor_HandleEvent(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event) {
  switch (event->type) {
    case TRELK_EVENT_TICK:
      if (ShownAndUsable(object)) {
        static_cast<TRELK_WaitCursor*>(object->type_data)->phase++;
        TRELK_Event draw = TRELK_Event_Make(object, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
        TRELK_Event_Merge(root, &draw);
      }
      break;
    case TRELK_EVENT_DESTROY:
      TRELK_Object_Destruct(root, object);
      break;
    case TRELK_EVENT_DRAW:
      TRELK_WaitCursor_Draw(root, object);
      break;
    case TRELK_EVENT_RESIZE:
      TRELK_Object_CopyParentRectangle(object);
      break;
    default:
      break;
  }
  return 1;
}

void TRELK_WaitCursor_Draw(TRELK_Root* root, TRELK_Object* object) {
  if (!object || !ShownAndUsable(object)) return;
  auto* record = static_cast<TRELK_WaitCursor*>(object->type_data);
  TRELK_Object* canvas = record->canvas;
  if (!canvas) return;
  int32_t cw = TRELK_Object_GetWidthPixels(root, canvas), ch = TRELK_Object_GetHeightPixels(root, canvas);
  // A smaller side of 90 pixels gives an outer radius of 40 and an inner one of 32.
  int32_t outer = (cw < ch ? cw : ch) * 4 / 9;
  int32_t inner = int32_t(0.8 * outer);
  const double kPi = 3.14159265358979323846;
  for (int32_t i = 0; i < 16; ++i) {
    double theta = i * kPi / 8;
    // Grey runs from 75 for remainder 0 to 255 for remainder 15. At phase 0 the brightest spoke is
    // i = 15, at phase 1 it is i = 14.
    uint32_t g = ((uint32_t(i + record->phase) % 16) * 191 + 191) / 16 + 64;
    // Packs the grey as RGB565, so 255 becomes 0xFFFF.
    uint32_t colour = ((g >> 3) << 11) | ((g >> 2) << 5) | (g >> 3);
    int32_t x0 = cw / 2 + int32_t(std::sin(theta) * inner), y0 = ch / 2 + int32_t(std::cos(theta) * inner);
    int32_t x1 = cw / 2 + int32_t(std::sin(theta) * outer), y1 = ch / 2 + int32_t(std::cos(theta) * outer);
    // Nine copies shifted by up to one pixel each way thicken the spoke.
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx)
        TRELK_Canvas_DrawLine(root, canvas, x0 + dx, y0 + dy, x1 + dx, y1 + dy, colour);
  }
}
