// A picture view under a popup: the window's redraw as the popup opens shows
// the view's picture (dimmed) also while its image is in use, the view does
// not draw over the popup at its ticks, and it draws again once the popup
// has closed.
#include <gtest/gtest.h>

#include <vector>

#include "kit_harness.h"
#include "ui/kit/form.h"
#include "ui/popups/popup.h"
#include "ui/widgets/picture_view.h"

namespace {

struct CoveredView : ::testing::Test {
  KitHarness kit{400, 300};
  TRELK_Root* root = kit.root();
  TRELK_Object* form = TRELK_Form_New(root, 0, 0, TRELK_COORD_FULL, TRELK_COORD_FULL, 0, 0, 0, 0);
  TRELK_Object* view = TRELK_VelmoraPictureView_New(root, form);
  TRELK_VelmoraPictureView* pv = TRELK_VelmoraPictureView_Record(view);
  Velmora_VIB* image = Velmora_VIB_New(160, 120);

  CoveredView() {
    for (int32_t y = 0; y < image->height; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        const uint32_t k = Velmora_VIB_Index(image, x, y);
        image->red[k] = Velmora_VIB_Sample(int64_t(image->maxValue) * ((x * 7 + y) % 64) / 63);
        image->green[k] = image->blue[k] = image->red[k] / 2;
      }
    TRELK_VelmoraPictureView_SetImage(root, view, &image);
    TRELK_Form_SetActiveForm(root, form);
    kit.Resize(400, 300);
    kit.Run();
  }
  ~CoveredView() override {
    TRELK_VelmoraPictureView_SetImageInUse(nullptr);
    TRELK_VelmoraPictureView_SetImage(root, view, nullptr);
    Velmora_VIB_Free(image);
  }
  const std::vector<uint32_t>& Screen() const { return kit.video().pixels; }
  void OpenPopup() {
    TRELK_Form_Popup(root, "Busy", "Mirroring", 0, nullptr, 1, "OK");
    kit.Run();
  }
  void ClosePopup() {
    TRELK_Form* popup = TRELK_Form_GetRecord(root, root->active_object);
    ASSERT_NE(popup, nullptr);
    ASSERT_EQ(popup->button_count, 1);
    TRELK_Form_Popup_ButtonHandler(root, popup->buttons[0]);
    kit.Run();
  }
};

TEST_F(CoveredView, APopupOverAnImageInUseShowsThePictureDrawnLast) {
  ASSERT_EQ(pv->redraw_pending, 0);
  const std::vector<uint32_t> drawn = Screen();
  OpenPopup();
  const std::vector<uint32_t> overReady = Screen();
  ASSERT_NE(overReady, drawn);
  ClosePopup();
  EXPECT_EQ(Screen(), drawn);

  // The image is rewritten in place: the popup's redraw puts back what the
  // view showed, so the window looks as it did over the ready image.
  TRELK_VelmoraPictureView_SetImageInUse(image);
  for (size_t k = 0; k < Velmora_VIB_PlaneSamples(image); ++k) image->red[k] = 0;
  OpenPopup();
  EXPECT_EQ(Screen(), overReady);
  EXPECT_EQ(pv->redraw_pending, 1);

  // Released while the popup stays: the ticks leave the popup as it is.
  TRELK_VelmoraPictureView_SetImageInUse(nullptr);
  kit.Tick(3);
  kit.Run();
  EXPECT_EQ(Screen(), overReady);
  EXPECT_EQ(pv->redraw_pending, 1);
  // A draw of the view alone waits too.
  TRELK_Event draw = TRELK_Event_Make(view, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
  TRELK_Event_Enqueue(root, &draw);
  kit.Run();
  EXPECT_EQ(Screen(), overReady);

  // The popup's close redraws the window: the view shows the changed image.
  ClosePopup();
  EXPECT_EQ(pv->redraw_pending, 0);
  EXPECT_NE(Screen(), drawn);
}

}  // namespace
