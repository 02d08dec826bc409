#include "widget_fixture.h"

namespace {

// Holders and the form are plain objects that go with a destroy event.
int PlainHandler(TRELK_Root* root, TRELK_Object* object, TRELK_Event* event) {
  if (event->type == TRELK_EVENT_DESTROY) TRELK_Object_Destruct(root, object);
  return 1;
}

}  // namespace

void WidgetTest::SetUp() {
  font_ = TRELK_Font_Construct(root(), "font.fnt");
  ASSERT_NE(font_, nullptr);
  root()->system_font = font_;
  TRELK_Font_SetPointSize(font_, 16);
  form_ = MakeObject(root(), kit_.top(), PlainHandler);
  form_->focus_scope = 1;
  form_->focusable = 1;
  root()->active_object = form_;
}

void WidgetTest::TearDown() {
  kit_.Run();
  // Widgets go before the font they measured with.
  TRELK_Event destroy = TRELK_Event_Make(form_, TRELK_MODE_UP, TRELK_EVENT_DESTROY);
  TRELK_Event_Handle(root(), form_, &destroy);
  form_ = nullptr;
  kit_.Run();
  root()->system_font = nullptr;
  TRELK_Font_Destruct(root(), font_);
}

TRELK_Object* WidgetTest::Holder(int x, int y, int w, int h) {
  TRELK_Object* o = MakeObject(root(), form_, PlainHandler);
  const int32_t W = root()->screen_width, H = root()->screen_height;
  // Rounded up so that the pixel edges land exactly on the asked ones.
  auto coord = [](int p, int32_t extent) { return int32_t((int64_t(p) * 32768 + extent - 1) / extent); };
  o->x = coord(x, W), o->y = coord(y, H);
  o->w = coord(x + w, W) - o->x, o->h = coord(y + h, H) - o->y;
  return o;
}

std::vector<TRELK_Event> WidgetTest::Pending(int32_t type) const {
  std::vector<TRELK_Event> out;
  for (uint32_t k = 0; k < root()->queue->pending; ++k) {
    TRELK_Event* e = TRELK_Event_Pending(root(), k);
    if (e->type == type) out.push_back(*e);
  }
  return out;
}

int WidgetTest::Send(TRELK_Object* o, int32_t type, int32_t value) {
  TRELK_Event e = TRELK_Event_Make(o, TRELK_MODE_OBJECT, type);
  e.data.value = value;
  return TRELK_Event_Handle(root(), o, &e);
}
