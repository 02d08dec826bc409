// Character references in attribute values: the five predefined names and
// decimal or hexadecimal numeric references, resolved once, in place.
#include "ui/layout/xml_resolve.h"

#include <cstring>

#include "ui/layout/xml.h"

namespace {

struct Predefined {
  const char* name;
  char value;
};
constexpr Predefined kPredefined[] = {
    {"&quot;", '"'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&gt;", '>'}, {"&lt;", '<'},
};

int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of a numeric reference between "&#" and the semicolon; 0 when it
// has no digits or a character outside its base.
uint8_t NumericValue(const char* body, const char* semi) {
  bool hex = *body == 'x';
  if (hex) ++body;
  if (body == semi) return 0;
  uint32_t value = 0;
  for (const char* p = body; p < semi; ++p) {
    int d = DigitValue(*p, hex);
    if (d < 0) return 0;
    value = value * (hex ? 16u : 10u) + uint32_t(d);
  }
  return uint8_t(value);
}

}  // namespace

// One pass with separate read and write positions: every replacement is
// shorter than its reference, so the text written never overtakes the text
// still to read, and nothing already written is looked at again. The next
// semicolon is found once and reused by every '&' in front of it.
void TRELK_XML_ResolveString(TRELK_Root*, char* string) {
  if (!string) return;
  const char* in = string;
  char* out = string;
  const char* semi = nullptr;  // the first ';' after the last search start, or null when none is left
  bool semi_known = false;
  while (*in) {
    if (*in != '&') {
      *out++ = *in++;
      continue;
    }
    if (!semi_known || (semi && semi <= in)) {
      semi = std::strchr(in + 1, ';');
      semi_known = true;
    }
    if (!semi) {  // no reference can complete: the rest stays as written
      std::memmove(out, in, std::strlen(in) + 1);
      return;
    }
    char produced;
    if (in[1] == '#') {
      produced = char(NumericValue(in + 2, semi));
    } else {
      size_t length = size_t(semi - in + 1);
      const Predefined* match = nullptr;
      for (const Predefined& d : kPredefined)
        if (std::strlen(d.name) == length && std::memcmp(d.name, in, length) == 0) match = &d;
      if (!match) {
        *out++ = *in++;
        continue;
      }
      produced = match->value;
    }
    if (produced == 0) break;  // a broken numeric reference ends the string there
    *out++ = produced;
    in = semi + 1;
  }
  *out = 0;
}
