#include <cstring>
#include <string>

#include "app/mask/mask.h"
#include "app/tool/picture_spill.h"
#include "app/tool/tool_conventions.h"
#include "app/tracking/tracking.h"
#include "app/tracking/tracking_folder.h"
#include "app_fixture.h"
#include "image/colour/desaturate.h"
#include "tool_test_support.h"
#include "tools/wipe/wipe.h"
#include "tools/wipe/wipe_sources.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/widgets/button.h"
#include "ui/widgets/picture_view.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// A colour (or grey) field of w x h with a gradient across and a few stars.
Velmora_VIB* KeepField(int32_t w, int32_t h, bool grey, double tilt) {
  Velmora_VIB* im = Velmora_VIB_New(w, h);
  const double M = double(im->maxValue);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(im, x, y);
      double v = 0.1 + 0.3 * x / w + tilt * y / h;
      if ((x * 7 + y * 13) % 53 == 0) v += 0.4;
      im->red[i] = Sample(M * v);
      im->green[i] = grey ? im->red[i] : Sample(M * v * 0.9);
      im->blue[i] = grey ? im->red[i] : Sample(M * (v * 0.7 + 0.05));
    }
  return im;
}

// The job and Keep as they were when an entry held slots 2, 3 and 6 (and the
// detail and the models) for its life: the reference every run is held to.
struct KeepReference {
  Velmora_VIB *source = nullptr, *colour = nullptr, *detail = nullptr;
  Velmora_WipeModels models;
  Velmora_WipeOutputs out, previous;
  Velmora_VIB *before = nullptr, *beforeColour = nullptr;
  bool nearGrey = false;

  KeepReference(const Velmora_State* state) {
    nearGrey = Velmora_Wipe_NearGrey(state->hImage);
    Velmora_VIB* slot3 = Application_Velmora_Tool_LoadTrackSlotOf(state, 3);
    Velmora_VIB* slot2 = Application_Velmora_Tool_LoadTrackSlotOf(state, 2);
    if (state->bSeparateColor) {
      Velmora_VIB_Desaturate(slot2, 0.0, 0.33333, 0.33333);
      Velmora_VIB_Desaturate(slot3, 0.0, 0.33333, 0.33333);
      colour = Application_Velmora_Tool_LoadTrackSlotOf(state, 6);
    }
    detail = Velmora_Wipe_DetailDifference(slot3, slot2);
    source = slot2;
    Velmora_VIB_Free(slot3);
  }
  ~KeepReference() {
    Velmora_Wipe_FreeOutputs(&out);
    Velmora_Wipe_FreeOutputs(&previous);
    Velmora_Wipe_FreeModels(&models);
    for (Velmora_VIB* im : {source, colour, detail, before, beforeColour}) Velmora_VIB_Free(im);
  }
  void Job(const Velmora_State* state, const Velmora_WipeSettings& settings, const Velmora_VIB* mask) {
    const bool compose = state->bSeparateColor && source;
    const Velmora_WipeParams p = Velmora_Wipe_Params(settings, compose);
    Velmora_VIB* composed = compose ? Velmora_Wipe_ComposeSource(source, colour) : nullptr;
    const Velmora_VIB* from = composed ? composed : source;
    if (!before) {
      before = Velmora_Wipe_Preview(source);
      beforeColour = compose && colour ? Velmora_Wipe_Preview(colour) : nullptr;
    }
    Velmora_VIB* work = Velmora_VIB_Clone(from);
    ASSERT_TRUE(Velmora_Wipe_BuildModels(work, mask, p, &models, nullptr, nullptr, nullptr));
    Velmora_VIB_Free(work);
    Velmora_Wipe_FreeOutputs(&previous);
    previous = out;
    out = Velmora_WipeOutputs{};
    ASSERT_TRUE(Velmora_Wipe_MakeOutputs(from, models, p, nearGrey && !compose, &out));
    Velmora_VIB_Free(composed);
  }
};

// The tool on the kit with real tracking files, its jobs run on this thread.
struct WipeKeepRun : apptest::ShellTest {
  apptest::InTrackingTempFolder folder;
  // The small images' held pictures are spilled too while a job runs, in
  // every job.
  size_t spillMinimum = Application_Velmora_SetSpillMinimum(0);
  uint64_t spillEnvelope = Application_Velmora_SetSpillEnvelope(0);
  WipeKeepRun() {
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    TRELK_Form_SetActiveForm(root(), TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("MFrm")));
    kit.Run();
    state()->bTracking = 1;
    state()->sharedFilterLevel = 1.0f;
    state()->bReadyForNextUIThread = 0;
  }
  ~WipeKeepRun() override {
    Application_Velmora_SetSpillMinimum(spillMinimum);
    Application_Velmora_SetSpillEnvelope(spillEnvelope);
    for (Velmora_VIB** im : {&state()->hMask, &state()->hMaskPrevious, &state()->hImagePrevious}) {
      Velmora_VIB_Free(*im);
      *im = nullptr;
    }
  }
  TRELK_Object* Form() { return TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("FmSW")); }
  void Press(const char* id) {
    TRELK_Object* b = TRELK_Object_GetHandle(root(), Form(), ObjectId(id));
    ASSERT_NE(b, nullptr) << id;
    Application_Velmora_OrbWipe_ButtonHandler(root(), b);
    kit.Run();
  }
  void RunJob() {
    Velmora_OrbWipe_State& d = state()->tools.OrbWipe;
    d.wipeJob = d.wipe;
    d.bWipeJobCompose = state()->bSeparateColor;
    d.hWipeJobMask = Velmora_Wipe_MaskCopy(state()->hMask);
    d.hWipeJobShown = *Shown();
    Application_Velmora_OrbWipe_CompositeThread(state());
    Application_Velmora_OrbWipe_Realtime_NonUIThreadReturnHandler(root());
    kit.Run();
  }
  std::string SlotFile(int slot, int generation) {
    return apptest::ReadFile(std::string(Application_Velmora_Track_Folder()) + "/VM" + std::to_string(slot) +
                             std::to_string(generation) + ".trk");
  }
  // Whether the picture's planes are all in the program's own memory.
  static bool InMemory(const Velmora_VIB* im) {
    const size_t n = Velmora_VIB_PlaneSamples(im);
    for (const Sample* plane : {im->red, im->green, im->blue, im->alpha, im->lum})
      if (plane && Application_Velmora_IsSpilled(plane, n)) return false;
    return true;
  }
  // Whether the picture's planes (those with a whole page) are all out.
  static bool Spilled(const Velmora_VIB* im) {
    const size_t n = Velmora_VIB_PlaneSamples(im);
    for (const Sample* plane : {im->red, im->green, im->blue, im->alpha, im->lum})
      if (plane && n * sizeof(Sample) >= 2 * 4096 && !Application_Velmora_IsSpilled(plane, n)) return false;
    return true;
  }
  // The whole pages of a picture's planes.
  static size_t PagesOf(const Velmora_VIB* im) {
    size_t pages = 0;
    for (const Sample* plane : {im->red, im->green, im->blue, im->alpha, im->lum}) {
      const uintptr_t start = reinterpret_cast<uintptr_t>(plane);
      const uintptr_t first = (start + 4095) / 4096,
                      end = (start + Velmora_VIB_PlaneSamples(im) * sizeof(Sample)) / 4096;
      if (plane && end > first) pages += end - first;
    }
    return pages;
  }
  TRELK_Object* View() { return TRELK_Object_GetHandle(root(), Form(), TRELK_OBJECT_ID("VwSW")); }
  // Opens the tool on a w x h field whose tracking slots 2, 3 (with a
  // deconvolution's detail) and 6 are written, the whole mask set.
  void Enter(int32_t w, int32_t h, bool grey, bool compose, float filter) {
    std::memset(&state()->tools.OrbWipe, 0, sizeof state()->tools.OrbWipe);
    state()->tools.bFreshEntry = 1;
    state()->sharedFilterLevel = filter;
    state()->bSeparateColor = compose;
    state()->trackingGeneration = 0;
    state()->hImage = KeepField(w, h, grey, 0.1);
    Velmora_VIB_Free(state()->hMask);
    state()->hMask = Velmora_VIB_CloneRGB(state()->hImage);
    Application_Velmora_MaskFill(state()->hMask);
    Velmora_VIB* slot2 = KeepField(w, h, grey, 0.2);
    Velmora_VIB* slot3 = Velmora_VIB_Clone(slot2);
    for (int32_t x = 3; x < w - 3; ++x) slot3->red[Velmora_VIB_Index(slot3, x, h / 2)] += slot3->maxValue / 40;
    Velmora_VIB* slot6 = KeepField(w, h, false, 0.05);
    for (auto [n, im] : {std::pair{2, slot2}, std::pair{3, slot3}, std::pair{6, slot6}})
      Application_Velmora_Track_SaveRGB(root(), n, 0, im);
    for (Velmora_VIB* im : {slot2, slot3, slot6}) Velmora_VIB_Free(im);
    Application_Velmora_OrbWipe_Init(root());
    kit.Run();
  }
  Velmora_VIB** Shown() { return static_cast<TRELK_VelmoraPictureView*>(View()->type_data)->image; }
};

// Three jobs (the second after a preset, the third with the same settings),
// Last and Keep, on grey and colour images of odd sizes, in compose mode and out of it, with the detail a deconvolution
// added, a partial mask, the anomaly filter on and off and several worker
// counts: the results, every view, the committed image and the tracking files
// of the new generation are those of the entry that held the slots, sample
// for sample and byte for byte. The later jobs spill what the form holds
// (app/tool/picture_spill.h): it reads the same after them.
TEST_F(WipeKeepRun, ResultsViewsAndSlotsMatchTheReference) {
  const struct {
    int32_t w, h;
    bool grey, compose;
    const char* preset;  // the second job's
    int32_t workers;
    float filter;  // the anomaly filter's radius on entry (0: off)
  } cases[] = {
      {37, 23, false, false, "BtVg", 5, 1.0f}, {40, 30, true, false, "BtAm", 3, 0.0f},
      {33, 41, false, true, "BtAm", 4, 2.0f},  {26, 19, true, true, "BtCs", 2, 0.0f},
      {45, 27, false, false, "BtGd", 1, 0.0f}, {131, 97, false, false, "BtGd", 3, 0.0f},
  };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The vignetting and coarse presets' models are slow under the sanitizers:
  // there a grey case and a colour one in compose mode with the anomaly
  // filter stand for the table, which runs whole in the other builds.
  const bool wholeTable = false;
#else
  const bool wholeTable = true;
#endif
  for (const auto& c : cases) {
    if (!wholeTable && &c != &cases[1] && &c != &cases[2]) continue;
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.grey ? " grey" : " colour") +
                 (c.compose ? " compose " : " ") + c.preset + " workers " + std::to_string(c.workers) + " filter " +
                 std::to_string(c.filter));
    Workers workers(c.workers);
    Enter(c.w, c.h, c.grey, c.compose, c.filter);
    ASSERT_NE(Form(), nullptr);
    // A hole in the mask after the entry's question (the jobs copy it).
    for (int32_t y = 2; y < 8; ++y)
      for (int32_t x = 4; x < 12; ++x) state()->hMask->red[Velmora_VIB_Index(state()->hMask, x, y)] = 0;
    Velmora_OrbWipe_State& d = state()->tools.OrbWipe;
    KeepReference ref(state());
    Velmora_VIB* image0 = state()->hImage;

    RunJob();
    ref.Job(state(), d.wipeJob, state()->hMask);
    EXPECT_TRUE(SamePlanesOverTheImage(d.hWipeResult, ref.out.result));
    EXPECT_TRUE(SamePlanesOverTheImage(d.hWipeColourResult, ref.out.colourResult));
    EXPECT_TRUE(SamePlanesOverTheImage(d.hWipeAfter, ref.out.stretched));
    EXPECT_TRUE(SamePlanesOverTheImage(d.hWipeBefore, ref.before));
    // The first job's last views (and a colour view without one of its own)
    // show the image.
    EXPECT_TRUE(SamePlanesOverTheImage(d.hWipeLast, image0));
    EXPECT_TRUE(SamePlanesOverTheImage(d.hWipeBeforeColour, c.compose ? ref.beforeColour : image0));
    EXPECT_TRUE(SamePlanesOverTheImage(d.hWipeAfterColour, c.compose ? ref.out.stretchedColour : image0));
    EXPECT_TRUE(SamePlanesOverTheImage(d.hWipeLastColour, c.compose ? image0 : nullptr));

    Press(c.preset);
    RunJob();
    d.bWipeRedo = 0;
    ref.Job(state(), d.wipeJob, state()->hMask);
    EXPECT_TRUE(SamePlanesOverTheImage(d.hWipeResult, ref.out.result));
    EXPECT_TRUE(SamePlanesOverTheImage(d.hWipeColourResult, ref.out.colourResult));
    EXPECT_TRUE(SamePlanesOverTheImage(d.hWipeAfter, ref.out.stretched));
    EXPECT_TRUE(SamePlanesOverTheImage(d.hWipeLast, ref.previous.stretched));
    EXPECT_TRUE(SamePlanesOverTheImage(d.hWipeBefore, ref.before));
    if (c.compose) {
      EXPECT_TRUE(SamePlanesOverTheImage(d.hWipeAfterColour, ref.out.stretchedColour));
      EXPECT_TRUE(SamePlanesOverTheImage(d.hWipeLastColour, ref.previous.stretchedColour));
    }

    // The third job: the entry's before view and the last view are out of
    // memory since the second job; while this one ran the result went out
    // too, and the shown after view (Last from now on) after it (under an
    // envelope of nothing what else the form holds is never enough); after
    // it the new after view and result are in memory, the before and last
    // views stay in the file (as they were).
    EXPECT_TRUE(Spilled(d.hWipeBefore));
    EXPECT_TRUE(Spilled(d.hWipeLast));
    EXPECT_TRUE(InMemory(d.hWipeAfter));
    EXPECT_TRUE(InMemory(d.hWipeResult));
    const size_t spilled = Application_Velmora_SpilledPages();
    const size_t held = PagesOf(d.hWipeResult) + PagesOf(d.hWipeAfter);
    Press(c.preset);
    RunJob();
    d.bWipeRedo = 0;
    ref.Job(state(), d.wipeJob, state()->hMask);
    EXPECT_GE(Application_Velmora_SpilledPages() - spilled, held);
    EXPECT_TRUE(InMemory(d.hWipeAfter));
    EXPECT_TRUE(InMemory(d.hWipeResult));
    EXPECT_TRUE(Spilled(d.hWipeBefore));
    EXPECT_TRUE(Spilled(d.hWipeLast));
    EXPECT_TRUE(!c.compose || Spilled(d.hWipeLastColour));
    EXPECT_TRUE(SamePlanesOverTheImage(d.hWipeResult, ref.out.result));
    EXPECT_TRUE(SamePlanesOverTheImage(d.hWipeColourResult, ref.out.colourResult));
    EXPECT_TRUE(SamePlanesOverTheImage(d.hWipeAfter, ref.out.stretched));
    EXPECT_TRUE(SamePlanesOverTheImage(d.hWipeLast, ref.previous.stretched));
    EXPECT_TRUE(SamePlanesOverTheImage(d.hWipeBefore, ref.before));
    EXPECT_TRUE(!c.compose || SamePlanesOverTheImage(d.hWipeLastColour, ref.previous.stretchedColour));
    // Last shows the second job's view, Before the entry's; then back to After.
    Press("BtLa");
    EXPECT_EQ(Shown(), &d.hWipeLast);
    Press("BtOr");
    EXPECT_EQ(Shown(), &d.hWipeBefore);
    Press("BtOr");
    EXPECT_EQ(Shown(), &d.hWipeAfter);

    Velmora_VIB* committed = Velmora_Wipe_Committed(ref.out.result, ref.detail);
    if (c.compose) Press("BtLU");
    Press("BtKp");
    ASSERT_EQ(Form(), nullptr);
    ASSERT_EQ(state()->hImagePrevious, image0);
    ASSERT_EQ(state()->trackingGeneration, 1);
    EXPECT_TRUE(SamePlanesOverTheImage(state()->hImage, committed));
    // The new generation's files, against the reference's written over the
    // old generation in Keep's order (a save converts in place: 3 and 4 from
    // copies).
    std::string kept[6];
    for (int n : {2, 3, 4, 5}) kept[n] = SlotFile(n, 1);
    Application_Velmora_Track_Save_Internal(root(), 2, 0, ref.out.result, 1);
    Application_Velmora_Track_Save_Internal(root(), 5, 0, ref.out.colourResult ? ref.out.colourResult : ref.out.result,
                                            1);
    for (int n : {3, 4}) {
      Velmora_VIB* copy = Velmora_VIB_Clone(committed);
      Application_Velmora_Track_Save_Internal(root(), n, 0, copy, 1);
      Velmora_VIB_Free(copy);
    }
    for (int n : {2, 3, 4, 5}) {
      EXPECT_GT(kept[n].size(), 16u) << "slot " << n;
      EXPECT_EQ(kept[n], SlotFile(n, 0)) << "slot " << n;
    }
    Velmora_VIB_Free(committed);
    Velmora_VIB_Free(state()->hImagePrevious);
    state()->hImagePrevious = nullptr;
    Velmora_VIB_Free(state()->hImage);
    state()->hImage = nullptr;
  }
}

// A plane refused at any point of a job (an allocation that fails although
// the memory check let it start) gives the job up: the image and the form's
// pictures stay, the held pictures come back into memory, and the next job
// makes the result and views of a job that had every plane. In compose mode
// and out of it.
TEST_F(WipeKeepRun, APlaneRefusedAnywhereInAJobGivesItUp) {
  for (const bool compose : {false, true}) {
    SCOPED_TRACE(compose ? "compose" : "grey");
    Workers workers(3);
    Enter(29, 21, !compose, compose, 1.0f);
    ASSERT_NE(Form(), nullptr);
    Velmora_OrbWipe_State& d = state()->tools.OrbWipe;
    auto hash = [](const Velmora_VIB* im) {
      return im ? PlaneHash(im, im->red, PlaneHash(im, im->green, PlaneHash(im, im->blue))) : 0;
    };
    RunJob();
    const uint64_t image = hash(state()->hImage), want = hash(d.hWipeResult), after = hash(d.hWipeAfter);
    ASSERT_NE(want, 0u);
    auto run = [&] {
      RunJob();
      d.bWipeRedo = 0;
    };
    auto givenUp = [&] {
      EXPECT_EQ(d.hWipeJobResult, nullptr);
      state()->bJobOutOfMemory = 0, state()->bCancelSeen = 0;
      ASSERT_EQ(hash(state()->hImage), image);
      // What Keep commits and the after view come back; the other views stay in their file.
      for (Velmora_VIB* im : {d.hWipeResult, d.hWipeAfter}) {
        if (im) {
          EXPECT_TRUE(InMemory(im));
        }
      }
      run();
      ASSERT_EQ(state()->bJobOutOfMemory, 0);
      ASSERT_EQ(hash(d.hWipeResult), want);
      ASSERT_EQ(hash(d.hWipeAfter), after);
    };
    ExpectEachRefusedPlaneGivesUp(run, givenUp, 10);
    Press("BtCl");
    ASSERT_EQ(Form(), nullptr);
    Velmora_VIB_Free(state()->hImage);
    state()->hImage = nullptr;
  }
}

}  // namespace
