// The touch-up view's tap tools: every pen-down starts one undoable edit of
// the working mask, which the mode chosen in "SlS1" then carries out on the
// pen-down, the moves and the pen-up of the stroke.
#include <cstdlib>

#include "app/tool/tool_conventions.h"
#include "host/driver.h"
#include "tools/extract/extract.h"
#include "tools/extract/extract_forms.h"
#include "ui/widgets/selector.h"

namespace {

int32_t TapMode(TRELK_Root* root) {
  return Application_Velmora_Tool_Selected(root, VELMORA_EXTRACT_TOUCHUP_FORM, TRELK_OBJECT_ID("SlS1"));
}

// The working mask becomes the undo copy and a clone of it the working mask.
void BeginEdit(Velmora_OrbExtract_State& ed, int32_t x, int32_t y) {
  // One level of undo is kept: the older copy is freed first, then the working mask moves into its
  // place by pointer, so only the clone costs a new image.
  Velmora_VIB_Free(ed.hMaskEditorMaskPrevious);
  ed.hMaskEditorMaskPrevious = ed.hMaskEditorMask;
  ed.hMaskEditorMask = Velmora_VIB_Clone(ed.hMaskEditorMaskPrevious);
  const Velmora_VIB* before = ed.hMaskEditorMaskPrevious;
  // Sampled once per pen-down, before anything is drawn, so the whole stroke keeps one direction
  // even when it crosses its own pixels.
  ed.tapStartValue = before->red[Velmora_VIB_Index(before, x, y)];
}

}  // namespace

void Application_Velmora_OrbExtract_TapHandler(TRELK_Root* root, TRELK_Object*, int32_t x, int32_t y, int32_t button,
                                               int32_t eventType) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || std::abs(button) != 1) return;
  if (eventType != TRELK_EVENT_PENDOWN && eventType != TRELK_EVENT_PENUP && eventType != TRELK_EVENT_PENMOVE) return;
  Velmora_OrbExtract_State& ed = state->tools.OrbExtract;
  if (!ed.hMaskEditorMask) return;
  const Velmora_VIB* mask = ed.hMaskEditorMask;
  // Guards the pixel index in BeginEdit as well as the drawing. Events outside the mask are
  // dropped and leave tapPreviousX/Y at the last point inside.
  if (x < 0 || y < 0 || x >= mask->width || y >= mask->height) return;
  const bool down = eventType == TRELK_EVENT_PENDOWN, up = eventType == TRELK_EVENT_PENUP;
  ed.tapMode = TapMode(root);
  // The row extents are indexed by mask row, so they are usable only while their count equals the
  // mask's height.
  const bool lasso = ed.tapMode == VELMORA_TAP_LASSO && ed.lassoLeft && ed.lassoRows == mask->height;
  if (down) {
    ed.tapPreviousX = ed.tapStartX = x;
    ed.tapPreviousY = ed.tapStartY = y;
    // Left at the width and right at 0 marks a row as empty: on a 100 pixel wide mask, 100 and 0.
    if (lasso)
      for (int32_t r = 0; r < ed.lassoRows; ++r) ed.lassoLeft[r] = mask->width, ed.lassoRight[r] = 0;
    BeginEdit(ed, x, y);
  }
  // Read again because BeginEdit has swapped the masks: after a pen-down, the earlier pointer
  // refers to the undo copy.
  Velmora_VIB* m = ed.hMaskEditorMask;
  const Velmora_VIB* compare = state->hMaskEditorReference ? state->hMaskEditorReference : state->hImage;
  // A stroke starting on a 0 pixel sets pixels; one starting on any other value clears them.
  const bool set = ed.tapStartValue == 0;
  bool changed = true;
  // Draws from the previous point to this one and moves the previous point on. On a pen-down both
  // are equal, so the line is a single point.
  auto segment = [&](bool on, bool extents) {
    Velmora_Extract_DrawLine(m, ed.tapPreviousX, ed.tapPreviousY, x, y, on, extents ? ed.lassoLeft : nullptr,
                             extents ? ed.lassoRight : nullptr);
    ed.tapPreviousX = x;
    ed.tapPreviousY = y;
    if (!on) ed.bMaskEditorMaskFull = 0;
  };
  switch (ed.tapMode) {
    case VELMORA_TAP_BRIGHTER_FILL:
    case VELMORA_TAP_DARKER_FILL:
    case VELMORA_TAP_COLOUR_FILL:
    case VELMORA_TAP_LUMINANCE_FILL:
      if (!down) {
        changed = false;
        break;
      }
      HOST_Driver_Do("video", "Video_SetCursorWait", nullptr);
      // The full flag is handed over before it is reset, since the fill needs the state from
      // before this edit.
      if (ed.tapStartValue != 0) {
        Velmora_Extract_FloodFillOff(m, x, y, ed.bMaskEditorMaskFull != 0);
        ed.bMaskEditorMaskFull = 0;
      } else {
        Velmora_Extract_FloodFillOn(m, compare, x, y, ed.tapMode);
      }
      HOST_Driver_Do("video", "Video_SetCursorArrow", nullptr);
      break;
    case VELMORA_TAP_PEN:
    case VELMORA_TAP_ERASER:
      // The eraser clears whatever the start pixel was; the pen follows it.
      segment(ed.tapMode == VELMORA_TAP_PEN && set, false);
      break;
    case VELMORA_TAP_LINE:
      if (down) {
        Velmora_Extract_Put(m, x, y, set);
      } else if (up) {
        Velmora_Extract_DrawLine(m, ed.tapStartX, ed.tapStartY, x, y, set, nullptr, nullptr);
      } else {
        changed = false;
        break;
      }
      if (!set) ed.bMaskEditorMaskFull = 0;
      break;
    case VELMORA_TAP_LASSO:
      if (!lasso) {
        changed = false;
        break;
      }
      // On the pen-up the segment runs from the stroke's start to the release point, closing the
      // outline. It must come before the fill, which works from the extents it updates.
      if (up) {
        ed.tapPreviousX = ed.tapStartX;
        ed.tapPreviousY = ed.tapStartY;
      }
      segment(set, true);
      if (up) Velmora_Extract_LassoFill(m, ed.lassoLeft, ed.lassoRight, set);
      break;
    case VELMORA_TAP_GROW_BLOB:
    case VELMORA_TAP_SHRINK_BLOB:
      if (!down) {
        changed = false;
        break;
      }
      HOST_Driver_Do("video", "Video_SetCursorWait", nullptr);
      if (ed.tapMode == VELMORA_TAP_GROW_BLOB) {
        Velmora_Extract_GrowBlob(m, x, y, ed.bMaskEditorMaskFull != 0);
      } else {
        Velmora_Extract_ShrinkBlob(m, x, y, ed.bMaskEditorMaskFull != 0);
      }
      HOST_Driver_Do("video", "Video_SetCursorArrow", nullptr);
      break;
    default:
      changed = false;
      break;
  }
  if (changed) Application_Velmora_OrbExtract_RedrawView(root);
}
