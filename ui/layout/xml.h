// The kit's streaming layout parser: registered tags and attributes only,
// tags recognised by looking back from the character that ends their name,
// entity references "&name;" expanded in the input stream from the parser's
// and the root's entity lists, character references resolved in values.
//
// One parser at a time hangs off the root (root->xml). UI thread only.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

using TRELK_XMLTagFn = void (*)(TRELK_Root* root, const char* tag, void* user);
using TRELK_XMLAttributeFn = void (*)(TRELK_Root* root, const char* tag, const char* attribute, const char* value,
                                      void* user);
using TRELK_XMLTextFn = void (*)(TRELK_Root* root, const char* text, uint32_t length, void* user);

struct TRELK_XMLAttribute {
  TRELK_XMLAttributeFn handler;
  char* name;  // owned
  uint32_t name_length;
};

struct TRELK_XMLTag {
  TRELK_XMLTagFn open_handler;   // gets "NAME"
  TRELK_XMLTagFn close_handler;  // gets "/NAME"
  char* opening;                 // "<NAME", owned
  char* closing;                 // "</NAME", owned
  uint32_t opening_length;
  uint32_t closing_length;
  TRELK_ListNode* attributes;  // TRELK_XMLAttribute, longest name first
};

constexpr uint32_t TRELK_XML_INITIAL_CAPACITY = 128;
// Bounds that keep hostile layouts finite: expansions stop once the data
// would pass TRELK_XML_EXPANSION_DATA_LIMIT bytes or once a window between
// two tags has had TRELK_XML_EXPANSION_LIMIT of them (so a value that holds
// its own reference ends); a reference name (with & and ;) longer than
// TRELK_XML_REFERENCE_MAX is never looked up.
constexpr uint32_t TRELK_XML_EXPANSION_DATA_LIMIT = 1u << 18;
constexpr uint32_t TRELK_XML_EXPANSION_LIMIT = 1024;
constexpr uint32_t TRELK_XML_REFERENCE_MAX = 256;
// The parser's working data never exceeds this; more is a fatal error.
constexpr uint32_t TRELK_XML_DATA_MAX = 1u << 28;

// Declared in the headers of their own files:
#include "ui/layout/xml_parser.h"
#include "ui/layout/xml_resolve.h"
