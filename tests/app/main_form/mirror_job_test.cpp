// The mirror buttons as a job against the former mirror on the window's
// thread (kept here as the reference): the same image, mask, undo pair and
// tracking slots of both generations, links included; one job per press.
#include <sys/resource.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/main_form/main_form.h"
#include "app/startup/startup.h"
#include "app/tracking/tracking.h"
#include "app/tracking/tracking_folder.h"
#include "app_fixture.h"
#include "image/geometry/crop_bin.h"
#include "refused_allocation.h"
#include "tracking_fixture.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/popups/popup.h"
#include "ui/widgets/picture_view.h"

namespace {

// The mirror as the window's thread did it before it became a job: copies
// mirrored in place of each image, the slots through the copying transform.
void MirrorOnTheWindowThread(Velmora_State* state, bool horizontal) {
  auto flip = [horizontal](Velmora_VIB** slot) {
    if (!*slot) return;
    Velmora_VIB* mirrored = horizontal ? Velmora_VIB_MirrorHorizontal(*slot) : Velmora_VIB_MirrorVertical(*slot);
    Velmora_VIB_Free(*slot);
    *slot = mirrored;
  };
  flip(&state->hImage);
  flip(&state->hMask);
  if (state->bTracking || state->bTrackingPrevious)
    Application_Velmora_Track_TransformAll(nullptr,
                                           horizontal ? Velmora_VIB_MirrorHorizontal : Velmora_VIB_MirrorVertical);
  flip(&state->hImagePrevious);
  flip(&state->hMaskPrevious);
}

std::vector<unsigned char> SlotFile(int slot, int generation) {
  char path[4096];
  EXPECT_TRUE(Application_Velmora_Track_SlotPath(slot, generation, path, sizeof path));
  const std::string bytes = apptest::ReadFile(path);
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

struct MirrorScene {
  std::vector<Velmora_VIB*> images;               // image, mask, previous image, previous mask
  std::vector<std::vector<unsigned char>> slots;  // generation 0 slots 1..6, then generation 1
};

struct MirrorJobTest : apptest::ShellTest {
  apptest::InTrackingTempFolder folder;
  MirrorJobTest() {
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    Application_Velmora_MainForm_Init(root());
    kit.Run();
    state()->bReadyForNextUIThread = 1;
  }
  ~MirrorJobTest() override { Drop(); }
  void Drop() {
    for (Velmora_VIB** slot : {&state()->hImage, &state()->hMask, &state()->hImagePrevious, &state()->hMaskPrevious}) {
      Velmora_VIB_Free(*slot);
      *slot = nullptr;
    }
  }
  // An odd-sized colour image with alpha, a partial mask, a different undo
  // pair, and slots with data, links and empty ones in both generations.
  void Stage(bool tracking) {
    Drop();
    state()->hImage = tracking_test::Pattern(7, 5, 1);
    Velmora_VIB_AttachAlphaChannel(state()->hImage);
    for (size_t i = 0; i < 35; ++i) state()->hImage->alpha[i] = Velmora_VIB_Sample(i * 1000);
    state()->hMask = tracking_test::Pattern(7, 5, 2);
    state()->hImagePrevious = tracking_test::Pattern(7, 5, 3);
    state()->hMaskPrevious = tracking_test::Pattern(7, 5, 4);
    state()->bTracking = tracking ? 1 : 0;
    state()->bTrackingPrevious = 0;
    Application_Velmora_Track_InvalidateAll(nullptr);
    Velmora_VIB* data = tracking_test::Pattern(7, 5, 5);
    Application_Velmora_Track_SaveRGB(nullptr, 1, 0, data);
    Application_Velmora_TrackIDLink_Set(nullptr, 1, 0, 2);
    Application_Velmora_Track_Save(nullptr, 4, 0, data);
    Velmora_VIB_Free(data);
    data = tracking_test::Pattern(7, 5, 6);
    Application_Velmora_Track_Save(nullptr, 6, 1, data);
    Application_Velmora_TrackIDLink_Set(nullptr, 6, 1, 3);
    Application_Velmora_Track_SaveRGB(nullptr, 1, 1, data);
    Velmora_VIB_Free(data);
  }
  MirrorScene Take() {
    MirrorScene scene;
    for (Velmora_VIB* image : {state()->hImage, state()->hMask, state()->hImagePrevious, state()->hMaskPrevious})
      scene.images.push_back(image ? Velmora_VIB_Clone(image) : nullptr);
    for (int g = 0; g <= 1; ++g)
      for (int slot = 1; slot <= 6; ++slot) scene.slots.push_back(SlotFile(slot, g));
    return scene;
  }
  static void Free(MirrorScene& scene) {
    for (Velmora_VIB* image : scene.images) Velmora_VIB_Free(image);
  }
  TRELK_Object* Main() { return TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("MFrm")); }
  TRELK_VelmoraPictureView* View() {
    TRELK_Object* view = Main() ? TRELK_Object_GetHandle(root(), Main(), TRELK_OBJECT_ID("View")) : nullptr;
    return view && view->type == TRELK_TYPE_PICTUREVIEW ? static_cast<TRELK_VelmoraPictureView*>(view->type_data)
                                                        : nullptr;
  }
  void Press(uint32_t id) {
    TRELK_Object* main = Main();
    ASSERT_NE(main, nullptr);
    TRELK_Object* button = TRELK_Object_GetHandle(root(), main, id);
    ASSERT_NE(button, nullptr);
    Application_Velmora_ButtonHandler(root(), button);
  }
};

void ExpectSameImages(const Velmora_VIB* a, const Velmora_VIB* b, const char* what) {
  ASSERT_EQ(a == nullptr, b == nullptr) << what;
  if (!a) return;
  ASSERT_EQ(a->width, b->width) << what;
  ASSERT_EQ(a->height, b->height) << what;
  const size_t n = Velmora_VIB_PlaneSamples(a);
  for (auto plane :
       {&Velmora_VIB::red, &Velmora_VIB::green, &Velmora_VIB::blue, &Velmora_VIB::alpha, &Velmora_VIB::lum}) {
    ASSERT_EQ(a->*plane == nullptr, b->*plane == nullptr) << what;
    if (a->*plane) {
      EXPECT_EQ(std::vector<Velmora_VIB_Sample>(a->*plane, a->*plane + n),
                std::vector<Velmora_VIB_Sample>(b->*plane, b->*plane + n))
          << what;
    }
  }
}

TEST_F(MirrorJobTest, GivesWhatTheWindowThreadGaveAndTakesOneJobPerPress) {
  static const struct {
    uint32_t button;
    bool horizontal, tracking;
  } kCases[] = {{TRELK_OBJECT_ID("BtMH"), true, true},
                {TRELK_OBJECT_ID("BtMV"), false, true},
                {TRELK_OBJECT_ID("BtMH"), true, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.horizontal ? "left-right" : "top-bottom") + (c.tracking ? ", tracking" : ""));
    Stage(c.tracking);
    MirrorOnTheWindowThread(state(), c.horizontal);
    MirrorScene expected = Take();
    Stage(c.tracking);
    MirrorScene before = Take();
    const uint32_t started = Application_Velmora_JobsStarted();
    Press(c.button);
    // The job owns the images until its end; a second press meanwhile
    // starts nothing. The view draws the mirrored image at the end.
    TRELK_VelmoraPictureView* view = View();
    ASSERT_NE(view, nullptr);
    view->image = &state()->hImage;
    Press(c.button);
    EXPECT_EQ(Application_Velmora_JobsStarted(), started + 1);
    Settle(4);
    EXPECT_EQ(state()->bReadyForNextUIThread, 1);
    EXPECT_EQ(view->redraw_pending, 0);
    MirrorScene got = Take();
    const char* names[] = {"image", "mask", "previous image", "previous mask"};
    for (size_t i = 0; i < 4; ++i) ExpectSameImages(got.images[i], expected.images[i], names[i]);
    for (size_t k = 0; k < got.slots.size(); ++k)
      EXPECT_EQ(got.slots[k], expected.slots[k]) << "slot " << k % 6 + 1 << " generation " << k / 6;
    if (c.tracking) EXPECT_NE(got.slots, before.slots);
    else EXPECT_EQ(got.slots, before.slots);
    Free(expected);
    Free(before);
    Free(got);
  }
}

// With tracking on, a press whose slot load would not fit in memory (here
// under an address-space limit just above what the process holds) starts no
// job and changes nothing: the "Not enough memory" popup comes up instead.
TEST_F(MirrorJobTest, RefusesWhenATrackingSlotWouldNotFit) {
  Stage(true);
  Velmora_VIB_Free(state()->hImage);
  state()->hImage = tracking_test::Pattern(1000, 1000, 7);  // a slot's load: 24 MB (12 MB in 32-bit builds)
  MirrorScene before = Take();
  const uint32_t started = Application_Velmora_JobsStarted();
  TRELK_Object* main = Main();
  ASSERT_EQ(root()->active_object, main);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  uint64_t heldKb = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) heldKb = std::stoull(line.substr(7));
  ASSERT_GT(heldKb, 0u);
  rlimit tight = old;
  tight.rlim_cur = rlim_t(heldKb * 1024 + (4u << 20));
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  Press(TRELK_OBJECT_ID("BtMH"));
  setrlimit(RLIMIT_AS, &old);
  EXPECT_EQ(Application_Velmora_JobsStarted(), started);
  EXPECT_NE(root()->active_object, main);  // the popup
  MirrorScene after = Take();
  const char* names[] = {"image", "mask", "previous image", "previous mask"};
  for (size_t i = 0; i < 4; ++i) ExpectSameImages(after.images[i], before.images[i], names[i]);
  EXPECT_EQ(after.slots, before.slots);
  Free(before);
  Free(after);
}

// An allocation of the job that fails (a slot's load or save, after the
// check let the press through) leaves that slot and every data slot after it
// out, as a slot that would not fit does; the image, the mask and the undo
// pair are mirrored whole and nothing the job had is kept.
TEST_F(MirrorJobTest, AFailedAllocationOfASlotLeavesItOutAndMirrorsTheRest) {
  if (!velmora_test::AllocationRefusalsAvailable()) GTEST_SKIP() << "the allocator is the sanitizer's";
  Stage(true);
  MirrorOnTheWindowThread(state(), true);
  MirrorScene expected = Take();
  const char* names[] = {"image", "mask", "previous image", "previous mask"};
  velmora_test::CountOnlyTheJob(true);
  long leftOut = 0;
  const long refused = velmora_test::ForEachRefusedAllocation(
      [&] {
        Stage(true);
        Press(TRELK_OBJECT_ID("BtMH"));
        Settle(4);
      },
      [&] {
        MirrorScene got = Take();
        for (size_t i = 0; i < 4; ++i) ExpectSameImages(got.images[i], expected.images[i], names[i]);
        for (int g = 0; g <= 1; ++g) {
          for (int k = 0; k < 6; ++k) {
            const auto& slot = got.slots[size_t(g * 6 + k)];
            if (slot == expected.slots[size_t(g * 6 + k)]) continue;
            EXPECT_TRUE(slot.empty()) << "slot " << k + 1 << " generation " << g << " neither mirrored nor left out";
            ++leftOut;
          }
        }
        Free(got);
        // The popup that says what was left out.
        if (root()->active_object != Main()) TRELK_Form_Popup_Close(root(), root()->active_object);
        kit.Run();
      },
      60);
  velmora_test::CountOnlyTheJob(false);
  EXPECT_GE(refused, 4);
  EXPECT_GT(leftOut, 0);
  Free(expected);
}

}  // namespace
