// Forms: activation and switching, drawing order and dimming, scheduled
// destruction and the form's entity list.
#include <gtest/gtest.h>

#include <algorithm>

#include "layout_test_support.h"
#include "test_handlers.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/layout/xml.h"

namespace {

using velmora_test::Children;
using velmora_test::Find;
using velmora_test::LayoutHarness;

struct TwoForms {
  LayoutHarness kit;
  TRELK_Root* root = kit.root();
  TRELK_Object *a = nullptr, *b = nullptr;  // content layouts
  TwoForms() {
    TRELK_XMLLoader_LoadResource(root, "form_a.xml", nullptr);
    TRELK_XMLLoader_LoadResource(root, "form_b.xml", nullptr);
    a = Find(root, "FrmA");
    b = Find(root, "FrmB");
    kit.Run();
  }
  TRELK_Object* FormOf(TRELK_Object* content) { return TRELK_Form_Find(root, content); }
  TRELK_Object* LastChild() { return Children(root->root_object).back(); }
  // Pending events as (target, type) pairs.
  std::vector<std::pair<TRELK_Object*, int32_t>> Pending() {
    std::vector<std::pair<TRELK_Object*, int32_t>> out;
    for (uint32_t k = 0; k < root->queue->pending; ++k)
      out.emplace_back(TRELK_Event_Pending(root, k)->target, TRELK_Event_Pending(root, k)->type);
    return out;
  }
};

TEST(KitForm, SwitchingActivatesOneFormAtATime) {
  TwoForms t;
  ASSERT_NE(t.a, nullptr);
  ASSERT_NE(t.b, nullptr);
  EXPECT_EQ(t.a->usable, 0);
  EXPECT_EQ(t.b->usable, 0);
  EXPECT_EQ(TRELK_Form_GetActiveForm(t.root), nullptr);

  TRELK_Form_SetActiveForm(t.root, Find(t.root, "ALay"));  // any object of the form
  EXPECT_EQ(TRELK_Form_GetActiveForm(t.root), Find(t.root, "ALay"));
  t.kit.Run();
  EXPECT_EQ(t.a->usable, 1);
  EXPECT_EQ(Find(t.root, "ALay")->usable, 1);
  EXPECT_EQ(t.LastChild(), t.FormOf(t.a));

  TRELK_Form_SetActiveForm(t.root, t.b);
  auto pending = t.Pending();
  ASSERT_GE(pending.size(), 2u);
  EXPECT_EQ(pending[0], std::make_pair(t.FormOf(t.a), int32_t(TRELK_EVENT_FORMDEACTIVATE)));
  EXPECT_EQ(pending[1], std::make_pair(t.FormOf(t.b), int32_t(TRELK_EVENT_FORMACTIVATE)));
  t.kit.Run();
  EXPECT_EQ(t.a->usable, 0);
  EXPECT_EQ(Find(t.root, "ALay")->usable, 0);
  EXPECT_EQ(t.b->usable, 1);
  EXPECT_EQ(t.LastChild(), t.FormOf(t.b));
  EXPECT_EQ(TRELK_Form_GetActiveForm(t.root), t.b);

  // Activating the active form again: deactivation, then activation; it ends active and on top.
  TRELK_Form_SetActiveForm(t.root, t.b);
  pending = t.Pending();
  ASSERT_GE(pending.size(), 2u);
  EXPECT_EQ(pending[0], std::make_pair(t.FormOf(t.b), int32_t(TRELK_EVENT_FORMDEACTIVATE)));
  EXPECT_EQ(pending[1], std::make_pair(t.FormOf(t.b), int32_t(TRELK_EVENT_FORMACTIVATE)));
  t.kit.Run();
  EXPECT_EQ(t.b->usable, 1);
  EXPECT_EQ(t.LastChild(), t.FormOf(t.b));

  // An object outside every form changes nothing; no object only deactivates.
  TRELK_Object* loose = TRELK_Object_Construct(t.root, nullptr);
  size_t before = t.Pending().size();
  TRELK_Form_SetActiveForm(t.root, loose);
  EXPECT_EQ(t.Pending().size(), before);
  EXPECT_EQ(TRELK_Form_GetActiveForm(t.root), t.b);
  TRELK_Object_Destruct(t.root, loose);
  TRELK_Form_SetActiveForm(t.root, nullptr);
  t.kit.Run();
  EXPECT_EQ(t.b->usable, 0);
  EXPECT_EQ(TRELK_Form_GetActiveForm(t.root), t.b);  // the active object stays as it was
}

TEST(KitForm, ActiveFormDimsWhatIsBehindAndHidesNestedForms) {
  TwoForms t;
  TRELK_Object* probe = MakeObject(t.root, Find(t.root, "BLay"), RecordingHandler);
  probe->event_mask = TRELK_EVENTMASK_ROOT;
  auto full_redraw = [&] {
    Deliveries().clear();
    TRELK_Event draw = TRELK_Event_Make(t.root->root_object, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
    TRELK_Event_Enqueue(t.root, &draw);
    t.kit.Run();
  };
  // Without an active form every form draws.
  full_redraw();
  EXPECT_EQ(DeliveredIds(TRELK_EVENT_DRAW).size(), 1u);

  TRELK_Form_SetActiveForm(t.root, t.a);
  t.kit.Run();
  // Form A covers the screen, so B (entirely inside it) draws nothing.
  t.kit.Fill(0xFFFFFF);
  full_redraw();
  EXPECT_TRUE(DeliveredIds(TRELK_EVENT_DRAW).empty());
  // The active form blended the screen half-and-half with the dimming colour.
  EXPECT_EQ(t.kit.Pixel565(5, 5), TRELK_Gfx_Blend(0xFFFF, 0x39E7));

  // With B active, B draws on top of the dimmed A.
  TRELK_Form_SetActiveForm(t.root, t.b);
  t.kit.Run();
  full_redraw();
  EXPECT_EQ(DeliveredIds(TRELK_EVENT_DRAW).size(), 1u);
}

TEST(KitForm, DestructionAndEntityLists) {
  TwoForms t;
  TRELK_Form_SetActiveForm(t.root, t.a);
  t.kit.Run();
  TRELK_Object* form_a = t.FormOf(t.a);
  size_t forms = Children(t.root->root_object).size();

  // The form's list can be replaced; objects outside forms have none.
  TRELK_ListNode* list = nullptr;
  TRELK_XML_SetEntityReference(t.root, &list, "&k;", "v");
  TRELK_Form_SetEntityReferencesHandle(t.root, Find(t.root, "ALay"), list);
  EXPECT_EQ(TRELK_Form_GetEntityReferencesHandle(t.root, t.a), list);
  TRELK_Form_SetEntityReferencesHandle(t.root, t.root->root_object, nullptr);  // no form: nothing happens
  EXPECT_EQ(TRELK_Form_GetEntityReferencesHandle(t.root, t.root->root_object), nullptr);

  // Destroying the active form clears the root's active object at once.
  TRELK_Form_DestructForm(t.root, t.a);
  EXPECT_EQ(TRELK_Form_GetActiveForm(t.root), nullptr);
  EXPECT_NE(std::find(Children(t.root->root_object).begin(), Children(t.root->root_object).end(), form_a),
            Children(t.root->root_object).end());
  t.kit.Run();  // the destroy event frees the form with its list (checked by the sanitizer builds)
  EXPECT_EQ(Find(t.root, "FrmA"), nullptr);
  EXPECT_EQ(Children(t.root->root_object).size(), forms - 1);
  EXPECT_NE(Find(t.root, "FrmB"), nullptr);
}

}  // namespace
