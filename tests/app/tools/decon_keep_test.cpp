// Deconvolution through its form with real tracking files: the first job's
// result, the views, the committed image and the tracking files Keep writes,
// against the job run on a state block that holds its own copies of the
// image, the mask, the linear data and its chroma (the way an entry held
// them for its life).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/mask/mask.h"
#include "app/tool/tool_conventions.h"
#include "app/tracking/tracking.h"
#include "app/tracking/tracking_folder.h"
#include "app_fixture.h"
#include "tool_test_support.h"
#include "tools/decon/decon.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/popups/popup.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// Stars on a sloping sky; grey: R = G = B.
Velmora_VIB* DeconKeepField(int32_t w, int32_t h, bool grey, double gamma) {
  Velmora_VIB* im = Velmora_VIB_New(w, h);
  const double top = double(im->maxValue);
  const double stars[3][2] = {{w * 0.3, h * 0.4}, {w * 0.75, h * 0.3}, {w * 0.5, h - 4.0}};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      double v = 0.05 + 0.1 * x / w;
      for (const auto& s : stars) {
        const double d2 = (x - s[0]) * (x - s[0]) + (y - s[1]) * (y - s[1]);
        v += 0.8 * std::exp(-d2 / 3.0);
      }
      v = std::pow(std::min(v, 0.98), gamma);
      const uint32_t i = Velmora_VIB_Index(im, x, y);
      im->red[i] = Sample(top * v);
      im->green[i] = grey ? im->red[i] : Sample(top * v * 0.85);
      im->blue[i] = grey ? im->red[i] : Sample(top * (v * 0.7 + 0.02));
    }
  return im;
}

// The tool on the kit with the program's layouts; its jobs run on this thread.
struct DeconKeepRun : apptest::ShellTest {
  apptest::InTrackingTempFolder folder;
  DeconKeepRun() {
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    TRELK_Form_SetActiveForm(root(), TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("MFrm")));
    kit.Run();
    state()->bTracking = 1;
    state()->bReadyForNextUIThread = 0;
  }
  ~DeconKeepRun() override {
    for (Velmora_VIB** im : {&state()->hImage, &state()->hMask, &state()->hMaskPrevious, &state()->hImagePrevious}) {
      Velmora_VIB_Free(*im);
      *im = nullptr;
    }
  }
  TRELK_Object* Form() { return TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("FmDe")); }
  Velmora_VIB* Enter(int32_t w, int32_t h, bool grey);
  void RunFirstJob();
  void Press(const char (&id)[5]) {
    TRELK_Object* button = TRELK_Object_GetHandle(root(), Form(), ObjectId(id));
    ASSERT_NE(button, nullptr) << id;
    Application_Velmora_OrbDecon_ButtonHandler(root(), button);
    kit.Run();
  }
  void Check(int32_t w, int32_t h, bool grey, int32_t workers);
  std::string SlotFile(int slot, int generation) {
    return apptest::ReadFile(std::string(Application_Velmora_Track_Folder()) + "/VM" + std::to_string(slot) +
                             std::to_string(generation) + ".trk");
  }
};

// The job on its own state block: the settings the form gave its job, copies
// of everything it reads.
struct DeconKeepReference {
  Velmora_State* state = static_cast<Velmora_State*>(std::calloc(1, sizeof(Velmora_State)));
  Velmora_OrbDecon_State& d = state->tools.OrbDecon;
  DeconKeepReference(const Velmora_State* from, const Velmora_VIB* linear) {
    std::memcpy(&d, &from->tools.OrbDecon, sizeof d);
    for (Velmora_VIB** im : {&d.hDeconResult, &d.hDeconTrackingResult, &d.hDeconView, &d.hDeconViewLast,
                             &d.hDeconJobResult, &d.hDeconJobTracking, &d.hDeconBoxCache, &d.hDeconDeringMask,
                             &d.hDeconLinear, &d.hDeconLinearChroma, &d.hDeconIterated})
      *im = nullptr;
    d.deconRatioMap = nullptr;
    d.bDeconJobBoxChanged = 1;  // all made again
    state->hImage = Velmora_VIB_Clone(from->hImage);
    state->hMask = Velmora_VIB_Clone(from->hMask);
    d.hDeconLinear = Velmora_VIB_Clone(linear);
    d.hDeconLinearChroma = Velmora_VIB_Clone(linear);
    Application_Velmora_OrbDecon_ProcessThread(state);
  }
  ~DeconKeepReference() {
    for (Velmora_VIB* im : {state->hImage, state->hMask, d.hDeconLinear, d.hDeconLinearChroma, d.hDeconJobResult,
                            d.hDeconJobTracking, d.hDeconBoxCache, d.hDeconDeringMask, d.hDeconIterated})
      Velmora_VIB_Free(im);
    std::free(d.deconRatioMap);
    std::free(state);
  }
};

// The tool entered on a grey or colour field with a hole in the mask, with
// tracking and its linear data in slot 2, past the mask question. Returns the
// linear data (the caller's).
Velmora_VIB* DeconKeepRun::Enter(int32_t w, int32_t h, bool grey) {
  state()->tools.bFreshEntry = 1;
  state()->hImage = DeconKeepField(w, h, grey, 0.5);
  state()->hMask = Velmora_VIB_CloneRGB(state()->hImage);
  Application_Velmora_MaskFill(state()->hMask);
  for (int32_t y = 2; y < 7; ++y)
    for (int32_t x = 3; x < 9; ++x) state()->hMask->red[Velmora_VIB_Index(state()->hMask, x, y)] = 0;
  Velmora_VIB* linear = DeconKeepField(w, h, grey, 1.0);
  Application_Velmora_Track_SaveRGB(root(), 2, state()->trackingGeneration, linear);

  Application_Velmora_OrbDecon_Init(root());
  while (HOST_Kernel_IsNonUIThreadRunning()) std::this_thread::yield();  // the launch job reads slot 2
  Application_Velmora_JobCompletion(root());
  state()->bReadyForNextUIThread = 0;  // the runs are made on this thread below
  kit.Run();
  EXPECT_FALSE(HOST_Kernel_IsNonUIThreadRunning());
  EXPECT_NE(Form(), nullptr);
  if (Form()) TRELK_Form_SetActiveForm(root(), Form());  // past the mask question
  kit.Run();
  return linear;
}

// The run the controls' set-up asked for, in the background as the program
// runs it.
void DeconKeepRun::RunFirstJob() {
  state()->bReadyForNextUIThread = 1;
  Application_Velmora_OrbDecon_Process(root());
  while (HOST_Kernel_IsNonUIThreadRunning()) std::this_thread::yield();
  Application_Velmora_JobCompletion(root());
  state()->bReadyForNextUIThread = 0;
  kit.Run();
}

// The first job on the whole image and Keep, on a grey or colour image of an
// odd size with a hole in the mask, on `workers` workers: the result is the
// job's, the view shows it and the Last view the image, the committed image
// is the result and slots 3 and 4 of the new generation hold the job's
// tracking image byte for byte.
void DeconKeepRun::Check(int32_t w, int32_t h, bool grey, int32_t n) {
  Workers workers(n);
  Velmora_VIB* linear = Enter(w, h, grey);
  ASSERT_NE(Form(), nullptr);
  Velmora_OrbDecon_State& d = state()->tools.OrbDecon;
  Velmora_VIB* image0 = Velmora_VIB_Clone(state()->hImage);
  EXPECT_TRUE(SamePlanesOverTheImage(d.hDeconView, image0));

  // The reference makes everything again from the first job's settings.
  RunFirstJob();
  DeconKeepReference ref(state(), linear);
  Velmora_VIB_Free(linear);
  ASSERT_NE(ref.d.hDeconJobResult, nullptr);
  EXPECT_TRUE(SamePlanesOverTheImage(d.hDeconResult, ref.d.hDeconJobResult));
  EXPECT_TRUE(SamePlanesOverTheImage(d.hDeconTrackingResult, ref.d.hDeconJobTracking));
  EXPECT_TRUE(SamePlanesOverTheImage(d.hDeconView, ref.d.hDeconJobResult));
  EXPECT_TRUE(SamePlanesOverTheImage(d.hDeconViewLast, image0));
  Velmora_VIB_Free(image0);

  const int before = state()->trackingGeneration;
  Press("BtKp");
  ASSERT_EQ(Form(), nullptr);
  EXPECT_TRUE(SamePlanesOverTheImage(state()->hImage, ref.d.hDeconJobResult));
  const int generation = state()->trackingGeneration;
  ASSERT_NE(generation, before);
  for (int slot : {3, 4}) {
    const std::string kept = SlotFile(slot, generation);
    Application_Velmora_Track_Save_Internal(root(), slot, before, ref.d.hDeconJobTracking, 0);
    EXPECT_GT(kept.size(), 16u) << "slot " << slot;
    EXPECT_EQ(kept, SlotFile(slot, before)) << "slot " << slot;
  }
}

// Keep with each plane of its commit refused in turn: the commit gives up
// with "Not enough memory", the tool stays open with its result shown, and
// the image, the undo pair, the generation and the tracking files are as they
// were; its Cancel then frees the tool's area.
TEST_F(DeconKeepRun, AKeepThatGivesUpLeavesTheToolOpenWithItsResult) {
  Workers workers(2);
  struct Held {
    uint64_t image, previous, result;
    int32_t generation;
    std::string slots[4];
  } before{};
  auto hash = [](const Velmora_VIB* im) { return im ? ImageHash(im) : 0; };
  Velmora_OrbDecon_State& d = state()->tools.OrbDecon;
  auto now = [&] {
    Held h{hash(state()->hImage), hash(state()->hImagePrevious), hash(d.hDeconResult), state()->trackingGeneration, {}};
    for (int slot = 1; slot <= 4; ++slot) h.slots[slot - 1] = SlotFile(slot, state()->trackingGeneration);
    return h;
  };
  auto run = [&] {
    for (Velmora_VIB** im : {&state()->hImage, &state()->hMask, &state()->hMaskPrevious, &state()->hImagePrevious}) {
      Velmora_VIB_Free(*im);
      *im = nullptr;
    }
    const long left = Velmora_PlaneCache_RefuseAfter(-1);
    Velmora_VIB_Free(Enter(29, 21, false));
    RunFirstJob();
    before = now();
    Velmora_PlaneCache_RefuseAfter(left);
    ASSERT_NE(before.result, 0u);
    Press("BtKp");
  };
  auto givenUp = [&] {
    TRELK_Object* refusal = TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("Not "));
    EXPECT_NE(refusal, nullptr) << "no refusal shown";
    if (refusal) TRELK_Form_Popup_Close(root(), refusal);
    kit.Run();
    ASSERT_NE(Form(), nullptr) << "the tool closed";
    const Held after = now();
    EXPECT_EQ(after.image, before.image);
    EXPECT_EQ(after.previous, before.previous);
    EXPECT_EQ(after.result, before.result);
    EXPECT_EQ(after.generation, before.generation);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(after.slots[k], before.slots[k]) << "slot " << k + 1;
    EXPECT_EQ(d.hDeconView, d.hDeconResult);
    TRELK_Form_SetActiveForm(root(), Form());
    Press("BtCl");
    EXPECT_EQ(Form(), nullptr);
  };
  ExpectEachRefusedPlaneGivesUp(run, givenUp, 3);
}

TEST_F(DeconKeepRun, ColourOnThreeWorkers) { Check(37, 23, false, 3); }
TEST_F(DeconKeepRun, GreyOnOneWorker) { Check(40, 31, true, 1); }
TEST_F(DeconKeepRun, TallColourOnFiveWorkers) { Check(29, 44, false, 5); }

}  // namespace
