// Level bars: a track, the value text, and two exclusive-or panels split at
// the level by the level layout's grid line, so the text stays readable on
// the filled and on the empty part.
#include "ui/widgets/level_bar.h"

#include <cstring>

#include "ui/text/label.h"
#include "ui/widgets/containers.h"
#include "ui/widgets/level_setter.h"

TRELK_LevelBar* TRELK_LevelBar_Record(TRELK_Object* bar) {
  if (!bar || bar->type != TRELK_TYPE_LEVELBAR) return nullptr;
  return static_cast<TRELK_LevelBar*>(bar->type_data);
}

TRELK_Object* TRELK_LevelBar_New(TRELK_Root* root, TRELK_Object* parent, const char* text, uint32_t maximum) {
  TRELK_Object* bar = TRELK_Object_Construct(root, parent);
  bar->type = TRELK_TYPE_LEVELBAR;
  bar->handler = TRELK_LevelBar_HandleEvent;
  // The bar takes no focus itself; in a level setter, the setter object carries these flags.
  bar->focus_scope = bar->focusable = bar->badge = 0;
  TRELK_Object_CopyParentRectangle(bar);
  auto* lb = static_cast<TRELK_LevelBar*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_LevelBar)));
  bar->type_data = lb;
  // The frame, label and panels are given addresses of colour slots, not colour values, and the
  // record keeps a pointer into the root's table.
  uint32_t* c = root->colours[0];
  lb->scheme = c;

  lb->content = TRELK_Frame_New(root, bar, 0, &c[0], &c[0]);
  TRELK_Object* track = TRELK_Layout_Container_NewPlain(root, lb->content, 4);
  lb->track_panel = TRELK_Panel_New(root, track, &c[42], 0);
  TRELK_Panel_SetSecondaryColor(root, lb->track_panel, &c[44]);
  lb->level_layout = TRELK_Layout_Container_NewPlain(root, lb->content, 4);
  lb->label = TRELK_Label_New(root, lb->level_layout, text, TRELK_ALIGN_CENTER, &c[2]);
  static_cast<TRELK_Label*>(lb->label->type_data)->link = lb->level_layout;
  lb->empty_panel = TRELK_Panel_New(root, TRELK_Layout_Container_NewPlain(root, lb->level_layout, 5), &c[42], 10);
  lb->filled_panel = TRELK_Panel_New(root, TRELK_Layout_Container_NewPlain(root, lb->level_layout, 4), &c[25], 10);

  lb->level = 0;
  // The maximum must be stored before SetLevel, which clamps to it and divides by it. The layout
  // starts with its line at the right end, so that call is what empties the bar.
  lb->maximum = maximum;
  TRELK_LevelBar_SetLevel(root, bar, 0);
  return bar;
}

void TRELK_LevelBar_SetLevel(TRELK_Root* root, TRELK_Object* bar, uint32_t level) {
  TRELK_LevelBar* lb = TRELK_LevelBar_Record(bar);
  if (!lb) return;
  // Clamping keeps the grid line within 0..32768; level 25 of 100 puts it at 25 * 32768 / 100 =
  // 8192.
  lb->level = level > lb->maximum ? lb->maximum : level;
  if (lb->level_layout && lb->level_layout->type == TRELK_TYPE_LAYOUT) {
    // A maximum of 0 shows an empty bar instead of dividing by zero; the
    // product is taken in 64 bits so that large maxima cannot wrap.
    const uint32_t p =
        lb->maximum ? uint32_t(uint64_t(lb->level) * uint64_t(TRELK_COORD_FULL) / uint64_t(lb->maximum)) : 0;
    TRELK_Layout_Container_Set(root, lb->level_layout, 0, 0, int32_t(p), TRELK_COORD_FULL, 0, 0, 0, 0);
  }
  // Queued even if the line stayed put and the layout's Set queued nothing: with a maximum of
  // 65536, levels 0 and 1 both give p = 0.
  TRELK_Event draw = TRELK_Event_Make(bar, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
  TRELK_Event_EnqueueMakeUnique(root, &draw);
}

void TRELK_LevelBar_SetLabel(TRELK_Root* root, TRELK_Object* bar, const char* text) {
  TRELK_LevelBar* lb = TRELK_LevelBar_Record(bar);
  if (!lb || !lb->label) return;
  // Null leaves the old text in place.
  if (text) TRELK_Label_Set(root, lb->label, text, uint32_t(std::strlen(text)));
  TRELK_Event draw = TRELK_Event_Make(lb->label, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
  TRELK_Event_Merge(root, &draw);
}

const char* TRELK_LevelBar_GetLabel(TRELK_Root* root, TRELK_Object* bar) {
  TRELK_LevelBar* lb = TRELK_LevelBar_Record(bar);
  return lb && lb->label ? TRELK_Label_GetText(root, lb->label) : nullptr;
}

int TRELK_LevelBar_HandleEvent(TRELK_Root* root, TRELK_Object* bar, TRELK_Event* event) {
  // Drawing is left to the child objects; on a resize the bar only takes over its parent's
  // rectangle.
  if (event->type == TRELK_EVENT_DESTROY) TRELK_Object_Destruct(root, bar);
  else if (event->type == TRELK_EVENT_RESIZE) TRELK_Object_CopyParentRectangle(bar);
  return 1;
}
