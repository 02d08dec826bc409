// Selectors and lists from a layout, and the popup list a selector opens:
// placed over the selector, a choice sets the selector, a press outside
// leaves it unchanged, and the opener's form is active again afterwards.
#include <gtest/gtest.h>

#include "layout_test_support.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/popups/popup.h"
#include "ui/text/label.h"
#include "ui/widgets/selector.h"

namespace {

using velmora_test::Find;
using velmora_test::LayoutHarness;

struct SelectorForm {
  LayoutHarness kit;
  TRELK_Root* root = kit.root();
  TRELK_Object *content, *selector, *list;
  SelectorForm() {
    TRELK_XMLLoader_LoadResource(root, "selectors.xml", nullptr);
    content = Find(root, "SFrm");
    selector = Find(root, "SSel");
    list = Find(root, "SLst");
    TRELK_Form_SetActiveForm(root, content);
    kit.Run();
  }
  TRELK_Form* Popup() {
    TRELK_Form* f = TRELK_Form_GetRecord(root, root->active_object);
    return f && f->kind == TRELK_FORM_LIST ? f : nullptr;
  }
};

TEST(KitPopupList, SelectorsAndListsFromALayout) {
  SelectorForm t;
  ASSERT_NE(t.selector, nullptr);
  ASSERT_NE(t.list, nullptr);
  EXPECT_EQ(t.selector->type, TRELK_TYPE_SELECTOR);
  EXPECT_EQ(TRELK_Selector_GetNumItems(t.root, t.selector), 3u);
  EXPECT_STREQ(TRELK_Selector_GetItemText(t.root, t.selector, 2), "Three & more");
  EXPECT_EQ(t.selector->nav_down, TRELK_OBJECT_ID("SLst"));
  auto* s = static_cast<TRELK_Selector*>(t.selector->type_data);
  EXPECT_STREQ(TRELK_Label_GetText(t.root, s->label), "One");
  EXPECT_EQ(t.list->type, TRELK_TYPE_LIST);
  EXPECT_EQ(TRELK_List_GetNumItems(t.root, t.list), 0);
  EXPECT_EQ(Find(t.root, "SEmp")->type, TRELK_TYPE_SELECTOR);
  EXPECT_EQ(TRELK_Selector_GetNumItems(t.root, Find(t.root, "SEmp")), 0u);
}

TEST(KitPopupList, AChoiceSetsTheSelector) {
  SelectorForm t;
  // A tap in the middle of the selector opens the popup list through the kit's seam.
  int32_t x, y, w, h;
  TRELK_Object_GetDimensionsAndXYPixels(t.root, t.selector, &x, &y, &w, &h);
  t.kit.PenDown(int16_t(x + w / 2), int16_t(y + h / 2));
  t.kit.PenUp(int16_t(x + w / 2), int16_t(y + h / 2));
  t.kit.Run();
  TRELK_Form* popup = t.Popup();
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->selector, t.selector);
  EXPECT_STREQ(popup->title, "Select");
  EXPECT_EQ(TRELK_List_GetNumItems(t.root, popup->list), 3);
  EXPECT_EQ(TRELK_List_GetSelectedItemIndex(t.root, popup->list), 0);
  EXPECT_EQ(t.content->usable, 0);
  // Placed over the selector: its x and width; shorter than the selector, it
  // is moved up to the selector's top and then down to end with the selector.
  EXPECT_EQ(popup->content->x, t.selector->x);
  EXPECT_EQ(popup->content->w, t.selector->w);
  EXPECT_GE(popup->content->y, t.selector->y);
  EXPECT_NEAR(popup->content->y + popup->content->h, t.selector->y + t.selector->h, 2);
  EXPECT_GT(popup->content->h, 0);

  TRELK_List_SetSelectedItemIndex(t.root, popup->list, 2);
  t.kit.Run();
  EXPECT_EQ(TRELK_Selector_GetSelectedItemIndex(t.root, t.selector), 2);
  EXPECT_EQ(t.Popup(), nullptr);
  EXPECT_EQ(t.root->active_object, t.content);
  EXPECT_EQ(t.content->usable, 1);
}

TEST(KitPopupList, APressOutsideLeavesTheSelectorUnchanged) {
  SelectorForm t;
  TRELK_Selector_SetSelectedItemIndex(t.root, t.selector, 1);
  t.kit.Run();
  size_t forms = 0;
  for (TRELK_ListNode* n = t.root->root_object->children; n; n = n->next) ++forms;
  TRELK_Form_PopupListFromSelector(t.root, t.selector, "Select", "Message", 1, nullptr);
  t.kit.Run();
  TRELK_Form* popup = t.Popup();
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(TRELK_List_GetSelectedItemIndex(t.root, popup->list), 1);
  t.kit.PenDown(2, 470);
  t.kit.Run();
  EXPECT_EQ(t.Popup(), nullptr);
  EXPECT_EQ(TRELK_Selector_GetSelectedItemIndex(t.root, t.selector), 1);
  EXPECT_EQ(t.root->active_object, t.content);
  size_t after = 0;
  for (TRELK_ListNode* n = t.root->root_object->children; n; n = n->next) ++after;
  EXPECT_EQ(after, forms);

  // An empty selector opens an empty list that closes the same way.
  TRELK_Form_PopupListFromSelector(t.root, Find(t.root, "SEmp"), "Select", "Message", 1, nullptr);
  t.kit.Run();
  ASSERT_NE(t.Popup(), nullptr);
  EXPECT_EQ(TRELK_List_GetSelectedItemIndex(t.root, t.Popup()->list), -1);
  t.kit.PenDown(2, 2);
  t.kit.Run();
  EXPECT_EQ(t.Popup(), nullptr);
}

}  // namespace
