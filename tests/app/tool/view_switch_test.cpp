#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "app/tool/picture_spill.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "app/tool/view_switch.h"
#include "app_fixture.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/text/label.h"
#include "ui/widgets/button.h"
#include "ui/widgets/picture_view.h"

namespace {

constexpr uint32_t kForm = TRELK_OBJECT_ID("FSB2");

// The entropy boost form: a view with Before/After and Last/Current buttons.
struct ViewSwitch : apptest::ShellTest {
  ViewSwitch() {
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    TRELK_XMLLoader_LoadResource(root(), "Velmora_OrbBoost2_MainForm.xml", nullptr);
    form = TRELK_Object_GetHandle(root(), root()->root_object, kForm);
    TRELK_Form_SetActiveForm(root(), form);
    kit.Run();
    state()->hImage = Velmora_VIB_NewNoClear(4, 4);
    latest = Velmora_VIB_NewNoClear(4, 4);
    last = Velmora_VIB_NewNoClear(4, 4);
    Application_Velmora_Tool_AttachView(root(), kForm, &latest);
  }
  ~ViewSwitch() override { Application_Velmora_Tool_FreeImages({&latest, &last, &job}); }
  TRELK_Object* Button(const char* id) {
    char four[5] = {};
    std::memcpy(four, id, 4);
    return Application_Velmora_Tool_Find(root(), kForm, TRELK_OBJECT_ID(four));
  }
  std::string Caption(const char* id) {
    auto* button = static_cast<TRELK_Button*>(Button(id)->type_data);
    const char* text = static_cast<TRELK_Label*>(button->caption->type_data)->text;
    return text ? text : "";
  }
  bool Press(const char* id) { return Application_Velmora_Tool_SwitchView(root(), kForm, Button(id), &latest, &last); }
  Velmora_VIB** Shown() { return Application_Velmora_Tool_Shown(root(), kForm); }
  TRELK_Object* form = nullptr;
  Velmora_VIB *latest = nullptr, *last = nullptr, *job = nullptr;
};

// Each press from each view: what the view shows next and what the two
// buttons then offer. Two presses of Last always come back to the latest
// result, whatever the view showed before.
TEST_F(ViewSwitch, EveryPressFromEveryView) {
  enum Where { kLatest, kLast, kImage };
  struct Case {
    Where from;
    const char* press;
    Where to;
    const char *before, *lastCaption;
  };
  const Case cases[] = {
      {kLatest, "BtOr", kImage, "After", "Last"},   {kLast, "BtOr", kImage, "After", "Last"},
      {kImage, "BtOr", kLatest, "Before", "Last"},  {kLatest, "BtLa", kLast, "Before", "Current"},
      {kImage, "BtLa", kLast, "Before", "Current"}, {kLast, "BtLa", kLatest, "Before", "Last"},
  };
  Velmora_VIB** handles[] = {&latest, &last, &state()->hImage};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.press) + " from view " + std::to_string(c.from));
    TRELK_VelmoraPictureView_SetImage(root(), Application_Velmora_Tool_Find(root(), kForm, TRELK_OBJECT_ID("VwSW")),
                                      handles[c.from]);
    EXPECT_TRUE(Press(c.press));
    EXPECT_EQ(Shown(), handles[c.to]);
    EXPECT_EQ(Caption("BtOr"), c.before);
    EXPECT_EQ(Caption("BtLa"), c.lastCaption);
    if (c.to != kLast) {
      EXPECT_TRUE(Press("BtLa"));
      EXPECT_TRUE(Press("BtLa"));
      EXPECT_EQ(Shown(), &latest);
      EXPECT_EQ(Caption("BtLa"), "Last");
    }
  }
  // Other buttons are not the switch's.
  EXPECT_FALSE(Press("BtKp"));
  EXPECT_FALSE(Application_Velmora_Tool_SwitchView(root(), kForm, nullptr, &latest, &last));
}

// A run's result: the latest moves to last (the old last freed), the view
// shows the latest again with the first captions; nothing without a result,
// and the view is left alone while another form is active.
TEST_F(ViewSwitch, RunResultBecomesLatest) {
  Velmora_VIB* before = latest;
  EXPECT_FALSE(Application_Velmora_Tool_TakeJobResultKeepLast(&job, &latest, &last));
  EXPECT_EQ(latest, before);
  job = Velmora_VIB_NewNoClear(4, 4);
  Velmora_VIB* result = job;
  ASSERT_TRUE(Press("BtLa"));
  ASSERT_TRUE(Application_Velmora_Tool_TakeJobResultKeepLast(&job, &latest, &last));
  EXPECT_EQ(job, nullptr);
  EXPECT_EQ(latest, result);
  EXPECT_EQ(last, before);
  EXPECT_EQ(Caption("BtLa"), "Current");
  EXPECT_TRUE(Application_Velmora_Tool_ShowLatest(root(), kForm, &latest));
  EXPECT_EQ(Shown(), &latest);
  EXPECT_EQ(Caption("BtOr"), "Before");
  EXPECT_EQ(Caption("BtLa"), "Last");

  ASSERT_TRUE(Press("BtOr"));
  TRELK_Form_SetActiveForm(root(), TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("MFrm")));
  EXPECT_FALSE(Application_Velmora_Tool_ShowLatest(root(), kForm, &latest));
  EXPECT_EQ(Shown(), &state()->hImage);
  EXPECT_EQ(Caption("BtOr"), "After");
}

// Whole pages of the plane present in the program's page tables (mapped,
// from its own memory or from the system's cache), as /proc/self/pagemap
// tells.
size_t MappedPages(const Velmora_VIB_Sample* plane, size_t samples) {
  const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(plane) + page - 1) / page;
  const uintptr_t end = reinterpret_cast<uintptr_t>(plane + samples) / page;
  size_t mapped = 0;
  for (uintptr_t p = begin; p < end; ++p) {
    uint64_t entry = 0;
    if (pread(fd, &entry, sizeof entry, off_t(p * sizeof entry)) == ssize_t(sizeof entry) && (entry >> 63) != 0)
      ++mapped;
  }
  close(fd);
  return mapped;
}

// A picture of one colour: red, green or blue at the full value.
Velmora_VIB* OneColour(int32_t w, int32_t h, int channel) {
  Velmora_VIB* im = Velmora_VIB_New(w, h);
  const size_t n = Velmora_VIB_PlaneSamples(im);
  Velmora_VIB_Sample* planes[] = {im->red, im->green, im->blue};
  for (size_t i = 0; i < n; ++i) planes[channel][i] = im->maxValue;
  return im;
}

// A switch to a picture whose samples are in a spill file (as Last during a
// job that spilled): the window's thread maps none of its pages and the view
// shows the picture it showed; what the buttons do and offer is as ever.
// Once the picture has come into the system's cache (on a thread of its own)
// the next tick draws it.
TEST_F(ViewSwitch, ASpilledPictureIsDrawnOnceInTheSystemsCache) {
  apptest::InTrackingTempFolder folder;
  const size_t minimum = Application_Velmora_SetSpillMinimum(0);
  Velmora_VIB_Free(latest);
  Velmora_VIB_Free(last);
  latest = OneColour(600, 400, 0);
  last = OneColour(600, 400, 2);
  TRELK_Object* view = Application_Velmora_Tool_Find(root(), kForm, TRELK_OBJECT_ID("VwSW"));
  auto* pv = static_cast<TRELK_VelmoraPictureView*>(view->type_data);
  TRELK_VelmoraPictureView_ZoomFullImage(root(), view);
  kit.Run();
  const int32_t x = TRELK_Coord_ToPixels(pv->image_canvas->x + pv->image_canvas->w / 2, root()->screen_width);
  const int32_t y = TRELK_Coord_ToPixels(pv->image_canvas->y + pv->image_canvas->h / 2, root()->screen_height);
  EXPECT_EQ(kit.Pixel(x, y), 0xFF0000u);

  ASSERT_TRUE(Application_Velmora_SpillImages({last}));
  Application_Velmora_HoldCacheReads(true);
  const size_t n = Velmora_VIB_PlaneSamples(last);
  ASSERT_TRUE(Application_Velmora_IsSpilled(last->blue, n));
  ASSERT_EQ(MappedPages(last->blue, n), 0u);
  ASSERT_TRUE(Press("BtLa"));
  EXPECT_EQ(Shown(), &last);
  EXPECT_EQ(Caption("BtLa"), "Current");
  kit.Tick();
  kit.Run();
  EXPECT_EQ(MappedPages(last->blue, n), 0u);
  EXPECT_EQ(kit.Pixel(x, y), 0xFF0000u);
  EXPECT_FALSE(Application_Velmora_ReadyToShow(last));

  Application_Velmora_HoldCacheReads(false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Application_Velmora_ReadyToShow(last) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_TRUE(Application_Velmora_ReadyToShow(last));
  // In the cache, not in the program: still spilled, and nothing mapped yet.
  EXPECT_EQ(MappedPages(last->blue, n), 0u);
  EXPECT_TRUE(Application_Velmora_IsSpilled(last->blue, n));
  kit.Tick();
  kit.Run();
  EXPECT_EQ(kit.Pixel(x, y), 0x0000FFu);
  EXPECT_GT(MappedPages(last->blue, n), 0u);
  EXPECT_TRUE(Application_Velmora_IsSpilled(last->blue, n));
  EXPECT_EQ(pv->redraw_pending, 0);
  // Back to the latest, in memory throughout: drawn at once.
  ASSERT_TRUE(Press("BtLa"));
  kit.Run();
  EXPECT_EQ(kit.Pixel(x, y), 0xFF0000u);
  Application_Velmora_SetSpillMinimum(minimum);
}

}  // namespace
