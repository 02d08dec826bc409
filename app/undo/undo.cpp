// The commit and the Undo/Redo swap.
#include "app/undo/undo.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "app/log/log.h"
#include "app/main_form/main_form.h"
#include "app/tracking/tracking.h"
#include "app/tracking/tracking_folder.h"
#include "host/driver.h"
#include "host/kernel.h"
#include "ui/kit/trelk.h"
#include "ui/widgets/button.h"

namespace {

// The carry-forward order of the slots.
constexpr int kCarryOrder[kVelmora_TrackSlots] = {4, 2, 3, 1, 5, 6};

// Null as soon as one link is missing: no root, no root object, no "MFrm" under it, or no such id
// under that.
TRELK_Object* MainObject(TRELK_Root* root, uint32_t id) {
  if (!root || !root->root_object) return nullptr;
  TRELK_Object* main = TRELK_Object_GetHandle(root, root->root_object, TRELK_OBJECT_ID("MFrm"));
  return main ? TRELK_Object_GetHandle(root, main, id) : nullptr;
}

// The copy comes from malloc because DropBlock, Keep and the rollback release names with
// std::free. A null name stays null. Velmora_VIB_OutOfMemory must not return here, or the memcpy
// would write through a null pointer.
char* CopyText(const char* text) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (!copy) Velmora_VIB_OutOfMemory();
  std::memcpy(copy, text, n);
  return copy;
}

// As CopyText, but for a table of fixed size: the source must hold VELMORA_SCREEN_STRETCH_LUT_SIZE
// bytes.
uint8_t* CopyTable(const uint8_t* table) {
  if (!table) return nullptr;
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(VELMORA_SCREEN_STRETCH_LUT_SIZE));
  if (!copy) Velmora_VIB_OutOfMemory();
  std::memcpy(copy, table, VELMORA_SCREEN_STRETCH_LUT_SIZE);
  return copy;
}

// A commit made by a job whose kit parts are still to be done.
std::atomic<bool> g_showPending{false};

// The kit's parts of a commit: title, caption, lights, the log of the active
// form's parameters.
void ShowCommit(TRELK_Root* root) {
  // Reads the State as it stands, so it may run only once the commit's fields are all set.
  Application_Velmora_UpdateStatusMessage(root);
  Application_Velmora_SetUndoLabel(root);
  Application_Velmora_MainForm_LightButtons(root, 0);
  Application_Velmora_Log_LogParameters(root, root->active_object ? root->active_object->id : 0);
}

// The open transaction's record, or null.
Velmora_UndoTransaction::Saved* g_open = nullptr;

// What a commit drops: freed at once, or at the open transaction's Keep.
void DropImage(Velmora_VIB* image);
// Declared ahead because the bodies append to the lists of Saved, which is not yet a complete type
// here.
void DropBlock(void* block);

// The kit root whose state block this is, or null (no kit: nothing to show).
TRELK_Root* RootOf(const Velmora_State* state) { return g_hTRELK && g_hTRELK->user_data == state ? g_hTRELK : nullptr; }

}  // namespace

// The State's fields a commit changes, as they were when the transaction
// began, and what the commits since have dropped and been handed.
struct Velmora_UndoTransaction::Saved {
  Velmora_VIB* image;
  Velmora_VIB* imagePrevious;
  Velmora_Mask* mask;
  Velmora_Mask* maskPrevious;
  // In every pair, index 0 holds the current value and index 1 the previous one.
  uint8_t stretched[2], deconvolved[2], mono[2], separateColor[2], tracking[2], screenStretch[2], redo, bayer;
  float sharedFilterLevel[2];
  int32_t trackingGeneration;
  char* fileName[2];
  uint8_t* table[2];
  int32_t cropPersistent[6], autodevPersistent[6];
  // The dropped lists may hold both what the State had at the start and what the commits made; the
  // destructor tells them apart by pointer. Each SetUndo adds at most two entries to a list, so
  // the 16 places reserved last for eight commits without a new allocation.
  std::vector<Velmora_VIB*> droppedImages, handed;
  std::vector<void*> droppedBlocks;
};

namespace {

// Needs an open transaction; SetUndo tests g_open before calling. Images listed here are not freed
// by a rollback, so they remain the caller's.
void Adopt(Velmora_VIB* image) { g_open->handed.push_back(image); }

// While a transaction is open the image may be one that the rollback has to put back, so it is
// only listed and its memory stays valid.
void DropImage(Velmora_VIB* image) {
  if (!image) return;
  if (g_open) g_open->droppedImages.push_back(image);
  else Velmora_VIB_Free(image);
}

void DropBlock(void* block) {
  if (!block) return;
  if (g_open) g_open->droppedBlocks.push_back(block);
  else std::free(block);
}

// Compares addresses, not contents. A null p would match a null entry, so the callers rule out
// null first.
bool Among(const void* p, std::initializer_list<const void*> list) {
  for (const void* q : list)
    if (p == q) return true;
  return false;
}

}  // namespace

// Records the State and makes this the open transaction. g_open is a single pointer, so
// transactions must not overlap.
Velmora_UndoTransaction::Velmora_UndoTransaction(Velmora_State* state) : state_(state), saved_(nullptr) {
  // Held until the lists' room is had: a constructor that gives up runs no
  // destructor.
  std::unique_ptr<Saved> held(new Saved{});
  Saved& v = *held;
  const Velmora_State& s = *state;
  // Only the pointers are recorded, not what they point to. A rollback brings back the same
  // objects, so their contents must not be changed in place meanwhile.
  v.image = s.hImage, v.imagePrevious = s.hImagePrevious, v.mask = s.hMask, v.maskPrevious = s.hMaskPrevious;
  v.stretched[0] = s.bStretched, v.stretched[1] = s.bStretchedPrevious;
  v.deconvolved[0] = s.bDeconvolved, v.deconvolved[1] = s.bDeconvolvedPrevious;
  v.mono[0] = s.bMono, v.mono[1] = s.bMonoPrevious;
  v.separateColor[0] = s.bSeparateColor, v.separateColor[1] = s.bSeparateColorPrevious;
  v.tracking[0] = s.bTracking, v.tracking[1] = s.bTrackingPrevious;
  v.screenStretch[0] = s.bScreenStretch, v.screenStretch[1] = s.bScreenStretchPrevious;
  v.redo = s.bRedo;
  v.bayer = s.bBayerUnbalanced;
  v.sharedFilterLevel[0] = s.sharedFilterLevel, v.sharedFilterLevel[1] = s.sharedFilterLevelPrevious;
  v.trackingGeneration = s.trackingGeneration;
  v.fileName[0] = s.fileName, v.fileName[1] = s.fileNamePrevious;
  v.table[0] = s.hScreenStretchLUT, v.table[1] = s.hScreenStretchLUTPrevious;
  // SetUndo does not touch these two arrays or bBayerUnbalanced; they are recorded so that a
  // change made elsewhere during the transaction is taken back too.
  std::memcpy(v.cropPersistent, s.cropPersistent, sizeof v.cropPersistent);
  std::memcpy(v.autodevPersistent, s.autodevPersistent, sizeof v.autodevPersistent);
  // Room for what the commits drop and are handed, so that keeping a record
  // of them cannot itself fail on the way.
  v.droppedImages.reserve(16), v.handed.reserve(16), v.droppedBlocks.reserve(16);
  saved_ = held.release();
  g_open = saved_;
  Application_Velmora_Track_HoldBack();
}

// With hImagePrevious null, UndoRedo no longer swaps images or flips bRedo. The previous name and
// table are left in place.
void Application_Velmora_Undo_FreePrevious(Velmora_State* state) {
  // A commit that may still be taken back keeps the pair until it is kept.
  if (g_open) return;
  for (Velmora_VIB** previous : {&state->hImagePrevious, &state->hMaskPrevious}) {
    Velmora_VIB_Free(*previous);
    *previous = nullptr;
  }
}

// Makes the commits final. Clearing saved_ at the end turns the destructor into a no-op, and a
// second Keep returns at once.
void Velmora_UndoTransaction::Keep() {
  if (!saved_) return;
  g_open = nullptr;
  Application_Velmora_Track_DropHeldBack();
  for (Velmora_VIB* image : saved_->droppedImages) Velmora_VIB_Free(image);
  for (void* block : saved_->droppedBlocks) std::free(block);
  delete saved_;
  saved_ = nullptr;
}

// Rolls back unless Keep ran. Example: the State had image A and previous B, and a commit without
// a new image made the clone C. The State now holds C and A, with B on the dropped list. C is
// freed, and A and B go back to their places. Had the caller handed in C, it would not be freed.
Velmora_UndoTransaction::~Velmora_UndoTransaction() {
  if (!saved_) return;
  g_open = nullptr;
  Application_Velmora_Track_PutBack();
  // A display update still waiting would announce a commit that is being taken back.
  g_showPending = false;
  const Saved& v = *saved_;
  Velmora_State& s = *state_;
  // True only for images the commits allocated themselves: not null, not one of the four recorded
  // at the start, and not handed in by a caller.
  auto mine = [&](const void* p) {
    if (!p || Among(p, {v.image, v.imagePrevious, v.mask, v.maskPrevious})) return false;
    for (const Velmora_VIB* h : v.handed)
      if (p == h) return false;
    return true;
  };
  // What the commits made: in the State now, or dropped again by a later
  // commit (each freed once; nothing is allocated on this way out).
  Velmora_VIB* const current[4] = {s.hImage, s.hImagePrevious, s.hMask, s.hMaskPrevious};
  // Treats the State's four pointers and the dropped list as one sequence without building a new
  // list: with two dropped images, i runs 0 to 5 and i = 4 is droppedImages[0].
  auto candidate = [&](size_t i) { return i < 4 ? current[i] : v.droppedImages[i - 4]; };
  const size_t candidates = 4 + v.droppedImages.size();
  for (size_t i = 0; i < candidates; ++i) {
    Velmora_VIB* image = candidate(i);
    // Starts out true for an image that must not be freed, so one flag covers both reasons to skip
    // it.
    bool twice = !mine(image);
    for (size_t j = 0; j < i && !twice; ++j) twice = candidate(j) == image;
    if (!twice) Velmora_VIB_Free(image);
  }
  for (void* block : {static_cast<void*>(s.fileName), static_cast<void*>(s.fileNamePrevious),
                      static_cast<void*>(s.hScreenStretchLUT), static_cast<void*>(s.hScreenStretchLUTPrevious)})
    if (block && !Among(block, {v.fileName[0], v.fileName[1], v.table[0], v.table[1]})) std::free(block);
  for (void* block : v.droppedBlocks)
    if (!Among(block, {v.fileName[0], v.fileName[1], v.table[0], v.table[1]})) std::free(block);
  // Must follow the loops above, which find what to free through the State's own pointers.
  s.hImage = v.image, s.hImagePrevious = v.imagePrevious, s.hMask = v.mask, s.hMaskPrevious = v.maskPrevious;
  s.bStretched = v.stretched[0], s.bStretchedPrevious = v.stretched[1];
  s.bDeconvolved = v.deconvolved[0], s.bDeconvolvedPrevious = v.deconvolved[1];
  s.bMono = v.mono[0], s.bMonoPrevious = v.mono[1];
  s.bSeparateColor = v.separateColor[0], s.bSeparateColorPrevious = v.separateColor[1];
  s.bTracking = v.tracking[0], s.bTrackingPrevious = v.tracking[1];
  s.bScreenStretch = v.screenStretch[0], s.bScreenStretchPrevious = v.screenStretch[1];
  s.bRedo = v.redo;
  s.bBayerUnbalanced = v.bayer;
  s.sharedFilterLevel = v.sharedFilterLevel[0], s.sharedFilterLevelPrevious = v.sharedFilterLevel[1];
  s.trackingGeneration = v.trackingGeneration;
  s.fileName = v.fileName[0], s.fileNamePrevious = v.fileName[1];
  s.hScreenStretchLUT = v.table[0], s.hScreenStretchLUTPrevious = v.table[1];
  std::memcpy(s.cropPersistent, v.cropPersistent, sizeof v.cropPersistent);
  std::memcpy(s.autodevPersistent, v.autodevPersistent, sizeof v.autodevPersistent);
  delete saved_;
}

// Entry 0 is a filler so that slots 1 to 6 index directly; any other slot gives no bit.
int32_t Velmora_TrackSlotBitOf(int slot) {
  static const int32_t kBits[7] = {0,
                                   VELMORA_TRACK_SLOT1,
                                   VELMORA_TRACK_SLOT2,
                                   VELMORA_TRACK_SLOT3,
                                   VELMORA_TRACK_SLOT4,
                                   VELMORA_TRACK_SLOT5,
                                   VELMORA_TRACK_SLOT6};
  return slot >= 1 && slot <= 6 ? kBits[slot] : 0;
}

// Exact comparison of every pixel within the width, ending at the first difference. An image with
// no pixels counts as mono. The image must not be null.
uint8_t Velmora_Undo_IsMono(const Velmora_VIB* image) {
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      if (image->red[i] != image->green[i] || image->red[i] != image->blue[i]) return 0;
    }
  return 1;
}

// Moves current to previous and drops the old previous: with A current and P previous, committing
// N leaves N current and A previous. The State takes over image and mask; a null one means the
// current one carries on as a clone. A bit set in trackMask keeps that slot from being carried
// forward.
void Application_Velmora_SetUndo(Velmora_State* state, Velmora_VIB* image, Velmora_Mask* mask, int32_t trackMask) {
  if (!state) return;
  TRELK_Root* root = RootOf(state);
  const bool job = HOST_Kernel_IsOnNonUIThread() != 0;
  // What can fail comes first, held until the State takes it: the copies of
  // the image and mask that become current, of the name and of the table,
  // then the tracking files of the new generation (kept aside by an open
  // transaction). The State changes only once nothing more can fail.
  Velmora_VIB_Held imageCopy(!image && state->hImage ? Velmora_VIB_Clone(state->hImage) : nullptr);
  Velmora_VIB_Held maskCopy(!mask && state->hMask ? Velmora_VIB_Clone(state->hMask) : nullptr);
  Velmora_VIB_HeldBlock name(CopyText(state->fileName));
  Velmora_VIB_HeldBlock table(CopyTable(state->hScreenStretchLUT));
  const int previousGeneration = state->trackingGeneration;
  // The two generations alternate: 1 goes to 0, and any other value to 1.
  const int generation = previousGeneration == 1 ? 0 : 1;
  if (state->bTracking) {
    for (int slot : kCarryOrder)
      if (!(trackMask & Velmora_TrackSlotBitOf(slot)))
        Application_Velmora_Track_CarryForward(root, slot, previousGeneration, generation);
  }
  if (root && !job) HOST_Driver_Do("video", "Video_SetCursorWait", nullptr);

  // Must be saved before bMono is worked out again for a new image below; without a new image
  // bMono keeps its value.
  state->bMonoPrevious = state->bMono;
  state->bTrackingPrevious = state->bTracking;
  state->trackingGeneration = generation;

  DropImage(state->hImagePrevious);
  state->hImagePrevious = state->hImage;
  if (image) {
    if (g_open) Adopt(image);
    state->hImage = image;
    state->bMono = Velmora_Undo_IsMono(image);
  } else {
    // The original becomes the previous image and the clone the current one, so later edits in
    // place cannot reach the undo image.
    state->hImage = imageCopy.Take();
  }

  DropImage(state->hMaskPrevious);
  state->hMaskPrevious = state->hMask;
  if (mask && g_open) Adopt(mask);
  state->hMask = mask ? mask : static_cast<Velmora_Mask*>(maskCopy.Take());

  DropBlock(state->fileNamePrevious);
  state->fileNamePrevious = state->fileName;
  state->fileName = static_cast<char*>(name.Take());

  DropBlock(state->hScreenStretchLUTPrevious);
  // The other way round from the name: the copy becomes the previous table and the current pointer
  // stays the same.
  state->hScreenStretchLUTPrevious = static_cast<uint8_t*>(table.Take());
  state->bScreenStretchPrevious = state->bScreenStretch;

  // After a new commit the previous state is the older one again, so the button has to offer Undo.
  state->bRedo = 0;
  state->bStretchedPrevious = state->bStretched;
  state->bDeconvolvedPrevious = state->bDeconvolved;
  state->bSeparateColorPrevious = state->bSeparateColor;
  state->sharedFilterLevelPrevious = state->sharedFilterLevel;

  if (!root) return;
  // A job leaves the kit alone; the flag hands the display work to
  // Application_Velmora_SetUndo_ShowPending.
  if (job) {
    g_showPending = true;
    return;
  }
  ShowCommit(root);
  HOST_Driver_Do("video", "Video_SetCursorArrow", nullptr);
}

void Application_Velmora_SetUndo_ShowPending(TRELK_Root* root) {
  // The exchange reads and clears the flag in one step, so several job commits in a row lead to
  // one update. Without a root the flag stays set for a later call.
  if (root && g_showPending.exchange(false)) ShowCommit(root);
}

void Application_Velmora_SetUndoLabel(TRELK_Root* root) {
  const Velmora_State* state = Application_Velmora_GetState(root);
  TRELK_Object* button = MainObject(root, TRELK_OBJECT_ID("BtUn"));
  if (!state || !button) return;
  TRELK_Button_SetCaption(root, button, state->bRedo ? "Redo" : "Undo");
}

// One routine serves both directions, since it only swaps current and previous: a second call
// restores what the first one changed.
void Application_Velmora_UndoRedo(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  // Written before bRedo flips, while the flag still names the action being carried out.
  Application_Velmora_Log_LogToFile(state->bRedo ? "Redo\n" : "Undo\n");
  // Kept in a variable because the swap changes hImagePrevious, and the flags further down must
  // follow the same decision as the images.
  const bool images = state->hImagePrevious != nullptr;
  if (images) {
    std::swap(state->hImage, state->hImagePrevious);
    state->bRedo = state->bRedo ? 0 : 1;
  }
  if (state->hMaskPrevious) std::swap(state->hMask, state->hMaskPrevious);
  if (state->fileNamePrevious) std::swap(state->fileName, state->fileNamePrevious);
  if (images) {
    std::swap(state->bMono, state->bMonoPrevious);
    std::swap(state->bStretched, state->bStretchedPrevious);
    std::swap(state->bDeconvolved, state->bDeconvolvedPrevious);
    std::swap(state->bSeparateColor, state->bSeparateColorPrevious);
    std::swap(state->sharedFilterLevel, state->sharedFilterLevelPrevious);
    std::swap(state->bTracking, state->bTrackingPrevious);
    // Flipped, not swapped, as there is no stored previous generation; this matches how SetUndo
    // alternates them, so the tracking files follow the image.
    state->trackingGeneration = state->trackingGeneration == 1 ? 0 : 1;
  }
  if (state->hScreenStretchLUTPrevious) {
    std::swap(state->hScreenStretchLUT, state->hScreenStretchLUTPrevious);
    std::swap(state->bScreenStretch, state->bScreenStretchPrevious);
  }
  Application_Velmora_SetUndoLabel(root);
  Application_Velmora_UpdateStatusMessage(root);
  Application_Velmora_MainForm_LightButtons(root, 0);
  Application_Velmora_Log_ImageSize(state->hImage);
  if (TRELK_Object* main =
          root->root_object ? TRELK_Object_GetHandle(root, root->root_object, TRELK_OBJECT_ID("MFrm")) : nullptr) {
    TRELK_Event draw = TRELK_Event_Make(main, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
    TRELK_Event_Enqueue(root, &draw);
  }
}
