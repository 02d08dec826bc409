// Popup lists: the full list of a selector's items over the selector; a
// choice sets the selector, a press outside leaves it unchanged.
#include "ui/popups/popup_list.h"

#include "host/mem.h"
#include "ui/popups/popup.h"
#include "ui/widgets/selector.h"

namespace {

bool Alive(TRELK_Root* root, TRELK_Object* object) {
  // Asks the object tree instead of trusting the stored pointer, since the selector may have gone
  // while its list was open.
  return object && root->root_object && TRELK_Object_Exist(root, root->root_object, object);
}

int32_t ListLines(TRELK_Root* root, TRELK_Object* form) {
  // The ops are handed over before the list is created, so a form without a list counts as zero
  // lines.
  TRELK_Form* f = TRELK_Form_GetRecord(root, form);
  return f && f->list ? TRELK_List_GetNumItems(root, f->list) : 0;
}

void TakeChoice(TRELK_Root* root, TRELK_Object* form) {
  TRELK_Form* f = TRELK_Form_GetRecord(root, form);
  if (!f || !f->list || !Alive(root, f->selector)) return;
  int32_t index = TRELK_List_GetSelectedItemIndex(root, f->list);
  // A negative index means nothing is selected. It is tested before the cast, which would turn -1
  // into 4294967295.
  if (index >= 0) TRELK_Selector_SetSelectedItemIndex(root, f->selector, uint32_t(index));
}

const TRELK_FormPopupOps kListOps = {ListLines, nullptr, TakeChoice};

// A tap in the middle of a selector.
void OpenFromSelector(TRELK_Root* root, TRELK_Object* selector) {
  TRELK_Form_PopupListFromSelector(root, selector, "Select", "Message", 1, nullptr);
}

}  // namespace

void TRELK_Form_PopupListFromSelector(TRELK_Root* root, TRELK_Object* selector, const char* title, const char* text,
                                      int32_t, TRELK_PopupHandlerFn handler) {
  if (!root || !root->root_object || !selector) return;
  TRELK_Object* content =
      TRELK_Form_Popup_Open(root, TRELK_FORM_LIST, title, text, handler, 0, TRELK_COORD_FULL, &kListOps);
  TRELK_Form* f = TRELK_Form_GetRecord(root, content);
  // Kept so that TakeChoice can find which selector to set.
  f->selector = selector;

  uint32_t count = TRELK_Selector_GetNumItems(root, selector);
  if (count > 0) {
    f->items = static_cast<char**>(TRELK_Mem_AllocateZeroOrDie(count * uint32_t(sizeof(char*))));
    // Only the returned pointers are stored here; the texts are not copied.
    for (uint32_t i = 0; i < count; ++i) f->items[i] = const_cast<char*>(TRELK_Selector_GetItemText(root, selector, i));
  }
  f->list = TRELK_List_New(root, content, f->items, int32_t(count));
  // An empty selector has no item to preselect, so the list starts at -1.
  int32_t selected = count > 0 ? TRELK_Selector_GetSelectedItemIndex(root, selector) : -1;
  TRELK_List_SetSelectedItemIndexNoSelectEvent(root, f->list, selected);

  // Must come last: the resize in it sizes the popup by ListLines, which needs f->list.
  TRELK_Form_Popup_Finish(root, content, f->list);
}

void TRELK_Form_InstallHooks() { g_TRELK_Hooks.selector_popup_list = OpenFromSelector; }
