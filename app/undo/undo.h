// The one level of undo. Every operation that changes the working image ends
// in one commit (Application_Velmora_SetUndo): the current image, mask, name,
// flags and display table become the "previous" ones, the new ones become
// current, the tracking generation advances and the slots the operation does
// not write itself are carried into the new generation. The main form's
// Undo/Redo button then swaps current and previous back and forth without
// copying anything.
#pragma once

#include <cstdint>

#include "app/state/state.h"

struct TRELK_Root;

// Tracking slots a committing operation writes into the new generation itself
// (so the commit does not carry their old content forward).
enum Velmora_TrackSlotBit : int32_t {
  VELMORA_TRACK_SLOT2 = 1,
  VELMORA_TRACK_SLOT3 = 2,
  VELMORA_TRACK_SLOT4 = 4,
  VELMORA_TRACK_SLOT1 = 8,
  VELMORA_TRACK_SLOT5 = 16,
  VELMORA_TRACK_SLOT6 = 32,
  VELMORA_TRACK_ALL = 63,  // the geometry tools
};

// The bit of a slot (1..6), 0 for anything else.
int32_t Velmora_TrackSlotBitOf(int slot);

// Commits: `image` (or, when null, a copy of the current image) and `mask`
// (or a copy of the current mask, or none) become current and pass to the
// State; the images that were previous are freed. Runs on the UI thread with
// no job working on the images, or as a job that owns the State's images (a
// tool's Keep, app/tool/keep_job.h). The kit's parts (cursor, title, undo
// caption, button lights, the active form's parameters in the log) are done
// when the kit root exists: at once on the UI thread, from a job by the next
// ShowPending.
void Application_Velmora_SetUndo(Velmora_State* state, Velmora_VIB* image, Velmora_Mask* mask, int32_t trackMask);
// A commit that can be taken back as a whole. While one is open, the
// commits keep what they drop (the previous images, mask, name and display
// table) and the tracking files they replace; Keep frees and removes those.
// One that ends without Keep (an allocation failed on the way, and a give-up
// scope's throw passes its destructor) puts back the State's image, mask,
// undo pair, name, display table, dataset flags and tracking generation as
// they were at its start, and the tracking files; it frees what the commits
// had made (copies of the image and mask, names, tables), but not the images
// handed to them: those stay their caller's (a tool's result stays the
// tool's). One at a time.
class Velmora_UndoTransaction {
 public:
  explicit Velmora_UndoTransaction(Velmora_State* state);
  ~Velmora_UndoTransaction();
  Velmora_UndoTransaction(const Velmora_UndoTransaction&) = delete;
  Velmora_UndoTransaction& operator=(const Velmora_UndoTransaction&) = delete;
  void Keep();

  struct Saved;

 private:
  Velmora_State* state_;
  Saved* saved_;
};

// Frees the previous image and mask now (room for a commit that needs it),
// unless a transaction is open: that keeps them until its Keep, so that a
// commit taken back gives the undo pair back whole.
void Application_Velmora_Undo_FreePrevious(Velmora_State* state);

// On the UI thread once the job has ended (the form whose parameters are
// logged active again): the kit's parts of the commits a job made, once.
// Nothing when no job committed.
void Application_Velmora_SetUndo_ShowPending(TRELK_Root* root);

// "MFrm"/"BtUn" reads "Redo" while bRedo is set, else "Undo".
void Application_Velmora_SetUndoLabel(TRELK_Root* root);

// The Undo/Redo button: logs "Undo" or "Redo", swaps image, mask, name, the
// dataset flags and the tracking generation (when there is a previous image)
// and the display tables with their previous copies, then refreshes the
// caption, title, button lights and main view and logs the image size.
void Application_Velmora_UndoRedo(TRELK_Root* root);

// 1 when red, green and blue are equal at every pixel (no pixels: 1).
uint8_t Velmora_Undo_IsMono(const Velmora_VIB* image);
