// Buttons: press, release and cancel sequences from the pen and the keyboard,
// the state colours, emphasis, grey-out and the search by caption.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "kit_harness.h"
#include "reference_picture.h"
#include "ui/kit/cache.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/text/font.h"
#include "ui/text/label.h"
#include "ui/widgets/button.h"
#include "ui/widgets/containers.h"

namespace {

// The button handlers here take no context argument, so what they did is kept in globals. SetUp
// clears them before a fixture test, and PressReleaseCancelSequences clears the two counters again
// for each row of its table.
int g_presses = 0;
int g_other_presses = 0;
TRELK_Object* g_last_pressed = nullptr;

int CountingHandler(TRELK_Root*, TRELK_Object* button) {
  ++g_presses;
  g_last_pressed = button;
  return 1;
}
int OtherHandler(TRELK_Root*, TRELK_Object*) {
  ++g_other_presses;
  return 1;
}

// Runs a step of a sequence in the middle of a queue run: the hook object
// calls it when its event comes up, after the events queued before it.
std::function<void()> g_hook;
// Only LAYOUT runs the hook; other events that reach the object are swallowed. The function stays
// installed after it has run, so a later LAYOUT event would run it again until g_hook is replaced
// or cleared.
int HookHandler(TRELK_Root*, TRELK_Object*, TRELK_Event* event) {
  if (event->type == TRELK_EVENT_LAYOUT && g_hook) g_hook();
  return 1;
}

// The cast is unchecked: the object must be a live button. The caption and face are objects in
// their own right, so the two helpers below go through a second type_data to reach the label or
// panel record.
TRELK_Button* Data(TRELK_Object* button) { return static_cast<TRELK_Button*>(button->type_data); }
TRELK_Label* CaptionOf(TRELK_Object* button) { return static_cast<TRELK_Label*>(Data(button)->caption->type_data); }
TRELK_Panel* FaceOf(TRELK_Object* button) { return static_cast<TRELK_Panel*>(Data(button)->face->type_data); }

// A 512 x 256 screen: x pixels are 64 coordinate units, y pixels 128.
class ButtonTest : public ::testing::Test {
 protected:
  // The font is installed before the first button is made, so captions are created with a system
  // font in place. The form is made active and the focus scope by writing the root's fields
  // directly. The closing Run works off the events that construction queued, so a test that looks
  // at the queue sees its own events.
  void SetUp() override {
    g_presses = g_other_presses = 0;
    g_last_pressed = nullptr;
    g_hook = nullptr;
    root_ = kit_.root();
    font_ = TRELK_Font_Construct(root_, "font.fnt");
    ASSERT_NE(font_, nullptr);
    root_->system_font = font_;
    TRELK_Font_SetPointSize(font_, 16);
    form_ = TRELK_Layout_Container_NewPlain(root_, kit_.top(), 4);
    form_->focus_scope = 1;
    root_->active_object = form_;
    root_->focus_scope = form_;
    button_ = NewButton("Keep", 128, 64, 128, 64);
    hook_ = MakeObject(root_, kit_.top(), HookHandler);
    kit_.Run();
  }
  // The hook goes first because it may capture locals of the test body, which are gone by now. The
  // root lets go of the font before the font is destroyed, since kit_ and its root outlive this
  // function.
  void TearDown() override {
    g_hook = nullptr;
    root_->system_font = nullptr;
    TRELK_Font_Destruct(root_, font_);
  }
  // A button over the pixel rectangle, in a cell of its own.
  TRELK_Object* NewButton(const char* caption, int x, int y, int w, int h,
                          TRELK_ButtonHandlerFn handler = CountingHandler, TRELK_Object* parent = nullptr) {
    // The button fills the cell it is given, so the cell carries the rectangle. The units come
    // from a full extent of 32768: 32768 / 512 = 64 per x pixel and 32768 / 256 = 128 per y pixel.
    // A null parent stands for the form.
    TRELK_Object* cell = MakeObject(root_, parent ? parent : form_);
    cell->x = x * 64, cell->y = y * 128, cell->w = w * 64, cell->h = h * 128;
    return TRELK_Button_New(root_, cell, caption, handler, nullptr);
  }
  // The event joins the end of the queue, so call this after queueing whatever the hook must
  // follow. There is one slot: a second call before the run replaces the function, and both queued
  // events would then call the newer one.
  void Hook(std::function<void()> f) {
    g_hook = std::move(f);
    TRELK_Event e = TRELK_Event_Make(hook_, TRELK_MODE_OBJECT, TRELK_EVENT_LAYOUT);
    TRELK_Event_Enqueue(root_, &e);
  }
  // The event starts at the root object and travels down the tree; the control it is meant for is
  // named in data.object. A button must therefore compare that pointer with itself, which the
  // "another control" row below checks.
  void Activate(TRELK_Object* object) {
    TRELK_Event e = TRELK_Event_Make(root_->root_object, TRELK_MODE_DOWN, TRELK_EVENT_ACTIVATE);
    e.data.object = object;
    TRELK_Event_Enqueue(root_, &e);
  }
  // Looks through the queue without taking anything out, so it has to be called before the queue
  // is run or from within a hook. A draw aimed at an ancestor does not count, even though it would
  // repaint this object too.
  bool DrawPendingFor(TRELK_Object* object) {
    for (uint32_t k = 0; k < root_->queue->pending; ++k) {
      TRELK_Event* e = TRELK_Event_Pending(root_, k);
      if (e->type == TRELK_EVENT_DRAW && e->target == object) return true;
    }
    return false;
  }

  KitHarness kit_{512, 256};
  TRELK_Root* root_ = nullptr;
  TRELK_Font* font_ = nullptr;
  TRELK_Object* form_ = nullptr;
  TRELK_Object* button_ = nullptr;
  TRELK_Object* hook_ = nullptr;
};

// Checks the object tree a new button builds, the defaults of its parts, the colours chosen on the
// first draw and the teardown. The expected parents matter to the other tests, which reach the
// face, caption and overlay through the button's record.
TEST_F(ButtonTest, Construction) {
  EXPECT_EQ(button_->type, TRELK_TYPE_BUTTON);
  EXPECT_EQ(button_->focusable, 1);
  EXPECT_EQ(button_->badge, 1);
  EXPECT_EQ(button_->focus_scope, 0);
  EXPECT_EQ(button_->x, 128 * 64);
  EXPECT_EQ(button_->w, 128 * 64);
  TRELK_Button* b = Data(button_);
  uint32_t* S = root_->colours[0];
  EXPECT_EQ(b->scheme, S);
  EXPECT_EQ(b->icon, nullptr);
  EXPECT_EQ(b->frame->type, TRELK_TYPE_LAYOUT);
  EXPECT_EQ(b->face->parent, b->frame);
  EXPECT_EQ(b->caption->parent, b->frame);
  EXPECT_EQ(b->overlay->parent, b->caption);
  EXPECT_EQ(FaceOf(button_)->style, 7);
  EXPECT_EQ(FaceOf(button_)->corners, 15);
  EXPECT_EQ(FaceOf(button_)->radius, 2);
  EXPECT_EQ(CaptionOf(button_)->link, b->face);
  EXPECT_EQ(CaptionOf(button_)->alignment, TRELK_ALIGN_CENTER);
  EXPECT_STREQ(TRELK_Label_GetText(root_, b->caption), "Keep");
  // min(512, 256) / 19 = 13: 13 * 0.25 -> 3 pixels.
  EXPECT_EQ(CaptionOf(button_)->properties.point_size, 3 * 1024 / font_->design_size);
  // The overlay exists from the start with its DRAW bit masked out. Greying a button out is then a
  // matter of setting that bit, as GreyOutAndPixels checks, and no object has to be made or
  // destroyed.
  EXPECT_EQ(b->overlay->event_mask & TRELK_EVENT_DRAW, 0u);
  EXPECT_EQ(static_cast<TRELK_Panel*>(b->overlay->type_data)->style, 9);
  // An empty icon name makes no icon; a given one makes a bitmap on the face.
  TRELK_Object* empty_icon = TRELK_Button_New(root_, form_, "x", nullptr, "");
  EXPECT_EQ(Data(empty_icon)->icon, nullptr);
  TRELK_Object* with_icon = TRELK_Button_New(root_, form_, "x", nullptr, "icon_help.tki");
  ASSERT_NE(Data(with_icon)->icon, nullptr);
  EXPECT_EQ(Data(with_icon)->icon->parent, Data(with_icon)->face);
  // The first draw picks the normal colours.
  kit_.Run();
  // Colours are picked when the draw event is handled, so the queue has to run before the pointers
  // are compared. They are compared as addresses within the scheme, not as colour values.
  TRELK_Object_Draw(root_, button_);
  kit_.Run();
  EXPECT_EQ(FaceOf(button_)->primary, &S[21]);
  EXPECT_EQ(FaceOf(button_)->secondary, &S[22]);
  EXPECT_EQ(CaptionOf(button_)->properties.colour, &S[23]);
  // Destroying the button frees its whole subtree.
  uint32_t count = root_->object_count;
  TRELK_Event destroy = TRELK_Event_Make(with_icon, TRELK_MODE_UP, TRELK_EVENT_DESTROY);
  TRELK_Event_Enqueue(root_, &destroy);
  kit_.Run();
  // A lower bound, not an exact count: being less than count - 10 means at least eleven objects
  // went. That is more than the button, frame, face, caption, overlay and icon, so inner cells
  // must have gone as well.
  EXPECT_LT(root_->object_count, count - 10);
  // The pointer dangles by now. It is only handed to a lookup under the top object and must not be
  // passed to Data or read in any other way.
  EXPECT_EQ(TRELK_Object_Exist(root_, kit_.top(), with_icon), false);
}

// Pen, key and activation sequences against one button at (128..256, 64..128),
// each on a kit of its own.
TEST(KitButton, PressReleaseCancelSequences) {
  // The operations ending in AfterUp, apart from their names, share one pattern: they release the
  // pen themselves and then change the button between the handling of that release and the press
  // it queued. A row using one needs no separate kUp.
  enum Op {
    kDown,
    kMove,
    kUp,
    kActivate,
    kActivateOther,
    kActivateThenUnusable,
    kSelectKey,
    kUnusable,
    kUsable,
    kFormInactive,
    kUnusableAfterUp,
    kHandlerAfterUp,
    kDestroyAfterUp,
    kNotFocusable
  };
  // The z value is the pen button, 1 unless a row says otherwise. Operations that involve no pen
  // leave the position at zero, where it is not read.
  struct Step {
    Op op;
    int16_t x = 0, y = 0, z = 1;
  };
  // The inside point lies well within the button. The outside point misses both this button and
  // the other one, which covers 300..364 by 64..128, so a release there cannot press either.
  const int16_t in_x = 190, in_y = 90, out_x = 400, out_y = 200;
  // The hit area is half open: pixel (255, 127) still counts as inside and x = 256 does not.
  // Leaving the button drops the press and only a move back in restores it, so a release inside
  // straight after an outside move gives 0. A queued press survives the button becoming unusable,
  // giving 1, but not a change of handler: that row expects neither the old nor the new handler to
  // run.
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int presses;
    int other_presses = 0;
  } cases[] = {
      {"down and up inside", {{kDown, in_x, in_y}, {kUp, in_x, in_y}}, 1},
      {"edges: both corners are inside", {{kDown, 128, 64}, {kUp, 255, 127}}, 1},
      {"release outside cancels", {{kDown, in_x, in_y}, {kUp, out_x, out_y}}, 0},
      {"release just past the right edge", {{kDown, in_x, in_y}, {kUp, 256, in_y}}, 0},
      {"drag out and release outside", {{kDown, in_x, in_y}, {kMove, out_x, out_y}, {kUp, out_x, out_y}}, 0},
      {"drag out and back in re-arms",
       {{kDown, in_x, in_y}, {kMove, out_x, out_y}, {kMove, in_x, in_y}, {kUp, in_x, in_y}},
       1},
      {"dragged out, released inside without a move back",
       {{kDown, in_x, in_y}, {kMove, out_x, out_y}, {kUp, in_x, in_y}},
       0},
      {"moves inside keep it pressed", {{kDown, in_x, in_y}, {kMove, 130, 66}, {kMove, 250, 120}, {kUp, 200, 100}}, 1},
      {"pen button 2 does nothing", {{kDown, in_x, in_y, 2}, {kUp, in_x, in_y, 2}}, 0},
      {"pen button 3 does nothing", {{kDown, in_x, in_y, 3}, {kUp, in_x, in_y, 3}}, 0},
      {"pen button 0 does nothing", {{kDown, in_x, in_y, 0}, {kMove, in_x, in_y, 0}, {kUp, in_x, in_y, 0}}, 0},
      {"only the pen-down looks at the pen button", {{kDown, in_x, in_y, 1}, {kUp, in_x, in_y, 2}}, 1},
      {"down outside, up inside", {{kDown, out_x, out_y}, {kUp, in_x, in_y}}, 0},
      {"down outside, moved in, up inside", {{kDown, out_x, out_y}, {kMove, in_x, in_y}, {kUp, in_x, in_y}}, 0},
      {"two presses", {{kDown, in_x, in_y}, {kUp, in_x, in_y}, {kDown, in_x, in_y}, {kUp, in_x, in_y}}, 2},
      {"activate event", {{kActivate}}, 1},
      {"activate event for another control", {{kActivateOther}}, 0},
      {"select key on the focused button", {{kSelectKey}}, 1},
      {"unusable: pen ignored", {{kUnusable}, {kDown, in_x, in_y}, {kUp, in_x, in_y}}, 0},
      {"unusable: activation ignored", {{kUnusable}, {kActivate}}, 0},
      {"unusable then usable again", {{kUnusable}, {kUsable}, {kDown, in_x, in_y}, {kUp, in_x, in_y}}, 1},
      {"made unusable while held: cancelled", {{kDown, in_x, in_y}, {kUnusable}, {kUp, in_x, in_y}}, 0},
      {"held, unusable, usable: the old press is gone",
       {{kDown, in_x, in_y}, {kUnusable}, {kUsable}, {kUp, in_x, in_y}},
       0},
      {"made unusable after its press was queued", {{kDown, in_x, in_y}, {kUnusableAfterUp, in_x, in_y}}, 1},
      {"made unusable after an activation was queued", {{kActivateThenUnusable}}, 0},
      {"handler replaced after the press was queued", {{kDown, in_x, in_y}, {kHandlerAfterUp, in_x, in_y}}, 0, 0},
      {"handler replaced, next press calls the new one",
       {{kDown, in_x, in_y}, {kHandlerAfterUp, in_x, in_y}, {kDown, in_x, in_y}, {kUp, in_x, in_y}},
       0,
       1},
      {"destroyed after its press was queued", {{kDown, in_x, in_y}, {kDestroyAfterUp, in_x, in_y}}, 0},
      {"inactive form: pen ignored", {{kFormInactive}, {kDown, in_x, in_y}, {kUp, in_x, in_y}}, 0},
      {"not focusable: still pressed", {{kNotFocusable}, {kDown, in_x, in_y}, {kUp, in_x, in_y}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new kit for each row means that capture, focus, masks or queued events left by one
    // sequence cannot affect the next.
    KitHarness kit(512, 256);
    TRELK_Root* root = kit.root();
    TRELK_Object* form = TRELK_Layout_Container_NewPlain(root, kit.top(), 4);
    form->focus_scope = 1;
    root->active_object = form;
    root->focus_scope = form;
    TRELK_Object* cell = MakeObject(root, form);
    cell->x = 128 * 64, cell->y = 64 * 128, cell->w = 128 * 64, cell->h = 64 * 128;
    TRELK_Object* button = TRELK_Button_New(root, cell, "Go", CountingHandler, nullptr);
    TRELK_Object* other_cell = MakeObject(root, form);
    other_cell->x = 300 * 64, other_cell->y = 64 * 128, other_cell->w = 64 * 64, other_cell->h = 64 * 128;
    // The second button has no handler, so activating it adds to no counter. A press counted in
    // that row could only come from the first button reacting to an activation meant for another
    // control.
    TRELK_Object* other = TRELK_Button_New(root, other_cell, "Other", nullptr, nullptr);
    TRELK_Object* hook = MakeObject(root, kit.top(), HookHandler);
    // The select key carries no position and goes by focus, so the button must be the focus object
    // before a kSelectKey step.
    TRELK_Focus_Set(root, button);
    kit.Run();
    g_presses = g_other_presses = 0;
    // Queues the release first and the hook event second. Handling the release appends the
    // button's press behind the hook event, so the queue goes from [up, hook] to [hook, draw,
    // press]. The function thus runs after the release has been accepted and before the handler is
    // called.
    const auto hook_after_up = [&](const Step& s, std::function<void()> f) {
      kit.PenUp(s.x, s.y, s.z);
      g_hook = std::move(f);
      TRELK_Event e = TRELK_Event_Make(hook, TRELK_MODE_OBJECT, TRELK_EVENT_LAYOUT);
      TRELK_Event_Enqueue(root, &e);
    };
    // Once the button has been destroyed its record is gone, so the checks at the end must not go
    // through Data(button).
    bool destroyed = false;
    for (const Step& s : c.steps) {
      switch (s.op) {
        case kDown:
          kit.PenDown(s.x, s.y, s.z);
          break;
        case kMove:
          kit.PenMove(s.x, s.y, s.z);
          break;
        case kUp:
          kit.PenUp(s.x, s.y, s.z);
          break;
        case kActivate:
        case kActivateOther:
        case kActivateThenUnusable: {
          TRELK_Event e = TRELK_Event_Make(root->root_object, TRELK_MODE_DOWN, TRELK_EVENT_ACTIVATE);
          e.data.object = s.op == kActivateOther ? other : button;
          TRELK_Event_Enqueue(root, &e);
          // The activation is an input event: an unusable button never sees it.
          if (s.op == kActivateThenUnusable) TRELK_Button_Unusable(root, button);
          break;
        }
        case kSelectKey:
          kit.Key(TRELK_KEY_SELECT);
          break;
        case kUnusable:
          TRELK_Button_Unusable(root, button);
          break;
        case kUsable:
          TRELK_Button_Usable(root, button);
          break;
        // Clears the field directly, unlike kUnusable. The event mask and the overlay stay as they
        // were, so this row tests that the button itself looks at usable when the pen goes down.
        case kFormInactive:
          button->usable = 0;
          break;
        case kNotFocusable:
          button->focusable = 0;
          break;
        case kUnusableAfterUp:
          hook_after_up(s, [&] { TRELK_Button_Unusable(root, button); });
          break;
        case kHandlerAfterUp:
          hook_after_up(s, [&] { TRELK_Button_SetHandler(root, button, OtherHandler); });
          break;
        case kDestroyAfterUp:
          destroyed = true;
          // The destroy event is handled on the spot. If it were queued, it would land behind the
          // press that is already waiting, and the handler would run before the button went away.
          hook_after_up(s, [&] {
            TRELK_Event d = TRELK_Event_Make(button, TRELK_MODE_UP, TRELK_EVENT_DESTROY);
            TRELK_Event_Handle(root, button, &d);
          });
          break;
      }
      // The queue is run after each step, so a step finds the effects of the one before it
      // complete. That is why changes in the middle of a run need the hook instead of a step of
      // their own.
      kit.Run();
    }
    EXPECT_EQ(g_presses, c.presses);
    EXPECT_EQ(g_other_presses, c.other_presses);
    // However a sequence ends, the pen capture must be given back. This holds for the destroyed
    // button too, where a leftover capture would point at freed memory.
    EXPECT_EQ(root->capture_object, nullptr);
    if (!destroyed) {
      EXPECT_EQ(Data(button)->pressed, 0);
      if (c.presses) {
        EXPECT_EQ(g_last_pressed, button);
      }
    }
    // The hook captures variables of this iteration by reference, so it must not outlive them.
    g_hook = nullptr;
  }
}

// Follows one press through leaving, returning and release, checking the look after each stage.
// Two hooks look at the queue in mid-run, since events that the pen handler queued have already
// been consumed once Run returns.
TEST_F(ButtonTest, PressedLookAndDrawOrder) {
  uint32_t* S = root_->colours[0];
  kit_.PenDown(190, 90);
  kit_.Run();
  EXPECT_EQ(Data(button_)->pressed, 1);
  EXPECT_EQ(root_->capture_object, button_);
  EXPECT_EQ(root_->focus_object, button_);  // drilled into on the press
  EXPECT_EQ(CaptionOf(button_)->ticker_on, 1);
  EXPECT_EQ(FaceOf(button_)->primary, &S[29]);
  EXPECT_EQ(FaceOf(button_)->secondary, &S[30]);
  EXPECT_EQ(CaptionOf(button_)->properties.colour, &S[31]);
  // Leaving the button while it is the focus object keeps the ticker.
  kit_.PenMove(400, 200);
  kit_.Run();
  EXPECT_EQ(Data(button_)->pressed, 0);
  EXPECT_EQ(CaptionOf(button_)->ticker_on, 1);
  // A move that changes nothing queues nothing.
  kit_.PenMove(420, 220);
  // Starts as true so that the test also fails if the hook is not reached. At the time the hook
  // runs, the move has been handled and a draw it had queued would still be waiting.
  bool drawn = true;
  Hook([&] { drawn = DrawPendingFor(button_); });
  kit_.Run();
  EXPECT_FALSE(drawn);
  // Back in and released: the release draw is queued before the press.
  kit_.PenMove(190, 90);
  kit_.Run();
  kit_.PenUp(190, 90);
  std::vector<int32_t> order;
  // A value no counter can have, so a hook that did not run is told apart from one that saw 0
  // presses.
  int presses_then = -1;
  Hook([&] {
    presses_then = g_presses;
    // Keeps the events aimed at the button in queue order and passes over those for other objects.
    // The draw has to come first so that the released look is painted even if the handler goes on
    // to change the screen.
    for (uint32_t k = 0; k < root_->queue->pending; ++k) {
      TRELK_Event* e = TRELK_Event_Pending(root_, k);
      if (e->target == button_) order.push_back(e->type);
    }
  });
  kit_.Run();
  EXPECT_EQ(order, (std::vector<int32_t>{TRELK_EVENT_DRAW, TRELK_EVENT_BUTTONPRESS}));
  EXPECT_EQ(presses_then, 0);  // the handler runs from the queue, not from the pen handler
  EXPECT_EQ(g_presses, 1);
}

// A look takes four neighbouring scheme entries: primary, secondary, caption and emphasised
// caption, starting at 21 for normal, 25 for focused and 29 for pressed. Pressed wins over
// focused. Focused needs the button's own flag, the focus object and an unsuppressed ring
// together. Emphasis moves the caption one entry further, except when pressed or not usable:
// focused and emphasised gives face 25 and 26 with caption 28, but caption 27 on an inactive form.
TEST_F(ButtonTest, ColourChoice) {
  uint32_t* S = root_->colours[0];
  struct Case {
    const char* name;
    bool pressed, focused_look, is_focus, suppressed, emphasised, usable;
    int face, caption;
  } cases[] = {
      {"normal", false, false, false, false, false, true, 21, 23},
      {"normal, emphasised", false, false, false, false, true, true, 21, 24},
      {"normal, emphasised, inactive form", false, false, false, false, true, false, 21, 23},
      {"focused", false, true, true, false, false, true, 25, 27},
      {"focused, emphasised", false, true, true, false, true, true, 25, 28},
      {"focused, emphasised, inactive form", false, true, true, false, true, false, 25, 27},
      {"focused, ring suppressed: normal look", false, true, true, true, true, true, 21, 24},
      {"focused look but not the focus object", false, true, false, false, false, true, 21, 23},
      {"focus object without the focused look", false, false, true, false, false, true, 21, 23},
      {"pressed", true, false, false, false, false, true, 29, 31},
      {"pressed, emphasised", true, false, false, false, true, true, 29, 31},
      {"pressed, focused", true, true, true, false, true, true, 29, 31},
  };
  for (const Case& c : cases) {
    TRELK_Button* b = Data(button_);
    b->pressed = c.pressed;
    b->focused_look = c.focused_look;
    b->emphasised = c.emphasised;
    button_->usable = c.usable;
    // The focus object and the suppression flag are passed in as arguments, so each combination
    // can be set up without moving the real focus or running the queue.
    TRELK_Button_SetColors(c.is_focus ? button_ : nullptr, c.suppressed, button_);
    EXPECT_EQ(FaceOf(button_)->primary, &S[c.face]) << c.name;
    EXPECT_EQ(FaceOf(button_)->secondary, &S[c.face + 1]) << c.name;
    EXPECT_EQ(CaptionOf(button_)->properties.colour, &S[c.caption]) << c.name;
  }
  // Another scheme applies at once; objects that are not buttons are ignored.
  Data(button_)->pressed = 0;
  Data(button_)->focused_look = 0;
  Data(button_)->emphasised = 0;
  button_->usable = 1;
  uint32_t before = root_->queue->pending;
  // The new pointers are in place on return, but no draw is queued, so a caller who wants to see
  // the change must ask for a draw. The flags were cleared above to make the normal entries, 21
  // and 23, the expected ones.
  TRELK_Button_SetColorScheme(root_, button_, root_->colours[2]);
  EXPECT_EQ(root_->queue->pending, before);
  EXPECT_EQ(FaceOf(button_)->primary, &root_->colours[2][21]);
  EXPECT_EQ(CaptionOf(button_)->properties.colour, &root_->colours[2][23]);
  TRELK_Button_SetColorScheme(root_, form_, root_->colours[1]);
  TRELK_Button_SetColors(nullptr, 0, form_);
  TRELK_Button_SetColors(nullptr, 0, nullptr);
}

// After each change of look, the screen (as drawn step by step, and redrawn
// whole with the icon's pixels kept) is the screen drawn afresh.
TEST_F(ButtonTest, AnIconButtonAfterEachChangeOfLookMatchesAFreshRedraw) {
  // The cell covers 300..400 by 64..128. The pen steps below use (350, 90) inside it and (10, 10)
  // outside both buttons.
  TRELK_Object* cell = MakeObject(root_, form_);
  cell->x = 300 * 64, cell->y = 64 * 128, cell->w = 100 * 64, cell->h = 64 * 128;
  TRELK_Object* icon_button = TRELK_Button_New(root_, cell, "Help", CountingHandler, "icon_help.tki");
  TRELK_Object_Draw(root_, form_);
  kit_.Run();
  auto screen = [&] {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 512; ++x) pixels.push_back(kit_.Pixel(x, y));
    return pixels;
  };
  // Replacing the cache forces the icon's pixels to be produced again instead of reused. Without
  // that, a wrong cached copy would appear in both pictures and the comparison would not notice
  // it.
  auto redraw = [&](bool afresh) {
    if (afresh) {
      TRELK_Cache_Destruct(root_, root_->cache);
      root_->cache = TRELK_Cache_Construct(root_, TRELK_CACHE_BUDGET);
    }
    TRELK_Object_Draw(root_, form_);
    kit_.Run();
    return screen();
  };
  // The form event is queued ahead of the draw, so the buttons have already changed state when
  // they are painted.
  auto form_event = [&](int32_t type) {
    TRELK_Event e = TRELK_Event_Make(form_, TRELK_MODE_DOWN, type);
    TRELK_Event_Enqueue(root_, &e);
    TRELK_Object_Draw(root_, form_);
  };
  // The steps build on one another and must stay in this order: "pen back" needs the press that
  // "pen out" suspended, and "focus back" needs the focus to have moved away first.
  const struct {
    const char* step;
    std::function<void()> run;
  } steps[] = {
      {"pen down", [&] { kit_.PenDown(350, 90); }},
      {"pen out", [&] { kit_.PenMove(10, 10); }},
      {"pen back", [&] { kit_.PenMove(350, 90); }},
      {"pen up", [&] { kit_.PenUp(350, 90); }},
      {"focus elsewhere", [&] { TRELK_Focus_Set(root_, button_); }},
      {"focus back", [&] { TRELK_Focus_Set(root_, icon_button); }},
      {"form deactivated", [&] { form_event(TRELK_EVENT_FORMDEACTIVATE); }},
      {"form activated", [&] { form_event(TRELK_EVENT_FORMACTIVATE); }},
  };
  for (const auto& s : steps) {
    s.run();
    kit_.Run();
    // The screen has to be captured before either redraw paints over it, and the redraw with the
    // kept cache must come before the one that throws the cache away.
    const std::vector<uint32_t> stepped = screen();
    const std::vector<uint32_t> kept = redraw(false);
    const std::vector<uint32_t> fresh = redraw(true);
    // Compared through EXPECT_TRUE so that a failure prints the name of the step, not two lists of
    // 512 * 256 = 131072 pixels.
    EXPECT_TRUE(stepped == fresh) << s.step;
    EXPECT_TRUE(kept == fresh) << s.step;
  }
}

// Moving the focus reaches the buttons through queued events, so the looks are checked after a
// run. The ticker goes along with the focused look: it starts on the button that gains the focus
// and stops on the one that loses it.
TEST_F(ButtonTest, FocusFollowsActivationEvents) {
  uint32_t* S = root_->colours[0];
  TRELK_Object* second = NewButton("Cancel", 300, 64, 100, 64);
  kit_.Run();
  TRELK_Focus_Set(root_, button_);
  kit_.Run();
  EXPECT_EQ(Data(button_)->focused_look, 1);
  EXPECT_EQ(CaptionOf(button_)->ticker_on, 1);
  EXPECT_EQ(FaceOf(button_)->primary, &S[25]);
  TRELK_Focus_Set(root_, second);
  kit_.Run();
  EXPECT_EQ(Data(button_)->focused_look, 0);
  EXPECT_EQ(CaptionOf(button_)->ticker_on, 0);
  EXPECT_EQ(FaceOf(button_)->primary, &S[21]);
  EXPECT_EQ(Data(second)->focused_look, 1);
  // The shell suppresses the ring: a focused button looks normal.
  root_->focus_ring_suppressed = 1;
  // Writing the flag repaints nothing by itself, and the colours are chosen during a draw. The
  // button keeps the focus here, yet takes the normal face entry 21 instead of 25.
  TRELK_Object_Draw(root_, second);
  kit_.Run();
  EXPECT_EQ(FaceOf(second)->primary, &S[21]);
}

TEST_F(ButtonTest, CaptionEmphasisAndHandler) {
  TRELK_Button_SetCaption(root_, button_, "Redo");
  EXPECT_STREQ(TRELK_Label_GetText(root_, Data(button_)->caption), "Redo");
  EXPECT_TRUE(DrawPendingFor(button_));
  kit_.Run();
  TRELK_Button_SetCaption(root_, nullptr, "x");
  // A null text is accepted and clears the caption, so code that reads a caption back must expect
  // null.
  TRELK_Button_SetCaption(root_, button_, nullptr);
  EXPECT_EQ(TRELK_Label_GetText(root_, Data(button_)->caption), nullptr);
  TRELK_Button_SetCaption(root_, button_, "Keep");
  kit_.Run();

  // Emphasis switches the caption style; setting the same value changes nothing.
  TRELK_Button_SetCaptionStyle(root_, button_, 8);
  // The caption style shows whether a call did anything. Emphasis is off already, so the hand-set
  // 8 survives; turning it on gives 16. After style 2 is set, the flag 5 counts as 1, which is the
  // current value, so 2 survives. Turning it off gives 0.
  TRELK_Button_SetEmphasis(root_, button_, 0);
  EXPECT_EQ(CaptionOf(button_)->properties.style, 8);
  TRELK_Button_SetEmphasis(root_, button_, 1);
  EXPECT_EQ(Data(button_)->emphasised, 1);
  EXPECT_EQ(CaptionOf(button_)->properties.style, 16);
  TRELK_Button_SetCaptionStyle(root_, button_, 2);
  TRELK_Button_SetEmphasis(root_, button_, 5);  // any nonzero flag is "on"
  EXPECT_EQ(CaptionOf(button_)->properties.style, 2);
  TRELK_Button_SetEmphasis(root_, button_, 0);
  EXPECT_EQ(CaptionOf(button_)->properties.style, 0);
  EXPECT_EQ(root_->queue->pending, 0u);  // no redraw queued
  TRELK_Button_SetEmphasis(root_, nullptr, 1);

  TRELK_Button_SetHandler(root_, button_, OtherHandler);
  Activate(button_);
  kit_.Run();
  EXPECT_EQ(g_other_presses, 1);
  TRELK_Button_SetHandler(root_, button_, nullptr);
  Activate(button_);
  kit_.Run();
  // The sum is still the 1 from the activation before: with no handler set, an activation adds to
  // neither counter.
  EXPECT_EQ(g_other_presses + g_presses, 1);
  // The shell presses a button by queueing the press with its handler.
  TRELK_Button_SetHandler(root_, button_, CountingHandler);
  TRELK_Event press = TRELK_Event_Make(button_, TRELK_MODE_DOWN, TRELK_EVENT_BUTTONPRESS);
  // A queued press carries the handler it was made for. It has to be the button's current one,
  // since a press whose handler has been replaced in the meantime is dropped.
  press.data.object = reinterpret_cast<void*>(Data(button_)->handler);
  TRELK_Event_Enqueue(root_, &press);
  kit_.Run();
  EXPECT_EQ(g_presses, 1);
}

// A press waits in the queue behind the one before it (both clicks of a
// double click are queued before either runs). Once the first handler has
// left the button's form for another, the second one is dropped; a button on
// no form is always pressed.
TRELK_Object* g_leave_to = nullptr;
// Changes the active form from inside the press, so a second press already in the queue finds the
// button's form inactive when its turn comes. g_leave_to must be set before a press is run.
int LeavingHandler(TRELK_Root* root, TRELK_Object*) {
  ++g_presses;
  TRELK_Form_SetActiveForm(root, g_leave_to);
  return 1;
}

TEST_F(ButtonTest, APressWhoseFormIsNoLongerActiveIsDropped) {
  TRELK_Object* first = TRELK_Form_New(root_, 0, 0, 32767, 32767, 0, 0, 0, 0);
  TRELK_Object* second = TRELK_Form_New(root_, 0, 0, 32767, 32767, 0, 0, 0, 0);
  TRELK_Object* next = NewButton("Next", 0, 0, 128, 64, LeavingHandler, first);
  auto press = [&](TRELK_Object* button) {
    TRELK_Event e = TRELK_Event_Make(button, TRELK_MODE_DOWN, TRELK_EVENT_BUTTONPRESS);
    e.data.object = reinterpret_cast<void*>(Data(button)->handler);
    TRELK_Event_Enqueue(root_, &e);
  };
  TRELK_Form_SetActiveForm(root_, first);
  kit_.Run();
  g_leave_to = second;
  press(next);
  press(next);
  kit_.Run();
  EXPECT_EQ(g_presses, 1);
  // This press is queued when the form is already inactive, unlike the pair above, and is dropped
  // in the same way.
  press(next);
  kit_.Run();
  EXPECT_EQ(g_presses, 1);
  // Back on its form it is pressed again; the fixture's button lies on no form.
  g_leave_to = first;
  // With g_leave_to set to the same form, the handler no longer leaves it. One press from next and
  // one from button_, whose CountingHandler shares the counter, bring the total from 1 to 3.
  TRELK_Form_SetActiveForm(root_, first);
  press(next);
  press(button_);
  kit_.Run();
  EXPECT_EQ(g_presses, 3);
}

TEST_F(ButtonTest, GreyOutAndPixels) {
  uint32_t* S = root_->colours[0];
  // The button holds pointers into the scheme, so writing the entries in place is enough to
  // recolour it. The primary and secondary entries are made equal to give the face one flat
  // colour, which lets a single pixel stand for it.
  S[21] = S[22] = 0x001F;  // blue face
  S[25] = S[26] = 0x07E0;  // green when focused
  S[29] = S[30] = 0xF800;  // red when pressed
  S[23] = S[2] = 0xFFFF;
  kit_.Fill(0);
  TRELK_Object_Draw(root_, form_);
  kit_.Run();
  // A point on the face away from the caption, and a point left of the button.
  const int fx = 140, fy = 120;
  EXPECT_EQ(kit_.Pixel(fx, fy), TRELK_Gfx_Expand(0x001F));
  EXPECT_EQ(kit_.Pixel(100, 90), 0u);
  kit_.PenDown(190, 90);
  kit_.Run();
  EXPECT_EQ(kit_.Pixel(fx, fy), TRELK_Gfx_Expand(0xF800));
  kit_.PenUp(190, 90);
  kit_.Run();
  // The press gave it the focus.
  EXPECT_EQ(kit_.Pixel(fx, fy), TRELK_Gfx_Expand(0x07E0));
  // The button's focused_look flag is still set, but that look also requires it to be the focus
  // object, so the next draw goes back to the normal face.
  root_->focus_object = nullptr;  // the focus went elsewhere
  TRELK_Object_Draw(root_, button_);
  kit_.Run();
  EXPECT_EQ(kit_.Pixel(fx, fy), TRELK_Gfx_Expand(0x001F));
  EXPECT_TRUE(kit_.WritePng(KitHarness::ScreenshotPath("button_normal.png")));
  EXPECT_TRUE(MatchesReference(kit_, "button_normal.png"));

  TRELK_Button_Unusable(root_, button_);
  EXPECT_NE(Data(button_)->overlay->event_mask & TRELK_EVENT_DRAW, 0u);
  EXPECT_EQ(button_->event_mask & TRELK_EVENTMASK_INPUT, 0u);
  TRELK_Object_Draw(root_, button_);
  kit_.Run();
  // The overlay dims what lies beneath it, so the expected value is the normal blue blended with
  // 0. The pen point is on the face, clear of the caption, which keeps text pixels out of the
  // comparison.
  EXPECT_EQ(kit_.Pixel(fx, fy), TRELK_Gfx_Expand(TRELK_Gfx_Blend(0x001F, 0)));
  EXPECT_TRUE(kit_.WritePng(KitHarness::ScreenshotPath("button_greyed.png")));
  EXPECT_TRUE(MatchesReference(kit_, "button_greyed.png"));
  TRELK_Button_Usable(root_, button_);
  EXPECT_EQ(Data(button_)->overlay->event_mask & TRELK_EVENT_DRAW, 0u);
  EXPECT_EQ(button_->event_mask & TRELK_EVENTMASK_INPUT, TRELK_EVENTMASK_INPUT);
  TRELK_Object_Draw(root_, button_);
  kit_.Run();
  EXPECT_EQ(kit_.Pixel(fx, fy), TRELK_Gfx_Expand(0x001F));
  // A null root or a null button must be tolerated; these calls pass if they return.
  TRELK_Button_Usable(nullptr, button_);
  TRELK_Button_Unusable(root_, nullptr);
}

TEST_F(ButtonTest, UsabilityRefreshesNumberedActionables) {
  root_->quick_keys_enabled = 1;
  TRELK_QuickKey key{'3', button_};
  TRELK_QuickKey_Add(root_, &key);
  // Fills the numbered table from the quick keys: the key '3' puts the button in slot 3. The later
  // checks do not call this again, so changing the button's usability has to refresh the table
  // itself.
  TRELK_Actionables_Get(root_);
  EXPECT_EQ(root_->actionables[3], button_);
  TRELK_Button_Unusable(root_, button_);
  EXPECT_EQ(root_->actionables[3], nullptr);
  // With the slot empty, the key finds nothing to press. The same key after Usable presses the
  // button and also gives it the focus.
  kit_.Key('3');
  kit_.Run();
  EXPECT_EQ(g_presses, 0);
  TRELK_Button_Usable(root_, button_);
  EXPECT_EQ(root_->actionables[3], button_);
  kit_.Key('3');
  kit_.Run();
  EXPECT_EQ(g_presses, 1);
  EXPECT_EQ(root_->focus_object, button_);
}

// The search goes through the tree in creation order and compares whole captions. It tests a
// button but does not go inside it, so "Inner" is found only when the search starts on that very
// button. The button made in SetUp precedes the panel, which is why "Keep" gives button_ from the
// form and second_keep from the panel.
TEST_F(ButtonTest, FindButtonWithLabel) {
  TRELK_Object* panel = MakeObject(root_, form_);
  TRELK_Object* cancel = NewButton("Cancel", 0, 0, 50, 20, nullptr, panel);
  TRELK_Object* outer = NewButton("Outer", 0, 30, 50, 20, nullptr, panel);
  TRELK_Object* inner = TRELK_Button_New(root_, outer, "Inner", nullptr, nullptr);
  // Has a null caption and lies ahead of second_keep, so the searches that go that far must get
  // past a button without text.
  TRELK_Object* blank = NewButton(nullptr, 0, 60, 50, 20, nullptr, panel);
  TRELK_Object* second_keep = NewButton("Keep", 0, 90, 50, 20, nullptr, panel);
  (void)blank;
  struct Case {
    const char* name;
    TRELK_Object* start;
    const char* text;
    TRELK_Object* expected;
  } cases[] = {
      {"first in creation order", form_, "Keep", button_},
      {"later sibling subtree", form_, "Cancel", cancel},
      {"only the second Keep in its panel", panel, "Keep", second_keep},
      {"a button's subtree is not searched", form_, "Inner", nullptr},
      {"started on the outer button", outer, "Inner", nullptr},
      {"started on the button itself", outer, "Outer", outer},
      {"started on a matching inner button", inner, "Inner", inner},
      {"prefix is no match", form_, "Kee", nullptr},
      {"longer text is no match", form_, "Keeper", nullptr},
      {"case matters", form_, "keep", nullptr},
      {"empty text matches no caption", form_, "", nullptr},
      {"null text", form_, nullptr, nullptr},
      {"null start", nullptr, "Keep", nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(TRELK_Button_FindButtonWithLabel(root_, c.start, c.text), c.expected) << c.name;
  TRELK_Button_SetCaption(root_, second_keep, "Next");
  // The search reads the captions as they are now, so a renamed button is found under its new
  // text.
  EXPECT_EQ(TRELK_Button_FindButtonWithLabel(root_, panel, "Next"), second_keep);
}

}  // namespace
