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

struct TRELK_XML {
  TRELK_ListNode* tags;      // TRELK_XMLTag, longest opening text first
  TRELK_ListNode* entities;  // the layout file's own ENTITY definitions
  TRELK_XMLTextFn text_handler;
  const uint8_t* source;
  uint32_t scan;           // offset of the next character to examine
  uint32_t pending_start;  // offset of the first character not yet consumed
  uint32_t pending_count;  // bytes from the scan position to the end of the data
  uint32_t rescan;         // offset from the pending start where the entity pass resumes
  uint8_t* buffer;         // capacity + 1 bytes; the data is always followed by a zero
  void* user;
  uint32_t capacity;
  uint32_t expansions;  // references expanded since the last tag ended
  uint8_t text_reported;  // the pending text went to the text handler
  uint32_t no_greater_until;  // the data from the scan position up to here holds no '>'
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

TRELK_XML* TRELK_XML_Construct();
void TRELK_XML_Destruct(TRELK_Root* root);
void TRELK_XML_Set_UserDataPtr(TRELK_Root* root, void* user);
void TRELK_XML_SetBuffer(TRELK_XML* parser, const void* buffer);
void TRELK_XML_SetTextHandler(TRELK_XML* parser, TRELK_XMLTextFn handler);
void TRELK_XML_RegisterTag(TRELK_Root* root, const char* name, TRELK_XMLTagFn open_handler,
                           TRELK_XMLTagFn close_handler);
void TRELK_XML_RegisterTagAttribute(TRELK_Root* root, const char* tag, const char* attribute,
                                    TRELK_XMLAttributeFn handler);
void TRELK_XML_Parse(TRELK_Root* root, uint32_t n);
// The attribute pass of one tag; text starts at the character that ended the
// tag name. Returns the characters up to and including the tag's first '>'
// (0 when the data holds none).
uint32_t TRELK_XML_TagHandler(TRELK_Root* root, TRELK_XMLTag* tag, const char* text, void* user);
void TRELK_XML_ResolveString(TRELK_Root* root, char* string);
void TRELK_XML_ResizeLowMemoryBuffer(TRELK_Root* root, uint32_t needed);
uint32_t TRELK_XML_MemMoveFilterChars(uint8_t* destination, const uint8_t* source, uint32_t n);
