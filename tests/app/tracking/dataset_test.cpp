// The dataset answers (which slot files each one leaves), the Bayer mono form,
// the sRGB reversal, the restore points and the end of tracking.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/tracking/dataset.h"
#include "app/undo/undo.h"
#include "tracking_fixture.h"
#include "ui/kit/trelk.h"

using namespace tracking_test;

namespace {

// The handlers get only &root_ and reach the state through its user_data, so a test sets up
// state_, calls a handler and reads the outcome from state_ and the slot files. Both members start
// zeroed: flags off, pointers null, generation 0.
class dataset : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    root_.user_data = &state_;
    state_.hImage = Pattern(12, 9, 11);
  }
  // Whatever the handlers left in the state is released here, the undo copies included. A test
  // must therefore not free state_.hImage itself without replacing it, and the current and
  // previous pointers must never be the same block.
  void TearDown() override {
    for (Velmora_VIB* v : {state_.hImage, state_.hImagePrevious, state_.hMask, state_.hMaskPrevious})
      Velmora_VIB_Free(v);
    for (void* p : {static_cast<void*>(state_.fileName), static_cast<void*>(state_.fileNamePrevious),
                    static_cast<void*>(state_.hScreenStretchLUT), static_cast<void*>(state_.hScreenStretchLUTPrevious),
                    static_cast<void*>(state_.titleText)})
      std::free(p);
    Fixture::TearDown();
  }
  // Per slot: 0 for data, n for a link to n, -1 for an empty file.
  std::vector<int32_t> Layout(int generation) {
    std::vector<int32_t> out;
    // Position 0 of the result is slot 1. {0, 1, 1, 1, 1, 5} thus means data in slot 1, slots 2 to
    // 5 linked to it, and slot 6 reaching the same data through slot 5.
    for (int slot = 1; slot <= 6; ++slot) out.push_back(Application_Velmora_TrackIDLink_Get(&root_, slot, generation));
    return out;
  }
  // The stored planes of a copy of the image, as a converting save writes them.
  static Velmora_VIB* StoredForm(const Velmora_VIB* image) {
    // The conversion works in place, so it runs on a clone and the caller's image stays usable for
    // later comparisons.
    Velmora_VIB* copy = Velmora_VIB_Clone(image);
    Application_Velmora_Track_ToStoredForm(copy);
    return copy;
  }
  TRELK_Root root_{};
  Velmora_State state_{};
};

}  // namespace

// Each answer leaves exactly its slot files in the current generation.
TEST_F(dataset, ColourLinearAnswerFillsTheSlots) {
  Application_Velmora_Track_InvalidateAll(&root_);
  // The handler changes the working image, so the reference has to be cloned before the call.
  Velmora_VIB* original = Velmora_VIB_Clone(state_.hImage);
  state_.sharedFilterLevel = 3.0f;
  Application_Velmora_TrackingActivateOnLoadPopupHandler(&root_, 0);
  EXPECT_EQ(Layout(0), (std::vector<int32_t>{0, 1, 1, 1, 1, 5}));
  EXPECT_EQ(Layout(1), (std::vector<int32_t>{-1, -1, -1, -1, -1, -1}));
  EXPECT_EQ(state_.bTracking, 1);
  EXPECT_EQ(state_.sharedFilterLevel, 1.0f);
  Velmora_VIB* stored = Application_Velmora_Track_Load(&root_, 1, 0);
  Velmora_VIB* expected = StoredForm(original);
  EXPECT_TRUE(SamePlanes(stored, expected));
  // Loading slot 6 follows 6 -> 5 -> 1 and converts back to RGB, which also proves that the links
  // lead to the data.
  Velmora_VIB* back = Application_Velmora_Track_LoadRGB(&root_, 6, 0);
  EXPECT_TRUE(SamePlanes(back, state_.hImage)) << "the working image is the copy as the save left it";
  EXPECT_EQ(Log(), "Type of Data: Linear, was not Bayered, or was Bayered + white balanced\n");
  for (Velmora_VIB* v : {original, stored, expected, back}) Velmora_VIB_Free(v);
}

// Bayer data not white balanced: slot 6 keeps the colour, 5 links to it, the
// working image and slot 1 become the mono form.
TEST_F(dataset, BayerAnswerKeepsColourInSlotSix) {
  Application_Velmora_Track_InvalidateAll(&root_);
  Velmora_VIB* original = Velmora_VIB_Clone(state_.hImage);
  Application_Velmora_TrackingActivateOnLoadPopupHandler(&root_, 1);
  // Only this answer leaves two data files: the mono form in slot 1, which 2 to 4 link to, and the
  // colour in slot 6, which 5 links to.
  EXPECT_EQ(Layout(0), (std::vector<int32_t>{0, 1, 1, 1, 6, 0}));
  EXPECT_EQ(state_.bBayerUnbalanced, 1);
  EXPECT_EQ(state_.bSeparateColor, 1);
  EXPECT_EQ(state_.bMono, 0) << "changes only at the next commit";
  EXPECT_EQ(Velmora_Undo_IsMono(state_.hImage), 1);
  Velmora_VIB* colour = Application_Velmora_Track_Load(&root_, 5, 0);
  Velmora_VIB* expected = StoredForm(original);
  EXPECT_TRUE(SamePlanes(colour, expected));
  EXPECT_EQ(Log(), "Type of Data: Linear and was Bayered, but not whitebalanced\n");
  for (Velmora_VIB* v : {original, colour, expected}) Velmora_VIB_Free(v);
}

// The answers that start tracking on a colour image turn the image itself into
// the tracked one; it must come out as the copy that the save used to leave:
// the copy (reversed, or with slot 6 saved from it and made mono), through the
// stored form and back.
TEST_F(dataset, TrackedImageIsTheCopyAsTheSaveLeftIt) {
  enum Answer { kLinear, kBayer, kSRGB };
  const struct {
    Answer answer;
    int32_t width, height;
  } kCases[] = {{kLinear, 12, 9}, {kLinear, 1, 1}, {kBayer, 13, 7}, {kBayer, 2, 5}, {kSRGB, 13, 7}, {kSRGB, 1, 3}};
  // The image is replaced and the two flags are cleared on each pass, since the previous answer
  // left tracking on and may have set separate colour.
  for (const auto& c : kCases) {
    Velmora_VIB_Free(state_.hImage);
    state_.hImage = Pattern(c.width, c.height, 7 + c.width);
    state_.bSeparateColor = 0;
    state_.bTracking = 0;
    Application_Velmora_Track_InvalidateAll(&root_);
    Velmora_VIB* expected = Velmora_VIB_Clone(state_.hImage);
    // The stored form truncates each sample, so a round trip can change the pixels. The expected
    // image has to take the same trips as the tracked one or the exact comparison would fail.
    auto saveLeaves = [](Velmora_VIB* image) {
      Application_Velmora_Track_ToStoredForm(image);
      Application_Velmora_Track_FromStoredForm(image);
    };
    // The Bayer answer saves twice, the colour for slot 6 and then the mono form for slot 1, so
    // this image goes through the round trip before the mono step as well as after it.
    if (c.answer == kBayer) {
      saveLeaves(expected);
      Velmora_Dataset_BayerMono(expected);
    }
    if (c.answer == kSRGB) Velmora_Dataset_ReverseSRGB(expected);
    saveLeaves(expected);
    if (c.answer == kSRGB) Application_Velmora_UndoStretchPopupHandler(&root_, 0);
    else Application_Velmora_TrackingActivateOnLoadPopupHandler(&root_, c.answer == kBayer ? 1 : 0);
    EXPECT_EQ(state_.bTracking, 1);
    EXPECT_TRUE(SamePlanes(state_.hImage, expected)) << "answer " << c.answer << ", " << c.width << " x " << c.height;
    Velmora_VIB_Free(expected);
  }
}

// With generation 1 current, the slots must be filled there and generation 0 must stay empty.
// Unlike the colour handler, the mono one keeps the very same image, its pixels and the filter
// level of 3.
TEST_F(dataset, MonoLinearAnswerLeavesTheImage) {
  Application_Velmora_Track_InvalidateAll(&root_);
  state_.bMono = 1;
  state_.trackingGeneration = 1;
  state_.sharedFilterLevel = 3.0f;
  Velmora_VIB* image = state_.hImage;
  Velmora_VIB* before = Velmora_VIB_Clone(image);
  Application_Velmora_TrackingActivateOnLoadPopupHandlerBW(&root_, 0);
  EXPECT_EQ(Layout(1), (std::vector<int32_t>{0, 1, 1, 1, 1, 5}));
  EXPECT_EQ(Layout(0), (std::vector<int32_t>{-1, -1, -1, -1, -1, -1}));
  EXPECT_EQ(state_.hImage, image);
  EXPECT_TRUE(SamePlanes(image, before));
  EXPECT_EQ(state_.sharedFilterLevel, 3.0f);
  EXPECT_EQ(state_.bTracking, 1);
  // Index 7 matches no answer: the log still holds just the line from the first call.
  Application_Velmora_TrackingActivateOnLoadPopupHandlerBW(&root_, 7);
  EXPECT_EQ(Log(), "Type of Data: Linear\n");
  Velmora_VIB_Free(before);
}

// The mono value is (R + B + sqrt(2) * G) / (2 + sqrt(2)). For 3, 5, 7 that is (10 + 7.071) /
// 3.414, mathematically 5, so rounding in the doubles can decide whether truncation gives 4 or 5.
TEST_F(dataset, BayerMonoFormula) {
  const struct {
    Velmora_VIB_Sample r, g, b;
  } rows[] = {{0, 0, 0},
              {1000, 1000, 1000},
              {3, 5, 7},
              {VELMORA_VIB_WORKING_MAX, 0, 0},
              {0, VELMORA_VIB_WORKING_MAX, 0},
              {VELMORA_VIB_WORKING_MAX, VELMORA_VIB_WORKING_MAX, VELMORA_VIB_WORKING_MAX}};
  // The planes start unset, so the loop has to write every sample: one pixel per row of the table.
  Velmora_VIB* image = Velmora_VIB_NewNoClear(int32_t(std::size(rows)), 1);
  for (size_t i = 0; i < std::size(rows); ++i) {
    image->red[i] = rows[i].r;
    image->green[i] = rows[i].g;
    image->blue[i] = rows[i].b;
  }
  Velmora_Dataset_BayerMono(image);
  for (size_t i = 0; i < std::size(rows); ++i) {
    const double m =
        ((double(rows[i].b) + double(rows[i].r)) + std::sqrt(2.0) * double(rows[i].g)) / (2.0 + std::sqrt(2.0));
    EXPECT_NEAR(double(image->red[i]), m, 1.0) << i;
    // The near check above allows one unit; this one wants the exact sample, so the order of the
    // operations and the multiplication by the rounded reciprocal matter.
    EXPECT_EQ(image->red[i],
              Velmora_VIB_Sample(((double(rows[i].b) + double(rows[i].r)) + 1.4142135623730951 * double(rows[i].g)) *
                                 0.2928932188134525));
    EXPECT_EQ(image->green[i], image->red[i]);
    EXPECT_EQ(image->blue[i], image->red[i]);
  }
  Velmora_VIB_Free(image);
}

// A normalised value of exactly 0.04045 takes the linear branch; 0 stays 0;
// the maximum comes back as M or M - 1.
TEST_F(dataset, ReverseSRGBBranches) {
  // A maximum large enough that the two branches give different samples there.
  const double powered0 = std::pow((0.04045 + 0.055) * 0.9478672985781991, 2.4);
  Velmora_VIB_Sample m = 0, s = 0;
  // Searches downwards from 2^30 - 1 for a maximum with a sample that normalises to exactly
  // 0.04045 in doubles. Both branches give about 0.00313 there, so a large maximum is needed
  // before their truncated samples differ. The loop ends as soon as s is set.
  for (Velmora_VIB_Sample candidate = 1073741823; candidate > 1000000000 && !s; --candidate) {
    const Velmora_VIB_Sample t = Velmora_VIB_Sample(std::llround(0.04045 * double(candidate)));
    if (double(t) * (1.0 / double(candidate)) == 0.04045 &&
        Velmora_VIB_Sample(0.07739938080495357 * 0.04045 * double(candidate)) !=
            Velmora_VIB_Sample(powered0 * double(candidate)))
      m = candidate, s = t;
  }
  ASSERT_NE(s, 0) << "a sample that normalises to exactly 0.04045";
  Velmora_VIB* image = Velmora_VIB_NewNoClear(4, 1);
  // The reversal scales by the image's own maximum, so it must be set before the call for the
  // expected values below to hold.
  image->maxValue = m;
  // Black, the threshold itself, the first sample above it, and the maximum.
  const Velmora_VIB_Sample in[4] = {0, s, s + 1, m};
  for (int i = 0; i < 4; ++i) image->red[i] = image->green[i] = image->blue[i] = in[i];
  Velmora_Dataset_ReverseSRGB(image);
  EXPECT_EQ(image->red[0], 0);
  EXPECT_EQ(image->red[1], Velmora_VIB_Sample(0.07739938080495357 * 0.04045 * double(m)));
  const double powered = std::pow((0.04045 + 0.055) * 0.9478672985781991, 2.4) * double(m);
  EXPECT_NE(image->red[1], Velmora_VIB_Sample(powered)) << "the two branches differ there";
  const double v2 = double(s + 1) * (1.0 / double(m));
  EXPECT_EQ(image->green[2], Velmora_VIB_Sample(std::pow((v2 + 0.055) * 0.9478672985781991, 2.4) * double(m)));
  // At full scale the power's base can round to just under 1, and truncation then gives m - 1.
  EXPECT_GE(image->blue[3], m - 1);
  EXPECT_LE(image->blue[3], m);
  Velmora_VIB_Free(image);
}

TEST_F(dataset, SRGBAnswerStartsTrackingOnTheReversedImage) {
  Application_Velmora_Track_InvalidateAll(&root_);
  Velmora_VIB* reversed = Velmora_VIB_Clone(state_.hImage);
  Velmora_Dataset_ReverseSRGB(reversed);
  // Answer 1 declines: tracking stays off and all slots stay empty. Answer 0 then reverses the
  // image and starts tracking, with slot 6 linked straight to slot 1 and not through 5 as after
  // the linear answer.
  Application_Velmora_UndoStretchPopupHandler(&root_, 1);
  EXPECT_EQ(state_.bTracking, 0);
  EXPECT_EQ(Layout(0), (std::vector<int32_t>{-1, -1, -1, -1, -1, -1}));
  Application_Velmora_UndoStretchPopupHandler(&root_, 0);
  EXPECT_EQ(state_.bTracking, 1);
  EXPECT_EQ(Layout(0), (std::vector<int32_t>{0, 1, 1, 1, 1, 1}));
  Velmora_VIB* stored = Application_Velmora_Track_Load(&root_, 1, 0);
  Velmora_VIB* expected = StoredForm(reversed);
  EXPECT_TRUE(SamePlanes(stored, expected));
  for (Velmora_VIB* v : {reversed, stored, expected}) Velmora_VIB_Free(v);
}

// The restore table: which flags are cleared and which slots receive the
// restored data; "Cancel" still makes an undo step.
TEST_F(dataset, RestorePointsResetTheLaterStages) {
  // Index n goes with slot n + 1, and the slots after it up to 4 get the restored data: index 1
  // leaves slot 2 as a link and turns 3 and 4 into data. Slots 5 and 6 keep their links.
  const struct {
    int index;
    uint8_t stretched, deconvolved;
    std::vector<int32_t> layout;
  } rows[] = {
      {0, 0, 0, {0, 0, 0, 0, 1, 5}},
      {1, 0, 0, {0, 1, 0, 0, 1, 5}},
      {2, 0, 1, {0, 1, 1, 0, 1, 5}},
      {3, 1, 1, {0, 1, 1, 1, 1, 5}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.index);
    Application_Velmora_Track_InvalidateAll(&root_);
    state_.trackingGeneration = 0;
    Application_Velmora_TrackingActivateOnLoadPopupHandler(&root_, 0);
    Velmora_VIB* slot1 = Application_Velmora_Track_LoadRGB(&root_, 1, 0);
    // Both flags start set, so a 0 in the table proves that the restore cleared the flag and a 1
    // that it left it alone.
    state_.bStretched = state_.bDeconvolved = 1;
    Velmora_VIB* before = Velmora_VIB_Clone(state_.hImage);
    Application_Velmora_RestorePopupHandler(&root_, row.index);
    EXPECT_EQ(state_.trackingGeneration, 0) << "two commits bring the generation back";
    EXPECT_EQ(Layout(0), row.layout);
    EXPECT_EQ(state_.bStretched, row.stretched);
    EXPECT_EQ(state_.bDeconvolved, row.deconvolved);
    // After the linear answer slots 2 to 4 all link to slot 1, so every restore point yields the
    // same pixels.
    EXPECT_TRUE(SamePlanes(state_.hImage, slot1));
    EXPECT_TRUE(SamePlanes(state_.hImagePrevious, before));
    EXPECT_EQ(state_.bStretchedPrevious, 1) << "Undo brings the flags back";
    Velmora_VIB_Free(slot1);
    Velmora_VIB_Free(before);
  }
  // Index 4 is "Cancel". The old image moves to hImagePrevious and hImage becomes an equal copy,
  // so this pointer stays valid for both checks; one commit takes the generation from 0 to 1.
  Velmora_VIB* current = state_.hImage;
  Application_Velmora_RestorePopupHandler(&root_, 4);
  EXPECT_EQ(state_.hImagePrevious, current);
  EXPECT_TRUE(SamePlanes(state_.hImage, current));
  EXPECT_EQ(state_.trackingGeneration, 1);
}

// A restore point that cannot be read leaves image, flags and slots alone
// apart from the one commit.
TEST_F(dataset, MissingRestorePointOnlyCommits) {
  Application_Velmora_Track_InvalidateAll(&root_);
  Application_Velmora_TrackingActivateOnLoadPopupHandler(&root_, 0);
  // Empties slot 3, the one that restore index 2 reads.
  WriteSlot(3, 0, {});
  state_.bStretched = 1;
  Velmora_VIB* current = state_.hImage;
  Application_Velmora_RestorePopupHandler(&root_, 2);
  EXPECT_EQ(state_.trackingGeneration, 1);
  EXPECT_EQ(state_.hImagePrevious, current);
  EXPECT_EQ(state_.bStretched, 1);
  // The commit carried every slot into generation 1 as it was: slot 3 stays empty and slot 4 still
  // links to 1, where a successful restore would have put data.
  EXPECT_EQ(Layout(1), (std::vector<int32_t>{0, 1, -1, 1, 1, 5}));
}

TEST_F(dataset, NoNoiseReductionEndsTrackingAndUndoResumesIt) {
  Application_Velmora_Track_InvalidateAll(&root_);
  // The Bayer answer is used because it also sets separate colour, which the end of tracking has
  // to clear and undo has to bring back.
  Application_Velmora_TrackingActivateOnLoadPopupHandler(&root_, 1);
  state_.bStretched = state_.bDeconvolved = 1;
  // Index 3 is "Cancel" and leaves tracking on. Index 2, "No noise reduction", ends it, clears the
  // stage flags and commits once, so a single undo returns to generation 0 with tracking on.
  Application_Velmora_StopTrackingHandler(&root_, 3);
  EXPECT_EQ(state_.bTracking, 1);
  Application_Velmora_StopTrackingHandler(&root_, 2);
  EXPECT_EQ(state_.bTracking, 0);
  EXPECT_EQ(state_.bStretched, 0);
  EXPECT_EQ(state_.bDeconvolved, 0);
  EXPECT_EQ(state_.bSeparateColor, 0);
  EXPECT_EQ(state_.trackingGeneration, 1);
  Application_Velmora_UndoRedo(&root_);
  EXPECT_EQ(state_.bTracking, 1);
  EXPECT_EQ(state_.bSeparateColor, 1);
  EXPECT_EQ(state_.trackingGeneration, 0);
}
