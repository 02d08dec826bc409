// Layout cell arithmetic, panels, frames, applets, games and gesture areas.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include "kit_harness.h"
#include "reference_picture.h"
#include "test_handlers.h"
#include "ui/widgets/containers.h"

namespace {

struct Rect {
  int32_t x, y, w, h;
  // Lets EXPECT_EQ compare whole rectangles; together with the stream operator below, a failed row
  // prints both as (x,y,w,h). A defaulted comparison needs C++20.
  bool operator==(const Rect&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << "(" << r.x << "," << r.y << "," << r.w << "," << r.h << ")";
}

// Cells are numbered row by row from 0 at the top left, through 4 in the centre, to 8 at the
// bottom right. The result is in coordinate units, where 32768 spans the screen; W and H are in
// pixels and matter for the pixel minimums.
Rect CellRect(int32_t W, int32_t H, int32_t q, const TRELK_Object* parent) {
  int32_t d[4];
  TRELK_Layout_Container_GetCoords(W, H, q, parent, d);
  return {d[0], d[1], d[2], d[3]};
}

// A detached layout record on the stack, for pure cell arithmetic.
struct Grid {
  TRELK_Object object{};
  TRELK_LayoutContainer lc{};
  // The arguments come as two corner points, x0, y0, x1, y1, while the record stores x0, x1, y0,
  // y1; the initialiser of lc does the reordering. The object ends up pointing at its own lc
  // member, so a Grid must not be copied or moved: the copy would still refer to the record of the
  // original.
  Grid(Rect r, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t min_tl_x = 0, int32_t min_br_x = 0,
       int32_t min_tl_y = 0, int32_t min_br_y = 0) {
    object.type = TRELK_TYPE_LAYOUT;
    object.x = r.x;
    object.y = r.y;
    object.w = r.w;
    object.h = r.h;
    lc = {4, x0, x1, y0, y1, min_tl_x, min_br_x, min_tl_y, min_br_y, nullptr};
    object.type_data = &lc;
  }
};

TEST(KitLayout, CellArithmetic) {
  const Rect full{0, 0, 32768, 32768};
  Grid thirds(full, 8192, 16384, 24576, 24576);
  // Grid lines are fractions of the parent, not of the screen. Here x0 = 16384 is half of a
  // 16384-wide parent, so the left column is 8192 wide and starts at the parent's own 16384. Both
  // y lines coincide, which leaves the middle row with no height.
  Grid half(Rect{16384, 0, 16384, 32768}, 16384, 16384, 16384, 16384);
  Grid narrow(full, 1000, 0, 32768, 32768, 48);  // 30-pixel left column on 1000 pixels
  Grid crossing(full, 16384, 0, 16384, 32768, 0, 600);
  Grid crossing_both(full, 16384, 0, 16384, 32768, 700, 600);
  Grid bottom_min(full, 0, 0, 32768, 32000, 0, 0, 0, 100);
  Grid top_min(full, 0, 100, 32768, 32768, 0, 0, 50, 0);
  // The lines at a quarter and three quarters would leave a narrower centre. With zero width they
  // are disregarded, and the centre takes the whole parent, 0 by 500.
  Grid zero(Rect{100, 100, 0, 500}, 8192, 8192, 24576, 24576);
  // A parent that is not a layout has no lines of its own. Its centre cell is the whole object,
  // and the other cells shrink to empty strips or points on its edges.
  TRELK_Object plain{};
  plain.x = 1000;
  plain.y = 2000;
  plain.w = 3000;
  plain.h = 4000;
  TRELK_Object left_off{}, right_off{}, straddle{};
  left_off = plain;
  // The horizontal extent is cut to 0..32768. From -5000 to -3000 both ends become 0, which leaves
  // no width, and 40000 to 41000 collapses at 32768 likewise. The straddling object runs from
  // 30000 to 35000 and keeps 32768 - 30000 = 2768.
  left_off.x = -5000;
  left_off.w = 2000;
  right_off = plain;
  right_off.x = 40000;
  right_off.w = 1000;
  straddle = plain;
  straddle.x = 30000;
  straddle.w = 5000;
  struct Case {
    const char* name;
    int32_t W, H, q;
    const TRELK_Object* parent;
    Rect expected;
  } cases[] = {
      {"no parent: the screen", 640, 480, 4, nullptr, {0, 0, 32768, 32768}},
      {"no parent, corner: empty", 640, 480, 0, nullptr, {0, 0, 0, 0}},
      {"no parent, bottom-right: empty at the corner", 640, 480, 8, nullptr, {32768, 32768, 0, 0}},
      {"plain parent, centre", 640, 480, 4, &plain, {1000, 2000, 3000, 4000}},
      {"plain parent, top-left", 640, 480, 0, &plain, {1000, 2000, 0, 0}},
      {"plain parent, right strip", 640, 480, 5, &plain, {4000, 2000, 0, 4000}},
      {"thirds, top-left", 640, 480, 0, &thirds.object, {0, 0, 8192, 16384}},
      {"thirds, centre", 640, 480, 4, &thirds.object, {8192, 16384, 16384, 8192}},
      {"thirds, bottom-right", 640, 480, 8, &thirds.object, {24576, 24576, 8192, 8192}},
      {"half parent, middle-left", 640, 480, 3, &half.object, {16384, 16384, 8192, 0}},
      {"quadrant 9", 640, 480, 9, &thirds.object, {0, 0, 0, 0}},
      {"quadrant -1", 640, 480, -1, &thirds.object, {0, 0, 0, 0}},
      // ((48 << 15) / 1000 << 15) / 32768 = 1572: a 47-pixel column.
      {"left minimum", 1000, 800, 3, &narrow.object, {0, 0, 1572, 32768}},
      {"left minimum ignored without a screen", 0, 0, 3, &narrow.object, {0, 0, 1000, 32768}},
      // The right minimum pushes x1 = (1000-600)<<15/1000 = 13107 left of x0: x1 = x0.
      {"crossing lines: centre", 1000, 800, 4, &crossing.object, {16384, 0, 0, 32768}},
      {"crossing lines: right", 1000, 800, 5, &crossing.object, {16384, 0, 16384, 32768}},
      // x0 stays at 16384 (its column is 500 pixels); x1 = x0.
      {"left minimum cannot pass x1", 1000, 800, 3, &crossing_both.object, {0, 0, 16384, 32768}},
      // bottom row: (800*32000>>15)=781 -> 19 px < 100: y1 = ((700<<15)/800<<15)/32768 = 28672.
      {"bottom minimum", 1000, 800, 7, &bottom_min.object, {0, 28672, 32768, 4096}},
      // top row: 800*100>>15 = 2 px < 50: y0 = ((50<<15)/800 << 15)/32768 = 2048.
      {"top minimum", 1000, 800, 1, &top_min.object, {0, 0, 32768, 2048}},
      {"zero-size layout: default grid", 640, 480, 4, &zero.object, {100, 100, 0, 500}},
      {"entirely left of the screen", 640, 480, 4, &left_off, {0, 2000, 0, 4000}},
      {"entirely right of the screen", 640, 480, 4, &right_off, {32768, 2000, 0, 4000}},
      {"straddling the right edge", 640, 480, 4, &straddle, {30000, 2000, 2768, 4000}},
  };
  for (const Case& c : cases) EXPECT_EQ(CellRect(c.W, c.H, c.q, c.parent), c.expected) << c.name;
}

TEST(KitLayout, ContainersFollowResizesAndSet) {
  KitHarness kit(400, 300);
  TRELK_Root* root = kit.root();
  // The cell sits in the top-left quadrant of outer, so its size equals the first x and y lines
  // and shows directly whether the layout was worked out again.
  TRELK_Object* outer = TRELK_Layout_Container_New(root, root->root_object, 4, 8192, 8192, 24576, 24576, 0, 0, 0, 0);
  TRELK_Object* cell = TRELK_Layout_Container_NewPlain(root, outer, 0);
  EXPECT_EQ((Rect{cell->x, cell->y, cell->w, cell->h}), (Rect{0, 0, 8192, 8192}));
  kit.Run();
  // Set queues a resize and draw of the parent; the cell re-flows.
  TRELK_Layout_Container_Set(root, outer, 16384, 16384, 24576, 24576, 0, 0, 0, 0);
  kit.Run();
  EXPECT_EQ((Rect{cell->x, cell->y, cell->w, cell->h}), (Rect{0, 0, 16384, 16384}));
  // Negative minimums and non-layout objects are ignored; unchanged values queue nothing.
  uint32_t before = root->queue->pending;
  // A single negative minimum rejects the whole call: the four lines passed with it differ from
  // the current ones, yet nothing is queued. The queue length is the evidence for this and for the
  // two calls that follow.
  TRELK_Layout_Container_Set(root, outer, 0, 0, 32768, 32768, -1, 0, 0, 0);
  TRELK_Layout_Container_Set(root, outer, 16384, 16384, 24576, 24576, 0, 0, 0, 0);
  TRELK_Object* not_layout = MakeObject(root, root->root_object);
  TRELK_Layout_Container_Set(root, not_layout, 0, 0, 1, 1, 0, 0, 0, 0);
  EXPECT_EQ(root->queue->pending, before);
  // A screen resize re-flows the tree; pixel minimums follow the new size.
  TRELK_Layout_Container_Set(root, outer, 1000, 1000, 24576, 24576, 100, 100, 0, 0);
  kit.Run();
  kit.Resize(800, 600);
  kit.Run();
  // 100 px of 800: ((100 << 15) / 800 << 15) / 32768 = 4096.
  EXPECT_EQ(cell->w, 4096);
  // The top row follows the height in the same way: (100 << 15) / 600 = 5461, and the remaining
  // shift and division cancel out.
  EXPECT_EQ(cell->h, (((100 << 15) / 600) << 15) / 32768);
}

TEST(KitLayout, ActivateDrillsDownAndZeroSizeStopsDrawing) {
  KitHarness kit(400, 300);
  TRELK_Root* root = kit.root();
  TRELK_Object* form = TRELK_Layout_Container_NewPlain(root, root->root_object, 4);
  form->focus_scope = 1;
  TRELK_Object* inner = TRELK_Layout_Container_NewPlain(root, form, 4);
  TRELK_Object* control = MakeObject(root, inner, RecordingHandler);
  control->focusable = 1;
  root->active_object = form;
  TRELK_Event e = TRELK_Event_Make(root->root_object, TRELK_MODE_DOWN, TRELK_EVENT_ACTIVATE);
  // The activation names a container that cannot take the focus itself. The focus has to pass down
  // to the focusable control inside it.
  e.data.object = inner;
  TRELK_Event_Enqueue(root, &e);
  kit.Run();
  EXPECT_EQ(root->focus_object, control);

  Deliveries().clear();
  TRELK_Object* empty = TRELK_Layout_Container_NewPlain(root, form, 0);  // zero size
  // Uses the same recording handler as control, so a draw that got through the empty layout would
  // add a second id to the list checked below.
  TRELK_Object* hidden = MakeObject(root, empty, RecordingHandler);
  TRELK_Object_Draw(root, form);
  kit.Run();
  EXPECT_TRUE(DeliveredIds(TRELK_EVENT_DRAW) == std::vector<uint32_t>{control->id});
  (void)hidden;
}

TEST(KitPanel, StylesAndFrame) {
  KitHarness kit(120, 80);
  TRELK_Root* root = kit.root();
  // Panels keep the addresses of their colours, not the values, so these locals have to live for
  // as long as the panels may be drawn.
  uint32_t red = 0xF800, blue = 0x001F, white = 0xFFFF;
  kit.Fill(0);
  // Splits the 120-pixel screen at x = 60. Cell 3 is the left half and cell 4 the right half, both
  // at full height because the y lines lie on the outer edges.
  TRELK_Object* cell = TRELK_Layout_Container_New(root, root->root_object, 4, 16384, 0, 32768, 32768, 0, 0, 0, 0);
  TRELK_Object* left = TRELK_Layout_Container_NewPlain(root, cell, 3);
  TRELK_Object* solid = TRELK_Panel_New(root, left, &red, 0);
  EXPECT_EQ(solid->type, TRELK_TYPE_PANEL);
  EXPECT_EQ(static_cast<TRELK_Panel*>(solid->type_data)->radius, root->min_object_x / 4);
  TRELK_Object* right = TRELK_Layout_Container_NewPlain(root, cell, 4);
  // The call returns the inner layout where content goes, not the outer object of the frame. New
  // children are therefore placed inside the border.
  TRELK_Object* content = TRELK_Frame_New(root, right, 4, &white, &blue);
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->type, TRELK_TYPE_LAYOUT);
  TRELK_Object_Draw(root, root->root_object);
  kit.Run();
  EXPECT_EQ(kit.Pixel565(30, 40), red);
  // The content sits inside the white border; the grid's truncations leave
  // the left column one pixel under its minimum of 5 and the right one over 4.
  int32_t cx = TRELK_Coord_ToPixels(content->x, 120), cy = TRELK_Coord_ToPixels(content->y, 80);
  EXPECT_EQ(cx, 64);
  EXPECT_EQ(cy, 5);
  EXPECT_EQ(TRELK_Coord_ToPixels(content->x + content->w, 120), 115);
  // The right half starts at x = 60 and the content at 64, so x = 62 falls on the border.
  EXPECT_EQ(kit.Pixel565(62, 40), white);
  EXPECT_EQ(kit.Pixel565(90, 40), 0u);  // nothing drawn in the content
  // A style above 10 draws nothing; the blend style dims.
  TRELK_Object* none = TRELK_Panel_New(root, content, &red, 11);
  TRELK_Object* dim = TRELK_Panel_New(root, content, &red, 4);
  kit.Fill(0xFFFFFF);
  // The undrawn style is queued before the dimming one. Had it painted red, the blend would start
  // from red instead of white and the pixel check below would fail.
  TRELK_Object_Draw(root, none);
  TRELK_Object_Draw(root, dim);
  kit.Run();
  EXPECT_EQ(kit.Pixel565(90, 40), TRELK_Gfx_Blend(0xFFFF, 0));
  TRELK_Panel_SetSecondaryColor(root, dim, &blue);
  EXPECT_EQ(static_cast<TRELK_Panel*>(dim->type_data)->secondary, &blue);
  TRELK_Panel_SetSecondaryColor(root, content, &blue);  // not a panel: ignored
  EXPECT_TRUE(kit.WritePng(KitHarness::ScreenshotPath("containers_panel_frame.png")));
  EXPECT_TRUE(MatchesReference(kit, "containers_panel_frame.png"));
}

std::vector<int32_t> g_applet_events;
// Records events in order of arrival, which is how the test can tell that the destroy event came
// last.
int AppletHandler(TRELK_Root*, TRELK_Object*, TRELK_Event* event) {
  g_applet_events.push_back(event->type);
  return event->type != TRELK_EVENT_DRAW;
}

// The applet's handler must still be called for the destroy event, before its objects are
// released, so that an applet has a chance to clean up. The second half checks how a game nests
// its parts and what a new game reports.
TEST(KitApplet, HandlerSeesEventsIncludingItsDestroy) {
  KitHarness kit(100, 100);
  TRELK_Root* root = kit.root();
  g_applet_events.clear();
  TRELK_Object* applet = TRELK_Applet_New(root, root->root_object, AppletHandler);
  ASSERT_NE(TRELK_Applet_GetCanvas(applet), nullptr);
  EXPECT_EQ(TRELK_Applet_GetCanvas(applet)->type, TRELK_TYPE_CANVAS);
  EXPECT_EQ(TRELK_Applet_GetCanvas(nullptr), nullptr);
  TRELK_Applet_SetEventHandler(nullptr, AppletHandler);
  kit.Tick();
  kit.Run();
  TRELK_Event destroy = TRELK_Event_Make(applet, TRELK_MODE_UP, TRELK_EVENT_DESTROY);
  TRELK_Event_Enqueue(root, &destroy);
  uint32_t count = root->object_count;
  kit.Run();
  // Two objects go: the applet and the canvas it made for itself.
  EXPECT_EQ(root->object_count, count - 2);
  ASSERT_GE(g_applet_events.size(), 2u);
  EXPECT_NE(std::find(g_applet_events.begin(), g_applet_events.end(), TRELK_EVENT_TICK), g_applet_events.end());
  EXPECT_EQ(g_applet_events.back(), TRELK_EVENT_DESTROY);

  TRELK_Object* game = TRELK_Game_New(root, root->root_object, AppletHandler);
  auto* g = static_cast<TRELK_Game*>(game->type_data);
  // The nesting is game, canvas, applet, and then the applet's own canvas, so a game holds two
  // different canvases.
  EXPECT_EQ(g->canvas->parent, game);
  EXPECT_EQ(g->applet->parent, g->canvas);
  EXPECT_EQ(TRELK_Applet_GetCanvas(g->applet)->parent, g->applet);
  TRELK_Game_SetRandomSeed(root, game, 77);
  EXPECT_EQ(g->random_seed, 77u);
  EXPECT_EQ(TRELK_Game_GetScore(root, game), 0);
  EXPECT_EQ(TRELK_Game_GetMultiPlayerDataPtr(root, game), nullptr);
  EXPECT_EQ(TRELK_Game_GetMultiPlayerDataSize(root, game), 0u);
}

// The area is the left half of a 400-pixel screen, so x runs from 0 to 199. A swipe has to start
// near one side, end inside the area, stay roughly level and finish before its ticks run out: at a
// frame rate of 30, 3 ticks are accepted and 30 are too many.
TEST(KitGesture, SwipesWithinTheTickBudget) {
  struct Case {
    const char* name;
    int16_t x0, y0, x1, y1;
    int ticks;
    int32_t expected;  // 0 = none
  } cases[] = {
      {"right to left", 190, 50, 5, 55, 3, TRELK_GESTURE_SWIPE_LEFT},
      {"left to right", 5, 50, 195, 50, 0, TRELK_GESTURE_SWIPE_RIGHT},
      {"too slow", 190, 50, 5, 50, 30, 0},
      {"drifts vertically", 190, 10, 5, 90, 1, 0},
      {"not from the edge", 150, 50, 5, 50, 1, 0},
      {"ends outside", 190, 50, 250, 50, 1, 0},
  };
  for (const Case& c : cases) {
    KitHarness kit(400, 100);
    TRELK_Root* root = kit.root();
    root->frame_rate = 30;
    TRELK_Object* parent = TRELK_Layout_Container_New(root, root->root_object, 4, 16384, 0, 32768, 32768, 0, 0, 0, 0);
    TRELK_Object* left = TRELK_Layout_Container_NewPlain(root, parent, 3);
    TRELK_Object* area = TRELK_GestureArea_New(root, left);
    // The pen-down is run to completion before the ticks, so the area has noted the start point
    // and is counting down when they arrive.
    kit.PenDown(c.x0, c.y0);
    kit.Run();
    for (int t = 0; t < c.ticks; ++t) {
      kit.Tick();
      kit.Run();
    }
    kit.PenUp(c.x1, c.y1);
    uint32_t base = root->queue->pending;
    // Run only the pen-up: check what it queued for the area.
    TRELK_Event* up = TRELK_Event_Pending(root, base - 1);
    // The pen-up is the newest event, at base - 1, and is handed straight to the area without
    // running the queue. Whatever the area queues in response stays pending from index base on,
    // where the loop below can read it.
    TRELK_Event_Handle(root, area, up);
    int32_t got = 0;
    for (uint32_t k = base; k < root->queue->pending; ++k) {
      TRELK_Event* e = TRELK_Event_Pending(root, k);
      if (e->type == TRELK_EVENT_GESTURE && e->target == area) got = e->data.value;
    }
    EXPECT_EQ(got, c.expected) << c.name;
    // The countdown must be back at 0 after the pen-up whether or not a swipe was recognised, so
    // that nothing carries over into the next touch.
    EXPECT_EQ(static_cast<TRELK_GestureArea*>(area->type_data)->remaining_ticks, 0) << c.name;
  }
}

}  // namespace
