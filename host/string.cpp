// Conversions between numbers and text, and character searches. None of them
// allocates; text they do not accept converts to 0.
#include <cmath>
#include <cstdio>

#include "host/mem.h"

int32_t HOST_String_IToA(char* buffer, int32_t value) {
  return std::snprintf(buffer, 12, "%d", static_cast<int>(value));
}

namespace {

// Digit value in the given base, -1 for any other character.
int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (base == 16 && c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (base == 16 && c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v;
}

// All-digit text [text, end) in base, in wrapping 32-bit arithmetic; 0 when
// empty or when any other character is present.
int32_t ParseDigits(const char* text, const char* end, int base) {
  if (!text || text == end) return 0;
  uint32_t value = 0;
  for (const char* p = text; p != end; ++p) {
    const int d = DigitValue(*p, base);
    if (d < 0) return 0;
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
  }
  return static_cast<int32_t>(value);
}

const char* TextEnd(const char* text) { return text + HOST_Str_Length(text); }

}  // namespace

int32_t HOST_String_AToI(const char* text) { return text ? ParseDigits(text, TextEnd(text), 10) : 0; }

int32_t HOST_String_HToI(const char* text) { return text ? ParseDigits(text, TextEnd(text), 16) : 0; }

double HOST_String_AToF(const char* text) {
  if (!text) return 0.0;
  const char* point = HOST_String_Chr(text, '.');
  const char* intEnd = point ? point : TextEnd(text);
  const double integer = ParseDigits(text, intEnd, 10);
  if (!point || DigitValue(point[1], 10) < 0) return integer;
  double fraction = 0.0;
  double scale = 1.0;
  for (const char* p = point + 1; DigitValue(*p, 10) >= 0; ++p) {
    scale *= 10.0;
    // Dividing by the power of ten (exact up to 10^22) rather than multiplying
    // by 0.1 keeps every digit's weight correctly rounded.
    fraction += (*p - '0') / scale;
  }
  return integer + fraction;
}

void HOST_String_FToA(char* buffer, int32_t fractionDigits, double value) {
  if (!buffer) return;
  if (std::isnan(value)) value = 0.0;
  double whole = std::trunc(value);
  if (whole > 2147483647.0) whole = 2147483647.0;
  if (whole < -2147483648.0) whole = -2147483648.0;
  char* out = buffer;
  const int32_t integer = static_cast<int32_t>(whole);
  if (value < 0 && integer == 0) *out++ = '-';
  out += HOST_String_IToA(out, integer);
  double f = value - std::trunc(value);
  if (f == 0.0 || std::isinf(value)) {
    *out = 0;
    return;
  }
  *out++ = '.';
  f = std::fabs(f);
  for (int32_t i = 0; i < fractionDigits && f != 0.0; ++i) {
    f *= 10.0;
    const int digit = static_cast<int>(f);
    *out++ = static_cast<char>('0' + digit);
    f -= digit;
  }
  *out = 0;
}

char* HOST_String_Chr(const char* text, int32_t character) {
  if (!text) return nullptr;
  const char c = static_cast<char>(character);
  for (const char* p = text; *p; ++p)
    if (*p == c) return const_cast<char*>(p);
  return nullptr;
}

char* HOST_String_NChr(const char* text, int32_t character, uint32_t n) {
  if (!text) return nullptr;
  const char c = static_cast<char>(character);
  for (uint32_t i = 0; i < n && text[i]; ++i)
    if (text[i] == c) return const_cast<char*>(text + i);
  return nullptr;
}

int32_t HOST_String_FindChar(int32_t character, const char* text, uint32_t n) {
  if (!text) return -1;
  const char c = static_cast<char>(character);
  for (uint32_t i = 0; i < n && i < 0x7FFFFFFFu; ++i) {
    if (text[i] == c) return static_cast<int32_t>(i);
    if (text[i] == 0) return -1;
  }
  return -1;
}
