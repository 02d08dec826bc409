// Fixture for widget tests: a kit over the build's font with an active form
// (a focus scope) to hang widgets in, placed by pixel rectangles.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "kit_harness.h"
#include "ui/kit/focus.h"
#include "ui/text/font.h"

class WidgetTest : public ::testing::Test {
 protected:
  explicit WidgetTest(int32_t width = 400, int32_t height = 300) : kit_(width, height) {}
  void SetUp() override;
  void TearDown() override;

  TRELK_Root* root() const { return kit_.root(); }
  // A plain holder object over the pixel rectangle, child of the form; the
  // widget under test takes its rectangle.
  TRELK_Object* Holder(int x, int y, int w, int h);
  // Events of a type now pending, oldest first.
  std::vector<TRELK_Event> Pending(int32_t type) const;
  // Drops every pending event.
  void Drain() { kit_.Run(); }
  // Sends an event to one object directly.
  int Send(TRELK_Object* o, int32_t type, int32_t value = 0);

  KitHarness kit_;
  TRELK_Font* font_ = nullptr;
  TRELK_Object* form_ = nullptr;
};
