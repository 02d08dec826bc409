// The objects that the layout language's widget tags build.
#include "ui/layout/layout_widgets.h"

#include <cstring>

#include "host/resources.h"
#include "ui/draw/bitmap.h"
#include "ui/layout/layout_loader.h"
#include "ui/text/label.h"
#include "ui/widgets/button.h"
#include "ui/widgets/containers.h"
#include "ui/widgets/field.h"
#include "ui/widgets/histogram.h"
#include "ui/widgets/level_setter.h"
#include "ui/widgets/picture_view.h"
#include "ui/widgets/selector.h"

namespace {

using State = TRELK_XMLLoaderState;

// Turns a widget tag and the pending attribute values into an object under the given parent.
// TRELK_XMLLoader_BuildWidget looks the tag up in a table and calls the matching builder, which
// reads what it needs from the loader state and leaves the stack alone. The returned object is the
// one that receives the id and navigation and becomes the parent of nested tags, even when a
// builder creates a second object beside it. A null result tells the loader to skip the tag's
// children.
uint32_t* Slot(TRELK_Root* root, int scheme, int slot) { return &root->colours[scheme][slot]; }

TRELK_Object* BuildLayout(TRELK_Root* root, State* s, TRELK_Object* parent) {
  TRELK_Object* layout =
      TRELK_Layout_Container_New(root, parent, s->quadrant, s->x0, s->y0, s->x1, s->y1, s->MinTopLeftPixelsY,
                                 s->MinTopLeftPixelsX, s->MinBottomRightPixelsX, s->MinBottomRightPixelsY);
  // One attribute drives all four focus fields, so they are either all set or all clear.
  layout->focus_scope = layout->focusable = layout->badge = layout->focus_ring = s->meta_focus;
  return layout;
}

TRELK_Object* BuildLabel(TRELK_Root* root, State* s, TRELK_Object* parent) {
  // The ground panel is a sibling of the label, not its child. Only the label is returned, so an
  // id in the markup goes to the label, and the panel is reached through the label's ground
  // pointer.
  TRELK_Object* ground = TRELK_Panel_New(root, parent, Slot(root, 0, 0), 0);
  TRELK_Object* label = TRELK_Label_New(root, parent, s->text ? s->text : "", int32_t(s->alignment), Slot(root, 0, 2));
  static_cast<TRELK_Label*>(label->type_data)->ground = ground;
  return label;
}

// A member that the root's container holds.
bool MemberExists(TRELK_Root* root, const char* name) {
  VDisk* vdisk = root->resources ? root->resources->vdisk : nullptr;
  // Existence is tested by opening the member, so a successful open has to be closed again at
  // once. A missing container or a null name counts as not found.
  if (!vdisk || !name || VDisk_File_Open_PLATFORM_STDC(vdisk, name, VDISK_MODE_READ) != VDISK_OK) return false;
  VDisk_File_Close_PLATFORM_STDC(vdisk, VDisk_File_GetLastOpenedFileHandle(vdisk));
  return true;
}

TRELK_Object* BuildBitmap(TRELK_Root* root, State* s, TRELK_Object* parent) {
  // The bitmap has not been pushed yet, so the current depth is still its parent's slot, where its
  // own fill flag was left. Clearing the flag keeps it from applying to the next sibling.
  if (s->fill[s->depth]) {
    TRELK_Panel_New(root, parent, Slot(root, 0, 0), 0);
    s->fill[s->depth] = 0;
  }
  // The background panel was created before this test, so it remains even when the picture is
  // missing.
  if (!MemberExists(root, s->resource)) return nullptr;
  TRELK_Object* bitmap = TRELK_Bitmap_New(root, parent, s->resource, int32_t(s->alignment));
  if (bitmap) TRELK_Bitmap_SetFillMode(root, bitmap, int32_t(s->fill_mode));
  return bitmap;
}

TRELK_Object* BuildHistogram(TRELK_Root* root, State* s, TRELK_Object* parent) {
  // Checking before the cast also keeps the bin count within the positive range of int32_t.
  if (s->bins > TRELK_XMLLOADER_MAX_BINS) return nullptr;
  return TRELK_VelmoraHistogram_New(root, parent, int32_t(s->bins));
}

TRELK_Object* BuildApplet(TRELK_Root* root, State*, TRELK_Object* parent) {
  return TRELK_Applet_New(root, parent, nullptr);
}

TRELK_Object* BuildGestureArea(TRELK_Root* root, State*, TRELK_Object* parent) {
  return TRELK_GestureArea_New(root, parent);
}

TRELK_Object* BuildButton(TRELK_Root* root, State* s, TRELK_Object* parent) {
  TRELK_Object* button =
      TRELK_Button_New_Internal(root, parent, s->text ? s->text : "", nullptr, s->resource, s->corners);
  auto* b = static_cast<TRELK_Button*>(button->type_data);
  TRELK_Label_SetAlign(root, b->caption, int32_t(s->alignment));
  // NoGloss names a part that buttons are built without: nothing to remove.
  if (s->flat) static_cast<TRELK_Panel*>(b->face->type_data)->style = 1;
  return button;
}

TRELK_Object* BuildField(TRELK_Root* root, State* s, TRELK_Object* parent) {
  TRELK_Object* field = TRELK_Field_New(root, parent, int32_t(s->alignment), s->resource);
  TRELK_Field_Set(root, field, s->text ? s->text : "");
  return field;
}

TRELK_Object* BuildSelector(TRELK_Root* root, State* s, TRELK_Object* parent) {
  TRELK_Object* selector = TRELK_Selector_New(root, parent);
  // Items are added in document order and nodes without text are skipped, so index 0 below is the
  // first item that has text.
  for (TRELK_ListNode* n = s->items; n; n = n->next)
    if (n->payload) TRELK_Selector_AddItem(root, selector, static_cast<const char*>(n->payload));
  TRELK_Selector_SetItem(root, selector, 0);
  return selector;
}

TRELK_Object* BuildList(TRELK_Root* root, State*, TRELK_Object* parent) {
  return TRELK_List_New(root, parent, nullptr, 0);
}

TRELK_Object* BuildLevelSetter(TRELK_Root* root, State*, TRELK_Object* parent) {
  return TRELK_LevelSetter_New(root, parent, 100, nullptr);
}

// The coordinate attributes are accepted on the view but do not place it.
TRELK_Object* BuildPictureView(TRELK_Root* root, State*, TRELK_Object* parent) {
  return TRELK_VelmoraPictureView_New(root, parent);
}

TRELK_Object* BuildFieldMulti(TRELK_Root* root, State*, TRELK_Object* parent) {
  return TRELK_FieldMulti_New(root, parent, nullptr);
}

TRELK_Object* BuildKeyboard(TRELK_Root* root, State* s, TRELK_Object* parent) {
  // The header lists numbers_only with the file-wide fields, not with the values cleared between
  // tags.
  return TRELK_VirtualKeyboard_New(root, parent, s->numbers_only);
}

// All builders share one signature so that the table can hold them; those that need no attributes
// leave the state parameter unnamed.
struct Builder {
  const char* tag;
  TRELK_Object* (*build)(TRELK_Root*, State*, TRELK_Object*);
};

// A new widget tag needs a row here and an entry in the loader's IsWidgetTag, or its closing tag
// will not pop it. FORM, ENTITY and CONDITIONAL have no row because the open handler deals with
// them before it asks for a widget.
constexpr Builder kBuilders[] = {
    {"LAYOUT", BuildLayout},
    {"LABEL", BuildLabel},
    {"BITMAP", BuildBitmap},
    {"BUTTON", BuildButton},
    {"FIELD", BuildField},
    {"SELECTOR", BuildSelector},
    {"LIST", BuildList},
    {"LEVELSETTER", BuildLevelSetter},
    {"VELMORAVIEW", BuildPictureView},
    {"FIELDMULTI", BuildFieldMulti},
    {"VIRTUALKEYBOARD", BuildKeyboard},
    {"APPLET", BuildApplet},
    {"GESTUREAREA", BuildGestureArea},
    {"VELMORAHISTOGRAM", BuildHistogram},
};

}  // namespace

TRELK_Object* TRELK_XMLLoader_BuildWidget(TRELK_Root* root, const char* tag, TRELK_XMLLoaderState* state,
                                          TRELK_Object* parent) {
  // The comparison is exact and case-sensitive, so "Label" matches no row and gives null.
  for (const Builder& b : kBuilders)
    if (std::strcmp(b.tag, tag) == 0) return b.build(root, state, parent);
  return nullptr;
}
