// The layout parser: character and entity references, the lexical rules of
// tags and attributes, nesting and streaming, and the entity lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/mem.h"
#include "ui/layout/xml.h"

namespace {

std::vector<std::string> g_parse_log;

void Open(TRELK_Root*, const char* tag, void*) { g_parse_log.push_back(std::string("open ") + tag); }
void Close(TRELK_Root*, const char* tag, void*) { g_parse_log.push_back(std::string("close ") + tag); }
void Attribute(TRELK_Root*, const char* tag, const char* name, const char* value, void*) {
  g_parse_log.push_back(std::string(tag) + "." + name + (value ? "=" + std::string(value) : std::string(" bare")));
}
void Text(TRELK_Root*, const char* text, uint32_t length, void*) {
  g_parse_log.push_back("text " + std::string(text) + " " + std::to_string(length));
}
// An ENTITY-like tag for the tests: its open handler defines &e; as "E".
void DefineOnOpen(TRELK_Root* root, const char*, void*) {
  TRELK_XML_SetEntityReference(root, &root->xml->entities, "&e;", "E");
}

// A bare root holding a parser with the tags the tests use.
struct Parser {
  TRELK_Root root{};
  explicit Parser(bool attributes = true) {
    g_parse_log.clear();
    root.xml = TRELK_XML_Construct();
    for (const char* tag : {"LABEL", "FORM", "BUTTON", "LAYOUT"}) TRELK_XML_RegisterTag(&root, tag, Open, Close);
    TRELK_XML_RegisterTag(&root, "DEFINE", DefineOnOpen, nullptr);
    if (!attributes) return;
    TRELK_XML_RegisterTagAttribute(&root, "LABEL", "Text", Attribute);
    TRELK_XML_RegisterTagAttribute(&root, "LABEL", "ID", Attribute);
    TRELK_XML_RegisterTagAttribute(&root, "FORM", "ID", Attribute);
    TRELK_XML_RegisterTagAttribute(&root, "BUTTON", "ID", Attribute);
    TRELK_XML_RegisterTagAttribute(&root, "BUTTON", "NavUpID", Attribute);
    TRELK_XML_RegisterTagAttribute(&root, "BUTTON", "Flat", Attribute);
  }
  ~Parser() {
    if (root.xml) TRELK_XML_EntityReferenceListDestruct(&root, &root.xml->entities);
    TRELK_XML_Destruct(&root);
    TRELK_XML_EntityReferenceListDestruct(&root, &root.entities);
  }
  void Feed(const std::string& text) {
    root.xml->source = reinterpret_cast<const uint8_t*>(text.data());
    TRELK_XML_Parse(&root, uint32_t(text.size()));
  }
};

// One byte per call through a one-byte source cell, as the loader feeds.
void Stream(Parser& p, const std::string& text) {
  uint8_t cell = 0;
  TRELK_XML_SetBuffer(p.root.xml, &cell);
  for (char c : text) {
    cell = uint8_t(c);
    TRELK_XML_Parse(&p.root, 1);
  }
}

std::string Resolve(const std::string& in) {
  std::vector<char> s(in.begin(), in.end());
  s.push_back(0);
  TRELK_XML_ResolveString(nullptr, s.data());
  return std::string(s.data());
}

TEST(KitXml, CharacterReferences) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"&#65;", "A"},
      {"&#x41;", "A"},
      {"&#321;", "A"},  // modulo 256
      {"&#x141;", "A"},
      {"x&#X41;y", "x"},  // only lower-case x is hexadecimal: a zero byte ends the value
      {"a&#;b", "a"},
      {"a&#x;b", "a"},
      {"a&#4a;b", "a"},
      {"&quot;&apos;&gt;&lt;&amp;", "\"'><&"},
      {"&amp;lt;", "&lt;"},  // resolved once
      {"&#38;gt;", "&gt;"},
      {"&nbsp; &foo;", "&nbsp; &foo;"},
      {"a & b", "a & b"},
      {"&amp", "&amp"},
      {"&x&amp;", "&x&"},
      {"&#x4a;&#x4A;", "JJ"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Resolve(c.in), c.out) << c.in;
}

TEST(KitXml, TagsAndAttributesInDocumentOrder) {
  const std::string doc =
      "<FORM ID=\"MFrm\"><LAYOUT><LABEL Text=\"Hi\" ID=\"LbA1\"></LABEL>"
      "<BUTTON ID=\"Bt01\" Flat /></LAYOUT></FORM>";
  const std::vector<std::string> expected = {"FORM.ID=MFrm",     "open FORM",   "open LAYOUT",   "LABEL.Text=Hi",
                                             "LABEL.ID=LbA1",    "open LABEL",  "close /LABEL",  "BUTTON.ID=Bt01",
                                             "BUTTON.Flat bare", "open BUTTON", "close /BUTTON", "close /LAYOUT",
                                             "close /FORM"};
  {
    Parser p;
    Stream(p, doc);
    EXPECT_EQ(g_parse_log, expected);
  }
  {
    Parser p;  // the whole document in one call gives the same handlers
    p.Feed(doc);
    EXPECT_EQ(g_parse_log, expected);
  }
}

TEST(KitXml, LexicalTraps) {
  struct Case {
    const char* doc;
    std::vector<std::string> log;
  } cases[] = {
      // A line break joins the tag name and the attribute: the tag is skipped.
      {"<LABEL\nText=\"a\">", {}},
      {"<LABEL\tText=\"a\">", {}},
      // A name that does not touch the equals sign is a bare attribute.
      {"<LABEL Text =\"a\">", {"LABEL.Text bare", "open LABEL"}},
      // Only double quotes delimit values.
      {"<LABEL Text='a'>", {"open LABEL"}},
      // A bare attribute needs a space or '>' behind it, not a slash.
      {"<BUTTON Flat/>", {"open BUTTON", "close /BUTTON"}},
      {"<BUTTON Flat />", {"BUTTON.Flat bare", "open BUTTON", "close /BUTTON"}},
      // Longest attribute first: NavUpID reaches its own handler, not ID's.
      {"<BUTTON NavUpID=\"Up01\">", {"BUTTON.NavUpID=Up01", "open BUTTON"}},
      // On a tag registering only ID, a NavUpID value sets the ID.
      {"<LABEL NavUpID=\"Up01\">", {"LABEL.ID=Up01", "open LABEL"}},
      // A '>' inside a value ends the tag early; the value is not delivered.
      {"<LABEL Text=\"a>b\">", {"open LABEL"}},
      {"<LABEL Text=\"a&gt;b\">", {"LABEL.Text=a>b", "open LABEL"}},
      // A tag inside a comment is still a tag; the comment ends at its first '>'.
      {"<!-- <FORM ID=\"Cm01\"> --><LABEL>", {"FORM.ID=Cm01", "open FORM", "open LABEL"}},
      // Unregistered tags and attributes are skipped.
      {"<?xml version=\"1.0\"?><UNKNOWN Text=\"x\"><LABEL Other=\"y\"></LABEL>", {"open LABEL", "close /LABEL"}},
      // The first attribute of a name counts each time it appears.
      {"<LABEL Text=\"a\" Text=\"b\">", {"LABEL.Text=a", "LABEL.Text=b", "open LABEL"}},
      // Names are matched by their ending, tags need their '<'.
      {"<XLABEL Text=\"a\"><LABELS>", {}},
      // A value without its closing quote is not delivered.
      {"<LABEL Text=\"abc>", {"open LABEL"}},
      // Closing tags with attributes still run the attribute pass.
      {"</LABEL Text=\"z\">", {"LABEL.Text=z", "close /LABEL"}},
      // Bytes of 128 and above stay, bytes below 32 go.
      {"<LABEL Text=\"\xC3\xA9\r\n\">", {"LABEL.Text=\xC3\xA9", "open LABEL"}},
      // A stray '>' ends nothing registered.
      {"> <LABEL>", {"open LABEL"}},
  };
  for (const Case& c : cases) {
    Parser p;
    Stream(p, c.doc);
    EXPECT_EQ(g_parse_log, c.log) << c.doc;
  }
}

TEST(KitXml, EntityExpansionInTheStream) {
  Parser p;
  TRELK_XML_SetEntityReference(&p.root, &p.root.entities, "&root;", "R&inner;");
  TRELK_XML_SetEntityReference(&p.root, &p.root.entities, "&inner;", "I");
  Stream(p, "<LABEL Text=\"&e;\"><DEFINE><LABEL Text=\"&e;&root;&missing;\">");
  const std::vector<std::string> expected = {"LABEL.Text=&e;", "open LABEL", "LABEL.Text=ERI&missing;", "open LABEL"};
  EXPECT_EQ(g_parse_log, expected);

  // A reference split across two calls expands once its semicolon arrives.
  g_parse_log.clear();
  std::string first = "<LABEL Text=\"&ro", second = "ot;\">";
  p.Feed(first);
  EXPECT_TRUE(g_parse_log.empty());
  p.Feed(second);
  EXPECT_EQ(g_parse_log, (std::vector<std::string>{"LABEL.Text=RI", "open LABEL"}));

  // The parser's list is searched before the root's.
  g_parse_log.clear();
  TRELK_XML_SetEntityReference(&p.root, &p.root.xml->entities, "&inner;", "P");
  Stream(p, "<LABEL Text=\"&root;\">");
  EXPECT_EQ(g_parse_log, (std::vector<std::string>{"LABEL.Text=RP", "open LABEL"}));
}

TEST(KitXml, HostileEntitiesStayFinite) {
  Parser p;
  // A value holding its own reference, and a doubling chain.
  TRELK_XML_SetEntityReference(&p.root, &p.root.entities, "&self;", "x&self;");
  const char* chain[] = {"&a0;", "&a1;", "&a2;", "&a3;", "&a4;", "&a5;", "&a6;", "&a7;", "&a8;", "&a9;"};
  for (int i = 0; i < 9; ++i) {
    std::string v = std::string(chain[i + 1]) + chain[i + 1] + chain[i + 1] + chain[i + 1];
    TRELK_XML_SetEntityReference(&p.root, &p.root.entities, chain[i], v.c_str());
  }
  TRELK_XML_SetEntityReference(&p.root, &p.root.entities, "&a9;", std::string(200, 'z').c_str());
  Stream(p, "<LABEL Text=\"&self;\"><LABEL Text=\"&a0;\"><LABEL Text=\"after\">");
  ASSERT_EQ(g_parse_log.size(), 6u);
  EXPECT_EQ(g_parse_log[0].substr(0, 14), "LABEL.Text=xxx");
  EXPECT_LE(g_parse_log[2].size(), TRELK_XML_EXPANSION_DATA_LIMIT + 64);
  EXPECT_EQ(g_parse_log[4], "LABEL.Text=after");
  EXPECT_LE(p.root.xml->capacity, 8 * TRELK_XML_EXPANSION_DATA_LIMIT);
}

// Each REFERENCE value becomes the new value of &def;, as the layout's
// ENTITY tags define entities while the parser runs.
void Redefine(TRELK_Root* root, const char*, const char*, const char* value, void*) {
  if (value) TRELK_XML_SetEntityReference(root, &root->xml->entities, "&def;", value);
}

// Values that hold their own reference grow, window by window, to the
// expansion bound (as a fuzzer found); the last one, full of '&' with no ';'
// behind them, is resolved as a value.
TEST(KitXml, SelfGrowingValuesReachTheBoundAndResolve) {
  std::string doc;
  for (int i = 0; i < 3; ++i) doc += "<ENTITY REFERENCE=\"&def;&&=\">";
  doc += "<LABEL Text=\"&def;&\">";
  Parser p;
  TRELK_XML_RegisterTag(&p.root, "ENTITY", nullptr, nullptr);
  TRELK_XML_RegisterTagAttribute(&p.root, "ENTITY", "REFERENCE", Redefine);
  Stream(p, doc);
  ASSERT_EQ(g_parse_log.size(), 2u);
  const std::string prefix = "LABEL.Text=";
  ASSERT_EQ(g_parse_log[0].compare(0, prefix.size(), prefix), 0);
  const std::string value = g_parse_log[0].substr(prefix.size());
  // "&def;" once (not expanded again: the data would pass the bound), then
  // "&&=" up to nearly the bound, then the value's own last '&'.
  EXPECT_GT(value.size(), TRELK_XML_EXPANSION_DATA_LIMIT / 2);
  EXPECT_LE(value.size(), TRELK_XML_EXPANSION_DATA_LIMIT);
  ASSERT_EQ(value.compare(0, 5, "&def;"), 0);
  ASSERT_EQ((value.size() - 6) % 3, 0u);
  for (size_t i = 5; i + 1 < value.size(); i += 3) ASSERT_EQ(value.compare(i, 3, "&&="), 0) << i;
  EXPECT_EQ(value.back(), '&');
  EXPECT_EQ(g_parse_log[1], "open LABEL");
  EXPECT_LE(p.root.xml->capacity, 8 * TRELK_XML_EXPANSION_DATA_LIMIT);
}

// A value's quotes are looked for past the tag's '>': tags whose values have
// no quotes of their own all take the quotes that come later in the data
// (when the data holds them already), each found by the same search.
TEST(KitXml, ValueQuotesBeyondTheTag) {
  Parser p;
  std::string doc;
  for (int i = 0; i < 300; ++i) doc += "<LABEL ID=x Text=y=z>";
  doc += "<FORM ID=\"Fm01\">";
  p.Feed(doc);
  ASSERT_EQ(g_parse_log.size(), 2u * 300 + 2);
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(g_parse_log[2 * i], "LABEL.ID=Fm01") << i;
    EXPECT_EQ(g_parse_log[2 * i + 1], "open LABEL") << i;
  }
  EXPECT_EQ(g_parse_log[600], "FORM.ID=Fm01");
}

TEST(KitXml, LongRunsOfReferencesResolveInOnePass) {
  std::string in, out;
  for (int i = 0; i < 50000; ++i) in += "&amp;", out += "&";
  in += std::string(50000, '&') + "&lt;" + std::string(50000, '&');  // one ';' behind a run of '&'
  out += std::string(50000, '&') + "<" + std::string(50000, '&');
  EXPECT_EQ(Resolve(in), out);
}

TEST(KitXml, TextHandlerAndBufferGrowth) {
  Parser p;
  TRELK_XML_SetTextHandler(p.root.xml, Text);
  std::string filler(5000, 'w');
  Stream(p, "abc<LABEL>" + filler + "<LABEL Text=\"end\">");
  ASSERT_EQ(g_parse_log.size(), 5u);
  EXPECT_EQ(g_parse_log[0], "text abc 2");  // the length handed over is one short
  EXPECT_EQ(g_parse_log[1], "open LABEL");
  EXPECT_EQ(g_parse_log[2], "text " + filler + " 4999");
  EXPECT_EQ(g_parse_log[3], "LABEL.Text=end");
  // Grown geometrically: four times the need once the need reached half.
  EXPECT_GE(p.root.xml->capacity, 5000u);
  EXPECT_LE(p.root.xml->capacity, 4u * 5100u);
}

TEST(KitXml, RegistrationOrder) {
  TRELK_Root root{};
  root.xml = TRELK_XML_Construct();
  for (const char* tag : {"ID", "LIST", "FORM", "SELECTOR", "A"}) TRELK_XML_RegisterTag(&root, tag, Open, Close);
  std::vector<std::string> names;
  for (TRELK_ListNode* n = root.xml->tags; n; n = n->next)
    names.push_back(static_cast<TRELK_XMLTag*>(n->payload)->opening);
  EXPECT_EQ(names, (std::vector<std::string>{"<SELECTOR", "<LIST", "<FORM", "<ID", "<A"}));
  // Attributes on an unregistered tag are dropped; a second registration of
  // the same attribute stands behind the first.
  TRELK_XML_RegisterTagAttribute(&root, "NOPE", "ID", Attribute);
  TRELK_XML_RegisterTagAttribute(&root, "LIST", "ID", Attribute);
  TRELK_XML_RegisterTagAttribute(&root, "LIST", "NavUpID", Attribute);
  TRELK_XML_RegisterTagAttribute(&root, "LIST", "ID", Attribute);
  auto* list = static_cast<TRELK_XMLTag*>(root.xml->tags->next->payload);
  EXPECT_EQ(TRELK_LinkedList_Count(list->attributes), 3u);
  EXPECT_STREQ(static_cast<TRELK_XMLAttribute*>(list->attributes->payload)->name, "NavUpID");
  TRELK_XML_Destruct(&root);
  EXPECT_EQ(root.xml, nullptr);
}

TEST(KitXml, EntityLists) {
  TRELK_Root root{};
  TRELK_ListNode* list = nullptr;
  EXPECT_EQ(TRELK_XML_GetEntityDecodedStringByReference(&root, list, "&a;"), nullptr);
  TRELK_XML_SetEntityReference(&root, &list, "&a;", "one");
  TRELK_XML_SetEntityReference(&root, &list, "&b;", "three");
  TRELK_XML_SetEntityReference(&root, &list, "&a;", "");  // empty value: unchanged
  TRELK_XML_SetEntityReference(&root, &list, "", "x");    // empty name: unchanged
  TRELK_XML_SetEntityReference(&root, &list, "&c;", "longest value");
  EXPECT_STREQ(TRELK_XML_GetEntityDecodedStringByReference(&root, list, "&a;"), "one");
  TRELK_XML_SetEntityReference(&root, &list, "&a;", "replaced");
  EXPECT_STREQ(TRELK_XML_GetEntityDecodedStringByReference(&root, list, "&a;"), "replaced");
  EXPECT_EQ(TRELK_XML_GetEntityDecodedStringByReference(&root, list, "a"), nullptr);
  EXPECT_EQ(TRELK_LinkedList_Count(list), 3u);
  std::vector<std::string> order;
  for (TRELK_ListNode* n = list; n; n = n->next)
    order.push_back(static_cast<TRELK_XMLEntityReference*>(n->payload)->name);
  EXPECT_EQ(order, (std::vector<std::string>{"&c;", "&a;", "&b;"}));  // by decreasing value length
  TRELK_XML_EntityReferenceListDestruct(&root, &list);
  EXPECT_EQ(list, nullptr);
}

TEST(KitXml, FilterDropsControlBytes) {
  const uint8_t in[] = {'a', 9, 10, 13, 0, 31, 32, 0x80, 0xFF, 'z'};
  uint8_t out[sizeof in] = {};
  ASSERT_EQ(TRELK_XML_MemMoveFilterChars(out, in, sizeof in), 5u);
  EXPECT_EQ(std::memcmp(out, "a \x80\xFFz", 5), 0);
}

}  // namespace
