#include "app/main_form/mirror_job.h"

#include <new>

#include "app/job/job.h"
#include "app/state/state.h"
#include "app/tool/memory_check.h"
#include "app/tool/progress_job.h"
#include "app/tracking/tracking.h"
#include "host/driver.h"
#include "host/kernel.h"
#include "image/geometry/mirror.h"
#include "ui/kit/form.h"
#include "ui/popups/popup.h"
#include "ui/widgets/picture_view.h"

namespace {

const char kTrackingLeftOutText[] =
    "There was not enough memory to mirror all of the Tracking information. The image has been mirrored; the "
    "Tracking information that could not be mirrored has been left out. Please close other programs to keep "
    "Tracking complete.";

// Set on the UI thread before the job starts, read and written by the job
// only while it runs, emptied on the UI thread at its end.
struct MirrorWork {
  TRELK_Root* root;
  bool horizontal;
  bool tracking;       // bTracking or bTrackingPrevious at the press
  uint64_t slotBytes;  // a slot's load: three planes of the image's geometry
  Velmora_VIB* image;  // the State's images: the job's alone while it runs
  Velmora_Mask* mask;
  Velmora_VIB* imagePrevious;
  Velmora_Mask* maskPrevious;
  bool slotsLeftOut;  // the memory for a slot ran out: it and the data slots after it were emptied
};
MirrorWork g_mirror;

void MirrorOne(Velmora_VIB* image, bool horizontal) {
  if (horizontal) Velmora_VIB_MirrorHorizontalInPlace(image);
  else Velmora_VIB_MirrorVerticalInPlace(image);
}

// Generation 0 then 1, slots 1 .. 6: a link is written again as it is, data
// is loaded as stored, mirrored and stored again in its place. When a slot's
// load would not fit in memory that slot and every data slot after it are
// emptied (left out, which every reader of a slot copes with) instead of
// staying unmirrored beside a mirrored image; links stay. So is a slot whose
// check, load or save gives up on a failed allocation.
void MirrorSlots(TRELK_Root* root, MirrorWork* work, Velmora_State* state, int32_t* step, int32_t steps) {
  for (int generation = 0; generation <= 1; ++generation)
    for (int slot = 1; slot <= kVelmora_TrackSlots; ++slot) {
      Application_Velmora_ThreadStatus(state, ++*step, steps);
      const int32_t link = Application_Velmora_TrackIDLink_Get(root, slot, generation);
      if (link != -1 && link != 0) {
        Application_Velmora_TrackIDLink_Set(root, link, generation, slot);
        continue;
      }
      // The slot is mirrored whole or left out: a check, a load or a save
      // that fails on an allocation empties it (and the data slots after it).
      try {
        if (!work->slotsLeftOut && !HOST_Kernel_MemoryFits(work->slotBytes)) work->slotsLeftOut = true;
        if (!work->slotsLeftOut) {
          const Velmora_VIB_Held stored(Application_Velmora_Track_Load(root, slot, generation));
          if (!stored.get()) continue;
          MirrorOne(stored.get(), work->horizontal);
          Application_Velmora_Track_Save(root, slot, generation, stored.get());
          continue;
        }
      } catch (const std::bad_alloc&) {
        work->slotsLeftOut = true;
        Application_Velmora_Track_Invalidate(root, slot, generation);
        continue;
      }
      if (link == 0) Application_Velmora_Track_Invalidate(root, slot, generation);
    }
}

void MirrorJob(void* argument) {
  auto* state = static_cast<Velmora_State*>(argument);
  MirrorWork* work = &g_mirror;
  const int32_t steps = 4 + (work->tracking ? 2 * kVelmora_TrackSlots : 0);
  int32_t step = 0;
  Application_Velmora_ThreadStatus(state, step, steps);
  MirrorOne(work->image, work->horizontal);
  MirrorOne(work->mask, work->horizontal);
  step = 2;
  if (work->tracking) MirrorSlots(work->root, work, state, &step, steps);
  MirrorOne(work->imagePrevious, work->horizontal);
  MirrorOne(work->maskPrevious, work->horizontal);
  Application_Velmora_ThreadStatus(state, steps, steps);
}

// The images back to the window: the view may draw the image again; the
// cursor, the redraw and, when slots were left out, the popup that says so.
void GiveBack(TRELK_Root* root) {
  const MirrorWork work = g_mirror;
  g_mirror = MirrorWork{};
  TRELK_VelmoraPictureView_SetImageInUse(nullptr);
  HOST_Driver_Do("video", "Video_SetCursorArrow", nullptr);
  if (TRELK_Object* main = TRELK_Object_GetHandle(root, root->root_object, TRELK_OBJECT_ID("MFrm")))
    if (TRELK_Object* view = TRELK_Object_GetHandle(root, main, TRELK_OBJECT_ID("View"))) {
      TRELK_Event draw = TRELK_Event_Make(view, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
      TRELK_Event_Enqueue(root, &draw);
    }
  if (work.slotsLeftOut)
    TRELK_Form_Popup(root, "Not enough memory", kTrackingLeftOutText, TRELK_POPUP_ICON_ALERT, nullptr, 1, "OK");
}

}  // namespace

void Application_Velmora_Mirror(TRELK_Root* root, bool horizontal) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || HOST_Kernel_IsNonUIThreadRunning() || !state->bReadyForNextUIThread) return;
  const bool tracking = state->bTracking || state->bTrackingPrevious;
  const uint64_t slotBytes = tracking ? Velmora_Tool_ImageBytes(state->hImage) : 0;
  if (!Application_Velmora_Tool_MemoryFits(root, slotBytes)) return;
  g_mirror = MirrorWork{
      root, horizontal, tracking, slotBytes, state->hImage, state->hMask, state->hImagePrevious, state->hMaskPrevious,
      false};
  // The State keeps its images, so the form, its buttons and its title stay
  // as they are; only the view must not read the image or its mask while
  // they change. It is let go at the job's end, once the progress popup has
  // closed: a view drawn late under the popup would draw over it.
  TRELK_VelmoraPictureView_SetImageInUse(state->hImage);
  HOST_Driver_Do("video", "Video_SetCursorWait", nullptr);
  if (!Application_Velmora_Tool_StartProgressJob(root, MirrorJob, nullptr, VELMORA_JOB_MIRROR, nullptr, 0)) {
    // Not started: mirrored here, as the job would.
    MirrorJob(state);
    GiveBack(root);
  }
}

void Application_Velmora_Mirror_Complete(TRELK_Root* root) {
  Application_Velmora_Tool_EndProgressJob(root);
  if (g_mirror.root == root) GiveBack(root);
}
