// The commit and the Undo/Redo swap: what moves where, what is copied, and
// what the tracking files look like after a run of commits.
#include <gtest/gtest.h>

#include <cstring>

#include "app/undo/undo.h"
#include "tracking_fixture.h"
#include "ui/kit/trelk.h"

using namespace tracking_test;

namespace {

class undo_commit : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    root_.user_data = &state_;
  }
  void TearDown() override {
    for (Velmora_VIB* v : {state_.hImage, state_.hImagePrevious, state_.hMask, state_.hMaskPrevious})
      Velmora_VIB_Free(v);
    for (void* p : {static_cast<void*>(state_.fileName), static_cast<void*>(state_.fileNamePrevious),
                    static_cast<void*>(state_.hScreenStretchLUT), static_cast<void*>(state_.hScreenStretchLUTPrevious),
                    static_cast<void*>(state_.titleText)})
      std::free(p);
    Fixture::TearDown();
  }
  static char* Text(const char* s) { return strdup(s); }
  static uint8_t* Table(uint8_t fill) {
    uint8_t* t = static_cast<uint8_t*>(std::malloc(VELMORA_SCREEN_STRETCH_LUT_SIZE));
    std::memset(t, fill, VELMORA_SCREEN_STRETCH_LUT_SIZE);
    return t;
  }
  TRELK_Root root_{};
  Velmora_State state_{};
};

}  // namespace

// Commit, then Undo and Redo: each press swaps image, mask, name, the dataset
// flags, the display table and the generation, and two presses give back the
// committed state exactly.
TEST_F(undo_commit, CommitUndoRedoSwapEverything) {
  Velmora_VIB* a = Pattern(6, 5, 1);
  Velmora_VIB* b = Pattern(6, 5, 2);
  Velmora_Mask* maskA = Pattern(6, 5, 3);
  Velmora_Mask* maskB = Pattern(6, 5, 4);
  state_.hImage = a;
  state_.hMask = maskA;
  state_.fileName = Text("/data/a.fits");
  state_.hScreenStretchLUT = Table(7);
  state_.bScreenStretch = 1;
  state_.bStretched = 1;
  state_.bSeparateColor = 1;
  state_.sharedFilterLevel = 2.5f;
  state_.bMono = 1;
  state_.bRedo = 1;

  Application_Velmora_SetUndo(&state_, b, maskB, 0);
  EXPECT_EQ(state_.hImage, b);
  EXPECT_EQ(state_.hImagePrevious, a);
  EXPECT_EQ(state_.hMask, maskB);
  EXPECT_EQ(state_.hMaskPrevious, maskA);
  ASSERT_NE(state_.fileName, nullptr);
  EXPECT_NE(state_.fileName, state_.fileNamePrevious);
  EXPECT_STREQ(state_.fileName, "/data/a.fits");
  EXPECT_STREQ(state_.fileNamePrevious, "/data/a.fits");
  EXPECT_EQ(state_.trackingGeneration, 1);
  EXPECT_EQ(state_.bMono, 0) << "recomputed from the new image";
  EXPECT_EQ(state_.bMonoPrevious, 1);
  EXPECT_EQ(state_.bRedo, 0);
  ASSERT_NE(state_.hScreenStretchLUTPrevious, nullptr);
  EXPECT_NE(state_.hScreenStretchLUTPrevious, state_.hScreenStretchLUT);
  EXPECT_EQ(std::memcmp(state_.hScreenStretchLUTPrevious, state_.hScreenStretchLUT, VELMORA_SCREEN_STRETCH_LUT_SIZE),
            0);
  EXPECT_EQ(state_.bStretchedPrevious, 1);
  EXPECT_EQ(state_.bSeparateColorPrevious, 1);
  EXPECT_EQ(state_.sharedFilterLevelPrevious, 2.5f);

  // What the committing tool changes after its commit.
  state_.bStretched = 0;
  state_.sharedFilterLevel = 4.0f;
  std::free(state_.fileName);
  state_.fileName = Text("/data/b.tif");
  std::memset(state_.hScreenStretchLUT, 9, VELMORA_SCREEN_STRETCH_LUT_SIZE);
  state_.bScreenStretch = 0;
  state_.bTracking = 1;

  Application_Velmora_UndoRedo(&root_);
  EXPECT_EQ(state_.hImage, a);
  EXPECT_EQ(state_.hMask, maskA);
  EXPECT_STREQ(state_.fileName, "/data/a.fits");
  EXPECT_EQ(state_.bStretched, 1);
  EXPECT_EQ(state_.bMono, 1);
  EXPECT_EQ(state_.bTracking, 0);
  EXPECT_EQ(state_.sharedFilterLevel, 2.5f);
  EXPECT_EQ(state_.hScreenStretchLUT[123], 7);
  EXPECT_EQ(state_.bScreenStretch, 1);
  EXPECT_EQ(state_.trackingGeneration, 0);
  EXPECT_EQ(state_.bRedo, 1);

  Application_Velmora_UndoRedo(&root_);
  EXPECT_EQ(state_.hImage, b);
  EXPECT_EQ(state_.hMask, maskB);
  EXPECT_STREQ(state_.fileName, "/data/b.tif");
  EXPECT_EQ(state_.bStretched, 0);
  EXPECT_EQ(state_.bMono, 0);
  EXPECT_EQ(state_.bTracking, 1);
  EXPECT_EQ(state_.sharedFilterLevel, 4.0f);
  EXPECT_EQ(state_.hScreenStretchLUT[123], 9);
  EXPECT_EQ(state_.trackingGeneration, 1);
  EXPECT_EQ(state_.bRedo, 0);
  EXPECT_EQ(Log(), "Undo\nImage size is 6 x 5\nRedo\nImage size is 6 x 5\n");
}

// Without a new image or mask the commit keeps copies: the picture stays the
// same, the old previous ones are freed (the sanitizer build sees any leak).
TEST_F(undo_commit, CommitWithoutImageKeepsACopy) {
  state_.hImage = Pattern(4, 3, 1);
  state_.hImagePrevious = Pattern(4, 3, 9);
  state_.hMaskPrevious = Pattern(4, 3, 8);
  state_.bMono = 1;  // not recomputed without a new image
  Velmora_VIB* current = state_.hImage;
  Application_Velmora_SetUndo(&state_, nullptr, nullptr, 0);
  EXPECT_EQ(state_.hImagePrevious, current);
  EXPECT_NE(state_.hImage, current);
  EXPECT_TRUE(SamePlanes(state_.hImage, current));
  EXPECT_EQ(state_.hMask, nullptr);
  EXPECT_EQ(state_.hMaskPrevious, nullptr);
  EXPECT_EQ(state_.bMono, 1);
  EXPECT_EQ(state_.trackingGeneration, 1);
  // Without a previous image Undo swaps no image, flags or generation.
  Velmora_VIB_Free(state_.hImagePrevious);
  state_.hImagePrevious = nullptr;
  Application_Velmora_UndoRedo(&root_);
  EXPECT_EQ(state_.trackingGeneration, 1);
  EXPECT_EQ(state_.bRedo, 0);
}

TEST_F(undo_commit, MonoMeansEqualPlanesEverywhere) {
  Velmora_VIB* grey = Pattern(7, 4, 2);
  std::memcpy(grey->green, grey->red, Velmora_VIB_PlaneSamples(grey) * sizeof(Velmora_VIB_Sample));
  std::memcpy(grey->blue, grey->red, Velmora_VIB_PlaneSamples(grey) * sizeof(Velmora_VIB_Sample));
  EXPECT_EQ(Velmora_Undo_IsMono(grey), 1);
  Application_Velmora_SetUndo(&state_, grey, nullptr, 0);
  EXPECT_EQ(state_.bMono, 1);
  Velmora_VIB* almost = Velmora_VIB_Clone(grey);
  almost->blue[Velmora_VIB_Index(almost, 6, 3)] += 1;
  Application_Velmora_SetUndo(&state_, almost, nullptr, 0);
  EXPECT_EQ(state_.bMono, 0);
  Velmora_VIB* empty = Velmora_VIB_NewNoClear(0, 3);
  EXPECT_EQ(Velmora_Undo_IsMono(empty), 1);
  Velmora_VIB_Free(empty);
}

// Ten commits in a row with tracking on: every slot of the current generation
// is, byte for byte, what it was after activation (links as links, data
// never decoded and re-encoded); a slot the committing tool writes itself is
// left for it; with tracking off no file changes.
TEST_F(undo_commit, TenCommitsCarrySlotsBitIdentical) {
  Velmora_VIB* data = Pattern(40, 30, 5);
  Application_Velmora_Track_SaveRGB(nullptr, 1, 0, data);
  Velmora_VIB* colour = Pattern(40, 30, 6);
  Application_Velmora_Track_SaveRGB(nullptr, 5, 0, colour);
  for (int slot : {2, 3, 4}) Application_Velmora_TrackIDLink_Set(nullptr, 1, 0, slot);
  Application_Velmora_TrackIDLink_Set(nullptr, 5, 0, 6);
  std::vector<std::vector<unsigned char>> initial(7);
  for (int slot = 1; slot <= 6; ++slot) initial[size_t(slot)] = SlotBytes(slot, 0);
  state_.hImage = Pattern(40, 30, 7);
  state_.bTracking = 1;
  for (int k = 0; k < 10; ++k) {
    Application_Velmora_SetUndo(&state_, nullptr, nullptr, 0);
    for (int slot = 1; slot <= 6; ++slot)
      ASSERT_EQ(SlotBytes(slot, state_.trackingGeneration), initial[size_t(slot)])
          << "commit " << k << " slot " << slot;
  }
  // Slot 4 written by the tool itself: the commit leaves the new generation's file.
  WriteSlot(4, 1 - state_.trackingGeneration, Int32s({3}));
  Application_Velmora_SetUndo(&state_, nullptr, nullptr, VELMORA_TRACK_SLOT4);
  EXPECT_EQ(SlotBytes(4, state_.trackingGeneration), Int32s({3}));
  EXPECT_EQ(SlotBytes(3, state_.trackingGeneration), initial[3]);

  state_.bTracking = 0;
  const std::vector<unsigned char> before0 = SlotBytes(1, 0), before1 = SlotBytes(1, 1);
  WriteSlot(2, 1 - state_.trackingGeneration, Int32s({6}));
  Application_Velmora_SetUndo(&state_, nullptr, nullptr, 0);
  EXPECT_EQ(SlotBytes(2, state_.trackingGeneration), Int32s({6}));
  EXPECT_EQ(SlotBytes(1, 0), before0);
  EXPECT_EQ(SlotBytes(1, 1), before1);
  EXPECT_TRUE(Messages().empty());
  Velmora_VIB_Free(data);
  Velmora_VIB_Free(colour);
}
