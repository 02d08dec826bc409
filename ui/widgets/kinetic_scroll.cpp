// Kinetic scroll areas: drags gathered per tick, flings that slow down by a
// fixed deceleration, and a spring that pulls the content back to an end.
#include "ui/widgets/kinetic_scroll.h"

#include <cstdint>
#include <initializer_list>

#include "ui/widgets/scroll.h"

namespace {

TRELK_KineticScrollArea* Data(TRELK_Object* area) {
  return area && area->type == TRELK_TYPE_KINETICSCROLL ? static_cast<TRELK_KineticScrollArea*>(area->type_data)
                                                        : nullptr;
}

// Sums are made in 64 bits and then held to the 32-bit range, so a huge offset or velocity sticks
// at the limit instead of wrapping round.
int32_t Saturate(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v); }

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// One axis of an area, by reference.
struct Axis {
  // In 1/1024 pixel per tick; a positive value raises the offset, towards the end of the content.
  // The members are references, so even a copied Axis writes to the area itself.
  int32_t& velocity;
  // The velocity of the latest drag, kept after Decay has zeroed velocity so that PenUp can turn
  // it into a fling.
  int32_t& drag_velocity;
  // The velocity as the latest tick found it, before its move and decay.
  int32_t& tick_velocity;
  int32_t& pen;
  // Set on release: Decay then slows the axis gradually instead of stopping it after one tick.
  uint8_t& fling;
  // 1 while being pulled back to the start, -1 while being pulled back to the end, 0 otherwise.
  int32_t& edge;
  int32_t& offset;
  // The full content size in 1/1024 pixel, not the largest offset, which is End().
  int32_t& maximum;
  int32_t view_pixels;

  // The largest offset: content size less the view.
  int64_t End() const { return int64_t(maximum) - int64_t(view_pixels) * 1024; }
  // The offset stays where it is, even outside the range; callers that need it at an end set it
  // first.
  void Stop() { velocity = 0, fling = 0, tick_velocity = 0, edge = 0; }
};

// The initialisers are matched to Axis by position, and many share a type, so a swapped pair would
// still compile.
Axis AxisX(TRELK_Root* root, TRELK_Object* area, TRELK_KineticScrollArea* a) {
  return {a->velocity_x, a->drag_velocity_x, a->tick_velocity_x,
          a->pen_x,      a->fling_x,         a->edge_x,
          a->offset_x,   a->max_x,           TRELK_Object_GetWidthPixels(root, area)};
}
Axis AxisY(TRELK_Root* root, TRELK_Object* area, TRELK_KineticScrollArea* a) {
  return {a->velocity_y, a->drag_velocity_y, a->tick_velocity_y,
          a->pen_y,      a->fling_y,         a->edge_y,
          a->offset_y,   a->max_y,           TRELK_Object_GetHeightPixels(root, area)};
}

// Rounds down where plain division rounds towards zero: -1025 gives -2, not -1.
int64_t FloorDiv1024(int64_t v) { return v >= 0 ? v / 1024 : -((-v + 1023) / 1024); }

// Every moving tick moves by at least one whole pixel.
void Move(Axis& x) {
  // One more pixel is added in the direction of travel: 1500 moves by 2048 and -1500 by -3072. A
  // velocity of 0 would step backwards, so callers must rule it out, as Tick does.
  const int64_t v = x.velocity;
  const int64_t step = FloorDiv1024(v) * 1024 + (v > 0 ? 1024 : -1024);
  x.offset = Saturate(int64_t(x.offset) + step);
}

void BeforeStart(Axis& x) {
  x.edge = 1;
  // If this velocity would reach or cross the start, the axis lands exactly on 0 and stops: -3000
  // with a velocity of 3500 ends at 0.
  if (int64_t(x.offset) + x.velocity >= 0) {
    x.offset = 0;
    x.Stop();
  } else {
    Move(x);
  }
}

void MotionStep(Axis& x) {
  const int64_t M = x.End(), O = x.offset;
  // The edge state is tested besides the offset because Move can step further than the velocity
  // and carry the content back past the end. The axis then still counts as returning, and the next
  // step puts it exactly on the end.
  if (O > M || x.edge == -1) {
    x.edge = -1;
    if (O + x.velocity <= M) {
      x.offset = Saturate(M);
      x.Stop();
    } else if (O < 0) {
      BeforeStart(x);
    } else {
      Move(x);
    }
  } else if (O < 0 || x.edge == 1) {
    BeforeStart(x);
  } else {
    Move(x);
  }
}

// The velocity change of n ticks with the edge state fixed: the spring at an
// end, the deceleration of a fling, or a stop after a drag's tick.
void Decay(Axis& x, int64_t n, const TRELK_KineticScrollConstants& k) {
  // The edge cases come before the zero test: when the spring turns the content round, the
  // velocity can be exactly 0 for a tick and must still be pulled.
  if (x.edge == 1) {
    x.velocity = Saturate(int64_t(x.velocity) + n * k.spring);
  } else if (x.edge == -1) {
    x.velocity = Saturate(int64_t(x.velocity) - n * k.spring);
  } else if (x.velocity != 0) {
    // A drag's velocity is used up by one tick, so the content moves as far as the pen did and
    // then waits for the next move.
    if (!x.fling) {
      x.velocity = 0;
      return;
    }
    const int64_t v = x.velocity, slow = n * k.deceleration;
    // A fling ends when the slowdown would reach or pass zero, so it can't reverse. With a
    // deceleration of 120 over 3 ticks, 1000 becomes 640 and 300 becomes 0.
    if ((v > 0 ? v : -v) <= slow) {
      x.velocity = 0;
      x.fling = 0;
    } else {
      x.velocity = Saturate(v > 0 ? v - slow : v + slow);
    }
  }
}

// Moves once per call, however many ticks have passed; only the decay is scaled by ticks. The
// order matters: the move needs the velocity before it decays.
void Tick(TRELK_Root* root, TRELK_Object* area, TRELK_KineticScrollArea* a, int32_t ticks) {
  Axis axes[2] = {AxisX(root, area, a), AxisY(root, area, a)};
  for (Axis& x : axes) x.tick_velocity = x.velocity;
  if (a->velocity_x || a->velocity_y) {
    for (Axis& x : axes)
      if (x.velocity) MotionStep(x);
    // Queued whenever the axis was moving on entry, so the step that comes to rest is reported
    // too.
    TRELK_Event e = TRELK_Event_Make(root->focus_scope, TRELK_MODE_DOWN, TRELK_EVENT_KINETICSCROLL);
    e.data.object = area;
    TRELK_Event_Enqueue(root, &e);
  }
  // An axis at rest for a whole tick forgets its drag, so holding the pen still before lifting it
  // gives no fling.
  for (Axis& x : axes)
    if (!x.velocity) x.drag_velocity = 0;
  if (ticks <= 0) return;
  const TRELK_KineticScrollConstants k = TRELK_KineticScroll_Constants(root);
  for (Axis& x : axes) Decay(x, ticks, k);
}

// A drag at an end does not move the content: only the spring's velocity,
// held within the limits, remains.
void HoldAtEnd(Axis& x, int32_t pen, const TRELK_KineticScrollConstants& k) {
  // The pen position is still followed, so the content doesn't jump when dragging works again.
  x.drag_velocity = 0;
  x.pen = pen;
  x.velocity = Saturate(Clamp(x.velocity, k.velocity_min, k.velocity_max));
}

void PenMove(TRELK_Root* root, TRELK_Object* area, TRELK_KineticScrollArea* a, int32_t px, int32_t py) {
  const TRELK_KineticScrollConstants k = TRELK_KineticScroll_Constants(root);
  // Old position minus new, so the content follows the pen: moving up from 300 to 290 gives 10 and
  // raises the offset.
  const int64_t dx = int64_t(a->pen_x) - px, dy = int64_t(a->pen_y) - py;
  // Small moves are left to add up with the next ones.
  if ((dx < 0 ? -dx : dx) <= k.drag_threshold && (dy < 0 ? -dy : dy) <= k.drag_threshold) return;
  Axis axes[2] = {AxisX(root, area, a), AxisY(root, area, a)};
  const int32_t pens[2] = {px, py};
  const int64_t deltas[2] = {dx, dy};
  for (int i = 0; i < 2; ++i) {
    Axis& x = axes[i];
    if (x.edge) {
      HoldAtEnd(x, pens[i], k);
    } else {
      // Moves add up between ticks: 10 pixels and then 5 give a velocity of 15360, which the next
      // tick applies.
      x.velocity = Saturate(int64_t(x.velocity) + deltas[i] * 1024);
      x.drag_velocity = x.velocity;
      x.pen = pens[i];
      x.fling = 0;
    }
  }
}

void PenUp(TRELK_Root* root, TRELK_Object* area, TRELK_KineticScrollArea* a, int32_t px, int32_t py) {
  const TRELK_KineticScrollConstants k = TRELK_KineticScroll_Constants(root);
  Axis axes[2] = {AxisX(root, area, a), AxisY(root, area, a)};
  const int32_t pens[2] = {px, py};
  for (int i = 0; i < 2; ++i) {
    Axis& x = axes[i];
    if (x.edge) {
      HoldAtEnd(x, pens[i], k);
    } else {
      x.pen = pens[i];
      // PENDOWN clears drag_velocity, so a press and release without a drag sets 0 here and halts
      // a running fling.
      x.velocity = Saturate(Clamp(x.drag_velocity, k.velocity_min, k.velocity_max));
      x.fling = 1;
    }
  }
  root->capture_object = nullptr;
}

}  // namespace

// Scales all speeds to the screen height and frame rate. At 600 pixels and 60 frames, unit is
// 10240, deceleration 120, the velocity limits ±7040, the spring 3840 and the drag threshold 4
// pixels.
TRELK_KineticScrollConstants TRELK_KineticScroll_Constants(const TRELK_Root* root) {
  const int64_t R = TRELK_FrameRate(root);
  const int64_t Hs = root->screen_height > 0 ? root->screen_height : 0;
  TRELK_KineticScrollConstants k;
  const int64_t U = Hs * 1024 / R;
  k.unit = Saturate(U);
  k.deceleration = Saturate((3 * U) >> 8);
  k.velocity_max = Saturate((176 * U) >> 8);
  k.velocity_min = Saturate((-176 * U) >> 8);
  k.spring = Saturate(((3 * U) >> 8) * 32);
  k.drag_threshold = Saturate((2 * Hs) >> 8);
  return k;
}

// The content sizes start at 0, so the owner has to set them with SetMaxX and SetMaxY before the
// area has a range to scroll in.
TRELK_Object* TRELK_KineticScrollArea_New(TRELK_Root* root, TRELK_Object* parent) {
  TRELK_Object* area = TRELK_Object_Construct(root, parent);
  area->type = TRELK_TYPE_KINETICSCROLL;
  area->handler = TRELK_KineticScrollArea_HandleEvent;
  area->focus_scope = 0;
  area->badge = 0;
  TRELK_Object_CopyParentRectangle(area);
  area->type_data = TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_KineticScrollArea));
  return area;
}

int TRELK_KineticScrollArea_HandleEvent(TRELK_Root* root, TRELK_Object* area, TRELK_Event* event) {
  TRELK_KineticScrollArea* a = Data(area);
  if (!a) return 1;
  const int32_t px = event->data.pen[0], py = event->data.pen[1];
  switch (event->type) {
    case TRELK_EVENT_DESTROY:
      TRELK_Object_Destruct(root, area);
      break;
    case TRELK_EVENT_RESIZE:
      TRELK_Object_CopyParentRectangle(area);
      break;
    case TRELK_EVENT_PENDOWN:
      // A press is taken only if no other object holds the capture. From then on moves and the
      // release count even outside the area's rectangle.
      if (root->capture_object ||
          !TRELK_Coord_IsInObject(root->screen_width, root->screen_height, area->x, area->y, area->w, area->h, px, py))
        break;
      root->capture_object = area;
      a->pen_x = px, a->pen_y = py;
      a->drag_velocity_x = a->drag_velocity_y = 0;
      break;
    case TRELK_EVENT_PENMOVE:
      if (root->capture_object == area) PenMove(root, area, a, px, py);
      break;
    case TRELK_EVENT_PENUP:
      if (root->capture_object == area) PenUp(root, area, a, px, py);
      break;
    case TRELK_EVENT_TICK:
      Tick(root, area, a, event->data.value);
      break;
    default:
      break;
  }
  return 1;
}

// Unlike the single-axis versions, this also brings the offsets into range, cancels queued scroll
// events and gives up the pen.
void TRELK_KineticScrollArea_StopScrolling(TRELK_Root* root, TRELK_Object* area) {
  TRELK_KineticScrollArea* a = Data(area);
  if (!a) return;
  for (Axis x : {AxisX(root, area, a), AxisY(root, area, a)}) {
    int64_t O = x.offset;
    if (O > x.End()) O = x.End();
    // Tested after the end, so content shorter than the view rests at 0: 300 pixels in a view of
    // 500 puts End() at -204800.
    if (O < 0) O = 0;
    x.offset = Saturate(O);
    x.Stop();
  }
  for (uint32_t k = 0; k < root->queue->pending; ++k) {
    // Events are voided in place, so the positions of the others in the queue don't shift during
    // the loop.
    TRELK_Event* e = TRELK_Event_Pending(root, k);
    if (e->type == TRELK_EVENT_KINETICSCROLL && e->data.object == area) e->type = TRELK_EVENT_VOID;
  }
  if (root->capture_object == area) root->capture_object = nullptr;
}

void TRELK_KineticScrollArea_StopScrollingX(TRELK_Root* root, TRELK_Object* area) {
  if (TRELK_KineticScrollArea* a = Data(area)) AxisX(root, area, a).Stop();
}

void TRELK_KineticScrollArea_StopScrollingY(TRELK_Root* root, TRELK_Object* area) {
  if (TRELK_KineticScrollArea* a = Data(area)) AxisY(root, area, a).Stop();
}

int TRELK_KineticScrollArea_IsScrolling(TRELK_Root*, TRELK_Object* area) {
  TRELK_KineticScrollArea* a = Data(area);
  return a && (a->velocity_x || a->velocity_y) ? 1 : 0;
}

int32_t TRELK_KineticScrollArea_GetOffsetX(TRELK_Root*, TRELK_Object* area) {
  TRELK_KineticScrollArea* a = Data(area);
  return a ? a->offset_x : 0;
}
int32_t TRELK_KineticScrollArea_GetOffsetY(TRELK_Root*, TRELK_Object* area) {
  TRELK_KineticScrollArea* a = Data(area);
  return a ? a->offset_y : 0;
}
// Stored as given, without a range check. Tick skips an axis without velocity, so a value outside
// the range is not pulled back while the area is at rest.
void TRELK_KineticScrollArea_SetOffsetX(TRELK_Root*, TRELK_Object* area, int32_t offset) {
  if (TRELK_KineticScrollArea* a = Data(area)) a->offset_x = offset;
}
void TRELK_KineticScrollArea_SetOffsetY(TRELK_Root*, TRELK_Object* area, int32_t offset) {
  if (TRELK_KineticScrollArea* a = Data(area)) a->offset_y = offset;
}
// The offset is not adjusted: after the content shrinks it may lie past the new end until the axis
// moves or StopScrolling is called.
void TRELK_KineticScrollArea_SetMaxX(TRELK_Root*, TRELK_Object* area, int32_t maximum) {
  if (TRELK_KineticScrollArea* a = Data(area)) a->max_x = maximum;
}
void TRELK_KineticScrollArea_SetMaxY(TRELK_Root*, TRELK_Object* area, int32_t maximum) {
  if (TRELK_KineticScrollArea* a = Data(area)) a->max_y = maximum;
}
