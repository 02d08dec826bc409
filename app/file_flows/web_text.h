// The two text helpers of the web exports: Base64 and replacing every
// occurrence of a name in a page.
#pragma once

#include <cstddef>
#include <cstdint>

// The standard Base64 text (RFC 4648 alphabet, "=" padding, no line breaks)
// of count bytes: a new zero-terminated text (free with std::free) whose
// length goes to *outLength (when given); null when the length would not fit
// or memory runs out.
char* base64_encode(const uint8_t* bytes, size_t count, size_t* outLength);

// A new text (free with std::free) with every non-overlapping occurrence of
// pattern, searched left to right, replaced by replacement (null counts as
// empty); the input is unchanged. Null for a null text, a null or empty
// pattern, a length that would not fit, or no memory.
char* str_replace(const char* text, const char* pattern, const char* replacement);
