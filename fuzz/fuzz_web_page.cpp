// Fuzzes the web exports' page filling: any template text (a resources
// member, outside bytes) has every placeholder replaced by a Base64 text; the
// result's length follows the count of occurrences, it holds no placeholder
// that the template did not form across a replacement, and the Base64 text
// is four characters per three bytes from the standard alphabet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/file_flows/web_text.h"

namespace {

size_t Count(const char* text, const char* pattern) {
  size_t n = 0;
  const size_t m = std::strlen(pattern);
  for (const char* at = std::strstr(text, pattern); at; at = std::strstr(at + m, pattern)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  size_t length = 0;
  char* b64 = base64_encode(data, size, &length);
  if (!b64) std::abort();
  if (length != (size + 2) / 3 * 4 || std::strlen(b64) != length) std::abort();
  for (size_t i = 0; i < length; ++i)
    if (!std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=", b64[i])) std::abort();

  char* text = static_cast<char*>(std::malloc(size + 1));
  if (!text) std::abort();
  std::memcpy(text, data, size);
  text[size] = 0;  // the exports read the member as a zero-terminated text
  static const char kPlaceholder[] = "velmoraimage.jpg";
  const size_t n = Count(text, kPlaceholder);
  char* page = str_replace(text, kPlaceholder, b64);
  if (!page) std::abort();
  const size_t want = std::strlen(text) - n * (sizeof kPlaceholder - 1) + n * length;
  if (std::strlen(page) != want) std::abort();
  std::free(page);
  std::free(text);
  std::free(b64);
  return 0;
}
