// The layout parser: registration of tags and attributes, the byte stream
// with its entity pass and tag pass, and the attribute pass of one tag.
#include "ui/layout/xml_parser.h"

#include <cstring>
#include <initializer_list>

#include "host/mem.h"
#include "ui/layout/xml.h"

namespace {

char* Concat(const char* a, const char* b) {
  size_t la = std::strlen(a), lb = std::strlen(b);
  if (la + lb + 1 > TRELK_XML_DATA_MAX) TRELK_Fatal("TRELK: tag name too long\n");
  auto* s = static_cast<char*>(TRELK_Mem_AllocateZeroOrDie(uint32_t(la + lb + 1)));
  std::memcpy(s, a, la);
  std::memcpy(s + la, b, lb);
  return s;
}

// Inserts in front of the first entry whose length is shorter.
template <typename T, typename LengthFn>
void InsertByLength(TRELK_Root* root, TRELK_ListNode** list, const T& record, LengthFn length) {
  uint32_t own = length(&record);
  TRELK_ListNode* before = nullptr;
  for (TRELK_ListNode* n = *list; n; n = n->next)
    if (length(static_cast<const T*>(n->payload)) < own) {
      before = n;
      break;
    }
  __TRELK_LinkedList_Node_AttachCopy(root, list, before, &record, sizeof record);
}

uint32_t DataEnd(const TRELK_XML* x) { return x->scan + x->pending_count; }

bool EndsWith(const TRELK_XML* x, uint32_t at, const char* text, uint32_t length) {
  if (at - x->pending_start < length) return false;
  return std::memcmp(x->buffer + at - length, text, length) == 0;
}

const char* FindEntity(TRELK_Root* root, TRELK_XML* x, const uint8_t* name, uint32_t length) {
  for (TRELK_ListNode* list : {x->entities, root->entities})
    for (TRELK_ListNode* n = list; n; n = n->next) {
      auto* e = static_cast<TRELK_XMLEntityReference*>(n->payload);
      if (e && e->name && std::strlen(e->name) == length && std::memcmp(e->name, name, length) == 0)
        return e->value;
    }
  return nullptr;
}

// Replaces the reference [at, at + length) by the value, moving the rest.
void Splice(TRELK_Root* root, TRELK_XML* x, uint32_t at, uint32_t length, const char* value, uint32_t value_length) {
  uint32_t end = DataEnd(x);
  if (value_length > length) TRELK_XML_ResizeLowMemoryBuffer(root, end + value_length - length);
  uint8_t* b = x->buffer;
  std::memmove(b + at + value_length, b + at + length, end - at - length);
  std::memcpy(b + at, value, value_length);
  uint32_t new_end = end + value_length - length;
  if (new_end < end) std::memset(b + new_end, 0, end - new_end);
  b[new_end] = 0;
  x->pending_count = new_end - x->scan;
}

void EntityPass(TRELK_Root* root, TRELK_XML* x) {
  uint32_t pos = x->pending_start + x->rescan;
  uint32_t resume = 0;
  bool unfinished = false;
  while (pos < DataEnd(x)) {
    uint32_t end = DataEnd(x);
    if (x->buffer[pos] != '&') {
      ++pos;
      continue;
    }
    uint32_t semi = pos + 1;
    while (semi < end && x->buffer[semi] != ';' && semi - pos < TRELK_XML_REFERENCE_MAX) ++semi;
    if (semi >= end || x->buffer[semi] != ';') {
      // Too long to be a name, or it may still complete with later bytes.
      if (semi >= end && !unfinished) {
        unfinished = true;
        resume = pos;
      }
      ++pos;
      continue;
    }
    uint32_t length = semi - pos + 1;
    const char* value = FindEntity(root, x, x->buffer + pos, length);
    if (value && x->expansions < TRELK_XML_EXPANSION_LIMIT) {
      size_t value_length = std::strlen(value);
      if (end - length + value_length <= TRELK_XML_EXPANSION_DATA_LIMIT || value_length <= length) {
        Splice(root, x, pos, length, value, uint32_t(value_length));
        x->expansions++;
        continue;  // the value may hold references of its own
      }
    }
    ++pos;
  }
  x->rescan = (unfinished ? resume : DataEnd(x)) - x->pending_start;
}

// Drops everything up to and including offset gt and moves the rest to the
// start of the working buffer.
void EndTag(TRELK_XML* x, uint32_t gt) {
  uint32_t end = DataEnd(x);
  uint32_t rest = end - gt - 1;
  std::memmove(x->buffer, x->buffer + gt + 1, rest);
  std::memset(x->buffer + rest, 0, end - rest);
  x->scan = 0;
  x->pending_start = 0;
  x->pending_count = rest;
  x->rescan = 0;
  x->expansions = 0;
  x->text_reported = 0;
}

uint32_t FindGreater(const TRELK_XML* x, uint32_t from) {
  uint32_t end = DataEnd(x);
  for (uint32_t i = from; i < end && x->buffer[i]; ++i)
    if (x->buffer[i] == '>') return i;
  return end;
}

void CallTextHandler(TRELK_Root* root, TRELK_XML* x, uint32_t at) {
  uint32_t length = at - x->pending_start;
  auto* copy = static_cast<char*>(TRELK_Mem_AllocateZeroOrDie(length + 1));
  std::memcpy(copy, x->buffer + x->pending_start, length);
  x->text_handler(root, copy, length - 1, x->user);
  HOST_Mem_Free(copy);
}

// Runs a registered tag that the delimiter at pos completes; false when no
// tag matched. *wait is set when the tag's '>' has not arrived yet.
bool TryTags(TRELK_Root* root, TRELK_XML* x, uint32_t pos, bool* wait) {
  for (TRELK_ListNode* n = x->tags; n; n = n->next) {
    auto* tag = static_cast<TRELK_XMLTag*>(n->payload);
    bool opening = EndsWith(x, pos, tag->opening, tag->opening_length);
    if (!opening && !EndsWith(x, pos, tag->closing, tag->closing_length)) continue;
    if (FindGreater(x, pos) >= DataEnd(x)) {
      *wait = true;
      return false;
    }
    uint32_t length = TRELK_XML_TagHandler(root, tag, reinterpret_cast<const char*>(x->buffer + pos), x->user);
    uint32_t gt = pos + length - 1;
    if (opening) {
      if (tag->open_handler) tag->open_handler(root, tag->opening + 1, x->user);
      if (gt > 0 && x->buffer[gt - 1] == '/' && tag->close_handler) tag->close_handler(root, tag->closing + 1, x->user);
    } else if (tag->close_handler) {
      tag->close_handler(root, tag->closing + 1, x->user);
    }
    EndTag(x, gt);
    return true;
  }
  return false;
}

void TagPass(TRELK_Root* root, TRELK_XML* x) {
  uint32_t pos = x->scan;
  while (pos < DataEnd(x)) {
    uint8_t c = x->buffer[pos];
    // The text before a tag goes to the handler once, at its first '<'.
    if (c == '<' && pos > x->pending_start && x->text_handler && !x->text_reported) {
      x->text_reported = 1;
      CallTextHandler(root, x, pos);
    }
    if (c == ' ' || c == '/' || c == '>') {
      bool wait = false;
      if (TryTags(root, x, pos, &wait)) {
        pos = 0;
        continue;
      }
      if (wait) {
        x->pending_count = DataEnd(x) - pos;
        x->scan = pos;
        return;
      }
      if (c == '>') {
        EndTag(x, pos);
        pos = 0;
        continue;
      }
    }
    ++pos;
  }
  x->scan = DataEnd(x);
  x->pending_count = 0;
}

}  // namespace

TRELK_XML* TRELK_XML_Construct() {
  auto* x = static_cast<TRELK_XML*>(TRELK_Mem_AllocateZeroOrDie(sizeof(TRELK_XML)));
  x->capacity = TRELK_XML_INITIAL_CAPACITY;
  x->buffer = static_cast<uint8_t*>(TRELK_Mem_AllocateZeroOrDie(x->capacity + 1));
  g_TRELK_Hooks.xml_destruct = TRELK_XML_Destruct;
  return x;
}

void TRELK_XML_Destruct(TRELK_Root* root) {
  if (!root || !root->xml) return;
  TRELK_XML* x = root->xml;
  for (TRELK_ListNode* n = x->tags; n; n = n->next) {
    auto* tag = static_cast<TRELK_XMLTag*>(n->payload);
    HOST_Mem_Free(tag->opening);
    HOST_Mem_Free(tag->closing);
    for (TRELK_ListNode* a = tag->attributes; a; a = a->next)
      HOST_Mem_Free(static_cast<TRELK_XMLAttribute*>(a->payload)->name);
    __TRELK_LinkedList_Destruct(root, &tag->attributes);
  }
  __TRELK_LinkedList_Destruct(root, &x->tags);
  HOST_Mem_Free(x->buffer);
  HOST_Mem_Free(x);
  root->xml = nullptr;
}

void TRELK_XML_Set_UserDataPtr(TRELK_Root* root, void* user) {
  if (root && root->xml) root->xml->user = user;
}

void TRELK_XML_SetBuffer(TRELK_XML* parser, const void* buffer) {
  if (!parser) return;
  parser->source = static_cast<const uint8_t*>(buffer);
  parser->scan = 0;
  parser->pending_start = 0;
  parser->pending_count = 0;
  parser->rescan = 0;
  parser->expansions = 0;
  parser->text_reported = 0;
  std::memset(parser->buffer, 0, parser->capacity + 1);
}

void TRELK_XML_SetTextHandler(TRELK_XML* parser, TRELK_XMLTextFn handler) {
  if (parser) parser->text_handler = handler;
}

void TRELK_XML_RegisterTag(TRELK_Root* root, const char* name, TRELK_XMLTagFn open_handler,
                           TRELK_XMLTagFn close_handler) {
  if (!root || !root->xml || !name) return;
  TRELK_XMLTag tag = {};
  tag.open_handler = open_handler;
  tag.close_handler = close_handler;
  tag.opening = Concat("<", name);
  tag.closing = Concat("</", name);
  tag.opening_length = uint32_t(std::strlen(tag.opening));
  tag.closing_length = uint32_t(std::strlen(tag.closing));
  InsertByLength(root, &root->xml->tags, tag, [](const TRELK_XMLTag* t) { return t->opening_length; });
}

void TRELK_XML_RegisterTagAttribute(TRELK_Root* root, const char* tag_name, const char* attribute,
                                    TRELK_XMLAttributeFn handler) {
  if (!root || !root->xml || !tag_name || !attribute) return;
  for (TRELK_ListNode* n = root->xml->tags; n; n = n->next) {
    auto* tag = static_cast<TRELK_XMLTag*>(n->payload);
    if (std::strcmp(tag->opening + 1, tag_name) != 0) continue;
    TRELK_XMLAttribute a = {handler, Concat("", attribute), uint32_t(std::strlen(attribute))};
    InsertByLength(root, &tag->attributes, a, [](const TRELK_XMLAttribute* r) { return r->name_length; });
    return;
  }
}

void TRELK_XML_ResizeLowMemoryBuffer(TRELK_Root* root, uint32_t needed) {
  if (!root || !root->xml) return;
  TRELK_XML* x = root->xml;
  if (uint64_t(needed) * 2 < x->capacity) return;
  if (needed > TRELK_XML_DATA_MAX) TRELK_Fatal("TRELK: layout data too large\n");
  uint32_t capacity = needed * 4;
  auto* buffer = static_cast<uint8_t*>(TRELK_Mem_AllocateZeroOrDie(capacity + 1));
  std::memcpy(buffer, x->buffer, x->capacity);
  HOST_Mem_Free(x->buffer);
  x->buffer = buffer;
  x->capacity = capacity;
}

uint32_t TRELK_XML_MemMoveFilterChars(uint8_t* destination, const uint8_t* source, uint32_t n) {
  uint32_t copied = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (source[i] >= 32) destination[copied++] = source[i];
  return copied;
}

void TRELK_XML_Parse(TRELK_Root* root, uint32_t n) {
  if (!root || !root->xml || n == 0) return;
  TRELK_XML* x = root->xml;
  if (!x->source) return;
  uint32_t end = DataEnd(x);
  if (uint64_t(end) + n > TRELK_XML_DATA_MAX) TRELK_Fatal("TRELK: layout data too large\n");
  TRELK_XML_ResizeLowMemoryBuffer(root, end + n);
  uint32_t added = TRELK_XML_MemMoveFilterChars(x->buffer + end, x->source, n);
  if (added == 0) return;
  x->pending_count += added;
  x->buffer[end + added] = 0;
  EntityPass(root, x);
  if (FindGreater(x, x->scan) >= DataEnd(x)) return;
  TagPass(root, x);
}

uint32_t TRELK_XML_TagHandler(TRELK_Root* root, TRELK_XMLTag* tag, const char* text, void* user) {
  uint32_t length = 0;
  while (text[length] && text[length] != '>') ++length;
  if (text[length] != '>') return 0;
  ++length;
  const char* tag_name = tag->opening + 1;
  for (uint32_t p = 0; p < length; ++p) {
    char c = text[p];
    for (TRELK_ListNode* n = tag->attributes; n; n = n->next) {
      auto* a = static_cast<TRELK_XMLAttribute*>(n->payload);
      if (p < a->name_length || std::memcmp(text + p - a->name_length, a->name, a->name_length) != 0) continue;
      if (c == '=') {
        const char* open = std::strchr(text + p, '"');
        const char* close = open ? std::strchr(open + 1, '"') : nullptr;
        if (!close) break;
        size_t value_length = size_t(close - open - 1);
        auto* value = static_cast<char*>(TRELK_Mem_AllocateZeroOrDie(uint32_t(value_length + 1)));
        std::memcpy(value, open + 1, value_length);
        TRELK_XML_ResolveString(root, value);
        if (a->handler) a->handler(root, tag_name, a->name, value, user);
        HOST_Mem_Free(value);
        p = uint32_t(close - text);  // the loop's increment steps past the quote
        break;
      }
      if (c == ' ' || c == '>') {
        if (a->handler) a->handler(root, tag_name, a->name, nullptr, user);
        break;
      }
    }
  }
  return length;
}
