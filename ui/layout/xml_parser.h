// The layout parser: registration of tags and attributes, the byte stream
// with its entity pass and tag pass, and the attribute pass of one tag.
#pragma once

#include <cstdint>

#include "ui/layout/xml.h"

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
  uint32_t expansions;        // references expanded since the last tag ended
  uint8_t text_reported;      // the pending text went to the text handler
  uint32_t no_greater_until;  // the data from the scan position up to here holds no '>'
};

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
void TRELK_XML_ResizeLowMemoryBuffer(TRELK_Root* root, uint32_t needed);
uint32_t TRELK_XML_MemMoveFilterChars(uint8_t* destination, const uint8_t* source, uint32_t n);
