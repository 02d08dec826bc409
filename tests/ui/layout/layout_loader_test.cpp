// The layout loader: layouts of every tag read from a packed test container
// into the right tree, ids, attributes and cell geometry; background fill,
// conditional sections, entities, and what malformed layouts do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit_harness.h"
#include "layout_test_support.h"
#include "ui/draw/bitmap.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/layout/xml.h"
#include "ui/text/label.h"
#include "ui/widgets/button.h"
#include "ui/widgets/containers.h"
#include "ui/widgets/field.h"
#include "ui/widgets/histogram.h"
#include "ui/widgets/level_setter.h"

namespace {

using velmora_test::Children;
using velmora_test::Find;
using velmora_test::LayoutHarness;

TEST(KitLayoutLoader, NumbersIdsAndConditions) {
  KitHarness kit(640, 480);
  TRELK_Root* root = kit.root();
  struct NumberCase {
    const char* text;
    int32_t value;
  } numbers[] = {{"25%", 8192},
                 {"50%", 16384},
                 {"33%", 10813},
                 {"100%", 32768},
                 {"-5", 0},
                 {"+5", 0},
                 {"1234", 1234},
                 {"12x", 0},
                 {"", 0},
                 {"%", 0},
                 {"abc%", 0},
                 {"SmallestObjectSizeX", root->min_object_x},
                 {"SmallestObjectSizeY", root->min_object_y}};
  for (const NumberCase& c : numbers) EXPECT_EQ(TRELK_XMLLoader_ParseNumber(root, c.text), c.value) << c.text;

  EXPECT_EQ(TRELK_XMLLoader_PackId("MFrm"), TRELK_OBJECT_ID("MFrm"));
  EXPECT_EQ(TRELK_XMLLoader_PackId("FSBin and more"), TRELK_OBJECT_ID("FSBi"));
  EXPECT_EQ(TRELK_XMLLoader_PackId("Ab"), 0x41620000u);
  EXPECT_EQ(TRELK_XMLLoader_PackId(""), 0u);
  EXPECT_EQ(TRELK_XMLLoader_PackId(nullptr), 0u);
  // Characters are signed bytes: 0xFF as -1 borrows from the higher ones.
  EXPECT_EQ(TRELK_XMLLoader_PackId("A\xFF"), 0x41000000u - 0x10000u);

  struct ConditionCase {
    const char* text;
    bool value;
  } conditions[] = {{"a=a", true}, {"a=b", false},  {"a!=b", true},    {"a!=a", false}, {"=x", true},  {"x", true},
                    {"", false},   {"ab=ab", true}, {"ab=abc", false}, {"a==a", false}, {"!=", false}, {"!=x", true}};
  for (const ConditionCase& c : conditions) EXPECT_EQ(TRELK_XMLLoader_EvaluateCondition(c.text), c.value) << c.text;
}

TEST(KitLayoutLoader, EveryTagBuildsItsObjectsInTheirCells) {
  LayoutHarness kit;
  TRELK_Root* root = kit.root();
  TRELK_XMLLoader_LoadResource(root, "tags.xml", nullptr);
  kit.Run();

  TRELK_Object* content = Find(root, "TFrm");
  ASSERT_NE(content, nullptr);
  TRELK_Object* form = content->parent->parent;
  ASSERT_EQ(form->type, TRELK_TYPE_FORM);
  EXPECT_EQ(form->parent, root->root_object);
  EXPECT_EQ(form->id == TRELK_OBJECT_ID("TFrm"), false);  // the id goes to the content layout
  // Bounds 25% .. 50% across, full height.
  EXPECT_EQ(content->x, 8192);
  EXPECT_EQ(content->w, 8192);
  EXPECT_EQ(content->y, 0);
  EXPECT_EQ(content->h, 32768);
  // A freshly loaded form ignores input until it is activated.
  EXPECT_EQ(content->usable, 0);

  TRELK_Object* grid = Find(root, "TGrd");
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->parent, content);
  EXPECT_EQ(grid->focus_scope, 1);
  EXPECT_EQ(grid->focusable, 1);
  EXPECT_EQ(grid->badge, 1);
  EXPECT_EQ(grid->focus_ring, 1);
  // Its grid lines at 1/4 and 3/4 place the North cell.
  TRELK_Object* north = Find(root, "TNor");
  ASSERT_NE(north, nullptr);
  EXPECT_EQ(north->x, 8192 + 2048);
  EXPECT_EQ(north->w, 4096);
  EXPECT_EQ(north->y, 0);
  EXPECT_EQ(north->h, 8192);
  EXPECT_EQ(north->focus_scope, 0);

  // LABEL: a background panel, then the label, both in the parent.
  std::vector<TRELK_Object*> in_north = Children(north);
  ASSERT_EQ(in_north.size(), 2u);
  EXPECT_EQ(in_north[0]->type, TRELK_TYPE_PANEL);
  EXPECT_EQ(in_north[1]->type, TRELK_TYPE_LABEL);
  EXPECT_EQ(in_north[1]->id, TRELK_OBJECT_ID("TLab"));
  EXPECT_STREQ(TRELK_Label_GetText(root, in_north[1]), "Gallery & more");
  EXPECT_EQ(static_cast<TRELK_Label*>(in_north[1]->type_data)->alignment, TRELK_ALIGN_LEFT);
  EXPECT_EQ(static_cast<TRELK_Panel*>(in_north[0]->type_data)->primary, &root->colours[0][0]);

  TRELK_Object* bitmap = Find(root, "TBmp");
  ASSERT_NE(bitmap, nullptr);
  auto* b = static_cast<TRELK_BitmapData*>(bitmap->type_data);
  EXPECT_EQ(b->fill_mode, TRELK_BITMAP_CENTRE);
  EXPECT_EQ(b->alignment, TRELK_ALIGN_RIGHT);
  TRELK_Object* south_east = bitmap->parent;
  EXPECT_EQ(south_east->x, 8192 + 6144);
  EXPECT_EQ(south_east->y, 24576);
  EXPECT_EQ(south_east->nav_up, TRELK_OBJECT_ID("TNor"));
  EXPECT_EQ(south_east->nav_left, TRELK_OBJECT_ID("TGrd"));
  EXPECT_EQ(south_east->nav_down, 0u);

  TRELK_Object* applet = Find(root, "TApl");
  ASSERT_NE(applet, nullptr);
  EXPECT_EQ(applet->type, TRELK_TYPE_APPLET);
  EXPECT_EQ(applet->parent->x, 8192);
  EXPECT_EQ(applet->parent->w, 2048);
  TRELK_Object* histogram = Find(root, "THst");
  ASSERT_NE(histogram, nullptr);
  EXPECT_EQ(static_cast<TRELK_VelmoraHistogram*>(histogram->type_data)->bin_count, 256);
  bool gesture = false;
  for (TRELK_Object* o : Children(grid))
    for (TRELK_Object* c : Children(o)) gesture |= c->type == TRELK_TYPE_GESTURE;
  EXPECT_TRUE(gesture);

  // Quick keys: {'n', North} for the QuickKey, {0, South-east} for navigation ids only.
  std::vector<std::pair<int, TRELK_Object*>> keys;
  for (TRELK_ListNode* n = root->quick_keys; n; n = n->next) {
    auto* e = static_cast<TRELK_QuickKey*>(n->payload);
    keys.emplace_back(e->key, e->object);
  }
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], std::make_pair(int('n'), north));
  EXPECT_EQ(keys[1], std::make_pair(0, south_east));
  // The parser is gone once the file is loaded.
  EXPECT_EQ(root->xml, nullptr);
}

// A layout's label whose text changes is redrawn alone (the application
// queues a draw of the label only): its ground is painted again before the
// new text, so the label reads as a fresh draw of the whole form shows it,
// with nothing left of the old text's digits.
TEST(KitLayoutLoader, ALabelRedrawnAloneShowsItsNewTextOnACleanGround) {
  LayoutHarness kit;
  TRELK_Root* root = kit.root();
  root->colours[0][0] = 0x2104;  // the ground
  root->colours[0][2] = 0xFFFF;  // the text
  TRELK_XMLLoader_LoadResource(root, "tags.xml", nullptr);
  TRELK_Form_SetActiveForm(root, Find(root, "TFrm"));
  kit.Run();
  TRELK_Object* label = Find(root, "TLab");
  ASSERT_NE(label, nullptr);
  int32_t x, y, w, h;
  TRELK_Object_GetDimensionsAndXYPixels(root, label, &x, &y, &w, &h);
  ASSERT_GT(w, 0);
  auto pixels = [&] {
    std::vector<uint32_t> out;
    for (int32_t yy = y; yy < y + h; ++yy)
      for (int32_t xx = x; xx < x + w; ++xx) out.push_back(kit.Pixel(xx, yy));
    return out;
  };
  auto set = [&](const char* text) { TRELK_Label_Set(root, label, text, uint32_t(std::string(text).size())); };
  set("1200 x 800");
  TRELK_Object_Draw(root, root->root_object);
  kit.Run();
  const std::vector<uint32_t> old_text = pixels();
  set("647 x 431");
  TRELK_Object_Draw(root, label);
  kit.Run();
  const std::vector<uint32_t> redrawn = pixels();
  TRELK_Object_Draw(root, root->root_object);
  kit.Run();
  EXPECT_NE(redrawn, old_text);
  EXPECT_EQ(redrawn, pixels());
}

TEST(KitLayoutLoader, FillBackgroundPaintsTheFreeCells) {
  LayoutHarness kit;
  TRELK_Root* root = kit.root();
  TRELK_XMLLoader_LoadResource(root, "fill.xml", nullptr);
  // North is taken, so the other eight cells get a filler each.
  std::vector<TRELK_Object*> outer = Children(Find(root, "FOut"));
  ASSERT_EQ(outer.size(), 9u);
  EXPECT_EQ(outer[0]->id, TRELK_OBJECT_ID("FNor"));
  std::vector<int32_t> quadrants;
  for (size_t i = 1; i < outer.size(); ++i) {
    quadrants.push_back(static_cast<TRELK_LayoutContainer*>(outer[i]->type_data)->quadrant);
    std::vector<TRELK_Object*> panel = Children(outer[i]);
    ASSERT_EQ(panel.size(), 1u);
    EXPECT_EQ(panel[0]->type, TRELK_TYPE_PANEL);
  }
  EXPECT_EQ(quadrants, (std::vector<int32_t>{0, 2, 3, 4, 5, 6, 7, 8}));
  // The level's flag outlives the layout that set it: the sibling is filled too.
  EXPECT_EQ(Children(Find(root, "FSib")).size(), 9u);
  // A widget marks the centre: eight fillers beside the bitmap.
  std::vector<TRELK_Object*> with_bitmap = Children(Find(root, "FBmp"));
  ASSERT_EQ(with_bitmap.size(), 9u);
  EXPECT_EQ(with_bitmap[0]->type, TRELK_TYPE_BITMAP);
  // A BITMAP with FillBackground gets a panel behind it and consumes the flag.
  std::vector<TRELK_Object*> consumed = Children(Find(root, "FBm2"));
  ASSERT_EQ(consumed.size(), 10u);
  EXPECT_EQ(consumed[0]->type, TRELK_TYPE_PANEL);
  EXPECT_EQ(consumed[1]->type, TRELK_TYPE_BITMAP);
}

TEST(KitLayoutLoader, ConditionalSections) {
  LayoutHarness kit;
  TRELK_Root* root = kit.root();
  TRELK_XMLLoader_LoadResource(root, "conditional.xml", nullptr);
  for (const char* id : {"CEn1", "CIn1", "CYs1", "CAft"}) EXPECT_NE(Find(root, id), nullptr) << id;
  for (const char* id : {"CNo1", "CNo2"}) EXPECT_EQ(Find(root, id), nullptr) << id;
  // FillBackground inside the disabled section still set its level's flag.
  EXPECT_EQ(Children(Find(root, "CAft")).size(), 9u);
}

TEST(KitLayoutLoader, MalformedLayoutsFailCleanly) {
  LayoutHarness kit;
  TRELK_Root* root = kit.root();
  size_t before = Children(root->root_object).size();

  // A missing member builds nothing and says nothing.
  testing::internal::CaptureStdout();
  TRELK_XMLLoader_LoadResource(root, "no_such_layout.xml", nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Children(root->root_object).size(), before);

  // A bitmap whose member is missing takes its subtree with it; unknown tags are skipped.
  TRELK_XMLLoader_LoadResource(root, "missing.xml", nullptr);
  TRELK_Object* outer = Find(root, "MOut");
  ASSERT_NE(outer, nullptr);
  for (const char* id : {"MBmp", "MIn1", "MLab", "MUnk"}) EXPECT_EQ(Find(root, id), nullptr) << id;
  std::vector<TRELK_Object*> kept = Children(outer);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]->id, TRELK_OBJECT_ID("MAft"));

  // Tags left open are reported; what was built stays.
  testing::internal::CaptureStdout();
  TRELK_XMLLoader_LoadResource(root, "unbalanced.xml", nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "OPENS != CLOSES <unbalanced.xml>\n");
  EXPECT_NE(Find(root, "UIn1"), nullptr);

  // Nesting deeper than the stack, stray closing tags, absurd values and
  // garbage: reported or skipped, never a crash.
  std::string deep;
  for (int i = 0; i < 400; ++i) deep += "<LAYOUT ID=\"Deep\">";
  deep += "<LABEL ID=\"DLab\" Text=\"too deep\"></LABEL>";
  for (int i = 0; i < 400; ++i) deep += "</LAYOUT>";
  deep += "</LAYOUT></FORM></BUTTON><LAYOUT ID=\"DAft\"></LAYOUT>";
  deep += "<VELMORAHISTOGRAM ID=\"DHst\" NumBins=\"99999999999\"></VELMORAHISTOGRAM>";
  deep +=
      "<LAYOUT ID=\"DBig\" TopLeftX=\"4294967295%\" BottomRightX=\"-7\" MinTopLeftPixelsX=\"99999999\" "
      "Quadrant=\"Nowhere\"></LAYOUT>";
  deep += std::string("<\x01\xff<<>>&&&;;\"\"=") + "<LABEL Text=\"&#xFFFFFFFFFFFFFFFF1;\"/>";
  testing::internal::CaptureStdout();
  TRELK_XMLLoader_LoadBytes(root, "deep", reinterpret_cast<const uint8_t*>(deep.data()), uint32_t(deep.size()),
                            nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Find(root, "DLab"), nullptr);  // past the nesting limit
  EXPECT_NE(Find(root, "DAft"), nullptr);
  EXPECT_EQ(Find(root, "DHst"), nullptr);
  ASSERT_NE(Find(root, "DBig"), nullptr);
  kit.Run();
  kit.Resize(320, 200);
  kit.Run();
}

TEST(KitLayoutLoader, EntitiesStayWithTheirForm) {
  LayoutHarness kit;
  TRELK_Root* root = kit.root();
  TRELK_XMLLoader_LoadResource(root, "entities.xml", nullptr);
  TRELK_Object* content = Find(root, "EFrm");
  ASSERT_NE(content, nullptr);
  TRELK_ListNode* list = TRELK_Form_GetEntityReferencesHandle(root, Find(root, "ELab"));
  EXPECT_STREQ(TRELK_XML_GetEntityDecodedStringByReference(root, list, "&language-buttonlast;"), "Last");
  EXPECT_STREQ(TRELK_XML_GetEntityDecodedStringByReference(root, list, "&late;"), "after the form");
  // The line feed comes from the root's entity.
  EXPECT_STREQ(TRELK_Label_GetText(root, Find(root, "ELab")), "Last\ntwo");
  EXPECT_EQ(TRELK_Form_GetEntityReferencesHandle(root, root->root_object), nullptr);

  // A file without a form frees its definitions: the next file cannot use them.
  TRELK_XMLLoader_LoadResource(root, "noform.xml", nullptr);
  TRELK_XMLLoader_LoadResource(root, "reuse.xml", Find(root, "NLay"));
  EXPECT_STREQ(TRELK_Label_GetText(root, Find(root, "RLab")), "&private;");
  EXPECT_EQ(Find(root, "RLab")->parent, Find(root, "NLay"));

  // The form's list dies with the form.
  TRELK_Form_DestructForm(root, content);
  kit.Run();
  EXPECT_EQ(Find(root, "ELab"), nullptr);
}

}  // namespace

namespace {

TEST(KitLayoutLoader, ButtonsAndFields) {
  LayoutHarness kit;
  TRELK_Root* root = kit.root();
  TRELK_XMLLoader_LoadResource(root, "widgets.xml", nullptr);
  TRELK_Object* apply = Find(root, "WBt1");
  ASSERT_NE(apply, nullptr);
  ASSERT_EQ(apply->type, TRELK_TYPE_BUTTON);
  auto* b = static_cast<TRELK_Button*>(apply->type_data);
  EXPECT_STREQ(TRELK_Label_GetText(root, b->caption), "Apply");
  EXPECT_EQ(static_cast<TRELK_Label*>(b->caption->type_data)->alignment, TRELK_ALIGN_LEFT | TRELK_ALIGN_BOTTOM);
  EXPECT_EQ(static_cast<TRELK_Panel*>(b->face->type_data)->style, 1);  // Flat
  EXPECT_EQ(b->icon, nullptr);
  EXPECT_EQ(apply->nav_right, TRELK_OBJECT_ID("WBt2"));
  EXPECT_EQ(apply->parent->y, 0);

  TRELK_Object* icon = Find(root, "WBt2");
  ASSERT_NE(icon, nullptr);
  auto* bi = static_cast<TRELK_Button*>(icon->type_data);
  EXPECT_NE(bi->icon, nullptr);
  EXPECT_EQ(static_cast<TRELK_Panel*>(bi->face->type_data)->style, 7);
  EXPECT_EQ(static_cast<TRELK_Label*>(bi->caption->type_data)->alignment, TRELK_ALIGN_CENTER);

  TRELK_Object* field = Find(root, "WFld");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->type, TRELK_TYPE_FIELD);
  EXPECT_STREQ(TRELK_Field_Get(root, field), "typed");
  auto* f = static_cast<TRELK_Field*>(field->type_data);
  EXPECT_EQ(static_cast<TRELK_Label*>(f->label->type_data)->alignment, TRELK_ALIGN_RIGHT);
  EXPECT_EQ(field->nav_up, TRELK_OBJECT_ID("WBt2"));

  // The button's quick key presses it once the form is active and quick keys are on.
  ASSERT_NE(TRELK_QuickKey_FindByObject(root, apply), nullptr);
  EXPECT_EQ(TRELK_QuickKey_FindByObject(root, apply)->key, 'a');
}

}  // namespace

namespace {

TEST(KitLayoutLoader, LevelSettersAndViews) {
  LayoutHarness kit;
  TRELK_Root* root = kit.root();
  TRELK_XMLLoader_LoadResource(root, "views.xml", nullptr);
  TRELK_Object* level = Find(root, "VLvl");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->type, TRELK_TYPE_LEVELSETTER);
  EXPECT_EQ(TRELK_LevelSetter_GetMaxLevel(root, level), 100u);
  EXPECT_EQ(level->nav_up, TRELK_OBJECT_ID("VHst"));
  // QuickKey is not registered on a level setter: the entry carries no key.
  ASSERT_NE(TRELK_QuickKey_FindByObject(root, level), nullptr);
  EXPECT_EQ(TRELK_QuickKey_FindByObject(root, level)->key, 0);

  TRELK_Object* view = Find(root, "VwSW");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->type, TRELK_TYPE_PICTUREVIEW);
  // Coordinates on a view or histogram do not move it: it fills its cell.
  EXPECT_EQ(view->x, view->parent->x);
  EXPECT_EQ(view->w, view->parent->w);
  TRELK_Object* histogram = Find(root, "VHst");
  ASSERT_NE(histogram, nullptr);
  EXPECT_EQ(histogram->y, histogram->parent->y);
}

}  // namespace

namespace {

TEST(KitLayoutLoader, MultiLineFieldsAndKeyboards) {
  LayoutHarness kit;
  TRELK_Root* root = kit.root();
  TRELK_XMLLoader_LoadResource(root, "keyboard.xml", nullptr);
  TRELK_Object* field = Find(root, "KFm1");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->type, TRELK_TYPE_MULTIFIELD);
  EXPECT_EQ(field->nav_down, TRELK_OBJECT_ID("KKb1"));
  TRELK_Object* first = Find(root, "KKb1");
  TRELK_Object* second = Find(root, "KKb2");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->type, TRELK_TYPE_KEYBOARD);
  EXPECT_EQ(static_cast<TRELK_VirtualKeyboard*>(first->type_data)->numbers_only, 1);
  // NumbersOnly stays set for the rest of the file.
  EXPECT_EQ(static_cast<TRELK_VirtualKeyboard*>(second->type_data)->numbers_only, 1);
  kit.Run();
}

}  // namespace
