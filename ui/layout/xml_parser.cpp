// The layout parser: registration of tags and attributes, the byte stream
// with its entity pass and tag pass, and the attribute pass of one tag.
#include "ui/layout/xml_parser.h"

#include <cstring>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "host/mem.h"
#include "ui/kit/kit_globals.h"
#include "ui/layout/xml.h"

namespace {

// The entity pass's stacks are the kit's own small allocations: they end the
// process where they fail, as the kit's allocators do, rather than throw
// through the loader (which would leave its state and the member's bytes).
template <typename T>
struct KitAllocator {
  using value_type = T;
  KitAllocator() = default;
  template <typename U>
  KitAllocator(const KitAllocator<U>&) {}
  T* allocate(size_t n) {
    if (n > UINT32_MAX / sizeof(T)) TRELK_Fatal("TRELK: layout text too long\n");
    return static_cast<T*>(TRELK_Mem_AllocateZeroOrDie(uint32_t(n * sizeof(T))));
  }
  void deallocate(T* p, size_t) { HOST_Mem_Free(p); }
  template <typename U>
  bool operator==(const KitAllocator<U>&) const {
    return true;
  }
};
template <typename T>
using KitVector = std::vector<T, KitAllocator<T>>;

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

// The entity pass reads the text still to examine from a stack (its next
// character on top) and writes what it has examined back into the working
// buffer. An expanded value is pushed onto the stack, so it is examined in
// turn together with whatever follows it, and every character is pushed and
// written once: the pass costs the length of the text it produces.
class Unread {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  Unread(const uint8_t* text, uint32_t n) { Push(reinterpret_cast<const char*>(text), n); }
  uint32_t size() const { return uint32_t(chars_.size()); }
  uint8_t at(uint32_t k) const { return chars_[chars_.size() - 1 - k]; }  // k characters below the top
  void Drop(uint32_t n) {
    chars_.resize(chars_.size() - n);
    while (!semicolons_.empty() && semicolons_.back() >= chars_.size()) semicolons_.pop_back();
  }
  void Push(const char* text, uint32_t n) {
    const size_t base = chars_.size();
    chars_.insert(chars_.end(), std::reverse_iterator<const char*>(text + n), std::reverse_iterator<const char*>(text));
    const uint8_t* d = chars_.data() + base;
    for (const uint8_t* p = d; (p = static_cast<const uint8_t*>(std::memchr(p, ';', size_t(d + n - p)))); ++p)
      semicolons_.push_back(size_t(p - chars_.data()));
  }
  // Moves the characters down to the next '&' that may start a reference
  // (or all of them) to out; returns how many. An '&' may start one when a
  // ';' follows within TRELK_XML_REFERENCE_MAX characters, or when the data
  // ends within that reach; every other '&' is plain text.
  uint32_t MovePlain(uint8_t* out) {
    const uint8_t* c = chars_.data();
    size_t top = chars_.size();
    uint32_t n = 0;
    while (top > 0) {
      while (!semicolons_.empty() && semicolons_.back() >= top) semicolons_.pop_back();
      const size_t through = semicolons_.empty() ? 0 : semicolons_.back() + 1;  // up to the nearest ';'
      const size_t reach = through + TRELK_XML_REFERENCE_MAX;  // below this an '&' may start a reference
      if (top > reach) {
        while (top > reach) out[n++] = c[--top];
        continue;
      }
      if (c[top - 1] == '&') break;
      out[n++] = c[--top];
    }
    chars_.resize(top);
    while (!semicolons_.empty() && semicolons_.back() >= top) semicolons_.pop_back();
    return n;
  }
  // How many characters below the top the nearest ';' stands, or kNone.
  uint32_t Semicolon() const { return semicolons_.empty() ? kNone : uint32_t(chars_.size() - 1 - semicolons_.back()); }

 private:
  KitVector<uint8_t> chars_;
  KitVector<size_t> semicolons_;  // where the ';' stand, nearest the top last
};

// The value of the reference of `length` characters on top of the stack.
const char* FindEntityOnTop(TRELK_Root* root, const TRELK_XML* x, const Unread& unread, uint32_t length) {
  for (TRELK_ListNode* list : {x->entities, root->entities})
    for (TRELK_ListNode* n = list; n; n = n->next) {
      auto* e = static_cast<TRELK_XMLEntityReference*>(n->payload);
      if (!e || !e->name || std::strlen(e->name) != length) continue;
      uint32_t k = 0;
      while (k < length && uint8_t(e->name[k]) == unread.at(k)) ++k;
      if (k == length) return e->value;
    }
  return nullptr;
}

void EntityPass(TRELK_Root* root, TRELK_XML* x) {
  uint32_t start = x->pending_start + x->rescan;
  uint32_t end = DataEnd(x);
  if (start >= end || !std::memchr(x->buffer + start, '&', end - start)) {
    x->rescan = end - x->pending_start;
    return;
  }
  Unread unread(x->buffer + start, end - start);
  uint32_t out = start;  // the end of the examined text
  uint32_t resume = 0;
  bool unfinished = false;
  for (;;) {
    out += unread.MovePlain(x->buffer + out);
    if (unread.size() == 0) break;
    // An '&' on top. A name runs to the next ';' at most
    // TRELK_XML_REFERENCE_MAX characters on; without one, it may still
    // complete with later bytes when the data ends within that reach.
    uint32_t size = unread.size(), semi = unread.Semicolon();
    if (semi != Unread::kNone && semi <= TRELK_XML_REFERENCE_MAX) {
      uint32_t length = semi + 1;
      const char* value = FindEntityOnTop(root, x, unread, length);
      if (value && x->expansions < TRELK_XML_EXPANSION_LIMIT) {
        size_t value_length = std::strlen(value);
        uint64_t data = uint64_t(out) + size - length + value_length;
        if (data <= TRELK_XML_EXPANSION_DATA_LIMIT || value_length <= length) {
          if (data > TRELK_XML_DATA_MAX) TRELK_Fatal("TRELK: layout data too large\n");
          TRELK_XML_ResizeLowMemoryBuffer(root, uint32_t(data));
          unread.Drop(length);
          unread.Push(value, uint32_t(value_length));
          x->expansions++;
          continue;  // the value may hold references of its own
        }
      }
    } else if (size <= TRELK_XML_REFERENCE_MAX && !unfinished) {
      unfinished = true;
      resume = out;
    }
    x->buffer[out++] = '&';
    unread.Drop(1);
  }
  if (out < end) std::memset(x->buffer + out, 0, end - out);
  x->buffer[out] = 0;
  x->pending_count = out - x->scan;
  x->rescan = (unfinished ? resume : out) - x->pending_start;
  if (x->no_greater_until > start) x->no_greater_until = start;
}

// Drops everything up to and including offset gt. The data stays where it
// is until the tag pass ends (Compact), so a run of tags costs no more than
// its length.
void EndTag(TRELK_XML* x, uint32_t gt) {
  uint32_t end = DataEnd(x);
  x->scan = gt + 1;
  x->pending_start = gt + 1;
  x->pending_count = end - gt - 1;
  x->rescan = 0;
  x->expansions = 0;
  x->text_reported = 0;
}

// Moves the pending data to the start of the working buffer.
void Compact(TRELK_XML* x) {
  uint32_t shift = x->pending_start;
  if (shift == 0) return;
  uint32_t end = DataEnd(x);
  std::memmove(x->buffer, x->buffer + shift, end - shift);
  std::memset(x->buffer + end - shift, 0, shift);
  x->scan -= shift;
  x->pending_start = 0;
  x->no_greater_until = x->no_greater_until > shift ? x->no_greater_until - shift : 0;
}

// The first '>' at or after from (from at or behind the scan position), or
// the end of the data. The parser remembers how far the data from the scan
// position is known to hold none, so a tag that waits for its '>' while
// bytes arrive one at a time is not searched again from its start.
uint32_t FindGreater(TRELK_XML* x, uint32_t from) {
  uint32_t end = DataEnd(x);
  uint32_t known = x->no_greater_until > x->scan ? x->no_greater_until : x->scan;
  bool extends = from <= known;
  const uint32_t i = extends ? known : from;
  // The data holds no zero byte (the search would stop there).
  const void* gt = i < end ? std::memchr(x->buffer + i, '>', end - i) : nullptr;
  const uint32_t at = gt ? uint32_t(static_cast<const uint8_t*>(gt) - x->buffer) : end;
  if (extends) x->no_greater_until = at;
  return at;
}

// The first double quote at or after a position of a zero-terminated text,
// or null, remembering what it has searched: a value's quotes may lie far
// behind its tag, and the values of the tags that follow must not search
// that stretch again. The positions asked for only grow (the attribute pass
// keeps one finder for opening quotes and one for closing quotes), so every
// character is searched once.
class QuoteFinder {
 public:
  const char* Next(const char* at) {
    if (from_ && at >= from_ && (!found_ || found_ >= at)) return found_;
    if (from_ && at < from_) {  // not met in the parser's own use; kept correct
      for (const char* q = at; q < from_; ++q) {
        if (*q == '"') return q;
        if (!*q) return nullptr;
      }
      from_ = at;  // nothing stands between at and found_
      return found_;
    }
    from_ = at;
    found_ = std::strchr(at, '"');
    return found_;
  }

 private:
  const char* from_ = nullptr;  // no quote stands from here to found_
  const char* found_ = nullptr;
};

struct Quotes {
  QuoteFinder opening, closing;
};

// The attribute pass of one tag (see TRELK_XML_TagHandler).
uint32_t AttributePass(TRELK_Root* root, TRELK_XMLTag* tag, const char* text, void* user, Quotes* quotes) {
  uint32_t length = 0;
  while (text[length] && text[length] != '>') ++length;
  if (text[length] != '>') return 0;
  ++length;
  const char* tag_name = tag->opening + 1;
  for (uint32_t p = 0; p < length; ++p) {
    char c = text[p];
    if (c != '=' && c != ' ' && c != '>') continue;  // no attribute ends anywhere else
    for (TRELK_ListNode* n = tag->attributes; n; n = n->next) {
      auto* a = static_cast<TRELK_XMLAttribute*>(n->payload);
      const uint32_t k = a->name_length;
      if (p < k || (k > 0 && (text[p - 1] != a->name[k - 1] || std::memcmp(text + p - k, a->name, k) != 0))) continue;
      if (c == '=') {
        const char* open = quotes->opening.Next(text + p);
        const char* close = open ? quotes->closing.Next(open + 1) : nullptr;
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

void CallTextHandler(TRELK_Root* root, TRELK_XML* x, uint32_t at) {
  uint32_t length = at - x->pending_start;
  auto* copy = static_cast<char*>(TRELK_Mem_AllocateZeroOrDie(length + 1));
  std::memcpy(copy, x->buffer + x->pending_start, length);
  x->text_handler(root, copy, length - 1, x->user);
  HOST_Mem_Free(copy);
}

// Runs a registered tag that the delimiter at pos completes; false when no
// tag matched. *wait is set when the tag's '>' has not arrived yet.
bool TryTags(TRELK_Root* root, TRELK_XML* x, uint32_t pos, Quotes* quotes, bool* wait) {
  for (TRELK_ListNode* n = x->tags; n; n = n->next) {
    auto* tag = static_cast<TRELK_XMLTag*>(n->payload);
    bool opening = EndsWith(x, pos, tag->opening, tag->opening_length);
    if (!opening && !EndsWith(x, pos, tag->closing, tag->closing_length)) continue;
    if (FindGreater(x, pos) >= DataEnd(x)) {
      *wait = true;
      return false;
    }
    uint32_t length = AttributePass(root, tag, reinterpret_cast<const char*>(x->buffer + pos), x->user, quotes);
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
  Quotes quotes;  // the data stays in place until the pass ends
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
      if (TryTags(root, x, pos, &quotes, &wait)) {
        pos = x->scan;
        continue;
      }
      if (wait) {
        x->pending_count = DataEnd(x) - pos;
        x->scan = pos;
        Compact(x);
        return;
      }
      if (c == '>') {
        EndTag(x, pos);
        pos = x->scan;
        continue;
      }
    }
    ++pos;
  }
  x->scan = DataEnd(x);
  x->pending_count = 0;
  Compact(x);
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
  parser->no_greater_until = 0;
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
  Quotes quotes;
  return AttributePass(root, tag, text, user, &quotes);
}
