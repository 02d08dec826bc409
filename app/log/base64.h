// Base64 text of a byte block (standard alphabet, "=" padding), for the
// binary entries of the parameter log.
#pragma once

#include <cstddef>

// A new NUL-terminated text (std::free it) and its length without the NUL in
// *outLength (may be null); null when the length would overflow or memory is short.
char* base64_encode(const unsigned char* data, size_t length, size_t* outLength);
