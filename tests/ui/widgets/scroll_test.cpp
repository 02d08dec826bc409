// Kinetic scroll areas (drag, fling, deceleration and spring-back tick by
// tick) and scroll bars (track and thumb geometry, arrowheads, dragging).
#include <gtest/gtest.h>

#include <vector>

#include "kit_harness.h"
#include "ui/widgets/scroll.h"

namespace {

TRELK_KineticScrollArea* Area(TRELK_Object* o) { return static_cast<TRELK_KineticScrollArea*>(o->type_data); }
TRELK_ScrollBar* Bar(TRELK_Object* o) { return static_cast<TRELK_ScrollBar*>(o->type_data); }

int KineticEventsFor(TRELK_Root* root, TRELK_Object* area) {
  int n = 0;
  for (uint32_t k = 0; k < root->queue->pending; ++k) {
    TRELK_Event* e = TRELK_Event_Pending(root, k);
    n += e->type == TRELK_EVENT_KINETICSCROLL && e->data.object == area;
  }
  return n;
}

TEST(KitKineticScroll, Constants) {
  struct Case {
    int32_t height, rate;
    int32_t unit, deceleration, max, min, spring, threshold;
  } cases[] = {
      // 1080 * 1024 / 30 = 36864: D = 432, limits 176/3 D, spring 32 D, 8 pixels.
      {1080, 30, 36864, 432, 25344, -25344, 13824, 8},   {768, 30, 26214, 307, 18022, -18023, 9824, 6},
      {256, 30, 8738, 102, 6007, -6008, 3264, 2},        {100, 30, 3413, 39, 2346, -2347, 1248, 0},
      {1080, 0, 36864, 432, 25344, -25344, 13824, 8},  // a frame rate never set counts as 30
      {1080, 10, 110592, 1296, 76032, -76032, 41472, 8}, {0, 30, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    TRELK_Root root{};
    root.screen_height = c.height;
    root.frame_rate = c.rate;
    TRELK_KineticScrollConstants k = TRELK_KineticScroll_Constants(&root);
    EXPECT_EQ(k.unit, c.unit) << c.height;
    EXPECT_EQ(k.deceleration, c.deceleration) << c.height;
    EXPECT_EQ(k.velocity_max, c.max) << c.height;
    EXPECT_EQ(k.velocity_min, c.min) << c.height;
    EXPECT_EQ(k.spring, c.spring) << c.height;
    EXPECT_EQ(k.drag_threshold, c.threshold) << c.height;
  }
}

// A 512 x 256 screen (D = 102, spring 3264, threshold 2 pixels) with an
// area over the pixels (0..256, 0..128) and the root as focus scope.
class KineticTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = kit_.root();
    root_->frame_rate = 30;
    TRELK_Object* cell = MakeObject(root_, kit_.top());
    cell->w = 256 * 64, cell->h = 128 * 128;
    area_ = TRELK_KineticScrollArea_New(root_, cell);
    a_ = Area(area_);
    kit_.Run();
  }
  // Runs ticks one at a time and returns the offsets after each.
  std::vector<int32_t> TicksY(int n) {
    std::vector<int32_t> out;
    for (int i = 0; i < n; ++i) {
      kit_.Tick(1);
      kit_.Run();
      out.push_back(a_->offset_y);
    }
    return out;
  }
  int TicksToRest(int limit) {
    for (int i = 1; i <= limit; ++i) {
      kit_.Tick(1);
      kit_.Run();
      if (!TRELK_KineticScrollArea_IsScrolling(root_, area_)) return i;
    }
    return -1;
  }
  KitHarness kit_{512, 256};
  TRELK_Root* root_ = nullptr;
  TRELK_Object* area_ = nullptr;
  TRELK_KineticScrollArea* a_ = nullptr;
};

TEST_F(KineticTest, ConstructionAndAccessors) {
  EXPECT_EQ(area_->type, TRELK_TYPE_KINETICSCROLL);
  EXPECT_EQ(area_->focus_scope, 0);
  EXPECT_EQ(area_->badge, 0);
  EXPECT_EQ(area_->w, 256 * 64);
  EXPECT_EQ(TRELK_KineticScrollArea_IsScrolling(root_, area_), 0);
  TRELK_KineticScrollArea_SetMaxX(root_, area_, 5000);
  TRELK_KineticScrollArea_SetMaxY(root_, area_, 6000);
  TRELK_KineticScrollArea_SetOffsetX(root_, area_, -70);
  TRELK_KineticScrollArea_SetOffsetY(root_, area_, 99999);  // no clamping
  EXPECT_EQ(a_->max_x, 5000);
  EXPECT_EQ(a_->max_y, 6000);
  EXPECT_EQ(TRELK_KineticScrollArea_GetOffsetX(root_, area_), -70);
  EXPECT_EQ(TRELK_KineticScrollArea_GetOffsetY(root_, area_), 99999);
  // Objects that are not areas: nothing.
  TRELK_Object* other = MakeObject(root_, kit_.top());
  TRELK_KineticScrollArea_SetOffsetY(root_, other, 5);
  EXPECT_EQ(TRELK_KineticScrollArea_GetOffsetY(root_, other), 0);
  EXPECT_EQ(TRELK_KineticScrollArea_IsScrolling(root_, other), 0);
  TRELK_KineticScrollArea_StopScrolling(root_, other);
  TRELK_KineticScrollArea_StopScrolling(root_, nullptr);
}

TEST_F(KineticTest, DragFollowsThePenTickByTick) {
  TRELK_KineticScrollArea_SetMaxY(root_, area_, 1000 * 1024);  // end at (1000 - 128) pixels
  kit_.PenDown(100, 100);
  kit_.Run();
  EXPECT_EQ(root_->capture_object, area_);
  // Moves within the threshold (2 pixels) add up without moving anything.
  kit_.PenMove(101, 98);
  kit_.Run();
  EXPECT_EQ(a_->velocity_y, 0);
  EXPECT_EQ(a_->pen_y, 100);
  kit_.PenMove(100, 97);  // 3 pixels up from the remembered 100
  kit_.Run();
  EXPECT_EQ(a_->velocity_y, 3 * 1024);
  EXPECT_EQ(a_->drag_velocity_y, 3 * 1024);
  EXPECT_EQ(a_->velocity_x, 0);
  kit_.PenMove(100, 90);  // 7 more, gathered before the tick
  kit_.Run();
  EXPECT_EQ(a_->velocity_y, 10 * 1024);
  // The tick applies the gathered movement (plus the whole-pixel step) and drops it.
  EXPECT_EQ(TicksY(1), (std::vector<int32_t>{11 * 1024}));
  EXPECT_EQ(a_->velocity_y, 0);
  EXPECT_EQ(a_->drag_velocity_y, 10 * 1024);  // kept one tick for a fling
  EXPECT_EQ(a_->tick_velocity_y, 10 * 1024);
  // Dragging down scrolls back.
  kit_.PenMove(100, 95);
  kit_.Run();
  EXPECT_EQ(a_->velocity_y, -5 * 1024);
  EXPECT_EQ(TicksY(1), (std::vector<int32_t>{11 * 1024 - 6 * 1024}));
  // An idle tick, and the release more than one tick after the last move does not fling.
  TicksY(1);
  EXPECT_EQ(a_->drag_velocity_y, 0);
  kit_.PenUp(100, 95);
  kit_.Run();
  EXPECT_EQ(root_->capture_object, nullptr);
  EXPECT_EQ(a_->velocity_y, 0);
  EXPECT_EQ(TRELK_KineticScrollArea_IsScrolling(root_, area_), 0);
}

TEST_F(KineticTest, FlingDeceleratesToRest) {
  TRELK_KineticScrollArea_SetMaxY(root_, area_, 100000 * 1024);
  kit_.PenDown(100, 120);
  kit_.PenMove(100, 115);
  kit_.Run();
  kit_.PenDown(100, 120);  // no capture change while held
  kit_.Run();
  kit_.PenUp(100, 115);  // within the same tick: fling with 5 pixels a tick
  kit_.Run();
  EXPECT_EQ(a_->fling_y, 1);
  EXPECT_EQ(a_->velocity_y, 5120);
  // Each tick moves by floor(v / 1024) + 1 pixels, then v drops by D = 102.
  std::vector<int32_t> expected;
  int64_t v = 5120, o = 0;
  while (v > 0) {
    o += (v / 1024) * 1024 + 1024;
    expected.push_back(int32_t(o));
    v = v > 102 ? v - 102 : 0;
  }
  EXPECT_EQ(expected.size(), 51u);  // about v / D ticks
  std::vector<int32_t> got = TicksY(int(expected.size()));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(TRELK_KineticScrollArea_IsScrolling(root_, area_), 0);
  EXPECT_EQ(a_->fling_y, 0);
  // At rest nothing more happens and no scroll event is queued.
  kit_.Tick(1);
  TRELK_Event_HandleQueue(root_);
  EXPECT_EQ(TicksY(3), std::vector<int32_t>(3, int32_t(o)));
}

TEST_F(KineticTest, TickEventsAnnounceMovesAndStopVoidsThem) {
  TRELK_KineticScrollArea_SetMaxY(root_, area_, 100000 * 1024);
  a_->velocity_y = 4096;
  a_->fling_y = 1;
  // Tick events of several ticks decelerate by n * D.
  kit_.Tick(5);
  kit_.Run();
  EXPECT_EQ(a_->offset_y, 5 * 1024);
  EXPECT_EQ(a_->velocity_y, 4096 - 5 * 102);
  // The kit's own tick handling queues the event to the focus scope, with the area as data.
  TRELK_Event tick = TRELK_Event_Make(area_, TRELK_MODE_OBJECT, TRELK_EVENT_TICK);
  tick.data.value = 1;
  TRELK_Event_Handle(root_, area_, &tick);
  TRELK_Event_Handle(root_, area_, &tick);
  EXPECT_EQ(KineticEventsFor(root_, area_), 2);
  EXPECT_EQ(TRELK_Event_Pending(root_, 0)->target, root_->focus_scope);
  TRELK_KineticScrollArea_SetOffsetY(root_, area_, 200000 * 1024);  // beyond the end
  TRELK_KineticScrollArea_StopScrolling(root_, area_);
  EXPECT_EQ(KineticEventsFor(root_, area_), 0);
  EXPECT_EQ(TRELK_Event_Pending(root_, 0)->type, TRELK_EVENT_VOID);
  EXPECT_EQ(a_->velocity_y, 0);
  EXPECT_EQ(a_->fling_y, 0);
  EXPECT_EQ(a_->offset_y, 100000 * 1024 - 128 * 1024);  // clamped to the end
  kit_.Run();
  // Velocity 1 still moves a pixel a tick until it has decayed.
  a_->velocity_y = 1;
  a_->fling_y = 1;
  a_->offset_y = 0;
  EXPECT_EQ(TicksY(2), (std::vector<int32_t>{1024, 1024}));
  // One axis at a time: velocity, fling, tick velocity and edge; offsets stay.
  a_->velocity_x = 700, a_->fling_x = 1, a_->tick_velocity_x = 700, a_->edge_x = -1;
  a_->velocity_y = 900, a_->fling_y = 1, a_->edge_y = 1;
  a_->offset_x = 3000;
  TRELK_KineticScrollArea_StopScrollingX(root_, area_);
  EXPECT_EQ(a_->velocity_x, 0);
  EXPECT_EQ(a_->fling_x, 0);
  EXPECT_EQ(a_->tick_velocity_x, 0);
  EXPECT_EQ(a_->edge_x, 0);
  EXPECT_EQ(a_->offset_x, 3000);
  EXPECT_EQ(TRELK_KineticScrollArea_IsScrolling(root_, area_), 1);
  TRELK_KineticScrollArea_StopScrollingY(root_, area_);
  EXPECT_EQ(a_->edge_y, 0);
  EXPECT_EQ(a_->fling_y, 0);
  EXPECT_EQ(TRELK_KineticScrollArea_IsScrolling(root_, area_), 0);
  // A stop also releases the capture and clamps below 0 to 0.
  a_->offset_x = -5000;
  root_->capture_object = area_;
  TRELK_KineticScrollArea_StopScrolling(root_, area_);
  EXPECT_EQ(a_->offset_x, 0);
  EXPECT_EQ(root_->capture_object, nullptr);
}

TEST_F(KineticTest, SpringBackAtEitherEnd) {
  struct Case {
    const char* name;
    int32_t max, offset, velocity;
    int32_t rest;
  } cases[] = {
      {"flung past the start", 1000 * 1024, 5 * 1024, -20 * 1024, 0},
      {"released beyond the start", 1000 * 1024, -40 * 1024, -1, 0},
      {"flung past the end", 1000 * 1024, 860 * 1024, 20 * 1024, 872 * 1024},
      {"released beyond the end", 1000 * 1024, 900 * 1024, 1, 872 * 1024},
      {"content shorter than the view: back to its clamped end", 100 * 1024, 30 * 1024, 1, -28 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a_->max_y = c.max;
    a_->offset_y = c.offset;
    a_->velocity_y = c.velocity;
    a_->fling_y = 1;
    a_->edge_y = 0;
    const int ticks = TicksToRest(200);
    EXPECT_GT(ticks, 0);
    EXPECT_LT(ticks, 60);
    EXPECT_EQ(a_->offset_y, c.rest);
    EXPECT_EQ(a_->edge_y, 0);
    EXPECT_EQ(a_->fling_y, 0);
  }
  // Spring steps from beyond the start: the spring adds S = 3264 a tick.
  a_->max_y = 1000 * 1024;
  a_->offset_y = -40 * 1024;
  a_->velocity_y = -1;
  a_->fling_y = 1;
  std::vector<int32_t> got = TicksY(6);
  std::vector<int32_t> want;
  int64_t o = -40 * 1024, v = -1;
  bool stopped = false;
  for (int i = 0; i < 6; ++i) {
    if (!stopped && v != 0) {
      if (o + v >= 0) o = 0, v = 0, stopped = true;
      else o += ((v >= 0 ? v / 1024 : -((-v + 1023) / 1024)) * 1024) + (v > 0 ? 1024 : -1024);
    }
    if (!stopped) v += 3264;
    want.push_back(int32_t(o));
  }
  EXPECT_EQ(got, want);
}

TEST_F(KineticTest, DragAtAnEndHoldsTheContent) {
  a_->max_y = 1000 * 1024;
  a_->offset_y = -10 * 1024;
  a_->edge_y = 1;
  a_->velocity_y = 900000;  // beyond the upper limit (6007)
  kit_.PenDown(100, 100);
  kit_.PenMove(100, 80);
  kit_.Run();
  EXPECT_EQ(a_->drag_velocity_y, 0);
  EXPECT_EQ(a_->velocity_y, 6007);
  EXPECT_EQ(a_->pen_y, 80);
  kit_.PenUp(100, 60);
  kit_.Run();
  EXPECT_EQ(a_->fling_y, 0);
  EXPECT_EQ(a_->pen_y, 60);
  EXPECT_EQ(root_->capture_object, nullptr);
  // A fling faster than the limit is clamped on release.
  a_->edge_y = 0;
  a_->offset_y = 0;
  a_->velocity_y = 0;
  kit_.PenDown(10, 120);
  kit_.Run();
  kit_.PenMove(10, 20);
  kit_.Run();
  kit_.PenUp(10, 20);
  kit_.Run();
  EXPECT_EQ(a_->velocity_y, 6007);
  // A pen-down outside the area or while another object holds the pen is ignored.
  TRELK_KineticScrollArea_StopScrolling(root_, area_);
  kit_.PenDown(400, 200);
  kit_.Run();
  EXPECT_EQ(root_->capture_object, nullptr);
  TRELK_Object* other = MakeObject(root_, kit_.top());
  root_->capture_object = other;
  kit_.PenDown(10, 10);
  kit_.Run();
  EXPECT_EQ(root_->capture_object, other);
  root_->capture_object = nullptr;
}

// Vertical bar over pixels x 100..110, y 20..120 (track 22..118, L = 96).
class ScrollBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = kit_.root();
    root_->colours[0][19] = 0xFFFF;  // thumb white
    root_->colours[0][20] = 0x001F;  // track blue
    vcell_ = MakeObject(root_, kit_.top());
    vcell_->x = 100 * 64, vcell_->y = 20 * 128, vcell_->w = 10 * 64, vcell_->h = 100 * 128;
    bar_ = TRELK_ScrollBar_New(root_, vcell_);
    hcell_ = MakeObject(root_, kit_.top());
    hcell_->x = 200 * 64, hcell_->y = 200 * 128, hcell_->w = 200 * 64, hcell_->h = 12 * 128;
    hbar_ = TRELK_ScrollBarHorizontal_New(root_, hcell_);
    kit_.Run();
  }
  void Draw(TRELK_Object* bar) {
    kit_.Fill(0);
    TRELK_Object_Draw(root_, bar);
    kit_.Run();
  }
  // Along the column of the vertical bar that no arrowhead touches, the
  // thumb's first and last row.
  std::pair<int, int> ThumbRows() {
    int first = -1, last = -1;
    for (int y = 0; y < 256; ++y)
      if (kit_.Pixel(109, y) == 0xF8FCF8u) {
        if (first < 0) first = y;
        last = y;
      }
    return {first, last};
  }
  KitHarness kit_{512, 256};
  TRELK_Root* root_ = nullptr;
  TRELK_Object *vcell_ = nullptr, *hcell_ = nullptr, *bar_ = nullptr, *hbar_ = nullptr;
};

TEST_F(ScrollBarTest, ConstructionAndThumbGeometry) {
  EXPECT_EQ(bar_->type, TRELK_TYPE_SCROLLBAR);
  EXPECT_EQ(hbar_->type, TRELK_TYPE_HSCROLLBAR);
  EXPECT_EQ(Bar(bar_)->position, 0);
  EXPECT_EQ(Bar(bar_)->size, 0);
  struct Case {
    int64_t position, size;
    int first, last;  // thumb rows, -1 for none
  } cases[] = {
      {0, 0, -1, -1},                                // nothing visible: no thumb, no track
      {0, 8192, 22, 45},                             // a quarter at the top: 24 rows
      {8192, 8192, 46, 69},                          // the second quarter
      {24576, 8192, 94, 117},                        // the last quarter reaches B - 1
      {0, 32768, 22, 117},                           // everything visible
      {30000, 8192, 22 + 87, 117},                   // past the end: T = L
      {-8192, 16384, 22, 45},                        // S0 below 0 counts as 0
      {int64_t(1) << 62, int64_t(1) << 62, -1, -1},  // huge values stay defined: S0 > T
  };
  for (const Case& c : cases) {
    Bar(bar_)->position = c.position;
    Bar(bar_)->size = c.size;
    Draw(bar_);
    auto rows = ThumbRows();
    EXPECT_EQ(rows.first, c.first) << c.position << " " << c.size;
    EXPECT_EQ(rows.second, c.last) << c.position << " " << c.size;
    if (c.first >= 0) {
      // Track above and below the thumb, nothing outside A .. B.
      if (c.first > 22) {
        EXPECT_EQ(kit_.Pixel(109, 22), TRELK_Gfx_Expand(0x001F));
      }
      EXPECT_EQ(kit_.Pixel(109, 21), 0u);
      EXPECT_EQ(kit_.Pixel(109, 118), 0u);
      EXPECT_EQ(kit_.Pixel(110, 60), 0u);
    }
  }
}

TEST_F(ScrollBarTest, ArrowheadsInvertTheColourBits) {
  Bar(bar_)->size = 0;  // no fill: the arrowheads alone on black
  Draw(bar_);
  // K = 5: top rows A + k (23..26) cover columns 105 - k .. 105 + k - 1.
  for (int k = 1; k < 5; ++k)
    for (int x = 100; x < 110; ++x)
      EXPECT_EQ(kit_.Pixel(x, 22 + k), (x >= 105 - k && x < 105 + k) ? 0xF8FCF8u : 0u) << k << " " << x;
  EXPECT_EQ(kit_.Pixel(105, 22), 0u);
  // Bottom rows Y1 - 3 - K + j = 112 + j cover 101 + j .. 108 - j.
  for (int j = 0; j < 5; ++j)
    for (int x = 100; x < 110; ++x)
      EXPECT_EQ(kit_.Pixel(x, 112 + j), (x >= 101 + j && x < 109 - j) ? 0xF8FCF8u : 0u) << j << " " << x;
  // Over a filled track the arrowheads invert it.
  Bar(bar_)->size = 32768;
  Draw(bar_);
  EXPECT_EQ(kit_.Pixel(104, 24), 0u);  // white thumb inverted to black
  // Horizontal: K = 6, left column A + k = 202 + k covers rows 206 - k .. 205 + k.
  Bar(hbar_)->size = 0;
  Draw(hbar_);
  for (int k = 1; k < 6; ++k)
    for (int y = 200; y < 212; ++y)
      EXPECT_EQ(kit_.Pixel(202 + k, y), (y >= 206 - k && y < 206 + k) ? 0xF8FCF8u : 0u) << k << " " << y;
  // Right end: column X1 - 3 - K + j = 391 + j covers rows 201 + j .. 210 - j.
  for (int j = 0; j < 6; ++j)
    for (int y = 200; y < 212; ++y)
      EXPECT_EQ(kit_.Pixel(391 + j, y), (y >= 201 + j && y < 211 - j) ? 0xF8FCF8u : 0u) << j << " " << y;
  // Horizontal thumb: the middle half of the track 202..398 (L = 196).
  Bar(hbar_)->position = 8192;
  Bar(hbar_)->size = 16384;
  Draw(hbar_);
  EXPECT_EQ(kit_.Pixel(202 + 48, 200), TRELK_Gfx_Expand(0x001F));
  EXPECT_EQ(kit_.Pixel(202 + 49, 200), 0xF8FCF8u);
  EXPECT_EQ(kit_.Pixel(202 + 146, 211), 0xF8FCF8u);
  EXPECT_EQ(kit_.Pixel(202 + 147, 211), TRELK_Gfx_Expand(0x001F));
  // A bar too short for its arrowheads draws none.
  vcell_->h = 6 * 128;
  TRELK_Object_CopyParentRectangle(bar_);
  Bar(bar_)->size = 0;
  Draw(bar_);
  for (int y = 18; y < 30; ++y)
    for (int x = 98; x < 112; ++x) EXPECT_EQ(kit_.Pixel(x, y), 0u) << x << " " << y;
}

TEST_F(ScrollBarTest, Dragging) {
  struct Case {
    const char* name;
    bool horizontal;
    int64_t size;
    std::vector<int16_t> along;      // pen-down then moves; the last is the pen-up
    std::vector<int64_t> positions;  // after each move and the pen-up
  } cases[] = {
      // (y - 20) * 32768 / 100 - size / 2, clamped to 0 .. 32768 - size.
      {"vertical, quarter thumb", false, 8192, {70, 45, 100, 119}, {4096, 22118, 24576}},
      {"vertical, above and below the bar", false, 8192, {30, 0, 255}, {0, 24576}},
      {"vertical, everything visible", false, 32768, {60, 25, 110}, {0, 0}},
      {"vertical, larger than the content", false, 40000, {60, 90}, {0}},
      {"horizontal, half thumb", true, 16384, {300, 250, 300}, {0, 8192}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRELK_Object* bar = c.horizontal ? hbar_ : bar_;
    Bar(bar)->size = c.size;
    Bar(bar)->position = 0;
    const int16_t across = c.horizontal ? 205 : 105;
    const auto pen = [&](void (KitHarness::*f)(int16_t, int16_t, int16_t), int16_t along) {
      if (c.horizontal) (kit_.*f)(along, across, 1);
      else (kit_.*f)(across, along, 1);
    };
    pen(&KitHarness::PenDown, c.along[0]);
    kit_.Run();
    EXPECT_EQ(root_->capture_object, bar);
    for (size_t i = 1; i < c.along.size(); ++i) {
      const bool last = i + 1 == c.along.size();
      pen(last ? &KitHarness::PenUp : &KitHarness::PenMove, c.along[i]);
      TRELK_Event_HandleQueue(root_);
      EXPECT_EQ(Bar(bar)->position, c.positions[i - 1]) << i;
    }
    EXPECT_EQ(root_->capture_object, nullptr);
  }
}

TEST_F(ScrollBarTest, DragEventsStayUnique) {
  Bar(bar_)->size = 8192;
  kit_.PenDown(105, 50);
  kit_.Run();
  // Handle moves by hand so that their events stay pending.
  for (int16_t y : {40, 60, 80}) {
    TRELK_Event move = TRELK_Event_Make(root_->root_object, TRELK_MODE_DOWN, TRELK_EVENT_PENMOVE);
    move.data.pen[0] = 105;
    move.data.pen[1] = y;
    TRELK_Event_Handle(root_, root_->root_object, &move);
  }
  int live = 0;
  for (uint32_t k = 0; k < root_->queue->pending; ++k) {
    TRELK_Event* e = TRELK_Event_Pending(root_, k);
    if (e->type == TRELK_EVENT_SCROLLBAR) {
      ++live;
      EXPECT_EQ(e->data.object, bar_);
      EXPECT_EQ(e->target, root_->root_object);
    }
  }
  EXPECT_EQ(live, 1);
  // Pen-down outside, or while something else holds the pen: no capture.
  root_->capture_object = nullptr;
  kit_.Run();
  kit_.PenDown(300, 50);
  kit_.Run();
  EXPECT_EQ(root_->capture_object, nullptr);
  kit_.PenMove(105, 60);  // not captured: the position stays
  int64_t before = Bar(bar_)->position;
  kit_.Run();
  EXPECT_EQ(Bar(bar_)->position, before);
}

}  // namespace
