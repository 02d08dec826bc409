// Layer's form with its real layout: the fresh entry and its first composite,
// the layer buttons with and without what they need, the undo image of
// another size, the offsets of an odd width, the three views panning together
// at a zoom whose products pass 32 bits, the empty-mask answer, Keep and Cancel.
#include <chrono>
#include <string>
#include <thread>

#include "app/job/job.h"
#include "app/main_form/main_form.h"
#include "app/main_form/tool_entries.h"
#include "app/mask/mask.h"
#include "app/tool/tool_conventions.h"
#include "app_fixture.h"
#include "tools/extract/extract.h"
#include "tools/layer/layer.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/popups/popup.h"
#include "ui/widgets/level_setter.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/scroll_bar.h"

namespace {

constexpr uint32_t kLayerForm = TRELK_OBJECT_ID("FSLy");

// A pattern image: every sample differs from its neighbours.
Velmora_VIB* LayerPattern(int32_t w, int32_t h, int64_t seed) {
  Velmora_VIB* v = Velmora_VIB_New(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(v, x, y);
      v->red[i] = (x * 7919 + y * 104729 + seed * 31) % v->maxValue;
      v->green[i] = (x * 3 + y * 5 + seed) % v->maxValue;
      v->blue[i] = v->maxValue / 2;
    }
  return v;
}

bool SameLayer(const Velmora_VIB* a, const Velmora_VIB* b) {
  if (!a || !b || a->width != b->width || a->height != b->height) return false;
  for (int32_t y = 0; y < a->height; ++y)
    for (int32_t x = 0; x < a->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(a, x, y), j = Velmora_VIB_Index(b, x, y);
      if (a->red[i] != b->red[j] || a->green[i] != b->green[j] || a->blue[i] != b->blue[j]) return false;
    }
  return true;
}

struct LayerForm : apptest::ShellTest {
  LayerForm() {
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    state()->bReadyForNextUIThread = 1;
  }
  ~LayerForm() override {
    Velmora_State* s = state();
    Velmora_OrbLayer_State& ly = s->tools.OrbLayer;
    for (Velmora_VIB** v : {&ly.hLayerBackground, &ly.hLayerForeground, &ly.hLayerComposite, &ly.hLayerPending,
                            &ly.hLayerCopy, &s->hImagePrevious, &s->hMask, &s->hMaskPrevious}) {
      Velmora_VIB_Free(*v);
      *v = nullptr;
    }
    std::free(s->fileName);
    std::free(s->fileNamePrevious);
    std::free(s->hScreenStretchLUTPrevious);
    s->fileName = s->fileNamePrevious = nullptr;
    s->hScreenStretchLUTPrevious = nullptr;
  }
  // Enters the tool as the main form does, on an image with a full mask.
  void Enter(int32_t w, int32_t h, bool mask = true) {
    state()->hImage = LayerPattern(w, h, 1);
    if (mask) {
      state()->hMask = Velmora_VIB_New(w, h);
      Application_Velmora_MaskFill(state()->hMask);
    }
    Application_Velmora_LaunchTool(root(), Application_Velmora_OrbLayer_Init, false);
    Settle();
  }
  Velmora_OrbLayer_State& Layer() { return state()->tools.OrbLayer; }
  static uint32_t Id(const char* s) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
  }
  TRELK_Object* Find(const char* id) { return Application_Velmora_Tool_Find(root(), kLayerForm, Id(id)); }
  TRELK_VelmoraPictureView* View(const char* id) { return TRELK_VelmoraPictureView_Record(Find(id)); }
  bool Usable(const char* id) {
    TRELK_Object* o = Find(id);
    return o && (o->event_mask & TRELK_EVENTMASK_INPUT) != 0;
  }
  void Press(const char* id) {
    if (TRELK_Object* b = Find(id)) Application_Velmora_OrbLayer_ButtonHandler(root(), b);
    Settle();
  }
  uint32_t ActiveId() { return root()->active_object ? root()->active_object->id : 0; }
  // Presses the popup's button of that index.
  void Answer(int32_t index) {
    TRELK_Form* popup = TRELK_Form_GetRecord(root(), root()->active_object);
    ASSERT_TRUE(popup && index < popup->button_count);
    TRELK_Form_Popup_ButtonHandler(root(), popup->buttons[index]);
    Settle();
  }
  // Runs the queued events, every job to its end and the completions.
};

TEST_F(LayerForm, FreshEntryComposesAndTheLayerButtonsNeedWhatTheyUse) {
  Enter(40, 30);
  Velmora_OrbLayer_State& ly = Layer();
  ASSERT_EQ(root()->active_object, TRELK_Object_GetHandle(root(), root()->root_object, kLayerForm));
  EXPECT_EQ(TRELK_LevelSetter_GetMaxLevel(root(), Find("LvS4")), 400u);
  EXPECT_EQ(TRELK_LevelSetter_GetLevel(root(), Find("LvS4")), 200u);
  EXPECT_EQ(TRELK_LevelSetter_GetLevel(root(), Find("LvS1")), 100u);
  // Both layers are the image; the first composite (plain paste) is too.
  EXPECT_TRUE(SameLayer(ly.hLayerBackground, state()->hImage));
  EXPECT_TRUE(SameLayer(ly.hLayerForeground, state()->hImage));
  ASSERT_NE(ly.hLayerComposite, nullptr);
  EXPECT_TRUE(SameLayer(ly.hLayerComposite, state()->hImage));
  EXPECT_EQ(ly.layerOffsetX, 0.0);
  EXPECT_EQ(ly.layerFeather, 0.5);
  EXPECT_FALSE(Usable("BtPF"));
  EXPECT_FALSE(Usable("BtPB"));
  EXPECT_FALSE(Usable("BtUF"));  // no undo image
  EXPECT_FALSE(Usable("LvS6"));  // no luminance mask
  EXPECT_FALSE(Usable("LvS2"));  // the mask is full: no feather

  // Without a composite there is nothing to copy; without a copy nothing to
  // paste; without an undo image nothing to take; with one layer gone no swap.
  Velmora_VIB* composite = ly.hLayerComposite;
  ly.hLayerComposite = nullptr;
  Press("BtCp");
  EXPECT_EQ(ly.hLayerCopy, nullptr);
  EXPECT_FALSE(Usable("BtPF"));
  ly.hLayerComposite = composite;
  Velmora_VIB* foreground = ly.hLayerForeground;
  for (const char* id : {"BtPF", "BtPB", "BtUF", "BtUB"}) {
    Press(id);
    EXPECT_EQ(ly.hLayerForeground, foreground) << id;
  }
  Velmora_VIB* background = ly.hLayerBackground;
  ly.hLayerBackground = nullptr;
  Press("BtSw");
  EXPECT_EQ(ly.hLayerForeground, foreground);
  ly.hLayerBackground = background;

  // Copy, then paste as the background: a copy of the composite, and a new run.
  Press("BtCp");
  ASSERT_NE(ly.hLayerCopy, nullptr);
  EXPECT_NE(ly.hLayerCopy, ly.hLayerComposite);
  EXPECT_TRUE(Usable("BtPF"));
  EXPECT_TRUE(Usable("BtPB"));
  Press("BtPB");
  EXPECT_TRUE(SameLayer(ly.hLayerBackground, ly.hLayerCopy));
  EXPECT_NE(ly.hLayerBackground, ly.hLayerCopy);
}

TEST_F(LayerForm, UndoImageOfAnotherSizeIsRefusedAndOfTheSameSizeTaken) {
  state()->hImagePrevious = LayerPattern(20, 30, 5);
  Enter(40, 30);
  Velmora_OrbLayer_State& ly = Layer();
  EXPECT_TRUE(Usable("BtUF"));
  Velmora_VIB* foreground = ly.hLayerForeground;
  Press("BtUF");
  EXPECT_EQ(ly.hLayerForeground, foreground);
  EXPECT_EQ(ActiveId(), TRELK_OBJECT_ID("Fail"));
  Answer(0);
  EXPECT_EQ(ActiveId(), kLayerForm);

  Velmora_VIB_Free(state()->hImagePrevious);
  state()->hImagePrevious = LayerPattern(40, 30, 5);
  Press("BtUF");
  EXPECT_TRUE(SameLayer(ly.hLayerForeground, state()->hImagePrevious));
  // Swap exchanges the layers, and the next composite pastes the old background.
  Velmora_VIB* background = ly.hLayerBackground;
  foreground = ly.hLayerForeground;
  Press("BtSw");
  EXPECT_EQ(ly.hLayerBackground, foreground);
  EXPECT_EQ(ly.hLayerForeground, background);
  EXPECT_TRUE(SameLayer(ly.hLayerComposite, background));
}

TEST_F(LayerForm, OffsetsOfAnOddWidthAfterReset) {
  Enter(7, 5);
  Velmora_OrbLayer_State& ly = Layer();
  EXPECT_EQ(ly.layerOffsetX, 0.0);
  Press("BtRs");
  // Reset centres on (7 div 2) x 10 = 30 of 70: half a pixel to the left.
  EXPECT_EQ(TRELK_LevelSetter_GetLevel(root(), Find("LvS4")), 30u);
  EXPECT_EQ(TRELK_LevelSetter_GetLevel(root(), Find("LvS5")), 20u);
  EXPECT_DOUBLE_EQ(ly.layerOffsetX, -0.5);
  EXPECT_DOUBLE_EQ(ly.layerOffsetY, -0.5);
  EXPECT_STREQ(TRELK_LevelSetter_GetLabel(root(), Find("LvS4")), "-0.5 pixels");
}

TEST(LayerPan, OffsetsNeedSixtyFourBitProducts) {
  struct Case {
    int32_t extent;
    int64_t position, zoom, offset;
  };
  const Case cases[] = {
      {300, 0, 100, 0},
      {300, 16384, 100, 150},            // half way at 1:1
      {300, 16384, 3200, 4800},          // 300 x 16384 x 3200 passes 2^32
      {20000, 32767, 3200, 639980},      // the far end of a large image at the top zoom
      {60000, 32768, 3200, 60000 * 32},  // the whole extent
      {1000, 1, 5, 0},                   // less than a pixel
  };
  for (const Case& c : cases)
    EXPECT_EQ(Velmora_Layer_PanOffset(c.extent, c.position, c.zoom), c.offset) << c.extent << " " << c.zoom;
}

TEST_F(LayerForm, ViewsPanAndZoomTogether) {
  Enter(400, 300);
  TRELK_VelmoraPictureView* lead = View("VwS1");
  ASSERT_NE(lead, nullptr);
  for (int k = 0; k < 4; ++k) Press("BtZ+");
  for (const char* id : {"VwS2", "VwS3"}) {
    const TRELK_VelmoraPictureView* pv = View(id);
    EXPECT_EQ(pv->zoom, lead->zoom) << id;
    EXPECT_EQ(pv->start_x, lead->start_x) << id;
  }
  // The middle view's vertical bar moves at 3200 %: it leads, the others follow.
  TRELK_VelmoraPictureView* middle = View("VwS2");
  for (const char* id : {"VwS1", "VwS2", "VwS3"}) View(id)->zoom = 3200;
  static_cast<TRELK_ScrollBar*>(middle->vertical_bar->type_data)->position = 16384;
  TRELK_Event e = TRELK_Event_Make(root()->root_object, TRELK_MODE_DOWN, TRELK_EVENT_SCROLLBAR);
  e.data.object = middle->vertical_bar;
  Application_Velmora_OrbLayer_AppletEventHandler(root(), Find("ApLy"), &e);
  EXPECT_EQ(middle->start_y, 4800);
  for (const char* id : {"VwS1", "VwS3"}) {
    EXPECT_EQ(View(id)->start_y, 4800) << id;
    EXPECT_EQ(static_cast<TRELK_ScrollBar*>(View(id)->vertical_bar->type_data)->position, 16384) << id;
  }
}

// "Mask" leaves for the mask editor, which comes back through the entry:
// the foreground loaded before stays, nothing is reset, a run starts at once.
TEST_F(LayerForm, MaskEditorRoundTripKeepsTheLayersAndRecomposes) {
  Enter(40, 30);
  Velmora_OrbLayer_State& ly = Layer();
  Velmora_VIB_Free(ly.hLayerForeground);
  ly.hLayerForeground = LayerPattern(40, 30, 9);
  Velmora_VIB* foreground = ly.hLayerForeground;
  Application_Velmora_Tool_SetLevel(root(), kLayerForm, TRELK_OBJECT_ID("LvS1"), 300);
  Settle();
  Press("BtMs");
  EXPECT_EQ(state()->tools.OrbExtract.maskReturnCode, VELMORA_MASK_RETURN_LAYER);
  EXPECT_NE(ActiveId(), kLayerForm);
  EXPECT_EQ(ly.hLayerComposite, nullptr);
  // The editor's Done.
  TRELK_Object* editor = root()->active_object;
  ASSERT_NE(editor, nullptr);
  Application_Velmora_OrbExtract_TouchUpButtonHandler(root(),
                                                      TRELK_Object_GetHandle(root(), editor, TRELK_OBJECT_ID("BtDn")));
  Settle();
  EXPECT_EQ(ActiveId(), kLayerForm);
  EXPECT_EQ(ly.hLayerForeground, foreground);
  EXPECT_EQ(TRELK_LevelSetter_GetLevel(root(), Find("LvS1")), 300u);
  ASSERT_NE(ly.hLayerComposite, nullptr);
  EXPECT_EQ(ly.layerStrength, 300.0);
  EXPECT_FALSE(SameLayer(ly.hLayerComposite, ly.hLayerBackground));
}

TEST_F(LayerForm, EmptyMaskAnswerFillsANewFullMask) {
  Enter(40, 30, false);
  EXPECT_EQ(ActiveId(), TRELK_OBJECT_ID("Mask"));
  Answer(1);  // "Fill Mask"
  EXPECT_EQ(ActiveId(), kLayerForm);
  ASSERT_NE(state()->hMask, nullptr);
  EXPECT_EQ(state()->hMask->width, 40);
  EXPECT_EQ(Application_Velmora_GetMaskFilledPercentage(state()->hMask), 100);
  EXPECT_NE(Layer().hLayerComposite, nullptr);
}

TEST_F(LayerForm, KeepCommitsTheCompositeAndCancelLeavesTheImage) {
  struct Case {
    const char* button;
    bool composite;  // a composite exists when the button is pressed
    bool committed;  // an undo step was made
  };
  const Case cases[] = {{"BtKp", true, true}, {"BtCl", true, false}, {"BtKp", false, true}};
  for (const Case& c : cases) {
    Enter(40, 30);
    Velmora_OrbLayer_State& ly = Layer();
    Velmora_VIB* image = state()->hImage;
    if (!c.composite) {
      Velmora_VIB_Free(ly.hLayerComposite);
      ly.hLayerComposite = nullptr;
    }
    Velmora_VIB* composite = ly.hLayerComposite;
    Press(c.button);
    EXPECT_EQ(state()->hImagePrevious != nullptr, c.committed) << c.button;
    if (c.committed && c.composite) {
      EXPECT_EQ(state()->hImage, composite);
    }
    if (!c.committed) {
      EXPECT_EQ(state()->hImage, image);
    }
    EXPECT_EQ(ly.hLayerBackground, nullptr);
    EXPECT_EQ(ly.hLayerForeground, nullptr);
    EXPECT_EQ(ly.hLayerCopy, nullptr);
    EXPECT_EQ(ly.hLayerComposite, nullptr);
    Velmora_VIB_Free(state()->hImage);
    Velmora_VIB_Free(state()->hImagePrevious);
    Velmora_VIB_Free(state()->hMask);
    Velmora_VIB_Free(state()->hMaskPrevious);
    state()->hImage = state()->hImagePrevious = state()->hMask = state()->hMaskPrevious = nullptr;
  }
  // Keep with neither a composite nor an image commits nothing.
  Application_Velmora_LaunchTool(root(), Application_Velmora_OrbLayer_Init, true);
  Settle();
  Press("BtKp");
  EXPECT_EQ(state()->hImage, nullptr);
  EXPECT_EQ(state()->hImagePrevious, nullptr);
}

}  // namespace
