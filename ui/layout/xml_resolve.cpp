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

void TRELK_XML_ResolveString(TRELK_Root*, char* string) {
  if (!string) return;
  char* p = string;
  for (;;) {
    char* amp = std::strchr(p, '&');
    if (!amp) return;
    char* semi = std::strchr(amp + 1, ';');
    if (!semi) {
      p = amp + 1;
      continue;
    }
    char produced;
    if (amp[1] == '#') {
      produced = char(NumericValue(amp + 2, semi));
    } else {
      size_t length = size_t(semi - amp + 1);
      const Predefined* match = nullptr;
      for (const Predefined& d : kPredefined)
        if (std::strlen(d.name) == length && std::memcmp(d.name, amp, length) == 0) match = &d;
      if (!match) {
        p = amp + 1;
        continue;
      }
      produced = match->value;
    }
    *amp = produced;
    if (produced == 0) return;  // a broken numeric reference ends the string
    std::memmove(amp + 1, semi + 1, std::strlen(semi + 1) + 1);
    p = amp + 1;
  }
}
