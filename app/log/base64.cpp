/*
 * Turns a block of bytes into Base64 text in one heap buffer sized beforehand: whole groups of
 * three bytes first, then a padded group for a rest of one or two.
 */
#include "app/log/base64.h"

#include <cstdint>
#include <cstdlib>

char* base64_encode(const unsigned char* data, size_t length, size_t* outLength) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (outLength) *outLength = 0;
  if (!data && length) return nullptr;
  // Keeps n + 1 below from wrapping round to a small allocation.
  if (length > (SIZE_MAX - 1) / 4 * 3 - 3) return nullptr;
  const size_t n = (length + 2) / 3 * 4;
  char* out = static_cast<char*>(std::malloc(n + 1));
  if (!out) return nullptr;
  size_t o = 0, i = 0;
  for (; i + 2 < length; i += 3) {
    const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    out[o++] = kAlphabet[v >> 18];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  if (i < length) {
    const bool two = i + 1 < length;
    // A single last byte 0x4D gives v = 0x4D0000, indices 19 and 16, and the text "TQ==".
    const uint32_t v = uint32_t(data[i]) << 16 | (two ? uint32_t(data[i + 1]) << 8 : 0u);
    out[o++] = kAlphabet[v >> 18];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = two ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = '=';
  }
  out[o] = 0;
  if (outLength) *outLength = o;
  return out;
}
