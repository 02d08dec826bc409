// Base64 and the page text replacement of the web exports.
#include "app/file_flows/web_text.h"

#include <cstdlib>
#include <cstring>

char* base64_encode(const uint8_t* bytes, size_t count, size_t* outLength) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Set before any check, so a failed call reports length 0.
  if (outLength) *outLength = 0;
  if (!bytes && count) return nullptr;
  // Rounds up without computing count + 2, which could wrap; the next check keeps room for the
  // terminator as well.
  const size_t groups = count / 3 + (count % 3 != 0);
  if (groups > (SIZE_MAX - 1) / 4) return nullptr;
  const size_t length = groups * 4;
  char* out = static_cast<char*>(std::calloc(length + 1, 1));
  if (!out) return nullptr;
  char* p = out;
  for (size_t i = 0; i < count; i += 3) {
    const uint32_t b0 = bytes[i];
    const uint32_t b1 = i + 1 < count ? bytes[i + 1] : 0;
    const uint32_t b2 = i + 2 < count ? bytes[i + 2] : 0;
    // Three bytes make 24 bits, cut into four 6-bit indexes from the top. Missing bytes count as 0
    // and their characters become "=": the single byte 255 gives "/w==".
    const uint32_t v = b0 << 16 | b1 << 8 | b2;
    *p++ = kAlphabet[v >> 18 & 63];
    *p++ = kAlphabet[v >> 12 & 63];
    *p++ = i + 1 < count ? kAlphabet[v >> 6 & 63] : '=';
    *p++ = i + 2 < count ? kAlphabet[v & 63] : '=';
  }
  if (outLength) *outLength = length;
  return out;
}

char* str_replace(const char* text, const char* pattern, const char* replacement) {
  if (!text || !pattern || !*pattern) return nullptr;
  if (!replacement) replacement = "";
  const size_t textLength = std::strlen(text), patternLength = std::strlen(pattern);
  const size_t replacementLength = std::strlen(replacement);
  size_t count = 0;
  // This pass must step exactly as the copying pass below does, since it sizes the buffer: "aa" is
  // counted once in "aaa".
  for (const char* at = std::strstr(text, pattern); at; at = std::strstr(at + patternLength, pattern)) ++count;
  // length + (replacement - pattern) x count, without wrapping.
  size_t length = textLength - count * patternLength;
  // Dividing instead of multiplying keeps the test itself from wrapping; the 1 is the terminator.
  if (count && replacementLength > (SIZE_MAX - 1 - length) / count) return nullptr;
  length += count * replacementLength;
  char* out = static_cast<char*>(std::malloc(length + 1));
  if (!out) return nullptr;
  char* p = out;
  const char* from = text;
  // The search runs over the original text and resumes after the match, so a pattern inside the
  // replacement is not replaced again.
  for (const char* at = std::strstr(text, pattern); at; at = std::strstr(from, pattern)) {
    std::memcpy(p, from, size_t(at - from));
    p += at - from;
    std::memcpy(p, replacement, replacementLength);
    p += replacementLength;
    from = at + patternLength;
  }
  // Copies the tail after the last match, or the whole text when there was none; the + 1 takes the
  // terminator along.
  std::memcpy(p, from, textLength - size_t(from - text) + 1);
  return out;
}
