// The kit in the real window: a gallery layout holding one of every widget
// the layout language builds, loaded from a packed container, with a message
// popup on top, drawn by the kit and shown by the X11 "video" driver. The
// window's contents are saved as a PNG for a person to look at
// (build/<preset>/ui-screenshots/kit_gallery_x11.png).
#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "host/resources.h"
#include "image/core/vib.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/popups/popup.h"
#include "ui/text/font.h"
#include "ui/widgets/field.h"
#include "ui/widgets/histogram.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/selector.h"
#include "x11_harness.h"
// Last: Xlib defines short macro names.
#include <X11/Xlib.h>

using namespace x11test;

namespace {

struct GalleryTest : KernelTest {
  // The window is 48 pixels smaller than the screen: 1024 x 768.
  std::string Screen() const override { return "1072x816x24"; }
};

TRELK_Object* Find(TRELK_Root* root, const char* id) {
  return TRELK_Object_GetHandle(root, root->root_object, TRELK_XMLLoader_PackId(id));
}

// The window's pixels as the server holds them, through xwd and ImageMagick.
bool CaptureWindow(const std::string& png, std::vector<uint32_t>* pixels, int* width, int* height) {
  std::string dir = MakeTempDir();
  std::string xwd = dir + "/window.xwd";
  bool ok = RunProgram({"xwd", "-id", std::to_string(VelmoraWindow()), "-silent", "-out", xwd}) == 0 &&
            RunProgram({"convert", "xwd:" + xwd, "-depth", "8", "png:" + png}) == 0;
  RunProgram({"rm", "-rf", dir});
  if (!ok) return false;
  std::vector<unsigned char> rgba;
  unsigned w = 0, h = 0;
  if (lodepng::decode(rgba, w, h, png) != 0) return false;
  *width = int(w);
  *height = int(h);
  pixels->resize(size_t(w) * h);
  for (size_t i = 0; i < pixels->size(); ++i)
    (*pixels)[i] = uint32_t(rgba[4 * i]) << 16 | uint32_t(rgba[4 * i + 1]) << 8 | rgba[4 * i + 2];
  return true;
}

int g_pressed = -1;
void Pressed(TRELK_Root*, int32_t index) { g_pressed = index; }

TEST_F(GalleryTest, EveryWidgetAndAPopupInTheRealWindow) {
  if (!Installed("xwd") || !Installed("convert")) GTEST_SKIP() << "xwd or ImageMagick missing";
  ASSERT_TRUE(PumpUntil([](auto& e) { return e.size() >= 2; }));
  // The frame buffer follows the window, as the shell does on a resize event.
  HOST_VideoResizeRequest request{1024, 768, HOST_Driver_GetHandle("video")};
  HOST_Driver_Do("video", "Video_Resize", &request);

  HOST_Resources* resources = HOST_File_ConstructIn(VELMORA_TEST_LAYOUTS_DIR "/");
  ASSERT_NE(resources, nullptr);
  TRELK_Root* root = TRELK_ConstructWithResources(nullptr, nullptr, 0, resources);
  g_hTRELK = root;
  TRELK_Font* font = TRELK_Font_Construct(root, "font.fnt");
  ASSERT_NE(font, nullptr);
  root->system_font = font;
  TRELK_SetSystemFont(root);
  ASSERT_EQ(root->screen_width, 1024);

  root->colours[0][0] = 0x2124;  // the shell's dark background
  TRELK_XMLLoader_LoadResource(root, "gallery.xml", nullptr);
  TRELK_Object* form = Find(root, "GFrm");
  ASSERT_NE(form, nullptr);
  for (const char* id :
       {"GTit", "GBtn", "GFld", "GSel", "GLst", "GVw1", "GHst", "GLvl", "GFml", "GBmp", "GKey", "GApl"})
    EXPECT_NE(Find(root, id), nullptr) << id;

  // Content the layout cannot give: list items, a note, a histogram, an image.
  static const char* const kItems[] = {"List item one", "List item two", "List item three", "List item four"};
  TRELK_List_Update(root, Find(root, "GLst"), kItems, 4);
  TRELK_List_SetSelectedItemIndexNoSelectEvent(root, Find(root, "GLst"), 1);
  static const char kNote[] = "A multi-line field:\nits text wraps and scrolls\nby keys, bar and drag.";
  TRELK_FieldMulti_Update(root, Find(root, "GFml"), kNote);
  auto* histogram = static_cast<TRELK_VelmoraHistogram*>(Find(root, "GHst")->type_data);
  histogram->curve_count = 3;
  for (int c = 0; c < 3; ++c)
    for (int b = 0; b < histogram->bin_count; ++b) {
      double centre = 40.0 + 20.0 * c, x = (b - centre) / 14.0;
      histogram->curves[c][b] = float(std::exp(-x * x));
    }
  Velmora_VIB* image = Velmora_VIB_New(256, 192);
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) {
      size_t i = size_t(y) * size_t(image->stride) + size_t(x);
      Velmora_VIB_Sample m = image->maxValue;
      image->red[i] = m * x / 255;
      image->green[i] = m * y / 191;
      image->blue[i] = ((x / 32 + y / 32) & 1) ? m : m / 4;
    }
  auto* view = static_cast<TRELK_VelmoraPictureView*>(Find(root, "GVw1")->type_data);
  view->image = &image;

  TRELK_Form_SetActiveForm(root, form);
  TRELK_Event resize = TRELK_Event_Make(root->root_object, TRELK_MODE_DOWN, TRELK_EVENT_RESIZE);
  TRELK_Event_Enqueue(root, &resize);
  TRELK_Event_HandleQueue(root);
  TRELK_Form_Popup(root, "Gallery", "One of every widget the layouts build,\nand this popup with two buttons.",
                   TRELK_POPUP_ICON_INFORMATION, Pressed, 2, "OK", "Cancel");
  TRELK_Event_HandleQueue(root);
  PumpFor(std::chrono::milliseconds(300));
  TRELK_Event_HandleQueue(root);
  XSync(static_cast<Display*>(VelmoraDisplay()), False);

  std::filesystem::path dir = std::filesystem::path(VELMORA_BINARY_DIR) / "ui-screenshots";
  std::filesystem::create_directories(dir);
  std::vector<uint32_t> shot;
  int width = 0, height = 0;
  ASSERT_TRUE(CaptureWindow((dir / "kit_gallery_x11.png").string(), &shot, &width, &height));
  ASSERT_EQ(width, 1024);
  ASSERT_EQ(height, 768);
  // The window shows what the kit drew into the frame buffer.
  uint32_t* frame = nullptr;
  int32_t fw = 0, fh = 0, row_bytes = 0;
  HOST_GetScreenProperties(&frame, &fw, &fh, &row_bytes);
  int differing = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      differing += (shot[size_t(y) * width + x] & 0xFFFFFF) != (frame[size_t(y) * (row_bytes / 4) + x] & 0xFFFFFF);
  EXPECT_EQ(differing, 0);
  // Many colours: widgets, text and the image, not an empty window.
  std::vector<uint32_t> colours(shot);
  std::sort(colours.begin(), colours.end());
  EXPECT_GT(std::unique(colours.begin(), colours.end()) - colours.begin(), 200);

  // The popup answers a tap on its second button and the gallery is active again.
  TRELK_Form* popup = TRELK_Form_GetRecord(root, root->active_object);
  ASSERT_NE(popup, nullptr);
  ASSERT_EQ(popup->kind, TRELK_FORM_MESSAGE);
  TRELK_Form_Popup_ButtonHandler(root, popup->buttons[1]);
  TRELK_Event_HandleQueue(root);
  EXPECT_EQ(g_pressed, 1);
  EXPECT_EQ(root->active_object, form);

  view->image = nullptr;
  TRELK_Destruct(root);
  g_hTRELK = nullptr;
  Velmora_VIB_Free(image);
}

}  // namespace
