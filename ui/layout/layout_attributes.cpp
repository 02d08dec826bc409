// Attributes of the layout language: their value syntax, the pending values
// they set in the loader's state, and the registration of tags and
// attributes with the parser.
#include "ui/layout/layout_attributes.h"

#include <cstring>
#include <initializer_list>

#include "host/mem.h"
#include "ui/layout/layout_loader.h"
#include "ui/layout/xml.h"

namespace {

using State = TRELK_XMLLoaderState;
// Attribute handlers get the loader state as an untyped pointer, so the parser must be run with a
// TRELK_XMLLoaderState.
State* S(void* state) { return static_cast<State*>(state); }

struct Keyword {
  const char* word;
  int32_t value;
};

// The value of a keyword, or false for another word.
bool Lookup(const Keyword* table, size_t count, const char* value, int32_t* out) {
  // On a null or unknown word out is left unwritten, so callers must test the result before using
  // it; they then keep the value already in the state. The match is exact, including case.
  if (!value) return false;
  for (size_t i = 0; i < count; ++i)
    if (std::strcmp(table[i].word, value) == 0) {
      *out = table[i].value;
      return true;
    }
  return false;
}
template <size_t N>
bool Lookup(const Keyword (&table)[N], const char* value, int32_t* out) {
  return Lookup(table, N, value, out);
}

// Numbered row by row on a 3 by 3 grid: SouthWest is row 2, column 0, so 2 * 3 + 0 = 6. The value
// also serves as the first index of marks.
constexpr Keyword kQuadrants[] = {{"NorthWest", 0}, {"North", 1},     {"NorthEast", 2}, {"West", 3},     {"Center", 4},
                                  {"East", 5},      {"SouthWest", 6}, {"South", 7},     {"SouthEast", 8}};
// Sums of the TRELK_CORNER bits: Left is top left 2 plus bottom left 8, which gives 10.
constexpr Keyword kCorners[] = {{"Full", 15},   {"Left", 10},    {"Right", 5},      {"Top", 3},        {"Bottom", 12},
                                {"TopLeft", 2}, {"TopRight", 1}, {"BottomLeft", 8}, {"BottomRight", 4}};
constexpr Keyword kFillModes[] = {{"AutoFit", 0}, {"AutoFillOut", 1}, {"Stretch", 2}, {"Native", 3}};

// The first value given for an object wins; later ones are ignored until ResetObjectAttributes
// empties the slot. The slot owns its copy.
void KeepFirst(char** slot, const char* value) {
  if (!*slot && value) *slot = TRELK_Str_Duplicate(value);
}
// Here the last value wins, and a null value empties the slot.
void Replace(char** slot, const char* value) {
  HOST_Mem_Free(*slot);
  *slot = value ? TRELK_Str_Duplicate(value) : nullptr;
}

}  // namespace

// For ASCII text the result equals TRELK_OBJECT_ID: "MFrm" gives 0x4D46726D. Characters after the
// fourth are ignored and a shorter text is padded with zero bytes, so "Ok" gives 0x4F6B0000. A
// byte of 0x80 or more counts as negative and takes one from the byte above it, so such ids differ
// from the packed constants. Null gives 0.
uint32_t TRELK_XMLLoader_PackId(const char* text) {
  if (!text) return 0;
  char buffer[32] = {};
  // Copying at most 31 bytes into the zeroed buffer keeps it terminated and makes the four reads
  // below valid for a short text.
  std::strncpy(buffer, text, sizeof buffer - 1);
  uint32_t id = 0;
  // Each character as a signed byte, the first highest, in 32-bit arithmetic.
  for (int i = 0; i < 4; ++i) id += uint32_t(int32_t(int8_t(buffer[i]))) << (8 * (3 - i));
  return id;
}

// Turns a coordinate's text into a number. A percentage becomes 1/32768 units, so "50%" gives
// 16384 and "100%" gives TRELK_COORD_FULL; two names stand for the root's minimum object sizes;
// other text goes to HOST_String_AToI unscaled.
int32_t TRELK_XMLLoader_ParseNumber(TRELK_Root* root, const char* text) {
  if (!text) return 0;
  size_t length = std::strlen(text);
  if (length > 0 && text[length - 1] == '%') {
    char digits[32] = {};
    size_t n = length - 1 < sizeof digits - 1 ? length - 1 : sizeof digits - 1;
    std::memcpy(digits, text, n);
    uint32_t p = 0;
    // Stops at the first character that is not a digit, so "12.5%" counts as 12 and gives 3932,
    // while "-5%" gives 0.
    for (size_t i = 0; i < n && digits[i] >= '0' && digits[i] <= '9'; ++i) p = p * 10u + uint32_t(digits[i] - '0');
    // Multiplying first keeps the precision: 33 * 32768 / 100 is 10813, whereas dividing first
    // would give 0.
    return int32_t(p * 32768u / 100u);
  }
  if (std::strcmp(text, "SmallestObjectSizeX") == 0) return root ? root->min_object_x : 0;
  if (std::strcmp(text, "SmallestObjectSizeY") == 0) return root ? root->min_object_y : 0;
  return HOST_String_AToI(text);
}

// Compares the two sides of "a=b" or "a!=b" as plain text. Spaces count, so "a = a" is false. Text
// without an operator is true unless it is empty, and null is false.
bool TRELK_XMLLoader_EvaluateCondition(const char* c) {
  if (!c) return false;
  // The search starts at the second character, so eq[-1] below is always inside the string. A
  // leading "=" therefore is not an operator, and "=x" is true as plain text.
  const char* eq = c[0] ? std::strchr(c + 1, '=') : nullptr;
  if (!eq) return c[0] != 0;
  bool negate = eq[-1] == '!';
  // Drops the "!" from the left side: for "ab!=ab", eq is at index 3 and left is 2. In "!=x" the
  // left side is empty, which differs from "x", so the result is true.
  size_t left = size_t(eq - c) - (negate ? 1 : 0);
  // The length test comes first, so memcmp reads no further than the right side and a mere prefix
  // does not match.
  bool equal = std::strlen(eq + 1) == left && std::memcmp(c, eq + 1, left) == 0;
  return negate ? !equal : equal;
}

// Puts the pending values back to their defaults, so that one object's attributes do not carry
// over to the next: the full rectangle, the centre quadrant and centred alignment. The fill and
// marks arrays are indexed by depth and are left alone.
void TRELK_XMLLoader_ResetObjectAttributes(TRELK_Root* root, TRELK_XMLLoaderState* s) {
  s->id = 0;
  s->x0 = s->y0 = 0;
  s->x1 = s->y1 = TRELK_COORD_FULL;
  s->MinTopLeftPixelsX = s->MinTopLeftPixelsY = s->MinBottomRightPixelsX = s->MinBottomRightPixelsY = 0;
  s->quadrant = 4;
  s->alignment = 4;
  s->bins = 0;
  s->quick_key = 0;
  s->nav_up = s->nav_down = s->nav_left = s->nav_right = 0;
  // The item strings are freed while the nodes still lead to them; the list goes after that.
  for (TRELK_ListNode* n = s->items; n; n = n->next) HOST_Mem_Free(n->payload);
  __TRELK_LinkedList_Destruct(root, &s->items);
  s->meta_focus = s->no_gloss = s->flat = s->corners = 0;
  s->fill_mode = 0;
  // The slots must end as null, not just freed, because KeepFirst takes a value only into a null
  // slot and Replace frees whatever it finds.
  for (char** p : {&s->condition, &s->entity_value, &s->entity_name, &s->text, &s->resource}) {
    HOST_Mem_Free(*p);
    *p = nullptr;
  }
}

// --- Attribute handlers ------------------------------------------------------

void TRELK_XMLLoader_TagAttributeHandler_Generic_Id(TRELK_Root*, const char*, const char*, const char* v, void* s) {
  S(s)->id = TRELK_XMLLoader_PackId(v);
}
void TRELK_XMLLoader_TagAttributeHandler_Generic_UpId(TRELK_Root*, const char*, const char*, const char* v, void* s) {
  S(s)->nav_up = TRELK_XMLLoader_PackId(v);
}
void TRELK_XMLLoader_TagAttributeHandler_Generic_DownId(TRELK_Root*, const char*, const char*, const char* v, void* s) {
  S(s)->nav_down = TRELK_XMLLoader_PackId(v);
}
void TRELK_XMLLoader_TagAttributeHandler_Generic_LeftId(TRELK_Root*, const char*, const char*, const char* v, void* s) {
  S(s)->nav_left = TRELK_XMLLoader_PackId(v);
}
void TRELK_XMLLoader_TagAttributeHandler_Generic_RightId(TRELK_Root*, const char*, const char*, const char* v,
                                                         void* s) {
  S(s)->nav_right = TRELK_XMLLoader_PackId(v);
}
void TRELK_XMLLoader_TagAttributeHandler_Generic_QuickKey(TRELK_Root*, const char*, const char*, const char* v,
                                                          void* s) {
  // Only the first character counts, taken as a signed byte; no value means 0.
  S(s)->quick_key = v ? int32_t(int8_t(v[0])) : 0;
}
void TRELK_XMLLoader_TagAttributeHandler_Generic_Coord(TRELK_Root* root, const char*, const char* name, const char* v,
                                                       void* state) {
  // One handler serves all eight coordinates: the attribute's name picks the field through a table
  // of member pointers. A name outside the table changes nothing, and a null value stores 0.
  State* s = S(state);
  struct Slot {
    const char* name;
    int32_t State::*field;
  };
  static const Slot kSlots[] = {
      {"TopLeftX", &State::x0},
      {"TopLeftY", &State::y0},
      {"BottomRightX", &State::x1},
      {"BottomRightY", &State::y1},
      {"MinTopLeftPixelsX", &State::MinTopLeftPixelsX},
      {"MinTopLeftPixelsY", &State::MinTopLeftPixelsY},
      {"MinBottomRightPixelsX", &State::MinBottomRightPixelsX},
      {"MinBottomRightPixelsY", &State::MinBottomRightPixelsY},
  };
  for (const Slot& slot : kSlots)
    if (std::strcmp(slot.name, name) == 0) s->*slot.field = TRELK_XMLLoader_ParseNumber(root, v);
}
void TRELK_XMLLoader_TagAttributeHandler_Generic_Quadrant(TRELK_Root*, const char*, const char*, const char* v,
                                                          void* state) {
  State* s = S(state);
  int32_t q;
  // An unknown word keeps the earlier quadrant, which is 4 after a reset, and the mark below is
  // still set for it.
  if (Lookup(kQuadrants, v, &q)) s->quadrant = q;
  // Records that this quadrant is used at the current depth. The range test guards the first index
  // of marks.
  if (s->quadrant >= 0 && s->quadrant <= 8) s->marks[s->quadrant][s->depth] = 1;
}
void TRELK_XMLLoader_TagAttributeHandler_Generic_MetaFocus(TRELK_Root*, const char*, const char*, const char* v,
                                                           void* s) {
  // Takes effect only when the attribute comes without a value; with one, meta_focus stays as it
  // was.
  if (!v) S(s)->meta_focus = 1;
}
void TRELK_XMLLoader_TagAttributeHandler_Generic_FillBackground(TRELK_Root*, const char*, const char*, const char*,
                                                                void* state) {
  // Stored per depth, not among the values that ResetObjectAttributes clears. The attribute's
  // value is ignored.
  S(state)->fill[S(state)->depth] = 1;
}
void TRELK_XMLLoader_TagAttributeHandler_Generic_Text(TRELK_Root*, const char*, const char*, const char* v, void* s) {
  KeepFirst(&S(s)->text, v);
}
void TRELK_XMLLoader_TagAttributeHandler_Generic_Align(TRELK_Root*, const char*, const char*, const char* v,
                                                       void* state) {
  // Bits 1, 2 and 4 are left, right and centre; 8 and 16 are bottom and top. Left and Right
  // replace the horizontal bits and keep the vertical ones, so from the default 4, "Left" gives 1
  // and "Top" then gives 17.
  uint32_t& a = S(state)->alignment;
  // Order matters with "Center", which assigns the whole value: "Top" then "Center" gives 4, but
  // "Center" then "Top" gives 20.
  if (!v) return;
  if (std::strcmp(v, "Left") == 0) a = (a | 1u) & ~6u;
  else if (std::strcmp(v, "Right") == 0) a = (a | 2u) & ~5u;
  else if (std::strcmp(v, "Center") == 0) a = 4;
  else if (std::strcmp(v, "Top") == 0) a = (a | 16u) & ~8u;
  else if (std::strcmp(v, "Bottom") == 0) a = (a | 8u) & ~16u;
}
void TRELK_XMLLoader_TagAttributeHandler_Generic_Resource(TRELK_Root*, const char*, const char*, const char* v,
                                                          void* s) {
  KeepFirst(&S(s)->resource, v);
}
void TRELK_XMLLoader_TagAttributeHandler_Generic_NoGloss(TRELK_Root*, const char*, const char*, const char*, void* s) {
  S(s)->no_gloss = 1;
}
void TRELK_XMLLoader_TagAttributeHandler_Generic_Flat(TRELK_Root*, const char*, const char*, const char*, void* s) {
  S(s)->flat = 1;
}
void TRELK_XMLLoader_TagAttributeHandler_Generic_Rounded(TRELK_Root*, const char*, const char*, const char* v,
                                                         void* s) {
  int32_t mask;
  // An unknown word leaves the mask alone, which is 0 after a reset.
  if (Lookup(kCorners, v, &mask)) S(s)->corners = uint8_t(mask);
}
void TRELK_XMLLoader_TagAttributeHandler_Generic_FillMode(TRELK_Root*, const char*, const char*, const char* v,
                                                          void* s) {
  int32_t mode;
  if (Lookup(kFillModes, v, &mode)) S(s)->fill_mode = uint32_t(mode);
}
void TRELK_XMLLoader_TagAttributeHandler_Generic_NumBins(TRELK_Root*, const char*, const char*, const char* v,
                                                         void* s) {
  uint32_t bins = 0;
  for (const char* p = v; p && *p >= '0' && *p <= '9'; ++p) {
    bins = bins * 10u + uint32_t(*p - '0');
    // Capping inside the loop keeps a long run of digits from wrapping round to a small, valid
    // number. Once over the limit, the count stays at the limit plus one whatever digits follow.
    if (bins > TRELK_XMLLOADER_MAX_BINS) bins = TRELK_XMLLOADER_MAX_BINS + 1;  // too many: never built
  }
  S(s)->bins = bins;
}
void TRELK_XMLLoader_TagAttributeHandler_Selector_Item(TRELK_Root* root, const char*, const char*, const char* v,
                                                       void* s) {
  if (!v) return;
  // Each Item attribute adds its own copy of the text to the list; ResetObjectAttributes frees the
  // copies.
  __TRELK_LinkedList_Node_Attach(root, &S(s)->items, nullptr, TRELK_Str_Duplicate(v));
}
void TRELK_XMLLoader_TagAttributeHandler_VirtualKeyboard_NumbersOnly(TRELK_Root*, const char*, const char*, const char*,
                                                                     void* s) {
  S(s)->numbers_only = 1;
}
void TRELK_XMLLoader_TagAttributeHandler_Conditional_Condition(TRELK_Root*, const char*, const char*, const char* v,
                                                               void* s) {
  Replace(&S(s)->condition, v);
}
void TRELK_XMLLoader_TagAttributeHandler_Entity_String(TRELK_Root*, const char*, const char*, const char* v, void* s) {
  Replace(&S(s)->entity_value, v);
}
void TRELK_XMLLoader_TagAttributeHandler_Entity_Reference(TRELK_Root*, const char*, const char*, const char* v,
                                                          void* s) {
  // Cleared before the null test, so an attribute without a value leaves no earlier name behind.
  HOST_Mem_Free(S(s)->entity_name);
  S(s)->entity_name = nullptr;
  if (!v) return;
  size_t n = std::strlen(v);
  // The three extra bytes hold "&", ";" and the end of the string, which the zeroed allocation
  // supplies. "Title" takes 8 bytes and becomes "&Title;".
  auto* name = static_cast<char*>(TRELK_Mem_AllocateZeroOrDie(uint32_t(n + 3)));
  name[0] = '&';
  std::memcpy(name + 1, v, n);
  name[n + 1] = ';';
  S(s)->entity_name = name;
}

// --- Registration ------------------------------------------------------------

namespace {

using Handler = TRELK_XMLAttributeFn;

struct AttributeSet {
  const char* const* names;
  Handler handler;
};

// The name lists end with a null pointer, which is where Register stops.
constexpr const char* kId[] = {"ID", nullptr};
// RegisterNav pairs these with kNavHandlers by position, so the two arrays must keep the same
// order.
constexpr const char* kNav[] = {"NavLeftID", "NavRightID", "NavUpID", "NavDownID", nullptr};
constexpr const char* kQuickKey[] = {"QuickKey", nullptr};
// These names must match the kSlots table of the coordinate handler; a name added only here would
// reach the handler and set nothing.
constexpr const char* kCoords[] = {"TopLeftX",
                                   "TopLeftY",
                                   "BottomRightX",
                                   "BottomRightY",
                                   "MinTopLeftPixelsX",
                                   "MinTopLeftPixelsY",
                                   "MinBottomRightPixelsX",
                                   "MinBottomRightPixelsY",
                                   nullptr};

void Register(TRELK_Root* root, const char* tag, const char* const* names, Handler handler) {
  for (; *names; ++names) TRELK_XML_RegisterTagAttribute(root, tag, *names, handler);
}

void RegisterOne(TRELK_Root* root, const char* tag, const char* name, Handler handler) {
  TRELK_XML_RegisterTagAttribute(root, tag, name, handler);
}

void RegisterNav(TRELK_Root* root, const char* tag) {
  static const Handler kNavHandlers[] = {
      TRELK_XMLLoader_TagAttributeHandler_Generic_LeftId, TRELK_XMLLoader_TagAttributeHandler_Generic_RightId,
      TRELK_XMLLoader_TagAttributeHandler_Generic_UpId, TRELK_XMLLoader_TagAttributeHandler_Generic_DownId};
  // Covers the four names but not the closing null; a fifth direction needs this count changed
  // too.
  for (int i = 0; i < 4; ++i) RegisterOne(root, tag, kNav[i], kNavHandlers[i]);
}

}  // namespace

// Tags in registration order.
const char* const TRELK_XMLLoader_Tags[17] = {
    "CONDITIONAL", "ENTITY", "VELMORAVIEW", "VELMORAHISTOGRAM", "FORM", "VIRTUALKEYBOARD", "LAYOUT",      "BUTTON",
    "LABEL",       "FIELD",  "FIELDMULTI",  "BITMAP",           "LIST", "SELECTOR",        "LEVELSETTER", "APPLET",
    "GESTUREAREA"};

// Registers every tag of the table with the same open and close handlers, then adds attributes tag
// by tag. A new tag needs an entry in TRELK_XMLLoader_Tags as well as its attribute lines here.
void TRELK_XMLLoader_RegisterLanguage(TRELK_Root* root) {
  for (const char* tag : TRELK_XMLLoader_Tags)
    TRELK_XML_RegisterTag(root, tag, TRELK_XMLLoader_TagOpenHandler, TRELK_XMLLoader_TagCloseHandler);

  const Handler id = TRELK_XMLLoader_TagAttributeHandler_Generic_Id;
  const Handler coord = TRELK_XMLLoader_TagAttributeHandler_Generic_Coord;
  const Handler quick = TRELK_XMLLoader_TagAttributeHandler_Generic_QuickKey;
  const Handler text = TRELK_XMLLoader_TagAttributeHandler_Generic_Text;
  const Handler align = TRELK_XMLLoader_TagAttributeHandler_Generic_Align;
  const Handler resource = TRELK_XMLLoader_TagAttributeHandler_Generic_Resource;

  RegisterOne(root, "CONDITIONAL", "Condition", TRELK_XMLLoader_TagAttributeHandler_Conditional_Condition);
  RegisterOne(root, "ENTITY", "STRING", TRELK_XMLLoader_TagAttributeHandler_Entity_String);
  RegisterOne(root, "ENTITY", "REFERENCE", TRELK_XMLLoader_TagAttributeHandler_Entity_Reference);

  Register(root, "FORM", kId, id);
  Register(root, "FORM", kCoords, coord);

  Register(root, "LAYOUT", kId, id);
  RegisterNav(root, "LAYOUT");
  Register(root, "LAYOUT", kQuickKey, quick);
  Register(root, "LAYOUT", kCoords, coord);
  RegisterOne(root, "LAYOUT", "Quadrant", TRELK_XMLLoader_TagAttributeHandler_Generic_Quadrant);
  RegisterOne(root, "LAYOUT", "MetaFocus", TRELK_XMLLoader_TagAttributeHandler_Generic_MetaFocus);
  RegisterOne(root, "LAYOUT", "FillBackground", TRELK_XMLLoader_TagAttributeHandler_Generic_FillBackground);

  Register(root, "BUTTON", kId, id);
  RegisterNav(root, "BUTTON");
  Register(root, "BUTTON", kQuickKey, quick);
  RegisterOne(root, "BUTTON", "Text", text);
  // Named TextAlign here but Align on the other tags; both reach the same handler and set the same
  // alignment field.
  RegisterOne(root, "BUTTON", "TextAlign", align);
  RegisterOne(root, "BUTTON", "Resource", resource);
  RegisterOne(root, "BUTTON", "NoGloss", TRELK_XMLLoader_TagAttributeHandler_Generic_NoGloss);
  RegisterOne(root, "BUTTON", "Flat", TRELK_XMLLoader_TagAttributeHandler_Generic_Flat);
  RegisterOne(root, "BUTTON", "Rounded", TRELK_XMLLoader_TagAttributeHandler_Generic_Rounded);

  Register(root, "LABEL", kId, id);
  RegisterOne(root, "LABEL", "Text", text);
  RegisterOne(root, "LABEL", "Align", align);

  Register(root, "FIELD", kId, id);
  RegisterNav(root, "FIELD");
  Register(root, "FIELD", kQuickKey, quick);
  RegisterOne(root, "FIELD", "Text", text);
  RegisterOne(root, "FIELD", "Align", align);
  RegisterOne(root, "FIELD", "Resource", resource);

  for (const char* tag : {"FIELDMULTI", "LIST", "SELECTOR"}) {
    Register(root, tag, kId, id);
    RegisterNav(root, tag);
    Register(root, tag, kQuickKey, quick);
  }
  // Only the selector takes items, so it gets this beyond the set shared in the loop above.
  RegisterOne(root, "SELECTOR", "Item", TRELK_XMLLoader_TagAttributeHandler_Selector_Item);

  Register(root, "BITMAP", kId, id);
  RegisterOne(root, "BITMAP", "Resource", resource);
  RegisterOne(root, "BITMAP", "Align", align);
  RegisterOne(root, "BITMAP", "FillMode", TRELK_XMLLoader_TagAttributeHandler_Generic_FillMode);
  // Shares the handler with LAYOUT, so it marks the fill at whatever depth is current when the
  // bitmap's attribute is read.
  RegisterOne(root, "BITMAP", "FillBackground", TRELK_XMLLoader_TagAttributeHandler_Generic_FillBackground);

  for (const char* tag : {"LEVELSETTER", "APPLET"}) {
    Register(root, tag, kId, id);
    RegisterNav(root, tag);
  }

  Register(root, "VIRTUALKEYBOARD", kId, id);
  RegisterOne(root, "VIRTUALKEYBOARD", "NumbersOnly", TRELK_XMLLoader_TagAttributeHandler_VirtualKeyboard_NumbersOnly);

  // Besides FORM and LAYOUT, only these two tags take coordinates, and they get no navigation ids.
  // GESTUREAREA has no attributes registered here at all.
  for (const char* tag : {"VELMORAVIEW", "VELMORAHISTOGRAM"}) {
    Register(root, tag, kId, id);
    Register(root, tag, kCoords, coord);
  }
  RegisterOne(root, "VELMORAHISTOGRAM", "NumBins", TRELK_XMLLoader_TagAttributeHandler_Generic_NumBins);
}
